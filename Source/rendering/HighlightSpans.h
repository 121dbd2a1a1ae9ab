#pragma once

// Everything highlighted over the text as visible-row spans: search matches, what output triggers marked
// and the region of hilite mouse tracking, each gathered from the terminal before a frame is captured and
// drawn as one quad per span in a colour of its kind. Also the bookkeeping that tells which rows to repaint
// when a selection painted into the cells changes.

#include <cstdint>
#include <span>

#include "rendering/FrameDamage.h"
#include "rendering/FrameRecords.h"
#include "rendering/OverlayQuad.h"
#include "text/FallibleVector.h"

namespace Halcyrune {
struct Terminal;
}

namespace Halcyrune::Rendering {

using RowSpanList = FallibleVector<SelectionRowSpan>;

inline constexpr OverlayColor triggerHighlightColor {0.62f, 0.4f, 0.95f, 0.34f};
inline constexpr OverlayColor hiliteRegionColor {0.85f, 0.65f, 0.3f, 0.35f};

// Collectors: each empties `spans`, then appends the spans in view with the view scrolled back
// `viewOffset` rows (negative counts as 0; ignored on the alternate screen). A span that cannot be stored
// is dropped.
void collectSearchMatchRowSpans(const Terminal& terminal, int viewOffset, RowSpanList& spans);
void collectOtherSearchMatchRowSpans(const Terminal& terminal, int viewOffset, RowSpanList& spans);
void collectTriggerHighlightRowSpans(const Terminal& terminal, int viewOffset, RowSpanList& spans);
void collectHiliteRegionRowSpans(const Terminal& terminal, int viewOffset, RowSpanList& spans);

// The spans of a hilite region given 1-based as the application answered it: the start row from the start
// column to the end of the row, every later row through `lastRow` whole. Rows are shifted by `rowOffset`
// and kept only in view; answers how many spans were written, at most `capacity`.
int hiliteRegionRowSpans(int startColumn, int startRow, int firstRow, int lastRow, int rows, int columns, int rowOffset,
    SelectionRowSpan* output, int capacity);

// Quads over columns first to last of a visible row; false (and `quad` untouched) when last is before
// first.
bool triggerHighlightQuadAtVisibleRow(
    int row, int first, int last, float cellWidth, float cellHeight, float originX, float originY, OverlayQuad& quad);
bool hiliteRegionQuadAtVisibleRow(
    int row, int first, int last, float cellWidth, float cellHeight, float originX, float originY, OverlayQuad& quad);

// The selection as it was last painted into the cell backgrounds.
struct BakedSelection {
    RowSpanList spans;
    RGBA color;
};

// Marks in `damageRows` the rows a repaint of the selection must redraw, and records the new selection as
// the baked one. Nothing is marked when neither spans nor colour changed and nothing scrolled; after a
// scroll the rows the old selection moved to are redrawn too.
void markBakedSelectionRows(BakedSelection& baked, std::span<const SelectionRowSpan> spans, const RGBA& color,
    const FrameDamage& damage, std::span<std::uint8_t> damageRows);

} // namespace Halcyrune::Rendering
