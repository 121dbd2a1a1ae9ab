#pragma once

// Search matches drawn over the text: every match as a soft rounded pill, and the focused match as a
// brighter pill with a glow and a ring that bounces briefly when the focus moves to it. Pills sit inside
// the row, inset from its top and bottom to hug the text's own height.

#include "rendering/InstanceRecords.h"
#include "rendering/OverlayQuad.h"

namespace Halcyrune::Rendering {

// How far pills stay inside their row, pixels.
struct SearchPillInsets {
    float top = 0;
    float bottom = 0;
    friend constexpr bool operator==(const SearchPillInsets&, const SearchPillInsets&) = default;
};

// The insets that centre a pill on text of the given height (textHeightB when above 0, else textHeightA),
// from the face's ascender and half line spacing at the reference height; none while anything is unknown.
SearchPillInsets searchPillInsets(float cellHeight, double referenceCellHeight, double metricScale, float ascender,
    float halfLineSpacing, float textHeightA, float textHeightB);

inline constexpr OverlayColor otherSearchMatchColor {0.6f, 0.6f, 0.62f, 0.3f};

// The focused match's colour when the theme sets none.
constexpr OverlayColor focusedSearchMatchColor()
{
    return {1.0f, 0.82f, 0.18f, 1.0f};
}

// The pill of a match that is not focused, over columns first to last of the visible row; false (and
// `quad` untouched) when last is before first. The second form also keeps the pill inside the insets.
bool otherSearchMatchQuadAtVisibleRow(
    int row, int first, int last, float cellWidth, float cellHeight, float originX, float originY, OverlayQuad& quad);
bool otherSearchMatchQuadAtVisibleRow(int row, int first, int last, float cellWidth, float cellHeight, float originX,
    float originY, const SearchPillInsets& insets, OverlayQuad& quad);

// The focused pill's scale `seconds` after the focus moved: a short damped bounce, 1 when unknown
// (negative) or settled.
float focusedPillScale(float seconds);

// The focused pill over pixels x0 to x1 of a row whose top is `rowTop`: the pill at `scale`, grown by its
// glow, in the focused colour with the ring colour packed into the alpha (red × 65536 + green × 256 + blue).
OverlayInstance focusedSearchPillRecord(float x0, float x1, float rowTop, float cellHeight,
    const SearchPillInsets& insets, float scale, const OverlayColor& color, std::uint32_t ringColor);

} // namespace Halcyrune::Rendering
