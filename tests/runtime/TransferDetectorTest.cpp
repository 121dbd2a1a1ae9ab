/*
 * Feeds chunks of output to the detector that spots the start of a ZMODEM or Kermit transfer, and
 * checks the verdict, the reported offset and the bytes carried over. The carry joins one chunk to
 * the next, so a preamble cut in two is still found, and the order of the chunks matters. A last
 * test searches a single text with no detector state.
 */
#include <gtest/gtest.h>

#include "runtime/TransferDetector.h"

#include <string>
#include <string_view>
#include <vector>

using namespace Halcyrune::Network::Transfer;

namespace {

// Borrows the text without copying it, so the string has to outlive the call that takes the span.
std::span<const std::uint8_t> bytesOf(std::string_view text)
{
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The literal is split after \x18 because B is a hex digit and would otherwise be read as part of
// the escape.
const std::string zmodemHeader = std::string("**\x18" "B00000000000000\r\x8a", 19);

} // namespace

TEST(TransferDetector, ChunksFedInOrder)
{
    struct Case {
        const char* name;
        std::vector<std::string> chunks; // fed in order; the result is the last one's
        std::uint16_t result;
        // Counted from the start of the last chunk to the preamble itself: "$ rz\n" is five bytes,
        // so the stars are at 5. A header begun in an earlier chunk reports 0.
        std::uint32_t offset;
    };
    const Case cases[] = {
        {"rz command before the header", {"rz\r", zmodemHeader}, zmodemAfterCommand, 0},
        {"rz command with a line feed in one chunk", {"$ rz\n" + zmodemHeader}, zmodemAfterCommand, 5},
        {"the header alone", {"listing\r\n" + zmodemHeader}, zmodem, 9},
        {"header split after the stars", {"sending **", "\x18" "B00000000000000"}, zmodem, 0},
        {"header split after CAN, completed without candidates", {"x**\x18", "B0000"}, zmodem, 0},
        {"Kermit Send-Init at the start", {"\x01# S~* @-#Y3~^"}, kermitSendInit, 0},
        {"Kermit Send-Init after one byte", {"\n\x01# S~* @"}, kermitSendInit, 1},
        {"Kermit Send-Init within the text", {"abc\x01# S~"}, kermitSendInit, 3},
        {"S too early after SOH", {"\x01" "S and more text"}, noTransfer, 0},
        {"a bad header letter suspends ZMODEM; Kermit still counts", {"**\x18X then \x01# S"}, kermitSendInit, 10},
        {"a bad header letter hides a later header", {"**\x18X then " + zmodemHeader}, noTransfer, 0},
        {"CAN without stars", {"a\x18" "B and \x18"}, noTransfer, 0},
        {"a later ZMODEM header replaces Kermit", {"\x01# S~* ... " + zmodemHeader}, zmodem, 11},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh detector but keeps it for all its chunks, since split headers
        // depend on the carry.
        Detector detector;
        std::uint16_t result = noTransfer;
        for (const std::string& chunk : c.chunks)
            result = detector.feed(bytesOf(chunk));
        EXPECT_EQ(result, c.result) << c.name;
        // A detection also empties the carry, so old bytes cannot take part in a later match.
        if (c.result != noTransfer) {
            EXPECT_EQ(detector.preambleOffset, c.offset) << c.name;
            EXPECT_EQ(detector.carryLength(), 0u) << c.name;
        }
    }
}

TEST(TransferDetector, KeepsTheLast64BytesOfOutput)
{
    Detector detector;
    std::string text(100, 'x');
    for (int i = 0; i < 100; ++i)
        text[static_cast<std::size_t>(i)] = static_cast<char>('a' + i % 26);
    EXPECT_EQ(detector.feed(bytesOf(text)), noTransfer);
    // Of 100 bytes the last 64 stay, which start at index 36. The cycling alphabet makes a carry
    // shifted by one visible.
    EXPECT_EQ(detector.carry(), std::string_view(text).substr(36));

    // Short chunks add to the carry, which stays bounded, candidate bytes or not.
    Detector small;
    small.feed(bytesOf("abc"));
    small.feed(bytesOf("\x18" "de"));
    EXPECT_EQ(small.carry(), "abc\x18" "de");
    // Six bytes plus 40 times two would be 86, so the carry has to drop its oldest bytes to stay
    // at 64.
    for (int i = 0; i < 40; ++i)
        small.feed(bytesOf("12"));
    EXPECT_EQ(small.carryLength(), 64u);
    EXPECT_EQ(small.carry().substr(62), "12");
    EXPECT_EQ(small.feed(bytesOf("")), noTransfer);
    EXPECT_EQ(small.carryLength(), 64u);
}

TEST(TransferDetector, SearchingATextDirectly)
{
    EXPECT_EQ(detectPreambleIn("\x01").result, noTransfer);
    EXPECT_EQ(detectPreambleIn("**").result, noTransfer);
    EXPECT_EQ(detectPreambleIn("**\x18").result, noTransfer); // the header letter has not arrived
    // The command needs no line start, as xy stands before it, and the header letter may be C as
    // well as B. The index 5 is that of the first star, past the command.
    const Preamble found = detectPreambleIn("xyrz\r**\x18" "C");
    EXPECT_EQ(found.result, zmodemAfterCommand);
    EXPECT_EQ(found.index, 5u);
}
