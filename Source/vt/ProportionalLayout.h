#pragma once

// The layout of a proportional run: shaped glyphs placed over a box of whole cells, aligned left,
// right, centred or justified, and the geometry questions asked of it (owning cell of each code point,
// cells the text covers, code point under a position). Pure functions: the text-sizing commands
// measure runs with them and the renderer draws runs from the same placements.

#include "vt/ClientTypes.h"

#include <cstdint>
#include <span>
#include <vector>

namespace Halcyrune::Rendering {

struct ProportionalGlyphPlacement {
    std::uint32_t glyph = 0;
    float x = 0;
    float yOffset = 0;
    std::uint16_t cluster = 0; // the first code point the glyph covers
};

struct ProportionalRunLayout {
    int placementCount = 0;
    double naturalWidth = 0; // pixels, justification included
    double startOffset = 0;  // pixels from the box's left edge to the text
};

// 0 left, 1 right, 2 centre, 3 justify.
enum class ProportionalAlignment : std::uint8_t {
    start = 0,
    end = 1,
    centre = 2,
    justify = 3,
};

// For each position 0..count, the extra pixels the spaces before it receive (spaces at either end of
// the text receive none).
void proportionalJustificationOffsets(std::span<const std::uint32_t> codePoints, double extraPerSpace,
                                      std::vector<double>& offsets);

ProportionalRunLayout layoutProportionalRun(std::span<const ProportionalShapedGlyph> glyphs,
                                            std::span<const std::uint32_t> codePoints, int cells, std::uint8_t alignment,
                                            double cellWidth, std::span<ProportionalGlyphPlacement> placements);

// The cell (0..cells - 1) in which each code point's glyph begins.
void proportionalRunCellOwners(std::span<const ProportionalGlyphPlacement> placements, const ProportionalRunLayout& layout,
                               int codePointCount, int cells, double cellWidth, std::span<std::uint16_t> owners);
// The cells the laid-out text itself covers, 1..max(cells, 1).
int proportionalRunTextCells(const ProportionalRunLayout& layout, int cells, double cellWidth);
// The first code point of the glyph under x (pixels from the box's left edge); the count at or past
// the end of the text.
int proportionalRunCodePointAt(std::span<const ProportionalGlyphPlacement> placements,
                               const ProportionalRunLayout& layout, int codePointCount, double x);

} // namespace Halcyrune::Rendering
