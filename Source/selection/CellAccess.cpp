/*
 * Answers questions about single cells and rows of the buffer through callbacks that receive a
 * BoundContext as their untyped context. The context remembers one decoded row and one sized-text
 * run, so asking about another row replaces the cells, the bidirectional column map and the
 * lower-half mark together. cellAt and attributesAt describe cells for working out a selection's
 * extent, while plainCellsAt, textCellAt and styledCellAt deliver their text. resolveBounds passes
 * the first two, with rowWrappedAt, to getBoundsWideWith. References returned by cell() should not
 * be held across a read of another row.
 */
#include "selection/BoundContext.h"

#include <algorithm>

#include "osc/TextSizing.h"
#include "screen/CellText.h"
#include "selection/BufferRows.h"
#include "selection/RichTextSeam.h"
#include "selection/Session.h"
#include "text/TextStores.h"
#include "text/VisualShaping.h"
#include "vt/CellPalette.h"
#include "vt/Terminal.h"

namespace Halcyrune::Selection {

namespace {

// Zero means the cell belongs to no sized text; callers test for it before treating the cell as
// part of a run.
unsigned slotOf(const Cell& cell)
{
    return PenFields::textSizeSlot.get(cell.pen.sizing);
}

} // namespace

// Buffer rows run from 0 to this count less one, history first. With 100 history rows, screen row
// 3 is buffer row 103, but on the alternate screen it is row 3.
int totalRows(const Terminal& terminal)
{
    return historyOf(terminal) + terminal.rows;
}

Screen::ResolvedRow resolveBufferRow(const Terminal& terminal, int row)
{
    if (onAlternate(terminal)) {
        Screen::ResolvedRow resolved = Screen::resolveVisibleRow(&terminal, 0, row);
        resolved.lineAttribute = Screen::rowLineAttribute(&terminal, row);
        return resolved;
    }
    return Screen::resolveAbsoluteRow(&terminal, row);
}
void BoundContext::load(int row)
{
    // The memo is keyed by the row number alone. A change to the screen, or to the bounds or mode
    // that loadColumnMap reads, goes unnoticed while the same row is asked for.
    if (row == memoRow)
        return;
    memoRow = row;
    const Screen::ResolvedRow resolved = resolveBufferRow(*terminal, row);
    cells = resolved.cells;
    // A row without cells gets count 0, which makes cell() answer blanks instead of reading
    // through a null pointer.
    count = cells ? resolved.length : 0;
    // A bottom half counts only directly beneath a top half; elsewhere it is read as an ordinary
    // row.
    lowerHalf = resolved.lineAttribute == LineAttribute::doubleHeightBottom && row > 0
                && screenRowLineAttribute(*terminal, row - 1) == LineAttribute::doubleHeightTop;
    // When this is false the map and marks may still hold another row's values, so readers must
    // test bidiRow before using them.
    bidiRow = resolved.needsShaping && loadColumnMap(row);
}

bool BoundContext::loadColumnMap(int row)
{
    // Columns past maxBidiColumns get no map entry, and cell() reads them unmapped.
    const int n = std::min(static_cast<int>(terminal->columns), maxBidiColumns);
    if (n <= 0)
        return false;
    logical.assign(n, 0);
    visual.assign(n, 0);
    columnMap.assign(n, 0);
    ligatureMarks.assign(n, 0);
    for (int c = 0; c < n && c < count; ++c)
        logical[c] = cells[c].codePoint;
    if (!Unicode::shapeVisualRow(logical.data(), visual.data(), columnMap.data(), n))
        return false;
    // These code points are Unicode's Arabic lam-alef ligatures, one glyph for two letters. When
    // the next visual column is empty, the two columns are marked as lead and continuation so that
    // they are treated as one wide character.
    for (int c = 0; c + 1 < n; ++c) {
        if (visual[c] >= 0xFEF5 && visual[c] <= 0xFEFC && visual[c + 1] == 0) {
            ligatureMarks[c] |= leadFlag;
            ligatureMarks[c + 1] |= continuationFlag;
        }
    }
    // While copying, the selected screen columns of the row are read in logical order.
    if (bounds && row >= bounds->startRow && row <= bounds->endRow) {
        int first = 0;
        int last = n - 1;
        // A rectangle takes the same columns on each row, and either corner may be the left one. A
        // linear selection cuts only its first and last rows and takes those between whole.
        if (mode == SelectionMode::rectangular) {
            first = std::min(bounds->startColumn, bounds->endColumn);
            last = std::max(bounds->startColumn, bounds->endColumn);
        } else {
            if (row == bounds->startRow)
                first = bounds->startColumn;
            if (row == bounds->endRow)
                last = bounds->endColumn;
        }
        first = std::max(first, 0);
        last = std::min(last, n - 1);
        // Sorting changes the order of the selected logical cells, not which ones they are: map
        // entries 9, 8, 7, 6 become 6, 7, 8, 9.
        if (first < last)
            std::sort(columnMap.begin() + first, columnMap.begin() + last + 1);
    }
    return true;
}

const Cell& BoundContext::cell(int row, int column)
{
    // Positions outside the buffer read as blank, so callers may probe past an edge without a
    // check of their own.
    if (row < 0 || row >= totalRows(*terminal) || column < 0 || column >= terminal->columns)
        return defaultBlankCell;
    load(row);
    if (bidiRow && column < static_cast<int>(columnMap.size()))
        column = columnMap[column];
    return column < count ? cells[column] : defaultBlankCell;
}

bool BoundContext::loadRun(int row, int column)
{
    const unsigned slot = slotOf(cell(row, column));
    if (slot == 0 || bidiRow)
        return false;
    int origin = column;
    // Continuation cells lead back to the first cell of the run, whose text reference and pen
    // stand for the whole run.
    while (origin > 0 && (cell(row, origin).pen.flags.raw() & continuationFlag))
        --origin;
    // Empty letters record a failed lookup, so asking again about the same run repeats the false
    // answer without decoding it.
    if (row == runRow && origin == runOrigin)
        return !runLetters.empty();
    runRow = row;
    runOrigin = origin;
    const Cell& anchor = cell(row, origin);
    runLetters = runTextCodePoints(terminal, anchor);
    letterColumns.clear();
    runWidth = 0;
    runScale = 1;
    const TextSizeSpec* textSize = terminal->textSizes.specOf(slotOf(anchor));
    if (runLetters.empty() || !textSize) {
        runLetters = {};
        return false;
    }
    // The first cell is taken whatever its flags, and later ones only while they are continuations
    // in the same slot. A second run that reuses the slot starts with a cell that is no
    // continuation, and so ends this one.
    while (origin + runWidth < terminal->columns && slotOf(cell(row, origin + runWidth)) == slot
        && (runWidth == 0 || (cell(row, origin + runWidth).pen.flags.raw() & continuationFlag)))
        ++runWidth;
    runScale = std::max<int>(textSize->scale, 1);
    // All letters start in the first cell, and stay there when the run is not proportional or
    // cannot be measured.
    letterColumns.assign(runLetters.size(), 0);
    std::int32_t textCells = 0;
    if (textSize->proportional
        && !OSC::TextSizing::proportionalRunCellOwners(*terminal, runLetters, std::max(runWidth / runScale, 1),
            textSize->horizontalAlign, OSC::TextSizing::runStyleOf(anchor.pen), letterColumns, &textCells))
        std::fill(letterColumns.begin(), letterColumns.end(), 0);
    for (std::size_t i = 0; i < letterColumns.size(); ++i) {
        // Owners are counted in unscaled cells and turned into screen columns here: 0, 0, 1 at
        // scale 2 becomes 0, 0, 2.
        letterColumns[i] = static_cast<std::uint16_t>(letterColumns[i] * runScale);
        if (i > 0 && letterColumns[i] < letterColumns[i - 1]) { // owners out of order: all letters in the first cell
            std::fill(letterColumns.begin(), letterColumns.end(), 0);
            break;
        }
    }
    return true;
}

// Needs a successful loadRun and relies on letterColumns being in ascending order. With the origin
// at 10 and letterColumns 0, 0, 2, column 10 owns the first two letters, column 11 none and column
// 12 the third.
std::span<const std::uint32_t> BoundContext::lettersOwnedBy(int column) const
{
    const int offset = column - runOrigin;
    const auto first = std::lower_bound(letterColumns.begin(), letterColumns.end(), offset);
    const auto end = std::upper_bound(first, letterColumns.end(), offset);
    return runLetters.subspan(static_cast<std::size_t>(first - letterColumns.begin()),
        static_cast<std::size_t>(end - first));
}

std::uint16_t BoundContext::ligatureMark(int row, int column)
{
    load(row);
    return bidiRow && column >= 0 && column < static_cast<int>(ligatureMarks.size()) ? ligatureMarks[column] : 0;
}

std::uint32_t cellAt(void* context, int row, int column)
{
    auto* bound = static_cast<BoundContext*>(context);
    const Cell& cell = bound->cell(row, column);
    if (slotOf(cell) == 0)
        return cell.codePoint;
    // A true return guarantees at least one letter, so letterColumns.back() below has an element
    // to read.
    if (!bound->loadRun(row, column))
        return bound->cell(row, std::max(bound->runOrigin, 0)).codePoint;
    // Inside the run: the first letter the column owns, else that of the nearest owning column to its
    // left while the column lies within the letters' cells (the last letter's cell is scale columns wide).
    const bool withinLetters = column - bound->runOrigin < bound->letterColumns.back() + bound->runScale;
    // With the origin at 10, letterColumns 0, 2 and scale 2, column 13 has offset 3, below 2 + 2,
    // and takes the letter owned by column 12. Column 14 has offset 4 and gives 0.
    for (int c = column; c >= bound->runOrigin; --c) {
        const std::span<const std::uint32_t> owned = bound->lettersOwnedBy(c);
        if (!owned.empty())
            return c == column || withinLetters ? owned.front() : 0;
    }
    return 0;
}

std::uint16_t attributesAt(void* context, int row, int column)
{
    auto* bound = static_cast<BoundContext*>(context);
    const Cell& cell = bound->cell(row, column);
    std::uint16_t flags = cell.pen.flags.raw();
    if ((flags & continuationFlag) && slotOf(cell) != 0 && bound->loadRun(row, column)) {
        // A run carrying its own letters: a column owning letters, or lying outside the letters' cells,
        // stands for itself.
        const int offset = column - bound->runOrigin;
        if (!bound->lettersOwnedBy(column).empty() || offset >= bound->runWidth
            || offset < bound->letterColumns.front())
            flags = static_cast<std::uint16_t>(flags & ~continuationFlag);
    }
    // Ligature marks are kept beside the cells, not in their pens, so they are joined in here.
    // loadRun refuses bidirectional rows, so the clearing above does not affect these.
    return static_cast<std::uint16_t>(flags | bound->ligatureMark(row, column));
}

int rowWrappedAt(void* context, int row)
{
    auto* bound = static_cast<BoundContext*>(context);
    if (onAlternate(*bound->terminal))
        return Screen::visibleRowWrapped(bound->terminal, 0, row) ? 1 : 0;
    return Screen::absoluteRowWrapped(bound->terminal, row) ? 1 : 0;
}

int rowExtentAt(void* context, int row)
{
    auto* bound = static_cast<BoundContext*>(context);
    // Live screen rows count as the full terminal width; only history rows are asked for their own
    // extent.
    if (onAlternate(*bound->terminal) || row >= historyOf(*bound->terminal))
        return bound->terminal->columns;
    return Screen::absoluteRowExtent(bound->terminal, row);
}

LineAttribute rowLineAttributeAt(void* context, int row)
{
    return screenRowLineAttribute(*static_cast<BoundContext*>(context)->terminal, row);
}

// A slice of plain cells read straight from the memoised row: one code point of their own, no second
// code point, cluster or run text, not a continuation cell, not on a lower double-height half.
int plainCellsAt(void* context, int row, int column, int count, std::uint32_t* codePoints)
{
    auto* bound = static_cast<BoundContext*>(context);
    if (row < 0 || row >= totalRows(*bound->terminal) || column < 0)
        return 0;
    bound->load(row);
    // Such rows are refused whole, because a cell's text there depends on the row above or on the
    // column map.
    if (bound->lowerHalf || bound->bidiRow)
        return 0;
    // The stored length is one of the limits, so a short row ends the slice early and a row
    // without cells yields nothing. The caller's array needs room for count entries.
    const int end = std::min({column + count, bound->count, static_cast<int>(bound->terminal->columns)});
    int read = 0;
    for (int c = column; c < end; ++c) {
        const Cell& cell = bound->cells[c];
        if (cell.textRef != 0 || (cell.pen.flags.raw() & (continuationFlag | leadFlag))
            || PenFields::richTextCovered.get(cell.pen.face))
            break;
        codePoints[read++] = cell.codePoint;
    }
    return read;
}

TextCell textCellAt(void* context, int row, int column)
{
    auto* bound = static_cast<BoundContext*>(context);
    // A row outside the buffer is not loaded, so it normally differs from memoRow and takes the
    // longer path below.
    const Cell& cell = bound->cell(row, column);
    // A cell of the memoised row that holds nothing but its own one or two code points.
    if (row != bound->memoRow || bound->bidiRow || bound->lowerHalf || slotOf(cell) != 0 || textRefID(cell) != 0
        || PenFields::richTextCovered.get(cell.pen.face))
        return textCellAtAnyCell(context, row, column);
    TextCell out;
    out.codePoint = cell.codePoint;
    out.skip = (cell.pen.flags.raw() & continuationFlag) ? 1 : 0;
    out.codePoints[0] = cell.codePoint;
    out.count = cell.codePoint != 0 ? 1 : 0;
    if (hasExtraCodePoint(cell)) {
        out.codePoints[1] = cell.extraCodePoint;
        out.count = 2;
    }
    return out;
}

// In order: a rich-text block's characters, a scaled run's selected letters, the letters a run places
// in the column; else the cell's own text, where continuation cells, lower rows of a sized block and
// the lower half of a double-height line whose upper half is selected give nothing.
TextCell textCellAtAnyCell(void* context, int row, int column)
{
    auto* bound = static_cast<BoundContext*>(context);
    const Cell cell = bound->cell(row, column); // a copy: reading the row above may replace a decoded row
    TextCell out;
    out.codePoint = cell.codePoint;
    if (PenFields::richTextCovered.get(cell.pen.face) && blockCellText(*bound, row, column, out))
        return out;
    // Tested ahead of the lower-band rule, so a scaled run's cells are not dropped by it.
    if (scaledRunSpec(*bound, row, column))
        return scaledRunCopyText(*bound, row, column);
    const bool lowerBand = slotOf(cell) != 0 && PenFields::blockRow.get(cell.pen.face) > 0;
    if ((lowerBand || bound->lowerHalf) && bound->bounds) {
        const std::optional<ColumnSpan> above = rowSpan(bound->bounds, bound->mode, row - 1,
            bound->terminal->columns, cellAt, context, attributesAt, context);
        // Working out the span above may have loaded other rows, so this one is put back before
        // anything more is read. If columns 0 to 9 are selected above, column 4 gives nothing
        // here, while column 12 still gives its text.
        bound->load(row);
        if (above && column >= above->first && column <= above->last) {
            out.skip = 1;
            return out;
        }
    }
    if (slotOf(cell) != 0 && bound->loadRun(row, column)) {
        // A view of the run's letters, not a copy; useText tells the reader to take it in place of
        // codePoints. A column that owns no letter is skipped.
        out.text = bound->lettersOwnedBy(column);
        out.useText = 1;
        out.skip = out.text.empty() ? 1 : 0;
        return out;
    }
    if (cell.pen.flags.raw() & continuationFlag) {
        out.skip = 1;
        return out;
    }
    // A stored cluster takes precedence over the cell's own code points, which serve only when
    // none is stored.
    const int stored = cellStoredClusterCodePoints(*bound->terminal, cell, out.codePoints.data(), maxCellCodePoints);
    if (stored > 0) {
        out.count = stored;
        return out;
    }
    // An empty cell returns count 0 without skip, which keeps it distinct from a cell that is
    // covered by another.
    if (cell.codePoint == 0)
        return out;
    out.codePoints[0] = cell.codePoint;
    out.count = 1;
    if (hasExtraCodePoint(cell)) {
        out.codePoints[1] = cell.extraCodePoint;
        out.count = 2;
    }
    return out;
}

StyledCell styledCellAt(void* context, int row, int column)
{
    auto* bound = static_cast<BoundContext*>(context);
    const TextCell text = textCellAt(context, row, column);
    // Fetched after the text, because reading the text can load other rows and leave an earlier
    // reference pointing at replaced cells.
    const Cell& cell = bound->cell(row, column);
    StyledCell out;
    out.codePoint = text.codePoint;
    out.skip = text.skip;
    out.codePoints = text.codePoints;
    out.count = text.count;
    if (text.useText)
        out.text = text.text;
    out.selectionCut = text.selectionCut;
    std::uint8_t foreground[3];
    std::uint8_t background[3];
    // The context's palette must be set before this callback is used; the text callbacks do
    // without it.
    bound->palette->resolve(cell.pen, ReverseMode::normal, foreground, background);
    out.foreground = {foreground[0], foreground[1], foreground[2]};
    out.background = {background[0], background[1], background[2]};
    const std::uint16_t flags = cell.pen.flags.raw();
    out.bold = flags & 0x1 ? 1 : 0;
    out.italic = flags & 0x4 ? 1 : 0;
    out.underline = flags & 0x8 ? 1 : 0;
    return out;
}

// Gives nothing when no selection is active, the terminal has no columns, or getBoundsWideWith
// finds no bounds.
std::optional<SelectionBounds> resolveBounds(Session& session, const Terminal& terminal)
{
    if (!session.selection.active || terminal.columns <= 0)
        return std::nullopt;
    // This context is given no bounds, since they are what is being worked out, so loadColumnMap
    // leaves the columns in screen order.
    BoundContext bound;
    bound.session = &session;
    bound.terminal = &terminal;
    SelectionBounds bounds;
    if (!getBoundsWideWith(&session.selection, totalRows(terminal), terminal.columns, cellAt, &bound, attributesAt,
            &bound, &bounds, &session.engine, rowWrappedAt, &bound))
        return std::nullopt;
    return bounds;
}

} // namespace Halcyrune::Selection
