/*
 * Checks how FreeTypeRasterizer picks a colour face and turns clusters into square RGBA pictures.
 * One test uses the installed emoji font; the others build small fonts with ColorFontBuilder,
 * write them into a temporary directory and lead the rasterizer there through its symbol font
 * path. Pictures are drawn by drawCluster into a Square, whose pixels are then read back. A built
 * font must be on disk before its rasterizer is constructed, since the tests ask for the chosen
 * face straight afterwards.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ColorFontBuilder.h"
#include "ColorPaintReader.h"
#include "fonts/FreeTypeRasterizer.h"

using Halcyrune::Linux::ColorGlyphFormat;
using Halcyrune::Linux::FreeTypeRasterizer;

namespace {

// A square of straight RGBA pixels with the questions the tests ask of it.
struct Square {
    int size = 0;
    std::vector<std::uint8_t> rgba;

    // The 0xAB fill is a half-opaque grey, so pixels the rasterizer fails to write show up: they
    // are neither transparent, nor fully opaque, nor chromatic.
    explicit Square(int size)
        : size(size)
        , rgba(std::size_t(size * size * 4), 0xAB)
    {
    }
    const std::uint8_t* at(int x, int y) const { return rgba.data() + (y * size + x) * 4; }
    // Counts pixels with alpha above 8 whose strongest and weakest channels differ by more than 8.
    // Greys have a spread of 0 and never count, whatever their brightness; (230, 40, 20) has a
    // spread of 210.
    int chromaticPixels() const
    {
        int count = 0;
        for (int i = 0; i < size * size; ++i) {
            const std::uint8_t* p = rgba.data() + i * 4;
            const int high = std::max({p[0], p[1], p[2]});
            const int low = std::min({p[0], p[1], p[2]});
            count += p[3] > 8 && high - low > 8;
        }
        return count;
    }
};

bool drawCluster(FreeTypeRasterizer& rasterizer, std::vector<std::uint32_t> cluster, Square& square)
{
    return rasterizer.rasterizeColorCluster(cluster.data(), int(cluster.size()), square.size, square.rgba.data());
}

FreeTypeRasterizer::Settings dejaVu(const std::string& fontDirectory = {})
{
    FreeTypeRasterizer::Settings settings;
    settings.family = "DejaVu Sans Mono";
    settings.pixelSize = 16;
    // The named symbol file does not exist. Only its directory matters: the tests below expect a
    // NotoColorEmoji.ttf lying there to be considered before the installed one.
    if (!fontDirectory.empty())
        settings.symbolFontPath = fontDirectory + "/absent-symbols.ttf";
    return settings;
}

ColorFontBuilder::Bitmap filled(int width, int height, std::array<std::uint8_t, 4> colour)
{
    ColorFontBuilder::Bitmap bitmap {width, height, {}};
    for (int i = 0; i < width * height; ++i)
        bitmap.rgba.insert(bitmap.rgba.end(), colour.begin(), colour.end());
    return bitmap;
}

// A directory of its own for the font files a test writes, removed afterwards.
struct FontDirectory {
    std::string path;
    FontDirectory()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "halcyrune-colour-XXXXXX").string();
        // mkdtemp writes the generated name over the X characters in place, so it needs a mutable
        // string. Tests declare the directory before the rasterizer, so it is removed only after
        // the rasterizer is destroyed.
        path = ::mkdtemp(pattern.data());
    }
    ~FontDirectory() { std::filesystem::remove_all(path); }
};

constexpr std::uint32_t grinning = 0x1F600;
constexpr std::uint32_t beaming = 0x1F601;

} // namespace

TEST(FreeTypeColorGlyphs, EmojiComeFromTheColourFaceInRgbaWithStraightAlpha)
{
    FreeTypeRasterizer rasterizer(dejaVu());
    ASSERT_TRUE(rasterizer.hasColorGlyphs());
    ASSERT_NE(rasterizer.colorFace(), nullptr);
    EXPECT_STREQ(rasterizer.colorFace()->family_name, "Noto Color Emoji");
    EXPECT_EQ(rasterizer.colorGlyphFormat(), ColorGlyphFormat::cbdt);

    Square face(32);
    ASSERT_TRUE(drawCluster(rasterizer, {grinning}, face));
    EXPECT_GT(face.chromaticPixels(), 100);
    // The face is yellow: red and green well above blue, in that order, where it is opaque.
    const std::uint8_t* middle = face.at(16, 8);
    EXPECT_EQ(middle[3], 255);
    EXPECT_GT(middle[0], 200);
    EXPECT_GT(middle[1], 150);
    EXPECT_LT(middle[2], 100);
    // The rounded edge is partly covered with colour that is not darkened by its alpha.
    bool straightEdge = false;
    // Walks the middle row from the left edge to the first partly covered pixel that is still
    // bright red. With colour multiplied by alpha, a pixel of alpha 100 could not hold a red above
    // 100.
    for (int x = 0; x < 32 && !straightEdge; ++x) {
        const std::uint8_t* p = face.at(x, 16);
        straightEdge = p[3] > 16 && p[3] < 200 && p[0] > 150;
    }
    EXPECT_TRUE(straightEdge);

    const std::vector<std::vector<std::uint32_t>> sequences {
        {0x1F1EF, 0x1F1F5}, // a flag
        {0x1F468, 0x200D, 0x1F469, 0x200D, 0x1F467}, // a family joined into one glyph
        {0x31, 0xFE0F, 0x20E3}, // a keycap
    };
    for (const auto& sequence : sequences) {
        Square square(32);
        EXPECT_TRUE(drawCluster(rasterizer, sequence, square)) << std::hex << sequence[0];
        int opaque = 0;
        // Counts opaque pixels rather than chromatic ones, because the family is grey. The initial
        // fill has alpha 0xAB, so an untouched square would count 0.
        for (int i = 0; i < 32 * 32; ++i)
            opaque += square.rgba[std::size_t(i * 4 + 3)] == 255;
        EXPECT_GT(opaque, 200) << std::hex << sequence[0];
    }
    // The family is drawn in greys by this face; its single members are in colour.
    Square man(32);
    EXPECT_TRUE(drawCluster(rasterizer, {0x1F468}, man));
    EXPECT_GT(man.chromaticPixels(), 100);

    Square letter(32);
    // Text without a colour picture, a null cluster and a square of size 0 must all be refused
    // with false.
    EXPECT_FALSE(drawCluster(rasterizer, {'A'}, letter));
    EXPECT_FALSE(drawCluster(rasterizer, {'A', 'B'}, letter));
    EXPECT_FALSE(rasterizer.rasterizeColorCluster(nullptr, 1, 32, letter.rgba.data()));
    EXPECT_FALSE(rasterizer.rasterizeColorCluster(std::vector<std::uint32_t> {grinning}.data(), 1, 0, letter.rgba.data()));
}

TEST(FreeTypeColorGlyphs, AGreyColourFaceIsPassedOverForTheNextCandidate)
{
    FontDirectory directory;
    ColorFontBuilder::Font grey;
    grey.family = "Grey Emoji";
    // The strike's only glyph is pure grey, so the font has the colour format but no colour to
    // show.
    grey.strikes = {{100, 80, -20, {filled(10, 10, {128, 128, 128, 255})}}};
    grey.characters[grinning] = 1;
    grey.writeTo(directory.path + "/NotoColorEmoji.ttf");

    FreeTypeRasterizer rasterizer(dejaVu(directory.path));
    ASSERT_TRUE(rasterizer.hasColorGlyphs());
    EXPECT_STREQ(rasterizer.colorFace()->family_name, "Noto Color Emoji");
    // The family name alone would not show which file was opened; the path does.
    EXPECT_NE(rasterizer.colorFacePath(), directory.path + "/NotoColorEmoji.ttf");
}

TEST(FreeTypeColorGlyphs, BitmapStrikesServeSquaresFromTheSmallestThatCovers)
{
    FontDirectory directory;
    ColorFontBuilder::Font strikes;
    strikes.family = "Two Strikes";
    // Heights 109 and 136 (ascender minus descender); red in the smaller strike, blue in the larger.
    // The second glyph is grey, the third red on its left and half-transparent blue on its right.
    ColorFontBuilder::Bitmap halves = filled(2, 1, {255, 0, 0, 255});
    // Bytes 4 to 7 are the second pixel. Its green is already 0 and stays so, giving {0, 0, 255,
    // 128}.
    halves.rgba[4] = 0;
    halves.rgba[6] = 255;
    halves.rgba[7] = 128;
    // Both strikes list their glyphs in the same order, so glyphs 1, 2 and 3 mean the same shape
    // at either size and only the first one's colour tells the strikes apart.
    strikes.strikes = {
        {94, 87, -22, {filled(12, 10, {255, 0, 0, 255}), filled(12, 10, {90, 90, 90, 255}), halves}},
        {117, 109, -27, {filled(12, 10, {0, 0, 255, 255}), filled(12, 10, {90, 90, 90, 255}), halves}},
    };
    strikes.characters[grinning] = 1;
    strikes.characters[beaming] = 2;
    strikes.characters['A'] = 3;
    strikes.writeTo(directory.path + "/NotoColorEmoji.ttf");

    FreeTypeRasterizer rasterizer(dejaVu(directory.path));
    ASSERT_TRUE(rasterizer.hasColorGlyphs());
    EXPECT_EQ(rasterizer.colorFacePath(), directory.path + "/NotoColorEmoji.ttf");
    EXPECT_EQ(rasterizer.colorGlyphFormat(), ColorGlyphFormat::cbdt);

    struct StrikeCase {
        int size;
        bool fromLarger;
    };
    // The boundary is exact: 109 is still covered by the smaller strike and 110 is the first size
    // to need the larger. At 160 neither covers the square, and the larger is scaled up.
    for (StrikeCase c : {StrikeCase {64, false}, {109, false}, {110, true}, {120, true}, {160, true}}) {
        Square square(c.size);
        ASSERT_TRUE(drawCluster(rasterizer, {grinning}, square)) << c.size;
        const std::uint8_t* p = square.at(c.size / 2, c.size / 2);
        EXPECT_EQ(p[0], c.fromLarger ? 0 : 255) << c.size;
        EXPECT_EQ(p[2], c.fromLarger ? 255 : 0) << c.size;
        EXPECT_EQ(p[3], 255) << c.size;
    }

    Square greyGlyph(32);
    // The face as a whole counts as colour, yet a single grey glyph in it is still refused, so the
    // caller can draw it as text.
    EXPECT_FALSE(drawCluster(rasterizer, {beaming}, greyGlyph));

    // Each half of the bitmap fills half of the square; the blue half keeps its colour at half alpha.
    Square stretched(4);
    ASSERT_TRUE(drawCluster(rasterizer, {'A'}, stretched));
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) {
            const std::uint8_t* p = stretched.at(x, y);
            const std::vector<int> want = x < 2 ? std::vector<int> {255, 0, 0, 255} : std::vector<int> {0, 0, 255, 128};
            EXPECT_EQ((std::vector<int> {p[0], p[1], p[2], p[3]}), want) << x << "," << y;
        }
    }
}

TEST(FreeTypeColorGlyphs, PaintGraphGlyphsFillTheSquareAlongTheirLongerSide)
{
    using namespace ColorFontBuilder;
    FontDirectory directory;
    Font font;
    font.family = "Painted Emoji";
    font.palette = {{230, 40, 20, 255}, {255, 255, 255, 0}};
    // A rectangle twice as wide as it is high, so that fitting it into a square leaves empty
    // bands.
    const unsigned wide = font.add({{{0, 0, 1000, 500}}});
    const unsigned painted = font.add({}, grinning);
    // The mapped glyph has no outline of its own; its paint graph fills the outline of the wide
    // glyph with palette entry 0.
    font.colourGlyphs[painted] = glyph(wide, solid(0));
    font.clipBoxes[painted] = {0, 0, 1000, 500};
    const unsigned clear = font.add({}, beaming);
    // Palette entry 1 has alpha 0, so this graph is valid but paints nothing visible.
    font.colourGlyphs[clear] = glyph(wide, solid(1));
    font.writeTo(directory.path + "/NotoColorEmoji.ttf");

    // This FreeType may not read paint graphs itself: the face is then not taken for colour.
    {
        FreeTypeRasterizer plain(dejaVu(directory.path));
        if (plain.colorGlyphFormat() != ColorGlyphFormat::colrPaintGraph) {
            EXPECT_NE(plain.colorFacePath(), directory.path + "/NotoColorEmoji.ttf");
        }
    }

    FreeTypeRasterizer::Settings settings = dejaVu(directory.path);
    // Hands the rasterizer a reader for paint graphs, so the rest of the test does not depend on
    // what the installed FreeType can read.
    settings.paintGraphs = ColorPaintReader::source();
    FreeTypeRasterizer rasterizer(settings);
    ASSERT_TRUE(rasterizer.hasColorGlyphs());
    EXPECT_EQ(rasterizer.colorFacePath(), directory.path + "/NotoColorEmoji.ttf");
    EXPECT_EQ(rasterizer.colorGlyphFormat(), ColorGlyphFormat::colrPaintGraph);

    Square square(20);
    ASSERT_TRUE(drawCluster(rasterizer, {grinning}, square));
    for (int y = 0; y < 20; ++y) {
        // Scaled to 20 pixels across, the 1000 × 500 shape is 10 high. Centring leaves (20 − 10) /
        // 2 = 5 empty rows above and below, so rows 5 to 14 are painted.
        const bool band = y >= 5 && y < 15;
        // The outermost columns show that the shape reaches both sides; the middle one shows that
        // it is filled.
        for (int x : {0, 10, 19}) {
            const std::uint8_t* p = square.at(x, y);
            if (band) {
                EXPECT_EQ((std::vector<int> {p[0], p[1], p[2], p[3]}), (std::vector<int> {230, 40, 20, 255}))
                    << x << "," << y;
            } else {
                EXPECT_EQ(p[3], 0) << x << "," << y;
            }
        }
    }

    Square transparent(20);
    // A picture that comes out wholly transparent is reported as not drawn.
    EXPECT_FALSE(drawCluster(rasterizer, {beaming}, transparent));
}
