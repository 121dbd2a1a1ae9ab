/*
 * Sets up and tears down a pane's terminal and its child's stream, and carries commands and input
 * bytes to them. init builds the terminal and publishes a snapshot; launch falls back on that
 * snapshot's size when no window size is recorded. Commands cross threads through a lock-free
 * ring, which applyPendingCommands empties under the model lock. Input goes to the stream, or
 * without one to the input sink. m_pty and m_facts only borrow, so they are set and cleared along
 * with m_stream.
 */
#include "runtime/TerminalRuntime.h"

#include "platform/Context.h"
#include "platform/PTYStream.h"
#include "runtime/TerminalAccess.h"
#include "vt/Terminal.h"

#include <algorithm>
#include <cstdint>

namespace Halcyrune::Runtime {

namespace {

constexpr std::uint32_t largestCount = 0xFFFFFFFFu;

} // namespace

void TerminalRuntime::BellRoute::ringBell()
{
    std::uint32_t count = routedBells.load(std::memory_order_relaxed);
    // A failed exchange reloads count, so the limit is tested again on the fresh value: at
    // 0xFFFFFFFF the loop ends without wrapping to 0.
    while (count != largestCount && !routedBells.compare_exchange_weak(count, count + 1, std::memory_order_relaxed)) {
    }
}

Ticks ticksNow()
{
    if (auto clock = PAL::monotonicClock())
        return clock();
    return PAL::monotonicTicks();
}

std::optional<Ticks> terminalNow(const Terminal& terminal)
{
    // The qualifier is needed: the bare name would find this function again and recurse without
    // end.
    return TerminalAccess::terminalNow(terminal);
}

// The signal is shared because launch gives the stream's notifier a reference of its own.
TerminalRuntime::TerminalRuntime() : processTreeSignal(std::make_shared<ProcessTreeSignal>()) {}

TerminalRuntime::~TerminalRuntime()
{
    close();
}

void TerminalRuntime::init(const RuntimeInitParameters& parameters)
{
    // A second call keeps the existing terminal and ignores the new parameters.
    if (m_terminal)
        return;
    repliesPending = false;
    std::unique_ptr<Terminal> terminal =
        TerminalAccess::makeTerminal(parameters.columns, parameters.rows, parameters.reflow, parameters.scrollLanes);
    TerminalAccess::lendInterfaces(*terminal, bellRoute, readClock);
    m_terminal = std::move(terminal);
    // The erase generation and row storage of the fresh terminal are the baselines for noticing
    // later changes.
    eraseGenerationSeen = TerminalAccess::eraseGeneration(*m_terminal);
    gridRowsSeen = TerminalAccess::gridRowStorage(*m_terminal);
    publishFullSnapshot();
}

bool TerminalRuntime::launch(const LaunchCommand& command, const PAL::TerminalIdentity& identity)
{
    if (m_stream)
        return true;
    suspended = command.outputPaused == 1;
    {
        Session::ProcessEvent event;
        event.kind = Session::ProcessEventKind::launchName;
        event.text = command.titleSeedName();
        event.ticks = ticksNow();
        std::lock_guard lock(processStateMutex);
        Session::applyProcessEvent(processState, event);
    }
    if (m_terminal)
        TerminalAccess::answerRepliesHere(*m_terminal);

    PAL::PTYLaunchOptions options;
    options.workingDirectory = command.workingDirectory;
    options.localePolicy = static_cast<std::uint32_t>(command.environmentMode);
    options.identity = identity;
    options.keepArgumentZero = static_cast<std::uint32_t>(command.keepProgramName) & 0xFFu;
    options.skipLoginRecord = static_cast<std::uint32_t>(command.suppressLoginRecord);
    options.environment = command.environment;
    // The size the program is told; called with windowSizeMutex held.
    const auto knownSize = [this] {
        // A recorded window size wins. Otherwise the snapshot supplies the cells and the pixels
        // stay 0; if either of its dimensions is not positive, set stays false.
        if (recordedWindowSize.set)
            return recordedWindowSize;
        WindowSize size;
        if (const RuntimeSnapshot snapshot = readSnapshot(); snapshot.columns > 0 && snapshot.rows > 0) {
            size.set = true;
            size.columns = snapshot.columns;
            size.rows = snapshot.rows;
        }
        return size;
    };
    // The program starts at the size known now: one that asks at once must not see 0 by 0.
    WindowSize initialSize;
    {
        // Held for the copy only, so setting a window size does not wait while the program starts.
        std::lock_guard lock(windowSizeMutex);
        initialSize = knownSize();
    }
    if (const WindowSize& size = initialSize; size.set) {
        options.columns = size.columns;
        options.rows = size.rows;
        options.widthPixels = size.widthPixels;
        options.heightPixels = size.heightPixels;
    }
    std::unique_ptr<PAL::PTYStream> pty = PAL::openPTY(command.arguments, options);
    // m_stream is still empty here, so a later launch can try again.
    if (!pty)
        return false;

    // The reference is taken before the move and stays valid after it, since only ownership passes
    // to m_stream.
    PAL::PTYStream& opened = *pty;
    m_facts = &opened.process();
    m_pty = &opened;
    m_stream = std::move(pty);
    {
        // The size may have changed while the program started.
        std::lock_guard lock(windowSizeMutex);
        // Read again after the start: if the program began at 80 by 24 and 120 by 40 was recorded
        // meanwhile, it gets 120 by 40 now.
        const WindowSize size = knownSize();
        windowSizePending = false;
        // The low bit keeps the stamp from being 0, which means no size was applied yet: 5000 is
        // stored as 5001.
        lastWindowSizeMicroseconds = PAL::monotonicMicros() | 1u;
        if (size.set) {
            opened.setWindowSize(size.columns, size.rows, size.widthPixels, size.heightPixels);
            ++windowSizesApplied;
        }
    }
    opened.setTreeChangeNotifier(processTreeChanged, new ProcessTreeContext {processTreeSignal},
                                 releaseProcessTreeContext);
    // Set by hand because the notifier was installed after the program started and cannot have
    // told of earlier changes.
    processTreeSignal->changed = true;
    return true;
}

// An adopted stream leaves m_pty null, so streamFileDescriptor answers -1. Facts passed with a
// null stream are dropped.
void TerminalRuntime::adoptStream(std::unique_ptr<PAL::Stream> stream, PAL::ProcessFacts* facts)
{
    m_stream = std::move(stream);
    m_pty = nullptr;
    m_facts = m_stream ? facts : nullptr;
}

// The borrowed pointers are cleared before the stream they point into is destroyed. Calling this
// again is harmless, as the destructor does after an explicit close.
void TerminalRuntime::close()
{
    m_facts = nullptr;
    m_pty = nullptr;
    m_stream.reset();
    m_terminal.reset();
    setEventSink(nullptr);
}

void TerminalRuntime::setEventSink(EventSink* sink)
{
    // Setting the same sink again must not touch its attach count; otherwise each change releases
    // the old sink once and attaches the new one once.
    if (sink == eventSink)
        return;
    if (eventSink)
        eventSink->attachCount.release();
    if (sink)
        sink->attachCount.attach();
    eventSink = sink;
}

void TerminalRuntime::emit(EventKind kind, std::uint32_t value)
{
    if (eventSink)
        eventSink->onRuntimeEvent({kind, value, 0});
}

bool TerminalRuntime::tryPostCommand(const Command& command)
{
    // The indices only grow, and the slot is the index modulo 64. With write 70 and read 6, 64
    // commands wait and the ring is full; with read 7, the command goes into slot 6.
    const std::uint64_t write = commandWriteIndex.load(std::memory_order_relaxed);
    if (write - commandReadIndex.load(std::memory_order_acquire) >= commandSlots)
        return false;
    commandRing[write % commandSlots] = command;
    // The release store comes after the slot is filled and pairs with the consumer's acquire load,
    // so a command is never read half written.
    commandWriteIndex.store(write + 1, std::memory_order_release);
    return true;
}

void TerminalRuntime::applyCommand(const Command& command)
{
    const bool focused = command.value != 0;
    switch (command.kind) {
    case CommandKind::focusChange:
        // A repeated focus state is dropped; the unknown state -1 matches neither value and lets
        // the change through.
        if (focusState == (focused ? 1 : 0))
            return;
        if (m_terminal) {
            TerminalAccess::reportFocusChange(*m_terminal, focused);
            if (focused)
                clearAttention();
        }
        focusState = focused ? 1 : 0;
        return;
    case CommandKind::clipboardAnswer:
        if (m_terminal) {
            // Only the value 1 allows the read; any other value declines it.
            answerClipboardRead(command.tag(), command.value == 1);
            flushReplies();
        }
        return;
    case CommandKind::focusState:
        if (m_terminal) {
            TerminalAccess::setFocusFlag(*m_terminal, focused);
            if (focused)
                clearAttention();
        }
        // The next focus change always takes effect, and reports.
        focusState = -1;
        return;
    }
}

bool TerminalRuntime::applyPendingCommands(DrainHost& host)
{
    // Lets the common empty case return without taking the model lock.
    if (commandReadIndex.load(std::memory_order_relaxed) == commandWriteIndex.load(std::memory_order_acquire))
        return false;
    bool applied = false;
    {
        HostLock lock(host);
        for (;;) {
            // Both indices are read anew each round, so commands posted during the loop are
            // applied under the same hold.
            const std::uint64_t read = commandReadIndex.load(std::memory_order_relaxed);
            if (read == commandWriteIndex.load(std::memory_order_acquire))
                break;
            const Command command = commandRing[read % commandSlots];
            // The slot is free for the producer once the copy is taken.
            commandReadIndex.store(read + 1, std::memory_order_release);
            applyCommand(command);
            applied = true;
        }
    }
    if (!applied)
        return false;
    // A command can change the terminal without any output arriving, so the next finish must not
    // skip its work.
    wakePending = true;
    return true;
}

void TerminalRuntime::clearAttention()
{
    TerminalAccess::clearAttention(*m_terminal);
}

int TerminalRuntime::streamFileDescriptor() const
{
    return m_pty ? m_pty->fileDescriptor() : -1;
}

bool TerminalRuntime::hasPendingWrite() const
{
    // Replies still waiting in the terminal count too, even when the stream's own queue is empty.
    return m_stream && (m_stream->hasPendingWrite() || repliesPending);
}

bool TerminalRuntime::drainPendingWrite()
{
    return m_stream && m_stream->drainPendingWrite();
}

std::int32_t TerminalRuntime::sendInputBytes(std::span<const std::uint8_t> bytes)
{
    // Empty input answers 0 even when there is neither stream nor sink.
    if (bytes.empty())
        return 0;
    if (!m_stream && !inputSink)
        return PAL::streamClosed;
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (m_stream) {
        const std::int32_t written = m_stream->writeAll(bytes);
        // The tap sees what the program will read, and nothing a full queue turned away.
        if (written >= 0 && inputTap)
            inputTap->take(text);
        return written;
    }
    if (inputTap)
        inputTap->take(text);
    inputSink->take(text);
    // The sink got everything, but the answer is capped to fit: 3 GiB reports 2147483647.
    return static_cast<std::int32_t>(std::min<std::size_t>(bytes.size(), INT32_MAX));
}

std::int32_t TerminalRuntime::sendInputBytes(std::string_view bytes)
{
    return sendInputBytes({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

Session::ProcessState TerminalRuntime::processStateCopy() const
{
    std::lock_guard lock(processStateMutex);
    // The copy is made before the lock is released, so the caller gets one consistent state.
    return processState;
}

} // namespace Halcyrune::Runtime
