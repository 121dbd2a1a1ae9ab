/*
 * Works out what a pane that keeps its previous image must draw again. drainFrameDamage judges
 * reuse, then empties the grid's pending scroll and dirty rows into one byte per row;
 * scrollBlitPlan turns the scroll it returns into byte copies. Both treat the scroll alike, so the
 * rows no copy fills are the rows marked as damage. drainFrameDamage clears the array first and
 * markBlinkRowsDirty only sets bytes, so on a shared array the blink pass must come second.
 */
#include "rendering/FrameDamagePlanning.h"

#include "platform/Log.h"
#include "screen/RowViews.h"
#include "text/PaintSession.h"
#include "vt/BlinkScan.h"
#include "vt/Terminal.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace Halcyrune::Rendering {

namespace {

// HZY_REUSEWHY is read once: the answer is the stream for the lines, or null.
std::FILE* reuseWhyStream()
{
    static std::FILE* const stream = std::getenv("HZY_REUSEWHY") ? stderr : nullptr;
    return stream;
}

void markRows(std::span<std::uint8_t> damage, std::int64_t first, std::int64_t last)
{
    // Clamping lets callers pass ranges that overrun the grid; with an empty array last becomes -1
    // and nothing is written.
    first = std::max<std::int64_t>(first, 0);
    last = std::min<std::int64_t>(last, static_cast<std::int64_t>(damage.size()) - 1);
    if (first <= last)
        std::memset(damage.data() + first, 1, static_cast<std::size_t>(last - first + 1));
}

// The rows a scroll brought in, which no copy of the old image can fill.
void markUncoveredRows(std::span<std::uint8_t> damage, const Screen::PendingScroll& scroll)
{
    const std::int64_t top = scroll.top;
    const std::int64_t bottom = scroll.bottom;
    // Widened before taking the absolute value, so the lowest 32-bit count cannot overflow. In
    // region 2 to 10, a count of 3 marks rows 8 to 10 and -3 marks rows 2 to 4; a distance of 9 or
    // more marks the whole region.
    const std::int64_t distance = std::llabs(static_cast<long long>(scroll.count));
    if (distance > bottom - top)
        markRows(damage, top, bottom);
    else if (scroll.count < 0)
        markRows(damage, top, top + distance - 1);
    else
        markRows(damage, bottom - distance + 1, bottom);
}

} // namespace

// Equal view offsets are not enough: both must be 0, so a frame scrolled into history is not
// reused. Images on either frame also rule reuse out.
bool isReusable(const CaptureEligibility& e)
{
    return e.trust && e.initialised && e.sameGrid && e.currentEpoch == e.baselineEpoch && e.currentViewOffset == 0
        && e.baselineViewOffset == 0 && e.currentRows == e.baselineRows && e.currentColumns == e.baselineColumns
        && e.currentReverseVideo == e.baselineReverseVideo
        && e.currentPaletteGeneration == e.baselinePaletteGeneration && !e.currentImages && !e.baselineImages;
}

void writeReuseWhyLine(std::FILE* stream, const CaptureEligibility& e)
{
    PAL::logLine(stream, "[reusewhy] trust={} init={} gen={}/{} view={}/{} rows={}/{} cols={}/{} rev={}/{} pal={}/{} img={}/{}",
                 e.trust, e.initialised, e.currentEpoch, e.baselineEpoch, e.currentViewOffset, e.baselineViewOffset,
                 e.currentRows, e.baselineRows, e.currentColumns, e.baselineColumns, int(e.currentReverseVideo),
                 int(e.baselineReverseVideo), e.currentPaletteGeneration, e.baselinePaletteGeneration,
                 int(e.currentImages), int(e.baselineImages));
}

FrameDamage drainFrameDamage(CellGrid& grid, const CaptureEligibility& eligibility, std::span<std::uint8_t> damage)
{
    FrameDamage result;
    result.reusable = isReusable(eligibility);
    if (!result.reusable)
        if (std::FILE* stream = reuseWhyStream())
            writeReuseWhyLine(stream, eligibility);

    // The pass runs even when the image cannot be reused, so the pending changes are still
    // acknowledged.
    const auto rows = static_cast<std::int64_t>(damage.size());
    std::fill(damage.begin(), damage.end(), std::uint8_t {0});
    {
        PaintSession paint = grid.beginPaint();
        Screen::PendingScroll scroll {};
        if (paint.nextPendingScroll(scroll)) {
            if (scroll.bottom < rows && scroll.top >= 0 && scroll.bottom >= scroll.top) {
                result.top = scroll.top;
                result.bottom = scroll.bottom;
                result.delta = scroll.count;
                if (scroll.count != 0)
                    markUncoveredRows(damage, scroll);
            }
            paint.ackScroll(scroll);
        }
        RowIndex row;
        while (paint.nextDirtyRow(row)) {
            if (row.get() >= 0 && row.get() < rows)
                damage[static_cast<std::size_t>(row.get())] = 1;
            paint.ackRow(row);
        }
        // The flip is an event: this frame answers it, the next one does not see it again.
        result.blinkPhaseChanged = grid.blinkPhaseChanged != 0;
        grid.blinkPhaseChanged = 0;
    }
    // Read once the paint session's scope has closed, so the count includes anything its end
    // changes.
    result.epoch = grid.paintCount;
    return result;
}

void markBlinkRowsDirty(const Terminal& terminal, std::span<std::uint8_t> damage)
{
    const CellGrid* grid = terminal.grid.get();
    // The cached answer holds only while the write count is unchanged. Only "none" ends the work
    // early; "some" does not say which rows blink, so they are scanned again.
    const bool cached = grid && grid->blinkScanWriteCount == grid->writeCount;
    if (cached && grid->blinkScanResult == BlinkScanState::none)
        return;
    const int history = Screen::historyRowCount(terminal);
    const int scanned = static_cast<int>(std::min<std::int64_t>(terminal.rows, static_cast<std::int64_t>(damage.size())));
    bool found = false;
    for (int row = 0; row < scanned; ++row) {
        int length = 0;
        const Cell* cells = Screen::absoluteRowCells(&terminal, history + row, &length);
        if (cells && std::any_of(cells, cells + std::max(length, 0), cellBlinks)) {
            damage[static_cast<std::size_t>(row)] = 1;
            found = true;
        }
    }
    // A scan cut short by a smaller damage array proves nothing about the remaining rows, so its
    // result is not cached.
    if (grid && scanned == terminal.rows) {
        grid->blinkScanResult = found ? BlinkScanState::some : BlinkScanState::none;
        grid->blinkScanWriteCount = grid->writeCount;
    }
}

ScrollBlitPlan scrollBlitPlan(const FrameDamage& damage, std::int32_t rows, std::int32_t rowBytes,
                              std::int32_t baseOffset, std::int32_t limit)
{
    ScrollBlitPlan plan;
    const std::int64_t top = damage.top;
    const std::int64_t bottom = damage.bottom;
    if (rows <= 0 || rowBytes <= 0 || damage.delta == 0 || top < 0 || bottom < top || bottom >= rows)
        return plan;
    const std::int64_t distance = std::llabs(static_cast<long long>(damage.delta));
    auto offset = [&](std::int64_t row) { return std::int64_t {baseOffset} + row * rowBytes; };
    // Clipped to the image; dropped when nothing is left or an offset lies before the image.
    auto add = [&](std::int64_t source, std::int64_t destination, std::int64_t length) {
        // Clips by whichever range ends later, keeping both inside the image: with limit 1000,
        // source 600, destination 500 and length 480, the overrun of 80 leaves 400.
        length -= std::max<std::int64_t>(std::max(source, destination) + length - limit, 0);
        if (length <= 0 || source < 0 || destination < 0)
            return;
        plan.copies[plan.count++] = {static_cast<std::int32_t>(source), static_cast<std::int32_t>(destination),
                                     static_cast<std::int32_t>(length)};
    };
    if (top > 0)
        add(offset(0), offset(0), top * rowBytes);
    // With region 2 to 10, delta 3, 100 bytes a row and base 0, 6 rows stay: 600 bytes go from 500
    // to 200. These ranges overlap, so the copy must tolerate that. At zero or below, the whole
    // region is redrawn.
    const std::int64_t staying = bottom + 1 - (top + distance);
    if (staying > 0) {
        if (damage.delta > 0)
            add(offset(top + distance), offset(top), staying * rowBytes);
        else
            add(offset(top), offset(top + distance), staying * rowBytes);
    }
    if (bottom + 1 < rows)
        add(offset(bottom + 1), offset(bottom + 1), (rows - bottom - 1) * rowBytes);
    return plan;
}

} // namespace Halcyrune::Rendering
