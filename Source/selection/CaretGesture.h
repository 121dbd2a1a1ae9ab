#pragma once

// Selecting between carets rather than cells: a caret is the position before a cell, moved some letters
// into the cell's run (several letters may share a cell of a proportional run). A session's caret
// gesture is armed at a press and extends the selection caret to caret while the pointer moves.

#include <cstdint>

#include "selection/Session.h"

namespace Halcyrune::Selection {

// A pointer position resolved to the carets before and after the character under it.
struct CaretResolution {
    std::int32_t row = 0; // buffer row
    std::int32_t column = 0; // caret column before the character, 0..columns
    std::int32_t lineColumn = 0; // column, or 0 when the row has no printed cell
    std::int32_t letter = 0; // letters of the run before that caret
    std::int32_t endColumn = 0; // caret column after the character
    std::int32_t endLetter = 0; // letters before that caret
};

// The carets around the character under the pointer of a visible row. column is the caret the pointer
// is nearest to, used as it is where x (cells, fractions included) is unknown or the cell holds no run
// with placed letters; x and y NaN when unknown. On a double-width or double-height row both are halved.
// Inside a rich-text block (x and y both known) the carets are those of the block's characters.
CaretResolution resolveSelectionCaret(const Terminal& terminal, int viewOffset, int visibleRow, int column);
CaretResolution resolveSelectionCaret(const Terminal& terminal, int viewOffset, int visibleRow, int column, double x);
CaretResolution resolveSelectionCaret(
    const Terminal& terminal, int viewOffset, int visibleRow, int column, double x, double y);

// The caret's lineColumn on a buffer row.
std::int32_t caretLineColumn(const Terminal& terminal, int bufferRow, int column);
// Arms the caret gesture at the carets of an open gesture.
void configureCharacterCaretGesture(Session& session, const Terminal& terminal, const CaretResolution& caret);
// Extends the armed caret gesture's selection to the caret; true when it did.
bool dragCharacterCaretGesture(Session& session, Terminal& terminal, const CaretResolution& caret, int viewOffset);
// A caret selection from one point to another, as a press at the first and a drag to the second (cells
// with fractions: x in columns, y in screen rows; the view at the bottom).
void selectBetweenPoints(Session& session, Terminal& terminal, double x1, double y1, double x2, double y2);

} // namespace Halcyrune::Selection
