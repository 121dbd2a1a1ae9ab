// Display rows: a visible row's cells in drawing order, and scroll-wheel deltas in lines.

#include "screen/RowViews.h"

#include "screen/Model.h"
#include "text/VisualShaping.h"

#include <algorithm>
#include <cmath>

namespace Halcyrune::Screen {

namespace {

bool isLamAlefLigature(std::uint32_t c) { return c >= 0xFEF5 && c <= 0xFEFC; }

// Rearranges the cells into visual order with their shaped code points; false when the row holds
// nothing to reorder or shape.
bool shapeCells(Cell* cells, int count)
{
    if (count <= 0)
        return false;
    std::uint32_t source[shapedRowMaximumCells];
    std::uint32_t output[shapedRowMaximumCells];
    std::uint16_t index[shapedRowMaximumCells];
    Cell logical[shapedRowMaximumCells];
    for (int i = 0; i < count; ++i)
        source[i] = cells[i].codePoint;
    if (!Unicode::shapeVisualRow(source, output, index, count))
        return false;
    std::copy_n(cells, count, logical);
    for (int j = 0; j < count; ++j) {
        cells[j] = logical[index[j] < count ? index[j] : j];
        cells[j].codePoint = output[j];
    }
    // A lam-alef ligature takes the cell its alef left empty.
    for (int j = 0; j + 1 < count; ++j) {
        if (isLamAlefLigature(cells[j].codePoint) && cells[j + 1].codePoint == 0) {
            cells[j].pen.flags.insert(VT::Attribute::multicellLead);
            cells[j + 1].pen.flags.insert(VT::Attribute::multicellContinuation);
        }
    }
    return true;
}

} // namespace

void getDisplayRow(const Model& terminal, int v, int visibleRow, Cell* out, int count)
{
    if (!out || count <= 0)
        return;
    const ResolvedRow row = resolveVisibleRow(&terminal, v, visibleRow);
    const int copied = row.cells ? std::clamp(row.length, 0, count) : 0;
    if (copied > 0)
        std::copy_n(row.cells, copied, out);
    std::fill(out + copied, out + count, defaultBlankCell);
    if (!row.needsShaping)
        return;

    const int shaped = std::min(count, shapedRowMaximumCells);
    const int history = historyRowCount(terminal);
    const int absolute = history - resolvedViewOffset(&terminal, v) + visibleRow;
    const CellGrid* grid = terminal.grid.get();
    const int screenRow = absolute - history;
    if (screenRow >= 0 && grid) {
        const std::uint32_t key = grid->rowGeneration(screenRow);
        if (grid->lookupShapedRow(screenRow, key, out, shaped))
            return;
        shapeCells(out, shaped);
        grid->storeShapedRow(screenRow, key, out, shaped);
        return;
    }
    shapeCells(out, shaped);
}

namespace ScrollTuning {

int linesForDelta(double delta, const Policy& policy, FractionalAccumulator& accumulator, InputDeviceType device)
{
    double scaled = 0;
    if (device == InputDeviceType::precise) {
        const double unitsPerLine = policy.preciseUnitsPerLine > 0 ? policy.preciseUnitsPerLine : 1;
        scaled = delta / unitsPerLine * std::max(0.0, policy.preciseSpeed);
    } else {
        scaled = delta * std::max(0.05, std::max(0.0, policy.wheelLines) * policy.wheelSpeed);
    }
    const double x = scaled + accumulator.remainder;
    const double whole = std::trunc(x);
    if (!std::isfinite(whole) || std::fabs(whole) > 1e9) {
        // A delta no scroll can follow: give the most a caller can use and forget the rest.
        accumulator.remainder = 0;
        return std::isnan(whole) ? 0 : (whole > 0 ? 1000000000 : -1000000000);
    }
    accumulator.remainder = x - whole;
    return static_cast<int>(whole);
}

} // namespace ScrollTuning

} // namespace Halcyrune::Screen
