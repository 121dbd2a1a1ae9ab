#pragma once

// The procedural layer over the font rasterizer the renderers use. Box-drawing lines, blocks, shades,
// mosaics and the Powerline separators must join seamlessly from cell to cell, which font glyphs rarely do:
// the code points that prefer procedural drawing are drawn here, the font's own box-drawing lines
// (U+2500 to U+257F) are centred on the cell and stretched to its edges, and everything else goes to the
// wrapped rasterizer unchanged.

#include <cstdint>
#include <span>
#include <vector>

#include "rendering/BoxDrawing.h"
#include "rendering/BoxStrokeProfile.h"
#include "rendering/GlyphRasterizer.h"
#include "rendering/PixelGeometry.h"

namespace Halcyrune::Rendering {

// Lives as long as the atlases it fills and is used on their thread. Its stroke profile and the font's
// centre shift are measured lazily, on the first glyph that needs them and again when the cell size changes.
class BoxDrawingRasterizer final : public GlyphRasterizer {
public:
    // The wrapped rasterizer is not owned and must outlive this one, or be replaced first.
    explicit BoxDrawingRasterizer(GlyphRasterizer& wrapped, ShadeStyle shadeStyle = ShadeStyle::pattern);

    GlyphRasterizer& wrapped() const { return *wrapped_; }
    // Draws over another font from now on; what was measured of the old one is dropped.
    void setWrapped(GlyphRasterizer& wrapped);
    ShadeStyle shadeStyle() const { return shadeStyle_; }
    void setShadeStyle(ShadeStyle style) { shadeStyle_ = style; }

    // Procedural first for the code points that prefer it; the font's glyph stretched to the cell edges,
    // then procedural, for the other box-drawing lines; otherwise, or when those fail, the wrapped
    // rasterizer. A printed character that the wrapped rasterizer cannot draw at all shows a hollow box
    // of its cells' size: it never vanishes. Controls and characters of no width stay undrawn.
    bool rasterizeGlyph(std::uint32_t codePoint, FontFace face, std::uint32_t weight, int width, int height,
        std::uint8_t* mask) override;

    // Every other operation is the wrapped rasterizer's, clusters and sized masters included; a cluster
    // that cannot be drawn shows the box of its first character.
    CellMetrics cellMetrics() const override;
    FontMetrics::FacePitch primaryFacePitch() const override;
    GlyphOverhangInputs glyphOverhang() const override;
    std::int32_t proportionalStripOverhangInPixels() const override;
    FaceMetrics faceMetrics() const override;
    bool rasterizeCluster(const std::uint32_t* codePoints, int count, FontFace face, std::uint32_t weight, int width,
        int height, std::uint8_t* mask) override;
    bool rasterisesScaledGlyphsSharply() const override;
    bool rasterizeSizedMaster(std::uint32_t codePoint, FontFace face, std::uint32_t weight, const SizedMaster& master,
        int width, int height, std::uint8_t* mask) override;
    WidthAxisRoom widthAxisRoom(FontFace face) const override;
    double cellAdvanceAtWidthAxis(FontFace face, double widthAxis) override;
    bool hasColorGlyphs() const override;
    bool rasterizeColorCluster(const std::uint32_t* codePoints, int count, int edge, std::uint8_t* rgba) override;
    bool hasLigatureShaping() const override;
    int shapeTextRun(
        std::span<const std::uint32_t> codePoints, std::uint32_t weight, std::span<ShapedGlyph> glyphs) override;
    int shapePrimaryRun(std::span<const std::uint32_t> codePoints, FontFace face, std::uint32_t weight,
        std::span<ProportionalShapedGlyph> glyphs) override;
    bool rasteriseShapedRun(
        std::span<const ShapedGlyph> glyphs, int width, int height, std::span<std::uint8_t> mask) override;
    bool hasProportionalFace() const override;
    int shapeProportionalRun(
        std::span<const std::uint32_t> codePoints, FontFace face, std::span<ProportionalShapedGlyph> glyphs) override;
    bool rasteriseProportionalRun(std::span<const ProportionalShapedGlyph> glyphs, FontFace face, int width, int height,
        std::span<std::uint8_t> mask) override;
    bool rasteriseSizedProportionalRun(std::span<const ProportionalShapedGlyph> glyphs, FontFace face,
        const SizedMaster& master, int width, int height, std::span<std::uint8_t> mask) override;
    bool rasteriseShapedRunMeasured(std::span<const ShapedGlyph> glyphs, int width, int height,
        std::span<std::uint8_t> mask, std::span<GlyphInkExtent> extents) override;

    // The steps of rasterizeGlyph, each a whole drawing of a size-width × size-height mask.

    // Draws the code point procedurally with the stroke weights of the font's own box glyphs, the wrapped
    // rasterizer's cell centred in the mask; false for code points outside the procedural set.
    bool rasterizeProcedural(std::uint32_t codePoint, Size<int> size, std::uint8_t* mask);
    // Draws the font's glyph, moves it so that the font's horizontal line sits in the middle of the cell and,
    // except for the dashed lines, extends its strokes to the mask edges they are meant to reach.
    bool edgeStretchFontGlyph(
        std::uint32_t codePoint, FontFace face, std::uint32_t weight, Size<int> size, std::uint8_t* mask);
    // The stroke weights of the font's edge-stretched U+2500, U+2502, U+2501, U+2503, U+2550 and U+2551;
    // a band whose glyph cannot be drawn stays unmeasured.
    BoxDrawing::BoxStrokeProfile measureFontStrokeProfile(Size<int> size);
    // How far the font's U+2500 must move down (up when negative) to sit in the middle of the font cell
    // [x0, x1) × [y0, y1) of a size mask; 0 when the font draws no such line.
    int familyCenterShift(FontFace face, std::uint32_t weight, Size<int> size, int x0, int x1, int y0, int y1);

private:
    // A scratch mask of at least width × height bytes, cleared; null for an empty size.
    static std::uint8_t* clearedScratch(std::vector<std::uint8_t>& scratch, Size<int> size);

    GlyphRasterizer* wrapped_;
    ShadeStyle shadeStyle_;

    struct CenterShiftCache {
        bool valid = false;
        int boxWidth = 0;
        int boxHeight = 0;
        int shift = 0;
    } centerShift_;

    struct ProfileCache {
        bool valid = false;
        Size<int> cellSize;
        BoxDrawing::BoxStrokeProfile profile;
    } profile_;

    std::vector<std::uint8_t> measureScratch_; // the reference glyphs of a profile
    std::vector<std::uint8_t> shiftScratch_; // U+2500 for the centre shift, drawn while measuring
};

} // namespace Halcyrune::Rendering
