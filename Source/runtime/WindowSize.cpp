/*
 * Keeps the terminal's grid and the size its child is told in step with the window. The grid path
 * resizes the terminal and republishes it. The child path records each size under windowSizeMutex
 * and sends it through the stream, at once when cells change but spaced out when only pixels do. A
 * held-back size stays pending until applyPendingWindowSizeIfDue sends it, and a new foreground
 * group other than the shell has the recorded size repeated for a second. Times are 32-bit
 * microseconds that wrap, so elapsed time is taken as an unsigned difference.
 */
#include "runtime/TerminalRuntime.h"

#include "platform/Stream.h"
#include "screen/Scrolling.h"
#include "vt/Resize.h"
#include "vt/Terminal.h"

namespace Halcyrune::Runtime {

namespace {

// Sizes that change only pixels reach the child at most this often.
constexpr std::uint32_t pixelSpacingMicroseconds = 40000;
constexpr std::uint32_t reassertWindowMicroseconds = 1000000;
constexpr std::uint32_t reassertSpacingMicroseconds = 250000;

} // namespace

void TerminalRuntime::resizeGrid(int rows, int columns, Modes::ReflowMode reflow, Modes::ResizeUrgency urgency,
                                 Modes::AnchorMode anchor)
{
    if (!m_terminal)
        return;
    // Scrolling still held in the lane belongs to the old grid, so it is flushed before the layout
    // changes.
    termFlushScrollLane(*m_terminal);
    // Drops the state tied to the old layout and reports the new size in band when it changed.
    resize(*m_terminal, rows, columns, reflow, anchor, urgency);
    // Replies to the resize leave before the new snapshot is published; the second flush sends
    // whatever was queued since.
    flushReplies();
    ++gridGeneration;
    republishSnapshot();
    flushReplies();
}

void TerminalRuntime::resizeGrid(int rows, int columns, Modes::ReflowMode reflow)
{
    resizeGrid(rows, columns, reflow, Modes::ResizeUrgency::complete, Modes::AnchorMode::plain);
}

void TerminalRuntime::setWindowSize(int columns, int rows, int widthPixels, int heightPixels)
{
    std::lock_guard lock(windowSizeMutex);
    const WindowSize& recorded = recordedWindowSize;
    const bool cellsChanged = !recorded.set || recorded.columns != columns || recorded.rows != rows;
    const bool pixelsChanged =
        !recorded.set || recorded.widthPixels != widthPixels || recorded.heightPixels != heightPixels;
    // A repeated size is normally dropped, but not while one is pending: the repeat may find the
    // spacing over and send it.
    const bool wasPending = windowSizePending;
    recordedWindowSize = {true, columns, rows, widthPixels, heightPixels};
    if (!m_stream || (!cellsChanged && !pixelsChanged && !wasPending))
        return;
    // The low bit is forced on so that a stamp is never 0, which means that nothing has been sent
    // yet.
    const std::uint32_t stamp = PAL::monotonicMicros() | 1u;
    const std::uint32_t last = lastWindowSizeMicroseconds;
    // A pixel-only change 15000 microseconds after the last send waits; one 40000 after it goes
    // out at once.
    if (cellsChanged || last == 0 || stamp - last >= pixelSpacingMicroseconds) {
        m_stream->setWindowSize(columns, rows, widthPixels, heightPixels);
        ++windowSizesApplied;
        lastWindowSizeMicroseconds = stamp;
        windowSizePending = false;
        return;
    }
    windowSizePending = true;
    if (const std::shared_ptr<PAL::Waker> waker = processTreeSignal->waker.load())
        waker->wake();
}

std::uint32_t TerminalRuntime::pendingWindowSizeDueInMillis(std::uint32_t now) const
{
    if (!windowSizePending)
        return 0;
    const std::uint32_t elapsed = now - lastWindowSizeMicroseconds;
    if (elapsed >= pixelSpacingMicroseconds)
        return 0;
    // Rounds up so that a waiter does not wake early: with 10500 microseconds elapsed, 29.5 ms
    // remain and the result is 30.
    return (pixelSpacingMicroseconds + 999 - elapsed) / 1000;
}

void TerminalRuntime::applyPendingWindowSizeIfDue(std::uint32_t now)
{
    if (!windowSizePending)
        return;
    std::lock_guard lock(windowSizeMutex);
    // Checked again under the lock, since setWindowSize may have sent the size after the first
    // look.
    if (!windowSizePending || now - lastWindowSizeMicroseconds < pixelSpacingMicroseconds)
        return;
    if (m_stream) {
        const WindowSize& size = recordedWindowSize;
        m_stream->setWindowSize(size.columns, size.rows, size.widthPixels, size.heightPixels);
        ++windowSizesApplied;
    }
    lastWindowSizeMicroseconds = now | 1u;
    windowSizePending = false;
}

void TerminalRuntime::noteForegroundGroup(std::uint32_t group, bool isShell, std::uint32_t now)
{
    // Group 0 and a repeat of the current group leave the running window alone; a change to the
    // shell closes it.
    if (group != 0 && group != reassertGroup) {
        reassertGroup = group;
        reassertOpen = !isShell;
        reassertStartMicroseconds = now;
        reasserted = false;
    }
    reassertWindowSizeIfDue(now);
}

void TerminalRuntime::reassertWindowSizeIfDue(std::uint32_t now)
{
    if (!reassertOpen)
        return;
    if (now - reassertStartMicroseconds >= reassertWindowMicroseconds) {
        reassertOpen = false;
        return;
    }
    // The first repeat is immediate. With timely calls they fall at 0, 250, 500 and 750 ms, and
    // the window closes at 1000.
    if (reasserted && now - lastReassertMicroseconds < reassertSpacingMicroseconds)
        return;
    // Noted before the stream is checked, so an attempt that cannot send still uses up its turn.
    lastReassertMicroseconds = now;
    reasserted = true;
    std::lock_guard lock(windowSizeMutex);
    const WindowSize& size = recordedWindowSize;
    if (!m_stream || !size.set)
        return;
    m_stream->reassertWindowSize(size.columns, size.rows, size.widthPixels, size.heightPixels,
                                 static_cast<std::int32_t>(reassertGroup));
    ++windowSizesApplied;
    // The recorded size is the newest one, so this send also settles a pending change and restarts
    // the pixel spacing.
    lastWindowSizeMicroseconds = now | 1u;
    windowSizePending = false;
}

std::optional<std::uint32_t> TerminalRuntime::windowSizeReassertDueInMillis(std::uint32_t now)
{
    if (!reassertOpen)
        return std::nullopt;
    if (now - reassertStartMicroseconds >= reassertWindowMicroseconds) {
        reassertOpen = false;
        return std::nullopt;
    }
    // Zero means due now, whereas an empty result means that no repeat is coming.
    if (!reasserted)
        return 0;
    const std::uint32_t elapsed = now - lastReassertMicroseconds;
    if (elapsed >= reassertSpacingMicroseconds)
        return 0;
    return (reassertSpacingMicroseconds + 999 - elapsed) / 1000;
}

} // namespace Halcyrune::Runtime
