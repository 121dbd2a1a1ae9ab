/*
 * Resolves a pointer position to the carets either side of the letter under it, and drives a
 * selection from caret to caret. A position is tried against a rich-text block's layout first,
 * then against the measured letters of a proportional run, and otherwise keeps the plain column
 * caret handed in. configureCharacterCaretGesture stores the press carets in the session and needs
 * a gesture already open; each drag compares its own carets with that anchor and rewrites the
 * selection from both. The stored press and drag rows are buffer rows, so both steps call
 * synchronizeBufferRows before using them.
 */
#include "selection/CaretGesture.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "media/RichTextBlocks.h"
#include "osc/TextSizing.h"
#include "screen/RowViews.h"
#include "selection/BoundContext.h"
#include "selection/BufferRows.h"
#include "selection/RichTextSeam.h"
#include "text/TextStores.h"
#include "vt/Terminal.h"

namespace Halcyrune::Selection {

namespace {

// A resolution after clampCaret: both columns lie in 0..columns, the end is not left of the start,
// and a letter is zero wherever its column equals columns.
struct Caret {
    int row = 0;
    int column = 0;
    int letter = 0;
    int endColumn = 0;
    int endLetter = 0;
};

// The resolution limited to the buffer: a caret may sit after the last column, with no letters there.
Caret clampCaret(const Terminal& terminal, const CaretResolution& caret)
{
    const int columns = terminal.columns;
    Caret out;
    // The upper bound must not fall below zero for std::clamp, so callers return early when the
    // buffer has no rows.
    out.row = std::clamp(caret.row, 0, totalRows(terminal) - 1);
    out.column = std::clamp(caret.column, 0, columns);
    out.letter = out.column < columns && caret.letter > 0 ? caret.letter : 0;
    // An end left of the start is raised to it: column 5 with endColumn 3 gives 5, an empty span
    // rather than a reversed one.
    out.endColumn = std::min(std::max(caret.endColumn, out.column), columns);
    out.endLetter = out.endColumn < columns && caret.endLetter > 0 ? caret.endLetter : 0;
    return out;
}

// Packs a caret into one number that sorts by row, then column, then letter. A row takes columns +
// 1 places because a caret may follow the last column, and letters must stay within 0..4096 to
// keep out of the next column's range. At 80 columns, row 2, column 5, letter 3 gives (2 * 81 + 5)
// * 4097 + 3 = 684202.
std::int64_t orderKey(int row, int column, int letter, int columns)
{
    // The row is widened before multiplying: at 80 columns a 32-bit product would overflow after
    // some 6,400 rows.
    return (static_cast<std::int64_t>(row) * (columns + 1) + column) * 4097 + letter;
}

// With 100 history rows and a view scrolled back by 10, buffer row 95 is visible row 5. The result
// is not clamped, so a row outside the view comes out negative or past the last screen row.
int visibleRowOfBufferRow(const Terminal& terminal, int bufferRow, int viewOffset)
{
    if (onAlternate(terminal))
        return bufferRow;
    return bufferRow - historyOf(terminal) + Screen::resolvedViewOffset(&terminal, viewOffset);
}

// The caret nearest to x, 0..limit.
int nearestCaret(double x, int limit)
{
    if (!std::isfinite(x))
        return 0;
    // Halves round up here, so 3.4 gives caret 3 and 3.5 gives caret 4; anything past the last
    // column gives limit itself.
    return static_cast<int>(std::llround(std::clamp(x, 0.0, static_cast<double>(limit))));
}

// The cell under x, 0..limit - 1.
int cellUnder(double x, int limit)
{
    if (!std::isfinite(x))
        return 0;
    // 3.9 stays in cell 3, and a position at or beyond limit falls in the last cell. The inner max
    // keeps the range valid when limit is 0.
    return static_cast<int>(std::floor(std::clamp(x, 0.0, static_cast<double>(std::max(limit - 1, 0)))));
}

// The carets before and after the letter under x when the cell under it belongs to a run whose letters'
// places are known; the resolution is left as it is elsewhere.
void caretsInRun(const Terminal& terminal, CaretResolution& out, double x)
{
    const int columns = terminal.columns;
    BoundContext bound;
    bound.terminal = &terminal;
    // Besides testing for a run, this moves from the cell under x to the run's first cell and
    // fills in the origin, width and letters used below.
    if (!bound.loadRun(out.row, cellUnder(x, columns)))
        return;
    const Cell anchor = bound.cell(out.row, bound.runOrigin);
    const TextSizeSpec* spec = terminal.textSizes.specOf(PenFields::textSizeSlot.get(anchor.pen.sizing));
    if (!spec || !spec->proportional)
        return;
    const int scale = std::max<int>(spec->scale, 1);
    // Measuring is done in unscaled cells. In a run 8 columns wide at scale 2 there are 4 slot
    // cells, and x 14 with the origin at 10 becomes position 2.0.
    const int slotCells = std::max(bound.runWidth / scale, 1);
    const double position = std::clamp((x - bound.runOrigin) / scale, 0.0, static_cast<double>(slotCells));
    const int count = static_cast<int>(bound.runLetters.size());
    const int runEnd = std::min(bound.runOrigin + bound.runWidth, columns);
    const auto letterCaret = [&](int letter, std::int32_t& column, std::int32_t& inCell) {
        if (letter >= count) {
            column = runEnd;
            inCell = 0;
            return;
        }
        const auto& offsets = bound.letterColumns;
        // Counts the earlier letters that share this letter's cell. With offsets 0, 0, 1, letter 1
        // is the origin column with one letter before it, and letter 2 is the next column with
        // none.
        int index = 0;
        while (letter - index - 1 >= 0
            && offsets[static_cast<std::size_t>(letter - index - 1)] == offsets[static_cast<std::size_t>(letter)])
            ++index;
        column = std::min(bound.runOrigin + offsets[static_cast<std::size_t>(letter)], columns);
        inCell = index;
    };
    Terminal& measuring = const_cast<Terminal&>(terminal); // the run is measured through the terminal
    const ProportionalRunStyle style = OSC::TextSizing::runStyleOf(anchor.pen);
    std::int32_t first = 0;
    std::int32_t end = 0;
    if (OSC::TextSizing::proportionalRunLetterUnder(
            measuring, bound.runLetters, slotCells, spec->horizontalAlign, style, position, first, end)) {
        letterCaret(first, out.column, out.letter);
        letterCaret(end, out.endColumn, out.endLetter);
        return;
    }
    // No letter at all under the position: the pointer's own caret. Past the letters: the run's end.
    if (OSC::TextSizing::proportionalRunCodePointUnder(
            measuring, bound.runLetters, slotCells, spec->horizontalAlign, style, position) < 0)
        return;
    // The caret does not fall short of the run's end: with the run ending at 12, x 10.2 still
    // gives 12, while x 13.8 gives 14. Equal carets mean no letter is covered.
    out.column = out.endColumn = std::min(std::max(runEnd, nearestCaret(x, columns)), columns);
    out.letter = out.endLetter = 0;
}

} // namespace

CaretResolution resolveSelectionCaret(const Terminal& terminal, int viewOffset, int visibleRow, int column)
{
    // NaN marks x as unknown, which skips the run lookup and halves the column itself on a
    // double-sized row.
    return resolveSelectionCaret(terminal, viewOffset, visibleRow, column, std::numeric_limits<double>::quiet_NaN());
}

CaretResolution resolveSelectionCaret(const Terminal& terminal, int viewOffset, int visibleRow, int column, double x)
{
    const int columns = terminal.columns;
    CaretResolution out;
    out.row = selectionRowOf(terminal, selectionBufferRowOf(terminal, visibleRow, viewOffset));
    if (isDoubleSized(screenRowLineAttribute(terminal, out.row))) {
        const int half = std::max(columns / 2, 0);
        if (std::isfinite(x)) {
            // x is halved before rounding, so that the fraction still counts and the run lookup
            // below works in the row's own columns: 7.0 becomes 3.5 and then caret 4.
            x /= 2;
            column = nearestCaret(x, half);
        } else {
            // Odd carets round up: 7 and 8 both become 4.
            column = std::clamp((column + 1) / 2, 0, half);
        }
    }
    // Both carets start out equal, and only caretsInRun can part them.
    out.column = out.endColumn = column;
    if (std::isfinite(x) && columns > 0)
        caretsInRun(terminal, out, x);
    out.lineColumn = caretLineColumn(terminal, out.row, out.column);
    return out;
}

CaretResolution resolveSelectionCaret(
    const Terminal& terminal, int viewOffset, int visibleRow, int column, double x, double y)
{
    // A block lays its characters out over its rectangle, so the point's row counts there as well as its
    // column: the carets are those around the block character under the point, at the block's anchor.
    if (std::isfinite(x) && std::isfinite(y) && x >= 0 && x < terminal.columns) {
        const int bufferRow = selectionBufferRowOf(terminal, visibleRow, viewOffset);
        const int cell = static_cast<int>(std::floor(x));
        const RichText::Block* block = blockCovering(terminal, bufferRow, cell);
        const RichText::Layout* layout = block ? blockLayout(terminal, *block) : nullptr;
        if (layout && layout->textLength > 0) {
            const BlockPoint point
                = blockLayoutPoint(*layout, *block, bufferRow - historyOf(terminal), cell, x, y);
            // A point past the text is held to the last character. The textLength test above keeps
            // this subtraction from wrapping round.
            const std::uint32_t character = std::min(layout->characterAt(point.x, point.y), layout->textLength - 1);
            CaretResolution out;
            // Block rows count from the top of the screen below the history, so the history is
            // added back to make a buffer row.
            out.row = historyOf(terminal) + block->row;
            // Both carets sit at the block's anchor, and only their letters tell them apart.
            out.column = out.endColumn = block->column;
            out.letter = static_cast<std::int32_t>(character);
            out.endLetter = static_cast<std::int32_t>(layout->graphemeEnd(character));
            out.lineColumn = caretLineColumn(terminal, out.row, out.column);
            return out;
        }
    }
    return resolveSelectionCaret(terminal, viewOffset, visibleRow, column, x);
}

std::int32_t caretLineColumn(const Terminal& terminal, int bufferRow, int column)
{
    BoundContext bound;
    bound.terminal = &terminal;
    return caretSlot(column, lastPrintedColumn(bufferRow, terminal.columns, cellAt, &bound, attributesAt, &bound));
}

void configureCharacterCaretGesture(Session& session, const Terminal& terminal, const CaretResolution& caret)
{
    synchronizeBufferRows(session, terminal);
    if (totalRows(terminal) <= 0 || !session.gesture.open || terminal.columns <= 0)
        return;
    const Caret c = clampCaret(terminal, caret);
    session.pressBufferRow = session.dragBufferRow = c.row;
    session.caretAnchorColumn = session.caretColumn = c.column;
    // Taken unclamped, as the drag compares it with its own unclamped lineColumn.
    session.caretAnchorLineColumn = caret.lineColumn;
    session.caretAnchorLetter = session.caretLetter = c.letter;
    session.caretAnchorEndColumn = c.endColumn;
    session.caretAnchorEndLetter = c.endLetter;
    // Set once the whole anchor is written, since a drag is refused until then.
    session.caretArmed = 1;
}

bool dragCharacterCaretGesture(Session& session, Terminal& terminal, const CaretResolution& caret, int viewOffset)
{
    synchronizeBufferRows(session, terminal);
    const int total = totalRows(terminal);
    const int columns = terminal.columns;
    if (!session.gesture.open || total <= 0 || columns <= 0 || !session.caretArmed)
        return false;
    // Clamped as the press was, so that equal positions compare equal. After a press on a letter
    // between carets 5 and 6, a drag left to 2 selects 2 to 6, and one right to a letter ending at
    // 9 selects 5 to 9.
    const Caret c = clampCaret(terminal, caret);
    // The pointer has not yet left the pressed character.
    if (!session.gesture.started && c.row == session.pressBufferRow && c.column == session.caretAnchorColumn
        && c.letter == session.caretAnchorLetter && c.endColumn == session.caretAnchorEndColumn
        && c.endLetter == session.caretAnchorEndLetter && caret.lineColumn == session.caretAnchorLineColumn)
        return false;
    // Dragging before the anchor selects up to the anchor's far side, so the pressed character stays in.
    if (orderKey(c.row, c.column, c.letter, columns)
        < orderKey(session.pressBufferRow, session.caretAnchorColumn, session.caretAnchorLetter, columns))
        charDragLinear(&session.selection, total, columns, c.row, c.column, c.letter, session.pressBufferRow,
            session.caretAnchorEndColumn, session.caretAnchorEndLetter);
    else
        charDragLinear(&session.selection, total, columns, session.pressBufferRow, session.caretAnchorColumn,
            session.caretAnchorLetter, c.row, c.endColumn, c.endLetter);
    // Back on the press caret the span is empty: the gesture counts as not yet moved, so tracking does
    // not take the empty selection for one cleared under the gesture and end it.
    session.gesture.started = session.selection.active ? 1 : 0;
    session.gesture.dragRow = visibleRowOfBufferRow(terminal, c.row, viewOffset);
    // A caret after the last column has no cell of its own, so caret 80 of 80 columns is recorded
    // as cell 79.
    session.gesture.dragColumn = std::min(c.column, columns - 1);
    session.dragBufferRow = c.row;
    session.caretColumn = c.column;
    session.caretLetter = c.letter;
    endsNamedOnReturn(session, terminal);
    return true;
}

void selectBetweenPoints(Session& session, Terminal& terminal, double x1, double y1, double x2, double y2)
{
    const int rows = terminal.rows;
    const int columns = terminal.columns;
    if (rows <= 0 || columns <= 0)
        return;
    const int pressRow = cellUnder(y1, rows);
    // A false return alone does not end the attempt; it is given up only when no gesture is open
    // either.
    if (!beginGesture(session, terminal, pressRow, cellUnder(x1, columns), 1, 0, GestureStyle {}, x1,
            std::numeric_limits<double>::quiet_NaN())
        && !isGestureOpen(session))
        return;
    configureCharacterCaretGesture(
        session, terminal, resolveSelectionCaret(terminal, 0, pressRow, nearestCaret(x1, columns), x1, y1));
    dragCharacterCaretGesture(session, terminal,
        resolveSelectionCaret(terminal, 0, cellUnder(y2, rows), nearestCaret(x2, columns), x2, y2), 0);
    // Runs whether or not the drag changed anything, so the gesture begun here does not stay open.
    endGesture(session);
}

} // namespace Halcyrune::Selection
