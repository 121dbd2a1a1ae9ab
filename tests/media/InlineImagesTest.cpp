/*
 * Checks the TIFF decoder and the inline image path against files built in memory, with a last
 * pass over files written by ImageMagick where it is installed. The builders chain: ramp makes
 * pixel bytes, baseline describes them as directory fields, writeTIFF lays both out as a file, and
 * expectedRGBA says what decoding must give back. Refusal cases start from the same good file and
 * alter one part of it. The placement test wraps such a file in base64, hands it to the handler
 * with a terminal, then reads the stored image, its placement and the cursor.
 */
#include <gtest/gtest.h>

#include "MediaTerminal.h"
#include "codec/Base64.h"
#include "media/ImageStore.h"
#include "media/InlineImages.h"
#include "media/TIFFDecoder.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace Image = Halcyrune::Image;
namespace TIFF = Halcyrune::Image::TIFF;
using Bytes = std::vector<std::uint8_t>;

// A small uncompressed TIFF written field by field, in either byte order.
struct TIFFWriter {
    bool bigEndian = false;
    Bytes data;

    // Writes in place and never grows data, so the caller must have resized it past at + 1 first.
    // The low byte lands at offset 1 when big-endian and at 0 otherwise: 42 becomes 00 2A or 2A
    // 00.
    void put16(std::size_t at, std::uint32_t value)
    {
        data[at + (bigEndian ? 1 : 0)] = static_cast<std::uint8_t>(value);
        data[at + (bigEndian ? 0 : 1)] = static_cast<std::uint8_t>(value >> 8);
    }
    void put32(std::size_t at, std::uint32_t value)
    {
        // Byte i counts from the least significant, so big-endian order mirrors the index: the low
        // byte goes to at + 3. The four bytes must already exist in data.
        for (int i = 0; i < 4; ++i)
            data[at + (bigEndian ? 3 - i : i)] = static_cast<std::uint8_t>(value >> (8 * i));
    }
};

// One directory entry before layout. The number of values becomes the entry's count, and writeTIFF
// decides whether they sit inside the entry or elsewhere in the file.
struct Field {
    std::uint16_t tag;
    std::uint16_t type; // 3 SHORT, 4 LONG
    std::vector<std::uint32_t> values;
};

// Header, the pixel bytes, arrays that do not fit their entry, then the directory. Strip offsets
// given as a single 0 point at the pixels.
Bytes writeTIFF(bool bigEndian, const Bytes& pixels, std::vector<Field> fields)
{
    // Eight header bytes: the order mark twice, 42 at offset 2, and the directory offset at 4.
    // That offset stays zero until the pixels and arrays are laid out and the directory's position
    // is known.
    TIFFWriter out {bigEndian, Bytes(8)};
    out.data[0] = out.data[1] = bigEndian ? 'M' : 'I';
    out.put16(2, 42);
    const std::size_t pixelStart = out.data.size();
    out.data.insert(out.data.end(), pixels.begin(), pixels.end());
    std::vector<std::uint32_t> arrayOffsets(fields.size(), 0);
    for (std::size_t i = 0; i < fields.size(); ++i) {
        Field& field = fields[i];
        // Callers give strip offsets relative to the pixel bytes, since they don't know the
        // layout. Every value is moved by the 8 header bytes, so 0 becomes 8 and 15 becomes 23.
        if (field.tag == 273)
            for (std::uint32_t& value : field.values)
                value += static_cast<std::uint32_t>(pixelStart);
        const std::size_t size = field.type == 3 ? 2 : 4;
        // An entry has room for 4 value bytes. Two SHORTs fit; the three SHORTs of an RGB
        // bits-per-sample field take 6 bytes and go outside.
        if (field.values.size() * size > 4) {
            arrayOffsets[i] = static_cast<std::uint32_t>(out.data.size());
            // The resize must come before the writes, which index into data without extending it.
            out.data.resize(out.data.size() + field.values.size() * size);
            for (std::size_t k = 0; k < field.values.size(); ++k)
                size == 2 ? out.put16(arrayOffsets[i] + k * size, field.values[k])
                          : out.put32(arrayOffsets[i] + k * size, field.values[k]);
        }
    }
    const std::size_t directory = out.data.size();
    out.put32(4, static_cast<std::uint32_t>(directory));
    // A 2-byte entry count, 12 bytes per entry and a 4-byte offset of the next directory. The
    // resize fills with zeros, so that last offset reads as no further directory.
    out.data.resize(directory + 2 + fields.size() * 12 + 4);
    out.put16(directory, static_cast<std::uint32_t>(fields.size()));
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const Field& field = fields[i];
        const std::size_t at = directory + 2 + i * 12;
        out.put16(at, field.tag);
        out.put16(at + 2, field.type);
        out.put32(at + 4, static_cast<std::uint32_t>(field.values.size()));
        // Zero can stand for "inside the entry" because outside arrays start after the header, at
        // offset 8 or later. Inline SHORTs are packed from the first value byte in both byte
        // orders, which is where a reader looks for them. An inline LONG field needs at least one
        // value, or at(0) throws.
        if (arrayOffsets[i])
            out.put32(at + 8, arrayOffsets[i]);
        else if (field.type == 3)
            for (std::size_t k = 0; k < field.values.size(); ++k)
                out.put16(at + 8 + k * 2, field.values[k]);
        else
            out.put32(at + 8, field.values.at(0));
    }
    return out.data;
}

// An RGB (or RGBA) image of width x height whose pixel n holds bytes n, n + 1, n + 2 (and n + 3).
Bytes ramp(int width, int height, int samples)
{
    // Pixel n starts at 7n modulo 256 and its samples count up from there, so pixel 2 of an RGB
    // ramp is 14, 15, 16. Neighbouring pixels differ, which makes a misplaced row or strip show up
    // in the comparison.
    Bytes pixels(static_cast<std::size_t>(width * height * samples));
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<std::uint8_t>(i / samples * 7 + i % samples);
    return pixels;
}

// Describes an uncompressed 8-bit RGB or RGBA file with its tags in ascending order. There must be
// one offset for each strip, relative to the pixel bytes.
std::vector<Field> baseline(int width, int height, int samples, std::uint32_t rowsPerStrip, std::vector<std::uint32_t> offsets)
{
    // Each strip's byte count is written as 1, less than the strip holds. Tests that expect a full
    // decode therefore also require that the decoder doesn't cut strips to this number.
    std::vector<std::uint32_t> counts(offsets.size(), 1);
    return {{256, 3, {std::uint32_t(width)}},
            {257, 4, {std::uint32_t(height)}},
            {258, 3, std::vector<std::uint32_t>(static_cast<std::size_t>(samples), 8)},
            {259, 3, {1}},
            {262, 3, {2}},
            {273, 4, offsets},
            {277, 3, {std::uint32_t(samples)}},
            {278, 4, {rowsPerStrip}},
            {279, 4, counts}};
}

Bytes expectedRGBA(const Bytes& pixels, int samples)
{
    Bytes rgba;
    // The step is one source pixel. Three-sample pixels gain an opaque alpha of 255, while
    // four-sample ones keep their own.
    for (std::size_t i = 0; i < pixels.size(); i += static_cast<std::size_t>(samples)) {
        rgba.insert(rgba.end(), pixels.begin() + static_cast<std::ptrdiff_t>(i), pixels.begin() + static_cast<std::ptrdiff_t>(i) + 3);
        rgba.push_back(samples == 4 ? pixels[i + 3] : 255);
    }
    return rgba;
}

TEST(TIFFDecoder, DecodesBaselineStripsInEitherByteOrder)
{
    for (bool bigEndian : {false, true}) {
        for (int samples : {3, 4}) {
            SCOPED_TRACE(std::string(bigEndian ? "MM " : "II ") + std::to_string(samples));
            // 5 x 7 in strips of 3 rows: the last strip is short, and the strips lie out of order.
            const Bytes pixels = ramp(5, 7, samples);
            const std::uint32_t strip = 5u * 3u * std::uint32_t(samples);
            // For RGB a full strip is 45 bytes and the last, one row, is 15. The file holds the
            // last strip first, then strips 0 and 1, so the offsets in picture order are 15, 60
            // and 0. A decoder that read the strips in file order would fail the comparison.
            Bytes shuffled(pixels.begin() + strip * 2, pixels.end());
            shuffled.insert(shuffled.end(), pixels.begin(), pixels.begin() + strip * 2);
            const std::uint32_t tail = std::uint32_t(pixels.size()) - strip * 2;
            const Bytes file = writeTIFF(bigEndian, shuffled, baseline(5, 7, samples, 3, {tail, tail + strip, 0}));
            ASSERT_TRUE(TIFF::isTIFF(file));
            // Three spare bytes make the buffer 143 long, so a byteCount of 140 has to be the
            // decoded size and not the size of the buffer.
            Bytes output(5 * 7 * 4 + 3, 0xEE);
            const TIFF::DecodeResult result = TIFF::decode(file, output);
            ASSERT_EQ(result.error, TIFF::DecodeError::none);
            EXPECT_EQ(result.width, 5u);
            EXPECT_EQ(result.height, 7u);
            EXPECT_EQ(result.byteCount, 140u);
            EXPECT_EQ(Bytes(output.begin(), output.begin() + 140), expectedRGBA(pixels, samples));
        }
    }
}

TEST(TIFFDecoder, RefusesWhatItCannotReadWithItsErrorCode)
{
    const Bytes pixels = ramp(2, 2, 3);
    // Swaps out the field with the given tag. The replacement carries its own tag, so it can also
    // put a different field in that place, as the planar case does with 284.
    const auto with = [&](std::uint16_t tag, Field replacement) {
        std::vector<Field> fields = baseline(2, 2, 3, 2, {0});
        for (Field& field : fields)
            if (field.tag == tag)
                field = replacement;
        return writeTIFF(false, pixels, fields);
    };
    const auto without = [&](std::uint16_t tag) {
        std::vector<Field> fields = baseline(2, 2, 3, 2, {0});
        std::erase_if(fields, [&](const Field& field) { return field.tag == tag; });
        return writeTIFF(false, pixels, fields);
    };
    // A strip that starts 6 bytes before the end of the file (offsets count from the pixels at 8).
    const std::uint32_t fileSize = static_cast<std::uint32_t>(with(259, {259, 3, {1}}).size());
    // The single strip needs 2 * 2 * 3 = 12 bytes. The file is 140 bytes long and the strip starts
    // at 134, so only 6 are left.
    const Bytes shortStrip = with(273, {273, 4, {fileSize - 8 - 6}});
    Bytes badDirectory = with(259, {259, 3, {1}});
    // Byte 4 is the low byte of the little-endian directory offset. It changes 26 to 240, past the
    // end of the 140-byte file.
    badDirectory[4] = 0xF0;
    // The picture decodes to 16 bytes, so 64 is ample and 15 is one short; an empty output reports
    // truncated instead. "strip beyond" puts the strip at 0xFFFFFFF8, where adding its 12 bytes in
    // 32 bits would wrap round to 4. "too few strips" asks for one row per strip, so two rows need
    // two offsets and there is one.
    struct Case {
        const char* what;
        Bytes file;
        std::size_t output;
        TIFF::DecodeError error;
    } const cases[] = {
        {"lzw", with(259, {259, 3, {5}}), 64, TIFF::DecodeError::unsupported},
        {"16-bit", with(258, {258, 3, {16, 16, 16}}), 64, TIFF::DecodeError::unsupported},
        {"grey", with(262, {262, 3, {1}}), 64, TIFF::DecodeError::unsupported},
        {"planar", with(259, {284, 3, {2}}), 64, TIFF::DecodeError::unsupported},
        {"two samples", with(277, {277, 3, {2}}), 64, TIFF::DecodeError::unsupported},
        {"no offsets", without(273), 64, TIFF::DecodeError::unsupported},
        {"no counts", without(279), 64, TIFF::DecodeError::unsupported},
        {"zero width", with(256, {256, 3, {0}}), 64, TIFF::DecodeError::badSize},
        {"wide", with(256, {256, 4, {32768}}), 64, TIFF::DecodeError::badSize},
        {"small output", with(259, {259, 3, {1}}), 15, TIFF::DecodeError::outputTooSmall},
        {"empty output", with(259, {259, 3, {1}}), 0, TIFF::DecodeError::truncated},
        {"short strip", shortStrip, 64, TIFF::DecodeError::truncated},
        {"strip beyond", with(273, {273, 4, {0xFFFFFFF0}}), 64, TIFF::DecodeError::truncated},
        {"too few strips", with(278, {278, 3, {1}}), 64, TIFF::DecodeError::truncated},
        {"directory beyond", badDirectory, 64, TIFF::DecodeError::truncated},
        {"png", Bytes {0x89, 'P', 'N', 'G', 13, 10, 26, 10}, 64, TIFF::DecodeError::notTIFF},
        {"seven bytes", Bytes {'I', 'I', 42, 0, 8, 0, 0}, 64, TIFF::DecodeError::truncated},
    };
    for (const Case& c : cases) {
        Bytes output(c.output);
        EXPECT_EQ(TIFF::decode(c.file, output).error, c.error) << c.what;
    }
    // A 16-bit width and a RowsPerStrip of 0 (the whole image) still decode.
    Bytes output(16);
    EXPECT_EQ(TIFF::decode(with(278, {278, 4, {0}}), output).error, TIFF::DecodeError::none);
}

TEST(TIFFDecoder, ArrayElementsComeFromTheFieldOrTheOffset)
{
    // Fourteen bytes, with the array data starting at offset 8. An element counts only if all its
    // bytes lie before offset 14.
    const Bytes data = {'M', 'M', 0, 42, 0, 0, 0, 8, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC};
    // Each entry is tag, type, count and the four raw value bytes, which are either the values or
    // an offset to them. Three SHORTs at 8 put element 2 at 12, giving 0x9ABC; a fourth would
    // start at 14 and has no value. Two LONGs at 8 put element 1 at 12 to 15, also past the end.
    // An index equal to the count and a type other than SHORT or LONG give no value either.
    struct Case {
        TIFF::ByteOrder order;
        TIFF::Entry entry;
        std::uint32_t index;
        std::optional<std::uint32_t> value;
    } const cases[] = {
        {TIFF::ByteOrder::bigEndian, {273, 3, 2, {0x00, 0x05, 0x00, 0x07}}, 1, 7u},
        {TIFF::ByteOrder::littleEndian, {273, 3, 2, {0x05, 0x00, 0x07, 0x00}}, 0, 5u},
        {TIFF::ByteOrder::bigEndian, {273, 3, 2, {0, 5, 0, 7}}, 2, std::nullopt},
        {TIFF::ByteOrder::bigEndian, {273, 4, 1, {0, 0, 1, 2}}, 0, 258u},
        {TIFF::ByteOrder::bigEndian, {273, 3, 3, {0, 0, 0, 8}}, 2, 0x9ABCu},
        {TIFF::ByteOrder::bigEndian, {273, 3, 4, {0, 0, 0, 8}}, 3, std::nullopt},
        {TIFF::ByteOrder::bigEndian, {273, 4, 2, {0, 0, 0, 8}}, 1, std::nullopt},
        {TIFF::ByteOrder::bigEndian, {273, 4, 2, {0xFF, 0xFF, 0xFF, 0xFF}}, 0, std::nullopt},
        {TIFF::ByteOrder::bigEndian, {273, 1, 1, {1, 0, 0, 0}}, 0, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TIFF::readArrayElem(data, c.order, c.entry, c.index), c.value)
            << c.entry.type << " " << c.entry.count << " " << c.index;
}

TEST(InlineImages, AxisTextsAndExtents)
{
    // Text that doesn't start with a number gives the default axis. Percentages stop at 100, an
    // unknown suffix such as "p" is ignored and leaves cells, and a number too large for an int
    // stops at the largest one.
    const std::pair<const char*, Image::InlineImageAxis> axes[] = {
        {"", {}}, {"auto", {}}, {"x5", {}}, {"12", {Image::AxisKind::cells, 12}},
        {"7px", {Image::AxisKind::pixels, 7}}, {"250%", {Image::AxisKind::percent, 100}},
        {"3p", {Image::AxisKind::cells, 3}}, {"99999999999", {Image::AxisKind::cells, 2147483647}},
    };
    for (const auto& [text, expected] : axes) {
        const Image::InlineImageAxis parsed = Image::parseInlineImageAxis(text);
        EXPECT_EQ(parsed.kind, expected.kind) << text;
        EXPECT_EQ(parsed.value, expected.value) << text;
    }
    EXPECT_EQ(Image::parseInlineImageAxis(static_cast<const char*>(nullptr)).kind, Image::AxisKind::automatic);

    // Cells are 10 x 20 pixels. With width 10 and automatic height, 800 x 600 becomes 100 x 75
    // pixels, and 3.75 rows round up to 4. Where the aspect ratio decides one side, the placement
    // holds 0 for it: 10 x 10 keeps the width, 10 x 2 keeps the height, and a preserve of "0"
    // keeps both.
    struct Case {
        const char* width;
        const char* height;
        const char* preserve;
        Image::Extent image;
        int gridColumns;
        int cursor;
        Image::InlineImageExtent extent; // cells, placement, pixels
    } const cases[] = {
        {"", "", nullptr, {800, 600}, 100, 0, {{80, 30}, {80, 30}, {800, 600}}},
        {"auto", "auto", nullptr, {800, 600}, 100, 50, {{50, 18}, {50, 18}, {480, 360}}},
        {"10", "auto", nullptr, {800, 600}, 100, 0, {{10, 4}, {10, 0}, {}}},
        {"10", "10", nullptr, {800, 600}, 100, 0, {{10, 10}, {10, 0}, {}}},
        {"10", "2", nullptr, {800, 600}, 100, 0, {{10, 2}, {0, 2}, {}}},
        {"10", "10", "0", {800, 600}, 100, 0, {{10, 10}, {10, 10}, {}}},
        {"50%", "", nullptr, {800, 600}, 120, 0, {{60, 23}, {60, 0}, {}}},
        {"300px", "4", nullptr, {800, 600}, 100, 0, {{30, 4}, {30, 4}, {107, 80}}},
        {"", "auto", nullptr, {500, 8000}, 100, 0, {{31, 255}, {31, 255}, {310, 4960}}},
        {"", "", nullptr, {4000, 80000}, 100, 0, {{25, 255}, {25, 255}, {250, 5000}}},
    };
    // With both axes automatic the picture shrinks to the columns right of the cursor. At column
    // 50 of 100 it gets 500 pixels, so 375 high, which is cut to 18 whole rows, and fitting 360
    // pixels of height gives 480 x 360. Rows stop at 255 even though the grid has 40: the 500 x
    // 8000 picture gets 5100 pixels of height, hence 31 whole columns and 310 x 4960.
    for (const Case& c : cases) {
        const Image::InlineImageExtent got = Image::inlineImageExtent(c.width, c.height, c.preserve, c.image, {10, 20},
                                                                      {c.gridColumns, 40}, c.cursor);
        // Comparing one string for all six numbers lets a failure show the whole extent at once.
        const auto text = [](const Image::InlineImageExtent& e) {
            return std::to_string(e.cells.width) + "x" + std::to_string(e.cells.height) + " " + std::to_string(e.placement.width)
                + "x" + std::to_string(e.placement.height) + " " + std::to_string(e.pixels.width) + "x"
                + std::to_string(e.pixels.height);
        };
        EXPECT_EQ(text(got), text(c.extent)) << c.width << "|" << c.height << "|" << (c.preserve ? c.preserve : "-")
                                            << " " << c.image.width << "x" << c.image.height << " at " << c.cursor;
    }
    // A picture without width has no aspect ratio to work with, and must come out as zero cells
    // even when a width is asked for.
    EXPECT_EQ(Image::inlineImageExtent("5", "", nullptr, {0, 10}, {10, 20}, {80, 24}, 0).cells.width, 0);
}

std::string base64(const Bytes& bytes)
{
    // Base64 turns each started group of 3 bytes into 4 characters, so 4 bytes need 8. The text
    // gets its full size first because the encoder writes into it.
    std::string text((bytes.size() + 2) / 3 * 4, '\0');
    Halcyrune::Codec::base64Encode(bytes, text);
    return text;
}

TEST(InlineImages, PlacesAtTheCursorAndMovesPastIt)
{
    const Bytes pixels = ramp(20, 16, 3);
    const Bytes file = writeTIFF(false, pixels, baseline(20, 16, 3, 16, {0}));
    auto terminal = MediaTesting::mediaTerminal();
    terminal->windowFacts.cellPixelSize = {8, 16};
    MediaTesting::feed(*terminal, "\x1b[3;5H");
    // Five columns of 8 pixels are 40 wide, so the 20 x 16 picture doubles to 32 high, or two
    // rows. From column 4, row 2 the cursor ends at column 9, row 3, the picture's last row. The
    // size of 9 doesn't match the file, and the picture must be stored all the same.
    Image::Inline::handleInlineImage(*terminal, "name=eA==;inline=1;width=5;size=9:" + base64(file));
    const Image::TerminalImage* image = Image::stored(terminal.get(), 0);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(Bytes(image->pixels, image->pixels + image->byteCount), expectedRGBA(pixels, 3));
    const Image::TerminalImagePlacement* placement = Image::placement(terminal.get(), 0);
    ASSERT_NE(placement, nullptr);
    EXPECT_EQ(placement->column, 4);
    EXPECT_EQ(placement->row, 2);
    EXPECT_EQ(placement->columns, 5);
    // Only the width was given, so the row count stays 0 in the placement although the cursor
    // moved by the two rows worked out from the aspect ratio.
    EXPECT_EQ(placement->rows, 0);
    EXPECT_EQ(terminal->activeScreen()->cursorColumn, 9);
    EXPECT_EQ(terminal->activeScreen()->cursorRow, 3);

    // Nothing at all for a payload without ":", nothing after it, bad base64 or an undecodable file.
    for (const std::string& text : std::vector<std::string> {"inline=1", "inline=1:", "inline=1:@@@@", "inline=1:" + base64(Bytes(40, 7)),
                             "inline=1:" + base64(file).substr(0, 120)}) {
        // The first picture is still in slot 0, so a wrongly accepted payload would show up in
        // slot 1 or as a moved cursor. The last payload is cut to 120 characters, 90 bytes, which
        // ends inside the pixels and loses the directory.
        Image::Inline::handleInlineImage(*terminal, text);
        EXPECT_EQ(Image::stored(terminal.get(), 1), nullptr) << text;
        EXPECT_EQ(terminal->activeScreen()->cursorColumn, 9) << text;
    }
}

std::string readFile(const std::string& path)
{
    // Binary mode keeps the bytes as they are. A file that can't be opened gives an empty string,
    // not an error.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(InlineImages, ImageMagickFilesDecodeOrAreRefused)
{
    if (std::system("command -v convert >/dev/null") != 0)
        GTEST_SKIP() << "ImageMagick's convert is not installed";
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char scratch[] = "/tmp/inline-images-XXXXXX";
    ASSERT_NE(mkdtemp(scratch), nullptr);
    const std::string dir = scratch;
    // One run of the slow tool writes every file: a blue and a half-transparent red picture.
    const std::string command = "cd " + dir
        + " && convert -size 20x16 xc:'#0000ff' -write PNG24:b.png -depth 8 -type TrueColor -compress none"
          " -write b.tif -define tiff:endian=msb -write msb.tif +define tiff:endian -compress lzw -write lzw.tif"
          " -compress none -depth 16 b16.tif"
          " && convert -size 3x2 xc:'rgba(255,0,0,0.5)' -depth 8 -type TrueColorAlpha -compress none -write a.png a.tif";
    // The steps are joined with &&, so a failure in either convert run shows here. Options stay in
    // force from one -write to the next, which is why the big-endian setting is undone before the
    // LZW file is written.
    ASSERT_EQ(std::system(command.c_str()), 0);
    struct Case {
        const char* file;
        bool decodes;
        int width;
        std::uint8_t pixel[4];
    } const cases[] = {
        {"b.png", true, 20, {0, 0, 255, 255}}, {"b.tif", true, 20, {0, 0, 255, 255}},
        {"msb.tif", true, 20, {0, 0, 255, 255}}, {"a.tif", true, 3, {255, 0, 0, 128}},
        {"a.png", true, 3, {255, 0, 0, 128}}, {"lzw.tif", false, 0, {}}, {"b16.tif", false, 0, {}},
    };
    for (const Case& c : cases) {
        const std::string bytes = readFile(dir + "/" + c.file);
        // The span only points into bytes, which must stay alive and unchanged until decoding is
        // done.
        const std::span<const std::uint8_t> view(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        std::unique_ptr<std::uint8_t[]> pixels;
        std::int32_t width = 0;
        std::int32_t height = 0;
        ASSERT_EQ(Image::Inline::decodeImageContainer(view, pixels, width, height), c.decodes) << c.file;
        // A refused file has no size or pixels to compare; its row in the table holds zeros there.
        if (!c.decodes)
            continue;
        EXPECT_EQ(width, c.width) << c.file;
        const std::size_t count = static_cast<std::size_t>(width * height);
        // Each picture is one flat colour, so a single expected pixel serves for all of them. The
        // half-transparent red checks that alpha survives: 0.5 is stored as 128.
        for (std::size_t i = 0; i < count; ++i)
            ASSERT_EQ(Bytes(pixels.get() + i * 4, pixels.get() + i * 4 + 4), Bytes(c.pixel, c.pixel + 4)) << c.file << " " << i;
    }
    std::system(("rm -rf " + dir).c_str());
}

} // namespace
