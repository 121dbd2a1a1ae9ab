#pragma once

// Planning one frame of a pane whose renderer keeps the previous frame's image (the retained grid):
// the rows to draw again, whether the old image may be reused, and how to move it after a scroll.
// Everything here runs on the main thread while the pane's model mutex is held.

#include "rendering/FrameDamage.h"
#include "rendering/FrameDamagePlanning.h"

#include <cstdint>
#include <span>

namespace Halcyrune {
struct CellGrid;
struct Terminal;
} // namespace Halcyrune

namespace Halcyrune::Rendering {

// What a pane remembers of its last retained frame, so the next frame can tell what changed. The
// caller keeps one per pane; every retained capture rewrites it.
struct RetainedFrameBaseline {
    bool initialised = false;
    const CellGrid* grid = nullptr;
    std::uint64_t epoch = 0;
    std::int32_t viewOffset = 0;
    std::int32_t rows = 0;
    std::int32_t columns = 0;
    bool reverseVideo = false;
    std::uint64_t paletteGeneration = 0;
    // The active search match's extent in visible rows; no match is first 0, last -1.
    std::int32_t matchFirstRow = 0;
    std::int32_t matchLastRow = -1;
    std::int32_t matchFirstColumn = 0;
    std::int32_t matchLastColumn = -1;
    bool images = false;
};

// One segment of the active search match: a run of cells on one absolute line.
struct SearchMatchSegment {
    std::int32_t line = 0;
    std::int32_t column = 0;
    std::int32_t length = 0;
};

// What the planner asks of components frame building does not reach: images placed on the viewport
// and the active search match. Each request names its table; a null table or hook reads as none.
struct RetainedFrameHooks {
    bool (*imagesOnViewport)(const Terminal& terminal, int viewOffset) = nullptr;
    // The active match's segments: their number (0 without a match) and each one.
    std::int32_t (*activeMatchSegmentCount)(const Terminal& terminal) = nullptr;
    SearchMatchSegment (*activeMatchSegmentAt)(const Terminal& terminal, std::int32_t index) = nullptr;
};

struct RetainedCaptureRequest {
    std::int32_t rows = 0;
    std::int32_t columns = 0;
    std::int32_t viewOffset = 0;
    bool trustGiven = false; // without it the previous image is never trusted
    bool trust = false;
    bool highlightActiveMatch = false;
    const RetainedFrameHooks* hooks = nullptr;
};

struct RetainedCapture {
    FrameDamage damage;
    CapturedRowRefresh refresh;
    std::uint64_t damageLength = 0;
};

struct RetainedEncodeRequest {
    bool enabled = false; // the caller keeps a retained image
    bool forceFull = false;
    std::int32_t rows = 0;
    std::int32_t rowBytes = 0;   // from one row of cells to the next in the image
    std::int32_t baseOffset = 0; // where grid row 0 starts
    std::int32_t limit = 0;      // the image's size in bytes
};

struct RetainedEncodePlan {
    bool partialEncode = false; // only the damaged rows need drawing, after the scroll copies
    ScrollBlitPlan scroll;
};

struct RetainedFrameRequest {
    std::int32_t rows = 0;
    std::int32_t columns = 0;
    std::int32_t viewOffset = 0;
    bool cacheEnabled = false;
    bool forceFull = false;
    std::int32_t rowBytes = 0;
    std::int32_t baseOffset = 0;
    std::int32_t limit = 0;
    bool trust = false;
    const RetainedFrameHooks* hooks = nullptr;
};

struct RetainedFramePlan {
    FrameDamage damage;
    bool partialEncode = false;
    ScrollBlitPlan scroll;
    CapturedRowRefresh refresh;
};

// Drains the grid's damage into `damage` (exactly request.rows bytes), adds the rows whose look
// changed without their cells (blinking text on a phase flip, the active search match, the status
// line) and rewrites the baseline. A span of another length gives an empty, non-reusable result.
RetainedCapture planRetainedCapture(CellGrid& grid, const Terminal& terminal, RetainedFrameBaseline& baseline,
                                    const RetainedCaptureRequest& request, std::span<std::uint8_t> damage);

RetainedEncodePlan planRetainedEncode(const RetainedCapture& capture, const RetainedEncodeRequest& request);

// The renderer's plan for one frame: the capture's damage, whether a partial draw over the old image
// suffices with its scroll copies, and the refresh plan (incremental only with a partial draw).
RetainedFramePlan planRetainedFrame(CellGrid& grid, const Terminal& terminal, RetainedFrameBaseline& baseline,
                                    const RetainedFrameRequest& request, std::span<std::uint8_t> damage);

} // namespace Halcyrune::Rendering
