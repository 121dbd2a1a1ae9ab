/*
 * Checks the streaming decoder that turns legacy encodings into UTF-8, and the lookup of encodings
 * by name. A decoder is reset to an encoding and then fed bytes, singly through encFeed or in
 * chunks through encDecodeToUTF8. It keeps an unfinished character between calls, so a chunk may
 * end anywhere. When the output is full the chunk call stops early and reports how many bytes it
 * consumed, and the caller must pass the rest again with the same decoder. Two tests walk whole
 * code ranges to check the tables by count and by order.
 */
#include "text/LegacyEncodings.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "text/UTF8.h"

namespace Halcyrune::Unicode {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::string utf8Of(const std::vector<std::uint32_t>& codePoints)
{
    std::string text;
    for (std::uint32_t codePoint : codePoints)
        appendUTF8(text, codePoint);
    return text;
}

// Continues with whatever the decoder already holds, so a text can be fed in pieces. Every input
// byte must be consumed, even a trailing lead byte that yields no output yet.
std::string decoded(EncDecoder& decoder, const Bytes& input, std::size_t room = 4096)
{
    std::vector<std::uint8_t> output(room);
    std::size_t consumed = 0;
    const std::size_t written = encDecodeToUTF8(decoder, input, output, consumed);
    EXPECT_EQ(consumed, input.size());
    return std::string(output.begin(), output.begin() + written);
}

std::string decoded(Encoding encoding, const Bytes& input)
{
    EncDecoder decoder;
    encReset(decoder, encoding);
    return decoded(decoder, input);
}

TEST(LegacyEncodingsTest, DecodesToUTF8)
{
    // A broken sequence gives one U+FFFD however many bytes were pending, and an ASCII byte that
    // broke it is decoded again on its own: 0x81 0x30 0x20 in GB18030 gives U+FFFD and a space.
    // For the UTF8 entry, each byte is expected back as its own code point.
    const struct {
        Encoding encoding;
        Bytes input;
        std::vector<std::uint32_t> expected;
    } cases[] = {
        {Encoding::ShiftJIS, {0x82, 0xA0}, {0x3042}},
        {Encoding::ShiftJIS, {0xB1}, {0xFF71}},
        {Encoding::ShiftJIS, {0x5C, 0x7E}, {0x5C, 0x7E}},
        {Encoding::ShiftJIS, {0x82, 0x20}, {0xFFFD, 0x20}},
        {Encoding::ShiftJIS, {0x81, 0x60, 0x81, 0x61, 0x81, 0x7C}, {0x301C, 0x2016, 0x2212}},
        {Encoding::ShiftJIS, {0x80, 0xA0, 0xFD, 0x41}, {0xFFFD, 0xFFFD, 0xFFFD, 0x41}},
        {Encoding::ShiftJIS, {0xEB, 0x40}, {0xFFFD, 0x40}},
        {Encoding::EUCJP, {0xA4, 0xA2}, {0x3042}},
        {Encoding::EUCJP, {0x8E, 0xB1}, {0xFF71}},
        {Encoding::EUCJP, {0x8F, 0xB0, 0xA1}, {0x4E02}},
        {Encoding::EUCJP, {0x8F, 0xA2, 0xB7, 0x8F, 0xA2, 0xAE}, {0x7E, 0xFFFD}}, // JIS X 0212 tilde; 0x222E is unassigned
        {Encoding::EUCJP, {0x8F, 0x41}, {0xFFFD, 0x41}},
        {Encoding::EUCJP, {0x8E, 0x41, 0x8E, 0xE0}, {0xFFFD, 0x41, 0xFFFD}},
        {Encoding::EUCJP, {0x80, 0xFF}, {0xFFFD, 0xFFFD}},
        {Encoding::GB18030, {0x81, 0x30, 0x81, 0x30}, {0x80}},
        {Encoding::GB18030, {0x90, 0x30, 0x81, 0x30}, {0x10000}},
        {Encoding::GB18030, {0xE3, 0x32, 0x9A, 0x35}, {0x10FFFF}},
        {Encoding::GB18030, {0xE3, 0x32, 0x9A, 0x36}, {0xFFFD, '6'}},
        {Encoding::GB18030, {0xA1, 0xA1}, {0x3000}},
        {Encoding::GB18030, {0xA8, 0xBC, 0xFE, 0x51}, {0xE7C7, 0xE816}},
        {Encoding::GB18030, {0x81, 0x35, 0xF4, 0x37, 0x84, 0x31, 0x87, 0x30}, {0x1E3F, 0xFE70}},
        {Encoding::GB18030, {0x84, 0x31, 0xA4, 0x39}, {0xFFFF}},
        {Encoding::GB18030, {0x84, 0x31, 0xA5, 0x30}, {0xFFFD, '0'}},
        {Encoding::GB18030, {0x81, 0x7F, 0x80, 0xFF}, {0xFFFD, 0x7F, 0xFFFD, 0xFFFD}},
        {Encoding::GB18030, {0x81, 0x30, 0x20}, {0xFFFD, 0x20}},
        {Encoding::Big5, {0xA1, 0x45, 0xA1, 0xC2}, {0x2022, 0x203E}},
        {Encoding::Big5, {0xA1, 0x30}, {0xFFFD, '0'}},
        {Encoding::CP949, {0xB0, 0xA1, 0x81, 0x41}, {0xAC00, 0xAC02}},
        {Encoding::Windows1252, {0x80, 0x81, 0x9F}, {0x20AC, 0xFFFD, 0x178}},
        {Encoding::KOI8R, {0xC1}, {0x430}},
        {Encoding::ISO8859_15, {0xA4, 0xBD}, {0x20AC, 0x153}},
        {Encoding::Latin1, {0x80, 0xE9, 0xFF}, {0x80, 0xE9, 0xFF}},
        {Encoding::UTF8, {0xC3, 0xA9}, {0xC3, 0xA9}},
    };
    // The reference matters: the case number in the message is the distance of c from the start of
    // the array, which a copy would not have.
    for (const auto& c : cases)
        EXPECT_EQ(decoded(c.encoding, c.input), utf8Of(c.expected))
            << int(c.encoding) << " case " << (&c - cases);
}

TEST(LegacyEncodingsTest, FeedReportsEachByte)
{
    EncDecoder decoder;
    encReset(decoder, Encoding::EUCJP);
    std::uint32_t codePoint = 0;
    // The three-byte form is tracked in lead: 0x8F leaves 0x8000, and the second byte is added in
    // the low half, giving 0x80B0. The third byte completes U+4E02 and brings stage back to 0.
    EXPECT_EQ(encFeed(decoder, 0x8F, codePoint), encNeedMore);
    EXPECT_EQ(decoder.lead, 0x8000);
    EXPECT_EQ(encFeed(decoder, 0xB0, codePoint), encNeedMore);
    EXPECT_EQ(decoder.lead, 0x80B0);
    EXPECT_EQ(encFeed(decoder, 0xA1, codePoint), encCodePoint);
    EXPECT_EQ(codePoint, 0x4E02u);
    EXPECT_EQ(decoder.stage, 0);

    encReset(decoder, Encoding::GB18030);
    for (std::uint8_t byte : {0xE3, 0x32, 0x9A})
        EXPECT_EQ(encFeed(decoder, byte, codePoint), encNeedMore);
    // Pending bytes are packed with the first one highest.
    EXPECT_EQ(decoder.gbBytes, 0xE3329Au);
    // The last valid code ends in 0x35: 83 * 12600 + 2 * 1260 + 25 * 10 + 5 is 0xFFFFF, and adding
    // 0x10000 gives U+10FFFF. Ending in 0x36 lies one past that, so the code is invalid and the
    // pending bytes must be dropped.
    EXPECT_EQ(encFeed(decoder, 0x36, codePoint), encInvalid);
    EXPECT_EQ(decoder.stage, 0);
    EXPECT_EQ(decoder.gbBytes, 0u);
}

TEST(LegacyEncodingsTest, CharactersSplitBetweenChunksAreCompleted)
{
    EncDecoder decoder;
    encReset(decoder, Encoding::Big5);
    // The lead byte 0xA1 is consumed but produces nothing; the next call supplies its trail 0x45.
    EXPECT_EQ(decoded(decoder, {'x', 0xA1}), "x");
    EXPECT_EQ(decoded(decoder, {0x45, 'y'}), utf8Of({0x2022, 'y'}));

    encReset(decoder, Encoding::GB18030);
    std::string text;
    // The first three calls return empty strings, and the fourth returns the whole character.
    for (std::uint8_t byte : {0x90, 0x30, 0x81, 0x30})
        text += decoded(decoder, {byte});
    EXPECT_EQ(text, utf8Of({0x10000}));
}

TEST(LegacyEncodingsTest, AByteWhoseCharacterDoesNotFitIsFedAgain)
{
    EncDecoder decoder;
    encReset(decoder, Encoding::ShiftJIS);
    const Bytes input = {0x82, 0xA0, 'a'};
    // U+3042 takes three bytes in UTF-8, so two bytes of room cannot hold it. The lead is consumed
    // and kept in the decoder while the trail is not, which is why the retry starts at 0xA0.
    std::vector<std::uint8_t> output(2);
    std::size_t consumed = 0;
    EXPECT_EQ(encDecodeToUTF8(decoder, input, output, consumed), 0u);
    EXPECT_EQ(consumed, 1u);
    EXPECT_EQ(decoder.lead, 0x82);
    EXPECT_EQ(decoded(decoder, {0xA0, 'a'}), utf8Of({0x3042, 'a'}));

    // The lead's U+FFFD fits, the broken trail's own character does not: it is decoded on the next call.
    encReset(decoder, Encoding::ShiftJIS);
    // Three bytes is exactly the size of U+FFFD in UTF-8, which leaves no room for the space.
    output.assign(3, 0);
    EXPECT_EQ(encDecodeToUTF8(decoder, Bytes {0x82, 0x20}, output, consumed), 3u);
    EXPECT_EQ(consumed, 1u);
    EXPECT_EQ(decoder.stage, 0);
    EXPECT_EQ(decoded(decoder, {0x20}), " ");
    output.assign(4, 0);

    encReset(decoder, Encoding::Latin1);
    // After a, b and c one byte of room is left, but 0xE9 needs two in UTF-8. A character is not
    // split across outputs, so the call stops at 3.
    EXPECT_EQ(encDecodeToUTF8(decoder, Bytes {'a', 'b', 'c', 0xE9}, output, consumed), 3u);
    EXPECT_EQ(consumed, 3u);
    EXPECT_EQ(encDecodeToUTF8(decoder, Bytes {'a', 'b', 'c'}, std::span<std::uint8_t>(output).first(2), consumed), 2u);
    EXPECT_EQ(consumed, 2u);
}

TEST(LegacyEncodingsTest, TablesHoldTheirCharacterCounts)
{
    // The GB18030 count is its full two-byte grid: 126 leads times 190 trails, 0x40 to 0xFE
    // without 0x7F, is 23,940.
    const struct {
        Encoding encoding;
        int characters;
    } cases[] = {{Encoding::CP949, 17'048}, {Encoding::GB18030, 23'940}, {Encoding::Big5, 13'710}};
    for (const auto& c : cases) {
        int characters = 0;
        // Trails start at 0x40, which keeps out four-byte GB18030 codes, whose second byte is a
        // digit from 0x30 to 0x39.
        for (int lead = 0x81; lead <= 0xFE; ++lead) {
            for (int trail = 0x40; trail <= 0xFE; ++trail) {
                // A fresh decoder for each pair keeps a lead left pending by one pair out of the
                // next.
                EncDecoder decoder;
                encReset(decoder, c.encoding);
                std::uint32_t codePoint = 0;
                // The trail is fed only when the lead asks for more, so single-byte characters and
                // invalid leads are not counted.
                if (encFeed(decoder, std::uint8_t(lead), codePoint) == encNeedMore &&
                    encFeed(decoder, std::uint8_t(trail), codePoint) == encCodePoint)
                    ++characters;
            }
        }
        EXPECT_EQ(characters, c.characters) << int(c.encoding);
    }
}

TEST(LegacyEncodingsTest, FourByteGBCodesCoverTheBMPInOrder)
{
    // One below U+0080, the first character that needs a four-byte code.
    std::uint32_t previous = 0x7F;
    for (std::uint32_t index = 0; index < 39'420; ++index) {
        // Splits the index into the four byte positions, which have 126, 10, 126 and 10 values
        // from the second-lowest upwards in weights of 10, 1260 and 12600. The last index, 39419,
        // gives 0x84 0x31 0xA4 0x39, the code of U+FFFF.
        const std::uint8_t bytes[] = {std::uint8_t(0x81 + index / 12'600), std::uint8_t(0x30 + index / 1'260 % 10),
                                      std::uint8_t(0x81 + index / 10 % 126), std::uint8_t(0x30 + index % 10)};
        EncDecoder decoder;
        encReset(decoder, Encoding::GB18030);
        std::uint32_t codePoint = 0;
        for (std::uint8_t byte : bytes)
            encFeed(decoder, byte, codePoint);
        ASSERT_GT(codePoint, previous) << index;
        previous = codePoint;
    }
    EXPECT_EQ(previous, 0xFFFFu);
}

TEST(LegacyEncodingsTest, NamesMatchIgnoringCaseAndPunctuation)
{
    // Case, blanks and punctuation are dropped before the comparison, so " - " counts as empty and
    // finds nothing. What remains must match a whole name: neither "utf" nor "latin1x" does.
    const struct {
        const char* name;
        std::optional<Encoding> encoding;
    } cases[] = {
        {"UTF-8", Encoding::UTF8},          {"Latin-1", Encoding::Latin1},       {"ISO.8859.1", Encoding::Latin1},
        {"ISO-8859-15", Encoding::ISO8859_15}, {"KOI8-R", Encoding::KOI8R},     {"Windows 1252", Encoding::Windows1252},
        {"Shift_JIS", Encoding::ShiftJIS},  {"cp932", Encoding::ShiftJIS},      {"EUC-JP", Encoding::EUCJP},
        {"EUC-KR", Encoding::CP949},        {"UHC", Encoding::CP949},           {"GBK", Encoding::GB18030},
        {"gb2312", Encoding::GB18030},      {"Big-5", Encoding::Big5},          {"cp936", std::nullopt},
        {"", std::nullopt},                 {" - ", std::nullopt},              {"latin1x", std::nullopt},
        {"utf", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(encodingFromName(c.name), c.encoding) << c.name;
}

} // namespace
} // namespace Halcyrune::Unicode
