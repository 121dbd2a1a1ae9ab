/*
 * Checks the compressor from two sides. tokensOf undoes the fixed Huffman coding bit by bit, so a
 * test can say exactly which literals and matches were chosen, while inflatedByZlib hands the same
 * stream to the zlib library and compares what comes back. Tests with predictable input use both;
 * mixed text and random bytes rely on the round trip. The streaming tests feed spans and zero runs
 * in order and call finish once, keeping a plain copy of the input to compare with.
 */
#include "codec/DeflateDetail.h"
#include "codec/Zlib.h"

#include <cstring>
#include <set>
#include <thread>

#include <gtest/gtest.h>
#include <zlib.h>

#include "codec/CodecFixtures.h"

namespace Halcyrune::Codec::Zlib {
namespace {

using CodecTest::Bytes;
using CodecTest::bytesOf;
using CodecTest::hexOf;

// One literal (distance 0) or one match of the compressor's single fixed-Huffman block.
struct Token {
    // The defaults describe a literal, so Token {} and std::vector<Token>(n) stand for one and n
    // literals. The literal's byte value is not kept; only the round trip through zlib checks it.
    int length = 1;
    int distance = 0;
    bool operator==(const Token&) const = default;
};

// Keeps a reference, so the bytes must outlive the reader.
struct BitReader {
    const Bytes& bytes;
    // Counts bits, not bytes: position 11 is bit 3 of byte 1.
    std::size_t position = 0;

    unsigned bit()
    {
        // Bits leave each byte from the lowest up. at() throws past the end, so a stream without
        // an end-of-block code fails the test instead of reading on.
        const unsigned value = (bytes.at(position / 8) >> (position % 8)) & 1;
        ++position;
        return value;
    }
    // Plain numbers arrive lowest bit first: the bits 1, 0 read as 1. A count of 0 reads nothing
    // and gives 0, which codes without extra bits depend on.
    unsigned bits(int count)
    {
        unsigned value = 0;
        for (int i = 0; i < count; ++i)
            value |= bit() << i;
        return value;
    }
    // Huffman codes arrive highest bit first, the reverse of bits(): here 1, 0 reads as 2.
    unsigned huffman(int count)
    {
        unsigned value = 0;
        for (int i = 0; i < count; ++i)
            value = value << 1 | bit();
        return value;
    }
};

// Reads the tokens of a compressed stream, checking on the way that it is one final fixed-Huffman block.
std::vector<Token> tokensOf(const Bytes& stream)
{
    // Drops the two header bytes and the four checksum bytes, so the stream must hold at least six
    // bytes.
    const Bytes block(stream.begin() + 2, stream.end() - 4);
    BitReader reader {block};
    EXPECT_EQ(reader.bits(1), 1u);
    // Block type 1 is the fixed Huffman code; the decoding below holds for no other type.
    EXPECT_EQ(reader.bits(2), 1u);
    std::vector<Token> tokens;
    for (;;) {
        // The shortest fixed codes have 7 bits. Values up to 0x17 are complete and mean symbols
        // 256 to 279; a larger value is the start of an 8-bit or 9-bit code.
        unsigned symbol = reader.huffman(7);
        if (symbol <= 0x17) {
            symbol += 256;
        } else {
            symbol = symbol << 1 | reader.bit();
            // Eight-bit codes 0x30 to 0xBF are the literals 0 to 143: 'a' is 0x61 and is sent as
            // 0x91.
            if (symbol >= 0x30 && symbol <= 0xBF)
                symbol -= 0x30;
            else if (symbol >= 0xC0 && symbol <= 0xC7)
                symbol = symbol - 0xC0 + 280;
            else
                symbol = ((symbol << 1) | reader.bit()) - 0x190 + 144;
        }
        if (symbol < 256) {
            tokens.push_back({});
            continue;
        }
        if (symbol == 256)
            break;
        // Length symbols start at 257, just after the end-of-block symbol, so 257 is index 0 of
        // the length tables.
        const int code = int(symbol) - 257;
        Token token;
        // The order of the reads is fixed by the format: length extra bits, then the 5-bit
        // distance code, then the distance extra bits.
        token.length = lengthBase[code] + int(reader.bits(lengthExtra[code]));
        const int distanceCode = int(reader.huffman(5));
        token.distance = distanceBase[distanceCode] + int(reader.bits(distanceExtra[distanceCode]));
        tokens.push_back(token);
    }
    EXPECT_EQ((reader.position + 7) / 8, block.size()) << "padding only after the end-of-block code";
    return tokens;
}

Bytes inflatedByZlib(const Bytes& stream, std::size_t size)
{
    // The spare byte lets a stream that inflates to one byte too many return its real length, so
    // the caller's comparison fails. It also keeps the buffer from being empty when size is 0.
    Bytes output(size + 1);
    uLongf length = output.size();
    EXPECT_EQ(uncompress(output.data(), &length, stream.data(), stream.size()), Z_OK);
    output.resize(length);
    return output;
}

TEST(DeflateTest, KnownStreams)
{
    // Empty input still gives a block: three header bits and the seven zero bits of the end code
    // fill 03 00, and the Adler-32 of nothing is 1.
    EXPECT_EQ(hexOf(compress({}), " "), "78 01 03 00 00 00 00 01");
    EXPECT_EQ(hexOf(compress(bytesOf("abc")), " "), "78 01 4B 4C 4A 06 00 02 4D 01 27");
    const Bytes tenA = compress(bytesOf("aaaaaaaaaa"));
    EXPECT_EQ(hexOf(tenA, " "), "78 01 4B 84 03 00 14 E1 03 CB");
    // The match overlaps its own output: nine bytes copied from distance 1 repeat the single
    // literal.
    EXPECT_EQ(tokensOf(tenA), (std::vector<Token> {{1, 0}, {9, 1}}));
}

TEST(DeflateTest, ShortInputsAreLiterals)
{
    // A match takes at least three bytes and needs an earlier byte to copy from, so inputs of up
    // to three bytes cannot contain one.
    for (const char* input : {"x", "xy", "xyz"}) {
        const Bytes stream = compress(bytesOf(input));
        EXPECT_EQ(tokensOf(stream), std::vector<Token>(std::strlen(input))) << input;
        EXPECT_EQ(inflatedByZlib(stream, 3), bytesOf(input));
    }
}

TEST(DeflateTest, LongRunIsOneLiteralThenLongestMatches)
{
    const Bytes zeros(100'000, 0);
    const Bytes stream = compress(zeros);
    const std::vector<Token> tokens = tokensOf(stream);
    // After the literal 99,999 zeros remain: 387 matches of 258 cover 99,846 and a last match
    // covers the other 153.
    ASSERT_EQ(tokens.size(), 1u + 387u + 1u);
    EXPECT_EQ(tokens.front(), (Token {1, 0}));
    for (std::size_t i = 1; i + 1 < tokens.size(); ++i)
        ASSERT_EQ(tokens[i], (Token {258, 1})) << i;
    EXPECT_EQ(tokens.back(), (Token {99'999 - 387 * 258, 1}));
    EXPECT_EQ(inflatedByZlib(stream, zeros.size()), zeros);
}

TEST(DeflateTest, MatchesReachBackExactlyTheWindow)
{
    const Bytes block = CodecTest::randomBytes(300, 1);
    // The filler makes up the rest of the gap, so the second copy of the block starts exactly gap
    // bytes after the first. 32,768 is the farthest distance the format can express; one byte more
    // must not produce a match at that distance.
    for (const int gap : {32'768, 32'769}) {
        Bytes input = block;
        const Bytes filler = CodecTest::randomBytes(gap - block.size(), 2);
        input.insert(input.end(), filler.begin(), filler.end());
        input.insert(input.end(), block.begin(), block.end());
        const Bytes stream = compress(input);
        int farthest = 0;
        for (const Token& token : tokensOf(stream))
            farthest = std::max(farthest, token.distance);
        EXPECT_EQ(farthest == 32'768, gap == 32'768) << gap;
        EXPECT_LE(farthest, 32'768);
        EXPECT_EQ(inflatedByZlib(stream, input.size()), input);
    }
}

TEST(DeflateTest, EveryLengthCodeInflatesWithZlib)
{
    // Runs of a fresh byte value: one literal, then one match of the run's remaining length at distance 1.
    Bytes input;
    std::vector<Token> expected;
    for (std::size_t code = 0; code < lengthBase.size(); ++code) {
        // Takes a length in the middle of the code's range, so the extra bits are exercised too:
        // with 2 extra bits it is base + 1, with none it is the base itself.
        const int length = lengthBase[code] + ((1 << lengthExtra[code]) - 1) / 2;
        // The extra byte is the literal that the match copies. Each run has its own value, so it
        // cannot match into the run before it.
        input.insert(input.end(), std::size_t(length) + 1, static_cast<std::uint8_t>(code + 1));
        expected.push_back({});
        expected.push_back({length, 1});
    }
    const Bytes stream = compress(input);
    EXPECT_EQ(tokensOf(stream), expected);
    EXPECT_EQ(inflatedByZlib(stream, input.size()), input);
}

TEST(DeflateTest, EveryOutputInflatesWithZlib)
{
    std::string text;
    for (int i = 0; i < 4000; ++i)
        text += "line " + std::to_string(i * 7919 % 1000) + " of the scrollback\n";
    std::vector<Bytes> inputs = {bytesOf(text), CodecTest::randomBytes(70'000, 3), Bytes(5, 0xFF)};
    Bytes mixed = CodecTest::randomBytes(40'000, 4);
    // Leaves only the values 0 to 5 and shifts the range every 1,000 bytes, which makes short
    // repeats plentiful without long runs.
    for (std::size_t i = 0; i < mixed.size(); ++i)
        mixed[i] = static_cast<std::uint8_t>(mixed[i] % 4 + (i / 1000) % 3);
    inputs.push_back(mixed);
    for (const Bytes& input : inputs) {
        const Bytes stream = compress(input);
        EXPECT_EQ(inflatedByZlib(stream, input.size()), input);
        // A zlib header read as a big-endian number must be a multiple of 31: 0x7801 is 31 * 991.
        EXPECT_EQ((stream[0] << 8 | stream[1]) % 31, 0);
    }
}

TEST(DeflateTest, OutputDependsOnlyOnTheInput)
{
    const Bytes other = CodecTest::randomBytes(50'000, 5);
    std::string text;
    for (int i = 0; i < 3000; ++i)
        text += "repeat " + std::to_string(i % 97) + ";";
    const Bytes input = bytesOf(text);
    const Bytes first = compress(input);
    // Compressing something else in between, and then on a fresh thread, would change the result
    // if state left by an earlier call leaked into it.
    compress(other);
    EXPECT_EQ(compress(input), first);
    Bytes elsewhere;
    std::thread([&] { elsewhere = compress(input); }).join();
    EXPECT_EQ(elsewhere, first);
}

TEST(DeflateTest, SpansAndZeroRunsInflateToTheirConcatenation)
{
    // Zero runs of every awkward length (none, too short for a match, one or two past a longest match),
    // after spans that end in zero and spans that do not.
    StreamCompressor compressor;
    Bytes whole;
    const Bytes text = bytesOf("row of text, row of text");
    const Bytes endsInZero = {7, 0, 0};
    std::size_t round = 0;
    for (const std::size_t zeros : {0u, 1u, 2u, 3u, 257u, 258u, 259u, 260u, 261u, 516u, 100'000u}) {
        // Even rounds add the text, odd rounds the span that ends in zeros, so a run may continue
        // zeros already added.
        const Bytes& span = round++ % 2 ? endsInZero : text;
        compressor.add(span);
        whole.insert(whole.end(), span.begin(), span.end());
        compressor.addZeros(zeros);
        whole.insert(whole.end(), zeros, 0);
    }
    const Bytes stream = compressor.finish();
    EXPECT_EQ(inflatedByZlib(stream, whole.size()), whole);
    // About 102,000 bytes went in, so the limit holds only if the zero runs became matches.
    EXPECT_LT(stream.size(), 2'000u);

    // With no span before it, the run has to supply the first byte its own matches copy.
    StreamCompressor onlyZeros;
    onlyZeros.addZeros(70'000);
    EXPECT_EQ(inflatedByZlib(onlyZeros.finish(), 70'000), Bytes(70'000, 0));
}

TEST(DeflateTest, OneSpanIsTheWholeCompression)
{
    const Bytes input = CodecTest::randomBytes(5'000, 6);
    StreamCompressor compressor;
    compressor.add(input);
    EXPECT_EQ(compressor.finish(), compress(input));
}

TEST(DeflateTest, BitWriterPacksLeastSignificantFirst)
{
    DeflateDetail::GrowingOutput output;
    DeflateDetail::BitWriter writer {&output};
    writer.bits(0b1, 1);
    writer.bits(0b10, 2);
    // The first three writes fill one byte: 1, then 2 shifted by 1, then 31 shifted by 3 give
    // 0xFD. The nine ones after it spill into a third byte, which flush() completes with zero
    // bits.
    writer.bits(0b11111, 5);
    writer.bits(0x1FF, 9);
    writer.flush();
    EXPECT_EQ(hexOf(output.bytes), "FDFF01");
    EXPECT_EQ(DeflateDetail::reversedByte[0x01], 0x80);
    EXPECT_EQ(DeflateDetail::reversedByte[0x30], 0x0C);
}

} // namespace
} // namespace Halcyrune::Codec::Zlib
