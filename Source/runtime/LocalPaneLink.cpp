#include "runtime/LocalPaneLink.h"

#include "platform/ProcessFacts.h"
#include "platform/Stream.h"
#include "runtime/TerminalAccess.h"
#include "vt/Terminal.h"

#include <algorithm>

namespace Halcyrune::Runtime {

namespace {

std::int16_t clampedPixels(std::int64_t value)
{
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(std::clamp<std::int64_t>(value, 0, 65535)));
}

} // namespace

TerminalSession::LocalPaneLink::LocalPaneLink(TerminalSession& session) : m_session(session)
{
    m_events.link = Session::LifeRef::create(this);
}

TerminalSession::LocalPaneLink::~LocalPaneLink()
{
    // An observer that still holds the link's cell sees it gone; both references go with the mailbox.
    m_events.link.clearTarget();
}

bool TerminalSession::LocalPaneLink::send(const Session::PaneInput& input)
{
    if (input.bytes.empty())
        return false;
    TerminalRuntime& runtime = *m_session.m_runtime;
    // A closed pane has nowhere to put the bytes; saying they were sent would lose them silently.
    if (!runtime.stream() && !runtime.inputSink)
        return false;
    // The answers to what the terminal has already read go out ahead of what is sent now: a pass keeps
    // its replies until it ends, and a key pressed meanwhile must not overtake them (a program that
    // asked and then reads would take the key for the answer, and the answer for typed text).
    if (runtime.stream()) {
        ModelReadScope hold(m_session);
        runtime.flushReplies();
    }
    // The input tap or sink may end the session; the token tells whether it still lives.
    const std::shared_ptr<LifetimeToken> token = m_session.m_token;
    const std::int32_t written = runtime.sendInputBytes(input.bytes);
    if (!token->session)
        return written >= 0;
    // What the pseudo-terminal could not take at once, and replies queued meanwhile, leave from the
    // ingest thread.
    PAL::Stream* stream = runtime.stream();
    if (stream && (stream->hasPendingWrite() || runtime.repliesPending) && m_session.m_ingest.waker)
        m_session.m_ingest.waker->wake();
    return written >= 0;
}

Session::PaneView TerminalSession::LocalPaneLink::view()
{
    Session::PaneView view;
    view.terminal = m_session.m_runtime->borrowTermForRender();
    view.authoritative = true;
    if (view.terminal && m_factsKey.terminal == view.terminal)
        view.facts = &m_facts;
    return view;
}

std::uint16_t TerminalSession::LocalPaneLink::lineEraseCharacter() const
{
    const TerminalRuntime& runtime = *m_session.m_runtime;
    PAL::ProcessFacts* facts = runtime.processFacts();
    if (!m_session.m_runtime->stream() || !facts)
        return defaultEraseCharacter;
    const std::optional<PAL::LineDiscipline> discipline = facts->lineDiscipline();
    if (!discipline)
        return defaultEraseCharacter;
    return discipline->erase ? static_cast<std::uint16_t>(0x100 | *discipline->erase) : 0;
}

void TerminalSession::LocalPaneLink::setView(Protocol::Sync::ViewState state)
{
    m_viewState = state;
}

void TerminalSession::LocalPaneLink::setFocus(Modes::FocusState state)
{
    m_session.postCommand(Command::focusChange(state == Modes::FocusState::focused));
}

void TerminalSession::LocalPaneLink::setViewport(const Session::PaneViewport& viewport)
{
    {
        ModelReadScope hold(m_session);
        TerminalRuntime& runtime = *m_session.m_runtime;
        const Terminal* terminal = view().terminal;
        Modes::ReflowMode reflow = Modes::ReflowMode::keepLines;
        if (terminal && terminal->reflowOnResize) {
            bool shellInFront = true;
            {
                std::lock_guard lock(runtime.processStateMutex);
                shellInFront = runtime.shellInFront;
            }
            // A full-screen program redraws the primary screen itself after a resize; rewrapping its
            // lines would only scramble what it is about to repaint.
            const bool alternate = !terminal->grid || terminal->activeMode() == ScreenMode::alternate;
            if (shellInFront || alternate)
                reflow = Modes::ReflowMode::rewrap;
        }
        runtime.resizeGrid(viewport.rows, viewport.columns, reflow, viewport.urgency, viewport.anchor);
    }
    m_session.m_runtime->setWindowSize(viewport.columns, viewport.rows, viewport.widthPixels, viewport.heightPixels);
}

void TerminalSession::LocalPaneLink::setPixelGeometry(const PixelGeometry& geometry)
{
    ModelReadScope hold(m_session);
    if (Terminal* terminal = view().terminal)
        publishPixelGeometry(*terminal, geometry);
}

void TerminalSession::LocalPaneLink::setWindowSize(int columns, int rows, int widthPixels, int heightPixels)
{
    m_session.m_runtime->setWindowSize(columns, rows, widthPixels, heightPixels);
}

bool TerminalSession::LocalPaneLink::wantHistory(Protocol::Sync::HistoryPriority priority,
                                                 std::span<const Protocol::Sync::LineRange> ranges)
{
    // A local pane holds its whole history; there is nothing to fetch.
    return Protocol::Sync::historyRequestWellFormed(priority, ranges);
}

void TerminalSession::LocalPaneLink::setViewOffset(int)
{
    // The front end scrolls a local pane's history itself.
}

Session::LinkState TerminalSession::LocalPaneLink::linkState(std::uint64_t nowMicroseconds)
{
    Session::LinkState state;
    state.connected = 1;
    state.microseconds = nowMicroseconds;
    state.current = 1;
    return state;
}

std::uint64_t TerminalSession::LocalPaneLink::clockMicroseconds() const
{
    return m_session.m_runtime->coherenceNow();
}

void TerminalSession::LocalPaneLink::observe(Session::PaneLinkObserver& observer)
{
    if (m_events.attach(observer))
        m_reportedFactsSerial = 0;
}

// Polling ---------------------------------------------------------------------------------------------

TerminalSession::LocalPaneLink::FactsKey TerminalSession::LocalPaneLink::keyOf(const Terminal& terminal)
{
    FactsKey key;
    key.terminal = &terminal;
    key.rows = terminal.rows;
    key.columns = terminal.columns;
    key.progressGeneration = TerminalAccess::progressGeneration(terminal);
    key.activityGeneration = TerminalAccess::activityGeneration(terminal);
    key.attentionGeneration = static_cast<std::uint32_t>(terminal.bellCount);
    key.statusGeneration = terminal.statusGeneration;
    key.lastCommandStatus = terminal.lastExitStatus;
    key.prompt = terminal.promptSeen;
    return key;
}

void TerminalSession::LocalPaneLink::fillHostFacts(const Terminal& terminal)
{
    m_session.m_runtime->updatePaneHostFacts(m_workingHostFacts);
    m_workingHostFacts.cellWidth = clampedPixels(terminal.windowFacts.cellPixelSize.width);
    m_workingHostFacts.cellHeight = clampedPixels(terminal.windowFacts.cellPixelSize.height);
    const auto [width, height] = reportedTextAreaPixels(terminal);
    m_workingHostFacts.textAreaWidth = clampedPixels(width);
    m_workingHostFacts.textAreaHeight = clampedPixels(height);
}

bool TerminalSession::LocalPaneLink::factsCurrent(const Terminal& terminal, const FactsKey& key) const
{
    return key == m_factsKey && m_workingHostFacts == m_cachedHostFacts
        && Protocol::Sync::holdsTextsOf(m_facts, terminal, m_workingHostFacts);
}

void TerminalSession::LocalPaneLink::refreshFacts(Terminal& terminal)
{
    fillHostFacts(terminal);
    const FactsKey key = keyOf(terminal);
    if (factsCurrent(terminal, key))
        return;
    Protocol::Sync::PaneFacts fresh = Protocol::Sync::paneFactsOf(terminal, m_workingHostFacts);
    fresh.revision = m_facts.revision;
    bool replace = true;
    if (m_factsKey.terminal != &terminal)
        ++fresh.revision;
    else if (fresh == m_facts)
        replace = false;
    else if (Protocol::Sync::differsBeyondActivity(fresh, m_facts))
        ++fresh.revision;
    if (replace) {
        m_facts = std::move(fresh);
        ++m_factsSerial;
    }
    m_factsKey = key;
    if (m_cachedHostFacts != m_workingHostFacts)
        m_cachedHostFacts = m_workingHostFacts;
}

std::optional<Session::FrameReady> TerminalSession::LocalPaneLink::publishedFrame() const
{
    const TerminalRuntime& runtime = *m_session.m_runtime;
    if (!runtime.lastReason)
        return std::nullopt;
    Session::FrameReady frame;
    frame.reason = std::min<std::uint8_t>(static_cast<std::uint8_t>(*runtime.lastReason), 4);
    for (std::uint64_t count : runtime.framesByReason)
        frame.frames += count;
    frame.latencyMicroseconds = runtime.lastFrameLatencyMicroseconds;
    return frame;
}

void TerminalSession::LocalPaneLink::pollEvents(std::uint64_t nowMicroseconds)
{
    if (!m_events.observer || !m_events.observer.target())
        return;
    std::optional<Session::FrameReady> frame;
    {
        ModelReadScope hold(m_session);
        if (Terminal* terminal = view().terminal)
            refreshFacts(*terminal);
        else
            m_factsKey.terminal = nullptr; // a later terminal at the same address is still a new one
        if (m_viewState == Protocol::Sync::ViewState::live)
            frame = publishedFrame();
    }
    if (frame)
        m_events.queueFrame(*frame);
    if (m_factsSerial != 0 && m_factsSerial != m_reportedFactsSerial) {
        m_reportedFactsSerial = m_factsSerial;
        m_events.factsPending = true;
    }
    m_events.queueLinkState(linkState(nowMicroseconds));
    // The observer may end the link, or the whole session, from here on.
    m_events.deliver();
}

// The session's observer ------------------------------------------------------------------------------

void TerminalSession::PaneEventObserver::frameReady(const Session::FrameReady& frame)
{
    m_session.pendingFrameReady = frame;
}

} // namespace Halcyrune::Runtime
