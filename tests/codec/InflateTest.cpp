/*
 * Tests decompression mostly with streams made by the zlib library, so an error shared with the
 * project's own compressor cannot hide. inflateExact is tried with right and wrong sizes and with
 * damaged streams. Inflater is driven in small steps, where the caller advances by the consumed
 * and produced counts of each step until the state is neither needsInput nor needsOutput. A
 * failure, or lending out the storage, blocks decoding until reset().
 */
#include "codec/Zlib.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include "codec/CodecFixtures.h"

namespace Halcyrune::Codec::Zlib {
namespace {

using CodecTest::Bytes;

Bytes compressedByZlib(const Bytes& input)
{
    // compressBound is the upper limit for this input size, so compress2 cannot run out of room.
    // It then sets length to the bytes really used.
    Bytes output(compressBound(input.size()));
    uLongf length = output.size();
    EXPECT_EQ(compress2(output.data(), &length, input.data(), input.size(), 9), Z_OK);
    output.resize(length);
    return output;
}

Bytes sampleText(std::size_t size)
{
    Bytes text;
    for (std::size_t i = 0; text.size() < size; ++i)
        for (char c : "the quick brown fox " + std::to_string(i % 50) + "\n")
            text.push_back(static_cast<std::uint8_t>(c));
    // The loop adds whole lines and may overshoot, so the text is cut to the exact size.
    text.resize(size);
    return text;
}

// The size is what the caller claims, not what the stream holds; only success is reported and the
// output is dropped.
bool inflatesInto(const Bytes& stream, std::size_t size)
{
    Bytes output(size);
    return inflateExact(stream, output);
}

TEST(InflateTest, ExactSizeOnly)
{
    const Bytes original = sampleText(100);
    const Bytes stream = compressedByZlib(original);
    Bytes output(100);
    EXPECT_TRUE(inflateExact(stream, output));
    EXPECT_EQ(output, original);
    // One byte too few, one too many and none at all: a buffer that is not filled exactly counts
    // as failure.
    EXPECT_FALSE(inflatesInto(stream, 99));
    EXPECT_FALSE(inflatesInto(stream, 101));
    EXPECT_FALSE(inflatesInto(stream, 0));
}

TEST(InflateTest, DamagedStreamsFail)
{
    const Bytes stream = compressedByZlib(sampleText(100));
    // The last byte belongs to the Adler-32 checksum, so the data decodes correctly and only the
    // final comparison can fail.
    Bytes badCheck = stream;
    // GCC 12 cannot see that the stream is not empty and warns of back() (optimised builds only).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wstringop-overflow"
    badCheck.back() ^= 0x01;
#pragma GCC diagnostic pop
    EXPECT_FALSE(inflatesInto(badCheck, 100));
    EXPECT_FALSE(inflatesInto(Bytes(stream.begin(), stream.end() - 1), 100));
    EXPECT_FALSE(inflatesInto(Bytes(stream.begin(), stream.begin() + stream.size() / 2), 100));
    Bytes badHeader = stream;
    // The low four bits name the method, and 8 is deflate; 0x79 makes it 9.
    badHeader[0] = 0x79;
    EXPECT_FALSE(inflatesInto(badHeader, 100));
    EXPECT_FALSE(inflatesInto({}, 100));

    Bytes trailing = stream;
    trailing.insert(trailing.end(), {1, 2, 3});
    EXPECT_TRUE(inflatesInto(trailing, 100)) << "bytes after the stream are ignored";
}

TEST(InflateTest, ResumesByteByByte)
{
    const Bytes original = sampleText(200'000);
    const Bytes stream = compressedByZlib(original);
    Inflater inflater;
    Bytes output(original.size());
    std::size_t in = 0, out = 0;
    bool sawNeedsInput = false, sawNeedsOutput = false;
    InflateStep step;
    do {
        // The chunks shrink to what is left and may be empty at the end. Input that was not
        // consumed is offered again, because in moves only by the reported count.
        const std::size_t inputChunk = std::min<std::size_t>(7, stream.size() - in);
        const std::size_t outputChunk = std::min<std::size_t>(1000, output.size() - out);
        step = inflater.decode(std::span(stream).subspan(in, inputChunk), std::span(output).subspan(out, outputChunk));
        in += step.consumed;
        out += step.produced;
        sawNeedsInput |= step.state == InflateState::needsInput;
        sawNeedsOutput |= step.state == InflateState::needsOutput;
    } while (step.state == InflateState::needsInput || step.state == InflateState::needsOutput);
    EXPECT_EQ(step.state, InflateState::finished);
    // Seven bytes in and 1,000 out must make the decoder stop for both reasons, or the test did
    // not cover both ways of resuming.
    EXPECT_TRUE(sawNeedsInput && sawNeedsOutput);
    EXPECT_EQ(output, original);
    EXPECT_EQ(inflater.consumed, stream.size());
    EXPECT_EQ(inflater.produced, original.size());
    EXPECT_TRUE(inflater.finished);

    // A finished inflater stays finished: even a complete new stream is left untouched.
    const InflateStep after = inflater.decode(stream, output);
    EXPECT_EQ(after.state, InflateState::finished);
    EXPECT_EQ(after.consumed + after.produced, 0u);
}

TEST(InflateTest, FailureAndLentStorageLastUntilReset)
{
    const Bytes stream = compressedByZlib(sampleText(1000));
    Bytes output(1000);
    Inflater inflater;

    // The header is valid, as 0x789C is a multiple of 31, but the first block has the reserved
    // type 3.
    const Bytes garbage = {0x78, 0x9C, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(inflater.decode(garbage, output).state, InflateState::failed);
    EXPECT_FALSE(inflater.ready);
    // The stream is good this time; it is refused because the earlier failure is kept until
    // reset().
    EXPECT_EQ(inflater.decode(stream, output).state, InflateState::failed);

    inflater.reset();
    EXPECT_EQ(inflater.decode(stream, output).state, InflateState::finished);

    inflater.reset();
    // Claiming hands out the inflater's own buffer, so decode must refuse and move no bytes until
    // reset() ends the loan.
    const auto [storage, size] = inflater.claimCodecStorage();
    EXPECT_EQ(storage, inflater.codecStorage.data());
    EXPECT_EQ(size, 49'152u);
    const InflateStep refused = inflater.decode(stream, output);
    EXPECT_EQ(refused.state, InflateState::failed);
    EXPECT_EQ(refused.consumed + refused.produced, 0u);

    inflater.reset();
    EXPECT_EQ(inflater.decode(stream, output).state, InflateState::finished);
    EXPECT_EQ(output, sampleText(1000));
}

TEST(InflateTest, OurOwnStreamsInflate)
{
    const Bytes original = CodecTest::randomBytes(70'000, 9);
    Bytes output(original.size());
    EXPECT_TRUE(inflateExact(compress(original), output));
    EXPECT_EQ(output, original);
}

} // namespace
} // namespace Halcyrune::Codec::Zlib
