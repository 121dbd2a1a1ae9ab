/*
 * Connects a terminal session to a pane on a remote host, sending input, geometry and focus out
 * and publishing received pictures and facts to the session. A link is either a holder, which owns
 * the connection core, or a follower, which reaches the core through its holder and shows one host
 * pane of the same connection. Incoming data enters through the holder's receive, which lends each
 * session's terminal to the connection, sends what was waiting and republishes every pane.
 * Outgoing changes end in pump or sendGeometry, which flush the core and tell the holder's
 * listener.
 */
#include "runtime/RemotePaneLink.h"

#include "protocol/ClientAttachment.h"
#include "protocol/Input.h"
#include "protocol/SyncClientCore.h"
#include "runtime/LocalPaneLink.h"
#include "vt/Terminal.h"
#include "vt/WindowOperations.h"

#include <algorithm>
#include <chrono>

namespace Halcyrune::Runtime {

namespace {

// A steady clock never jumps with the wall time, so these values serve to measure intervals and
// not to name a date.
std::uint64_t steadyMicroseconds()
{
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

// Clamping comes before the cast because the cast alone would wrap: 70000 becomes 65535 here
// instead of 4464, and -1 becomes 0.
std::uint16_t clampedU16(std::int64_t value)
{
    return static_cast<std::uint16_t>(std::clamp<std::int64_t>(value, 0, 65535));
}

// A pointer event as the host re-encodes it: twelve bytes, the button and the action, then the cell,
// the pixel position and the modifiers.
Protocol::Sync::PointerEntry pointerEntry(const Session::PointerEventDetails& details)
{
    Protocol::Sync::PointerEntry entry;
    entry.button = static_cast<std::uint8_t>(std::clamp(details.buttonCode, 0, 255));
    entry.action = details.eventType;
    entry.values = {details.row, details.column, details.pixelX, details.pixelY,
                    clampedU16(details.modifiers)};
    return entry;
}

} // namespace

// Makes a holder: it owns the core and keeps the type-erased parts alive until the core is gone.
TerminalSession::RemotePaneLink::RemotePaneLink(TerminalSession& session,
                                                std::unique_ptr<Session::RemoteSessionCore> core,
                                                std::shared_ptr<void> parts)
    : m_session(session), m_core(std::move(core)), m_parts(std::move(parts))
{
    m_events.link = Session::LifeRef::create(this);
}

// Makes a follower: it has no core of its own, its host pane is fixed from the start, and the
// holder keeps a plain pointer to it that the destructor has to remove.
TerminalSession::RemotePaneLink::RemotePaneLink(TerminalSession& session, RemotePaneLink& holder,
                                                Protocol::Sync::ID128 hostPane)
    : m_session(session), m_hostPane(hostPane), m_holder(&holder)
{
    m_events.link = Session::LifeRef::create(this);
    holder.m_followers.push_back(this);
}

TerminalSession::RemotePaneLink::~RemotePaneLink()
{
    // The life reference loses its target first, so that it no longer leads to a link being taken
    // apart.
    m_events.link.clearTarget();
    // A holder that goes first takes its followers' terminals back from the connection, each under
    // the follower's own session, while the core still exists. Clearing m_holder makes a follower
    // skip its own sign-off later.
    for (RemotePaneLink* follower : std::exchange(m_followers, {})) {
        ModelReadScope hold(follower->m_session);
        if (m_core && m_core->syncCore && follower->m_session.terminal())
            m_core->syncCore->withdrawTerminal(*follower->m_session.terminal());
        follower->m_holder = nullptr;
    }
    // A holder that is still set is still alive, since a dying one clears this pointer above.
    if (m_holder) {
        std::erase(m_holder->m_followers, this);
        ModelReadScope hold(m_session);
        Session::RemoteSessionCore& shared = m_holder->core();
        if (shared.syncCore && m_session.terminal())
            shared.syncCore->withdrawTerminal(*m_session.terminal());
    }
    // The connection lends the terminal back before the session's runtime lets it go.
    if (m_core) {
        ModelReadScope hold(m_session);
        if (m_core->syncCore && m_session.terminal())
            m_core->syncCore->withdrawTerminal(*m_session.terminal());
        m_core->terminal = nullptr;
        m_core.reset();
    }
    m_parts.reset();
}

// Null unless there is a core with a live attachment. The connection is not owned, and the methods
// here fetch it anew instead of keeping the pointer. The const_cast is needed because core() is
// not callable on a const link.
Protocol::Sync::ClientConnection* TerminalSession::RemotePaneLink::connection() const
{
    if (!hasCore())
        return nullptr;
    Protocol::Sync::SyncClientCore* sync = const_cast<RemotePaneLink*>(this)->core().syncCore.get();
    if (!sync || !sync->attachmentLive || !sync->attachment)
        return nullptr;
    return sync->attachment->current.get();
}

Protocol::Sync::ClientConnection::PaneReplica* TerminalSession::RemotePaneLink::replica() const
{
    Protocol::Sync::ClientConnection* bound = connection();
    if (!bound || bound->panes.empty())
        return nullptr;
    // A holder shows the connection's first pane; a follower looks for its host pane by identity
    // and gets null while the connection has no replica of it. The result points into the
    // connection's own list.
    if (!isFollower())
        return &bound->panes.front();
    const auto shown = std::ranges::find_if(bound->panes, [&](const auto& pane) { return pane.hostPane == m_hostPane; });
    return shown != bound->panes.end() ? &*shown : nullptr;
}

std::uint32_t TerminalSession::RemotePaneLink::boundChannel() const
{
    const Protocol::Sync::ClientConnection::PaneReplica* shown = replica();
    // Channel 0 stands for no binding, which setView and sendWaitingFacts test for.
    return shown ? shown->channel : 0;
}

std::optional<Protocol::Sync::ID128> TerminalSession::RemotePaneLink::hostPane()
{
    if (isFollower())
        return m_hostPane;
    // When the core has no bound identity at the moment, the last known one is kept and returned.
    if (std::optional<Protocol::Sync::ID128> bound = m_core->syncCore->boundPaneIdentity(m_core->paneKey))
        m_hostPane = bound;
    return m_hostPane;
}

// Returns true only when the attachment accepted the input. Empty pastes and empty byte input are
// refused before anything is queued, and every kind other than paste and pointer goes out as raw
// bytes.
bool TerminalSession::RemotePaneLink::send(const Session::PaneInput& input)
{
    if (!hasCore())
        return false;
    Protocol::Sync::SyncClientCore& sync = *core().syncCore;
    const std::optional<Protocol::Sync::ID128> pane = hostPane();
    if (!pane || !sync.attachment)
        return false;
    Protocol::Sync::NumberedInput numbered;
    switch (input.kind) {
    case Session::PaneInput::Kind::paste:
        if (input.pastedText.empty())
            return false;
        numbered = Protocol::Sync::PasteInput {std::string(input.pastedText), 0, true};
        break;
    case Session::PaneInput::Kind::pointer:
        numbered = Protocol::Sync::PointerInput {{pointerEntry(input.pointer)}};
        break;
    default:
        if (input.bytes.empty())
            return false;
        numbered = Protocol::Sync::RawInput {{input.bytes.begin(), input.bytes.end()}};
        break;
    }
    if (!sync.attachment->sendInput(*pane, std::move(numbered), sync.now()))
        return false;
    // What waited behind older input leaves now too.
    sync.tickScreen();
    pump();
    return true;
}

Session::PaneView TerminalSession::RemotePaneLink::view()
{
    Session::PaneView view;
    view.terminal = m_session.m_runtime->borrowTermForRender();
    view.shownPicture = m_shownPicture;
    // The connection's facts count only while its replica uses the very terminal being shown. If
    // it does but has no facts, the view has none either, and the stored ones are not used. The
    // view holds a pointer to the facts, not a copy.
    if (const Protocol::Sync::ClientConnection::PaneReplica* shown = replica(); shown && shown->terminal == view.terminal)
        view.facts = connection()->paneFacts(shown->channel);
    // While the link is down the pane still shows the host pane's last screen, and its last facts.
    else if (m_facts)
        view.facts = &*m_facts;
    return view;
}

std::uint16_t TerminalSession::RemotePaneLink::lineEraseCharacter() const
{
    // The host's line discipline is not known here.
    return LocalPaneLink::defaultEraseCharacter;
}

void TerminalSession::RemotePaneLink::setView(Protocol::Sync::ViewState state)
{
    // Stored even without a channel, because pollEvents offers frames only while this state is
    // live.
    m_viewState = state;
    if (Protocol::Sync::ClientConnection* bound = connection(); bound && boundChannel() != 0) {
        bound->setView(boundChannel(), state);
        pump();
    }
}

void TerminalSession::RemotePaneLink::setFocus(Modes::FocusState state)
{
    // The connection has one surface focus: the holder's pane reports it.
    if (!isFollower())
        m_core->setSurfaceFocus(state);
}

void TerminalSession::RemotePaneLink::setViewport(const Session::PaneViewport& viewport)
{
    // The holder's pane gives the client's screen; a follower's goes beside it, named by its channel.
    Protocol::Sync::ClientGeometry geometry = m_geometry.value_or(Protocol::Sync::ClientGeometry {});
    // Starting from the stored geometry keeps the cell size that setPixelGeometry put there.
    // Negative sizes become 0, since converting them straight to unsigned would give huge values.
    geometry.columns = static_cast<std::uint64_t>(std::max(viewport.columns, 0));
    geometry.rows = static_cast<std::uint64_t>(std::max(viewport.rows, 0));
    geometry.drawableWidth = static_cast<std::uint64_t>(std::max(viewport.widthPixels, 0));
    geometry.drawableHeight = static_cast<std::uint64_t>(std::max(viewport.heightPixels, 0));
    m_geometry = geometry;
    sendGeometry();
}

void TerminalSession::RemotePaneLink::setPixelGeometry(const PixelGeometry& geometry)
{
    {
        // The hold covers only the local terminal and ends before anything is sent.
        ModelReadScope hold(m_session);
        if (Terminal* terminal = m_session.m_runtime->borrowTermForRender())
            publishPixelGeometry(*terminal, geometry);
    }
    Protocol::Sync::ClientGeometry sent = m_geometry.value_or(Protocol::Sync::ClientGeometry {});
    sent.cellWidth = static_cast<std::uint64_t>(std::max(geometry.cellWidth, 0));
    sent.cellHeight = static_cast<std::uint64_t>(std::max(geometry.cellHeight, 0));
    m_geometry = sent;
    sendGeometry();
}

void TerminalSession::RemotePaneLink::setWindowSize(int columns, int rows, int widthPixels, int heightPixels)
{
    // PaneViewport takes rows before columns, the reverse of this signature: 80 columns by 24 rows
    // goes in as 24, 80.
    setViewport(Session::PaneViewport {rows, columns, widthPixels, heightPixels});
}

bool TerminalSession::RemotePaneLink::wantHistory(Protocol::Sync::HistoryPriority priority,
                                                  std::span<const Protocol::Sync::LineRange> ranges)
{
    // The replica keeps the history the host sent with its pictures; nothing more is fetched yet.
    return Protocol::Sync::historyRequestWellFormed(priority, ranges);
}

void TerminalSession::RemotePaneLink::setViewOffset(int)
{
    // The front end scrolls the replica's history itself.
}

Session::LinkState TerminalSession::RemotePaneLink::linkState(std::uint64_t nowMicroseconds)
{
    Session::LinkState state;
    state.microseconds = nowMicroseconds;
    // Without a core only the time is filled in and the other fields keep their defaults.
    if (!hasCore())
        return state;
    const Session::RemoteSessionCore& shared = core();
    state.connected = shared.state == Session::State::connected ? 1 : 0;
    state.current = shared.live && !shared.linkFlags[0] ? 1 : 0;
    state.stalled = shared.linkFlags[1] ? 1 : 0;
    state.detail = static_cast<std::uint16_t>(shared.state);
    return state;
}

std::uint64_t TerminalSession::RemotePaneLink::clockMicroseconds() const
{
    return steadyMicroseconds();
}

void TerminalSession::RemotePaneLink::observe(Session::PaneLinkObserver& observer)
{
    m_events.attach(observer);
}

void TerminalSession::RemotePaneLink::pollEvents(std::uint64_t nowMicroseconds)
{
    if (!m_events.observer || !m_events.observer.target())
        return;
    // Only the newest frame is held, so three republishes between two polls offer just the third.
    // It stays in m_frame after being queued.
    if (m_frame && m_viewState == Protocol::Sync::ViewState::live)
        m_events.queueFrame(*m_frame);
    m_events.queueLinkState(linkState(nowMicroseconds));
    m_events.deliver();
}

// Call this on a holder only, as it uses m_core directly. The read runs under the holder's model
// hold, and terminals are lent right after it, because the read may have brought a new connection
// or new panes. Each follower's terminal is lent under its own session's hold. Republishing comes
// last, when every pane has its terminal.
void TerminalSession::RemotePaneLink::receive(const std::function<void()>& read)
{
    {
        ModelReadScope hold(m_session);
        read();
        lendTerminal();
    }
    for (RemotePaneLink* follower : m_followers) {
        ModelReadScope hold(follower->m_session);
        follower->lendTerminal();
    }
    m_mirror.refresh(*m_core);
    if (m_core->channel && m_core->live)
        m_core->flushScreen();
    // Geometry set while no connection was open was only stored; this is where it gets its next
    // chance to leave.
    sendGeometry();
    for (RemotePaneLink* follower : m_followers)
        follower->sendGeometry();
    sendWaitingFacts();
    republish(true);
    for (RemotePaneLink* follower : m_followers)
        follower->republish(true);
}

void TerminalSession::RemotePaneLink::publishTypography(const RichText::TypographyFacts& facts)
{
    if (isFollower())
        return; // the holder's pane speaks for the connection
    if (m_core->channel && m_core->live) {
        m_core->publishTypography(facts);
        if (pumpListener)
            pumpListener->pumped();
        return;
    }
    // Kept for the next connection, where the pane's binding sends it.
    m_core->holdingCore().syncCore->publishTypography(m_core->paneKey, facts);
}

void TerminalSession::RemotePaneLink::sendWaitingFacts()
{
    if (isFollower())
        return;
    // Both numbers identify the binding: going from counter 3, channel 1 to counter 4, channel 1
    // sends the typography again, although the channel number is the same.
    const std::pair<std::uint64_t, std::uint32_t> bound {m_core->channelCounter, boundChannel()};
    if (bound.second != 0 && bound != m_typographySentTo && m_session.m_typographyFacts && m_core->channel
        && m_core->live) {
        m_typographySentTo = bound;
        m_core->publishTypography(*m_session.m_typographyFacts);
    }
    // The faces stay pending until the core allows them, and each later receive asks again.
    if (m_session.m_facesPending && m_core->mayPublishProportionalFaces())
        m_session.publishProportionalFaces();
}

void TerminalSession::RemotePaneLink::pump()
{
    // A follower republishes its own pane and leaves the flush to its holder, which also informs
    // the listener. Once the holder is gone only the republish remains.
    if (isFollower()) {
        republish(false);
        if (m_holder)
            m_holder->pump();
        return;
    }
    if (m_core->channel && m_core->live)
        m_core->flushScreen();
    sendGeometry();
    republish(false);
    if (pumpListener)
        pumpListener->pumped();
}

void TerminalSession::RemotePaneLink::lendTerminal()
{
    Protocol::Sync::ClientConnection* bound = connection();
    const Protocol::Sync::ClientConnection::PaneReplica* pane = replica();
    Terminal* terminal = m_session.m_runtime->borrowTermForRender();
    if (!bound || !pane || !terminal)
        return;
    if (!isFollower())
        m_core->terminal = terminal;
    // Setting the terminal only when it differs makes repeated calls harmless to a pane already
    // bound. receive makes this call with the session's model hold in place.
    if (pane->terminal != terminal)
        bound->setPaneTerminal(pane->channel, terminal);
}

void TerminalSession::RemotePaneLink::sendGeometry()
{
    Protocol::Sync::ClientConnection* bound = connection();
    // Nothing is lost when the connection is not open yet: m_geometry keeps the values for a later
    // call.
    if (!m_geometry || !bound || !bound->callsEnabled || bound->state != Protocol::Sync::ConnectionState::open)
        return;
    // Each sends only what changed.
    if (isFollower())
        bound->setPaneGeometry(boundChannel(), *m_geometry);
    else
        bound->setGeometry(*m_geometry);
    Session::RemoteSessionCore& shared = core();
    if (shared.channel && shared.live)
        shared.flushScreen();
    // The holder's owner watches the channel, which may now have bytes waiting to be written.
    if (m_holder && m_holder->pumpListener)
        m_holder->pumpListener->pumped();
}

// With applied true, as after a receive, the pane is republished even if its picture number is
// unchanged; pump passes false and republishes only a new picture.
void TerminalSession::RemotePaneLink::republish(bool applied)
{
    const Protocol::Sync::ClientConnection::PaneReplica* pane = replica();
    Terminal* terminal = m_session.m_runtime->borrowTermForRender();
    if (!pane || !terminal)
        return;
    // A replica that uses another terminal, or whose screen is not ready, would put a wrong or
    // partial picture into the snapshot.
    if (pane->terminal != terminal || !pane->screenReady() || (!applied && pane->shownPicture == m_shownPicture))
        return;
    {
        ModelReadScope hold(m_session);
        // The picture number is recorded under the same hold as the snapshot, so the two stay in
        // step.
        m_shownPicture = pane->shownPicture;
        m_session.m_runtime->republishSnapshot();
    }
    m_frame = Session::FrameReady {0, ++m_frames, 0, 1};
    std::uint32_t bits = outputBit;
    // New facts of the host pane name its program and directory anew: the titles are composed again.
    const Protocol::Sync::PaneFacts* facts = connection()->paneFacts(pane->channel);
    // Counts as a change when facts appear, differ from the stored copy, or disappear; in the last
    // case the copy is cleared.
    if (facts ? !m_facts || *m_facts != *facts : m_facts.has_value()) {
        m_facts = facts ? std::optional(*facts) : std::nullopt;
        bits |= titleBit | processBit;
    }
    // The bits are merged before the signal so the drain finds them, and bits still waiting from
    // an earlier call are kept.
    m_session.sink.word.fetch_or(bits);
    m_session.signalDrain();
}

} // namespace Halcyrune::Runtime
