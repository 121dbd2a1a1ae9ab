/*
 * Checks how colour glyph paint graphs turn into premultiplied pixels, using small fonts built in
 * memory and loaded through FreeType. A test fills a PaintFont with outlines, layers and paint
 * graphs, then calls open(), which builds the font bytes and loads a face from them, so additions
 * have to come before that call. The glyph ids kept from colourGlyph() go to a ColorGlyphPainter
 * together with a Canvas view, and the test compares the resulting pixels or failure code with
 * expected values. Two tests need no font and call the compositing and blend functions directly.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "ColorFontBuilder.h"
#include "ColorPaintReader.h"
#include "fonts/ColorGlyphBlend.h"
#include "fonts/ColorGlyphPainter.h"

using namespace ColorFontBuilder;
using Halcyrune::Linux::blendSeparable;
using Halcyrune::Linux::ColorGlyphCanvas;
using Halcyrune::Linux::ColorGlyphPainter;
using Halcyrune::Linux::ColorPaintFailure;
using Halcyrune::Linux::ColorRGBA8;

namespace {

constexpr int edge = 10; // canvas pixels; one pixel is 100 font units
// Red, green and blue differ so that a swapped channel shows up: the foreground case expects the
// bytes 30, 20, 10, 255 on the canvas.
constexpr ColorRGBA8 foreground {10, 20, 30, 255};

// The values index font.palette, so their order must match the list in the PaintFont constructor.
// The failing cases use 7 and 9, which lie past its five entries.
enum Colour : unsigned { red, green, blue, halfGrey, clearWhite, paletteSize };

// A premultiplied pixel, in the canvas's blue, green, red, alpha order.
struct Pixel {
    int b, g, r, a;
};

std::string describe(const Pixel& p)
{
    return "(r " + std::to_string(p.r) + ", g " + std::to_string(p.g) + ", b " + std::to_string(p.b) + ", a "
        + std::to_string(p.a) + ")";
}

// Compares channel by channel, so one channel outside the tolerance fails the pixel even if the
// others match exactly.
bool near(const Pixel& got, const Pixel& want, int tolerance)
{
    return std::abs(got.b - want.b) <= tolerance && std::abs(got.g - want.g) <= tolerance
        && std::abs(got.r - want.r) <= tolerance && std::abs(got.a - want.a) <= tolerance;
}

struct Canvas {
    std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(edge * edge * 4, 0);
    // Hands out a pointer into bytes, so the vector must not be resized or destroyed while a view
    // is in use.
    ColorGlyphCanvas view() { return {bytes.data(), bytes.size(), edge, edge}; }
    // Rows count from the top and have no padding: column 0 of row 9 starts at byte (9 * 10 + 0) *
    // 4 = 360. Nothing checks the range, so x and y must lie between 0 and 9.
    Pixel at(int x, int y) const
    {
        const std::uint8_t* p = bytes.data() + (y * edge + x) * 4;
        return {p[0], p[1], p[2], p[3]};
    }
    bool clear() const
    {
        return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t v) { return v == 0; });
    }
};

// The font of the paint cases: outlines for the whole em, its left half and its bottom half.
struct PaintFont {
    Font font;
    unsigned whole = 0;
    unsigned left = 0;
    unsigned bottom = 0;
    unsigned empty = 0;
    // FreeType reads a memory face from this buffer without copying it, so it must stay unchanged
    // until the face is closed.
    std::vector<std::uint8_t> bytes;
    FT_Library library = nullptr;
    FT_Face face = nullptr;

    PaintFont()
    {
        font.palette = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {128, 128, 128, 255},
            {255, 255, 255, 0}};
        // Font y runs upwards while canvas rows run downwards. The left half therefore covers
        // columns 0 to 4, and the bottom half covers rows 5 to 9.
        whole = font.add({{{0, 0, 1000, 1000}}});
        left = font.add({{{0, 0, 500, 1000}}});
        bottom = font.add({{{0, 0, 1000, 500}}});
        empty = font.add({});
    }
    // Adds a glyph with no outline of its own and ties the paint graph to its id. Whatever appears
    // on the canvas for that id thus comes from the graph.
    unsigned colourGlyph(PaintRef root)
    {
        const unsigned id = font.add({});
        font.colourGlyphs[id] = std::move(root);
        return id;
    }
    void open()
    {
        bytes = font.build();
        ASSERT_EQ(FT_Init_FreeType(&library), 0);
        ASSERT_EQ(FT_New_Memory_Face(library, bytes.data(), FT_Long(bytes.size()), 0, &face), 0);
        FT_Set_Pixel_Sizes(face, 0, 16);
    }
    // The face belongs to the library, so it is closed first. The null checks cover a font that
    // was never opened or whose opening stopped early. The bytes member is destroyed after this
    // body has run.
    ~PaintFont()
    {
        if (face != nullptr)
            FT_Done_Face(face);
        if (library != nullptr)
            FT_Done_FreeType(library);
    }
};

// The extend values used here are 0 for pad, 1 for repeat and 2 for reflect.
Line stops(std::vector<Stop> list, unsigned extend = 0)
{
    return {extend, std::move(list)};
}

// The innermost paint counts as a level, so 32 levels are 31 translations by zero around it. They
// move nothing, which leaves depth as the sole difference between the cases.
PaintRef nested(int levels, PaintRef innermost)
{
    PaintRef paint = std::move(innermost);
    for (int i = 1; i < levels; ++i)
        paint = translate(paint, 0, 0);
    return paint;
}

struct Probe {
    int x, y; // canvas column and row from the top
    Pixel want;
};

struct PaintCase {
    const char* name;
    PaintRef root;
    // Compared with the integer value of ColorPaintFailure. Zero is a real failure code, which is
    // why success needs a negative number.
    int failure; // -1 for success
    std::vector<Probe> probes;
    // Requires an all-zero canvas afterwards. It is set for failures, which must leave no partial
    // paint, and for successes that cover nothing, such as an empty clip glyph.
    bool untouched = false;
};

} // namespace

TEST(ColorGlyphPainter, PaintsGraphsIntoPixels)
{
    PaintFont f;
    // Colours are sampled at pixel centres: column 0 is at 50 units, so across 1000 units t is
    // 0.05, giving blue 0.05 * 255 = 13 and red 242.
    const Line redToBlue = stops({{0, red}, {1, blue}});
    std::vector<Stop> sixtyFour;
    // Dividing by 63 puts the last stop exactly at offset 1. The 65-stop list adds one more to
    // step over the accepted count.
    for (int i = 0; i < 64; ++i)
        sixtyFour.push_back({i / 63.0, i < 32 ? red : blue});
    std::vector<Stop> sixtyFive = sixtyFour;
    sixtyFive.push_back({1, red});
    const PaintRef redLeft = glyph(f.left, solid(red));

    f.font.layerList = {glyph(f.left, solid(red)), glyph(f.bottom, solid(blue))};
    const unsigned referenced = f.colourGlyph(glyph(f.bottom, solid(green)));

    // In the extend cases column 9 lies at 950 units and the line is 760 long, so t is 1.25: pad
    // holds 1, repeat wraps to 0.25 and reflect folds back to 0.75. With equal offsets, column 4
    // has t 0.45, nine tenths of the way from red to green, and column 5 is already past the jump
    // to blue. In the radial case pixel 4,4 is 70.7 units from the centre, so t is 0.14 and blue
    // is 36. A p2 straight above p0 turns the diagonal line into a horizontal one.
    const std::vector<PaintCase> cases {
        {"solid palette colour", solid(red), -1, {{0, 0, {0, 0, 255, 255}}, {9, 9, {0, 0, 255, 255}}}},
        {"solid half alpha", solid(red, 0.5), -1, {{5, 5, {0, 0, 128, 128}}}},
        {"foreground index", solid(0xFFFF), -1, {{3, 3, {30, 20, 10, 255}}}},
        {"index past the palette", solid(7), 3, {}, true},
        {"glyph clip", redLeft, -1, {{0, 0, {0, 0, 255, 255}}, {4, 9, {0, 0, 255, 255}}, {5, 0, {0, 0, 0, 0}}}},
        {"glyph inside glyph clips to both", glyph(f.left, glyph(f.bottom, solid(green))), -1,
            {{0, 9, {0, 255, 0, 255}}, {0, 0, {0, 0, 0, 0}}, {9, 9, {0, 0, 0, 0}}}},
        {"translate", translate(redLeft, 500, 0), -1, {{9, 0, {0, 0, 255, 255}}, {0, 0, {0, 0, 0, 0}}}},
        {"scale about the origin", scaleAround(glyph(f.whole, solid(blue)), 0.5, 0.5, 0, 0), -1,
            {{0, 9, {255, 0, 0, 255}}, {9, 0, {0, 0, 0, 0}}, {0, 0, {0, 0, 0, 0}}}},
        {"scale about a centre", scaleAround(glyph(f.whole, solid(blue)), 0.5, 0.5, 1000, 1000), -1,
            {{9, 0, {255, 0, 0, 255}}, {0, 9, {0, 0, 0, 0}}}},
        {"affine swaps the axes", transform(redLeft, 0, 1, 1, 0, 0, 0), -1,
            {{9, 9, {0, 0, 255, 255}}, {0, 0, {0, 0, 0, 0}}}},
        {"layers in order", layers(0, 2), -1,
            {{0, 0, {0, 0, 255, 255}}, {0, 9, {255, 0, 0, 255}}, {9, 9, {255, 0, 0, 255}}, {9, 0, {0, 0, 0, 0}}}},
        {"colour glyph reference", colourGlyph(referenced), -1, {{0, 9, {0, 255, 0, 255}}, {0, 0, {0, 0, 0, 0}}}},
        {"reference without paint", colourGlyph(f.whole), 0, {}, true},
        {"clip glyph that does not exist", glyph(9999, solid(red)), 4, {}, true},
        {"empty clip glyph", glyph(f.empty, solid(red)), -1, {}, true},
        {"linear gradient", linear(redToBlue, 0, 0, 1000, 0, 0, 1000), -1,
            {{0, 5, {13, 0, 242, 255}}, {9, 5, {242, 0, 13, 255}}}},
        {"linear gradient with p1 at p0", linear(redToBlue, 300, 300, 300, 300, 300, 900), -1, {}, true},
        {"linear gradient with p2 at p0", linear(redToBlue, 300, 300, 900, 300, 300, 300), -1, {}, true},
        {"linear end point corrected by p2", linear(redToBlue, 0, 0, 1000, 1000, 0, 1000), -1,
            {{0, 0, {13, 0, 242, 255}}, {0, 9, {13, 0, 242, 255}}}},
        {"stops sorted by offset", linear(stops({{1, blue}, {0, red}}), 0, 0, 1000, 0, 0, 1000), -1,
            {{0, 5, {13, 0, 242, 255}}}},
        {"equal offsets keep their order",
            linear(stops({{0, red}, {0.5, green}, {0.5, blue}, {1, blue}}), 0, 0, 1000, 0, 0, 1000), -1,
            {{4, 0, {0, 230, 25, 255}}, {5, 0, {255, 0, 0, 255}}}},
        {"pad at t 1.25", linear(stops({{0, red}, {1, blue}}, 0), 0, 0, 760, 0, 0, 1000), -1,
            {{9, 0, {255, 0, 0, 255}}}},
        {"repeat at t 1.25", linear(stops({{0, red}, {1, blue}}, 1), 0, 0, 760, 0, 0, 1000), -1,
            {{9, 0, {64, 0, 191, 255}}}},
        {"reflect at t 1.25", linear(stops({{0, red}, {1, blue}}, 2), 0, 0, 760, 0, 0, 1000), -1,
            {{9, 0, {191, 0, 64, 255}}}},
        {"64 stops", linear(stops(sixtyFour), 0, 0, 1000, 0, 0, 1000), -1,
            {{0, 0, {0, 0, 255, 255}}, {9, 0, {255, 0, 0, 255}}}},
        {"65 stops", linear(stops(sixtyFive), 0, 0, 1000, 0, 0, 1000), 3, {}, true},
        {"no stops", linear(stops({}), 0, 0, 1000, 0, 0, 1000), 3, {}, true},
        {"stop past the palette", linear(stops({{0, red}, {1, 9}}), 0, 0, 1000, 0, 0, 1000), 3, {}, true},
        {"radial gradient", radial(redToBlue, 500, 500, 0, 500, 500, 500), -1,
            {{4, 4, {36, 0, 219, 255}}, {0, 0, {255, 0, 0, 255}}}},
        {"singular gradient transform", scaleAround(linear(redToBlue, 0, 0, 1000, 0, 0, 1000), 0, 0, 0, 0), 3, {},
            true},
        {"sweep", sweep(redToBlue, 500, 500), 1, {}, true},
        {"rotate", rotate(solid(red), 0.25), 1, {}, true},
        {"skew", skew(solid(red), 0.25, 0), 1, {}, true},
        {"32 levels", nested(32, solid(green)), -1, {{5, 5, {0, 255, 0, 255}}}},
        {"33 levels", nested(33, solid(green)), 2, {}, true},
        {"composite source over", composite(redLeft, 3, glyph(f.bottom, solid(blue))), -1,
            {{0, 0, {0, 0, 255, 255}}, {0, 9, {0, 0, 255, 255}}, {9, 9, {255, 0, 0, 255}}, {9, 0, {0, 0, 0, 0}}}},
        {"composite inside a clip", glyph(f.bottom, composite(solid(red), 3, solid(blue))), -1,
            {{0, 9, {0, 0, 255, 255}}, {0, 0, {0, 0, 0, 0}}}},
        {"composite failure travels up", composite(solid(red), 3, sweep(redToBlue, 0, 0)), 1, {}, true},
    };

    std::vector<unsigned> ids;
    // Each graph gets its glyph before open(), so one font serves the whole table and ids[i]
    // belongs to cases[i].
    for (const PaintCase& c : cases)
        ids.push_back(f.colourGlyph(c.root));
    f.open();

    // One painter runs through the whole table, so a failed case must not disturb the ones after
    // it.
    ColorGlyphPainter painter(ColorPaintReader::source());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const PaintCase& c = cases[i];
        SCOPED_TRACE(c.name);
        Canvas canvas;
        // The scale is 0.01 pixels per unit, so the 1000-unit em fills the canvas exactly.
        const auto result = painter.paint(f.face, ids[i], foreground, canvas.view(), {0, 0, edge / 1000.0});
        if (c.failure < 0) {
            // The streamed message is evaluated just when the check fails, so error() is not read
            // from a successful result.
            EXPECT_TRUE(result.has_value()) << "code " << int(result.error());
        } else if (result.has_value()) {
            ADD_FAILURE() << "painted, expected code " << c.failure;
        } else {
            EXPECT_EQ(int(result.error()), c.failure);
        }
        if (c.untouched) {
            EXPECT_TRUE(canvas.clear());
        }
        for (const Probe& probe : c.probes) {
            const Pixel got = canvas.at(probe.x, probe.y);
            EXPECT_TRUE(near(got, probe.want, 2))
                << "at " << probe.x << "," << probe.y << ": " << describe(got) << " want " << describe(probe.want);
        }
    }
}

TEST(ColorGlyphPainter, CompositeModesCombineSourceAndBackdrop)
{
    // Source: opaque grey; backdrop: opaque red. Pixels are blue, green, red, alpha, premultiplied.
    struct ModeCase {
        unsigned mode;
        Pixel want;
    };
    // With both pixels opaque, modes 7, 8 and 11 cancel to nothing. Plus adds 128 to red's 255 and
    // is held at 255, while difference gives 128 - 0 and 255 - 128. Colour puts red's luminosity,
    // 0.3 * 255 = 77, into all three channels. Luminosity lifts red by 0.202 to 1.202, 0.202,
    // 0.202, then pulls the channels towards 0.502 until the largest is 1, which leaves 0.289 *
    // 255 = 74 in the other two.
    const std::vector<ModeCase> modes {
        {0, {0, 0, 0, 0}},
        {1, {128, 128, 128, 255}},
        {2, {0, 0, 255, 255}},
        {3, {128, 128, 128, 255}},
        {4, {0, 0, 255, 255}},
        {5, {128, 128, 128, 255}},
        {7, {0, 0, 0, 0}},
        {8, {0, 0, 0, 0}},
        {11, {0, 0, 0, 0}},
        {12, {128, 128, 255, 255}}, // plus
        {13, {128, 128, 255, 255}}, // screen
        {15, {0, 0, 128, 255}}, // darken
        {16, {128, 128, 255, 255}}, // lighten
        {21, {128, 128, 127, 255}}, // difference
        {23, {0, 0, 128, 255}}, // multiply
        {26, {77, 77, 77, 255}}, // colour: the grey at red's luminosity
        {27, {74, 74, 255, 255}}, // luminosity: red at the grey's luminosity, clipped into range
    };
    const std::uint8_t grey[4] {128, 128, 128, 255};
    const std::uint8_t redPixel[4] {0, 0, 255, 255};
    for (const ModeCase& m : modes) {
        std::uint8_t out[4];
        Halcyrune::Linux::compositePixel(std::uint8_t(m.mode), grey, redPixel, out);
        const Pixel got {out[0], out[1], out[2], out[3]};
        EXPECT_TRUE(near(got, m.want, 1)) << "mode " << m.mode << ": " << describe(got);
    }

    // Source over a fully transparent backdrop is the source, to the byte; over a half-transparent one the
    // premultiplied sums.
    const std::uint8_t halfGreen[4] {0, 128, 0, 128};
    const std::uint8_t clearPixel[4] {0, 0, 0, 0};
    std::uint8_t out[4];
    Halcyrune::Linux::compositePixel(3, halfGreen, clearPixel, out);
    EXPECT_TRUE(std::equal(out, out + 4, halfGreen));
    const std::uint8_t halfBlue[4] {128, 0, 0, 128};
    Halcyrune::Linux::compositePixel(3, halfGreen, halfBlue, out);
    // The backdrop keeps 127/255 of its value: blue becomes 128 * 0.498 = 64 and alpha 128 + 64 =
    // 192, while green stays at 128.
    EXPECT_TRUE(near({out[0], out[1], out[2], out[3]}, {64, 128, 0, 192}, 1));
}

TEST(ColorGlyphPainter, RefusesABadCanvasAndPaintsOverWhatItHolds)
{
    PaintFont f;
    const unsigned redGlyph = f.colourGlyph(solid(red, 0.5));
    f.open();
    ColorGlyphPainter painter(ColorPaintReader::source());

    // Filled with 7 so that any write by a refused paint is visible, even a write of zeros.
    std::vector<std::uint8_t> bytes(edge * edge * 4, 7);
    // The canvas needs 10 * 10 * 4 = 400 bytes, so 399 is one short. Two sides of -10 also
    // multiply to 400 bytes, so the signs have to be checked apart from the size.
    for (ColorGlyphCanvas bad : {ColorGlyphCanvas {bytes.data(), 399, edge, edge},
             ColorGlyphCanvas {bytes.data(), 0, 0, 0}, ColorGlyphCanvas {bytes.data(), 400, -10, -10}}) {
        const auto result = painter.paint(f.face, redGlyph, foreground, bad, {0, 0, 0.01});
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), ColorPaintFailure::canvas);
    }
    EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t v) { return v == 7; }));

    Canvas canvas;
    // A null face and a glyph that has an outline but no graph are reported the same way.
    EXPECT_EQ(painter.paint(nullptr, redGlyph, foreground, canvas.view(), {0, 0, 0.01}).error(),
        ColorPaintFailure::noPaint);
    EXPECT_EQ(painter.paint(f.face, f.whole, foreground, canvas.view(), {0, 0, 0.01}).error(),
        ColorPaintFailure::noPaint);
    EXPECT_TRUE(canvas.clear());
    EXPECT_FALSE(painter.hasPaintGraphIn(f.face, f.whole));
    EXPECT_FALSE(painter.hasPaintGraphIn(nullptr, redGlyph));
    EXPECT_TRUE(painter.hasPaintGraphIn(f.face, redGlyph));

    // Half-transparent red over opaque blue: premultiplied source-over.
    for (int i = 0; i < edge * edge; ++i)
        canvas.bytes[std::size_t(i * 4)] = canvas.bytes[std::size_t(i * 4 + 3)] = 255;
    // The canvas is now opaque blue. Half red keeps 127/255 of it, giving blue 127, red 128 and
    // alpha 255, which also shows that painting does not clear the canvas first.
    ASSERT_TRUE(painter.paint(f.face, redGlyph, foreground, canvas.view(), {0, 0, 0.01}).has_value());
    EXPECT_TRUE(near(canvas.at(2, 2), {127, 0, 128, 255}, 1)) << describe(canvas.at(2, 2));
}

TEST(ColorGlyphPainter, ClipOutlinesIgnoreTheFaceSizeAndTransform)
{
    PaintFont f;
    // The graph refers to the layer list, which may be filled in afterwards as long as that
    // happens before open().
    const unsigned id = f.colourGlyph(
        layers(0, 1));
    // The rectangle's edges fall between pixel borders, for example 130 * 0.009 = 1.17 pixels
    // before the offset, so rounding the outline to the face's size could change the edge pixels.
    f.font.layerList = {glyph(f.font.add({{{130, 170, 870, 620}}}), linear(stops({{0, red}, {1, blue}}), 0, 0,
        1000, 0, 0, 1000))};
    f.open();
    ColorGlyphPainter painter(ColorPaintReader::source());
    Canvas reference;
    ASSERT_TRUE(painter.paint(f.face, id, foreground, reference.view(), {0.5, -0.25, 0.009}).has_value());
    EXPECT_FALSE(reference.clear());

    FT_Set_Pixel_Sizes(f.face, 0, 97);
    // The matrix is in 16.16 fixed point, so 0x8000 slants x by half of y. The vector is in 1/64
    // pixel, so 640 moves glyphs by 10 pixels. Either would visibly shift an outline loaded with
    // the face's transform applied.
    FT_Matrix shear {0x10000, 0x8000, 0, 0x10000};
    FT_Vector moved {640, 0};
    FT_Set_Transform(f.face, &shear, &moved);
    Canvas again;
    ASSERT_TRUE(painter.paint(f.face, id, foreground, again.view(), {0.5, -0.25, 0.009}).has_value());
    // Compared byte for byte, with no tolerance, because the same graph and placement must give
    // the same result whatever state the face is in.
    EXPECT_EQ(again.bytes, reference.bytes);
    FT_Set_Transform(f.face, nullptr, nullptr);
}

TEST(ColorGlyphPainter, KeepsItsScratchBetweenPaints)
{
    PaintFont f;
    const unsigned id
        = f.colourGlyph(glyph(f.left, composite(glyph(f.bottom, solid(red)), 3, glyph(f.whole, solid(blue)))));
    f.open();
    EXPECT_FALSE(Halcyrune::Linux::colorGlyphTrialPaintSucceeds(f.face, f.whole, ColorPaintReader::source()));
    ColorGlyphPainter painter(ColorPaintReader::source());
    Canvas canvas;
    ASSERT_TRUE(painter.paint(f.face, id, foreground, canvas.view(), {0, 0, 0.01}).has_value());
    // Taken after the first paint, when the nested clips and the composite have already made the
    // painter allocate what they need. Repeating the same paint must neither grow nor release it.
    const std::size_t held = painter.scratchBytes();
    EXPECT_GT(held, 0u);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(painter.paint(f.face, id, foreground, canvas.view(), {0, 0, 0.01}).has_value());
    EXPECT_EQ(painter.scratchBytes(), held);
    EXPECT_TRUE(Halcyrune::Linux::colorGlyphTrialPaintSucceeds(f.face, id, ColorPaintReader::source()));
}

TEST(ColorGlyphPainter, SeparableBlendsKeepTheirBoundaries)
{
    struct BlendCase {
        std::uint8_t mode;
        double backdrop;
        double source;
        double want;
    };
    // Colour dodge divides the backdrop by 1 - source, 0.25 / 0.5 = 0.5, and burn gives 1 - 0.25 /
    // 0.5 = 0.5. The boundary rows avoid a division by zero, and their order matters: dodge with
    // backdrop 0 and source 1 must give 0. Soft light at 0.25 and 0.75 moves the backdrop halfway
    // towards its square root 0.5, giving 0.375. Mode 200 falls back to screen: 0.2 + 0.4 - 0.08 =
    // 0.52.
    const BlendCase cases[] {
        {17, 0.0, 0.7, 0.0}, // colour dodge, backdrop 0
        {17, 0.3, 1.0, 1.0}, // colour dodge, source 1
        {17, 0.0, 1.0, 0.0}, // the backdrop rule first
        {17, 0.25, 0.5, 0.5},
        {18, 1.0, 0.2, 1.0}, // colour burn, backdrop 1
        {18, 0.4, 0.0, 0.0}, // colour burn, source 0
        {18, 0.75, 0.5, 0.5},
        {23, 0.5, 0.5, 0.25}, // multiply
        {13, 0.5, 0.5, 0.75}, // screen
        {14, 0.25, 0.5, 0.25}, // overlay
        {15, 0.3, 0.6, 0.3},
        {16, 0.3, 0.6, 0.6},
        {19, 0.5, 0.25, 0.25}, // hard light
        {20, 0.25, 0.75, 0.375}, // soft light, source above half
        {21, 0.3, 0.8, 0.5},
        {22, 0.5, 0.5, 0.5},
        {3, 0.5, 0.5, 0.75}, // a mode outside the blends is screen
        {200, 0.2, 0.4, 0.52},
    };
    for (const BlendCase& c : cases)
        EXPECT_NEAR(blendSeparable(c.mode, c.backdrop, c.source), c.want, 1e-9)
            << "mode " << int(c.mode) << " (" << c.backdrop << ", " << c.source << ")";
}
