/*
 * Gathers per-frame timings into a window and formats them as text; nothing here writes a line
 * out. A caller adds frames with addFrame, asks perfLineDue whether a second has passed, formats
 * with perfLine and then calls restartPerfWindow, since perfLine leaves the window as it was.
 * Durations stay in seconds until they are formatted as milliseconds.
 */
#include "linux/FramePerfLog.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace Halcyrune::Linux {

namespace {

double milliseconds(double seconds)
{
    return seconds * 1000;
}

double average(double sum, std::uint64_t count)
{
    // A window can fall due with no frame in it; a count of 0 then prints as zero instead of NaN.
    return count ? sum / double(count) : 0.0;
}

} // namespace

bool perfLogEnabled()
{
    // The first call fixes the answer, so a later change to the environment has no effect.
    static bool const enabled = std::getenv("HALCYRUNE_PERFLOG") != nullptr;
    return enabled;
}

bool perfLogAsksForFrames(char const* value)
{
    // getenv gives null for an unset variable, which strcmp must not see. The match is exact: "1"
    // or "Frames" asks for no frame lines.
    return value && std::strcmp(value, "frames") == 0;
}

bool perfLogFrames()
{
    static bool const frames = perfLogAsksForFrames(std::getenv("HALCYRUNE_PERFLOG"));
    return frames;
}

std::string frameLine(FrameTimeline const& frame)
{
    return fmt::format("[frame] {:.6f}s | draw {:.3f}ms (cpu {:.3f}ms) | paint {:.3f}ms (cpu {:.3f}ms)", frame.tickStart,
        milliseconds(frame.drawSeconds), milliseconds(frame.drawProcessorSeconds), milliseconds(frame.paintSeconds),
        milliseconds(frame.paintProcessorSeconds));
}

double threadProcessorSeconds()
{
    struct timespec used {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used);
    return double(used.tv_sec) + double(used.tv_nsec) / 1'000'000'000.0;
}

void addFrame(FramePerfWindow& window, double now, double frameSeconds, double waitSeconds, double readbackSeconds)
{
    // The first frame's own time opens the window, so a window holding just that frame is not yet
    // due.
    if (!window.started) {
        window.started = true;
        window.start = now;
    }
    ++window.frames;
    window.frameSum += frameSeconds;
    window.frameMax = std::max(window.frameMax, frameSeconds);
    window.waitSum += waitSeconds;
    window.waitMax = std::max(window.waitMax, waitSeconds);
    window.readbackSum += readbackSeconds;
    window.readbackMax = std::max(window.readbackMax, readbackSeconds);
}

bool perfLineDue(FramePerfWindow const& window, double now)
{
    return window.started && now - window.start >= 1.0;
}

std::string perfLine(FramePerfWindow const& window, double now, OutputLoopCounters const& loop,
    IngestCounters const& ingest, FrameFacts const& frame)
{
    double const seconds = now - window.start;
    // 120 frames over 2.0 s give 60; a window of no length gives 0 instead of dividing by zero.
    double const fps = seconds > 0 ? window.frames / seconds : 0.0;
    // Hop time is averaged over hops and hold time over ticks, while the five figures in brackets
    // are totals. Megabytes are decimal: 2,500,000 bytes print as 2.5.
    return fmt::format("[perf] {:.2f}s | {:3}fr {:5.0f}fps exported={} | frame(ms) avg={:6.3f} max={:6.3f} | "
                       "wait={:6.3f}/{:6.3f} | readback={:6.3f}/{:6.3f} | ticks={} withheld={} | hops={} "
                       "avg={:.3f}ms (flags {:.1f} follow {:.1f} queues {:.1f} title {:.1f} pointer {:.1f} ms) | "
                       "hold(ms) avg={:.3f} max={:.3f} | ingest: {} deliveries {:.1f} MB {:.0f} ms parse (longest "
                       "{:.1f} ms) | {}x{} | backend={}",
        seconds, window.frames, fps, window.exportedFrames, milliseconds(average(window.frameSum, window.frames)),
        milliseconds(window.frameMax), milliseconds(average(window.waitSum, window.frames)),
        milliseconds(window.waitMax), milliseconds(average(window.readbackSum, window.frames)),
        milliseconds(window.readbackMax), loop.ticks, loop.withheld, loop.hops,
        milliseconds(average(loop.hopSeconds, loop.hops)), milliseconds(loop.flagsSeconds),
        milliseconds(loop.followSeconds), milliseconds(loop.queuesSeconds), milliseconds(loop.titleSeconds),
        milliseconds(loop.pointerSeconds), milliseconds(average(loop.holdSeconds, loop.ticks)),
        milliseconds(loop.holdMaxSeconds), ingest.deliveries, double(ingest.bytes) / 1'000'000.0,
        double(ingest.parseMicroseconds) / 1000.0, double(ingest.longestParseMicroseconds) / 1000.0, frame.width,
        frame.height, frame.vulkan ? "vulkan" : "cpu");
}

void restartPerfWindow(FramePerfWindow& window, double now)
{
    // This drops all sums and maxima, exportedFrames included. The new window runs from now, not
    // from its next frame, so idle time before that frame lowers the rate.
    window = {};
    window.started = true;
    window.start = now;
}

} // namespace Halcyrune::Linux
