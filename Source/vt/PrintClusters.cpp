/*
 * Joins code points that follow a printed character, such as accents, variation selectors and
 * keycaps, to the cell recorded as printed last. A run first extends the open cluster kept in the
 * terminal and refreshes the REP record, then works on a copy of the cell: a sized text run takes
 * the text as a whole, while another cell may be widened to two columns before its text is stored.
 * The lead reaches the grid only at the end, followed by any lower bands. Widening also updates
 * the last-cell and cursor records, because the next append relies on them.
 */
#include "vt/Print.h"

#include "screen/SizedText.h"
#include "text/Width.h"
#include "vt/PrintDetail.h"
#include "vt/Terminal.h"

#include <algorithm>

namespace Halcyrune::VT {

using namespace PrintDetail;

namespace {

const TextSizeSpec* textSizeSpecOf(const Terminal& terminal, const Cell& cell)
{
    return terminal.textSizes.specOf(PenFields::textSizeSlot.get(cell.pen.sizing));
}

// What the appended code points ask of the cluster's presentation, in order: U+FE0F after a
// pictographic base and a keycap after '#', '*' or a digit ask for emoji (and widen the cell once),
// U+FE0E after a pictographic base for text (the width stays).
struct PresentationRequest {
    bool widen = false;
    std::int8_t emoji = -1; // the last request: 1 emoji, 0 text, -1 none
};

// Requests are judged against the cluster's base alone, not the code point just before. A later
// request replaces the emoji value but never clears widen: with base U+2764, a run of U+FE0F then
// U+FE0E returns widen true and emoji 0.
PresentationRequest presentationRequest(std::uint32_t base, std::span<const std::uint32_t> codePoints)
{
    PresentationRequest request;
    const bool pictographic = isExtendedPictographic(base);
    for (std::uint32_t codePoint : codePoints) {
        if ((codePoint == 0xFE0F && pictographic) || (codePoint == 0x20E3 && Unicode::isKeycapBase(base))) {
            request.widen = true;
            request.emoji = 1;
        } else if (codePoint == 0xFE0E && pictographic) {
            request.emoji = 0;
        }
    }
    return request;
}

// Widens the cell to two columns when the row has room: a continuation cell goes next to it (to its
// right, or left of it right-to-left, where the lead moves). Returns the lead's column.
int widenCell(Terminal& terminal, Cell& cell, int row, int column)
{
    CellGrid& grid = *terminal.grid;
    const bool rightToLeft = terminal.rightToLeftMode != 0;
    // With 80 columns a cell at column 79 has no right neighbour (79 + 1 >= 80) and stays narrow.
    // The caller still applies the emoji flag in that case.
    if (rightToLeft ? column <= rowLimits(terminal, row).left : column + 1 >= terminal.columns)
        return column;
    const int leadColumn = rightToLeft ? column - 1 : column;
    const int continuationColumn = leadColumn + 1;
    const int neighbour = rightToLeft ? leadColumn : continuationColumn;
    // The newly taken column may hold half of another wide character, which has to be repaired
    // before that column is overwritten.
    grid.clearWideOverlap(row, neighbour, neighbour, repairBlank(terminal.activeScreen()->pen));
    Cell continuation = cell;
    continuation.codePoint = 0;
    continuation.extraCodePoint = 0;
    continuation.textRef = 0;
    continuation.pen.flags = AttributeSet::fromRaw(
        static_cast<std::uint16_t>(withoutBits(cell.pen.flags, leadBit | continuationBit | emojiBit) | continuationBit));
    // Right-to-left this overwrites the cell's old place. The lead is changed only in the caller's
    // copy, which the caller must write at the returned column.
    grid.setCell(RowIndex(row), ColumnIndex(continuationColumn), continuation);
    cell.pen.flags = AttributeSet::fromRaw(static_cast<std::uint16_t>(cell.pen.flags.raw() | leadBit | emojiBit));
    // Has to run before lastCellColumn changes, since it computes the cursor from the column the
    // cell had before widening.
    advanceWidenedCluster(terminal);
    terminal.lastCellColumn = leadColumn;
    return leadColumn;
}

// Stores the open cluster's text in the cell: one appended code point inline, more through the
// cluster pool (a refused intern keeps what the cell had).
void storeClusterText(Terminal& terminal, Cell& cell, std::span<const std::uint32_t> appended)
{
    // Decided before textRef is set below, otherwise a single first code point would be interned
    // too. For 'e' plus U+0301 the accent stays inline; a further mark finds textRef set and
    // interns the whole cluster.
    bool intern = cell.textRef != 0 || appended.size() > 1;
    if (cell.textRef == 0) {
        cell.extraCodePoint = appended[0];
        cell.textRef = textRefExtraCodePoint;
    }
    if (!intern)
        return;
    const std::uint16_t id = terminal.clusterPool.intern(
        std::span<const std::uint32_t>(terminal.clusterCodePoints, static_cast<std::size_t>(terminal.clusterLength)));
    if (id != 0)
        cell.textRef = static_cast<std::uint16_t>((id << textRefIDShift) | textRefExtraCodePoint);
}

} // namespace

void clusterAppendRun(Terminal& terminal, std::span<const std::uint32_t> codePoints)
{
    if (codePoints.empty())
        return;
    const int row = terminal.lastCellRow;
    const int column = terminal.lastCellColumn;
    const std::optional<Cell> existing = cellValue(terminal, row, column);
    // With no cell to extend, the cluster and the REP record stay as they were.
    if (!existing) {
        terminal.lastCodePoint = codePoints.back();
        return;
    }
    for (std::uint32_t codePoint : codePoints) {
        // The cluster holds at most 16 code points, base included. Further ones are dropped from
        // it, though lastCodePoint still takes the run's last one.
        if (terminal.clusterLength >= 16)
            break;
        terminal.clusterCodePoints[terminal.clusterLength++] = codePoint;
    }
    terminal.lastCodePoint = codePoints.back();
    setRepeatCluster(terminal, existing->codePoint != 0 ? existing->codePoint : terminal.clusterCodePoints[0]);

    CellGrid& grid = *terminal.grid;
    Cell cell = *existing;
    const TextSizeSpec* sizeSpec = textSizeSpecOf(terminal, cell);
    if (sizeSpec && sizeSpec->textRun) {
        const std::uint16_t id = Screen::appendRunText(terminal, textRefID(cell), codePoints);
        // Id 0 leaves the cell as it is, although the cluster and REP records have already moved
        // on.
        if (id == 0)
            return;
        setTextRefID(cell, id);
        grid.setCell(RowIndex(row), ColumnIndex(column), cell);
        writeClusterBands(terminal, row, column, cell);
        return;
    }

    int leadColumn = column;
    if (!cell.pen.flags.contains(Attribute::presentationOverride)) {
        const PresentationRequest request = presentationRequest(terminal.clusterCodePoints[0], codePoints);
        // A size with an explicit width keeps that width, and a cell that is already a lead has
        // its second column.
        if (request.widen && !(sizeSpec && sizeSpec->width != 0) && !cell.pen.flags.contains(Attribute::multicellLead))
            leadColumn = widenCell(terminal, cell, row, column);
        if (request.emoji >= 0)
            cell.pen.flags.set(Attribute::emojiPresentation, request.emoji == 1);
    }
    VT::storeClusterText(terminal, cell, codePoints);
    grid.setCell(RowIndex(row), ColumnIndex(leadColumn), cell);
    if (grid.hasSizedText)
        writeClusterBands(terminal, row, leadColumn, cell);
}

void clusterAppend(Terminal& terminal, std::uint32_t codePoint)
{
    // The span points at the parameter, so it is valid only during this call.
    clusterAppendRun(terminal, std::span<const std::uint32_t>(&codePoint, 1));
}

void advanceWidenedCluster(Terminal& terminal)
{
    Screen::State& screen = *terminal.activeScreen();
    const int previous = terminal.lastCellColumn;
    const RowLimits limits = rowLimits(terminal, screen.cursorRow);
    if (terminal.rightToLeftMode) {
        screen.cursorColumn = std::max(previous - 1, limits.left);
        if (limits.left >= previous && !screen.pendingWrap)
            setPendingWrapAtRowEnd(terminal);
    } else if (previous + 1 < limits.right) {
        // With right limit 79, a lead at 77 covers 77 and 78 and puts the cursor at 79.
        screen.cursorColumn = previous + 2;
    } else {
        screen.cursorColumn = previous;
        if (!screen.pendingWrap)
            setPendingWrapAtRowEnd(terminal);
    }
    // Without this refresh the widening itself would count as a cursor move, and the next code
    // point could no longer join the cluster.
    terminal.lastCursor[0] = screen.cursorColumn;
    terminal.lastCursor[1] = screen.cursorRow;
    terminal.lastPendingWrap = screen.pendingWrap;
}

} // namespace Halcyrune::VT
