#pragma once

// The one glyph source of the renderer. Atlases, sheets and the cell walk ask a rasterizer for metrics,
// coverage masks, colour images and shaped runs through these operations.
//
// A coverage mask is caller-owned, width × height bytes, rows top to bottom without padding, 0 no ink and
// 255 full ink; a rasterizer clears it before drawing, so a failed or empty glyph leaves zeros. Colour
// images are straight-alpha RGBA, 4 bytes a pixel. Every operation answers false, 0 or nothing on failure;
// nothing is thrown for a missing font or glyph.

#include <cstdint>
#include <span>

#include "rendering/FontMetrics.h"
#include "vt/ClientTypes.h"

namespace Halcyrune::Rendering {

// The style face a glyph comes from: bit 0 bold, bit 1 italic.
enum class FontFace : std::uint8_t { regular = 0, bold = 1, italic = 2, boldItalic = 3 };

constexpr bool isBold(FontFace face) { return (static_cast<std::uint8_t>(face) & 1) != 0; }
constexpr bool isItalic(FontFace face) { return (static_cast<std::uint8_t>(face) & 2) != 0; }

// Which style faces a rasterizer has besides regular, which it always has.
struct StyleFaces {
    bool bold = false;
    bool italic = false;
    bool boldItalic = false;
};

// The nearest face a rasterizer has to the one asked for: bold italic falls to italic, then bold, then
// regular; italic and bold fall to regular.
FontFace nearestStyleFace(FontFace wanted, const StyleFaces& faces);

// The pen's weight code: 0 the configured weight, 1 to 7 the weight steps; anything above counts as 0.
constexpr std::uint32_t weightCode(std::uint32_t code) { return code < 8 ? code : 0; }

// The weight-axis value a code asks for (100 × code + 100), 0 for the configured weight.
constexpr double weightAxisValue(std::uint32_t code)
{
    const std::uint32_t step = weightCode(code);
    return step == 0 ? 0.0 : 100.0 * step + 100.0;
}

// Pixel metrics of the grid cell.
struct CellMetrics {
    float cellWidth = 0;
    float cellHeight = 0;
    float baseline = 0; // from the cell top
    float underlineThickness = 0;
    float underlinePosition = 0; // below the baseline
    float alternateUnderlineThickness = 0; // bold cells, when above 0
    float alternateUnderlinePosition = 0;
    float underlineOverhang = 0; // how far an underline may reach below the cell
    float curlyThickness = 0; // 0 falls back to underlineThickness
    float strikeThickness = 0;
    float alternateStrikeThickness = 0; // bold cells, when above 0
    float xHeight = 0;
    std::uint8_t skipInkEnabled = 0;
    std::uint8_t extendUnderlineUnderInk = 0;
    float skipInkRadius = 0;
    float glyphRasterScale = 0; // atlas pixels per frame pixel; 1 when not above 0
    float deviceScale = 0;
    float stripRasterScale = 0; // the same for ligature and proportional strips
    float underlineLift = 0; // raise of straight underlines
};

// The sized primary face.
struct FaceMetrics {
    double pixelSize = 0;
    float ascender = 0;
    float descender = 0; // positive
    float halfLineSpacing = 0;
    float bracketAscent = 0; // how far "[" reaches above the baseline, at least 0
    float bracketDescent = 0; // and below it, at least 0
};

// What an atlas sizes its slots from (pixels). Ink boxes: left edge from the pen, bottom from the baseline
// (upwards positive), width, height.
struct GlyphOverhangInputs {
    double cellAdvance = 0; // without tracking
    double ascender = 0;
    double descender = 0; // positive
    double cellHeight = 0;
    double inkLeft = 0;
    double inkBottom = 0;
    double inkWidth = 0;
    double inkHeight = 0;
    bool hasSymbolFace = false;
    double symbolInkLeft = 0;
    double symbolInkBottom = 0;
    double symbolInkWidth = 0;
    double symbolInkHeight = 0;
};

// How a glyph of sized text is drawn: at numerator / denominator of its size, widthFactor cells wide, at a
// width-axis value (0 none), stretched horizontally by what the axis could not give, and moved by the
// shifts (master pixels, y downwards) by a rasterizer that draws outlines.
struct SizedMaster {
    int numerator = 1;
    int denominator = 1;
    int widthFactor = 1;
    double widthAxis = 0;
    double horizontalStretch = 1;
    double xShift = 0;
    double yShift = 0;
};

// The width-axis value a face is at and the largest the axis allows; both 0 without a width axis.
struct WidthAxisRoom {
    double current = 0;
    double maximum = 0;
};

// The base class has no data and no virtual destructor: rasterizers are owned and destroyed through their
// concrete types.
class GlyphRasterizer {
public:
    // One glyph of a ligature-shaped run, whole pixels truncated toward zero; y offset upwards.
    struct ShapedGlyph {
        std::uint32_t glyph = 0;
        std::int32_t advance = 0;
        std::int32_t xOffset = 0;
        std::int32_t yOffset = 0;
        std::uint32_t cluster = 0; // the first code point it covers, at most 65535
    };

    // The columns [first, end) of one glyph's ink in a run image; both 0 without ink.
    struct GlyphInkExtent {
        std::int32_t first = 0;
        std::int32_t end = 0;
    };

    virtual CellMetrics cellMetrics() const = 0;
    virtual FontMetrics::FacePitch primaryFacePitch() const;
    virtual GlyphOverhangInputs glyphOverhang() const;
    virtual std::int32_t proportionalStripOverhangInPixels() const;
    virtual FaceMetrics faceMetrics() const = 0;
    virtual bool rasterizeGlyph(std::uint32_t codePoint, FontFace face, std::uint32_t weight, int width,
                                int height, std::uint8_t* mask) = 0;
    // Draws each code point but variation selectors and joiners and keeps the darkest coverage of a pixel.
    virtual bool rasterizeCluster(const std::uint32_t* codePoints, int count, FontFace face,
                                  std::uint32_t weight, int width, int height, std::uint8_t* mask);
    virtual bool rasterisesScaledGlyphsSharply() const;
    // Draws the glyph at its unscaled size and enlarges it by pixel repetition; the mask is left as it
    // was when that drawing fails.
    virtual bool rasterizeSizedMaster(std::uint32_t codePoint, FontFace face, std::uint32_t weight,
                                      const SizedMaster& master, int width, int height, std::uint8_t* mask);
    virtual WidthAxisRoom widthAxisRoom(FontFace face) const;
    virtual double cellAdvanceAtWidthAxis(FontFace face, double widthAxis);
    virtual bool hasColorGlyphs() const;
    virtual bool rasterizeColorCluster(const std::uint32_t* codePoints, int count, int edge,
                                       std::uint8_t* rgba);
    virtual bool hasLigatureShaping() const;
    virtual int shapeTextRun(std::span<const std::uint32_t> codePoints, std::uint32_t weight,
                             std::span<ShapedGlyph> glyphs);
    virtual int shapePrimaryRun(std::span<const std::uint32_t> codePoints, FontFace face, std::uint32_t weight,
                                std::span<ProportionalShapedGlyph> glyphs);
    virtual bool rasteriseShapedRun(std::span<const ShapedGlyph> glyphs, int width, int height,
                                    std::span<std::uint8_t> mask);
    virtual bool hasProportionalFace() const = 0;
    virtual int shapeProportionalRun(std::span<const std::uint32_t> codePoints, FontFace face,
                                     std::span<ProportionalShapedGlyph> glyphs) = 0;
    virtual bool rasteriseProportionalRun(std::span<const ProportionalShapedGlyph> glyphs, FontFace face,
                                          int width, int height, std::span<std::uint8_t> mask) = 0;
    virtual bool rasteriseSizedProportionalRun(std::span<const ProportionalShapedGlyph> glyphs, FontFace face,
                                               const SizedMaster& master, int width, int height,
                                               std::span<std::uint8_t> mask) = 0;
    virtual bool rasteriseShapedRunMeasured(std::span<const ShapedGlyph> glyphs, int width, int height,
                                            std::span<std::uint8_t> mask, std::span<GlyphInkExtent> extents);

protected:
    GlyphRasterizer() = default;
    GlyphRasterizer(const GlyphRasterizer&) = default;
    GlyphRasterizer& operator=(const GlyphRasterizer&) = default;
    ~GlyphRasterizer() = default;
};

// Variation selectors and joiners change how a cluster is drawn but have no glyph of their own.
constexpr bool isClusterModifier(std::uint32_t codePoint)
{
    return (codePoint >= 0xFE00 && codePoint <= 0xFE0F) || (codePoint >= 0xE0100 && codePoint <= 0xE01EF) ||
           codePoint == 0x200C || codePoint == 0x200D;
}

} // namespace Halcyrune::Rendering
