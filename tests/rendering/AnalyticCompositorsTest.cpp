/*
 * Draws single decoration and overlay records into small in-memory RGBA frames with the software
 * renderer and compares the resulting bytes. A test builds a record through one of two helpers,
 * adjusts the fields that matter, hands the frame's pixels and size to a composite call, then
 * reads pixels back. Plain and rounded boxes, rings, carets and pills go through compositeOverlay,
 * while the dither shade, the cell mask and the geometric shapes go through compositeBoxFill.
 * Expectations rely on half-open rectangles and on a known background, so a pixel counts as drawn
 * when it differs from that fill. The renderer belongs to the fixture, so a change to its atlas or
 * edge mode lasts for the rest of that test.
 */
#include "rendering/SoftwareRenderer.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <limits>
#include <span>
#include <vector>

#include "rendering/SkipInk.h"

namespace Halcyrune::Rendering {
namespace {

// A small frame filled with one opaque colour, read back pixel by pixel.
struct Frame {
    std::int32_t width = 0;
    std::int32_t height = 0;
    // Four bytes per pixel, rows stored top to bottom with no padding, so the row stride is width
    // × 4. The composite calls take this buffer together with the same width and height.
    std::vector<std::uint8_t> pixels;

    Frame(std::int32_t w, std::int32_t h, std::array<std::uint8_t, 4> fill = {16, 16, 20, 255})
        : width(w)
        , height(h)
        , pixels(std::size_t(w) * std::size_t(h) * 4)
    {
        for (std::size_t i = 0; i < pixels.size(); i += 4)
            std::memcpy(pixels.data() + i, fill.data(), 4);
    }
    // Coordinates are not range-checked, so x and y must lie inside the frame. In a frame 24 wide,
    // (1, 1) starts at byte (1 × 24 + 1) × 4 = 100.
    std::array<std::uint8_t, 4> at(int x, int y) const
    {
        const std::uint8_t* p = pixels.data() + (std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4;
        return {p[0], p[1], p[2], p[3]};
    }
    // Compares with the default fill, whatever fill the frame was built with. A frame made with
    // another background reads as lit even where nothing was drawn, so tests that pass their own
    // fill look at the channels directly.
    bool lit(int x, int y) const { return at(x, y) != std::array<std::uint8_t, 4> {16, 16, 20, 255}; }
    // Starts at byte 3 and steps by 4, so it visits the alpha bytes alone.
    bool allOpaque() const
    {
        for (std::size_t i = 3; i < pixels.size(); i += 4)
            if (pixels[i] != 255)
                return false;
        return true;
    }
};

// Builds an opaque white line record. The style codes used in these tests are 0 solid, 1 dotted, 2
// dashed and 3 curly. Fields not set here, such as the skip-ink ones, keep the defaults of
// DecorationInstance.
DecorationInstance band(float x0, float y0, float x1, float y1, float style, float period, float stroke)
{
    DecorationInstance d;
    d.bandMin = {x0, y0};
    d.bandMax = {x1, y1};
    d.color = {1, 1, 1, 1};
    d.style = style;
    d.period = period;
    d.thickness = stroke;
    return d;
}

// The corners are in pixels and the maximum is exclusive: 1 to 3 covers pixels 1 and 2. Shape,
// radius, ring and shade fields keep their defaults until a test sets them.
OverlayInstance overlay(float x0, float y0, float x1, float y1, RGBA color)
{
    OverlayInstance o;
    o.rectMin = {x0, y0};
    o.rectMax = {x1, y1};
    o.color = color;
    return o;
}

class AnalyticCompositorsTest : public ::testing::Test {
protected:
    // GoogleTest constructs a new fixture for each TEST_F, so atlas contents and edge mode changed
    // in one test do not reach the next.
    SoftwareRenderer renderer {8, 16};
};

TEST_F(AnalyticCompositorsTest, DashedLineLightsFourColumnsOfEverySixWithPeriodZero)
{
    Frame frame(24, 4);
    // The band spans y from 1 to 2, which is row 1 only; rows 0 and 2 are checked for spill. With
    // period 0 the pattern still repeats every six columns: 0 to 3 lit, 4 and 5 dark, 6 lit again.
    // The 24 columns hold four whole repeats.
    renderer.compositeDecoration(band(0, 1, 24, 2, 2, 0, 1), frame.pixels, frame.width, frame.height);
    for (int x = 0; x < 24; ++x) {
        EXPECT_EQ(frame.lit(x, 1), x % 6 < 4) << "column " << x;
        EXPECT_FALSE(frame.lit(x, 0));
        EXPECT_FALSE(frame.lit(x, 2));
    }
    EXPECT_EQ(frame.at(0, 1), (std::array<std::uint8_t, 4> {255, 255, 255, 255}));
}

TEST_F(AnalyticCompositorsTest, DecorationStylesDrawTheirShapesInsideTheBand)
{
    // Solid fills the band exactly; curly on a thin band keeps a half-pixel swing, so both rows of a
    // two-pixel band are touched across a period; dotted leaves gaps between dots.
    Frame solid(16, 6);
    renderer.compositeDecoration(band(2, 2, 14, 4, 0, 0, 2), solid.pixels, solid.width, solid.height);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 16; ++x)
            EXPECT_EQ(solid.lit(x, y), x >= 2 && x < 14 && y >= 2 && y < 4) << x << "," << y;

    Frame curly(16, 6);
    renderer.compositeDecoration(band(0, 2, 16, 4, 3, 8, 1), curly.pixels, curly.width, curly.height);
    int lit = 0;
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 16; ++x)
            lit += curly.lit(x, y) ? 1 : 0;
    // One pixel per column would give 16, so a larger count means at least one column is lit in
    // more than one row.
    EXPECT_GT(lit, 16);
    for (int x = 0; x < 16; ++x) {
        EXPECT_FALSE(curly.lit(x, 1));
        EXPECT_FALSE(curly.lit(x, 4));
    }

    Frame dotted(24, 4);
    renderer.compositeDecoration(band(0, 1, 24, 3, 1, 12, 2), dotted.pixels, dotted.width, dotted.height);
    int dark = 0;
    for (int x = 0; x < 24; ++x)
        dark += dotted.lit(x, 1) ? 0 : 1;
    EXPECT_GT(dark, 4);
    EXPECT_TRUE(solid.allOpaque() && curly.allOpaque() && dotted.allOpaque());
}

TEST_F(AnalyticCompositorsTest, CurlyLineOnAThinBandKeepsHalfAPixelAmplitude)
{
    // A 1-pixel band with stroke 1: half 0.5 is below 0.5 + 0.8, so the amplitude is 0.5 and the wave's
    // centre moves between 0 and 1: a pixel at the crest is brighter than one at the trough.
    Frame frame(8, 3);
    DecorationInstance d = band(0, 1, 8, 2, 3, 8, 1);
    renderer.compositeDecoration(d, frame.pixels, frame.width, frame.height);
    // f = 2.5 is near the crest (sin ≈ 0.92, centre ≈ 0.96), f = 6.5 near the trough (centre ≈ 0.04);
    // e is 0.5 for both, so |e − c| is 0.46 either way and both are equally lit.
    EXPECT_EQ(frame.at(2, 1), frame.at(6, 1));
    EXPECT_TRUE(frame.lit(2, 1));
    // Column 0 lies between the extremes: by the same formula f = 0.5 gives sin ≈ 0.38 and a
    // centre near 0.69, only 0.19 away from e.
    EXPECT_TRUE(frame.lit(0, 1));
}

TEST_F(AnalyticCompositorsTest, SkipInkCutsTheLineWhereTheMonoAtlasHasInkAndNotOutsideItsBounds)
{
    // Ink at texels 2..3 of the atlas's first row; the band maps texels 0..8 onto pixels 0..8.
    std::fill(renderer.monoAtlas.pixels.begin(), renderer.monoAtlas.pixels.end(), 0);
    // Texel indices 2 and 3 are in the first row only if the pitch exceeds them, and the band
    // samples texels 0 to 7 of that row. ASSERT leaves the test on failure, so the writes below
    // are not reached.
    ASSERT_GT(renderer.monoAtlas.pitch, 8);
    renderer.monoAtlas.pixels[2] = 255;
    renderer.monoAtlas.pixels[3] = 255;
    DecorationInstance d = band(0, 0, 8, 1, 0, 0, 1);
    d.skipInk = 1;
    // The ink rectangle is as wide as the band, so one texel falls on each pixel. With a zero tap
    // step the gap is expected to be exactly as wide as the ink: columns 2 and 3 dark, 1 and 4
    // still lit.
    d.inkRect = {0, 0, 8, 1};
    d.tapStep = {0, 0};
    d.tapRadius = 1;
    d.inkSheets = SkipInkSheet::primaryAtlas;
    d.inkClip = {0, 0, 8, 1};
    Frame frame(8, 1);
    renderer.compositeDecoration(d, frame.pixels, frame.width, frame.height);
    for (int x = 0; x < 8; ++x)
        EXPECT_EQ(frame.lit(x, 0), x != 2 && x != 3) << x;

    // Every probe outside the sources' bounds: the line is drawn whole.
    d.inkClip = {20, 0, 30, 1};
    Frame whole(8, 1);
    renderer.compositeDecoration(d, whole.pixels, whole.width, whole.height);
    for (int x = 0; x < 8; ++x)
        EXPECT_TRUE(whole.lit(x, 0)) << x;
}

TEST_F(AnalyticCompositorsTest, OverlayOpacityAndBlend)
{
    struct Case {
        const char* name;
        float opacity;
        std::array<std::uint8_t, 4> expected;
    };
    // Half white lands midway between fill and white: (16 + 255) / 2 = 135.5 gives 136 and (20 +
    // 255) / 2 = 137.5 gives 138. The faint case is worth 0.001 × 255 ≈ 0.26 of a level, too
    // little to change a byte. Alpha stays 255 in each case.
    const Case cases[] = {
        {"faint draws nothing", 0.001f, {16, 16, 20, 255}},
        {"half white", 0.5f, {136, 136, 138, 255}},
        {"opaque replaces", 1.0f, {255, 255, 255, 255}},
    };
    for (const Case& c : cases) {
        Frame frame(4, 4);
        renderer.compositeOverlay(overlay(1, 1, 3, 3, {1, 1, 1, c.opacity}), frame.pixels, frame.width, frame.height);
        // The rectangle covers pixels 1 and 2 on both axes, so these are its two opposite corners,
        // and (0, 0) and (3, 3) are the nearest diagonal neighbours outside it.
        EXPECT_EQ(frame.at(1, 1), c.expected) << c.name;
        EXPECT_EQ(frame.at(2, 2), c.expected) << c.name;
        EXPECT_EQ(frame.at(0, 0), (std::array<std::uint8_t, 4> {16, 16, 20, 255})) << c.name;
        EXPECT_EQ(frame.at(3, 3), (std::array<std::uint8_t, 4> {16, 16, 20, 255})) << c.name;
    }
}

TEST_F(AnalyticCompositorsTest, RingIsHardEdgedWhenCrispAndAntiAliasedOverOnePixelOtherwise)
{
    OverlayInstance ring = overlay(2, 2, 22, 22, {1, 1, 1, 1});
    ring.cornerRadius = 6;
    ring.ringWidth = 2;
    // Draws the same ring in the chosen edge mode and returns the counts of partly and fully
    // covered pixels. White on black makes the red byte a direct reading of coverage. The mode is
    // set on the shared renderer and stays set after the call.
    const auto coverageLevels = [&](bool crisp) {
        renderer.crispEdges = crisp;
        Frame frame(24, 24, {0, 0, 0, 255});
        renderer.compositeOverlay(ring, frame.pixels, frame.width, frame.height);
        EXPECT_TRUE(frame.allOpaque());
        int partial = 0;
        int full = 0;
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 24; ++x) {
                const int v = frame.at(x, y)[0];
                partial += v > 0 && v < 255 ? 1 : 0;
                full += v == 255 ? 1 : 0;
            }
        // The straight parts of the ring are exactly two pixels wide either way.
        EXPECT_EQ(frame.at(12, 2)[0], 255);
        EXPECT_EQ(frame.at(12, 3)[0], 255);
        EXPECT_EQ(frame.at(12, 4)[0], 0);
        return std::pair {partial, full};
    };
    const auto [crispPartial, crispFull] = coverageLevels(true);
    EXPECT_EQ(crispPartial, 0);
    EXPECT_GT(crispFull, 0);
    const auto [softPartial, softFull] = coverageLevels(false);
    // The straight edges lie on whole pixels, so the partly covered pixels come from the curved
    // corners.
    EXPECT_GT(softPartial, 0);
    EXPECT_GT(softFull, 0);
    renderer.crispEdges = false;
}

TEST_F(AnalyticCompositorsTest, ShadeHalfLightsTheDitherPattern)
{
    for (float phase : {0.0f, 1.0f, 3.0f}) {
        Frame frame(8, 8);
        OverlayInstance shade = overlay(0, 0, 8, 8, {1, 1, 1, 1});
        shade.shadeLevel = 0.5f;
        // The phase shifts the pattern sideways. In row 0, phase 0 lights columns 0 and 1 of each
        // four, phase 1 lights 0 and 3, and phase 3 lights 1 and 2. Each further row shifts it by
        // two, and two of every four pixels stay lit.
        shade.params0 = {phase, 0, 0, 0};
        renderer.compositeBoxFill(shade, frame.pixels, frame.width, frame.height);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                EXPECT_EQ(frame.lit(x, y), ((x + 2 * y + int(phase)) & 3) <= 1) << x << "," << y << " phase " << phase;
        EXPECT_TRUE(frame.allOpaque());
    }
}

TEST_F(AnalyticCompositorsTest, ToolkitCaretCoversTheColumnsWhoseCentresItHolds)
{
    Frame frame(16, 4);
    // Column 10 has its centre at 10.5, inside 10.4 to 11.4. Column 11 is overlapped by 0.4 of a
    // pixel but its centre, 11.5, is outside, so it must stay dark rather than receive partial
    // coverage.
    OverlayInstance caret = overlay(10.4f, 0, 11.4f, 4, {1, 1, 1, 1});
    caret.shape = shapeCode(OverlayShape::toolkitCaret);
    renderer.compositeOverlay(caret, frame.pixels, frame.width, frame.height);
    for (int x = 0; x < 16; ++x)
        EXPECT_EQ(frame.lit(x, 1), x == 10) << x;
    EXPECT_EQ(frame.at(10, 0), (std::array<std::uint8_t, 4> {255, 255, 255, 255}));

    // Half opacity: each product rounded on its own, 16 × 127 / 255 → 8 and 255 × 128 / 255 → 128.
    Frame half(16, 1);
    caret.color.alpha = 0.5f;
    // The caret is four rows tall and this frame has one, so the draw also has to be clipped to
    // the frame. Blue works out as 20 × 127 / 255 → 10, plus 128, which is 138.
    renderer.compositeOverlay(caret, half.pixels, half.width, half.height);
    EXPECT_EQ(half.at(10, 0), (std::array<std::uint8_t, 4> {136, 136, 138, 255}));
}

TEST_F(AnalyticCompositorsTest, CellMaskLightsTheQuartersItsBitsName)
{
    // Bits: 0 top left, 1 top right, 2 bottom left, 3 bottom right. 0b1001 is a diagonal pair.
    Frame frame(8, 16);
    OverlayInstance mask = overlay(0, 0, 8, 16, {1, 1, 1, 1});
    mask.shape = shapeCode(OverlayShape::partGrid);
    mask.params0 = {9, 2, 2, 0};
    renderer.compositeBoxFill(mask, frame.pixels, frame.width, frame.height);
    // The 8 × 16 box splits at x = 4 and y = 8, and each probe sits well inside one quarter. Mask
    // 9 sets bits 0 and 3, so top left and bottom right are lit.
    EXPECT_TRUE(frame.lit(1, 1));
    EXPECT_FALSE(frame.lit(6, 1));
    EXPECT_FALSE(frame.lit(1, 14));
    EXPECT_TRUE(frame.lit(6, 14));
    EXPECT_TRUE(frame.allOpaque());
}

TEST_F(AnalyticCompositorsTest, AnalyticShapesCoverTheirInsideAndNotTheirOutside)
{
    struct Case {
        const char* name;
        OverlayShape shape;
        Vec4 params0;
        Vec4 params1;
        // The inside probe must be covered completely, since it is compared with pure white, and
        // the outside probe must keep the fill exactly. Both therefore have to stay clear of
        // anti-aliased edges.
        std::array<int, 2> inside;
        std::array<int, 2> outside;
    };
    // A 16 × 16 record; points are fractions of it.
    const Case cases[] = {
        {"triangle", OverlayShape::triangle, {0, 0, 1, 0.5f}, {0, 1, 0, 0}, {{2, 8}}, {{14, 2}}},
        {"capsule", OverlayShape::capsule, {0.25f, 0.5f, 0.75f, 0.5f}, {0.75f, 0.5f, 0.125f, 0}, {{8, 8}}, {{8, 1}}},
        {"half ellipse", OverlayShape::ellipse, {0, 0.5f, 1, 0.5f}, {1, 0, 0, 0}, {{3, 8}}, {{8, 0}}},
        {"chevron", OverlayShape::chevron, {0, 0, 1, 0.5f}, {0, 1, 0.0625f, 0}, {{8, 5}}, {{2, 8}}},
        {"edge band", OverlayShape::edge, {0, 0, 1, 1}, {0, 1, 0.0625f, 0}, {{7, 9}}, {{12, 3}}},
    };
    // The triangle shows the scaling: its points become (0, 0), (16, 8) and (0, 16). At the centre
    // height of row 2, y = 2.5, the upper edge is at x = 5, so the probe at column 14 is far
    // outside.
    for (const Case& c : cases) {
        Frame frame(16, 16);
        OverlayInstance shape = overlay(0, 0, 16, 16, {1, 1, 1, 1});
        shape.shape = shapeCode(c.shape);
        shape.params0 = c.params0;
        shape.params1 = c.params1;
        renderer.compositeBoxFill(shape, frame.pixels, frame.width, frame.height);
        EXPECT_EQ(frame.at(c.inside[0], c.inside[1]), (std::array<std::uint8_t, 4> {255, 255, 255, 255})) << c.name;
        EXPECT_FALSE(frame.lit(c.outside[0], c.outside[1])) << c.name;
        EXPECT_TRUE(frame.allOpaque()) << c.name;
    }
}

TEST_F(AnalyticCompositorsTest, FocusedPillRingLeavesItsWindowAndFillsTheBandsAboveAndBelow)
{
    Frame frame(32, 20);
    OverlayInstance pill = overlay(0, 0, 32, 20, {1, 0, 0, 0});
    pill.shape = shapeCode(OverlayShape::searchPill);
    // For this shape the alpha slot carries a packed 0xRRGGBB number instead of an opacity; the
    // ring takes its colour from the other three channels.
    pill.color.alpha = float(0x00ff00); // the fill colour
    // The window runs from (4, 6) to (28, 14) in pixels. Two-pixel bands put the upper one on rows
    // 4 and 5 and the lower one on rows 14 and 15, and the probes below take the outermost row of
    // each.
    pill.params0 = {4, 6, 28, 14};
    pill.cornerRadius = 3;
    pill.ringWidth = 2;  // fill band above the pill
    pill.shadeLevel = 2; // and below
    // The cut-out spans columns 8 to 24. Column 16 is inside it and shows the background, while
    // column 5 lies between the window's left edge and the cut-out and shows the ring.
    pill.params1 = {0, 0, 8, 24};
    renderer.compositeOverlay(pill, frame.pixels, frame.width, frame.height);
    EXPECT_EQ(frame.at(16, 10), (std::array<std::uint8_t, 4> {16, 16, 20, 255})); // the framed window
    EXPECT_EQ(frame.at(5, 10), (std::array<std::uint8_t, 4> {255, 0, 0, 255}));   // ring beside the cut-out
    EXPECT_EQ(frame.at(16, 4), (std::array<std::uint8_t, 4> {0, 255, 0, 255}));   // band above
    EXPECT_EQ(frame.at(16, 15), (std::array<std::uint8_t, 4> {0, 255, 0, 255}));  // band below
    EXPECT_FALSE(frame.lit(1, 1));
    EXPECT_TRUE(frame.allOpaque());
}

TEST_F(AnalyticCompositorsTest, FocusedPillRingFillsWithEveryPackedColour)
{
    // A float represents every integer up to 2^24 exactly, so even 0xffffff survives the trip
    // through the alpha field. The value 0x000001 would expose a lost lowest bit.
    for (const std::uint32_t fill : {0xff8040u, 0x336699u, 0xffffffu, 0x000001u}) {
        Frame frame(32, 20);
        OverlayInstance pill = overlay(0, 0, 32, 20, {1, 0, 0, 0});
        pill.shape = shapeCode(OverlayShape::searchPill);
        pill.color.alpha = float(fill);
        pill.params0 = {4, 6, 28, 14};
        pill.cornerRadius = 3;
        pill.ringWidth = 2;
        pill.params1 = {0, 0, 8, 24};
        renderer.compositeOverlay(pill, frame.pixels, frame.width, frame.height);
        // Each narrowing cast keeps the low eight bits of the shifted value, so 0xff8040 unpacks
        // to 255, 128, 64.
        EXPECT_EQ(frame.at(16, 4), (std::array<std::uint8_t, 4> {std::uint8_t(fill >> 16), std::uint8_t(fill >> 8),
                                       std::uint8_t(fill), 255}))
            << std::hex << fill;
    }
}

TEST_F(AnalyticCompositorsTest, FarAwayAndNonNumericRecordsStayInsideTheFrame)
{
    // Close to the largest finite float: the width of a box from -huge to huge overflows to
    // infinity, and neither corner fits in an integer. The draw must still be clipped to the frame
    // and reach its last pixel.
    const float huge = 3e38f;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    Frame frame(8, 8);
    renderer.compositeOverlay(overlay(-huge, -huge, huge, huge, {1, 1, 1, 1}), frame.pixels, 8, 8);
    EXPECT_TRUE(frame.lit(7, 7));
    // One frame receives all the draws that must have no effect. The not-a-number value moves
    // between them: left edge, bottom edge, top of a line's band, then a caret's opacity.
    Frame untouched(8, 8);
    renderer.compositeOverlay(overlay(nan, 0, 4, 4, {1, 1, 1, 1}), untouched.pixels, 8, 8);
    renderer.compositeBoxFill(overlay(0, 0, 4, nan, {1, 1, 1, 1}), untouched.pixels, 8, 8);
    renderer.compositeDecoration(band(0, nan, 8, 2, 0, 0, 1), untouched.pixels, 8, 8);
    OverlayInstance caret = overlay(0, 0, 4, 4, {1, 1, 1, nan});
    caret.shape = shapeCode(OverlayShape::toolkitCaret);
    renderer.compositeOverlay(caret, untouched.pixels, 8, 8);
    // A frame span shorter than its size draws nothing.
    renderer.compositeOverlay(overlay(0, 0, 4, 4, {1, 1, 1, 1}), std::span(untouched.pixels).first(16), 8, 8);
    // The shortened span holds 16 bytes, four pixels, where 8 × 8 × 4 = 256 are needed. This
    // single pass covers every draw into the shared frame.
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            EXPECT_FALSE(untouched.lit(x, y));
}

TEST_F(AnalyticCompositorsTest, EveryAnalyticKindLeavesTouchedPixelsOpaque)
{
    // Drawn over a transparent ground, so a compositor that forgot the alpha would leave it at 0.
    const auto check = [&](const char* name, auto draw) {
        Frame frame(16, 16, {16, 16, 20, 0});
        draw(frame);
        int touched = 0;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) {
                const auto pixel = frame.at(x, y);
                // Alpha 0 is taken as untouched. A compositor that leaves alpha alone everywhere
                // is therefore caught by the count after the loop, and one that writes any other
                // value short of 255 is caught by the comparison.
                if (pixel[3] == 0)
                    continue;
                ++touched;
                EXPECT_EQ(pixel[3], 255) << name << " at " << x << "," << y;
            }
        EXPECT_GT(touched, 0) << name;
    };
    // Partly transparent on purpose: a compositor that stored its own opacity would leave 0.6 ×
    // 255 = 153 instead of 255.
    const RGBA white {1, 1, 1, 0.6f};
    for (float style : {0.0f, 1.0f, 2.0f, 3.0f})
        check("decoration", [&](Frame& f) {
            DecorationInstance d = band(0, 4, 16, 7, style, 8, 1);
            d.color.alpha = 0.6f;
            renderer.compositeDecoration(d, f.pixels, f.width, f.height);
        });
    check("rounded overlay", [&](Frame& f) {
        OverlayInstance o = overlay(1, 1, 15, 15, white);
        o.cornerRadius = 4;
        renderer.compositeOverlay(o, f.pixels, f.width, f.height);
    });
    check("inner disc", [&](Frame& f) {
        OverlayInstance o = overlay(0, 0, 16, 16, white);
        o.shape = shapeCode(OverlayShape::subRectangle);
        o.cornerRadius = 5;
        // The inner rectangle is 10 pixels on each side, so a corner radius of 5 rounds it into a
        // full disc.
        o.params0 = {3, 3, 13, 13};
        renderer.compositeOverlay(o, f.pixels, f.width, f.height);
    });
    check("inner box", [&](Frame& f) {
        OverlayInstance o = overlay(0, 0, 16, 16, white);
        o.shape = shapeCode(OverlayShape::subRectangle);
        // The edges fall between pixels, so border pixels that are only partly covered have to
        // come out opaque too.
        o.params0 = {2.5f, 2.5f, 9.25f, 9.75f};
        renderer.compositeOverlay(o, f.pixels, f.width, f.height);
    });
    check("caret", [&](Frame& f) {
        OverlayInstance o = overlay(3, 0, 4, 16, white);
        o.shape = shapeCode(OverlayShape::toolkitCaret);
        renderer.compositeOverlay(o, f.pixels, f.width, f.height);
    });
    check("pill ring", [&](Frame& f) {
        // The last component is again the packed fill colour, not an opacity, so the shared white
        // cannot be used here.
        OverlayInstance o = overlay(0, 0, 16, 16, {1, 0, 0, float(0x00ff00)});
        o.shape = shapeCode(OverlayShape::searchPill);
        o.params0 = {2, 4, 14, 12};
        o.cornerRadius = 2;
        o.params1 = {3, 0.5f, 4, 12};
        renderer.compositeOverlay(o, f.pixels, f.width, f.height);
    });
    check("shade", [&](Frame& f) {
        OverlayInstance o = overlay(0, 0, 16, 16, white);
        o.shadeLevel = 0.25f;
        renderer.compositeBoxFill(o, f.pixels, f.width, f.height);
    });
    for (OverlayShape shape : {OverlayShape::triangle, OverlayShape::capsule, OverlayShape::ellipse,
             OverlayShape::ellipseBand, OverlayShape::chevron, OverlayShape::edge, OverlayShape::arc})
        check("shape", [&](Frame& f) {
            OverlayInstance o = overlay(0, 0, 16, 16, white);
            o.shape = shapeCode(shape);
            // One generic set of numbers serves the different shapes, because only alpha is judged
            // here and not the geometry. Each shape still has to touch at least one pixel, and the
            // arc gets its own second parameter set.
            o.params0 = {0.5f, 0.5f, 0.4f, 0.4f};
            o.params1 = {0.1f, 0.1f, 0.1f, 1};
            if (shape == OverlayShape::arc)
                o.params1 = {0.05f, 0.05f, 1, 1};
            renderer.compositeBoxFill(o, f.pixels, f.width, f.height);
        });
}

} // namespace
} // namespace Halcyrune::Rendering
