#pragma once

// The built-in bitmap face as a glyph rasterizer at a whole-number scale: the last resort for every code
// point of the Basic Multilingual Plane. Clusters, sized masters and scaled glyphs go through the base
// class's defaults.

#include <cstdint>
#include <span>

#include "rendering/GlyphRasterizer.h"
#include "rendering/Unifont.h"

namespace Halcyrune::Rendering {

// The face metrics of the bitmap face at a scale, with half the extra line spacing.
FaceMetrics unifontFaceMetricsForScale(int scale, int lineSpacing);

class UnifontRasterizer final : public GlyphRasterizer {
public:
    // The scale is at least 1 and the extra line spacing at least 0; tracking is extra letter spacing.
    UnifontRasterizer(int scale, int lineSpacing, int tracking);
    // The same over another face than the built-in one.
    UnifontRasterizer(int scale, int lineSpacing, int tracking, const Unifont::Face& face);

    CellMetrics cellMetrics() const override;
    FaceMetrics faceMetrics() const override;
    bool rasterizeGlyph(std::uint32_t codePoint, FontFace face, std::uint32_t weight, int width, int height,
                        std::uint8_t* mask) override;
    // The built-in proportional strikes are not part of the face yet: no proportional face, and the
    // proportional operations draw nothing.
    bool hasProportionalFace() const override;
    int shapeProportionalRun(std::span<const std::uint32_t> codePoints, FontFace face,
                             std::span<ProportionalShapedGlyph> glyphs) override;
    bool rasteriseProportionalRun(std::span<const ProportionalShapedGlyph> glyphs, FontFace face, int width,
                                  int height, std::span<std::uint8_t> mask) override;
    bool rasteriseSizedProportionalRun(std::span<const ProportionalShapedGlyph> glyphs, FontFace face,
                                       const SizedMaster& master, int width, int height,
                                       std::span<std::uint8_t> mask) override;

    // Clears the canvas (at least canvasWidth × canvasHeight bytes) and draws the glyph of the code point
    // (or of its stem donor) scaled into a cell of the given size centred in it; tiling pieces stretch over
    // the cell height and meet its edges. False when a size is not positive, the cell exceeds the canvas,
    // the mask is too small or the face has no glyph.
    bool rasterizeGlyphInCell(std::uint32_t codePoint, int cellWidth, int cellHeight, int canvasWidth,
                              int canvasHeight, std::span<std::uint8_t> mask) const;

    int scale() const { return pixelScale; }

private:
    const Unifont::Face* face;
    int pixelScale;
    int lineSpacing;
    int tracking;
};

} // namespace Halcyrune::Rendering
