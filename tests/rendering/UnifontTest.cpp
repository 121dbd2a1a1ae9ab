/*
 * Tests the embedded bitmap face and the rasterizer that enlarges, crops and stretches its glyphs
 * into cells. Masks are turned into text rows and compared with rows decoded from hex records, so
 * a failure prints as a picture. Lookups feed the drawing tests, the metrics tests work out cell
 * geometry from scale, spacing and tracking, and the tiling tests stack whole cells to see that
 * they join. The last tests build separate Face objects over damaged or fresh streams, since a
 * face loads once and keeps the outcome.
 */
#include "rendering/UnifontRasterizer.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "rendering/UnifontData.h"

namespace Halcyrune::Rendering {
namespace {

// Rows of a mask as text: '#' full ink, '.' none, '?' anything else.
std::vector<std::string> maskRowsOf(const std::vector<std::uint8_t>& mask, int width)
{
    std::vector<std::string> rows;
    for (std::size_t i = 0; i < mask.size(); i += std::size_t(width)) {
        std::string row;
        for (int x = 0; x < width; ++x)
            row += mask[i + x] == 255 ? '#' : mask[i + x] == 0 ? '.' : '?';
        rows.push_back(row);
    }
    return rows;
}

std::vector<std::uint8_t> drawn(UnifontRasterizer& rasterizer, std::uint32_t codePoint, int width, int height)
{
    // The filler 0xAA would show up as '?' in the text rows, so any pixel the rasterizer leaves
    // unwritten is caught by a comparison with '#' and '.'.
    std::vector<std::uint8_t> mask(std::size_t(width) * height, 0xAA);
    EXPECT_TRUE(rasterizer.rasterizeGlyph(codePoint, FontFace::regular, 0, width, height, mask.data()))
        << std::hex << codePoint;
    return mask;
}

// A hex record of 16 rows as text rows.
std::vector<std::string> rowsOfHex(const std::string& hex)
{
    // A record of 32 digits has 2 per row and is 8 columns wide, and one of 64 digits has 4 per
    // row and is 16 wide. The highest bit is the leftmost column, so the row "42" becomes
    // ".#....#.".
    const int digitsPerRow = int(hex.size()) / 16;
    std::vector<std::string> rows;
    for (int r = 0; r < 16; ++r) {
        const unsigned long bits = std::stoul(hex.substr(std::size_t(r) * digitsPerRow, digitsPerRow), nullptr, 16);
        std::string row;
        for (int x = digitsPerRow * 4 - 1; x >= 0; --x)
            row += (bits >> x) & 1 ? '#' : '.';
        rows.push_back(row);
    }
    return rows;
}

TEST(UnifontTest, TheEmbeddedFaceHoldsThePackedRecords)
{
    EXPECT_EQ(unifontCompressed().size(), UnifontData::compressedLength);
    const Unifont::Face& face = Unifont::Face::builtIn();
    ASSERT_EQ(face.state(), Unifont::LoadState::loaded);
    EXPECT_EQ(face.recordCount(), UnifontData::recordCount);
    std::size_t narrow = 0;
    std::size_t wide = 0;
    // Each code point of the 16-bit range is looked up once, so the two counts cover every record
    // that can be reached and must agree with the packed totals.
    for (std::uint32_t c = 0; c <= 0xFFFF; ++c) {
        const Unifont::Glyph glyph = face.lookup(c);
        narrow += glyph.width == 8;
        wide += glyph.width == 16;
    }
    EXPECT_EQ(narrow, UnifontData::narrowRecordCount);
    EXPECT_EQ(wide, UnifontData::wideRecordCount);
    // The 16 rows take 16 bytes in a narrow record and 32 in a wide one, which leaves 3 more bytes
    // in each. The sum over all records has to fill the inflated data exactly.
    EXPECT_EQ(narrow * 19 + wide * 35, UnifontData::inflatedLength);
}

TEST(UnifontTest, Lookups)
{
    const struct {
        std::uint32_t codePoint;
        int width;
    } cases[] = {
        {0x10000, 0}, {0xD800, 0}, {0xDFFF, 0}, {0x110000, 0}, {0xFFFFFFFF, 0},
        {0xFFFD, 8},  {'A', 8},    {0x4E2D, 16}, {0x239C, 8},
    };
    for (const auto& c : cases) {
        const Unifont::Glyph glyph = Unifont::lookup(c.codePoint);
        EXPECT_EQ(glyph.width, c.width) << std::hex << c.codePoint;
        EXPECT_EQ(bool(glyph), c.width != 0) << std::hex << c.codePoint;
    }
}

TEST(UnifontTest, GlyphsAtScaleOneAndTwo)
{
    const auto letterA = rowsOfHex("0000000018242442427E424242420000");
    UnifontRasterizer one(1, 0, 0);
    EXPECT_EQ(maskRowsOf(drawn(one, 'A', 8, 16), 8), letterA);
    // Row 9 is written out literally, 7E in the record, so an error shared by both text helpers
    // cannot hide.
    EXPECT_EQ(maskRowsOf(drawn(one, 'A', 8, 16), 8)[9], ".######.");

    UnifontRasterizer two(2, 0, 0);
    const auto doubled = maskRowsOf(drawn(two, 'A', 16, 32), 16);
    ASSERT_EQ(doubled.size(), 32u);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 16; ++x)
            ASSERT_EQ(doubled[y][x], letterA[y / 2][x / 2]) << x << "," << y;

    // Past 1024 drawn columns the columns are stepped through instead of looked up.
    UnifontRasterizer huge(130, 0, 0);
    // 8 * 130 is 1040 columns, just past the limit of 1024. Only every seventh row is compared,
    // which still touches each of the glyph's 16 rows, as each is drawn 130 rows high.
    const auto enlarged = maskRowsOf(drawn(huge, 'A', 8 * 130, 16 * 130), 8 * 130);
    for (int y = 0; y < 16 * 130; y += 7)
        for (int x = 0; x < 8 * 130; ++x)
            ASSERT_EQ(enlarged[y][x], letterA[y / 130][x / 130]) << x << "," << y;

    // A wide glyph in a narrow cell keeps every other column.
    const auto middle = rowsOfHex("01000100010001003FF8210821082108210821083FF821080100010001000100");
    const auto squeezed = maskRowsOf(drawn(one, 0x4E2D, 8, 16), 8);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 8; ++x)
            ASSERT_EQ(squeezed[y][x], middle[y][2 * x]) << x << "," << y;
    EXPECT_EQ(maskRowsOf(drawn(one, 0x4E2D, 16, 16), 16), middle);
}

TEST(UnifontTest, GlyphsInACellOfACanvas)
{
    UnifontRasterizer one(1, 0, 0);
    const auto letterA = rowsOfHex("0000000018242442427E424242420000");
    // The 8 by 16 cell is centred in the canvas with (12 - 8) / 2 = 2 columns and (20 - 16) / 2 =
    // 2 rows on each side. Everything around it must be cleared from the filler to zero.
    std::vector<std::uint8_t> canvas(12 * 20, 0xAA);
    ASSERT_TRUE(one.rasterizeGlyphInCell('A', 8, 16, 12, 20, canvas));
    const auto rows = maskRowsOf(canvas, 12);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 12; ++x)
            ASSERT_EQ(rows[y][x], x >= 2 && x < 10 && y >= 2 && y < 18 ? letterA[y - 2][x - 2] : '.') << x << "," << y;

    // A cell shorter than the glyph samples rows; a cell wider than the glyph centres it.
    std::vector<std::uint8_t> short_(8 * 8, 0xAA);
    ASSERT_TRUE(one.rasterizeGlyphInCell('A', 8, 8, 8, 8, short_));
    for (int y = 0; y < 8; ++y)
        EXPECT_EQ(maskRowsOf(short_, 8)[y], letterA[2 * y]);

    const struct {
        const char* name;
        int cellWidth, cellHeight, canvasWidth, canvasHeight;
        std::size_t maskSize;
    } failures[] = {
        {"cell wider than the canvas", 10, 16, 8, 16, 8 * 16},
        {"cell taller than the canvas", 8, 17, 8, 16, 8 * 16},
        {"empty cell", 0, 16, 8, 16, 8 * 16},
        {"mask too small", 8, 16, 8, 16, 8 * 16 - 1},
    };
    for (const auto& f : failures) {
        std::vector<std::uint8_t> mask(f.maskSize, 0xAA);
        EXPECT_FALSE(one.rasterizeGlyphInCell('A', f.cellWidth, f.cellHeight, f.canvasWidth, f.canvasHeight, mask))
            << f.name;
        // Sizes that do not fit are refused before anything is written, so the filler survives.
        // This differs from a missing glyph, checked below, where the mask is cleared and the call
        // still returns false.
        EXPECT_EQ(mask, std::vector<std::uint8_t>(f.maskSize, 0xAA)) << f.name;
    }
    std::vector<std::uint8_t> mask(8 * 16, 0xAA);
    EXPECT_FALSE(one.rasterizeGlyph(0x10000, FontFace::regular, 0, 8, 16, mask.data()));
    EXPECT_EQ(mask, std::vector<std::uint8_t>(8 * 16, 0)) << "a code point without a glyph leaves a cleared mask";
    EXPECT_FALSE(one.rasterizeGlyph('A', FontFace::regular, 0, 8, 16, nullptr));
}

TEST(UnifontTest, Metrics)
{
    const UnifontRasterizer rasterizer(2, 2, 0);
    const CellMetrics cell = rasterizer.cellMetrics();
    // At scale 2 with a line spacing of 2 the cell is 8 * 2 wide and 16 * 2 + 2 = 34 high. The
    // baseline is 13.5 * 2 plus half the spacing, so 28. Spacing and tracking are added in pixels
    // and not multiplied by the scale.
    EXPECT_EQ(cell.cellWidth, 16);
    EXPECT_EQ(cell.cellHeight, 34);
    EXPECT_EQ(cell.baseline, 28);
    EXPECT_EQ(cell.underlineThickness, 2);
    EXPECT_EQ(cell.underlinePosition, 4);
    EXPECT_EQ(cell.curlyThickness, 2);
    EXPECT_EQ(cell.strikeThickness, 2);
    EXPECT_EQ(cell.xHeight, 16);
    EXPECT_EQ(cell.deviceScale, 2);
    EXPECT_EQ(cell.underlineLift, 1);
    EXPECT_EQ(cell.skipInkRadius, 1);
    EXPECT_EQ(cell.glyphRasterScale, 1);
    EXPECT_EQ(cell.stripRasterScale, 1);
    EXPECT_EQ(cell.skipInkEnabled, 0);
    EXPECT_EQ(cell.alternateUnderlineThickness, 0);

    const FaceMetrics face = rasterizer.faceMetrics();
    EXPECT_EQ(face.pixelSize, 32);
    EXPECT_EQ(face.ascender, 27);
    EXPECT_EQ(face.descender, 5);
    EXPECT_EQ(face.halfLineSpacing, 1);
    EXPECT_EQ(face.bracketAscent, 21);
    EXPECT_EQ(face.bracketDescent, 3);

    const struct {
        int scale, lineSpacing, tracking;
        float width, height, baseline;
    } cases[] = {
        {1, 0, -20, 1, 16, 13.5f}, // tracking never leaves less than a pixel
        {1, 3, 1, 9, 19, 14.5f},   // odd spacing halves downwards
        {0, -4, 0, 8, 16, 13.5f},  // scale at least 1, spacing at least 0
        {3, 0, 2, 26, 48, 40.5f},
    };
    for (const auto& c : cases) {
        const CellMetrics m = UnifontRasterizer(c.scale, c.lineSpacing, c.tracking).cellMetrics();
        EXPECT_EQ(m.cellWidth, c.width) << c.scale << " " << c.tracking;
        EXPECT_EQ(m.cellHeight, c.height) << c.scale << " " << c.lineSpacing;
        EXPECT_EQ(m.baseline, c.baseline) << c.scale << " " << c.lineSpacing;
    }
    EXPECT_TRUE(rasterizer.hasProportionalFace());
    EXPECT_EQ(rasterizer.primaryFacePitch(), FontMetrics::FacePitch::fixed);
}

// Three cells of a tall parenthesis stacked: top piece, extension, bottom piece.
TEST(UnifontTest, StackedTilingPiecesJoin)
{
    const struct {
        // The heights cover a cell equal to the glyph, taller ones that need the stem extended,
        // and one of 8 rows that has to drop glyph rows.
        int scale, height;
    } cases[] = {{1, 16}, {1, 20}, {1, 33}, {1, 8}, {2, 33}, {2, 40}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "scale " << c.scale << ", height " << c.height);
        UnifontRasterizer rasterizer(c.scale, 0, 0);
        const int width = 8 * c.scale;
        std::vector<std::string> stack;
        for (std::uint32_t piece : {0x239Bu, 0x239Cu, 0x239Du})
            for (const auto& row : maskRowsOf(drawn(rasterizer, piece, width, c.height), width))
                stack.push_back(row);

        const std::string blank(std::size_t(width), '.');
        // Blank rows above the first ink and below the last belong to the rounded ends and are
        // allowed. Any blank row between them is a gap. A stack without ink leaves both indices
        // equal and fails the assertion.
        std::size_t first = 0;
        while (first < stack.size() && stack[first] == blank)
            ++first;
        std::size_t last = stack.size();
        while (last > first && stack[last - 1] == blank)
            --last;
        ASSERT_LT(first, last);
        for (std::size_t y = first; y < last; ++y)
            EXPECT_NE(stack[y], blank) << "a gap at row " << y;

        // The extension is one stem, and the pieces above and below meet it with the same columns.
        const std::string stem = stack[std::size_t(c.height)];
        for (int y = c.height; y < 2 * c.height; ++y)
            EXPECT_EQ(stack[std::size_t(y)], stem) << y;
        EXPECT_EQ(stack[std::size_t(c.height - 1)], stem);
        EXPECT_EQ(stack[std::size_t(2 * c.height)], stem);
        EXPECT_EQ(stem.find('?'), std::string::npos);
    }
}

TEST(UnifontTest, ExtensionPiecesBorrowTheirStem)
{
    UnifontRasterizer rasterizer(1, 0, 0);
    const struct {
        std::uint32_t codePoint;
        // These stems come from the donor glyphs 0x2502, 0x2320 and 0x23A1. A 24-row cell is
        // taller than the 16-row glyph, so all rows being equal shows that the stem fills the cell
        // instead of being centred in it.
        const char* stem;
    } cases[] = {{0x23D0, "....#..."}, {0x23AE, "....#..."}, {0x23A2, "..##...."}};
    for (const auto& c : cases) {
        const auto rows = maskRowsOf(drawn(rasterizer, c.codePoint, 8, 24), 8);
        EXPECT_EQ(rows, std::vector<std::string>(24, c.stem)) << std::hex << c.codePoint;
    }
}

TEST(UnifontTest, ACorruptStreamLeavesTheFaceEmptyForGood)
{
    const auto good = unifontCompressed();
    ASSERT_FALSE(good.empty());
    std::vector<std::uint8_t> flipped(good.begin(), good.end());
    // The exclusive or with a non-zero value is certain to change the byte, whatever it held.
    flipped[flipped.size() / 2] ^= 0x5A;
    const std::vector<std::uint8_t> truncated(good.begin(), good.begin() + std::ptrdiff_t(good.size() / 2));
    const std::vector<std::uint8_t> nothing;
    const struct {
        const char* name;
        // The spans only refer to the vectors above, which therefore have to outlive the table and
        // the faces built from it.
        std::span<const std::uint8_t> stream;
        std::size_t inflatedLength;
    } cases[] = {
        {"a flipped byte", flipped, UnifontData::inflatedLength},
        {"truncated", truncated, UnifontData::inflatedLength},
        {"empty", nothing, UnifontData::inflatedLength},
        {"one byte longer than expected", good, UnifontData::inflatedLength - 1},
        {"one byte shorter than expected", good, UnifontData::inflatedLength + 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Unifont::Face face(c.stream, c.inflatedLength);
        // The lookup comes first, so the load has been tried and has failed before the state and
        // the record count are read.
        EXPECT_FALSE(face.lookup('A'));
        EXPECT_EQ(face.state(), Unifont::LoadState::failed);
        EXPECT_EQ(face.recordCount(), 0u);
        UnifontRasterizer rasterizer(1, 0, 0, face);
        std::vector<std::uint8_t> mask(8 * 16, 0xAA);
        EXPECT_FALSE(rasterizer.rasterizeGlyph('A', FontFace::regular, 0, 8, 16, mask.data()));
        EXPECT_EQ(mask, std::vector<std::uint8_t>(8 * 16, 0));
        const std::uint32_t cluster[] = {'A', 0x301};
        // A cluster of a letter and a combining mark fails as a single glyph does, since its base
        // letter has no bitmap either.
        EXPECT_FALSE(rasterizer.rasterizeCluster(cluster, 2, FontFace::regular, 0, 8, 16, mask.data()));
    }

    // Mending the stream after a failed load does not bring the face back: the load is never retried.
    std::vector<std::uint8_t> stream(flipped);
    const Unifont::Face face(stream, UnifontData::inflatedLength);
    EXPECT_FALSE(face.lookup('A'));
    // The intact data has the same length as the damaged data, so assigning it reuses the vector's
    // storage and the span given to the face stays valid. The lookups after it fail because the
    // earlier failure is kept, not because the data is out of reach.
    stream.assign(good.begin(), good.end());
    EXPECT_FALSE(face.lookup('A'));
    EXPECT_FALSE(face.lookup('B'));

    // A new face over the intact stream loads normally, so a failure belongs to the one Face
    // object and does not spread to others.
    const Unifont::Face healthy(good, UnifontData::inflatedLength);
    EXPECT_TRUE(healthy.lookup('A'));
}

TEST(UnifontTest, ThreadsAskingFirstAtOnceShareOneLoad)
{
    // A face of its own is needed because the built-in one may already be loaded by an earlier
    // test, which would leave the threads nothing to compete for.
    const Unifont::Face face(unifontCompressed(), UnifontData::inflatedLength);
    // Each thread writes one separate int of a vector sized beforehand, and the results are read
    // after joining, so the test needs no lock.
    std::vector<int> widths(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < widths.size(); ++i)
        threads.emplace_back([&, i] { widths[i] = face.lookup(0x4E2D).width; });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(widths, std::vector<int>(8, 16));
    EXPECT_EQ(face.recordCount(), UnifontData::recordCount);
}

} // namespace
} // namespace Halcyrune::Rendering
