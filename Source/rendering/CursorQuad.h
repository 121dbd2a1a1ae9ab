#pragma once

// Where the text cursor is drawn: a bar, an underline or a block, filled when the window has focus and a
// hollow box when it does not. Overlay assembly draws it; whoever needs the caret's place (input methods,
// accessibility) asks the same function.

#include <cstdint>

#include "rendering/FrameRecords.h"
#include "rendering/OverlayQuad.h"

namespace Halcyrune::Rendering {

struct CursorQuadParameters {
    std::int32_t column = 0;
    std::int32_t row = 0;
    std::int32_t rows = 0;
    std::int32_t columns = 0;
    bool doubleWidth = false;
    std::int32_t widthInCells = 1;
    CursorShape shape = CursorShape::Block;
    float opacity = 0;
    bool focused = false;
    bool fractional = false;
    float fractionalColumn = 0;
    float fractionalRow = 0;
    float cellWidth = 0;
    float cellHeight = 0;
    float originX = 0;
    float originY = 0;
    OverlayColor color;
    double referenceCellHeight = 0; // the cell height at scale 1; 0 unknown
    double insetBase = 0; // how far bars and underlines stay inside the cell, at scale 1, doubled
    double caretAspectRatio = 0; // the toolkit caret's width over its height
    std::int32_t caretPixelGrid = 0; // above 0: the bar is a toolkit caret snapped to this pixel grid
};

// The parameters of a captured cursor on a grid of rows × columns cells whose top-left lies at the origin;
// the caret's offset inside a rich-text block moves it. The toolkit caret and the insets stay unset.
CursorQuadParameters cursorQuadParameters(const CursorRenderState& cursor, std::int32_t rows, std::int32_t columns,
    float cellWidth, float cellHeight, float originX, float originY);

// Fills `quad` and answers true when the cursor draws anything; a focused block on a whole cell draws
// nothing here because the walk paints it into the cell.
bool buildCursorQuad(const CursorQuadParameters& parameters, OverlayQuad& quad);

} // namespace Halcyrune::Rendering
