/*
 * Tests the processor renderer from its atlases up to finished frames, and the PNG encoder that
 * stores such frames. Two kinds of face drive it: a fake one with solid ink, whose results can be
 * worked out by hand, and the built-in 8 × 16 face. Some tests stage coverage in an atlas and call
 * a single composite method on a small pixel buffer; others feed a terminal, capture it with the
 * renderer's own metrics and render the capture. Encoded pictures are decoded again and compared
 * byte by byte.
 */
#include "rendering/SoftwareRenderer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <spng.h>

#include "codec/PNG.h"
#include "rendering/FrameCapture.h"
#include "rendering/SoftwarePixels.h"
#include "vt/TestTerminal.h"

namespace Halcyrune::Rendering {
namespace {

using Halcyrune::Testing::TestTerminal;

// A face of 10 × 20 cells whose ink overhangs 2 pixels left and 3 below, so its mono slots are 14 × 26.
// Every glyph is solid ink; colour clusters are solid (10, 20, 30) at alpha 100.
class MarginRasterizer final : public GlyphRasterizer {
public:
    CellMetrics cellMetrics() const override { return {.cellWidth = 10, .cellHeight = 20, .baseline = 16}; }
    FaceMetrics faceMetrics() const override { return {}; }
    GlyphOverhangInputs glyphOverhang() const override
    {
        // Ink starts 2 pixels left of the cell and ends 7 below the baseline, 3 past the descender
        // of 4. The slot gets that margin on both sides: 10 + 2 * 2 = 14 wide and 20 + 2 * 3 = 26
        // high.
        return {.cellAdvance = 10, .ascender = 16, .descender = 4, .cellHeight = 20, .inkLeft = -2, .inkBottom = -7,
            .inkWidth = 10, .inkHeight = 10};
    }
    bool rasterizeGlyph(std::uint32_t, FontFace, std::uint32_t, int width, int height, std::uint8_t* mask) override
    {
        // Any code point yields solid ink, a space too, so where a test finds a glyph absent, the
        // renderer has turned it down and not this face.
        std::memset(mask, 255, std::size_t(width) * std::size_t(height));
        return true;
    }
    bool rasterisesScaledGlyphsSharply() const override { return true; }
    bool hasColorGlyphs() const override { return true; }
    bool rasterizeColorCluster(const std::uint32_t*, int count, int edge, std::uint8_t* rgba) override
    {
        // Writes edge * edge pixels of 4 bytes. The colour is not multiplied by its alpha; the
        // drawing tests expect the renderer to do that.
        for (int i = 0; i < edge * edge; ++i) {
            const std::uint8_t pixel[4] = {10, 20, 30, 100};
            std::memcpy(rgba + std::size_t(i) * 4, pixel, 4);
        }
        return count > 0;
    }
    bool hasProportionalFace() const override { return false; }
    int shapeProportionalRun(std::span<const std::uint32_t>, FontFace, std::span<ProportionalShapedGlyph>) override
    {
        // The proportional methods report failure, in line with hasProportionalFace being false.
        return 0;
    }
    bool rasteriseProportionalRun(
        std::span<const ProportionalShapedGlyph>, FontFace, int, int, std::span<std::uint8_t>) override
    {
        return false;
    }
    bool rasteriseSizedProportionalRun(std::span<const ProportionalShapedGlyph>, FontFace, const SizedMaster&, int,
        int, std::span<std::uint8_t>) override
    {
        return false;
    }
};

// Channels are ints, so the stream operator prints numbers where std::uint8_t would print
// characters, and failure messages stay readable.
struct RGBA8 {
    int red, green, blue, alpha;
    friend bool operator==(const RGBA8&, const RGBA8&) = default;
    friend std::ostream& operator<<(std::ostream& out, const RGBA8& c)
    {
        return out << '(' << c.red << ", " << c.green << ", " << c.blue << ", " << c.alpha << ')';
    }
};

RGBA8 pixelAt(const std::vector<std::uint8_t>& pixels, int width, int x, int y)
{
    // There is no bounds check: x must be below the width and y below the row count of the buffer.
    const std::uint8_t* p = pixels.data() + (std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4;
    return {p[0], p[1], p[2], p[3]};
}

// The colour expected wherever a captured terminal draws nothing; its alpha is 255 because
// CapturedTerminal asks for full opacity.
constexpr RGBA8 background {16, 16, 20, 255};
// Blends a colour at alpha 100 over an opaque ground, adding 127 to round to the nearest. For
// ground 16 and colour 10: (2480 + 1000 + 127) / 255 = 14.
constexpr int mixed(int ground, int colour) { return (ground * 155 + colour * 100 + 127) / 255; }
constexpr RGBA8 text {192, 192, 192, 255};
// Four different values, so padding can be told from the background and from swapped channels.
constexpr std::uint8_t padColor[4] = {1, 2, 3, 4};

// A terminal captured for a renderer, as the processor frame path captures it.
struct CapturedTerminal {
    TestTerminal t;
    TerminalFrameInputs frame;
    TerminalSnapshotOptions options;

    CapturedTerminal(int rows, int columns) : t(rows, columns)
    {
        // Full opacity keeps the cell grounds opaque, which the exact colours in the tests rely
        // on.
        options.backgroundOpacity = 1;
        options.backgroundOpacityScale = 1;
        options.defaultColorAlpha = 255;
        options.subpixelPhases = 1;
    }
    const BuildInputs& capture(SoftwareRenderer& renderer)
    {
        // Cell metrics and slot geometry come from the renderer that will draw the frame, so
        // capture and drawing agree on sizes. Changes to the options take effect at the next
        // capture, and the returned inputs belong to this object, which must outlive their use.
        EXPECT_TRUE(frame.capture(*t, options, renderer.rasterizer->cellMetrics(), renderer.slotGeometry(), {}));
        return frame.inputs();
    }
};

TEST(SoftwareRendererTest, AtlasGridsFollowTheSlotSizes)
{
    // The calls with three arguments give a fixed number of slots, 32 * 128 = 4096 or 16 * 128 =
    // 2048, and fall back to a single slot for a size of 0 or one far too large. Those with four
    // must hold the slot count in their second argument: 128 * 157 = 20096 covers 20000, while 127
    // columns would give 19939.
    const struct {
        AtlasGrid grid;
        AtlasGrid expected;
    } cases[] = {
        {coverageSheetGrid(32, 14, 26), {32, 128}},
        {coverageSheetGrid(16, 20, 20), {16, 128}},
        {coverageSheetGrid(32, 10, 5000), {1, 1}},
        {coverageSheetGrid(32, 0, 20), {1, 1}},
        {coverageSheetGrid(32, 20000, 14, 26), {128, 157}},
        {coverageSheetGrid(16, 10000, 20, 20), {50, 204}},
        {colourAtlasGrid(8, 16).grid, {46, 45}},
        {colourAtlasGrid(5000, 5000).grid, {46, 45}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.grid, c.expected) << c.expected.columns << " x " << c.expected.rows;
    // The side of a colour slot never drops to 0: a cell width of 0 still gives 1.
    EXPECT_EQ(colourAtlasGrid(8, 16).side, 16);
    EXPECT_EQ(colourAtlasGrid(0, 16).side, 1);

    MarginRasterizer face;
    SoftwareRenderer renderer(face);
    // The sheet sizes follow from the grid: 32 slots of 14 pixels make a pitch of 448, and 128
    // rows of 26 make a height of 3328.
    EXPECT_EQ(renderer.monoAtlas.geometry.slotWidth, 14);
    EXPECT_EQ(renderer.monoAtlas.geometry.slotHeight, 26);
    EXPECT_EQ(renderer.monoAtlas.slotCount, 4096);
    EXPECT_EQ(renderer.monoAtlas.pitch, 448);
    EXPECT_EQ(renderer.monoAtlas.height, 3328);
    // Wide slots are two cells padded like the mono slots.
    EXPECT_EQ(renderer.wideAtlas.geometry.slotWidth, 24);
    // A wide slot is 2 * 10 + 2 * 2 = 24 pixels across, so its margin is added once per slot and
    // not once per cell.
    EXPECT_EQ(renderer.wideAtlas.geometry.slotHeight, 26);
    EXPECT_EQ(renderer.wideAtlas.geometry.columns, 16);
    EXPECT_EQ(renderer.wideAtlas.slotCount, 2048);
    EXPECT_EQ(renderer.colorAtlas.slotCount, 2070);
}

TEST(SoftwareRendererTest, ALargeFrameRecutsTheCoverageAtlasesOnce)
{
    MarginRasterizer face;
    SoftwareRenderer renderer(face);
    // 50 rows of 200 columns are 10000 cells, more than the first wide atlas of 2048 slots or mono
    // atlas of 4096 could hold with a slot per cell.
    CapturedTerminal pane(50, 200);
    const BuildInputs& inputs = pane.capture(renderer);
    std::vector<std::uint8_t> pixels;
    std::int32_t width = 0;
    std::int32_t height = 0;
    // The second pass renders the same inputs. Geometry and write counts must stay as they were,
    // so slots cut and filled for the first frame are used again.
    for (int frame = 0; frame < 2; ++frame) {
        ASSERT_TRUE(renderer.render(inputs, pixels, width, height, padColor));
        EXPECT_EQ(renderer.monoAtlas.geometry.columns, 128);
        // Room for two mono slots per cell: 20096 covers 2 * 10000. The wide atlas has 64 * 157 =
        // 10048, one per cell.
        EXPECT_EQ(renderer.monoAtlas.slotCount, 20096);
        EXPECT_EQ(renderer.wideAtlas.geometry.columns, 64);
        EXPECT_EQ(renderer.wideAtlas.slotCount, 64 * 157);
        EXPECT_EQ(renderer.monoAtlasWrites, 1);
        EXPECT_EQ(renderer.wideAtlasWrites, 1);
    }
    // 200 columns of 10 pixels by 50 rows of 20.
    EXPECT_EQ(width, 2000);
    EXPECT_EQ(height, 1000);
}

TEST(SoftwareRendererTest, ClusterAndColourKeys)
{
    // With no code points, just the face and the last argument move the key: face 3 and 5 add 3 *
    // 8 + 5 = 29.
    EXPECT_EQ(atlasClusterKey({}, FontFace(0), 0), 0x80000000u + 0x393B8A0u);
    EXPECT_EQ(atlasClusterKey({}, FontFace(3), 5), 0x80000000u + 0x393B8A0u + 3 * 8 + 5);

    MarginRasterizer face;
    SoftwareRenderer renderer(face);
    // A lone space and a cluster that begins with 0 must be turned down before they take a slot,
    // so the write count stays 0 although the face would fill a mask for them.
    const std::uint32_t space[] = {0x20};
    const std::uint32_t leadingZero[] = {0, 0x301};
    EXPECT_FALSE(renderer.clusterGlyph(space, FontFace(0), 0).present);
    EXPECT_FALSE(renderer.clusterGlyph(leadingZero, FontFace(0), 0).present);
    EXPECT_FALSE(renderer.wideClusterGlyph(space, FontFace(0)).present);
    EXPECT_EQ(renderer.monoAtlasWrites, 0);
    const std::uint32_t accented[] = {'e', 0x301};
    EXPECT_TRUE(renderer.clusterGlyph(accented, FontFace(0), 0).present);
    EXPECT_EQ(renderer.monoAtlasWrites, 1);

    // Two clusters with one FNV-1a hash.
    const std::uint32_t first[] = {0x1FDA5, 0x1E55};
    const std::uint32_t second[] = {0x1F841, 0x102DF};
    // The lookup has to tell clusters apart by more than their hash, or the second one would be
    // drawn with the picture of the first. Each gets its own slot and one write; asking for the
    // first again returns the same slot without writing.
    const AtlasGlyph a = renderer.colorGlyph(first);
    const AtlasGlyph b = renderer.colorGlyph(second);
    ASSERT_TRUE(a.present && b.present);
    EXPECT_NE(std::pair(a.u0, a.v0), std::pair(b.u0, b.v0));
    EXPECT_EQ(renderer.colorAtlasWrites, 2);
    EXPECT_EQ(renderer.colorGlyph(first), a);
    EXPECT_EQ(renderer.colorAtlasWrites, 2);

    const std::size_t slotBytes = 14 * 26;
    const std::vector<std::uint8_t> coverage(slotBytes, 9);
    // Coverage one byte short of a slot's 14 * 26 = 364 is refused, as is slot 4096, one past the
    // last. Neither attempt may count as a write.
    EXPECT_FALSE(renderer.stageMonoCoverage(3, {coverage.data(), slotBytes - 1}));
    EXPECT_FALSE(renderer.stageMonoCoverage(4096, coverage));
    EXPECT_EQ(renderer.monoAtlasWrites, 1);
    EXPECT_TRUE(renderer.stageMonoCoverage(3, coverage));
    EXPECT_EQ(renderer.monoAtlasWrites, 2);
}

// A renderer of 8 × 16 cells over the built-in face, its mono slot 0 staged with a known coverage.
struct Canvas {
    SoftwareRenderer renderer {8, 16};
    std::int32_t width = 32;
    std::int32_t height = 32;
    // 32 × 32 pixels hold 4 columns and 2 rows of cells. They start fully transparent, so an
    // untouched pixel reads as four zeros.
    std::vector<std::uint8_t> pixels = std::vector<std::uint8_t>(32 * 32 * 4, 0);

    // Slot 0's glyph box: coverage 128 everywhere, or a pattern of 0 and 255 columns.
    AtlasRect stage(bool stripes)
    {
        const GlyphSlotGeometry& g = renderer.monoAtlas.geometry;
        std::vector<std::uint8_t> coverage(std::size_t(g.slotWidth) * std::size_t(g.slotHeight), 128);
        // The stripes are counted from the slot's left edge, margin included: odd columns are
        // covered. The glyph box may begin at an odd or even column, so tests work out from x0
        // which stripe comes first.
        if (stripes)
            for (std::size_t i = 0; i < coverage.size(); ++i)
                coverage[i] = (i % std::size_t(g.slotWidth)) % 2 ? 255 : 0;
        EXPECT_TRUE(renderer.stageMonoCoverage(0, coverage));
        // The rectangle is in atlas texels and leaves out the margin; x1 - x0 is therefore also
        // the width that draws the glyph at its own size.
        return g.atlasRectForSlot(0);
    }
    RGBA8 at(int x, int y) const { return pixelAt(pixels, width, x, y); }
    void fill(RGBA8 color)
    {
        for (std::size_t i = 0; i < pixels.size(); i += 4) {
            pixels[i] = std::uint8_t(color.red);
            pixels[i + 1] = std::uint8_t(color.green);
            pixels[i + 2] = std::uint8_t(color.blue);
            pixels[i + 3] = std::uint8_t(color.alpha);
        }
    }
};

GlyphInstance glyphAt(const AtlasRect& rect, float x, float y, float width, float height)
{
    GlyphInstance glyph;
    glyph.position = {x, y};
    glyph.size = {width, height};
    // The same ink and ground as the constants text and background, given as fractions of 255.
    glyph.inkColor = {192 / 255.0f, 192 / 255.0f, 192 / 255.0f, 1};
    glyph.groundColor = {16 / 255.0f, 16 / 255.0f, 20 / 255.0f, 1};
    glyph.atlasOrigin = {rect.x0, rect.y0};
    glyph.atlasEnd = {rect.x1, rect.y1};
    return glyph;
}

TEST(SoftwareRendererTest, CellRunsAndGlyphsBlendToTheByte)
{
    Canvas canvas;
    // Column 1 and a width of 2 cells of 8 pixels cover x from 8 to 23, in the first 16 rows. The
    // checks take both ends and the nearest pixels outside.
    CellInstance run;
    run.column = 1;
    run.widthInCells = 2;
    // 0.5 * 255 = 127.5 becomes 128 and 0.25 * 255 = 63.75 becomes 64, so channels are rounded and
    // not cut off.
    run.backgroundColor = {0.5f, 0.25f, 1, 1};
    canvas.renderer.composite(run, {}, canvas.pixels, canvas.width, canvas.height, 1,
        SoftwareRenderer::CellPaint::Masked);
    EXPECT_EQ(canvas.at(8, 0), (RGBA8 {128, 64, 255, 255}));
    EXPECT_EQ(canvas.at(23, 15), (RGBA8 {128, 64, 255, 255}));
    EXPECT_EQ(canvas.at(7, 0), (RGBA8 {0, 0, 0, 0}));
    EXPECT_EQ(canvas.at(24, 0), (RGBA8 {0, 0, 0, 0}));
    EXPECT_EQ(canvas.at(8, 16), (RGBA8 {0, 0, 0, 0}));

    // Coverage 128 of the text colour over the background.
    const AtlasRect slot = canvas.stage(false);
    canvas.renderer.compositeGlyph(glyphAt(slot, 0, 0, slot.x1 - slot.x0, slot.y1 - slot.y0),
        canvas.renderer.monoAtlas, canvas.pixels, canvas.width, canvas.height,
        SoftwareRenderer::InkGround::InstanceColor);
    // Red is (16 * 127 + 192 * 128) / 255 = 104.3, so 104; blue starts from 20 and gives 106.3, so
    // 106.
    EXPECT_EQ(canvas.at(0, 0), (RGBA8 {104, 104, 106, 255}));
    EXPECT_EQ(canvas.at(7, 15), (RGBA8 {104, 104, 106, 255}));
    // The glyph ends at x 7, so the cell run painted before it is still whole at x 8.
    EXPECT_EQ(canvas.at(8, 0), (RGBA8 {128, 64, 255, 255}));
}

TEST(SoftwareRendererTest, InkOnlyCellsChangeOnlyCoveredPixels)
{
    Canvas canvas;
    const AtlasRect slot = canvas.stage(true);
    // An alpha of 80 shows whether an uncovered pixel is left alone entirely or merely keeps its
    // colour.
    canvas.fill({50, 60, 70, 80});
    CellInstance run;
    run.widthInCells = 1;
    // White ink on a black ground: black must not appear while only ink is painted.
    run.coverageColor = {1, 1, 1, 1};
    run.backgroundColor = {0, 0, 0, 1};
    run.coverageOrigin = {slot.x0, slot.y0};
    run.coverageEnd = {slot.x1, slot.y1};
    canvas.renderer.composite(run, {}, canvas.pixels, canvas.width, canvas.height, 1,
        SoftwareRenderer::CellPaint::InkOnly);
    // Stripes are set on odd slot columns, so the first pixel of the cell is covered when the
    // glyph box begins at an odd one.
    const bool firstColumnCovered = int(slot.x0) % 2 == 1;
    for (int x = 0; x < 8; ++x) {
        const bool covered = (x % 2 == 0) == firstColumnCovered;
        EXPECT_EQ(canvas.at(x, 3), covered ? (RGBA8 {255, 255, 255, 255}) : (RGBA8 {50, 60, 70, 80})) << x;
    }
    canvas.renderer.composite(run, {}, canvas.pixels, canvas.width, canvas.height, 1,
        SoftwareRenderer::CellPaint::Masked);
    // Painted in the other mode, an uncovered column takes the run's ground. The index picks such
    // a column for either parity of x0.
    EXPECT_EQ(canvas.at(firstColumnCovered ? 1 : 0, 3), (RGBA8 {0, 0, 0, 255}));
}

// A glyph drawn at its atlas size against the blend worked out pixel by pixel: coverage 0 keeps the pixel
// under it, any other mixes the instance's ground toward its ink. The patterns put ink on either side of
// the eight-texel groups that empty stretches are skipped in, and the glyph is cut by either canvas edge.
TEST(SoftwareRendererTest, GlyphRowsBlendLikeThePixelByPixelMix)
{
    using Pattern = std::uint8_t (*)(int column, int row);
    // The patterns are functions of the glyph's column and row, so the same function both fills
    // the atlas and predicts each pixel. Values above 255 wrap in the cast: column 8 of the sparse
    // pattern gives 320 + row, stored as 64 + row.
    struct Case {
        const char* name;
        Pattern coverage;
    };
    const Case cases[] = {
        {"empty", [](int, int) -> std::uint8_t { return 0; }},
        {"full", [](int, int) -> std::uint8_t { return 255; }},
        {"ramp", [](int column, int row) { return std::uint8_t((column * 13 + row * 7) % 256); }},
        {"sparse", [](int column, int row) { return std::uint8_t(column % 5 == 3 ? 40 * column + row : 0); }},
        {"run across a group edge", [](int column, int) { return std::uint8_t(column >= 6 && column <= 10 ? 200 : 0); }},
        {"first column of a group only", [](int column, int) { return std::uint8_t(column == 8 ? 90 : 0); }},
        {"last column of a group only", [](int column, int) { return std::uint8_t(column == 15 ? 90 : 0); }},
        {"last column only", [](int column, int) { return std::uint8_t(column == 20 ? 1 : 0); }},
        {"one row only", [](int column, int row) { return std::uint8_t(row == 9 ? 128 + column : 0); }},
    };
    // 21 columns are two groups of eight and a remainder of five, so ink in column 20 checks the
    // part after the last whole group.
    constexpr int glyphWidth = 21;
    constexpr int glyphHeight = 16;
    // Under, ink and ground differ in all channels, and the ground's alpha is not 255, so a mix
    // from the wrong source or a forgotten alpha changes the result.
    const RGBA8 under {10, 200, 30, 77};
    const RGBA8 inkColor {250, 100, 5, 255};
    const RGBA8 groundColor {40, 60, 220, 128};
    for (const Case& c : cases) {
        // At 0 the glyph lies whole on the canvas. At -5 its columns 0 to 4 are cut off, and at 20
        // just columns 0 to 11 remain before the right edge at 32.
        for (const float x : {0.0f, -5.0f, 20.0f}) {
            Canvas canvas;
            canvas.fill(under);
            SoftwareRenderer::Atlas& atlas = canvas.renderer.monoAtlas;
            ASSERT_GE(atlas.pitch, glyphWidth);
            ASSERT_GE(atlas.height, glyphHeight);
            // Written straight into the sheet from its top left corner, across slot borders, since
            // the glyph names its texels itself. The asserts above make sure the sheet is large
            // enough.
            for (int row = 0; row < glyphHeight; ++row)
                for (int column = 0; column < glyphWidth; ++column)
                    atlas.pixels[std::size_t(row) * std::size_t(atlas.pitch) + std::size_t(column)]
                        = c.coverage(column, row);
            GlyphInstance glyph;
            glyph.position = {x, 4};
            glyph.size = {float(glyphWidth), float(glyphHeight)};
            glyph.inkColor = {inkColor.red / 255.0f, inkColor.green / 255.0f, inkColor.blue / 255.0f, 1};
            glyph.groundColor = {groundColor.red / 255.0f, groundColor.green / 255.0f, groundColor.blue / 255.0f,
                groundColor.alpha / 255.0f};
            glyph.atlasOrigin = {0, 0};
            glyph.atlasEnd = {float(glyphWidth), float(glyphHeight)};
            canvas.renderer.compositeGlyph(glyph, atlas, canvas.pixels, canvas.width, canvas.height,
                SoftwareRenderer::InkGround::InstanceColor);

            int wrong = 0;
            for (int py = 0; py < canvas.height; ++py) {
                for (int px = 0; px < canvas.width; ++px) {
                    // Turns a canvas pixel back into a glyph column; at x -5 canvas column 0 shows
                    // glyph column 5. The glyph's top row sits at y 4.
                    const int column = px - int(x);
                    const int row = py - 4;
                    const bool inGlyph = column >= 0 && column < glyphWidth && row >= 0 && row < glyphHeight;
                    const unsigned k = inGlyph ? c.coverage(column, row) : 0;
                    // Coverage 0 must keep the old pixel with its alpha of 77, rather than paint
                    // the ground. Elsewhere the alpha goes from the ground's 128 toward 255.
                    const RGBA8 expected = k == 0 ? under
                                                  : RGBA8 {SoftwarePixels::mix(groundColor.red, inkColor.red, k),
                                                        SoftwarePixels::mix(groundColor.green, inkColor.green, k),
                                                        SoftwarePixels::mix(groundColor.blue, inkColor.blue, k),
                                                        SoftwarePixels::mix(groundColor.alpha, 255, k)};
                    // The count rises only for pixels that differ, and the first three of a
                    // drawing are printed, so a broad failure does not flood the log.
                    if (canvas.at(px, py) != expected && ++wrong <= 3)
                        ADD_FAILURE() << c.name << " at x " << x << ": pixel " << px << "," << py << " is "
                                      << canvas.at(px, py) << ", not " << expected;
                }
            }
            EXPECT_EQ(wrong, 0) << c.name << " at x " << x;
        }
    }
}

TEST(SoftwareRendererTest, ScaledGlyphsAreFilteredUnlessEdgesAreCrisp)
{
    {
        Canvas canvas;
        const AtlasRect slot = canvas.stage(true);
        canvas.fill({0, 0, 0, 255});
        // The size misses the texel size by 0.0005 either way. Such rounding noise must still copy
        // texel for texel, since filtering would blur the stripes.
        GlyphInstance glyph = glyphAt(slot, 3, 2, slot.x1 - slot.x0 + 0.0005f, slot.y1 - slot.y0 - 0.0005f);
        glyph.inkColor = {1, 1, 1, 1};
        // With the destination as ground, uncovered pixels keep the opaque black of the canvas.
        canvas.renderer.compositeGlyph(glyph, canvas.renderer.monoAtlas, canvas.pixels, canvas.width, canvas.height,
            SoftwareRenderer::InkGround::Destination);
        const int on = int(slot.x0) % 2 == 1 ? 255 : 0;
        for (int x = 0; x < 8; ++x)
            EXPECT_EQ(canvas.at(3 + x, 5).red, x % 2 == 0 ? on : 255 - on) << "texel for texel, " << x;
        // The glyph begins at x 3, so the pixel before it stays black.
        EXPECT_EQ(canvas.at(2, 5).red, 0);
    }

    for (const bool crisp : {false, true}) {
        Canvas canvas;
        canvas.renderer.crispEdges = crisp;
        const AtlasRect slot = canvas.stage(true);
        canvas.fill({0, 0, 0, 255});
        // Drawn at twice its texel size, so each texel spans two pixels across. The stripes do not
        // change from row to row, and row 5 can stand for the glyph.
        GlyphInstance glyph = glyphAt(slot, 0, 0, 2 * (slot.x1 - slot.x0), 2 * (slot.y1 - slot.y0));
        glyph.inkColor = {1, 1, 1, 1};
        glyph.groundColor = {0, 0, 0, 1};
        canvas.renderer.compositeGlyph(glyph, canvas.renderer.monoAtlas, canvas.pixels, canvas.width, canvas.height,
            SoftwareRenderer::InkGround::InstanceColor);
        std::vector<int> reds;
        for (int x = 0; x < 8; ++x)
            reds.push_back(canvas.at(x, 5).red);
        const bool firstOn = int(slot.x0) % 2 == 1;
        if (crisp) {
            const int on = firstOn ? 255 : 0;
            const int off = 255 - on;
            // With crisp edges each stripe is repeated for two pixels and no value in between
            // appears.
            EXPECT_EQ(reds, (std::vector<int> {on, on, off, off, on, on, off, off}));
        } else {
            // Each destination pixel lies a quarter texel from the nearest texel centre: 3/4 and 1/4 mixes.
            for (int x = 1; x < 7; ++x)
                EXPECT_TRUE(reds[std::size_t(x)] == 64 || reds[std::size_t(x)] == 191) << x << ' ' << reds[std::size_t(x)];
        }
    }
}

TEST(SoftwareRendererTest, HostileRecordsDrawNothingOutsideTheFrame)
{
    MarginRasterizer face;
    SoftwareRenderer renderer(face);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float huge = 3e38f;
    // NaN, values beyond the range of int, negative and fractional ones are paired with each other
    // as positions, sizes and atlas corners. Converting a NaN or an out-of-range float to int is
    // undefined in C++, so ranges must be settled before any conversion.
    const float values[] = {nan, huge, -huge, 1e9f, -1e9f, -3.5f, 0.25f, 7.0f, 2e6f};
    std::vector<std::uint8_t> pixels(16 * 16 * 4, 0);
    const std::vector<std::uint8_t> sheetPixels(8 * 8, 200);
    const CoverageImage sheet {sheetPixels.data(), 8, 8};
    const std::uint32_t emoji[] = {0x1F600};
    // Puts a picture in the colour atlas first, so the colour glyph calls below have something to
    // read.
    ASSERT_TRUE(renderer.colorGlyph(emoji).present);
    for (const float a : values)
        for (const float b : values) {
            CellInstance cell;
            cell.column = a;
            cell.row = b;
            cell.widthInCells = b;
            cell.coverageOrigin = {a, 0};
            cell.coverageEnd = {b, a};
            cell.backgroundColor = {a, b, 1, 1};
            for (const auto paint : {SoftwareRenderer::CellPaint::Masked, SoftwareRenderer::CellPaint::InkOnly})
                renderer.composite(cell, {3, -2}, pixels, 16, 16, 1, paint);
            GlyphInstance glyph;
            glyph.position = {a, b};
            glyph.size = {b, a};
            glyph.atlasOrigin = {a, a};
            glyph.atlasEnd = {b, huge};
            glyph.inkColor = {a, b, a, b};
            for (const bool crisp : {false, true}) {
                // The crisp and the filtered setting are both run with the same records, as the
                // scaled drawing of the two gives different pixels.
                renderer.crispEdges = crisp;
                renderer.compositeGlyph(glyph, renderer.monoAtlas, pixels, 16, 16,
                    SoftwareRenderer::InkGround::Destination);
            }
            renderer.compositeColorGlyph(glyph, pixels, 16, 16);
            renderer.compositeLigatureGlyph(glyph, sheet, pixels, 16, 16, SoftwareRenderer::InkGround::InstanceColor);
        }
    EXPECT_EQ(pixels.size(), 16u * 16u * 4u);
}

TEST(SoftwareRendererTest, SheetGlyphsReadTheirSheet)
{
    SoftwareRenderer renderer(8, 16);
    // The second row holds 9s, so reading one row too far would give faint ink instead of a clean
    // 0 or 255.
    const std::vector<std::uint8_t> sheetPixels {0, 255, 0, 255, 9, 9, 9, 9};
    const CoverageImage sheet {sheetPixels.data(), 4, 2};
    std::vector<std::uint8_t> pixels(4 * 2 * 4, 0);
    GlyphInstance glyph = glyphAt({0, 0, 4, 1}, 0, 0, 4, 1);
    glyph.inkColor = {1, 1, 1, 1};
    glyph.groundColor = {0, 0, 0, 1};
    renderer.compositeLigatureGlyph(glyph, sheet, pixels, 4, 2, SoftwareRenderer::InkGround::InstanceColor);
    // Coverage 0 leaves the pixel transparent and does not paint the opaque black ground, just as
    // for glyphs from an atlas.
    EXPECT_EQ(pixelAt(pixels, 4, 0, 0), (RGBA8 {0, 0, 0, 0}));
    EXPECT_EQ(pixelAt(pixels, 4, 1, 0), (RGBA8 {255, 255, 255, 255}));
    EXPECT_EQ(pixelAt(pixels, 4, 3, 0), (RGBA8 {255, 255, 255, 255}));
    EXPECT_EQ(pixelAt(pixels, 4, 1, 1), (RGBA8 {0, 0, 0, 0}));
    // Half the width: every other source column.
    std::fill(pixels.begin(), pixels.end(), 0);
    // Pixel centres 0.5 and 1.5 land on source positions 1 and 3, and both columns hold 255, so
    // both pixels are fully lit. Pixel 2 lies past the new width.
    glyph.size = {2, 1};
    renderer.compositeProportionalGlyph(glyph, sheet, pixels, 4, 2, SoftwareRenderer::InkGround::InstanceColor);
    EXPECT_EQ(pixelAt(pixels, 4, 0, 0), (RGBA8 {255, 255, 255, 255}));
    EXPECT_EQ(pixelAt(pixels, 4, 1, 0), (RGBA8 {255, 255, 255, 255}));
    EXPECT_EQ(pixelAt(pixels, 4, 2, 0), (RGBA8 {0, 0, 0, 0}));
}

TEST(SoftwareRendererTest, AColourGlyphDrawnTwiceAddsItsAlpha)
{
    MarginRasterizer face;
    SoftwareRenderer renderer(face);
    const std::uint32_t emoji[] = {0x1F600};
    const AtlasGlyph glyph = renderer.colorGlyph(emoji);
    ASSERT_TRUE(glyph.present);
    std::vector<std::uint8_t> pixels(20 * 20 * 4, 0);
    GlyphInstance instance;
    instance.size = {10, 10};
    instance.atlasOrigin = {glyph.u0, glyph.v0};
    instance.atlasEnd = {glyph.u1, glyph.v1};
    renderer.compositeColorGlyph(instance, pixels, 20, 20);
    // Over a transparent pixel the colour comes out multiplied by alpha: 10 * 100 / 255 = 3.9, so
    // 4, and likewise 8 and 12.
    EXPECT_EQ(pixelAt(pixels, 20, 0, 0), (RGBA8 {4, 8, 12, 100}));
    renderer.compositeColorGlyph(instance, pixels, 20, 20);
    // Alpha is summed, 100 + 100 = 200; ordinary source-over blending would give 161. The third
    // drawing would reach 300 and stops at 255.
    EXPECT_EQ(pixelAt(pixels, 20, 9, 9).alpha, 200);
    renderer.compositeColorGlyph(instance, pixels, 20, 20);
    EXPECT_EQ(pixelAt(pixels, 20, 0, 0).alpha, 255);
    EXPECT_EQ(pixelAt(pixels, 20, 10, 0), (RGBA8 {0, 0, 0, 0}));
}

TEST(SoftwareRendererTest, SizedWindowsAreDrawnOncePerTile)
{
    MarginRasterizer face;
    SoftwareRenderer renderer(face);
    // Set by hand because faultSizedWindow is called here without rendering a frame.
    renderer.letterCellWidth = 10;
    renderer.letterCellHeight = 20;
    const SizedTile doubled = SizedTile::make(2, 0, 0, 0);
    const AtlasGlyph window = renderer.faultSizedWindow(renderer.monoAtlas, 'A', FontFace(0), 0, 0, doubled);
    EXPECT_TRUE(window.present);
    EXPECT_EQ(renderer.monoAtlasWrites, 1);
    // The same letter and tile must come back from the atlas, with the write count unchanged.
    EXPECT_EQ(renderer.faultSizedWindow(renderer.monoAtlas, 'A', FontFace(0), 0, 0, doubled), window);
    EXPECT_EQ(renderer.monoAtlasWrites, 1);
    // Another tile of the same doubled letter shows another part of it, so it needs a slot of its
    // own.
    EXPECT_NE(renderer.faultSizedWindow(renderer.monoAtlas, 'A', FontFace(0), 0, 0, doubled.at(1, 0)), window);
    EXPECT_EQ(renderer.monoAtlasWrites, 2);
    // The wide atlas keeps its own entries and count: a window already in the mono atlas does not
    // serve it.
    EXPECT_TRUE(renderer.faultSizedWindow(renderer.wideAtlas, 'A', FontFace(0), 0, 0, doubled).present);
    EXPECT_EQ(renderer.wideAtlasWrites, 1);
    // A space gets no window, and neither does a tile of scale 1, which is not enlarged at all.
    EXPECT_FALSE(renderer.faultSizedWindow(renderer.monoAtlas, 0x20, FontFace(0), 0, 0, doubled).present);
    EXPECT_FALSE(renderer.faultSizedWindow(renderer.monoAtlas, 'A', FontFace(0), 0, 0, SizedTile::make(1, 0, 0, 0))
                     .present);

    SoftwareRenderer unscaled(8, 16); // the bitmap face draws no sized windows itself
    EXPECT_FALSE(unscaled.faultSizedWindow(unscaled.monoAtlas, 'A', FontFace(0), 0, 0, doubled).present);
}

TEST(SoftwareRendererTest, ColourGlyphsOfATerminalAreDrawn)
{
    MarginRasterizer face;
    SoftwareRenderer renderer(face);
    CapturedTerminal pane(2, 6);
    pane.t.feed("\xf0\x9f\x98\x80"); // U+1F600
    std::vector<std::uint8_t> pixels;
    std::int32_t width = 0;
    std::int32_t height = 0;
    ASSERT_TRUE(renderer.render(pane.capture(renderer), pixels, width, height, padColor));
    EXPECT_EQ(renderer.colorAtlasWrites, 1);
    // Alpha 100 of (10, 20, 30) over the background.
    EXPECT_EQ(pixelAt(pixels, width, 10, 10), (RGBA8 {mixed(16, 10), mixed(16, 20), mixed(20, 30), 255}));
    EXPECT_EQ(pixelAt(pixels, width, 45, 10), background);
}

TEST(SoftwareRendererTest, IncompleteInputsLeaveThePixelsAlone)
{
    SoftwareRenderer renderer(8, 16);
    CapturedTerminal pane(2, 4);
    // A copy of the captured inputs, so each pass below can spoil one field and leave the others
    // valid.
    BuildInputs inputs = pane.capture(renderer);
    // 3 × 1 pixels of 4 bytes, matching width and height. After a refused frame the caller must
    // still hold its previous picture and size, and the three checks cover them all.
    std::vector<std::uint8_t> pixels(12, 7);
    std::int32_t width = 3;
    std::int32_t height = 1;
    for (int broken = 0; broken < 3; ++broken) {
        BuildInputs bad = inputs;
        if (broken == 0)
            bad.rows = 0;
        else if (broken == 1)
            bad.palette = nullptr;
        else
            bad.cells = nullptr;
        EXPECT_FALSE(renderer.render(bad, pixels, width, height, padColor));
        EXPECT_EQ(pixels, std::vector<std::uint8_t>(12, 7));
        EXPECT_EQ(width, 3);
        EXPECT_EQ(height, 1);
    }
}

TEST(SoftwareRendererTest, PaddingFillsWhatTheGridLeaves)
{
    SoftwareRenderer renderer(8, 16);
    CapturedTerminal pane(2, 4); // a grid of 32 × 32 pixels
    // The frame is larger than the grid and the origin shifts it, so the grid covers x from 2 to
    // 33 and y from 3 to 34. The checks take the last pixels inside and the first ones outside on
    // all four sides.
    pane.options.frameSize = {40, 50};
    pane.options.gridOrigin = {2, 3};
    std::vector<std::uint8_t> pixels;
    std::int32_t width = 0;
    std::int32_t height = 0;
    ASSERT_TRUE(renderer.render(pane.capture(renderer), pixels, width, height, padColor));
    EXPECT_EQ(width, 40);
    EXPECT_EQ(height, 50);
    // The pad bytes are stored as given, alpha 4 included, without blending.
    const RGBA8 pad {1, 2, 3, 4};
    EXPECT_EQ(pixelAt(pixels, width, 0, 10), pad);
    EXPECT_EQ(pixelAt(pixels, width, 10, 0), pad);
    EXPECT_EQ(pixelAt(pixels, width, 2, 3), background);
    EXPECT_EQ(pixelAt(pixels, width, 33, 34), background);
    EXPECT_EQ(pixelAt(pixels, width, 34, 20), pad);
    EXPECT_EQ(pixelAt(pixels, width, 20, 35), pad);
    EXPECT_EQ(pixelAt(pixels, width, 39, 49), pad);

    // An empty frame size makes the picture as large as the grid, 32 × 32. The negative origin
    // pushes 4 columns and 5 rows out of view, so the grid ends at x 27 and y 26 and padding fills
    // the rest.
    pane.options.frameSize = {};
    pane.options.gridOrigin = {-4, -5};
    ASSERT_TRUE(renderer.render(pane.capture(renderer), pixels, width, height, padColor));
    EXPECT_EQ(width, 32);
    EXPECT_EQ(height, 32);
    EXPECT_EQ(pixelAt(pixels, width, 0, 0), background);
    EXPECT_EQ(pixelAt(pixels, width, 27, 26), background);
    EXPECT_EQ(pixelAt(pixels, width, 28, 10), pad);
    EXPECT_EQ(pixelAt(pixels, width, 10, 27), pad);
}

TEST(SoftwareRendererTest, RendersACapturedTerminal)
{
    SoftwareRenderer renderer(8, 16);
    CapturedTerminal pane(24, 80);
    pane.t.feed("A");
    std::vector<std::uint8_t> pixels;
    std::int32_t width = 0;
    std::int32_t height = 0;
    ASSERT_TRUE(renderer.render(pane.capture(renderer), pixels, width, height, padColor));
    // 80 columns of 8 pixels by 24 rows of 16.
    EXPECT_EQ(width, 640);
    EXPECT_EQ(height, 384);
    // Pixel row 9 crosses the bar of the built-in A, six solid pixels with one blank on either
    // side. Rows 0 to 3 of the cell lie above the letter.
    for (int x = 1; x <= 6; ++x)
        EXPECT_EQ(pixelAt(pixels, width, x, 9), text) << x;
    EXPECT_EQ(pixelAt(pixels, width, 0, 9), background);
    EXPECT_EQ(pixelAt(pixels, width, 7, 9), background);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x)
            EXPECT_EQ(pixelAt(pixels, width, x, y), background) << x << ',' << y;
    EXPECT_EQ(pixelAt(pixels, width, 639, 383), background);
}

TEST(SoftwareRendererTest, AFrameAfterTheScratchWasLetGoIsDrawnTheSame)
{
    SoftwareRenderer renderer(8, 16);
    CapturedTerminal pane(3, 20);
    // Plain and underlined text, a wide character, a box line and a full block bring different
    // kinds of drawing into one frame.
    pane.t.feed("plain \x1b[4munder\x1b[0m \xe4\xb8\x80\r\n\xe2\x94\x80\xe2\x96\x88 box");
    std::vector<std::uint8_t> before;
    std::vector<std::uint8_t> after;
    std::int32_t width = 0;
    std::int32_t height = 0;
    ASSERT_TRUE(renderer.render(pane.capture(renderer), before, width, height, padColor));
    renderer.releaseFrameScratch();
    // A capacity of 0 shows that the memory is really given back and the list not just cleared;
    // the next frame has to build it anew.
    EXPECT_EQ(renderer.glyphInstances.capacity(), 0u);
    ASSERT_TRUE(renderer.render(pane.capture(renderer), after, width, height, padColor));
    EXPECT_EQ(after, before);
}

TEST(SoftwareRendererTest, MoreWideCharactersThanTheListsHoldStillDraw)
{
    SoftwareRenderer renderer(8, 16);
    CapturedTerminal pane(2, 60);
    std::string wide;
    // 30 characters of two columns fill the 60 columns exactly, so none wraps to the second row.
    for (int i = 0; i < 30; ++i)
        wide += "\xe4\xb8\x80"; // U+4E00, two columns
    pane.t.feed(wide);
    std::vector<std::uint8_t> pixels;
    std::int32_t width = 0;
    std::int32_t height = 0;
    ASSERT_TRUE(renderer.render(pane.capture(renderer), pixels, width, height, padColor));
    // The list must grow to take them all and may not drop those past its starting size.
    EXPECT_GE(renderer.wideGlyphInstances.size(), 30u);
    // Every character's horizontal stroke is drawn, the last one's too.
    for (int character = 0; character < 30; ++character) {
        // Character n occupies x from n * 16 to n * 16 + 15. One pixel that differs from the
        // background is enough, so the search stops there.
        bool inked = false;
        for (int y = 0; y < 16 && !inked; ++y)
            for (int x = character * 16; x < character * 16 + 16 && !inked; ++x)
                inked = pixelAt(pixels, width, x, y) != background;
        EXPECT_TRUE(inked) << character;
    }
}

TEST(SoftwareRendererTest, HitTestsWithoutLettersUseTheCellWidth)
{
    SoftwareRenderer renderer(8, 16);
    CapturedTerminal pane(2, 4);
    std::vector<std::uint8_t> pixels;
    std::int32_t width = 0;
    std::int32_t height = 0;
    ASSERT_TRUE(renderer.render(pane.capture(renderer), pixels, width, height, padColor));
    // With no letter positions for the row, the hit tests divide by the cell width of 8: x 17 is
    // in column 2.
    EXPECT_TRUE(renderer.rowLetters(0).empty());
    // Positions outside the row are held to its ends. For columns the far end is the last one, 3;
    // for xInCellsAt it is the right edge of the grid, 4.
    EXPECT_EQ(renderer.columnAt(0, -5), 0);
    EXPECT_EQ(renderer.columnAt(0, 17), 2);
    EXPECT_EQ(renderer.columnAt(0, 1000), 3);
    EXPECT_DOUBLE_EQ(renderer.xInCellsAt(0, 12), 1.5);
    EXPECT_DOUBLE_EQ(renderer.xInCellsAt(0, 1000), 4);
}

TEST(PNGEncoderTest, OnePixelFrame)
{
    const std::vector<std::uint8_t> red {255, 0, 0, 255};
    const std::vector<std::uint8_t> png = encodePNG(red, 1, 1);
    // The fixed parts are 8 bytes of signature, 25 of IHDR, 12 around the IDAT data and 12 of
    // IEND, 57 together. The assert also keeps the reads below within the buffer.
    ASSERT_GE(png.size(), 57u);
    EXPECT_TRUE(std::equal(Codec::PNG::signature.begin(), Codec::PNG::signature.end(), png.begin()));
    // IHDR is a big-endian length of 13, the type, width and height of 1, bit depth 8, colour type
    // 6 for RGBA, three zero settings and the checksum.
    const std::vector<std::uint8_t> header(png.begin() + 8, png.begin() + 33);
    EXPECT_EQ(header, (std::vector<std::uint8_t> {0, 0, 0, 13, 'I', 'H', 'D', 'R', 0, 0, 0, 1, 0, 0, 0, 1, 8, 6, 0, 0,
                          0, 0x1F, 0x15, 0xC4, 0x89}));
    // The length of the IDAT data, big-endian at byte 33. The size check below then proves that
    // there is a single IDAT chunk and nothing after IEND.
    const std::uint32_t idat = std::uint32_t(png[33]) << 24 | std::uint32_t(png[34]) << 16 | png[35] << 8 | png[36];
    EXPECT_EQ(png.size(), 57u + idat);
    EXPECT_EQ(std::vector<std::uint8_t>(png.end() - 12, png.end()),
        (std::vector<std::uint8_t> {0, 0, 0, 0, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82}));
}

TEST(PNGEncoderTest, ARenderedTerminalDecodesToTheSamePixels)
{
    SoftwareRenderer renderer(8, 16);
    CapturedTerminal pane(3, 10);
    pane.t.feed("PNG \x1b[31mred\x1b[0m\r\n\x1b[7minverse");
    std::vector<std::uint8_t> pixels;
    std::int32_t width = 0;
    std::int32_t height = 0;
    ASSERT_TRUE(renderer.render(pane.capture(renderer), pixels, width, height, padColor));
    const std::vector<std::uint8_t> png = encodePNG(pixels, width, height);
    // Room for the pixels and also for the filtered rows, each of which carries one filter byte in
    // front: 48 * (80 * 4 + 1) = 15408 on top of 15360.
    std::vector<std::uint8_t> output(pixels.size() + std::size_t(height) * (std::size_t(width) * 4 + 1));
    Codec::Zlib::Inflater inflater;
    const Codec::PNG::DecodeResult decoded = Codec::PNG::decode(png, output, inflater);
    ASSERT_EQ(decoded.status, Codec::PNG::DecodeStatus::ok);
    EXPECT_EQ(decoded.width, 80u);
    EXPECT_EQ(decoded.height, 48u);
    // Asserted first, since the comparison reads as many bytes from the decoder's result as there
    // are pixels.
    ASSERT_EQ(decoded.byteCount, pixels.size());
    EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), decoded.pixels));
}

TEST(PNGEncoderTest, ATallFrameOfRepeatedRowsDecodesBackExactly)
{
    // Long runs of a row repeated, broken by single other rows, as a screen of a thousand rows draws.
    const std::int32_t width = 300;
    const std::int32_t height = 3'000;
    std::vector<std::uint8_t> frame(std::size_t(width) * height * 4);
    for (std::int32_t y = 0; y < height; ++y)
        for (std::int32_t x = 0; x < width; ++x) {
            std::uint8_t* pixel = frame.data() + (std::size_t(y) * width + x) * 4;
            // Marks rows 5, 1002, 1999 and 2996, the single rows that interrupt the long runs. The
            // green channel also changes at rows 1000 and 2000.
            const bool mark = y % 997 == 5 && x % 7 == 0;
            pixel[0] = mark ? 250 : 30;
            pixel[1] = std::uint8_t(y / 1000);
            pixel[2] = 40;
            pixel[3] = 255;
        }
    const std::vector<std::uint8_t> png = encodePNG(frame, width, height);
    ASSERT_FALSE(png.empty());
    // The raw frame is 3,600,000 bytes, so the file must stay under 36,000. This fails if repeated
    // rows are stored at anything near full cost.
    EXPECT_LT(png.size(), frame.size() / 100);

    std::vector<std::uint8_t> output(frame.size() + std::size_t(height) * (std::size_t(width) * 4 + 1) + 4096);
    Codec::Zlib::Inflater inflater;
    const Codec::PNG::DecodeResult decoded = Codec::PNG::decode(png, output, inflater);
    ASSERT_EQ(decoded.status, Codec::PNG::DecodeStatus::ok);
    ASSERT_EQ(decoded.byteCount, frame.size());
    EXPECT_TRUE(std::equal(frame.begin(), frame.end(), decoded.pixels));
}

TEST(PNGEncoderTest, RefusesSizesThatDoNotMatch)
{
    // Exactly 2 × 3 pixels of 4 bytes. One byte less, a zero or a negative side gives an empty
    // result; the last check shows that the full buffer is accepted.
    const std::vector<std::uint8_t> pixels(4 * 6, 1);
    EXPECT_TRUE(encodePNG({pixels.data(), pixels.size() - 1}, 2, 3).empty());
    EXPECT_TRUE(encodePNG(pixels, 0, 3).empty());
    EXPECT_TRUE(encodePNG(pixels, 2, -1).empty());
    EXPECT_TRUE(encodePNG({}, 0, 0).empty());
    EXPECT_FALSE(encodePNG(pixels, 2, 3).empty());
}

// Rows handed over in bands of any height make the same file as the frame handed over whole; rows past
// the frame's last, or a part of a row, spoil it.
TEST(PNGEncoderTest, AFrameAddedInBandsIsTheFileOfTheWholeFrame)
{
    const std::int32_t width = 9;
    const std::int32_t height = 40;
    std::vector<std::uint8_t> frame(std::size_t(width) * height * 4);
    // Rows 0, 3, 6 and so on vary from byte to byte while the two rows after each are a plain 20,
    // so equal rows fall both inside a band and across its border.
    for (std::size_t i = 0; i < frame.size(); ++i)
        frame[i] = std::uint8_t((i / (width * 4)) % 3 == 0 ? i * 7 : 20); // repeated rows between others
    const std::vector<std::uint8_t> whole = encodePNG(frame, width, height);
    ASSERT_FALSE(whole.empty());
    const std::size_t rowBytes = std::size_t(width) * 4;
    // With 40 rows, bands of 3, 7 and 39 leave a shorter last band of 1, 5 and 1 rows, so uneven
    // ends are covered as well.
    for (const std::size_t bandRows : {1, 3, 7, 39}) {
        SCOPED_TRACE(bandRows);
        PNGStreamEncoder encoder(width, height);
        for (std::size_t row = 0; row < std::size_t(height); row += bandRows) {
            const std::size_t rows = std::min(bandRows, std::size_t(height) - row);
            // Asking too early gives nothing and must not disturb the encoder, since the same one
            // goes on to produce the whole file.
            EXPECT_TRUE(encoder.finish().empty()); // not every row yet
            ASSERT_TRUE(encoder.addRows({frame.data() + row * rowBytes, rows * rowBytes}));
        }
        EXPECT_EQ(encoder.finish(), whole);
    }

    PNGStreamEncoder past(width, 2);
    EXPECT_TRUE(past.addRows({frame.data(), rowBytes}));
    // One row is still wanted and two are offered. The band is refused, and finish stays empty
    // rather than returning a cut-off picture.
    EXPECT_FALSE(past.addRows({frame.data(), 2 * rowBytes}));
    EXPECT_TRUE(past.finish().empty());
    PNGStreamEncoder partial(width, 2);
    EXPECT_FALSE(partial.addRows({frame.data(), rowBytes + 4}));
    // This band alone would be right for two rows, yet it is refused: one bad call spoils the
    // encoder for good.
    EXPECT_FALSE(partial.addRows({frame.data(), 2 * rowBytes}));
    EXPECT_TRUE(partial.finish().empty());
}

TEST(PNGEncoderTest, RandomFramesDecodeBackExactly)
{
    // The fixed seed gives the same bytes on each run. Noise hardly compresses and has no repeated
    // rows, the opposite of the tall frame above.
    std::mt19937 random(57);
    std::vector<std::uint8_t> frame(37 * 23 * 4);
    for (std::uint8_t& byte : frame)
        byte = std::uint8_t(random());
    const std::vector<std::uint8_t> png = encodePNG(frame, 37, 23);
    ASSERT_FALSE(png.empty());

    std::vector<std::uint8_t> output(frame.size() + 23 * (37 * 4 + 1) + 4096);
    Codec::Zlib::Inflater inflater;
    const Codec::PNG::DecodeResult decoded = Codec::PNG::decode(png, output, inflater);
    ASSERT_EQ(decoded.status, Codec::PNG::DecodeStatus::ok);
    EXPECT_EQ(decoded.width, 37u);
    EXPECT_EQ(decoded.height, 23u);
    ASSERT_EQ(decoded.byteCount, frame.size());
    EXPECT_TRUE(std::equal(frame.begin(), frame.end(), decoded.pixels));

    // Decodes the file a second time with libspng, so that an error shared by the project's own
    // encoder and decoder cannot go unnoticed. Its calls return 0 on success.
    spng_ctx* context = spng_ctx_new(0);
    ASSERT_NE(context, nullptr);
    ASSERT_EQ(spng_set_png_buffer(context, png.data(), png.size()), 0);
    std::size_t size = 0;
    ASSERT_EQ(spng_decoded_image_size(context, SPNG_FMT_RGBA8, &size), 0);
    std::vector<std::uint8_t> viaSpng(size);
    ASSERT_EQ(spng_decode_image(context, viaSpng.data(), size, SPNG_FMT_RGBA8, 0), 0);
    spng_ctx_free(context);
    EXPECT_EQ(viaSpng, frame);
}

} // namespace
} // namespace Halcyrune::Rendering
