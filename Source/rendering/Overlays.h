#pragma once

// Overlay assembly: after the cell walk, everything drawn on top of the text is appended to the overlay
// list in a fixed order of tiers, each drawn over the one before: the veil, the right-edge guide, search
// matches, the focused search pill, hilite regions, trigger highlights, the selection, prompt marks, the
// cursor and the password lock.

#include <cstdint>
#include <span>

#include "rendering/FrameRecords.h"
#include "rendering/InstanceRecords.h"
#include "rendering/OverlayQuad.h"
#include "vt/TermPalette.h"

namespace Halcyrune::Rendering {

// What overlay assembly reads, filled by the builder from the frame's build inputs.
struct OverlayAssemblyInputs {
    std::int32_t columns = 0;
    std::int32_t rows = 0;
    float cellWidth = 0;
    float cellHeight = 0;
    float originX = 0; // the grid's top-left inside the frame
    float originY = 0;
    float frameWidth = 0;
    float frameHeight = 0;
    const LineAttribute* lineAttributes = nullptr; // one per row; null all single
    float guideLineWidth = 0;
    bool bitmapFace = false; // the built-in bitmap face is active
    float veilAlpha = 0;
    bool rightEdgeGuide = false;
    PaletteRGB defaultTextColor; // the default foreground, or the default background in reverse video
    std::span<const SelectionRowSpan> otherSearchMatches;
    std::span<const SelectionRowSpan> focusedSearchMatches;
    RGBA focusedSearchMatchColor; // the tier is drawn only when its alpha is above 0
    float focusedMatchAge = -1; // seconds since the focused match changed; negative unknown
    std::span<const SelectionRowSpan> hiliteRegions;
    std::span<const SelectionRowSpan> triggerHighlights;
    std::span<const SelectionRowSpan> selection; // empty when the selection is painted into the cells
    RGBA selectionColor;
    // Rows laid out letter by letter: rows × columns extents (pixels from the grid origin) and one flag per
    // row, non-zero where the extents apply; both empty without letter layout.
    std::span<const LetterExtent> letterExtents;
    std::span<const std::uint8_t> letterRowFlags;
    // The cursor, its column and width already those of the whole character under it.
    CursorRenderState cursor;
    bool statusRowPresent = false; // the last row is the status row
    float referenceCellHeight = 0; // the cell height at scale 1
    float cursorInsetBase = 0; // see CursorQuadParameters::insetBase
    double caretAspectRatio = 0;
    std::int32_t caretPixelGrid = 0; // 0 or less: the bar is not snapped
    RGBA promptMarkColor; // overrides the first kind's colour when its alpha is not 0
    const std::uint8_t* rowMarks = nullptr; // one per row; promptMarkBit and secondKindMarkBit
    FrameFaceMetrics faceMetrics;
    bool passwordLockEnabled = false;
    bool passwordEntry = false; // the terminal reports a password prompt
    const TermPalette* palette = nullptr; // may be null
};

// Appends the overlay records of every tier to `out` in order and answers how many it wanted to write;
// a record whose index is not below out.size() is counted but not written.
int assembleOverlays(const OverlayAssemblyInputs& inputs, std::span<OverlayInstance> out);

} // namespace Halcyrune::Rendering
