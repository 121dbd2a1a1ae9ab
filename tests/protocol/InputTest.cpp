/*
 * Fixes the exact bytes of the input messages, with little-endian numbers and a count or length
 * before lists and text, and the sizes that intents are charged at.
 */
#include <gtest/gtest.h>

#include "ProtocolFixtures.h"
#include "protocol/Input.h"

namespace Halcyrune::ProtocolTest {
namespace {

using namespace Protocol::Sync;

TEST(InputMessages, Bodies)
{
    EXPECT_EQ(hexOf(encoded(Raw {7, {0x61}})), "07 00 00 00 00 00 00 00 01 61");
    EXPECT_EQ(hexOf(encoded(Keys {2, {}})), "02 00 00 00 00 00 00 00 00");
    EXPECT_EQ(hexOf(encoded(Focus {true})), "01");
    EXPECT_EQ(hexOf(encoded(Focus {false})), "00");
    EXPECT_EQ(hexOf(encoded(PasteAbort {0x0102})), "02 01 00 00 00 00 00 00");

    const Bytes pointer = encoded(Pointer {1, {{1, 2, {3, 4, 5, 6, 0x0708}}, {}}});
    ASSERT_EQ(pointer.size(), 8u + 1 + 2 * 12);
    // Skips the 8-byte number and the count. An event is two single bytes followed by five 16-bit
    // values, so 0x0708 ends it as 08 07.
    EXPECT_EQ(hexOf(std::span(pointer).subspan(9, 12)), "01 02 03 00 04 00 05 00 06 00 08 07");

    const Bytes keys = encoded(Keys {1, {{0x41, 0x0102, 3, "\xC3\xA9", {4, 5, 6}, 7}}});
    EXPECT_EQ(hexOf(std::span(keys).subspan(8)),
              "01 41 00 00 00 02 01 03 02 C3 A9 04 00 00 00 05 00 00 00 06 00 00 00 07");

    const Bytes paste = encoded(Paste {3, 10, true, "ab"});
    EXPECT_EQ(hexOf(std::span(paste).subspan(8)), "0A 00 00 00 00 00 00 00 01 02 61 62");
}

TEST(InputMessages, IntentBytes)
{
    // 65 is 2 x 32 plus the one text byte, and 96 is 3 x 32. A paste costs 12 plus its text.
    EXPECT_EQ(intentBytes(KeyInput {{{0, 0, 0, "a"}, {}}}), 65u);
    EXPECT_EQ(intentBytes(FocusInput {true}), 3u);
    EXPECT_EQ(intentBytes(PasteInput {}), 12u);
    EXPECT_EQ(intentBytes(PasteInput {"hello"}), 17u);
    EXPECT_EQ(intentBytes(RawInput {{1, 2, 3}}), 3u);
    EXPECT_EQ(intentBytes(PointerInput {{{}, {}, {}}}), 96u);
}

} // namespace
} // namespace Halcyrune::ProtocolTest
