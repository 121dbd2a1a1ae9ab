#pragma once

// The selection as the renderers draw it: for each visible row the highlighted columns, written into
// an array the caller owns (sized by viewportSpanCapacity), and where the selection's two ends show.
// Cells of rich-text blocks are left out (the blocks draw their own highlight), a sized character is
// highlighted over its whole block, and a span over a scaled run says which of its letters are
// selected.

#include <cstdint>
#include <span>

#include "screen/SelectionState.h"
#include "selection/SelectionEngine.h"
#include "selection/SelectionRowSpan.h"
#include "text/RowMeta.h"

namespace Halcyrune {
struct Terminal;
} // namespace Halcyrune

namespace Halcyrune::Selection {

struct Session;

// The view over the buffer rows: topRow is the buffer row shown in visible row 0.
struct Viewport {
    std::int32_t rows = 0;
    std::int32_t columns = 0;
    std::int32_t topRow = 0;
};

// The first cell of the topmost span and the last cell of the bottommost, in visible rows and columns.
struct ViewportEnds {
    std::uint8_t valid = 0;
    std::int32_t startRow = 0;
    std::int32_t startColumn = 0;
    std::int32_t endRow = 0;
    std::int32_t endColumn = 0;
};

// The row's line attribute: 0 single, 1 double width, 2 double-height top, 3 double-height bottom.
using LineAttributeCallback = LineAttribute (*)(void* context, int row);

// The spans a view of rows × columns may need: 0 for an empty view.
int viewportSpanCapacity(int rows, int columns);

// The session's selection over the view scrolled back by viewOffset; the number of spans written.
// Runs with the pane's model lock held, like every session operation.
int viewportSpansAndEnds(Session& session, const Terminal& terminal, int viewOffset,
    std::span<Rendering::SelectionRowSpan> out, ViewportEnds& ends);
int viewportSpans(Session& session, const Terminal& terminal, int viewOffset,
    std::span<Rendering::SelectionRowSpan> out);

// The grid-neutral spans of resolved bounds over a view: one per selected visible row (letters only
// where a character selection starts or ends), both halves of a double-height line alike when the
// line-attribute callback is given, sorted by row. The flags and line-attribute callbacks may be null.
int collectViewportSpans(const SelectionBounds& bounds, SelectionMode mode, const Viewport& view, CellCallback cell,
    void* cellContext, FlagsCallback flags, void* flagsContext, std::span<Rendering::SelectionRowSpan> out,
    LineAttributeCallback lineAttribute, void* lineContext);

// A rectangle of cells that draws its own highlight, in visible rows.
struct CellRectangle {
    std::int32_t row = 0;
    std::int32_t column = 0;
    std::int32_t height = 1;
    std::int32_t width = 1;
};

// Cuts the first count spans (and the parts split off them) around the rectangles: a span over both
// sides of one is split, the right part appended while out has room; a span reaching into one ends
// before it, one inside it is emptied, one leaving it begins after it. Emptied spans stay in place
// (their last column before their first). Returns the new count.
int cutSpansAroundRectangles(
    std::span<Rendering::SelectionRowSpan> out, int count, std::span<const CellRectangle> rectangles);

// An active character selection between two cells given in screen rows, over buffer rows.
SelectionState characterSelectionOverVisibleRows(const Terminal& terminal, const SelectionBounds& onScreenRows);

} // namespace Halcyrune::Selection
