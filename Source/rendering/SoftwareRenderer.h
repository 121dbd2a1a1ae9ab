#pragma once

// The processor renderer: walks a captured frame into instance lists against its own glyph atlases and
// composites them into an RGBA8 image (rows top to bottom, bytes R, G, B, A, not premultiplied). It is the
// fallback when the graphics renderer is missing, the renderer of snapshots and PNG output, and the
// reference the graphics renderer is compared with, so its arithmetic is fixed to the byte.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "rendering/FrameRecords.h"
#include "rendering/GlyphBackend.h"
#include "rendering/GlyphRasterizer.h"
#include "rendering/GlyphSlotCache.h"
#include "rendering/GlyphSlotGeometry.h"
#include "rendering/InstanceRecords.h"
#include "rendering/InstanceStorage.h"
#include "rendering/LigatureSheet.h"
#include "rendering/ProportionalGlyphSheet.h"
#include "rendering/UnifontRasterizer.h"
#include "rendering/ZeroedBytes.h"
#include "media/ImageDraw.h"

namespace Halcyrune::Rendering {

// A slot grid: columns × rows slots.
struct AtlasGrid {
    std::int32_t columns = 1;
    std::int32_t rows = 1;
    friend constexpr bool operator==(const AtlasGrid&, const AtlasGrid&) = default;
};

// The grid of a coverage atlas holding `wanted` slots of the given size within 4096 × 4096 pixels, filled
// `perRow` slots a row first; 1 × 1 for a slot side outside 1..4096.
AtlasGrid coverageSheetGrid(std::int32_t perRow, std::int32_t wanted, std::int32_t slotWidth, std::int32_t slotHeight);
// The 128 rows of `perRow` slots an atlas starts with.
inline AtlasGrid coverageSheetGrid(std::int32_t perRow, std::int32_t slotWidth, std::int32_t slotHeight)
{
    return coverageSheetGrid(perRow, 128 * perRow, slotWidth, slotHeight);
}

// The square slots of the colour atlas and their grid: 46 × 45 slots where 46 fit in a row.
struct ColourAtlasGrid {
    std::int32_t side = 1;
    AtlasGrid grid;
};
ColourAtlasGrid colourAtlasGrid(std::int32_t cellWidth, std::int32_t cellHeight);

// The key of a cluster in a coverage atlas: 0x80000000 plus the FNV-1a hash of its code points shifted into
// bits 5-27, the face and the variant. Clusters are verified against their code points, so a colliding hash
// takes a slot of its own.
std::uint64_t atlasClusterKey(std::span<const std::uint32_t> codePoints, FontFace face, std::uint32_t variant);

// A coverage image the sheet glyphs are read from: one byte a pixel.
struct CoverageImage {
    const std::uint8_t* pixels = nullptr;
    std::int32_t width = 0;
    std::int32_t height = 0;
};

// Paints rich-text blocks (or anything else) straight into the frame between the two stream layers.
class BlockLayer {
public:
    virtual void draw(std::span<std::uint8_t> pixels, std::int32_t width, std::int32_t height) = 0;

protected:
    ~BlockLayer() = default;
};

class SoftwareRenderer {
public:
    enum class CellPaint : std::uint8_t {
        Masked = 0,   // the whole cell with its cut glyph
        BaseOnly = 1, // the fill colour only
        InkOnly = 2,  // only the cut glyph's ink, over what is there
    };
    enum class InkGround : std::uint8_t {
        InstanceColor = 0, // glyph ink mixed with the instance's ground colour
        Destination = 1,   // with the pixel already drawn
    };

    enum class ImageBand : std::uint8_t { BelowText = 0, AboveText = 1 };

    struct Point {
        std::int32_t x = 0;
        std::int32_t y = 0;
    };

    // The mip chain of one image drawn with filtering, kept while the image is drawn so.
    struct ImageMipChain {
        std::uint32_t imageId = 0;
        std::uint64_t signature = 0;
        std::vector<std::array<std::int32_t, 2>> levelSizes; // width, height of each level
        std::vector<std::vector<std::uint8_t>> levels;       // RGBA8, straight alpha
        bool used = false;
    };

    // Slots of equal size in one image. The colour atlas has 4 bytes a pixel, the coverage atlases 1.
    struct Atlas {
        GlyphSlotCache slots {0, 1, 1};
        GlyphSlotGeometry geometry;
        ZeroedBytes pixels;
        std::int32_t slotCount = 0;
        std::int32_t pitch = 0;  // image width in pixels
        std::int32_t height = 0; // image height in pixels
        std::int32_t bytesPerPixel = 1;
        // Per slot, where its coverage has ink (GlyphBackend.h): kept for the mono atlas, whose slots the
        // walk crops to their ink and measures underlines by.
        std::vector<AtlasRect> ink;

        Atlas() = default;
        Atlas(std::int32_t slotCount, std::int32_t columns, std::int32_t slotWidth, std::int32_t slotHeight,
            std::int32_t glyphWidth, std::int32_t marginX, std::int32_t marginY, std::int32_t bytesPerPixel);
        std::uint8_t* slotOrigin(std::int32_t slot);
    };

    // Over the built-in bitmap face at scale 1.
    SoftwareRenderer(std::int32_t cellWidth, std::int32_t cellHeight);
    // Over a rasterizer that outlives the renderer.
    SoftwareRenderer(std::int32_t cellWidth, std::int32_t cellHeight, GlyphRasterizer& rasterizer);
    // At the rasterizer's rounded cell size.
    explicit SoftwareRenderer(GlyphRasterizer& rasterizer);
    SoftwareRenderer(const SoftwareRenderer&) = delete;
    SoftwareRenderer& operator=(const SoftwareRenderer&) = delete;

    // Draws the frame into `pixels` (resized to width × height × 4) and writes its size; false, with
    // everything left as it was, for inputs without cells, palette, rows or columns.
    bool render(const BuildInputs& inputs, std::vector<std::uint8_t>& pixels, std::int32_t& width,
        std::int32_t& height, const std::uint8_t (&padColor)[4], BlockLayer* blockLayer = nullptr);

    // Frees the lists and scratch a frame is built in, sized for a whole grid; the next `render` makes
    // them again. What hit tests read and the atlases stay.
    void releaseFrameScratch();

    // The table through which the cell walk reaches the atlases; the renderer must stay where it is while
    // the table is in use.
    GlyphBackend glyphBackend();
    // Whether rows are shaped into ligature runs: the rasterizer shapes them and the sheet could be sized.
    bool shapesLigatures() const;
    // Whether proportional runs may be drawn glyph by glyph from the proportional glyph sheet, and as
    // strips from the strip sheet: the rasterizer has a proportional face and the sheet could be sized.
    bool drawsProportionalGlyphs() const;
    bool drawsProportionalStrips() const;
    // The slot geometry frames for this renderer are captured with.
    GlyphSlotGeometry slotGeometry() const;

    // Hit tests over the last rendered frame.
    std::span<const LetterExtent> rowLetters(std::int32_t row) const;
    std::int32_t columnAt(std::int32_t row, double x) const;
    double xInCellsAt(std::int32_t row, double x) const;

    // The compositors: each draws one record into the frame, clipped to it.
    void composite(const CellInstance& instance, Point origin, std::span<std::uint8_t> pixels, std::int32_t width,
        std::int32_t height, std::int32_t rowScale, CellPaint paint) const;
    void compositeGlyph(const GlyphInstance& instance, const Atlas& atlas, std::span<std::uint8_t> pixels,
        std::int32_t width, std::int32_t height, InkGround ground) const;
    void compositeColorGlyph(
        const GlyphInstance& instance, std::span<std::uint8_t> pixels, std::int32_t width, std::int32_t height) const;
    void compositeLigatureGlyph(const GlyphInstance& instance, const CoverageImage& sheet,
        std::span<std::uint8_t> pixels, std::int32_t width, std::int32_t height, InkGround ground) const;
    void compositeProportionalGlyph(const GlyphInstance& instance, const CoverageImage& sheet,
        std::span<std::uint8_t> pixels, std::int32_t width, std::int32_t height, InkGround ground) const;
    // The analytic compositors: shapes computed per pixel rather than copied from an atlas. Each leaves the
    // alpha of every pixel it touches at 255.
    // Underlines, strike-throughs and overlines in their four styles, cut where glyph ink crosses them.
    void compositeDecoration(const DecorationInstance& instance, std::span<std::uint8_t> pixels, std::int32_t width,
        std::int32_t height) const;
    // Rectangles, rounded and superelliptic rectangles, rings and discs; hands the toolkit caret and the
    // focused pill ring to their own compositors.
    void compositeOverlay(const OverlayInstance& instance, std::span<std::uint8_t> pixels, std::int32_t width,
        std::int32_t height) const;
    void compositeToolkitCaret(const OverlayInstance& instance, std::span<std::uint8_t> pixels, std::int32_t width,
        std::int32_t height) const;
    void compositeFocusedPillRing(const OverlayInstance& instance, std::span<std::uint8_t> pixels,
        std::int32_t width, std::int32_t height) const;
    // Procedural box drawing, blocks, shades, mosaics and Powerline shapes.
    void compositeBoxFill(const OverlayInstance& instance, std::span<std::uint8_t> pixels, std::int32_t width,
        std::int32_t height) const;
    // Terminal images: the quads of one band, a filtered quad, and the mip chain of an image.
    void compositeImages(const BuildInputs& inputs, ImageBand band, std::span<std::uint8_t> pixels,
        std::int32_t width, std::int32_t height);
    void compositeFilteredImage(const Image::ImageQuad& quad, const Image::TerminalImage& image,
        std::span<std::uint8_t> pixels, std::int32_t width, std::int32_t height);
    ImageMipChain& imageMipChain(const Image::TerminalImage& image);
    static void buildImageMipChain(ImageMipChain& chain, const Image::TerminalImage& image);
    // The coverage image a skip-ink source kind reads (a SkipInkSheet code); empty for a sheet the
    // renderer does not hold.
    CoverageImage inkSource(std::uint32_t kind) const;

    // Atlas work, reached through the glyph backend.
    void recutAtlas(Atlas& atlas, AtlasGrid grid);
    void rasterizeInto(Atlas& atlas, std::int32_t slot, std::uint32_t codePoint, FontFace face);
    void rasterizeClusterInto(
        Atlas& atlas, std::int32_t slot, std::span<const std::uint32_t> codePoints, FontFace face, std::uint32_t variant);
    AtlasGlyph faultGlyph(Atlas& atlas, std::uint64_t key, std::uint32_t codePoint, FontFace face);
    AtlasGlyph faultCluster(Atlas& atlas, std::uint64_t key, std::span<const std::uint32_t> codePoints, FontFace face,
        std::uint32_t variant);
    AtlasGlyph clusterGlyph(std::span<const std::uint32_t> codePoints, FontFace face, std::uint32_t variant);
    AtlasGlyph wideClusterGlyph(std::span<const std::uint32_t> codePoints, FontFace face);
    bool stageMonoCoverage(std::int32_t slot, std::span<const std::uint8_t> coverage);
    bool rasteriseColorGlyph(std::span<const std::uint32_t> codePoints, std::int32_t slot);
    AtlasGlyph colorGlyph(std::span<const std::uint32_t> codePoints);
    AtlasGlyph sizedColorGlyph(std::span<const std::uint32_t> codePoints, SizedTile tile);
    AtlasGlyph faultSizedWindow(Atlas& atlas, std::uint32_t codePoint, FontFace face, std::uint32_t weight,
        std::uint32_t phase, SizedTile tile);

    std::int32_t monoAtlasWrites = 0;
    std::int32_t wideAtlasWrites = 0;
    std::int32_t colorAtlasWrites = 0;
    std::int32_t cellWidth = 1;
    std::int32_t cellHeight = 1;
    UnifontRasterizer fallbackRasterizer {1, 0, 0};
    Atlas monoAtlas;
    Atlas wideAtlas;
    bool hasColorGlyphs = false;
    Atlas colorAtlas;
    std::int32_t colorSide = 1;
    bool hasLigatureShaping = false;
    bool hasProportionalFace = false;
    GlyphRasterizer* rasterizer = nullptr;
    std::vector<std::uint8_t> glyphScratch;
    // The sheet of shaped ligature runs: usable only over a rasterizer that shapes ligatures.
    std::unique_ptr<LigatureSheet> ligatureRunSheet;
    InstanceStorage<GlyphInstance> ligatureGlyphInstances;
    // The proportional face's sheets: single glyphs at eight subpixel phases, and whole strips of a run.
    std::unique_ptr<ProportionalGlyphSheet> proportionalGlyphSheet;
    std::unique_ptr<LigatureSheet> stripSheet;
    InstanceStorage<GlyphInstance> proportionalGlyphInstances;
    InstanceStorage<GlyphInstance> proportionalStripInstances;
    // Sheets skip-ink probes may read besides the atlases; `render` points them at the usable sheets.
    CoverageImage ligatureSheet;
    CoverageImage proportionalSheet;
    CoverageImage proportionalStripSheet;
    std::vector<std::uint8_t> sizedWindowScratch;
    float letterCellHeight = 0;
    float letterCellWidth = 0;
    std::vector<std::uint8_t> colorScratch;
    std::vector<std::uint32_t> verificationWords;
    InstanceStorage<GlyphInstance> colorGlyphInstances;
    InstanceStorage<CellInstance> cellInstances;
    InstanceStorage<GlyphInstance> glyphInstances;
    InstanceStorage<GlyphInstance> wideGlyphInstances;
    InstanceStorage<DecorationInstance> decorationInstances;
    InstanceStorage<OverlayInstance> overlayInstances;
    bool crispEdges = false; // coverage of the analytic shapes rounded to 1/51 steps, rings hard-edged
    InstanceStorage<OverlayInstance> boxFillInstances;
    std::vector<std::uint8_t> rowInk;
    std::vector<LetterExtent> letterExtents;
    std::vector<std::uint8_t> rowHasLetters;
    std::int32_t letterColumns = 0;
    std::vector<ImageMipChain> imageMipChains;
    std::vector<Image::ImageQuad> imageQuads; // this frame's, ordered for drawing
    std::int32_t imageQuadsBelowText = 0;

private:
    struct Backend;
    SoftwareRenderer(std::int32_t cellWidth, std::int32_t cellHeight, GlyphRasterizer* rasterizer);
    void growAtlases(std::int64_t cells);
    InstanceBuffers instanceBuffers();
    void writeCoverageSlot(Atlas& atlas, std::int32_t slot, const std::uint8_t* coverage, std::int32_t width);
    void writeColorSlot(std::int32_t slot, bool fromScratch);
    AtlasGlyph colorSlotGlyph(std::int32_t slot) const;
};

// The colour at (u, v) of an RGBA8 level, mixed from its four nearest texels: R, G, B, A in 0..255.
std::array<float, 4> bilinear(std::span<const std::uint8_t> level, std::int32_t width, std::int32_t height, float u,
    float v);

// The PNG file of an RGBA8 frame: 8-bit truecolour with alpha, each row after the first filtered as its
// difference from the row above, one data chunk. Empty for a size of 0 or less or a span that is not
// exactly width × height × 4 bytes.
std::vector<std::uint8_t> encodePNG(std::span<const std::uint8_t> rgba, std::int32_t width, std::int32_t height);

// The same file written a band of rows at a time, for a frame drawn in bands: the rows go to the
// compressor as they come, and only the last row of a band is kept for the next band's first.
class PNGStreamEncoder {
public:
    PNGStreamEncoder(std::int32_t width, std::int32_t height);
    ~PNGStreamEncoder();
    PNGStreamEncoder(const PNGStreamEncoder&) = delete;
    PNGStreamEncoder& operator=(const PNGStreamEncoder&) = delete;

    // The next whole rows of the frame, top to bottom; false (and the file is spoilt) for a span that
    // is not whole rows or runs past the frame's last row.
    bool addRows(std::span<const std::uint8_t> rgba);
    // The file, once every row was added; empty before, or after a refused span.
    std::vector<std::uint8_t> finish();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace Halcyrune::Rendering
