/*
 * Checks the envelope around each protocol frame: a kind byte, the channel and the payload length
 * as varints, then the payload. Writing is tested against exact bytes and for refusals, reading
 * against tables of good, cut and malformed headers, and finally the two are joined in a round
 * trip. Reading has three outcomes, and the tables keep them apart: a header may be complete, may
 * need more bytes, or may be invalid with an error that says which field was wrong. The tests
 * share no state; readOf gives each read a fresh header and error.
 */
#include <gtest/gtest.h>

#include "ProtocolFixtures.h"
#include "protocol/Frame.h"

#include <optional>

namespace Halcyrune::ProtocolTest {
namespace {

using Protocol::Sync::appendFrame;
using Protocol::Sync::EnvelopeError;
using Protocol::Sync::FrameHeader;
using Protocol::Sync::FrameKind;
using Protocol::Sync::FrameRead;
using Protocol::Sync::readFrameHeader;

TEST(FrameEnvelope, AppendWritesTheHeaderAndPayload)
{
    Bytes out;
    ASSERT_TRUE(appendFrame(out, FrameKind::Facts, 0, Bytes {7, 8, 9}));
    EXPECT_EQ(hexOf(out), "03 00 03 07 08 09");

    out.clear();
    // Channel 300 takes two varint bytes, low seven bits first: 300 = 2 × 128 + 44, so 0x2C with
    // the continuation bit set gives AC, then 02.
    ASSERT_TRUE(appendFrame(out, FrameKind::View, 300, Bytes {1}));
    EXPECT_EQ(hexOf(out), "24 AC 02 01 01");

    out.clear();
    // 0xFFFF is the largest payload accepted. Its length needs three varint bytes, FF FF 03 (127 +
    // 127 × 128 + 3 × 16384 = 65535), so the header is 5 bytes long.
    const Bytes largest(0xFFFF, 0x5A);
    ASSERT_TRUE(appendFrame(out, FrameKind::Call, 0, largest));
    EXPECT_EQ(hexOf(std::span(out).first(4)), "0D 00 FF FF");
    EXPECT_EQ(out[4], 0x03);
    EXPECT_EQ(out.size(), 5u + 0xFFFF);
}

TEST(FrameEnvelope, AppendRefusesOversizeAndWrongChannelsWithoutWriting)
{
    const Bytes before {1, 2};
    struct Case {
        FrameKind kind;
        std::uint32_t channel;
        std::size_t payload;
    };
    // The first case is one byte over the largest payload; the others pair a kind with a channel
    // it may not use, zero or nonzero.
    for (const Case c : {Case {FrameKind::Call, 0, 0x10000}, Case {FrameKind::TypographyFacts, 0, 1},
                         Case {FrameKind::Bye, 5, 1}, Case {FrameKind::Keys, 0, 3}}) {
        // Starting from a buffer with content shows that a refusal neither appends a partial
        // header nor clears what earlier frames left there.
        Bytes out = before;
        EXPECT_FALSE(appendFrame(out, c.kind, c.channel, Bytes(c.payload, 1))) << int(c.kind);
        EXPECT_EQ(out, before);
    }
}

struct Read {
    FrameRead result;
    std::optional<EnvelopeError> error;
    FrameHeader header;
};

Read readOf(const Bytes& bytes)
{
    // The 77s are sentinels: a caller can tell from them whether the reader wrote to the header
    // before refusing it.
    FrameHeader header {FrameKind::Probe, 77, 77};
    EnvelopeError error {};
    bool errorSet = false;
    const FrameRead result = readFrameHeader(bytes, header, error);
    // The error has a meaning only for an invalid result, so for the other outcomes it is dropped
    // and not reported as its zero value.
    errorSet = result == FrameRead::invalid;
    return {result, errorSet ? std::optional(error) : std::nullopt, header};
}

TEST(FrameEnvelope, HeaderTable)
{
    struct Case {
        Bytes bytes;
        FrameRead result;
        std::uint8_t error; // when invalid
    };
    // Error 1 is a bad length, 2 a bad kind and 3 a bad channel. A field is refused as soon as its
    // bytes settle the matter: 81 00 is a padded form of 1, and a fifth channel byte of 0x10 would
    // set bit 32, while 0x0F just fills 32 bits. A length of 80 80 04 is 4 × 16384 = 65536, one
    // too many.
    const Case cases[] = {
        {{}, FrameRead::needMore, 0},
        {{0x14}, FrameRead::invalid, 2},
        {{0x00}, FrameRead::invalid, 2},
        {{0x4E}, FrameRead::invalid, 2},
        {{0xFF, 0x00, 0x00}, FrameRead::invalid, 2},
        {{0x03}, FrameRead::needMore, 0},
        {{0x03, 0x00}, FrameRead::needMore, 0},
        {{0x03, 0x01}, FrameRead::invalid, 3},
        {{0x24, 0x00}, FrameRead::invalid, 3},
        {{0x0B, 0x00}, FrameRead::invalid, 3},
        {{0x24, 0x81, 0x00}, FrameRead::invalid, 3},
        {{0x24, 0xFF, 0xFF, 0xFF, 0xFF, 0x10}, FrameRead::invalid, 3},
        {{0x24, 0xFF, 0xFF, 0xFF, 0xFF, 0x8F}, FrameRead::invalid, 3},
        {{0x24, 0xFF, 0xFF, 0xFF, 0xFF}, FrameRead::needMore, 0},
        {{0x24, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F}, FrameRead::needMore, 0},
        {{0x03, 0x00, 0x80, 0x00}, FrameRead::invalid, 1},
        {{0x03, 0x00, 0x80, 0x80, 0x04}, FrameRead::invalid, 1},
        {{0x03, 0x00, 0x80, 0x80, 0x80}, FrameRead::invalid, 1},
        {{0x03, 0x00, 0x80, 0x80, 0x00}, FrameRead::invalid, 1},
        {{0x03, 0x00, 0x80, 0x80}, FrameRead::needMore, 0},
    };
    for (const Case& c : cases) {
        const Read read = readOf(c.bytes);
        EXPECT_EQ(read.result, c.result) << hexOf(c.bytes);
        if (c.result == FrameRead::invalid) {
            EXPECT_EQ(read.error, EnvelopeError(c.error)) << hexOf(c.bytes);
            EXPECT_EQ(read.header.channel, 77u) << "a refused header leaves the record alone";
        }
    }
}

TEST(FrameEnvelope, CompleteHeadersAndEveryPrefixOfThem)
{
    struct Case {
        Bytes bytes;
        FrameKind kind;
        std::uint32_t channel;
        std::uint64_t length;
    };
    const Case cases[] = {
        {{0x03, 0x00, 0x05}, FrameKind::Facts, 0, 5},
        {{0x24, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0x03}, FrameKind::View, 0xFFFFFFFF, 0xFFFF},
        {{0x0B, 0xAC, 0x02, 0x80, 0x01}, FrameKind::TypographyFacts, 300, 128},
        {{0x41, 0x01, 0x00}, FrameKind::Keys, 1, 0},
    };
    for (const Case& c : cases) {
        // Stops one byte short of the whole header, so every strict prefix, the empty one
        // included, must ask for more.
        for (std::size_t n = 0; n < c.bytes.size(); ++n)
            EXPECT_EQ(readOf(Bytes(c.bytes.begin(), c.bytes.begin() + n)).result, FrameRead::needMore)
                << hexOf(c.bytes) << " cut to " << n;
        // The header is complete with none of its payload there, and a byte after it changes
        // nothing.
        Bytes withPayload = c.bytes;
        withPayload.push_back(0xEE);
        for (const Bytes& bytes : {c.bytes, withPayload}) {
            const Read read = readOf(bytes);
            ASSERT_EQ(read.result, FrameRead::complete) << hexOf(bytes);
            EXPECT_EQ(read.header.kind, c.kind);
            EXPECT_EQ(read.header.channel, c.channel);
            EXPECT_EQ(read.header.payloadLength, c.length);
        }
    }
}

TEST(FrameEnvelope, WrittenFramesReadBack)
{
    for (const auto& [kind, channel] : {std::pair {FrameKind::Bye, 0u}, std::pair {FrameKind::Raw, 127u},
                                        std::pair {FrameKind::ImageWant, 128u}, std::pair {FrameKind::Focus, 0xFFFFFFFFu}}) {
        // The lengths sit on both sides of each varint size change: 127 takes one byte, 128 and
        // 16383 two, 16384 three.
        for (const std::size_t length : {0u, 127u, 128u, 16383u, 16384u, 0xFFFFu}) {
            Bytes out;
            ASSERT_TRUE(appendFrame(out, kind, channel, Bytes(length, 3)));
            Protocol::Sync::SizedFrameHeader header;
            EnvelopeError error {};
            ASSERT_EQ(Protocol::Sync::readSizedFrameHeader(out, header, error), FrameRead::complete);
            EXPECT_EQ(header.header.kind, kind);
            EXPECT_EQ(header.header.channel, channel);
            EXPECT_EQ(header.header.payloadLength, length);
            // On channel 128 with 16384 bytes the header is 1 + 2 + 3 = 6 bytes, so the frame must
            // be 16390 bytes long.
            EXPECT_EQ(header.headerSize + length, out.size());
        }
    }
}

} // namespace
} // namespace Halcyrune::ProtocolTest
