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

// The caret's lineColumn on a buffer row.
std::int32_t caretLineColumn(const Terminal& terminal, int bufferRow, int column);
// Arms the caret gesture at the carets of an open gesture.
void configureCharacterCaretGesture(Session& session, const Terminal& terminal, const CaretResolution& caret);
// Extends the armed caret gesture's selection to the caret; true when it did.
bool dragCharacterCaretGesture(Session& session, Terminal& terminal, const CaretResolution& caret, int viewOffset);

} // namespace Halcyrune::Selection
