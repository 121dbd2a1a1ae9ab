#pragma once

// Stroke weights measured from a font's own box-drawing glyphs, so that procedurally drawn box characters
// match the font's. A profile is a plain value: measured once per font and cell size by its owner, copied
// into atlas geometry and frames, and read by the geometry step. All zero means nothing was measured.

#include <cstdint>
#include <span>

namespace Halcyrune::Rendering {

class GlyphRasterizer;

namespace BoxDrawing {

// One single stroke: its centre and thickness as fractions of the cell height (horizontal strokes) or
// width (vertical strokes), from the top or left edge.
struct BoxStrokeBand {
    bool measured = false;
    float position = 0;
    float thickness = 0;
    friend constexpr bool operator==(const BoxStrokeBand&, const BoxStrokeBand&) = default;
};

// A double stroke: the middle between its strokes, their mean thickness and the blank between them, all
// fractions of the cross dimension.
struct BoxDoubleBand {
    bool measured = false;
    float centre = 0;
    float thickness = 0;
    float gap = 0;
    friend constexpr bool operator==(const BoxDoubleBand&, const BoxDoubleBand&) = default;
};

// Measured from U+2500, U+2502, U+2501, U+2503, U+2550 and U+2551.
struct BoxStrokeProfile {
    BoxStrokeBand lightHorizontal;
    BoxStrokeBand lightVertical;
    BoxStrokeBand heavyHorizontal;
    BoxStrokeBand heavyVertical;
    BoxDoubleBand doubleHorizontal;
    BoxDoubleBand doubleVertical;
    friend constexpr bool operator==(const BoxStrokeProfile&, const BoxStrokeProfile&) = default;
};

// A horizontal stroke is scanned row by row, a vertical one column by column.
enum class BandOrientation : std::uint8_t { horizontal = 0, vertical = 1 };

// Scans a width × height coverage bitmap for one stroke across its middle third: one run of inked lines
// fills `single`, two runs of about equal length fill `doubled`; anything else, a bitmap too small for
// its size, or a null target leaves the target untouched.
void scanBand(std::span<const std::uint8_t> coverage, int width, int height, BandOrientation orientation,
    BoxStrokeBand* single, BoxDoubleBand* doubled);

// U+2500, U+2502, U+2501, U+2503, U+2550, U+2551: the glyphs a profile is measured from, in this order.
std::span<const std::uint32_t> boxStrokeReferenceCodePoints();

// Draws the six reference glyphs with the rasterizer (regular face, configured weight) at width × height
// and scans each; a glyph that is not drawn leaves its band unmeasured.
BoxStrokeProfile measureBoxStrokeProfile(GlyphRasterizer& rasterizer, int width, int height);

// Folds one reference glyph's bitmap into the profile; a band that does not come out measured keeps what
// it held. A null profile or a code point that is not a reference does nothing.
void foldBoxReferenceScan(
    BoxStrokeProfile* profile, std::uint32_t codePoint, std::span<const std::uint8_t> coverage, int width, int height);

} // namespace BoxDrawing
} // namespace Halcyrune::Rendering
