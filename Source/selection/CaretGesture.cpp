#include "selection/CaretGesture.h"

#include <algorithm>

#include "screen/RowViews.h"
#include "selection/BoundContext.h"
#include "vt/Terminal.h"

namespace Halcyrune::Selection {

namespace {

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
    out.row = std::clamp(caret.row, 0, totalRows(terminal) - 1);
    out.column = std::clamp(caret.column, 0, columns);
    out.letter = out.column < columns && caret.letter > 0 ? caret.letter : 0;
    out.endColumn = std::min(std::max(caret.endColumn, out.column), columns);
    out.endLetter = out.endColumn < columns && caret.endLetter > 0 ? caret.endLetter : 0;
    return out;
}

std::int64_t orderKey(int row, int column, int letter, int columns)
{
    return (static_cast<std::int64_t>(row) * (columns + 1) + column) * 4097 + letter;
}

int visibleRowOfBufferRow(const Terminal& terminal, int bufferRow, int viewOffset)
{
    if (onAlternate(terminal))
        return bufferRow;
    return bufferRow - historyOf(terminal) + Screen::resolvedViewOffset(&terminal, viewOffset);
}

} // namespace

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
    session.caretAnchorLineColumn = caret.lineColumn;
    session.caretAnchorLetter = session.caretLetter = c.letter;
    session.caretAnchorEndColumn = c.endColumn;
    session.caretAnchorEndLetter = c.endLetter;
    session.caretArmed = 1;
}

bool dragCharacterCaretGesture(Session& session, Terminal& terminal, const CaretResolution& caret, int viewOffset)
{
    synchronizeBufferRows(session, terminal);
    const int total = totalRows(terminal);
    const int columns = terminal.columns;
    if (!session.gesture.open || total <= 0 || columns <= 0 || !session.caretArmed)
        return false;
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
    session.gesture.dragColumn = std::min(c.column, columns - 1);
    session.dragBufferRow = c.row;
    session.caretColumn = c.column;
    session.caretLetter = c.letter;
    endsNamedOnReturn(session, terminal);
    return true;
}

} // namespace Halcyrune::Selection
