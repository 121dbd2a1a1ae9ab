/*
 * Decides for each frame how much of the previous picture can be kept. The capture step compares
 * grid and terminal with a baseline from the previous capture, collects changed rows in a byte map
 * with one entry per visible row, and then rewrites the baseline. The encode step turns that
 * result into a partial or full encode, with a scroll blit where rows moved. planRetainedFrame
 * runs both and makes their answers agree. As the baseline carries state from call to call,
 * captures have to be planned in frame order.
 */
#include "rendering/RetainedFrame.h"

#include "rendering/GridCacheSetting.h"
#include "screen/RowViews.h"
#include "screen/ScreenState.h"
#include "vt/Terminal.h"

#include <algorithm>
#include <limits>

namespace Halcyrune::Rendering {

namespace {

// Bound when a request brings no hooks, so the code below tests single hooks and never the
// pointer.
const RetainedFrameHooks noHooks;

// The active search match's extent in visible rows: from the earliest start on its first row to the
// latest end on its last row.
struct MatchExtent {
    std::int32_t firstRow = 0;
    // A last row below the first marks an empty extent: loops over it do nothing, and two empty
    // extents compare equal.
    std::int32_t lastRow = -1;
    std::int32_t firstColumn = 0;
    std::int32_t lastColumn = -1;

    friend bool operator==(const MatchExtent&, const MatchExtent&) = default;
};

std::int32_t clampToInt32(std::int64_t value)
{
    // Keeps a sum made in 64 bits within range: column 2147483640 with length 100 ends at
    // 2147483647 and does not wrap to a negative column.
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

MatchExtent activeMatchExtent(const Terminal& terminal, const RetainedFrameHooks& hooks, std::int32_t rows,
                              std::int32_t viewOffset)
{
    MatchExtent extent;
    if (rows <= 0 || !hooks.activeMatchSegmentCount || !hooks.activeMatchSegmentAt)
        return extent;
    const std::int32_t count = hooks.activeMatchSegmentCount(terminal);
    if (count <= 0)
        return extent;
    const std::int64_t history = Screen::historyRowCount(terminal);
    const std::int64_t view = Screen::resolvedViewOffset(&terminal, viewOffset);
    bool found = false;
    for (std::int32_t i = 0; i < count; ++i) {
        const SearchMatchSegment segment = hooks.activeMatchSegmentAt(terminal, i);
        const std::int64_t row = std::int64_t {segment.line} - history + view;
        if (segment.length <= 0 || row < 0 || row >= rows)
            continue;
        const auto visibleRow = static_cast<std::int32_t>(row);
        const std::int32_t start = segment.column;
        const std::int32_t end = clampToInt32(std::int64_t {segment.column} + segment.length - 1);
        // Segments may come in any order. A higher row replaces the start and an equal row can
        // only move it left; the end works the same way downwards and to the right. Columns 70 to
        // 79 on row 2 and 0 to 4 on row 3 give a start of 2/70 and an end of 3/4.
        if (!found || visibleRow < extent.firstRow) {
            extent.firstRow = visibleRow;
            extent.firstColumn = start;
        } else if (visibleRow == extent.firstRow) {
            extent.firstColumn = std::min(extent.firstColumn, start);
        }
        if (!found || visibleRow > extent.lastRow) {
            extent.lastRow = visibleRow;
            extent.lastColumn = end;
        } else if (visibleRow == extent.lastRow) {
            extent.lastColumn = std::max(extent.lastColumn, end);
        }
        found = true;
    }
    return extent;
}

MatchExtent baselineExtent(const RetainedFrameBaseline& baseline)
{
    return {baseline.matchFirstRow, baseline.matchLastRow, baseline.matchFirstColumn, baseline.matchLastColumn};
}

void markRow(std::span<std::uint8_t> damage, std::int64_t row)
{
    // Rows outside the map are ignored, so callers may pass a row that a scroll has shifted off
    // the image.
    if (row >= 0 && row < static_cast<std::int64_t>(damage.size()))
        damage[static_cast<std::size_t>(row)] = 1;
}

bool insideScroll(const FrameDamage& damage, std::int64_t row)
{
    // Both bounds are inclusive, and with a delta of 0 they are not looked at.
    return damage.delta != 0 && row >= damage.top && row <= damage.bottom;
}

// Both highlights are drawn again when the match moved: the old one where this pass's scroll carried
// its pixels, the new one where it is now. A scroll that carried the old highlight away counts as a
// move even when the new match happens to sit on the same rows.
void markActiveMatchRows(std::span<std::uint8_t> damage, const FrameDamage& frame, const RetainedFrameBaseline& baseline,
                         const MatchExtent& now)
{
    // Only rows of the image can hold a highlight.
    const std::int64_t lastRow = static_cast<std::int64_t>(damage.size()) - 1;
    const MatchExtent before = baselineExtent(baseline);
    // The old extent may come from a taller image, so it is cut to the present rows before the
    // loops walk it.
    const std::int64_t beforeFirst = std::max<std::int64_t>(before.firstRow, 0);
    const std::int64_t beforeLast = std::min<std::int64_t>(before.lastRow, lastRow);
    bool carried = false;
    for (std::int64_t row = beforeFirst; row <= beforeLast && !carried; ++row)
        carried = insideScroll(frame, row);
    // Without an initialised baseline the old extent proves nothing, so the rows are marked even
    // when both extents are equal.
    if (baseline.initialised && before == now && !carried)
        return;
    for (std::int64_t row = std::max<std::int64_t>(now.firstRow, 0); row <= std::min<std::int64_t>(now.lastRow, lastRow); ++row)
        markRow(damage, row);
    // Old highlight pixels inside the scroll have moved by the delta: a highlight on row 10 with
    // delta 3 is now on row 7, and that row needs drawing.
    for (std::int64_t row = beforeFirst; row <= beforeLast; ++row)
        markRow(damage, insideScroll(frame, row) ? row - frame.delta : row);
}

} // namespace

RetainedCapture planRetainedCapture(CellGrid& grid, const Terminal& terminal, RetainedFrameBaseline& baseline,
                                    const RetainedCaptureRequest& request, std::span<std::uint8_t> damage)
{
    RetainedCapture capture;
    const std::uint64_t rows = damage.size();
    // The map needs exactly one byte per row. A mismatch returns before the grid's damage is
    // drained or the baseline touched.
    if (rows == 0 || request.rows < 0 || static_cast<std::uint64_t>(request.rows) != rows)
        return capture;

    const RetainedFrameHooks& hooks = request.hooks ? *request.hooks : noHooks;
    CaptureEligibility eligibility;
    // A request that does not say whether it is trusted counts as untrusted.
    eligibility.trust = request.trustGiven && request.trust;
    eligibility.initialised = baseline.initialised;
    eligibility.sameGrid = baseline.grid == &grid;
    eligibility.baselineEpoch = baseline.epoch;
    eligibility.currentEpoch = grid.paintCount;
    eligibility.baselineViewOffset = baseline.viewOffset;
    eligibility.currentViewOffset = request.viewOffset;
    eligibility.baselineRows = baseline.rows;
    eligibility.baselineColumns = baseline.columns;
    eligibility.currentRows = request.rows;
    eligibility.currentColumns = request.columns;
    eligibility.baselineReverseVideo = baseline.reverseVideo;
    eligibility.currentReverseVideo = isReverseVideo(&terminal);
    eligibility.baselinePaletteGeneration = baseline.paletteGeneration;
    eligibility.currentPaletteGeneration = terminal.paletteGeneration;
    eligibility.baselineImages = baseline.images;
    // Without the hook, the viewport counts as having no images.
    eligibility.currentImages
        = hooks.imagesOnViewport && hooks.imagesOnViewport(terminal, request.viewOffset);

    // The eligibility pairs old baseline values with current ones, so it has to be complete here,
    // and the baseline must not be updated before this call.
    FrameDamage frame = drainFrameDamage(grid, eligibility, damage);
    // In the live view a blink change is settled by marking the affected rows and clearing the
    // flag, which keeps a partial encode possible. In a scrolled-back view the flag stays set, and
    // planRetainedEncode then asks for a full encode.
    if (frame.blinkPhaseChanged && request.viewOffset == 0) {
        markBlinkRowsDirty(terminal, damage);
        frame.blinkPhaseChanged = false;
    }
    const MatchExtent match
        = request.highlightActiveMatch ? activeMatchExtent(terminal, hooks, request.rows, request.viewOffset) : MatchExtent {};
    // Needs the previous match from the baseline, so it runs before the new match is stored there.
    markActiveMatchRows(damage, frame, baseline, match);
    // With a status display the last row is drawn on every frame, whatever the grid's damage says.
    if (terminal.statusDisplayType != VT::StatusDisplay::none)
        damage[rows - 1] = 1;

    const std::int32_t history = Screen::historyRowCount(terminal);
    CapturedRowRefresh& refresh = capture.refresh;
    refresh.incremental = frame.reusable;
    refresh.top = frame.top;
    refresh.bottom = frame.bottom;
    refresh.delta = frame.delta;
    refresh.viewOffset = request.viewOffset;
    refresh.firstLine = history - std::clamp(request.viewOffset, 0, history);
    refresh.token = frame.epoch;
    // The epoch this refresh builds on; it must be read before the baseline takes over the new
    // one.
    refresh.baseToken = baseline.epoch;
    // Points into the caller's map, which has to outlive the use of this capture.
    refresh.damage = damage.data();
    refresh.rows = rows;
    capture.damage = frame;
    capture.damageLength = rows;

    // Stored even when the frame was not reusable, so that the next one is compared with this
    // capture. Values are taken from the eligibility, so what was compared is exactly what is
    // remembered.
    baseline.initialised = true;
    baseline.grid = &grid;
    baseline.epoch = frame.epoch;
    baseline.viewOffset = request.viewOffset;
    baseline.rows = request.rows;
    baseline.columns = request.columns;
    baseline.reverseVideo = eligibility.currentReverseVideo;
    baseline.paletteGeneration = eligibility.currentPaletteGeneration;
    baseline.images = eligibility.currentImages;
    baseline.matchFirstRow = match.firstRow;
    baseline.matchLastRow = match.lastRow;
    baseline.matchFirstColumn = match.firstColumn;
    baseline.matchLastColumn = match.lastColumn;
    return capture;
}

RetainedEncodePlan planRetainedEncode(const RetainedCapture& capture, const RetainedEncodeRequest& request)
{
    RetainedEncodePlan plan;
    // One failed condition is enough for a full encode. The row count must equal the captured one,
    // since the damage map is indexed by row.
    if (!capture.damage.reusable || !request.enabled || capture.damage.blinkPhaseChanged || request.forceFull
        || request.rows < 1 || capture.damageLength != static_cast<std::uint64_t>(request.rows))
        return plan;
    plan.partialEncode = true;
    if (capture.damage.delta != 0) {
        plan.scroll = scrollBlitPlan(capture.damage, request.rows, request.rowBytes, request.baseOffset, request.limit);
        // After a scroll, the unmarked rows are right only if their pixels can be moved. An empty
        // blit plan therefore means a full encode, while a frame without a scroll needs no blit.
        plan.partialEncode = plan.scroll.count > 0;
    }
    return plan;
}

RetainedFramePlan planRetainedFrame(CellGrid& grid, const Terminal& terminal, RetainedFrameBaseline& baseline,
                                    const RetainedFrameRequest& request, std::span<std::uint8_t> damage)
{
    RetainedFramePlan plan;
    // Same size check as in the capture step, made first so that a bad request leaves the baseline
    // alone.
    if (damage.empty() || request.rows < 0 || static_cast<std::uint64_t>(request.rows) != damage.size())
        return plan;
    // Asked here so that a bad setting is reported when the first frame is planned; the caller's
    // cacheEnabled carries its own decision.
    isRetainedGridCacheEnabled();

    RetainedCaptureRequest captureRequest;
    captureRequest.rows = request.rows;
    captureRequest.columns = request.columns;
    captureRequest.viewOffset = request.viewOffset;
    captureRequest.trustGiven = true;
    captureRequest.trust = request.trust;
    captureRequest.highlightActiveMatch = true;
    captureRequest.hooks = request.hooks;
    const RetainedCapture capture = planRetainedCapture(grid, terminal, baseline, captureRequest, damage);

    RetainedEncodeRequest encodeRequest;
    encodeRequest.enabled = request.cacheEnabled;
    encodeRequest.forceFull = request.forceFull;
    encodeRequest.rows = request.rows;
    encodeRequest.rowBytes = request.rowBytes;
    encodeRequest.baseOffset = request.baseOffset;
    encodeRequest.limit = request.limit;
    const RetainedEncodePlan encode = planRetainedEncode(capture, encodeRequest);

    plan.damage = capture.damage;
    plan.partialEncode = encode.partialEncode;
    plan.scroll = encode.scroll;
    plan.refresh = capture.refresh;
    // The refresh was marked incremental from the damage alone. The encode can still refuse, for a
    // forced full frame, a disabled cache or a scroll without a blit, and then the refresh has to
    // be full too.
    if (!plan.partialEncode)
        plan.refresh.incremental = false;
    return plan;
}

} // namespace Halcyrune::Rendering
