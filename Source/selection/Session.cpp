/*
 * Turns presses, drags and copy requests into changes to, or text from, the one selection a
 * Session holds, in buffer rows rather than visible rows. A press enters at beginGesture, which
 * maps the visible cell to a buffer row and logical column and hands a set of operations to the
 * gesture code; that code calls back into the bound functions, which write the selection. Drags
 * take the same path, except that a double click which began between letters goes from caret to
 * caret. The copy functions resolve the stored ends against the terminal and then read cells
 * through callbacks sharing one BoundContext. Entry points that synchronize buffer rows do so
 * before they use any stored row.
 */
#include "selection/Session.h"

#include <algorithm>
#include <cmath>
#include <tuple>
#include <vector>

#include "osc/TextSizing.h"
#include "screen/RowViews.h"
#include "selection/BoundContext.h"
#include "selection/CaretGesture.h"
#include "text/TextStores.h"
#include "vt/CellPalette.h"
#include "vt/Services.h"
#include "vt/Terminal.h"

namespace Halcyrune::Selection {

namespace {

// The context of the six operations a gesture drives; x and y are the pointer in cells, NaN when unknown.
struct GestureContext {
    // The session whose selection is written; dragDoubleClickByCarets points it at a scratch copy
    // to find a word without touching the real selection.
    Session* session;
    const Terminal* terminal;
    int viewOffset;
    double x;
    double y;
};

int clampRow(const Terminal& terminal, int row)
{
    // The inner max keeps the upper limit at 0 when there are no rows, since std::clamp is
    // undefined when its upper limit is below its lower one.
    return std::clamp(row, 0, std::max(totalRows(terminal) - 1, 0));
}

int clampColumn(const Terminal& terminal, int column)
{
    return std::clamp(column, 0, std::max(terminal.columns - 1, 0));
}

// Ignores the row it is given and anchors on pressBufferRow, which beginGesture stores before the
// gesture code can call this. Both ends start on the same cell; boundUpdate then moves only the
// head.
void boundBeginCharacter(GestureContext* g, int, int column)
{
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
    // Without a finite pointer position no letter can be picked, so the word is left to the later
    // steps of boundBeginWord.
    if (!std::isfinite(g.x) || !bound.loadRun(bufferRow, column))
        return false;
    const Cell& anchor = bound.cell(bufferRow, bound.runOrigin);
    const TextSizeSpec* spec = g.terminal->textSizes.specOf(PenFields::textSizeSlot.get(anchor.pen.sizing));
    if (!spec || !spec->proportional)
        return false;
    const int scale = std::max<int>(spec->scale, 1);
    // The pointer is turned into an offset from the run's origin in unscaled columns, to match the
    // width passed beside it. At scale 2, a run 12 cells wide starting at column 10 with the
    // pointer at 15.0 gives 2.5 of 6 columns.
    const std::int32_t under = OSC::TextSizing::proportionalRunCodePointUnder(*const_cast<Terminal*>(g.terminal),
        bound.runLetters, std::max(bound.runWidth / scale, 1), spec->horizontalAlign,
        OSC::TextSizing::runStyleOf(anchor.pen), (g.x - bound.runOrigin) / scale);
    const int count = static_cast<int>(bound.runLetters.size());
    if (under < 0 || under >= count)
        return false;
    const std::span<const std::uint32_t> letters = bound.runLetters;
    const auto sameClass = [&](std::uint32_t c) {
        const std::uint32_t pressed = letters[under];
        // The pressed letter decides the class: a word letter gathers word letters and a space
        // gathers spaces. Other letters never reach the loops below and are selected alone.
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
        // With letter columns 0, 0, 0, 1, letter 2 has index 2 and letter 3 has index 0.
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
    // An end letter of 0 means the selection takes the head cell to its end; otherwise it counts
    // the letters taken in that cell. With letter columns 0, 0, 0, 1, a word ending at letter 1
    // gets 2, while one ending at letter 2 gets 0 because the next letter is in another cell.
    const bool endsCell = last + 1 >= count || bound.letterColumns[last + 1] != bound.letterColumns[last];
    s.endLetter = endsCell ? 0 : indexInCell(last) + 1;
    // Only words spread beyond the run; spaces and single punctuation letters stop at its edges.
    if (!engineIsWordByte(&session.engine, letters[under]))
        return true;
    // A word that reaches the edge of a run touching its neighbours goes on over the ordinary word cells
    // beside it. (Reading those cells may replace the run memo: take what is needed first.)
    const int origin = bound.runOrigin;
    const int runEnd = origin + bound.runWidth;
    const bool opensAtOrigin = first == 0 && bound.letterColumns.front() == 0;
    // The last letter's cell is taken to be `scale` columns wide. In a run 6 cells wide at scale
    // 2, a last letter at column 4 reaches the edge (4 + 2 = 6), but one at column 2 leaves a gap
    // and the word ends there.
    const bool fillsWidth = last + 1 == count && bound.letterColumns.back() + scale >= bound.runWidth;
    const auto ordinaryWordCell = [&](int c) {
        return PenFields::textSizeSlot.get(bound.cell(bufferRow, c).pen.sizing) == 0
            && engineIsWordByte(&session.engine, cellAt(&bound, bufferRow, c));
    };
    // Walks left over cells outside any sized run. The letter offset is dropped only if the anchor
    // moved, because it would otherwise be applied to a different cell.
    if (opensAtOrigin) {
        int c = origin;
        while (c > 0 && ordinaryWordCell(c - 1))
            --c;
        if (c < origin) {
            s.anchorColumn = c;
            s.startLetter = 0;
        }
    }
    if (fillsWidth) {
        // runEnd is the first column past the run, so the walk starts on the neighbour and stops
        // one past the last match; hence the head at c - 1.
        int c = runEnd;
        while (c < g.terminal->columns && ordinaryWordCell(c))
            ++c;
        if (c > runEnd) {
            s.headColumn = c - 1;
            s.endLetter = 0;
        }
    }
    return true;
}

// The word the terminal's selection rules find around the column, read from the row's printable ASCII
// (every other cell a space); false when there are no rules or none matches.
bool beginWordBySelectionRules(GestureContext& g, BoundContext& bound, int bufferRow, int column)
{
    constexpr int maxRuleColumns = 1024;
    const Terminal& terminal = *g.terminal;
    const auto expand = terminal.services().expandTriggerWord;
    const int width = std::min<int>(terminal.columns, maxRuleColumns);
    // Columns at or past the rule limit are refused here, so a press far along a very wide row
    // falls through to the ordinary word search.
    if (!terminal.triggerEngine || !expand || column < 0 || column >= width)
        return false;
    char line[maxRuleColumns];
    // Writes exactly one byte per column, so the offsets the rules return are columns as they
    // stand. Encoding other characters in several bytes would break that.
    for (int c = 0; c < width; ++c) {
        const std::uint32_t shown = cellAt(&bound, bufferRow, c);
        line[c] = shown >= 32 && shown <= 126 ? static_cast<char>(shown) : ' ';
    }
    std::int32_t first = 0;
    std::int32_t last = 0;
    // The returned range is inclusive and must contain the pressed column; a match elsewhere on
    // the row counts as no match.
    if (!expand(*terminal.triggerEngine, std::string_view(line, static_cast<std::size_t>(width)), column, first, last)
        || first > last || first > column || last < column)
        return false;
    setCharacterSpan(&g.session->selection, totalRows(terminal), terminal.columns, bufferRow, std::max(first, 0),
        std::min(last, width - 1));
    return true;
}

// Tries the most specific reading first: a word in a block, then one in a proportional run, then
// the selection rules, and last the plain word expansion. Each step that succeeds has already
// written the selection, so the order decides which wins.
void boundBeginWord(GestureContext* g, int row, int column)
{
    BoundContext bound;
    bound.session = g->session;
    bound.terminal = g->terminal;
    // The row is not clamped here, unlike in boundBeginLine and boundUpdate.
    const int bufferRow = selectionBufferRowOf(*g->terminal, row, g->viewOffset);
    if (selectBlockWord(*g->session, *g->terminal, bufferRow, column, g->x, g->y))
        return;
    if (beginWordInRun(*g, bound, bufferRow, column))
        return;
    if (beginWordBySelectionRules(*g, bound, bufferRow, column))
        return;
    doubleClickExpand(&g->session->selection, totalRows(*g->terminal), g->terminal->columns, bufferRow, column, cellAt,
        &bound, &g->session->engine, static_cast<SmartTokenMode>(g->session->style.smartToken ? 1 : 0));
}

// Selects the whole logical line, soft-wrapped rows included. expandToLine covers the first row,
// then the head is moved to the last column of the last row.
void boundBeginLine(GestureContext* g, int row, int)
{
    const int bufferRow = clampRow(*g->terminal, selectionBufferRowOf(*g->terminal, row, g->viewOffset));
    const LineRun line = logicalLineRun(*g->terminal, bufferRow);
    SelectionState& s = g->session->selection;
    expandToLine(&s, totalRows(*g->terminal), g->terminal->columns, line.first);
    s.headRow = line.last;
    s.headColumn = std::max(g->terminal->columns - 1, 0);
    s.mode = SelectionMode::line;
}

void boundUpdate(GestureContext* g, int row, int column)
{
    const Terminal& terminal = *g->terminal;
    SelectionState& s = g->session->selection;
    const int bufferRow = clampRow(terminal, selectionBufferRowOf(terminal, row, g->viewOffset));
    // Both ends are rebuilt on every update so that the pressed line stays whole in either
    // direction. With the pressed line on rows 4 to 6, a pointer on row 9 gives anchor 4 and head
    // 9, and a pointer on row 2 gives anchor 6 and head 2. Either anchor row lies in the pressed
    // line, so the next update finds the same run again.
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
    // The head now names a whole cell, so letter offsets left from an earlier word would cut the
    // wrong cells.
    s.startLetter = s.endLetter = 0;
}

// The session's selection as one press or drag works on it.
class BoundOperations final : public GestureOperations {
public:
    // Keeps a reference, so the context must outlive this object; the callers here create both on
    // the stack for a single gesture call.
    explicit BoundOperations(GestureContext& context) : m_context(context) {}

    void beginCharacter(int row, int column) override { boundBeginCharacter(&m_context, row, column); }
    void beginWord(int row, int column) override { boundBeginWord(&m_context, row, column); }
    void beginLine(int row, int column) override { boundBeginLine(&m_context, row, column); }
    void update(int row, int column) override { boundUpdate(&m_context, row, column); }
    // Lowers only the active flag; the ends and the mode stay as they were.
    void clear() override { m_context.session->selection.active = 0; }
    bool hasSelection() const override { return m_context.session->selection.active != 0; }

private:
    GestureContext& m_context;
};

} // namespace

void init(Session& session)
{
    // The whole-object assignment has to come first, as it would wipe what the three initialisers
    // below set.
    session = Session {};
    Selection::init(&session.selection);
    gestureReset(&session.gesture);
    initEngine(&session.engine);
}

LineAttribute screenRowLineAttribute(const Terminal& terminal, int bufferRow)
{
    // Rows outside the buffer count as single, which lets selectionRowOf ask about the row above
    // row 0 without a check of its own.
    if (bufferRow < 0 || bufferRow >= totalRows(terminal))
        return LineAttribute::single;
    return resolveBufferRow(terminal, bufferRow).lineAttribute;
}

void selectAllText(Session& session, const Terminal& terminal)
{
    synchronizeBufferRows(session, terminal);
    gestureReset(&session.gesture);
    selectAll(&session.selection, totalRows(terminal), terminal.columns);
    endsNamedOnReturn(session, terminal);
}

// Empty when the stored selection resolves to nothing in the current buffer.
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
    // Points into the local optional, so `bound` must not be used after this function returns.
    bound.bounds = &*bounds;
    bound.mode = session.selection.mode;
    // A rectangle's rows are separate pieces even where the text wraps, so each gets its own line;
    // in the other modes wrapped rows are joined.
    const SoftWrapNewline softWrap =
        session.selection.mode == SelectionMode::rectangular ? SoftWrapNewline::on : SoftWrapNewline::off;
    appendSelectionText(out, &*bounds, session.selection.mode, terminal.columns, cellAt, &bound, textCellAt, &bound,
        softWrap, rowWrappedAt, &bound, rowExtentAt, &bound, plainCellsAt, &bound);
    return out;
}

std::string copiedText(Session& session, Terminal& terminal)
{
    // Right-to-left copies go through the styled path because the line reversal works on styled
    // runs; only the plain flavour is kept, so colours are turned off.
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
    // Reversal comes before emission so that every flavour produced from the runs has the same
    // order.
    if (terminal.rightToLeftCopy)
        reverseCopyLines(runs);
    return emitStyledFlavors(runs, flavors);
}

} // namespace Halcyrune::Selection

namespace Halcyrune::Selection {

// On the alternate screen visible rows are buffer rows already. Otherwise, with 100 history rows
// and a resolved offset of 30, visible row 5 is buffer row 75. The result is not limited to the
// buffer.
int selectionBufferRowOf(const Terminal& terminal, int visibleRow, int viewOffset)
{
    if (onAlternate(terminal))
        return visibleRow;
    return historyOf(terminal) + visibleRow - Screen::resolvedViewOffset(&terminal, viewOffset);
}

// Maps the bottom half of a double-height pair to its top half, so both halves select the same
// text. A bottom half without a top half above it stays as it is.
int selectionRowOf(const Terminal& terminal, int bufferRow)
{
    if (screenRowLineAttribute(terminal, bufferRow) == LineAttribute::doubleHeightBottom
        && screenRowLineAttribute(terminal, bufferRow - 1) == LineAttribute::doubleHeightTop)
        return bufferRow - 1;
    return bufferRow;
}

int selectionVisibleRowOf(const Terminal& terminal, int visibleRow, int viewOffset)
{
    const int bufferRow = selectionBufferRowOf(terminal, visibleRow, viewOffset);
    // Moves the visible row by the same amount as the buffer row: if visible row 8 is a bottom
    // half, the result is 7. For visible row 0 the result can be -1, which selectionBufferRowOf
    // still turns into the right row on the scrolled-back or normal view.
    return visibleRow - (bufferRow - selectionRowOf(terminal, bufferRow));
}

int logicalColumnUnderScreenCell(const Terminal& terminal, int visibleRow, int viewOffset, int column)
{
    const LineAttribute attribute
        = screenRowLineAttribute(terminal, selectionBufferRowOf(terminal, visibleRow, viewOffset));
    // Each character of a double-sized row covers two screen columns. At 80 columns, screen column
    // 79 is logical column 39, the last one; on other rows the column is returned unclamped.
    if (isDoubleSized(attribute))
        return std::clamp(column / 2, 0, std::max(terminal.columns / 2 - 1, 0));
    return column;
}

// A row's wrapped flag says that it continues on the next row, so the upward walk asks about the
// row above and the downward walk about the current last row. If rows 4 and 5 are wrapped and row
// 6 is not, any of the three gives 4 to 6. The range tests come first to keep the lookups inside
// the buffer.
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

bool beginGesture(Session& session, Terminal& terminal, int visibleRow, int column, int clickCount, int viewOffset,
    const GestureStyle& style, double x, double y)
{
    // A press reported to the application leaves the session entirely untouched.
    if (style.pressReported)
        return false;
    const bool synchronized = synchronizeBufferRows(session, terminal);
    // The style and press row must be stored before gestureBegin, because boundBeginCharacter and
    // boundBeginWord read them from the session.
    session.style = style;
    const int row = selectionVisibleRowOf(terminal, visibleRow, viewOffset);
    session.pressBufferRow = session.dragBufferRow = selectionBufferRowOf(terminal, row, viewOffset);
    session.caretArmed = 0;
    GestureContext context {&session, &terminal, viewOffset, x, y};
    BoundOperations operations(context);
    const bool changed = gestureBegin(&session.gesture, &operations, row,
        logicalColumnUnderScreenCell(terminal, visibleRow, viewOffset, column), clickCount,
        static_cast<GestureMode>(style.gestureMode == 1 ? 1 : 0));
    // A double click that selected a word inside a run is dragged caret to caret, so that the words it
    // extends over start and end between letters as well.
    const SelectionState& s = session.selection;
    if (session.gesture.clickCount == 2 && style.gestureMode != 1 && s.active && (s.startLetter > 0 || s.endLetter > 0)) {
        CaretResolution anchor;
        anchor.row = s.anchorRow;
        anchor.column = s.anchorColumn;
        anchor.lineColumn = caretLineColumn(terminal, s.anchorRow, s.anchorColumn);
        anchor.letter = s.startLetter;
        // The end caret stands after the last selected letter. A head at column 7 with end letter
        // 0 gives column 8, letter 0; with end letter 2 it gives column 7, letter 2.
        anchor.endColumn = s.headColumn + (s.endLetter == 0 ? 1 : 0);
        anchor.endLetter = s.endLetter;
        configureCharacterCaretGesture(session, terminal, anchor);
        // Caret drags record the screen cell as given, not the mapped row and column passed to
        // gestureBegin; dragGesture's caret branch does the same.
        session.gesture.dragRow = visibleRow;
        session.gesture.dragColumn = column;
        session.dragBufferRow = selectionBufferRowOf(terminal, visibleRow, viewOffset);
        session.pointerX = x;
        session.pointerY = y;
    }
    endsNamedOnReturn(session, terminal);
    return changed || synchronized;
}

namespace {

// A double click dragged while its caret gesture is armed: the selection runs from the pressed word to
// the near end of the word under the pointer.
bool dragDoubleClickByCarets(Session& session, Terminal& terminal, int row, int column, int viewOffset, double x,
    double y)
{
    // The word under the pointer is found by a simulated press on a copy, so the real selection
    // keeps its anchor until the caret drag moves it.
    Session scratch = session;
    GestureContext context {&scratch, &terminal, viewOffset, x, y};
    boundBeginWord(&context, row, column);
    const std::optional<SelectionBounds> word = resolveBounds(scratch, terminal);
    if (!word)
        return false;
    const auto startKey = std::tuple(word->startRow, word->startColumn, word->startLetter);
    const auto anchorKey = std::tuple(session.pressBufferRow, session.caretAnchorColumn, session.caretAnchorLetter);
    CaretResolution caret;
    // Tuples compare by row, then column, then letter, which is reading order. With the anchor at
    // row 10, column 5, a word at columns 1 to 3 puts the caret at 1, and one at columns 8 to 11
    // puts it at 12. Over the pressed word itself the starts are equal, so the caret goes to its
    // end and the word stays selected.
    if (startKey < anchorKey) {
        caret.row = word->startRow;
        caret.column = caret.endColumn = word->startColumn;
        caret.letter = caret.endLetter = word->startLetter;
    } else {
        caret.row = word->endRow;
        caret.column = caret.endColumn = word->endColumn + (word->endLetter == 0 ? 1 : 0);
        caret.letter = caret.endLetter = word->endLetter;
    }
    caret.lineColumn = caretLineColumn(terminal, caret.row, caret.column);
    return dragCharacterCaretGesture(session, terminal, caret, viewOffset);
}

} // namespace

bool dragGesture(Session& session, Terminal& terminal, int visibleRow, int column, int viewOffset, double x, double y)
{
    const bool synchronized = synchronizeBufferRows(session, terminal);
    const int row = selectionVisibleRowOf(terminal, visibleRow, viewOffset);
    const int logicalColumn = logicalColumnUnderScreenCell(terminal, visibleRow, viewOffset, column);
    bool changed = false;
    // Taken only when beginGesture armed carets for a double click; all other drags in this
    // function go through the cell-based operations.
    if (session.caretArmed && session.gesture.clickCount == 2) {
        changed = dragDoubleClickByCarets(session, terminal, row, logicalColumn, viewOffset, x, y);
        session.gesture.dragRow = visibleRow;
        session.gesture.dragColumn = column;
        session.dragBufferRow = selectionBufferRowOf(terminal, visibleRow, viewOffset);
        session.pointerX = x;
        session.pointerY = y;
    } else {
        GestureContext context {&session, &terminal, viewOffset, x, y};
        BoundOperations operations(context);
        changed = gestureDrag(&session.gesture, &operations, row, logicalColumn);
        // The drag row is recorded only while the gesture is still open after the call.
        if (session.gesture.open)
            session.dragBufferRow = selectionBufferRowOf(terminal, row, viewOffset);
    }
    endsNamedOnReturn(session, terminal);
    return changed || synchronized;
}

// Closes the gesture but keeps the selection, and tells whether anything is selected.
bool endGesture(Session& session)
{
    session.gesture.open = 0;
    return hasSelection(&session.selection);
}

bool isGestureOpen(const Session& session)
{
    return session.gesture.open != 0;
}

// Expects a row and logical column that are already mapped: unlike dragGesture it neither
// synchronizes rows nor adjusts for double-sized lines, and it leaves dragBufferRow alone.
bool dragGestureCell(Session& session, const Terminal& terminal, int visibleRow, int logicalColumn, int viewOffset)
{
    GestureContext context {&session, &terminal, viewOffset};
    BoundOperations operations(context);
    return gestureDrag(&session.gesture, &operations, visibleRow, logicalColumn);
}

bool clearSelectionForReportedPress(Session& session, const GestureStyle& style)
{
    // With a reported press the selection and gesture are kept; otherwise the gesture is reset
    // even when there was no selection to drop, and the result reports only the selection.
    if (style.pressReported)
        return false;
    const bool dropped = clearForUserInput(&session.selection);
    gestureReset(&session.gesture);
    return dropped;
}

} // namespace Halcyrune::Selection
