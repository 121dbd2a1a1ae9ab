#pragma once

// The statistics line HALCYRUNE_PERFLOG asks for: frame, wait and read-back times of the drawn frames,
// the output loop's counters and the active pane's ingest figures, written at most once a second. With
// HALCYRUNE_PERFLOG=frames a line for each frame the window paints comes with it: where its time went,
// by the clock and by the main thread's processor time, to be laid beside what a harness saw on screen.

#include <cstdint>
#include <string>

namespace Halcyrune::Linux {

// The frames drawn since the last line. Main thread only.
struct FramePerfWindow {
    bool started = false;
    double start = 0; // monotonic seconds of the first frame
    std::uint32_t frames = 0;
    std::uint32_t exportedFrames = 0; // handed over as dma-buf
    double frameSum = 0, frameMax = 0; // seconds
    double waitSum = 0, waitMax = 0;
    double readbackSum = 0, readbackMax = 0;
};

// The output loop's counters since the last line.
struct OutputLoopCounters {
    std::uint64_t ticks = 0;
    std::uint64_t withheld = 0;
    std::uint64_t hops = 0;
    double hopSeconds = 0, flagsSeconds = 0, followSeconds = 0, queuesSeconds = 0, titleSeconds = 0,
           pointerSeconds = 0;
    double holdSeconds = 0, holdMaxSeconds = 0;
};

// A pane's ingest thread's figures since the last line; all 0 without one.
struct IngestCounters {
    std::uint64_t deliveries = 0;
    std::uint64_t bytes = 0;
    std::uint64_t parseMicroseconds = 0;
    std::uint32_t longestParseMicroseconds = 0;
};

// What the line closes with.
struct FrameFacts {
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool vulkan = false; // the graphics renderer still draws
};

// Set to anything, HALCYRUNE_PERFLOG switches the line on; read once.
bool perfLogEnabled();
// Whether a value of HALCYRUNE_PERFLOG asks for a line a frame as well; and whether the window's does.
bool perfLogAsksForFrames(char const* value);
bool perfLogFrames();

// One frame from the tick that drew it to the end of the toolkit's paint that showed it. Times in
// monotonic seconds; durations by the clock and in the main thread's processor time.
struct FrameTimeline {
    double tickStart = 0;
    double drawSeconds = 0; // the panes drawn into their pictures
    double drawProcessorSeconds = 0;
    double paintSeconds = 0; // from the end of the drawing to the end of the paint (layout, snapshot, render)
    double paintProcessorSeconds = 0;
};
// "[frame] 12.345678s | draw 0.610ms (cpu 0.600ms) | paint 0.300ms (cpu 0.290ms)"
std::string frameLine(FrameTimeline const& frame);
// Processor seconds the calling thread has used.
double threadProcessorSeconds();

void addFrame(FramePerfWindow& window, double now, double frameSeconds, double waitSeconds, double readbackSeconds);
// A second or more since the window started.
bool perfLineDue(FramePerfWindow const& window, double now);
std::string perfLine(FramePerfWindow const& window, double now, OutputLoopCounters const& loop,
    IngestCounters const& ingest, FrameFacts const& frame);
void restartPerfWindow(FramePerfWindow& window, double now);

} // namespace Halcyrune::Linux
