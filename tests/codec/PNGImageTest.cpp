/*
 * Decodes PNG files into a buffer owned by the caller and checks the reported format, the size and
 * the corner pixels. The first test has all its pictures written in one go to a scratch directory,
 * then reads each back and compares it with its row of the table. The second covers the limits:
 * side length, output space, cut-off files and a damaged signature. Both also check that
 * imageSizeOf, which works from the header, agrees with the decode. They are skipped where convert
 * is not installed.
 */
#include "codec/PNG.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "codec/MagickFixtures.h"
#include "codec/WidePNG.h"

// The image entry of the PNG codec reads what ImageMagick writes: truecolour with and without alpha,
// its default palette and grey files, and 16-bit samples.

namespace Halcyrune::Codec::PNG {
namespace {

// One row: how to make the picture and what decoding must report.
struct MagickCase {
    const char* arguments;
    const char* file;
    std::uint32_t width, height;
    // Colour type and bit depth describe the file, channels the decoded output. A palette file
    // with 1-bit indices therefore still gives 4 channels.
    std::uint32_t colourType, bitDepth, channels;
    // The first pixel and the last, in the output's channels.
    std::array<std::uint8_t, 4> first, last;
};

TEST(PNGImage, DecodesImageMagickFiles)
{
    if (!MagickFixtures::convertAvailable())
        GTEST_SKIP() << "ImageMagick's convert is not installed";
    // In these rows only 8-bit truecolour without alpha comes out with 3 channels; the rest give
    // 4, with 255 as alpha where the file has none. The fourth value of a 3-channel row is a
    // filler that is not compared.
    const MagickCase cases[] = {
        {"-size 40x32 xc:'#00ff00'", "PNG24:t.png", 40, 32, 2, 8, 3, {0, 255, 0, 0}, {0, 255, 0, 0}},
        {"-size 3x3 xc:'#ff000080'", "PNG32:a.png", 3, 3, 6, 8, 4, {255, 0, 0, 128}, {255, 0, 0, 128}},
        // ImageMagick's default for few colours is a palette; transparency comes from tRNS.
        {"-size 40x32 xc:'#00ff00'", "g.png", 40, 32, 3, 1, 4, {0, 255, 0, 255}, {0, 255, 0, 255}},
        {"-size 3x3 xc:'#ff000080'", "q.png", 3, 3, 3, 1, 4, {255, 0, 0, 128}, {255, 0, 0, 128}},
        {"-size 4x2 xc:'#ff0000' xc:'#0000ff' +append", "p.png", 8, 2, 3, 2, 4, {255, 0, 0, 255}, {0, 0, 255, 255}},
        {"-size 4x4 gradient:black-white", "gr.png", 4, 4, 0, 2, 4, {0, 0, 0, 255}, {255, 255, 255, 255}},
        {"-size 4x4 xc:'#336699' -depth 16", "PNG48:c.png", 4, 4, 2, 16, 4, {0x33, 0x66, 0x99, 255}, {0x33, 0x66, 0x99, 255}},
        {"-size 2x2 xc:'#33669980' -depth 16", "PNG64:d.png", 2, 2, 6, 16, 4, {0x33, 0x66, 0x99, 0x80}, {0x33, 0x66, 0x99, 0x80}},
        {"-size 5x3 xc:'#808080' -interlace PNG", "PNG24:i.png", 5, 3, 2, 8, 3, {128, 128, 128, 0}, {128, 128, 128, 0}},
    };
    MagickFixtures::ScratchDirectory directory;
    // The path is empty when the directory could not be created.
    ASSERT_FALSE(directory.path.empty());
    std::vector<MagickFixtures::Picture> pictures;
    for (const MagickCase& row : cases)
        pictures.push_back({row.arguments, row.file});
    ASSERT_TRUE(MagickFixtures::convertAll(directory, pictures));
    // Ample for the table: the largest picture, 40 x 32 with 4 channels, takes 5,120 bytes.
    std::vector<std::uint8_t> output(1 << 16);
    for (const MagickCase& row : cases) {
        SCOPED_TRACE(row.file);
        const std::vector<std::uint8_t> png = MagickFixtures::readBytes(directory.path / MagickFixtures::fileOf(row.file));
        ASSERT_FALSE(png.empty());
        const DecodeResult result = decodeImage(png, output);
        ASSERT_EQ(result.status, DecodeStatus::ok);
        EXPECT_EQ(result.width, row.width);
        EXPECT_EQ(result.height, row.height);
        EXPECT_EQ(result.colourType, row.colourType);
        EXPECT_EQ(result.bitDepth, row.bitDepth);
        // Fatal, unlike the checks above, because the channel and byte counts are used below to
        // find the pixels in the buffer.
        ASSERT_EQ(result.channels, row.channels);
        ASSERT_EQ(result.byteCount, std::uint64_t(row.width) * row.height * row.channels);
        // The pixels lie in the caller's buffer, so the result lasts only until the next row is
        // decoded into it.
        EXPECT_EQ(result.pixels, output.data());
        // The header alone tells the size the decode needs.
        const ImageSize size = imageSizeOf(png);
        EXPECT_EQ(size.width, row.width);
        EXPECT_EQ(size.height, row.height);
        EXPECT_EQ(size.byteCount, result.byteCount);
        // Steps back one pixel from the end: 5 x 3 with 3 channels is 45 bytes, so the last pixel
        // starts at 42.
        const std::uint8_t* last = output.data() + result.byteCount - row.channels;
        for (std::uint32_t channel = 0; channel < row.channels; ++channel) {
            EXPECT_EQ(output[channel], row.first[channel]) << "channel " << channel;
            EXPECT_EQ(last[channel], row.last[channel]) << "channel " << channel;
        }
    }
}

TEST(PNGImage, RefusesWhatItCannotHold)
{
    if (!MagickFixtures::convertAvailable())
        GTEST_SKIP() << "ImageMagick's convert is not installed";
    MagickFixtures::ScratchDirectory directory;
    const std::vector<std::uint8_t> wide = WidePNG::greyRow(32768);
    const std::vector<std::uint8_t> widest = WidePNG::greyRow(32767);
    const std::vector<std::uint8_t> small = MagickFixtures::convert(directory, "-size 16x16 xc:red", "PNG32:s.png");
    ASSERT_FALSE(wide.empty());
    ASSERT_FALSE(small.empty());
    // One MiB is more than either wide row needs, so the refusal of 32,768 comes from the side
    // limit and not from lack of space.
    std::vector<std::uint8_t> output(1 << 20);
    // A side of 32,768 is past the limit; 16 x 16 RGBA needs 1,024 bytes of output.
    EXPECT_EQ(decodeImage(wide, output).status, DecodeStatus::unsupported);
    EXPECT_EQ(decodeImage(widest, output).status, DecodeStatus::ok);
    EXPECT_EQ(decodeImage(small, std::span(output).first(1023)).status, DecodeStatus::outputTooSmall);
    EXPECT_EQ(decodeImage(small, std::span(output).first(1024)).status, DecodeStatus::ok);
    // The signature and header are intact in this half; the image data is what runs out.
    EXPECT_EQ(decodeImage(std::span(small).first(small.size() / 2), output).status, DecodeStatus::truncated);
    std::vector<std::uint8_t> notPng = small;
    // Byte 1 is the 'P' of the PNG signature.
    notPng[1] = 'X';
    const DecodeResult refused = decodeImage(notPng, output);
    EXPECT_EQ(refused.status, DecodeStatus::notPNG);
    // A refused file must leave no pointer or count that a caller could take for a picture.
    EXPECT_EQ(refused.pixels, nullptr);
    EXPECT_EQ(refused.byteCount, 0u);
    // Sized from the header: nothing for what the decode refuses or a header cut short.
    EXPECT_EQ(imageSizeOf(wide).byteCount, 0u);
    // The grey row also decodes to four channels, hence the factor 4.
    EXPECT_EQ(imageSizeOf(widest).byteCount, 32767u * 4);
    EXPECT_EQ(imageSizeOf(notPng).byteCount, 0u);
    // The signature takes 8 bytes and the IHDR chunk 25: length, type, 13 bytes of data and a CRC.
    // So 33 bytes are enough to size the picture and 32 are not.
    EXPECT_EQ(imageSizeOf(std::span(small).first(32)).byteCount, 0u);
    EXPECT_EQ(imageSizeOf(std::span(small).first(33)).byteCount, 1024u);
}

} // namespace
} // namespace Halcyrune::Codec::PNG
