#pragma once

// The built-in bitmap face as a glyph rasterizer at a whole-number scale: the last resort for every code
// point of the Basic Multilingual Plane. Clusters, sized masters and scaled glyphs go through the base
// class's defaults. Proportional text is drawn from the built-in proportional face (its strikes at scales 1
// and 2, its outlines above), with the bitmaps for what that face lacks.

#include <cstdint>
#include <span>

#include "rendering/GlyphRasterizer.h"
#include "rendering/ProportionalOutline.h"
#include "rendering/ProportionalStrike.h"
#include "rendering/Unifont.h"

namespace Halcyrune::Rendering {

// The face metrics of the bitmap face at a scale, with half the extra line spacing.
FaceMetrics unifontFaceMetricsForScale(int scale, int lineSpacing);

// The strike that proportional text at a scale is measured with, and the whole multiple of it that the
// scale is: scale 1 is size 1, scale 2 size 2, other even scales size 2 × scale / 2, odd ones size 1 × scale.
struct ProportionalStrikePair {
    int size = 1;
    int multiplier = 1;
};
ProportionalStrikePair proportionalStrikePairForScale(int scale);

class UnifontRasterizer final : public GlyphRasterizer {
public:
    // The scale is at least 1 and the extra line spacing at least 0; tracking is extra letter spacing.
    UnifontRasterizer(int scale, int lineSpacing, int tracking);
    // The same over another face than the built-in one.
    UnifontRasterizer(int scale, int lineSpacing, int tracking, const Unifont::Face& face);
    // The same over other faces than the built-in ones, proportional ones included.
    UnifontRasterizer(int scale, int lineSpacing, int tracking, const Unifont::Face& face,
                      const ProportionalStrike::StrikeSet& strikes, const ProportionalOutline::OutlineSet& outlines);

    CellMetrics cellMetrics() const override;
    FaceMetrics faceMetrics() const override;
    bool rasterizeGlyph(std::uint32_t codePoint, FontFace face, std::uint32_t weight, int width, int height,
                        std::uint8_t* mask) override;
    // The multiplier times the overhang of the scale's strike size.
    std::int32_t proportionalStripOverhangInPixels() const override;
    bool hasProportionalFace() const override;
    // Each code point gets its strike advance (plus kerning with the next one) times the multiplier; a
    // code point the strike lacks gets its bitmap width times the scale, and one without a bitmap becomes
    // U+FFFD. Variation selectors and joiners advance by 0.
    int shapeProportionalRun(std::span<const std::uint32_t> codePoints, FontFace face,
                             std::span<ProportionalShapedGlyph> glyphs) override;
    // Draws the run from the strike at subpixel phases at scales 1 and 2, from the outlines above, with the
    // baseline n × overhang + line spacing / 2 + 13.5 × scale from the top.
    bool rasteriseProportionalRun(std::span<const ProportionalShapedGlyph> glyphs, FontFace face, int width,
                                  int height, std::span<std::uint8_t> mask) override;
    // A whole-number master g draws the run g times larger (twice as wide again for double width); a
    // fractional master fails.
    bool rasteriseSizedProportionalRun(std::span<const ProportionalShapedGlyph> glyphs, FontFace face,
                                       const SizedMaster& master, int width, int height,
                                       std::span<std::uint8_t> mask) override;

    // Clears the canvas (at least canvasWidth × canvasHeight bytes) and draws the glyph of the code point
    // (or of its stem donor) scaled into a cell of the given size centred in it; tiling pieces stretch over
    // the cell height and meet its edges. False when a size is not positive, the cell exceeds the canvas,
    // the mask is too small or the face has no glyph.
    bool rasterizeGlyphInCell(std::uint32_t codePoint, int cellWidth, int cellHeight, int canvasWidth,
                              int canvasHeight, std::span<std::uint8_t> mask) const;

    // Draws the glyphs' outlines at the pixels per em, stretched horizontally by x scale, on the baseline;
    // pens advance by advance × advance scale. A glyph without an outline is drawn from the bitmaps,
    // enlarged by the row factor (and by x scale across). False when the mask is not width × height or a
    // glyph has neither an outline nor a bitmap.
    bool drawOutlines(std::span<const ProportionalShapedGlyph> glyphs, FontFace face, double xScale,
                      double baseline, double pixelsPerEm, double advanceScale, int rowFactor, int width,
                      int height, std::span<std::uint8_t> mask) const;

    int scale() const { return pixelScale; }

private:
    struct StrikeRun;
    bool drawStrikeRun(std::span<const ProportionalShapedGlyph> glyphs, FontFace face, const StrikeRun& run,
                       int width, int height, std::span<std::uint8_t> mask) const;
    bool drawBitmapGlyph(std::uint32_t codePoint, double x, double y, int xFactor, int yFactor, int width,
                         int height, std::uint8_t* mask) const;

    const Unifont::Face* face;
    const ProportionalStrike::StrikeSet* strikes;
    const ProportionalOutline::OutlineSet* outlines;
    int pixelScale;
    int lineSpacing;
    int tracking;
};

} // namespace Halcyrune::Rendering
