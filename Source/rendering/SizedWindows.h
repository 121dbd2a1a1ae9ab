#pragma once

// Sized text draws a character at a multiple (and fraction) of the cell size over several cells. Each cell
// is one tile, a cell-sized window of a larger glyph, the master; these functions draw the master and cut a
// tile's window out of it.

#include <cstdint>
#include <span>
#include <vector>

#include "rendering/GlyphRasterizer.h"

namespace Halcyrune::Rendering {

// One tile of a sized character, a 64-bit word read byte by byte from the least significant:
// 0 scale (0 and 1 both mean 1), 1 the tile's row, 2 its column, 3 width mode (1 normal, 2 double width),
// 4 fraction numerator (0 none), 5 fraction denominator, 6 whether the renderer takes the horizontal
// advance from its atlas cell width.
struct SizedTile {
    std::uint64_t word = 0;

    static constexpr SizedTile make(std::uint8_t scale, std::uint8_t row, std::uint8_t column,
                                    std::uint8_t widthMode, std::uint8_t numerator = 0,
                                    std::uint8_t denominator = 0, std::uint8_t advanceFromAtlas = 0)
    {
        const std::uint8_t bytes[] = {scale, row, column, widthMode, numerator, denominator, advanceFromAtlas};
        std::uint64_t word = 0;
        for (int i = 0; i < 7; ++i)
            word |= std::uint64_t(bytes[i]) << (8 * i);
        return {word};
    }

    constexpr std::uint8_t byte(int index) const { return std::uint8_t(word >> (8 * index)); }
    // The same tile word naming another window: its row and column replaced.
    constexpr SizedTile at(std::uint8_t windowRow, std::uint8_t windowColumn) const
    {
        return {(word & ~std::uint64_t(0xFFFF00)) | std::uint64_t(windowRow) << 8 | std::uint64_t(windowColumn) << 16};
    }
    constexpr std::uint8_t scale() const { return byte(0); }
    constexpr int effectiveScale() const { return scale() > 1 ? scale() : 1; }
    constexpr std::uint8_t row() const { return byte(1); }
    constexpr std::uint8_t column() const { return byte(2); }
    constexpr std::uint8_t widthMode() const { return byte(3); }
    constexpr bool doubleWidth() const { return widthMode() == 2; }
    constexpr std::uint8_t numerator() const { return byte(4); }
    constexpr std::uint8_t denominator() const { return byte(5); }
    constexpr bool advanceFromAtlas() const { return byte(6) != 0; }
    // A fraction counts only when it is a proper one.
    constexpr bool hasFraction() const { return numerator() != 0 && numerator() < denominator(); }

    friend constexpr bool operator==(SizedTile, SizedTile) = default;
};

// The tile of a character at scale × numerator / denominator: a plain scale when the product is whole,
// else the scale with the reduced fraction. Only the scale, width mode and fraction bytes are set.
SizedTile fractionalSizedTile(std::uint8_t scale, std::uint8_t numerator, std::uint8_t denominator);

// The master behind a tile. A double-width tile widens through the face's width axis when it has room and
// that makes the glyph wider, and stretches only by what the axis did not give.
SizedMaster selectSizedMaster(SizedTile tile, WidthAxisRoom room, double advanceAtCurrentAxis,
                              double advanceAtWidenedAxis);

// The window a tile fills: the atlas cell (twice as wide for a wide window) with its insets, the font's cell
// height, one tile's horizontal advance, and whether the window drops by the room the inner height leaves
// under the font's cell height.
struct SizedWindowCanvas {
    int width = 0;
    int height = 0;
    int insetX = 0;
    int insetY = 0;
    float cellHeight = 0;
    float advance = 0;
    bool dropToCellHeight = false;
};

// Draws the master of the tile into the scratch and copies the tile's window into the mask (at least
// width × height bytes). The low 3 bits of the phase move the window left in eighths of a pixel.
bool rasteriseSizedWindow(GlyphRasterizer& rasterizer, std::uint32_t codePoint, FontFace face,
                          std::uint32_t weight, SizedTile tile, std::uint32_t phase,
                          const SizedWindowCanvas& canvas, std::vector<std::uint8_t>& scratch,
                          std::span<std::uint8_t> mask);

// The same for a colour cluster: an edge × edge RGBA window of the master; a window beyond the master is
// transparent.
bool rasteriseSizedColorWindow(GlyphRasterizer& rasterizer, std::span<const std::uint32_t> codePoints,
                               SizedTile tile, int edge, std::vector<std::uint8_t>& scratch,
                               std::span<std::uint8_t> rgba);

} // namespace Halcyrune::Rendering
