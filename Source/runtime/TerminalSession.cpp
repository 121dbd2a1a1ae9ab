/*
 * Runs one terminal pane: it creates the runtime and ingest loop, passes them commands and bytes,
 * and tells the main thread what happened. A model mutex guards the terminal, while news travels
 * separately as bits in the sink's atomic word. Code that raises bits calls signalDrain, which
 * wakes the listener, and takeEventFlags then polls the pane link and empties the word. Commands
 * take the runtime's ring while ingest runs and are otherwise applied here under the lock. A
 * session is created, started and then set ingesting, and teardown stops ingest before it
 * dismantles the terminal.
 */
#include "runtime/TerminalSession.h"

#include "platform/Clock.h"
#include "platform/Stream.h"
#include "preferences/Themes.h"
#include "preferences/Values.h"
#include "media/DragDropSession.h"
#include "media/ImageStore.h"
#include "runtime/DropBridge.h"
#include "runtime/LocalPaneLink.h"
#include "runtime/RemotePaneLink.h"
#include "runtime/Seeding.h"
#include "runtime/TerminalAccess.h"
#include "vt/Terminal.h"

#include <algorithm>
#include <system_error>
#include <thread>

namespace Halcyrune::Runtime {

namespace {

constexpr Ticks bellSpacingTicks = 6;
// About 240 frames a second (1,000,000 / 4166). The drain host's pacing and the ingest loop's
// observer interval share this value.
constexpr std::uint32_t frameIntervalMicroseconds = 4166;

// Hands the model mutex to a main thread that waits for it, as the drain host's unlock does.
void handOver(PacedDrainHost& host)
{
    host.unlockModel();
}

} // namespace

std::string chooseThemeName(const std::optional<std::string>& configured, const ThemeTable& themes)
{
    // The same choice a new terminal's seeding makes.
    const int index = seedThemeIndex(configured, SeedThemes {themes.count, themes.indexForName});
    // A negative index, a missing nameAt and a null name all end as an empty string, because a
    // std::string must not be built from a null pointer.
    const char* chosen = index >= 0 && themes.nameAt ? themes.nameAt(index) : nullptr;
    return chosen ? std::string(chosen) : std::string();
}

ThemeTable installedThemes()
{
    ThemeTable table;
    table.count = Themes::count();
    table.indexForName = Themes::indexForName;
    table.nameAt = [](int index) -> const char* {
        const Themes::Theme* theme = Themes::get(index);
        return theme ? theme->name : nullptr;
    };
    return table;
}

// Event sink ------------------------------------------------------------------------------------------

void TerminalSession::FlagSink::onRuntimeEvent(const Event& event)
{
    const auto kind = static_cast<std::uint32_t>(event.kind);
    // These values are stored before the bit is set below, so a reader that finds bit 6 or 13 in
    // the word also finds a value written for it.
    if (kind == 6)
        lastKind6Value = event.value;
    else if (kind == 13)
        lastKind13Value = event.value;
    // The remainder keeps the shift below the word's 32 bits, where a larger shift would be
    // undefined. Kind 6 sets bit 6, and a kind of 33 would share bit 1.
    word.fetch_or(1u << (kind % 32));
}

namespace {

// The bell word keeps the value in its low 8 bits and the flags in the three bits above. Value 2
// with raise and unfocused packs to 2 + 256 + 1024 = 1282, and lastBell unpacks the same layout.
constexpr std::uint32_t bellRaiseFlag = 1u << 8;
constexpr std::uint32_t bellUrgentFlag = 1u << 9;
constexpr std::uint32_t bellUnfocusedFlag = 1u << 10;

} // namespace

void TerminalSession::FlagSink::publishBell(BellDetails details)
{
    std::uint32_t packed = details.value;
    if (details.raise)
        packed |= bellRaiseFlag;
    if (details.urgent)
        packed |= bellUrgentFlag;
    if (details.unfocused)
        packed |= bellUnfocusedFlag;
    // One store publishes value and flags together, so a reader cannot see the value of one bell
    // with the flags of another.
    bell.store(packed, std::memory_order_release);
}

TerminalSession::BellDetails TerminalSession::FlagSink::lastBell() const
{
    const std::uint32_t packed = bell.load(std::memory_order_acquire);
    return {static_cast<std::uint8_t>(packed & 0xffu), (packed & bellRaiseFlag) != 0, (packed & bellUrgentFlag) != 0,
        (packed & bellUnfocusedFlag) != 0};
}

// Life --------------------------------------------------------------------------------------------------

TerminalSession* TerminalSession::create(const Preferences::Values& values)
{
    // The session must live on the heap because release ends it with delete. Its reference count
    // already starts at 1 for the caller.
    return new TerminalSession(values);
}

// The preferences are kept by reference, so they must outlive the session.
TerminalSession::TerminalSession(const Preferences::Values& values)
    : m_token(std::make_shared<LifetimeToken>()), m_values(values)
{
    m_token->session = this;
    // The host watches the flag that lockModelWaiting raises, which is how it learns that the main
    // thread is waiting for the model.
    m_host.uiWaiting = &m_waiting;
    m_host.pacing.frameIntervalMicroseconds = frameIntervalMicroseconds;
    m_host.frameListener = this;

    m_runtime = std::make_unique<TerminalRuntime>();
    // The loop borrows plain pointers to the runtime and the host, so it has to be stopped before
    // the runtime is destroyed.
    m_ingest.runtime = m_runtime.get();
    m_ingest.host = &m_host;
    m_ingest.observerIntervalMicroseconds = frameIntervalMicroseconds;
    m_ingest.listener = this;

    m_themeName = chooseThemeName(values.appearanceTheme, installedThemes());
    m_runtime->setEventSink(&sink);
    m_link = std::make_unique<LocalPaneLink>(*this);
    m_paneObserver = std::make_unique<PaneEventObserver>(*this);
    // The budget gets the session as its key, the mutex that guards the terminal and a way to look
    // the terminal up. The lookup returns null without a runtime, and the destructor leaves with
    // the same key.
    Image::joinSharedBudget({this, &m_modelMutex, [](void* owner) {
        TerminalRuntime* runtime = static_cast<TerminalSession*>(owner)->m_runtime.get();
        return runtime ? runtime->borrowTermForRender() : nullptr;
    }});
}

TerminalSession::~TerminalSession()
{
    Image::leaveSharedBudget(this);
    // Holders of the token see null from here on. takeEventFlags relies on this to notice that an
    // observer ended the session.
    m_token->session = nullptr;
    detachSearch();
    stopIngest();
    // The remote link uses the runtime's terminal, so it goes while that terminal still exists.
    m_remoteLink.reset();
    {
        std::lock_guard lock(m_modelMutex);
        releaseDragDrop();
    }
    if (m_runtime && m_runtime->borrowTermForRender()) {
        std::lock_guard lock(m_modelMutex);
        m_runtime->searchStatus = {};
        m_runtime->republishSnapshot();
    }
    // The terminal goes first: it holds the clients and the runtime holds the sink.
    m_runtime.reset();
    {
        std::unique_lock lock(m_drainSignal.mutex);
        m_drainSignal.listener = nullptr;
        m_drainSignal.idle.wait(lock, [this] { return m_drainSignal.callsInFlight == 0; });
    }
}

Session::PaneLink& TerminalSession::paneLink()
{
    if (m_remoteLink)
        return *m_remoteLink;
    return *m_link;
}

void TerminalSession::attachRemote(std::unique_ptr<Session::RemoteSessionCore> core, std::shared_ptr<void> parts)
{
    // A null core changes nothing, and paneLink goes on answering with the local link.
    if (!core)
        return;
    m_remoteLink = std::make_unique<RemotePaneLink>(*this, std::move(core), std::move(parts));
}

void TerminalSession::attachRemoteFollower(RemotePaneLink& holder, Protocol::Sync::ID128 hostPane)
{
    m_remoteLink = std::make_unique<RemotePaneLink>(*this, holder, hostPane);
}

void TerminalSession::retain()
{
    m_references.fetch_add(1);
}

void TerminalSession::release()
{
    // fetch_sub returns the count before the subtraction. With two references the first release
    // sees 2 and the second sees 1, and that one deletes the session.
    if (m_references.fetch_sub(1) == 1)
        delete this;
}

void TerminalSession::start(const RuntimeInitParameters& parameters)
{
    // The terminal has to exist before the clients are installed, since installClients passes over
    // a missing terminal without an error.
    m_runtime->init(parameters);
    installClients();
}

void TerminalSession::installClients()
{
    // Each in a hold of its own, so that a waiting main thread is never kept long.
    auto install = [this](auto member, auto& client) {
        std::lock_guard lock(m_modelMutex);
        Terminal* terminal = m_runtime->borrowTermForRender();
        // A slot that already holds a client is left alone, so calling this again does not replace
        // one installed by someone else.
        if (!terminal || (terminal->*member))
            return;
        // The owner is set before the client is bound, so the terminal never holds one of these
        // clients without its session.
        client.owner = this;
        (terminal->*member).bind(&client);
    };
    install(&Terminal::windowClient, m_windowClient);
    install(&Terminal::shellClient, m_shellClient);
    install(&Terminal::triggerClient, m_triggerClient);
    {
        std::lock_guard lock(m_modelMutex);
        Terminal* terminal = m_runtime->borrowTermForRender();
        if (terminal && !terminal->dragDropClient) {
            m_dragDropQueue.listener = this;
            installClient(*terminal, static_cast<DragDrop::Client*>(&m_dragDropQueue));
        }
    }
    // A terminal made after the pane published its typography measures with it at once.
    std::lock_guard lock(m_modelMutex);
    if (Terminal* terminal = m_runtime->borrowTermForRender())
        equipMeasuring(*terminal);
}

void TerminalSession::releaseDragDrop()
{
    Terminal* terminal = m_runtime ? m_runtime->borrowTermForRender() : nullptr;
    if (!terminal)
        return;
    if (terminal->dragDropSession) {
        DragDrop::TerminalChannel channel(*terminal);
        terminal->dragDropSession->reset(channel);
    }
    // Detaches only the session's own queue and keeps any other client. This also makes a second
    // call harmless, as when tryClose is followed by the destructor.
    if (terminal->dragDropClient.get() == &m_dragDropQueue)
        installClient(*terminal, static_cast<DragDrop::Client*>(nullptr));
}

DropBridge& TerminalSession::dropBridge()
{
    if (!m_dropBridge)
        m_dropBridge = std::make_unique<DropBridge>(*this);
    return *m_dropBridge;
}

void TerminalSession::stopIngest()
{
    m_ingest.stop();
}

void TerminalSession::tryClose()
{
    // Something called during the close may drop the last outside reference. The extra one keeps
    // the session alive until the release at the end, which may then delete it, so nothing may
    // touch members after that.
    retain();
    stopIngest();
    {
        // The main thread's hold nests: a caller may already read the model.
        ModelReadScope scope(*this);
        releaseDragDrop();
    }
    m_runtime->close();
    release();
}

bool TerminalSession::startIngest()
{
    return m_ingest.start();
}

// The model lock --------------------------------------------------------------------------------------

void TerminalSession::lockModelWaiting()
{
    // Raised before blocking, so that whoever holds the mutex can see the wait and hand it over.
    m_waiting = 1;
    m_modelMutex.lock(); // a failure throws std::system_error
    m_waiting = 0;
}

TerminalSession::ModelReadScope::ModelReadScope(TerminalSession& session) : m_session(session)
{
    // Only the outermost scope locks; inner ones just count. The depth is a plain integer, so
    // scopes belong to the main thread alone.
    if (m_session.m_holdDepth++ == 0) {
        try {
            m_session.lockModelWaiting();
        } catch (...) {
            // A constructor that throws gets no destructor call, so the flag and the depth are put
            // back here. Otherwise the next scope would take the lock for already held.
            m_session.m_waiting = 0;
            --m_session.m_holdDepth;
            throw;
        }
    }
}

TerminalSession::ModelReadScope::ModelReadScope(TerminalSession& session, std::try_to_lock_t) : m_session(session)
{
    // With a hold already open, try_lock is skipped, because trying a std::mutex the same thread
    // owns is undefined.
    if (m_session.m_holdDepth == 0 && !m_session.m_modelMutex.try_lock()) {
        m_held = false;
        return;
    }
    ++m_session.m_holdDepth;
}

TerminalSession::ModelReadScope::~ModelReadScope()
{
    // A failed try scope never raised the depth and so must not lower it. Closing an inner scope
    // takes the depth from 2 to 1 and leaves the mutex locked.
    if (m_held && --m_session.m_holdDepth == 0)
        m_session.m_modelMutex.unlock();
}

// Commands ----------------------------------------------------------------------------------------------

void TerminalSession::postCommand(const Command& command)
{
    // The quick way needs a running ingest loop to empty the ring. If the loop is stopped or the
    // ring does not take the command, it is applied here instead.
    if (m_ingest.running() && m_runtime->tryPostCommand(command)) {
        if (m_ingest.waker)
            m_ingest.waker->wake();
        return;
    }
    // This locks without looking at the hold depth, so the caller must not be inside a
    // ModelReadScope.
    lockModelWaiting();
    // Commands still waiting in the ring were posted first and are applied first.
    TerminalRuntime& runtime = *m_runtime;
    for (;;) {
        const std::uint64_t read = runtime.commandReadIndex.load(std::memory_order_relaxed);
        if (read == runtime.commandWriteIndex.load(std::memory_order_acquire))
            break;
        // The indices keep growing and the remainder picks the slot. With read at 5 and write at
        // 7, commands 5 and 6 run before the new one. The command is copied before the read index
        // moves on, since the writer may then reuse the slot.
        const Command waiting = runtime.commandRing[read % TerminalRuntime::commandSlots];
        runtime.commandReadIndex.store(read + 1, std::memory_order_release);
        runtime.applyCommand(waiting);
    }
    runtime.applyCommand(command);
    // Replies of the commands (focus reports) leave in the order they were made.
    runtime.flushReplies();
    // Releases the mutex that lockModelWaiting took; no guard object does it here.
    handOver(m_host);
}

// Feeding -------------------------------------------------------------------------------------------------

void TerminalSession::feedBytes(std::string_view bytes)
{
    feedBytes({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

void TerminalSession::feedBytes(std::span<const std::uint8_t> bytes)
{
    std::unique_lock lock(m_modelMutex);
    Terminal* terminal = m_runtime->borrowTermForRender();
    if (!terminal || bytes.empty())
        return;
    const std::uint32_t activity = TerminalAccess::activityGeneration(*terminal);
    for (std::size_t at = 0; at < bytes.size();) {
        const TerminalRuntime::FeedResult fed = m_runtime->feedChunkUpToSyncClear(bytes.subspan(at));
        // One call may take only part of the bytes. If the first takes nothing, there is nothing
        // to publish. If 6 of 10 were taken and the next call takes none, the loop ends but those
        // 6 are still published.
        if (fed.consumed == 0) {
            if (at == 0)
                return;
            break;
        }
        at += fed.consumed;
    }
    if (!m_runtime->stream() && m_runtime->inputSink)
        m_runtime->flushRepliesToSink();

    std::uint32_t bits = publishBellSeen(*terminal);
    if (TerminalAccess::activityGeneration(*terminal) != activity)
        bits |= activityBit;
    m_runtime->republishSnapshot();
    // The bits follow the new snapshot, so a main thread that sees them finds the snapshot already
    // published.
    sink.word.fetch_or(bits);
    lock.unlock();
    // The whole word is tested, not just the bits gathered here, because parsing may have raised
    // others through the sink or the clients. The lock is free by now, so the listener may take
    // it.
    if (sink.word.load() != 0)
        signalDrain();
}

std::uint32_t TerminalSession::publishBellSeen(Terminal& terminal)
{
    std::uint32_t bits = 0;
    const TerminalAccess::BellRequest bell = TerminalAccess::takeBellRequest(terminal);
    if (bell.requested && m_runtime->bellSetting != 0) {
        const Ticks now = ticksNow();
        Ticks& last = m_runtime->lastBellTicks;
        // Zero means no bell has sounded yet. The time moves only when a bell is passed on: after
        // one at tick 100, a bell at 103 is dropped and one at 106 sounds.
        if (last == 0 || static_cast<Ticks>(now - last) >= bellSpacingTicks) {
            last = now;
            sink.publishBell({m_runtime->bellSetting, bell.raise, bell.urgent, bell.unfocused});
            bits |= bellBit;
        }
    }
    // Routed bells are counted even when the spacing above drops the window's bell. The exchange
    // empties the counter, so none is counted twice.
    sink.bellsRung.fetch_add(m_runtime->bellRoute.routedBells.exchange(0));
    return bits;
}

void TerminalSession::ringRemoteBell()
{
    std::unique_lock lock(m_modelMutex);
    Terminal* terminal = m_runtime->borrowTermForRender();
    if (!terminal)
        return;
    // As if the replica had parsed the bell itself.
    terminal->bellSeen = true;
    m_runtime->bellRoute.ringBell();
    const std::uint32_t bits = publishBellSeen(*terminal);
    sink.word.fetch_or(bits);
    lock.unlock();
    // A bell dropped by the spacing or by a zero bell setting leaves no bits and wakes nobody.
    if (bits != 0)
        signalDrain();
}

void TerminalSession::postRemoteNotification(const NotificationRequest& request)
{
    {
        std::unique_lock lock(m_modelMutex);
        m_shellClient.postNotificationRequest(request);
    }
    if (sink.word.load() != 0)
        signalDrain();
}

// Events ----------------------------------------------------------------------------------------------------

void TerminalSession::raise(std::uint32_t bits)
{
    sink.word.fetch_or(bits);
}

void TerminalSession::passOutcome(const DrainOutcome& outcome, std::uint32_t parseMicroseconds)
{
    TerminalSession& session = *this;
    std::uint32_t bits = 0;
    if (outcome.bytes > 0)
        bits |= outputBit;
    if (outcome.closed)
        bits |= closedBit;
    if (outcome.bell != 0) {
        bits |= bellBit;
        // The details are stored before bellBit is raised below, so a reader of the bit finds this
        // bell or a later one.
        session.sink.publishBell({outcome.bell, outcome.bellRaise, outcome.bellUrgent, outcome.bellUnfocused});
    }
    if (outcome.titleChanged)
        bits |= titleBit;
    if (outcome.fontChanged)
        bits |= fontBit;
    if (outcome.directoryChanged)
        bits |= directoryBit;
    if (outcome.factsChanged)
        bits |= processBit;
    session.sink.bellsRung.fetch_add(outcome.routedBells);
    if (outcome.bytes > 0)
        session.m_bytesParsed.fetch_add(static_cast<std::uint64_t>(outcome.bytes));
    if (session.statistics.enabled.load(std::memory_order_relaxed)) {
        Statistics& statistics = session.statistics;
        // The byte count is signed, and a negative one would turn into a huge number when
        // converted.
        statistics.bytes.fetch_add(static_cast<std::uint64_t>(std::max(outcome.bytes, 0)));
        statistics.parseMicroseconds.fetch_add(parseMicroseconds);
        statistics.calls.fetch_add(1);
        std::uint32_t longest = statistics.longestParseMicroseconds.load();
        // A failed exchange reloads the longest time, which is then compared again. With 80 stored
        // and 120 measured, another thread's 150 makes the exchange fail and ends the loop with
        // 150 kept.
        while (parseMicroseconds > longest
               && !statistics.longestParseMicroseconds.compare_exchange_weak(longest, parseMicroseconds)) {
        }
    }
    if (bits != 0) {
        session.raise(bits);
        session.signalDrain();
    }
}

void TerminalSession::commandQueued()
{
    // Sets the bit without a wake. feedBytes signals for it after parsing, and otherwise it goes
    // along with the next signal.
    sink.word.fetch_or(dragDropBit);
}

void TerminalSession::outputArrived()
{
    TerminalSession& session = *this;
    session.raise(outputBit);
    session.signalDrain();
}

void TerminalSession::syncFrameReady(SyncFrameReason reason)
{
    TerminalSession& session = *this;
    if (reason == SyncFrameReason::syncUpdateEnded)
        session.syncUpdateFrames.fetch_add(1);
    // The time is written before the count rises, so a reader that sees the new count does not get
    // the previous frame's time.
    session.frameReadyMicroseconds = PAL::monotonicMicros();
    session.framesReady.fetch_add(1);
}

void TerminalSession::signalDrain()
{
    // Callers set their bits first. If a wake is already pending, the main thread has yet to take
    // the word and will find the new bits in it, so one call serves many signals.
    if (m_drainSignal.pending.exchange(1) == 1)
        return;
    std::unique_lock lock(m_drainSignal.mutex);
    if (!m_drainSignal.listener)
        return;
    DrainListener* const listener = m_drainSignal.listener;
    ++m_drainSignal.callsInFlight;
    // The listener is called without the mutex, so it may signal again itself. The in-flight count
    // is what makes a change of listener wait for it.
    lock.unlock();
    listener->drainWanted();
    lock.lock();
    --m_drainSignal.callsInFlight;
    lock.unlock();
    m_drainSignal.idle.notify_all();
}

void TerminalSession::setDrainListener(DrainListener* listener)
{
    {
        std::unique_lock lock(m_drainSignal.mutex);
        m_drainSignal.listener = nullptr;
        // Waits for calls already under way, so the old listener may be destroyed afterwards.
        // Calling this from inside drainWanted would wait for itself forever.
        m_drainSignal.idle.wait(lock, [this] { return m_drainSignal.callsInFlight == 0; });
        m_drainSignal.listener = listener;
        // A signal sent without a listener leaves pending set, which would silence later ones.
        // Clearing it lets the new listener be woken.
        m_drainSignal.pending = 0;
    }
    // Bits raised before there was anyone to tell (a child that exited at once) are told now.
    if (listener && sink.word.load() != 0)
        signalDrain();
}

void TerminalSession::registerLinkObserver(Session::PaneLinkObserver& observer)
{
    // Keeps the observer's life cell rather than its address. Once the observer is gone the target
    // is null, and takeEventFlags falls back to the session's own.
    m_observerRegistration = observer.lifeCell();
}

std::uint32_t TerminalSession::takeEventFlags()
{
    if (!m_observerRegistration.target())
        m_observerRegistration = m_paneObserver->lifeCell();
    if (auto* observer = static_cast<Session::PaneLinkObserver*>(m_observerRegistration.target())) {
        // The observer may end the session while it hears the news; then nothing of it is touched.
        const std::shared_ptr<LifetimeToken> token = m_token;
        Session::PaneLink& link = paneLink();
        link.observe(*observer);
        link.pollEvents(link.clockMicroseconds());
        if (!token->session)
            return 0;
    }
    // Pending is cleared before the word is taken. In the other order, a bit raised between the
    // two steps would find pending still set, send no wake and sit unnoticed until the next
    // signal.
    m_drainSignal.pending = 0;
    return sink.word.exchange(0);
}

} // namespace Halcyrune::Runtime
