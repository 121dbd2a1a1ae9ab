#include "selection/Session.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "screen/CellText.h"
#include "screen/RowViews.h"
#include "text/VisualShaping.h"
#include "osc/TextSizing.h"
#include "text/TextStores.h"
#include "vt/CellPalette.h"
#include "vt/Terminal.h"

namespace Halcyrune::Selection {

namespace {

bool onAlternate(const Terminal& terminal)
{
    return terminal.activeScreenIndex != 0;
}

int historyOf(const Terminal& terminal)
{
    return onAlternate(terminal) ? 0 : Screen::historyRowCount(terminal);
}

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

// Reads cells of buffer rows for one operation, remembering the row it decoded last. A row shown in
// visual order is read through its visual-to-logical column map, so that screen columns (where the
// pointer and the selection are) find the cells they show.
struct BoundContext {
    static constexpr int maxBidiColumns = 1024;

    Session* session = nullptr;
    const Terminal* terminal = nullptr;
    int viewOffset = 0;
    const CellPalette* palette = nullptr;

    int memoRow = -1;
    const Cell* cells = nullptr;
    int count = 0;
    bool lowerHalf = false;
    bool bidiRow = false;
    std::vector<std::uint32_t> logical;
    std::vector<std::uint32_t> visual;
    std::vector<std::uint16_t> columnMap;
    std::vector<std::uint16_t> ligatureMarks;

    const SelectionBounds* bounds = nullptr;
    SelectionMode mode = SelectionMode::character;

    // The proportional or sized run read last: its origin, letters and the column offset of each
    // letter from the origin (empty when the letters' places are unknown).
    int runRow = -1;
    int runOrigin = -1;
    std::span<const std::uint32_t> runLetters;
    std::vector<std::uint16_t> letterColumns;
    int runWidth = 0;

    void load(int row)
    {
        if (row == memoRow)
            return;
        memoRow = row;
        const Screen::ResolvedRow resolved = resolveBufferRow(*terminal, row);
        cells = resolved.cells;
        count = cells ? resolved.length : 0;
        lowerHalf = resolved.lineAttribute == 3 && row > 0 && screenRowLineAttribute(*terminal, row - 1) == 2;
        bidiRow = resolved.needsShaping && loadColumnMap(row);
    }

    bool loadColumnMap(int row)
    {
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
            if (first < last)
                std::sort(columnMap.begin() + first, columnMap.begin() + last + 1);
        }
        return true;
    }

    const Cell& cell(int row, int column)
    {
        if (row < 0 || row >= totalRows(*terminal) || column < 0 || column >= terminal->columns)
            return defaultBlankCell;
        load(row);
        if (bidiRow && column < static_cast<int>(columnMap.size()))
            column = columnMap[column];
        return column < count ? cells[column] : defaultBlankCell;
    }

    // The run the cell belongs to: loads the run memo and returns true for a cell of a run with letters.
    bool loadRun(int row, int column)
    {
        const Cell& here = cell(row, column);
        const unsigned slot = PenFields::textSizeSlot.get(here.pen.sizing);
        if (slot == 0 || bidiRow)
            return false;
        int origin = column;
        while (origin > 0 && (cell(row, origin).pen.flags.raw() & continuationFlag))
            --origin;
        if (row == runRow && origin == runOrigin)
            return !runLetters.empty();
        runRow = row;
        runOrigin = origin;
        const Cell& anchor = cell(row, origin);
        runLetters = runTextCodePoints(terminal, anchor);
        letterColumns.clear();
        runWidth = 0;
        const TextSizeSpec* spec = terminal->textSizes.specOf(PenFields::textSizeSlot.get(anchor.pen.sizing));
        if (runLetters.empty() || !spec)
            return false;
        while (origin + runWidth < terminal->columns && PenFields::textSizeSlot.get(cell(row, origin + runWidth).pen.sizing) == slot
            && (runWidth == 0 || (cell(row, origin + runWidth).pen.flags.raw() & continuationFlag)))
            ++runWidth;
        const int scale = std::max<int>(spec->scale, 1);
        letterColumns.assign(runLetters.size(), 0);
        std::int32_t textCells = 0;
        if (spec->proportional
            && !OSC::TextSizing::proportionalRunCellOwners(*terminal, runLetters, std::max(runWidth / scale, 1),
                spec->horizontalAlign, OSC::TextSizing::runStyleOf(anchor.pen), letterColumns, &textCells))
            std::fill(letterColumns.begin(), letterColumns.end(), 0);
        for (std::size_t i = 1; i < letterColumns.size(); ++i) {
            letterColumns[i] = static_cast<std::uint16_t>(letterColumns[i] * scale);
            if (letterColumns[i] < letterColumns[i - 1]) { // owners out of order: all letters in the first cell
                std::fill(letterColumns.begin(), letterColumns.end(), 0);
                break;
            }
        }
        return true;
    }

    // The letters the column of the memoised run owns.
    std::span<const std::uint32_t> lettersOwnedBy(int column) const
    {
        const int offset = column - runOrigin;
        std::size_t first = 0;
        while (first < letterColumns.size() && letterColumns[first] < offset)
            ++first;
        std::size_t end = first;
        while (end < letterColumns.size() && letterColumns[end] == offset)
            ++end;
        return runLetters.subspan(first, end - first);
    }

    std::uint16_t ligatureMark(int row, int column)
    {
        load(row);
        return bidiRow && column >= 0 && column < static_cast<int>(ligatureMarks.size()) ? ligatureMarks[column] : 0;
    }
};

std::uint32_t cellAt(void* context, int row, int column)
{
    auto* bound = static_cast<BoundContext*>(context);
    const Cell& cell = bound->cell(row, column);
    if (PenFields::textSizeSlot.get(cell.pen.sizing) == 0)
        return cell.codePoint;
    if (!bound->loadRun(row, column))
        return bound->cell(row, std::max(bound->runOrigin, 0)).codePoint;
    // Inside the run: the first letter the column owns, else that of the nearest owning column to its left.
    for (int c = column; c >= bound->runOrigin; --c) {
        const std::span<const std::uint32_t> owned = bound->lettersOwnedBy(c);
        if (!owned.empty())
            return c == column || column - bound->runOrigin <= bound->letterColumns.back() ? owned.front() : 0;
    }
    return 0;
}

std::uint16_t attributesAt(void* context, int row, int column)
{
    auto* bound = static_cast<BoundContext*>(context);
    const Cell& cell = bound->cell(row, column);
    std::uint16_t flags = cell.pen.flags.raw();
    if ((flags & continuationFlag) && PenFields::textSizeSlot.get(cell.pen.sizing) != 0 && bound->loadRun(row, column)) {
        // A run carrying its own letters: a column owning letters, or lying outside the letters' cells,
        // stands for itself.
        const int offset = column - bound->runOrigin;
        if (!bound->lettersOwnedBy(column).empty() || offset >= bound->runWidth
            || offset < bound->letterColumns.front())
            flags = static_cast<std::uint16_t>(flags & ~continuationFlag);
    }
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
    if (onAlternate(*bound->terminal) || row >= historyOf(*bound->terminal))
        return bound->terminal->columns;
    return Screen::absoluteRowExtent(bound->terminal, row);
}

// A slice of plain cells read straight from the memoised row: one code point of their own, no second
// code point, cluster or run text, not a continuation cell, not on a lower double-height half.
int plainCellsAt(void* context, int row, int column, int count, std::uint32_t* codePoints)
{
    auto* bound = static_cast<BoundContext*>(context);
    if (row < 0 || row >= totalRows(*bound->terminal) || column < 0)
        return 0;
    bound->load(row);
    if (bound->lowerHalf || bound->bidiRow)
        return 0;
    const int end = std::min({column + count, bound->count, static_cast<int>(bound->terminal->columns)});
    int read = 0;
    for (int c = column; c < end; ++c) {
        const Cell& cell = bound->cells[c];
        if (cell.textRef != 0 || (cell.pen.flags.raw() & (continuationFlag | leadFlag)))
            break;
        codePoints[read++] = cell.codePoint;
    }
    return read;
}

// The cell's text as the composers want it: continuation cells and the lower half of a double-height
// line whose upper half is selected give nothing; a run's anchor gives the run's letters.
TextCell textCellAt(void* context, int row, int column)
{
    auto* bound = static_cast<BoundContext*>(context);
    const Cell cell = bound->cell(row, column); // a copy: reading the row above may replace a decoded row
    TextCell out;
    out.codePoint = cell.codePoint;
    // A lower row of a sized block, or the lower half of a double-height line, is copied with the row
    // above when that row's selection covers it.
    const bool lowerBand = PenFields::textSizeSlot.get(cell.pen.sizing) != 0 && PenFields::blockRow.get(cell.pen.face) > 0;
    if ((lowerBand || bound->lowerHalf) && bound->bounds) {
        const std::optional<ColumnSpan> above = rowSpan(bound->bounds, bound->mode, row - 1,
            bound->terminal->columns, cellAt, context, attributesAt, context);
        bound->load(row);
        if (above && column >= above->first && column <= above->last) {
            out.skip = 1;
            return out;
        }
    }
    if (PenFields::textSizeSlot.get(cell.pen.sizing) != 0 && bound->loadRun(row, column)) {
        out.text = bound->lettersOwnedBy(column);
        out.useText = 1;
        out.skip = out.text.empty() ? 1 : 0;
        return out;
    }
    if (cell.pen.flags.raw() & continuationFlag) {
        out.skip = 1;
        return out;
    }
    const int stored =
        cellStoredClusterCodePoints(*bound->terminal, cell, out.codePoints.data(), maxCellCodePoints);
    if (stored > 0) {
        out.count = stored;
        return out;
    }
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
    bound->palette->resolve(cell.pen, ReverseMode::normal, foreground, background);
    out.foreground = {foreground[0], foreground[1], foreground[2]};
    out.background = {background[0], background[1], background[2]};
    const std::uint16_t flags = cell.pen.flags.raw();
    out.bold = flags & 0x1 ? 1 : 0;
    out.italic = flags & 0x4 ? 1 : 0;
    out.underline = flags & 0x8 ? 1 : 0;
    return out;
}

std::optional<SelectionBounds> resolveBounds(Session& session, const Terminal& terminal)
{
    if (!session.selection.active || terminal.columns <= 0)
        return std::nullopt;
    BoundContext bound;
    bound.session = &session;
    bound.terminal = &terminal;
    SelectionBounds bounds;
    if (!getBoundsWideWith(&session.selection, totalRows(terminal), terminal.columns, cellAt, &bound, attributesAt,
            &bound, &bounds, &session.engine, rowWrappedAt, &bound))
        return std::nullopt;
    return bounds;
}


// The context of the six operations a gesture drives.
struct GestureContext {
    Session* session;
    const Terminal* terminal;
    int viewOffset;
};

int clampRow(const Terminal& terminal, int row)
{
    return std::clamp(row, 0, std::max(totalRows(terminal) - 1, 0));
}

int clampColumn(const Terminal& terminal, int column)
{
    return std::clamp(column, 0, std::max(terminal.columns - 1, 0));
}

void boundBeginCharacter(void* context, int, int column)
{
    auto* g = static_cast<GestureContext*>(context);
    SelectionState& s = g->session->selection;
    s.active = 1;
    s.anchorRow = s.headRow = clampRow(*g->terminal, g->session->pressBufferRow);
    s.anchorColumn = s.headColumn = clampColumn(*g->terminal, column);
    s.mode = g->session->style.rectangular == 1 ? SelectionMode::rectangular : SelectionMode::character;
    s.explicitRegion = 0;
    s.startLetter = s.endLetter = 0;
}

// The word under the pointer inside a run whose letters' places are known; false elsewhere.
bool beginWordInRun(GestureContext& g, BoundContext& bound, int bufferRow, int column)
{
    Session& session = *g.session;
    if (!std::isfinite(session.pointerX) || !bound.loadRun(bufferRow, column))
        return false;
    const Cell& anchor = bound.cell(bufferRow, bound.runOrigin);
    const TextSizeSpec* spec = g.terminal->textSizes.specOf(PenFields::textSizeSlot.get(anchor.pen.sizing));
    if (!spec || !spec->proportional)
        return false;
    const int scale = std::max<int>(spec->scale, 1);
    const std::int32_t under = OSC::TextSizing::proportionalRunCodePointUnder(*const_cast<Terminal*>(g.terminal),
        bound.runLetters, std::max(bound.runWidth / scale, 1), spec->horizontalAlign,
        OSC::TextSizing::runStyleOf(anchor.pen), (session.pointerX - bound.runOrigin) / scale);
    const int count = static_cast<int>(bound.runLetters.size());
    if (under < 0 || under >= count)
        return false;
    const std::span<const std::uint32_t> letters = bound.runLetters;
    const auto sameClass = [&](std::uint32_t c) {
        const std::uint32_t pressed = letters[under];
        if (engineIsWordByte(&session.engine, pressed))
            return engineIsWordByte(&session.engine, c);
        return pressed == 32 && c == 32;
    };
    int first = under;
    int last = under;
    if (engineIsWordByte(&session.engine, letters[under]) || letters[under] == 32) {
        while (first > 0 && sameClass(letters[first - 1]))
            --first;
        while (last + 1 < count && sameClass(letters[last + 1]))
            ++last;
    }
    // Letters map to cells through the letter-column table; a letter's index within its cell is the
    // number of letters of that cell before it.
    const auto indexInCell = [&](int letter) {
        int index = 0;
        while (letter - index - 1 >= 0 && bound.letterColumns[letter - index - 1] == bound.letterColumns[letter])
            ++index;
        return index;
    };
    SelectionState& s = session.selection;
    s.active = 1;
    s.mode = SelectionMode::character;
    s.explicitRegion = 0;
    s.anchorRow = s.headRow = bufferRow;
    s.anchorColumn = bound.runOrigin + bound.letterColumns[first];
    s.startLetter = indexInCell(first);
    s.headColumn = bound.runOrigin + bound.letterColumns[last];
    const bool endsCell = last + 1 >= count || bound.letterColumns[last + 1] != bound.letterColumns[last];
    s.endLetter = endsCell ? 0 : indexInCell(last) + 1;
    return true;
}

void boundBeginWord(void* context, int row, int column)
{
    auto* g = static_cast<GestureContext*>(context);
    BoundContext bound;
    bound.session = g->session;
    bound.terminal = g->terminal;
    const int bufferRow = selectionBufferRowOf(*g->terminal, row, g->viewOffset);
    if (beginWordInRun(*g, bound, bufferRow, column))
        return;
    doubleClickExpand(&g->session->selection, totalRows(*g->terminal), g->terminal->columns, bufferRow, column, cellAt,
        &bound, &g->session->engine, static_cast<SmartTokenMode>(g->session->style.smartToken ? 1 : 0));
}

void boundBeginLine(void* context, int row, int)
{
    auto* g = static_cast<GestureContext*>(context);
    const int bufferRow = clampRow(*g->terminal, selectionBufferRowOf(*g->terminal, row, g->viewOffset));
    const LineRun line = logicalLineRun(*g->terminal, bufferRow);
    SelectionState& s = g->session->selection;
    expandToLine(&s, totalRows(*g->terminal), g->terminal->columns, line.first);
    s.headRow = line.last;
    s.headColumn = std::max(g->terminal->columns - 1, 0);
    s.mode = SelectionMode::line;
}

void boundUpdate(void* context, int row, int column)
{
    auto* g = static_cast<GestureContext*>(context);
    const Terminal& terminal = *g->terminal;
    SelectionState& s = g->session->selection;
    const int bufferRow = clampRow(terminal, selectionBufferRowOf(terminal, row, g->viewOffset));
    if (s.mode == SelectionMode::line) {
        const LineRun anchor = logicalLineRun(terminal, s.anchorRow);
        const LineRun pointer = logicalLineRun(terminal, bufferRow);
        if (pointer.last >= anchor.first) {
            s.anchorRow = anchor.first;
            s.headRow = pointer.last;
            s.anchorColumn = 0;
            s.headColumn = std::max(terminal.columns - 1, 0);
        } else {
            s.anchorRow = anchor.last;
            s.headRow = pointer.first;
            s.anchorColumn = std::max(terminal.columns - 1, 0);
            s.headColumn = 0;
        }
        return;
    }
    if (!s.active)
        return;
    s.headRow = bufferRow;
    s.headColumn = clampColumn(terminal, column);
    s.startLetter = s.endLetter = 0;
}

void boundClear(void* context)
{
    static_cast<GestureContext*>(context)->session->selection.active = 0;
}

bool boundHasSelection(void* context)
{
    return static_cast<GestureContext*>(context)->session->selection.active != 0;
}

GestureOperations boundOperations(GestureContext& context)
{
    GestureOperations operations;
    operations.beginCharacter = boundBeginCharacter;
    operations.beginWord = boundBeginWord;
    operations.beginLine = boundBeginLine;
    operations.update = boundUpdate;
    operations.clear = boundClear;
    operations.hasSelection = boundHasSelection;
    operations.context = &context;
    return operations;
}

} // namespace

void init(Session& session)
{
    session = Session {};
    Selection::init(&session.selection);
    gestureReset(&session.gesture);
    initEngine(&session.engine);
}

int screenRowLineAttribute(const Terminal& terminal, int bufferRow)
{
    if (bufferRow < 0 || bufferRow >= totalRows(terminal))
        return 0;
    return resolveBufferRow(terminal, bufferRow).lineAttribute;
}

void selectAllText(Session& session, const Terminal& terminal)
{
    synchronizeBufferRows(session, terminal);
    gestureReset(&session.gesture);
    selectAll(&session.selection, totalRows(terminal), terminal.columns);
    endsNamedOnReturn(session, terminal);
}

std::optional<SelectionBounds> selectedBounds(Session& session, Terminal& terminal)
{
    synchronizeBufferRows(session, terminal);
    return resolveBounds(session, terminal);
}

std::string selectedText(Session& session, Terminal& terminal)
{
    synchronizeBufferRows(session, terminal);
    const std::optional<SelectionBounds> bounds = resolveBounds(session, terminal);
    std::string out;
    if (!bounds)
        return out;
    BoundContext bound;
    bound.session = &session;
    bound.terminal = &terminal;
    bound.bounds = &*bounds;
    bound.mode = session.selection.mode;
    const SoftWrapNewline softWrap =
        session.selection.mode == SelectionMode::rectangular ? SoftWrapNewline::on : SoftWrapNewline::off;
    appendSelectionText(out, &*bounds, session.selection.mode, terminal.columns, cellAt, &bound, textCellAt, &bound,
        softWrap, rowWrappedAt, &bound, rowExtentAt, &bound, plainCellsAt, &bound);
    return out;
}

std::string copiedText(Session& session, Terminal& terminal)
{
    if (!terminal.rightToLeftCopy)
        return selectedText(session, terminal);
    const CellPalette palette = CellPalette::fromTerminalPalette(terminal.palette);
    return styledClipboard(session, terminal, StyleColorMode::noColor, palette, StyledFont {}, StyledFlavors {}).plain;
}

ClipboardFlavors styledClipboard(Session& session, Terminal& terminal, StyleColorMode colorMode,
    const CellPalette& palette, const StyledFont& font, StyledFlavors flavors)
{
    synchronizeBufferRows(session, terminal);
    const std::optional<SelectionBounds> bounds = resolveBounds(session, terminal);
    if (!bounds)
        return {};
    BoundContext bound;
    bound.session = &session;
    bound.terminal = &terminal;
    bound.palette = &palette;
    bound.bounds = &*bounds;
    bound.mode = session.selection.mode;
    const SoftWrapNewline softWrap =
        session.selection.mode == SelectionMode::rectangular ? SoftWrapNewline::on : SoftWrapNewline::off;
    const RGB foreground {palette.defaultForeground.red, palette.defaultForeground.green, palette.defaultForeground.blue};
    const RGB background {palette.defaultBackground.red, palette.defaultBackground.green, palette.defaultBackground.blue};
    StyledRuns runs = buildStyledRuns(&*bounds, session.selection.mode, terminal.columns, cellAt, &bound, textCellAt,
        &bound, styledCellAt, &bound, softWrap, rowWrappedAt, &bound, colorMode, font, foreground, background,
        rowExtentAt, &bound);
    if (terminal.rightToLeftCopy)
        reverseCopyLines(runs);
    return emitStyledFlavors(runs, flavors);
}

} // namespace Halcyrune::Selection

namespace Halcyrune::Selection {

int selectionBufferRowOf(const Terminal& terminal, int visibleRow, int viewOffset)
{
    if (onAlternate(terminal))
        return visibleRow;
    return historyOf(terminal) + visibleRow - Screen::resolvedViewOffset(&terminal, viewOffset);
}

int selectionRowOf(const Terminal& terminal, int bufferRow)
{
    if (screenRowLineAttribute(terminal, bufferRow) == 3 && screenRowLineAttribute(terminal, bufferRow - 1) == 2)
        return bufferRow - 1;
    return bufferRow;
}

int selectionVisibleRowOf(const Terminal& terminal, int visibleRow, int viewOffset)
{
    const int bufferRow = selectionBufferRowOf(terminal, visibleRow, viewOffset);
    return visibleRow - (bufferRow - selectionRowOf(terminal, bufferRow));
}

int logicalColumnUnderScreenCell(const Terminal& terminal, int visibleRow, int viewOffset, int column)
{
    const int attribute = screenRowLineAttribute(terminal, selectionBufferRowOf(terminal, visibleRow, viewOffset));
    if (attribute >= 1 && attribute <= 3)
        return std::clamp(column / 2, 0, std::max(terminal.columns / 2 - 1, 0));
    return column;
}

LineRun logicalLineRun(const Terminal& terminal, int bufferRow)
{
    BoundContext bound;
    bound.terminal = &terminal;
    const int total = totalRows(terminal);
    LineRun run {bufferRow, bufferRow};
    while (run.first > 0 && rowWrappedAt(&bound, run.first - 1))
        --run.first;
    while (run.last + 1 < total && rowWrappedAt(&bound, run.last))
        ++run.last;
    return run;
}

void configureCharacterCaretGesture(Session& session)
{
    session.caretArmed = 0;
}

bool beginGesture(Session& session, Terminal& terminal, int visibleRow, int column, int clickCount, int viewOffset,
    const GestureStyle& style, double x, double y)
{
    if (style.pressReported)
        return false;
    const bool synchronized = synchronizeBufferRows(session, terminal);
    session.style = style;
    const int row = selectionVisibleRowOf(terminal, visibleRow, viewOffset);
    session.pressBufferRow = session.dragBufferRow = selectionBufferRowOf(terminal, row, viewOffset);
    session.caretArmed = 0;
    session.pointerX = x;
    session.pointerY = y;
    GestureContext context {&session, &terminal, viewOffset};
    const GestureOperations operations = boundOperations(context);
    const bool changed = gestureBegin(&session.gesture, &operations, row,
        logicalColumnUnderScreenCell(terminal, visibleRow, viewOffset, column), clickCount,
        static_cast<GestureMode>(style.gestureMode == 1 ? 1 : 0));
    endsNamedOnReturn(session, terminal);
    return changed || synchronized;
}

bool dragGesture(Session& session, Terminal& terminal, int visibleRow, int column, int viewOffset, double, double)
{
    const bool synchronized = synchronizeBufferRows(session, terminal);
    const int row = selectionVisibleRowOf(terminal, visibleRow, viewOffset);
    GestureContext context {&session, &terminal, viewOffset};
    const GestureOperations operations = boundOperations(context);
    const bool changed = gestureDrag(&session.gesture, &operations, row,
        logicalColumnUnderScreenCell(terminal, visibleRow, viewOffset, column));
    if (session.gesture.open)
        session.dragBufferRow = selectionBufferRowOf(terminal, row, viewOffset);
    endsNamedOnReturn(session, terminal);
    return changed || synchronized;
}

bool endGesture(Session& session)
{
    session.gesture.open = 0;
    return hasSelection(&session.selection);
}

bool isGestureOpen(const Session& session)
{
    return session.gesture.open != 0;
}

bool dragGestureCell(Session& session, const Terminal& terminal, int visibleRow, int logicalColumn, int viewOffset)
{
    GestureContext context {&session, &terminal, viewOffset};
    const GestureOperations operations = boundOperations(context);
    return gestureDrag(&session.gesture, &operations, visibleRow, logicalColumn);
}

bool clearSelectionForReportedPress(Session& session, const GestureStyle& style)
{
    if (style.pressReported)
        return false;
    const bool dropped = clearForUserInput(&session.selection);
    gestureReset(&session.gesture);
    return dropped;
}

} // namespace Halcyrune::Selection
