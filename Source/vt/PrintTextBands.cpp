/*
 * Keeps sized glyphs that span several rows consistent while text is printed around, over and into
 * them. The cursor is moved beyond lower bands that stand in a character's way, wrapping where
 * needed. When a top band is about to be overwritten, the rows beneath it are blanked; when its
 * text changes, the top cell is copied down again. Both of these touch a lower cell only if its
 * size slot and band number still match the glyph, so content that has since taken its place
 * survives.
 */
#include "vt/Print.h"

#include "text/Width.h"
#include "vt/CharacterCancellation.h"
#include "vt/PrintDetail.h"
#include "vt/Terminal.h"

#include <algorithm>

namespace Halcyrune::VT {

using namespace PrintDetail;

// A sized glyph of scale s covers s rows: its top band holds the character, the rows below carry
// band numbers 1..s-1 in the same columns.

namespace {

// Zero is the top band. It does not by itself mark a sized glyph, so the callers also look up the
// size slot.
int bandOf(const Cell& cell)
{
    return static_cast<int>(PenFields::blockRow.get(cell.pen.face));
}

unsigned slotOf(const Cell& cell)
{
    return PenFields::textSizeSlot.get(cell.pen.sizing);
}

bool isContinuation(const Cell& cell)
{
    return cell.pen.flags.contains(Attribute::multicellContinuation);
}

// Columns a sized glyph covers on each of its rows.
int glyphColumns(const Terminal& terminal, const TextSizeSpec& sizeSpec, std::uint32_t codePoint)
{
    // At scale 2 with no set width, a two-column character covers 4 columns; a proportional size
    // of 3 cells covers 6, whatever the character. Zeroes count as 1, so the result is at least 1
    // and the walk in eraseOverwrittenTextBands keeps advancing.
    const int scale = std::max<int>(sizeSpec.scale, 1);
    if (sizeSpec.proportional)
        return std::max<int>(sizeSpec.placedCells ? sizeSpec.placedCells : sizeSpec.cells, 1) * scale;
    int width = sizeSpec.width;
    if (width == 0)
        width = Unicode::Width::forCodePoint(codePoint, static_cast<Unicode::Width::AmbiguousWidth>(terminal.ambiguousWidth));
    return std::max(width, 1) * scale;
}

// Moves the cursor to the next row's start (right-to-left: its right limit) for a character that
// found no room; false when no line feed is possible or wrapping goes round the whole screen.
bool wrapPastBands(Terminal& terminal, int& wraps)
{
    Screen::State& screen = *terminal.activeScreen();
    // On the last row, below the scroll region's bottom, a line feed has no row to go to and
    // nothing to scroll.
    if (screen.cursorRow == terminal.rows - 1 && screen.cursorRow != screen.marginBottom)
        return false;
    // Bounds the search when bands fill the screen: with 24 rows, the 24th attempt gives up.
    if (++wraps >= terminal.rows)
        return false;
    screen.pendingWrap = 0;
    wrapToNextRow(terminal);
    return true;
}

} // namespace

// Each blocked try moves the cursor or wraps, then tests again from the new position. A false
// result may leave the cursor away from where it began.
bool movePastLowerTextBands(Terminal& terminal, std::int32_t width, std::int32_t leftEdge, std::int32_t rightLimit)
{
    Screen::State& screen = *terminal.activeScreen();
    int wraps = 0;
    for (;;) {
        const int row = screen.cursorRow;
        const int column = screen.cursorColumn;
        if (terminal.rightToLeftMode) {
            // The character extends leftwards from the cursor: width 2 at column 5 tests columns 4
            // and 5.
            const int first = std::max(leftEdge, column - width + 1);
            bool blocked = false;
            for (int c = first; c <= column && !blocked; ++c) {
                const std::optional<Cell> cell = cellValue(terminal, row, c);
                blocked = cell && isLiveSizedCell(terminal, *cell);
            }
            if (!blocked)
                return true;
            // With left edge 0 and width 2, column 2 can still step to 1 and test 0 and 1, but
            // from column 1 a step would leave no room.
            if (column - width < leftEdge) {
                if (!wrapPastBands(terminal, wraps))
                    return false;
                // Limits belong to a row, so they are read again after a wrap.
                leftEdge = rowLimits(terminal, screen.cursorRow).left;
            } else {
                --screen.cursorColumn;
            }
            continue;
        }
        if (column > rightLimit)
            return false;
        const int span = std::min(rightLimit + 1 - column, width);
        int found = -1;
        for (int c = column; c < column + span && found < 0; ++c) {
            const std::optional<Cell> cell = cellValue(terminal, row, c);
            if (cell && isLiveSizedCell(terminal, *cell))
                found = c;
        }
        if (found < 0)
            return true;
        // Passes the rest of the glyph in one go; otherwise the outer loop could stop at its
        // continuation cells.
        int next = found + 1;
        while (next <= rightLimit) {
            const std::optional<Cell> cell = cellValue(terminal, row, next);
            if (!cell || !isContinuation(*cell))
                break;
            ++next;
        }
        screen.cursorColumn = next;
        // A character of two cells cannot start at the right limit, while a single cell can: with
        // limit 79 and next at 79, only the wider one wraps, and only in autowrap mode.
        if (next > rightLimit || (width != 1 && next >= rightLimit && terminal.autowrapMode)) {
            if (!wrapPastBands(terminal, wraps))
                return false;
            rightLimit = rowLimits(terminal, screen.cursorRow).right;
        }
    }
}

void eraseOverwrittenTextBands(Terminal& terminal, std::int32_t row, std::int32_t first, std::int32_t last)
{
    if (!rowHoldsSizedText(terminal, row))
        return;
    CellGrid& grid = *terminal.grid;
    const Cell blank = repairBlank(terminal.activeScreen()->pen);
    int column = std::max(first, 0);
    // The write may begin inside a glyph, whose size and character are read from its lead, so walk
    // back to that first.
    while (column > 0) {
        const std::optional<Cell> cell = cellValue(terminal, row, column);
        if (!cell || !isContinuation(*cell))
            break;
        --column;
    }
    last = std::min(last, terminal.columns - 1);
    while (column <= last) {
        const std::optional<Cell> cell = cellValue(terminal, row, column);
        const TextSizeSpec* sizeSpec = cell ? terminal.textSizes.specOf(slotOf(*cell)) : nullptr;
        if (!sizeSpec || bandOf(*cell) != 0 || isContinuation(*cell)) {
            ++column;
            continue;
        }
        const int covered = glyphColumns(terminal, *sizeSpec, cell->codePoint);
        if (sizeSpec->scale >= 2) {
            captureGraphicCells(terminal, row, column, column + covered - 1);
            // A one-column character at scale 3 on row 4, column 10 covers columns 10 to 12, so
            // rows 5 and 6 are blanked there. Bands past the screen's bottom are skipped.
            for (int band = 1; band < sizeSpec->scale && row + band < terminal.rows; ++band) {
                const std::optional<Cell> below = cellValue(terminal, row + band, column);
                if (!below || slotOf(*below) != slotOf(*cell) || bandOf(*below) != band)
                    continue;
                // Called before the fill, while the band still holds its old cells.
                captureGraphicCells(terminal, row + band, column, column + covered - 1);
                grid.fillCellRun(row + band, column, blank, covered);
            }
        }
        column += covered;
    }
}

void writeClusterBands(Terminal& terminal, std::int32_t row, std::int32_t column, const Cell& cell)
{
    const TextSizeSpec* sizeSpec = terminal.textSizes.specOf(slotOf(cell));
    if (!terminal.grid || !sizeSpec || sizeSpec->scale < 2 || bandOf(cell) != 0)
        return;
    for (int band = 1; band < sizeSpec->scale && row + band < terminal.rows; ++band) {
        const std::optional<Cell> below = cellValue(terminal, row + band, column);
        if (!below || slotOf(*below) != slotOf(cell) || bandOf(*below) != band)
            continue;
        captureGraphicCells(terminal, row + band, column, column);
        // The copy differs from the top cell only in its band number, which is what later matches
        // it to its row of the glyph.
        Cell copy = cell;
        PenFields::blockRow.set(copy.pen.face, static_cast<unsigned>(band));
        terminal.grid->setCell(RowIndex(row + band), ColumnIndex(column), copy);
    }
}

} // namespace Halcyrune::VT
