/*
 * Checks decode against PNG files made in memory, well-formed and damaged. PNGFile appends chunks
 * to a vector that already starts with the signature, and imageData makes the compressed rows for
 * its IDAT chunks. The bytes then go through decoded, which supplies an output buffer and a new
 * Zlib::Inflater, or through statusOf, which keeps just the status. Many cases are valid in all
 * but one respect, so that the status can be tied to that one check.
 */
#include "codec/PNG.h"

#include <cstring>
#include <memory>
#include <random>

#include <gtest/gtest.h>

#include "codec/CodecFixtures.h"

namespace Halcyrune::Codec::PNG {
namespace {

using CodecTest::Bytes;

// Works bit by bit, without a table. `0u - (crc & 1)` is all ones when the low bit is set and zero
// otherwise, so the polynomial is applied without a branch. An empty input gives 0, the inverse of
// the starting value.
std::uint32_t crc32Of(const std::uint8_t* data, std::size_t size)
{
    std::uint32_t crc = 0xFFFFFFFF;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

void putBigEndian(Bytes& bytes, std::uint32_t value)
{
    // The shift must be signed, since the loop ends when it reaches -8. A value of 13 is appended
    // as 0, 0, 0, 13.
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes.push_back(static_cast<std::uint8_t>(value >> shift));
}

// Builds PNG files chunk by chunk, with correct CRCs unless asked otherwise.
struct PNGFile {
    Bytes bytes {signature.begin(), signature.end()};

    // The length field counts the data alone, while the CRC covers type and data, hence size + 4.
    // `type` must point to at least four characters. With goodCRC false the lowest CRC bit is
    // flipped, so the value is sure to be wrong.
    PNGFile& chunk(const char* type, const Bytes& data, bool goodCRC = true)
    {
        putBigEndian(bytes, static_cast<std::uint32_t>(data.size()));
        // Kept as an index, not a pointer, because the inserts below may move the vector's
        // storage.
        const std::size_t typeAt = bytes.size();
        bytes.insert(bytes.end(), type, type + 4);
        bytes.insert(bytes.end(), data.begin(), data.end());
        putBigEndian(bytes, crc32Of(bytes.data() + typeAt, data.size() + 4) ^ (goodCRC ? 0 : 1));
        return *this;
    }
    PNGFile& header(std::uint32_t width, std::uint32_t height, std::uint8_t colourType = 6, std::uint8_t bitDepth = 8,
                    std::uint8_t interlace = 0)
    {
        Bytes data;
        putBigEndian(data, width);
        putBigEndian(data, height);
        // Bit depth precedes colour type in the chunk, the reverse of the parameter order.
        data.insert(data.end(), {bitDepth, colourType, 0, 0, interlace});
        return chunk("IHDR", data);
    }
    PNGFile& end() { return chunk("IEND", {}); }
};

// Rows of pixels, each behind a filter byte, compressed as the image data of an IDAT.
Bytes imageData(const Bytes& pixels, std::uint32_t rowBytes, std::uint8_t filter = 0)
{
    // The filter byte is only put in front of each row; the pixels are not filtered to match, so
    // decoding is sure to give them back just for filter 0. Their size has to be a multiple of
    // rowBytes, as the last row is taken whole.
    Bytes filtered;
    for (std::size_t row = 0; row * rowBytes < pixels.size(); ++row) {
        filtered.push_back(filter);
        filtered.insert(filtered.end(), pixels.begin() + row * rowBytes, pixels.begin() + (row + 1) * rowBytes);
    }
    return Zlib::compress(filtered);
}

// result.pixels points into output. Moving a vector keeps its buffer, so the pointer still holds
// after `decoded` returns, but in a copy it would point into the source's buffer.
struct Decoding {
    DecodeResult result;
    Bytes output;
};

Decoding decoded(const Bytes& png, std::size_t outputSize = 1 << 16)
{
    Decoding decoding;
    decoding.output.resize(outputSize);
    Zlib::Inflater inflater;
    decoding.result = decode(png, decoding.output, inflater);
    return decoding;
}

DecodeStatus statusOf(const Bytes& png, std::size_t outputSize = 1 << 16)
{
    return decoded(png, outputSize).result.status;
}

Bytes simpleImage(std::uint32_t width, std::uint32_t height, std::uint8_t colourType, const Bytes& pixels)
{
    const std::uint32_t channels = colourType == 2 ? 3 : 4;
    return PNGFile().header(width, height, colourType).chunk("IDAT", imageData(pixels, width * channels)).end().bytes;
}

TEST(PNGTest, DecodesTruecolourWithAndWithoutAlpha)
{
    const Bytes rgba = {10, 20, 30, 40};
    const Decoding one = decoded(simpleImage(1, 1, 6, rgba));
    EXPECT_EQ(one.result.status, DecodeStatus::ok);
    EXPECT_EQ(one.result.channels, 4u);
    EXPECT_EQ(one.result.colourType, 6u);
    EXPECT_EQ(one.result.bitDepth, 8u);
    EXPECT_EQ(one.result.byteCount, 4u);
    ASSERT_EQ(one.result.pixels, one.output.data());
    EXPECT_EQ(Bytes(one.output.begin(), one.output.begin() + 4), rgba);

    const Bytes rgb = CodecTest::randomBytes(5 * 3 * 3, 7);
    for (std::uint8_t filter = 0; filter <= 4; ++filter) {
        const Bytes png = PNGFile().header(5, 3, 2).chunk("IDAT", imageData(rgb, 15, filter)).end().bytes;
        const Decoding three = decoded(png);
        ASSERT_EQ(three.result.status, DecodeStatus::ok) << int(filter);
        EXPECT_EQ(three.result.width, 5u);
        EXPECT_EQ(three.result.height, 3u);
        EXPECT_EQ(three.result.channels, 3u);
        ASSERT_EQ(three.result.byteCount, rgb.size());
        // Filters 1 to 4 are undone over rows that were never filtered, which gives bytes other
        // than rgb, so only the status and sizes are checked for them.
        if (filter == 0) {
            EXPECT_EQ(Bytes(three.output.begin(), three.output.begin() + rgb.size()), rgb);
        }
    }
}

TEST(PNGTest, ChecksumsAndOtherChunksDoNotStopTheImage)
{
    const Bytes pixels = CodecTest::randomBytes(4 * 4 * 4, 8);
    Bytes data = imageData(pixels, 16);
    const Bytes firstHalf(data.begin(), data.begin() + data.size() / 2);
    const Bytes secondHalf(data.begin() + data.size() / 2, data.end());
    Bytes badAdler = data;
    // The last byte of a zlib stream belongs to its Adler-32 checksum, so the compressed data
    // itself stays intact.
    badAdler.back() ^= 0xFF;

    const Bytes files[] = {
        PNGFile().header(4, 4).chunk("IDAT", data, false).end().bytes,
        PNGFile().header(4, 4).chunk("IDAT", badAdler).end().bytes,
        PNGFile()
            .chunk("tEXt", {0, 0, 0})
            .header(4, 4)
            .chunk("PLTE", {1, 2})
            .chunk("IDAT", firstHalf)
            .chunk("zzZz", {9, 9, 9})
            .chunk("IDAT", secondHalf)
            .chunk("ABCD", {})
            .end()
            .bytes,
    };
    for (const Bytes& png : files) {
        const Decoding decoding = decoded(png);
        ASSERT_EQ(decoding.result.status, DecodeStatus::ok);
        EXPECT_EQ(Bytes(decoding.output.begin(), decoding.output.begin() + pixels.size()), pixels);
    }
}

TEST(PNGTest, RefusesWhatItDoesNotDecode)
{
    const Bytes data = imageData(Bytes(4, 0), 4);
    const auto withHeader = [&](std::uint32_t width, std::uint32_t height, std::uint8_t colourType, std::uint8_t depth,
                                std::uint8_t interlace) {
        return PNGFile().header(width, height, colourType, depth, interlace).chunk("IDAT", data).end().bytes;
    };
    EXPECT_EQ(statusOf(withHeader(1, 1, 3, 8, 0)), DecodeStatus::unsupported) << "palette";
    EXPECT_EQ(statusOf(withHeader(1, 1, 0, 8, 0)), DecodeStatus::unsupported) << "grey";
    EXPECT_EQ(statusOf(withHeader(1, 1, 6, 16, 0)), DecodeStatus::unsupported) << "16-bit";
    EXPECT_EQ(statusOf(withHeader(1, 1, 6, 8, 1)), DecodeStatus::unsupported) << "interlaced";
    EXPECT_EQ(statusOf(withHeader(32'768, 1, 6, 8, 0)), DecodeStatus::unsupported) << "too wide";
    EXPECT_EQ(statusOf(withHeader(1, 32'768, 6, 8, 0)), DecodeStatus::unsupported) << "too tall";
    // Both sides are below the 32,768 refused above, so here the total decides: (8192 * 4 + 1) *
    // 8192 bytes, about 256 MiB.
    EXPECT_EQ(statusOf(withHeader(8'192, 8'192, 6, 8, 0)), DecodeStatus::unsupported) << "over 64 MiB filtered";
    EXPECT_EQ(statusOf(withHeader(0, 1, 6, 8, 0)), DecodeStatus::badHeader);
    EXPECT_EQ(statusOf(withHeader(1, 0x80000000u, 6, 8, 0)), DecodeStatus::badHeader);

    // The fields describe a valid 1 x 1, 8-bit RGBA image, bytes 3 and 7 being the low bytes of
    // the sides. Only the length is wrong, 14 instead of 13.
    Bytes longHeader(14, 0);
    longHeader[3] = longHeader[7] = 1;
    longHeader[8] = 8;
    longHeader[9] = 6;
    EXPECT_EQ(statusOf(PNGFile().chunk("IHDR", longHeader).chunk("IDAT", data).end().bytes), DecodeStatus::badHeader);
    EXPECT_EQ(statusOf(PNGFile().header(1, 1).header(1, 1).chunk("IDAT", data).end().bytes), DecodeStatus::badHeader);
}

TEST(PNGTest, ChunkStructureIsCheckedBeforeDecoding)
{
    const Bytes data = imageData(Bytes(4, 0), 4);
    const Bytes good = simpleImage(1, 1, 6, Bytes(4, 0));
    EXPECT_EQ(statusOf({}), DecodeStatus::notPNG);
    EXPECT_EQ(statusOf(Bytes(signature.begin(), signature.end() - 1)), DecodeStatus::notPNG);
    Bytes wrongSignature = good;
    wrongSignature[1] = 'Q';
    EXPECT_EQ(statusOf(wrongSignature), DecodeStatus::notPNG);
    // These are the 8 signature bytes and 7 of the 8 that hold a chunk's length and type.
    EXPECT_EQ(statusOf(Bytes(good.begin(), good.begin() + 15)), DecodeStatus::badStructure);

    Bytes hugeLength = good;
    // Byte 8 is the top byte of IHDR's length, which turns 13 into 0x8000000D.
    hugeLength[8] = 0x80;
    EXPECT_EQ(statusOf(hugeLength), DecodeStatus::badChunk);
    EXPECT_EQ(statusOf(Bytes(good.begin(), good.end() - 1)), DecodeStatus::badChunk) << "IEND's CRC cut";
    // An empty IEND takes 12 bytes, so this cut removes it whole, while the next one leaves 6
    // bytes, too few for a length and type.
    EXPECT_EQ(statusOf(Bytes(good.begin(), good.end() - 12)), DecodeStatus::badStructure) << "no IEND";
    EXPECT_EQ(statusOf(Bytes(good.begin(), good.end() - 6)), DecodeStatus::badStructure) << "half a chunk header";
    EXPECT_EQ(statusOf(PNGFile().chunk("IDAT", data).header(1, 1).end().bytes), DecodeStatus::badStructure);
    EXPECT_EQ(statusOf(PNGFile().end().bytes), DecodeStatus::badStructure);
    // The IDAT behind IEND does not count, so the image is reported as lacking its data.
    EXPECT_EQ(statusOf(PNGFile().header(1, 1).end().chunk("IDAT", data).bytes), DecodeStatus::truncated);
}

TEST(PNGTest, OutputMustHoldPixelsAndFilteredData)
{
    const Bytes png = simpleImage(2, 2, 6, Bytes(16, 0x55));
    // The one buffer holds 16 pixel bytes and two filtered rows of 8 + 1 bytes: 34 in all.
    const std::size_t needed = 16 + (2 * 4 + 1) * 2;
    EXPECT_EQ(statusOf(png, 0), DecodeStatus::outputTooSmall);
    EXPECT_EQ(statusOf(png, needed - 1), DecodeStatus::outputTooSmall);
    EXPECT_EQ(statusOf(png, needed), DecodeStatus::ok);
    EXPECT_EQ(statusOf({}, 0), DecodeStatus::notPNG) << "the signature is checked first";
}

TEST(PNGTest, DamagedImageDataGivesDecoderStatuses)
{
    const Bytes pixels(2 * 2 * 4, 1);
    EXPECT_EQ(statusOf(PNGFile().header(2, 2).chunk("IDAT", imageData(pixels, 8, 5)).end().bytes),
              DecodeStatus::badFilter);
    // One row inflates to 9 bytes where the 2 x 2 header calls for 18.
    const Bytes oneRow = imageData(Bytes(8, 1), 8);
    EXPECT_EQ(statusOf(PNGFile().header(2, 2).chunk("IDAT", oneRow).end().bytes), DecodeStatus::truncated);
    // 0x78 0x9C is a valid zlib header. The low three bits of the following 0xFF announce a final
    // block of the reserved type 3, so it is the inflater that fails.
    EXPECT_EQ(statusOf(PNGFile().header(2, 2).chunk("IDAT", {0x78, 0x9C, 0xFF, 0xFF}).end().bytes),
              DecodeStatus::decoderFailed);
}

TEST(PNGTest, DecodingBorrowsTheInflaterStorage)
{
    Bytes output(1 << 12);
    Zlib::Inflater inflater;
    EXPECT_EQ(decode(simpleImage(1, 1, 6, Bytes(4, 9)), output, inflater).status, DecodeStatus::ok);
    // After a PNG has been decoded the inflater refuses even a valid stream until it is reset, so
    // a caller that shares one between uses must call reset first.
    EXPECT_EQ(inflater.decode(Zlib::compress(Bytes(3, 1)), output).state, Zlib::InflateState::failed);
    inflater.reset();
    EXPECT_EQ(inflater.decode(Zlib::compress(Bytes(3, 1)), output).state, Zlib::InflateState::finished);
}

TEST(PNGTest, HostileFilesNeverCrash)
{
    const Bytes pixels = CodecTest::randomBytes(6 * 5 * 4, 11);
    const Bytes seeds[] = {
        PNGFile().header(6, 5).chunk("tEXt", {'k', 0, 'v'}).chunk("IDAT", imageData(pixels, 24, 4)).end().bytes,
        simpleImage(6, 5, 2, Bytes(pixels.begin(), pixels.begin() + 90)),
    };
    std::mt19937 random(1121);
    Bytes output(1 << 14);
    Zlib::Inflater inflater;
    int decodedCount = 0;
    for (int round = 0; round < 4000; ++round) {
        const Bytes png = CodecTest::mutated(seeds[round % 2], random);
        inflater.reset();
        const DecodeResult result = decode(png, output, inflater);
        if (result.status == DecodeStatus::ok) {
            ++decodedCount;
            // The cast comes first so that the whole product is computed in 64 bits.
            EXPECT_EQ(result.byteCount, std::uint64_t(result.width) * result.height * result.channels);
        } else {
            EXPECT_EQ(result.pixels, nullptr);
        }
    }
    // Without this the test would also pass if every mutated file were refused and the size check
    // never ran.
    EXPECT_GT(decodedCount, 0);
}

} // namespace
} // namespace Halcyrune::Codec::PNG
