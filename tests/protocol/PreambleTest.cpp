/*
 * Pins the byte layout of the resume and token preambles and shows that the resume proof depends
 * on each of its inputs. The tests share fixed identifiers and keying bytes, and recompute the
 * proof with resumeProofMAC to compare it with the one inside the preamble.
 */
#include <gtest/gtest.h>

#include "ProtocolFixtures.h"
#include "protocol/Preamble.h"

namespace Halcyrune::ProtocolTest {
namespace {

using namespace Protocol::Sync;

constexpr ID128 secret {0x1111, 0x2222};
// Chosen so that the low half and then the high half, each written low byte first, come out as 01
// to 10 in order.
constexpr ID128 identity {0x0807060504030201, 0x100F0E0D0C0B0A09};
constexpr ID128 third {0x3333, 0x4444};

std::array<std::uint8_t, 32> keyingBytes()
{
    std::array<std::uint8_t, 32> keying {};
    for (std::size_t i = 0; i < keying.size(); ++i)
        keying[i] = static_cast<std::uint8_t>(0xA0 + i);
    return keying;
}

TEST(ConnectionPreamble, ResumeForm)
{
    const auto keying = keyingBytes();
    const Bytes preamble = resumePreamble(secret, keying, identity, third);
    // One form byte, 16 bytes of identity and 32 of proof.
    ASSERT_EQ(preamble.size(), 49u);
    EXPECT_EQ(preamble[0], 0x02);
    EXPECT_EQ(hexOf(std::span(preamble).subspan(1, 16)), "01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10");
    const auto proof = resumeProofMAC(secret, keying, identity, third);
    EXPECT_TRUE(std::equal(proof.begin(), proof.end(), preamble.begin() + 17));
    EXPECT_EQ(resumePreamble(secret, keying, identity, third), preamble) << "the same inputs give the same proof";
}

TEST(ConnectionPreamble, EveryKeyingByteAndIdentifierChangesTheProof)
{
    const auto keying = keyingBytes();
    const auto proof = resumeProofMAC(secret, keying, identity, third);
    for (std::size_t i = 0; i < keying.size(); ++i) {
        auto changed = keying;
        // Flips one bit of one byte per round, so a byte left out of the proof would show as an
        // equal result.
        changed[i] ^= 1;
        EXPECT_NE(resumeProofMAC(secret, changed, identity, third), proof) << i;
    }
    EXPECT_NE(resumeProofMAC(secret, keying, ID128 {identity.low, identity.high ^ 1}, third), proof);
    EXPECT_NE(resumeProofMAC(secret, keying, identity, ID128 {third.low ^ 1, third.high}), proof);
    EXPECT_NE(resumeProofMAC(ID128 {secret.low, secret.high + 1}, keying, identity, third), proof);
}

TEST(ConnectionPreamble, TokenFormAndItsLimit)
{
    Bytes out;
    ASSERT_TRUE(encodePreamble(out, TokenPreamble {}));
    EXPECT_EQ(hexOf(out), "01 00");
    out.clear();
    ASSERT_TRUE(encodePreamble(out, TokenPreamble {"ab"}));
    EXPECT_EQ(hexOf(out), "01 02 61 62");
    out.clear();
    ASSERT_TRUE(encodePreamble(out, TokenPreamble {std::string(255, 't')}));
    EXPECT_EQ(out.size(), 257u);
    EXPECT_EQ(out[1], 0xFF);
    // The byte already in the buffer shows that a refused token neither appends nor clears.
    out = {5};
    EXPECT_FALSE(encodePreamble(out, TokenPreamble {std::string(256, 't')}));
    EXPECT_EQ(out, Bytes {5});
}

} // namespace
} // namespace Halcyrune::ProtocolTest
