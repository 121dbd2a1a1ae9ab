/*
 * Tests the UTF-8 encoder, the byte-by-byte decoder, the repair of ill-formed text, the bulk
 * decoder and the parsing of policy names. The byte decoder, wrapped in decodeByFeeding, serves as
 * the reference: repair and bulk decoding are compared with it on random input. What ties them
 * together is one rule for errors, that each longest valid beginning of a sequence, or else each
 * single bad byte, counts as one U+FFFD.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "text/UTF8.h"

using namespace Halcyrune;
using Unicode::InvalidUTF8Policy;

namespace {

TEST(UTF8, AppendEncodesScalarValuesOnly)
{
    struct Case {
        std::uint32_t codePoint;
        std::string bytes;
    };
    // Surrogates and values above 0x10FFFF append nothing at all, not even a replacement
    // character.
    const Case cases[] = {
        {0x00, std::string(1, '\0')}, {0x41, "A"}, {0xE9, "\xC3\xA9"}, {0x20AC, "\xE2\x82\xAC"},
        {0x10FFFF, "\xF4\x8F\xBF\xBF"}, {0xD800, ""}, {0xDFFF, ""}, {0x110000, ""},
    };
    for (const Case& c : cases) {
        std::string text;
        Unicode::appendUTF8(text, c.codePoint);
        EXPECT_EQ(text, c.bytes) << std::hex << c.codePoint;
    }
}

// Decodes bytes the way the print path does: one U+FFFD per result 2, and a byte that broke a sequence is fed
// again on its own. A sequence left incomplete at the end shows as one U+FFFD too.
std::vector<std::uint32_t> decodeByFeeding(std::string_view bytes, std::vector<int>* results = nullptr)
{
    std::vector<std::uint32_t> out;
    Unicode::UTF8Decoder decoder;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Read this before feeding, since the call changes the decoder's state.
        const bool midSequence = decoder.remaining != 0;
        std::uint32_t cp = 0;
        const int result = Unicode::utf8Feed(decoder, static_cast<std::uint8_t>(bytes[i]), cp);
        if (results)
            results->push_back(result);
        if (result == 1)
            out.push_back(cp);
        if (result == 2) {
            out.push_back(0xFFFD);
            // Only a byte that interrupted a sequence is fed again, as it may start a new one.
            // Repeating a byte that failed on its own would loop forever.
            if (midSequence)
                --i;
        }
    }
    if (decoder.remaining != 0)
        out.push_back(0xFFFD);
    return out;
}

TEST(UTF8, FeedResults)
{
    struct Case {
        std::string bytes;
        std::vector<int> results;
        std::vector<std::uint32_t> decoded;
    };
    // There can be more results than bytes, because an interrupting byte is fed twice. For E0 80,
    // E0 gives 0, then 80 gives 2 as E0 requires A0 to BF next, then 80 gives 2 again as a stray
    // continuation. In the fourth case 41 first ends the broken sequence and then decodes as a
    // letter.
    const Case cases[] = {
        {"\xC3\xA9", {0, 1}, {0xE9}},
        {"\xE0\x80", {0, 2, 2}, {0xFFFD, 0xFFFD}},
        {"\xED\xA0\x80", {0, 2, 2, 2}, {0xFFFD, 0xFFFD, 0xFFFD}},
        {"\xF0\x9F\x98\x41", {0, 0, 0, 2, 1}, {0xFFFD, 0x41}},
        {"\xF0\x9F\x98\x80", {0, 0, 0, 1}, {0x1F600}},
        {"\xF4\x90\x80\x80", {0, 2, 2, 2, 2}, {0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}},
        {"\xF5", {2}, {0xFFFD}},
        {"\xC0\xAF", {2, 2}, {0xFFFD, 0xFFFD}},
        {"\xF4\x8F\xBF\xBF", {0, 0, 0, 1}, {0x10FFFF}},
        {"\xE2\x82\xE2\x82\xAC", {0, 0, 2, 0, 0, 1}, {0xFFFD, 0x20AC}},
    };
    for (const Case& c : cases) {
        std::vector<int> results;
        EXPECT_EQ(decodeByFeeding(c.bytes, &results), c.decoded);
        EXPECT_EQ(results, c.results);
    }
}

TEST(UTF8, IncompleteSequenceWaitsForMoreInput)
{
    Unicode::UTF8Decoder decoder;
    std::uint32_t cp = 0;
    EXPECT_EQ(Unicode::utf8Feed(decoder, 0xC2, cp), 0);
    EXPECT_EQ(decoder.remaining, 1);
    EXPECT_EQ(Unicode::utf8Feed(decoder, 0xA9, cp), 1);
    EXPECT_EQ(cp, 0xA9u);
    EXPECT_EQ(decoder.remaining, 0);
    // After a complete character the range for the next continuation byte is back at 80 to BF. A
    // range left over from E0, ED, F0 or F4 would wrongly reject later bytes.
    EXPECT_EQ(decoder.nextLow, 0x80);
    EXPECT_EQ(decoder.nextHigh, 0xBF);
}

TEST(UTF8, SequenceAt)
{
    struct Case {
        std::string bytes;
        std::size_t length;
        bool wellFormed;
    };
    // For ill-formed input the length is that of the longest valid beginning, and at least 1 so
    // that a caller can advance. F0 90 80 41 gives 3, while ED A0 80 gives 1 because A0 may not
    // follow ED.
    const Case cases[] = {
        {"A", 1, true},           {"\xE2\x82", 2, false},     {"\xE2\x41", 1, false}, {"\xF0\x90\x80\x41", 3, false},
        {"\xEF\xBB\xBF", 3, true}, {"\x80", 1, false},        {"\xC1\x81", 1, false}, {"\xF5\x80", 1, false},
        {"\xC3", 1, false},        {"\xC3\xA9xyz", 2, true},   {"\xED\xA0\x80", 1, false},
        {"\xF0\x9F\x98\x80", 4, true}, {"\xF0\x9F\x98", 3, false},
    };
    for (const Case& c : cases) {
        auto [length, ok] = Unicode::UTF8RepairDetail::sequenceAt(c.bytes);
        EXPECT_EQ(length, c.length) << testing::PrintToString(c.bytes);
        EXPECT_EQ(ok, c.wellFormed) << testing::PrintToString(c.bytes);
    }
}

TEST(UTF8, Repair)
{
    // The literal is split because a hex escape would otherwise take the b as another digit.
    std::string text = "a\xFF" "b";
    EXPECT_TRUE(Unicode::repairUTF8(text));
    EXPECT_EQ(text, "a\xEF\xBF\xBD" "b");

    std::string valid = "h\xC3\xA9llo \xF0\x9F\x98\x80";
    const char* before = valid.data();
    EXPECT_FALSE(Unicode::repairUTF8(valid));
    EXPECT_EQ(valid, "h\xC3\xA9llo \xF0\x9F\x98\x80");
    // Well-formed text must keep its buffer, so pointers into it stay valid when repairUTF8
    // returns false.
    EXPECT_EQ(valid.data(), before);

    std::string overlong = "\xE0\x80";
    EXPECT_TRUE(Unicode::repairUTF8(overlong));
    EXPECT_EQ(overlong, "\xEF\xBF\xBD\xEF\xBF\xBD");

    // Three bytes of an unfinished sequence become one U+FFFD, whereas the overlong pair above
    // becomes two.
    std::string truncated = "ok\xF0\x9F\x98";
    EXPECT_TRUE(Unicode::repairUTF8(truncated));
    EXPECT_EQ(truncated, "ok\xEF\xBF\xBD");
}

// The feeding decoder and repairUTF8 substitute the same number of characters for the same bytes.
TEST(UTF8, FeedAndRepairAgreeOnRandomBytes)
{
    // A fixed seed gives the same inputs on each run, so a failure can be repeated.
    std::mt19937 random(7);
    // These bytes sit at the edges of the lead and continuation ranges, such as 9F and A0 for the
    // byte after ED or 8F and 90 after F4. Evenly random bytes would seldom meet those limits.
    const std::uint8_t alphabet[] = {0x41, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC2, 0xDF,
                                     0xE0, 0xE1, 0xED, 0xEF, 0xF0, 0xF3, 0xF4, 0xF5, 0xFF};
    for (int round = 0; round < 3000; ++round) {
        std::string bytes;
        const int length = 1 + static_cast<int>(random() % 12);
        for (int i = 0; i < length; ++i)
            bytes += static_cast<char>(alphabet[random() % std::size(alphabet)]);
        std::string repaired = bytes;
        Unicode::repairUTF8(repaired);
        std::string fed;
        for (std::uint32_t cp : decodeByFeeding(bytes))
            Unicode::appendUTF8(fed, cp);
        ASSERT_EQ(fed, repaired) << testing::PrintToString(bytes);
    }
}

// Each pair is one character of two bytes, so the bytes consumed are twice the code points
// written.
std::string twoBytePairs(int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += "\xC3\xA9";
    return text;
}

TEST(UTF8, DecodeRun)
{
    struct Case {
        const char* what;
        std::string input;
        std::size_t room;
        int consumed;
        int written;
    };
    // A run stops before ASCII, an ill-formed or unfinished sequence, or when the output is full.
    // With room for 64, 100 pairs stop after 128 bytes; 48 pairs and half a sequence stop at 96,
    // leaving the two extra bytes for the caller.
    const Case cases[] = {
        {"stops at ASCII", "\xC3\xA9" "A", 64, 2, 1},
        {"starts with ASCII", "A\xC3\xA9", 64, 0, 0},
        {"vector path", twoBytePairs(50), 64, 100, 50},
        {"cut before a split sequence", twoBytePairs(48) + "\xE2\x82", 64, 96, 48},
        {"short run before a split sequence", twoBytePairs(47) + "\xE2\x82", 64, 94, 47},
        {"stops at an ill-formed sequence", twoBytePairs(60) + "\xE0\x80" + twoBytePairs(10), 64, 120, 60},
        {"output full", twoBytePairs(100), 64, 128, 64},
        {"small output", twoBytePairs(10), 4, 8, 4},
        {"surrogate", "\xED\xA0\x80", 64, 0, 0},
        {"continuation byte", "\x80\xC3\xA9", 64, 0, 0},
        {"four bytes", "\xF0\x9F\x98\x80\xF0\x9F\x98\x81", 64, 8, 2},
    };
    for (const Case& c : cases) {
        std::vector<std::uint32_t> out(c.room);
        // Starts at an impossible value so that a call which never sets it fails, also where 0 is
        // expected.
        int consumed = -1;
        const int written = Unicode::utf8DecodeRun(c.input, out, consumed);
        EXPECT_EQ(consumed, c.consumed) << c.what;
        EXPECT_EQ(written, c.written) << c.what;
        // Inputs that begin with C3 hold only this character up to the point where the run stops.
        for (int i = 0; i < written && c.input[0] == '\xC3'; ++i)
            ASSERT_EQ(out[i], 0xE9u) << c.what;
    }
}

// Whatever its input, utf8DecodeRun gives exactly the code points that feeding the consumed bytes gives, and
// stops only where the per-byte decoder would meet ASCII, an error or the end of input.
TEST(UTF8, DecodeRunMatchesFeeding)
{
    std::mt19937 random(11);
    // The first five pieces are well-formed and not ASCII; the last five are ASCII or broken, and
    // end a run.
    const char* pieces[] = {"\xC3\xA9", "\xE4\xB8\xAD", "\xF0\x9F\x98\x80", "\xD0\xB6", "\xE2\x94\x80",
                            "\xE0\x80", "\xED\xA0\x80", "\xFF", "A", "\xE2\x82"};
    for (int round = 0; round < 2000; ++round) {
        std::string input;
        const int count = static_cast<int>(random() % 120);
        for (int i = 0; i < count; ++i) {
            const unsigned pick = random() % 100;
            // Nine picks in ten take a well-formed piece, which keeps runs long. A pick of 42
            // takes piece 2, and 93 takes 5 + 3, the letter A.
            input += pieces[pick < 90 ? pick % 5 : 5 + pick % 5];
        }
        std::vector<std::uint32_t> out(48 + random() % 80);
        int consumed = 0;
        const int written = Unicode::utf8DecodeRun(input, out, consumed);
        ASSERT_GE(consumed, 0);
        ASSERT_LE(static_cast<std::size_t>(consumed), input.size());
        // Only the consumed part is fed. If it ended inside a sequence, the reference would add a
        // U+FFFD, so the checks below also prove that runs stop at character boundaries.
        std::vector<std::uint32_t> expected = decodeByFeeding(std::string_view(input).substr(0, consumed));
        ASSERT_EQ(std::vector<std::uint32_t>(out.begin(), out.begin() + written), expected);
        for (std::uint32_t cp : expected)
            ASSERT_NE(cp, 0xFFFDu);
        // The vector path looks at no more than two bytes per code point of room and leaves a sequence that
        // crosses that limit to the next call, so it may stop up to three bytes short of it.
        const std::size_t looked = std::min(input.size(), 2 * out.size());
        // With room for 48, at most 96 bytes are looked at, so a stop is judged only if it lies
        // before byte 93 and output space remained. This also keeps input[consumed] within the
        // string.
        if (static_cast<std::size_t>(written) < out.size() && static_cast<std::size_t>(consumed) + 3 < looked) {
            auto [length, ok] = Unicode::UTF8RepairDetail::sequenceAt(std::string_view(input).substr(consumed));
            // The cast matters where char is signed: bytes from 80 up would be negative there,
            // count as less than 0x80 and let the check pass.
            ASSERT_TRUE(!ok || static_cast<std::uint8_t>(input[consumed]) < 0x80) << round;
        }
    }
}

TEST(UTF8, PolicyNames)
{
    struct Case {
        const char* name;
        std::optional<InvalidUTF8Policy> policy;
    };
    // Case, spaces, hyphens and underscores are ignored, so "Latin_1" and "latin 1" are the same
    // name. A name made only of separators is as unknown as an empty one.
    const Case cases[] = {
        {"Replacement", InvalidUTF8Policy::Replacement}, {"fffd", InvalidUTF8Policy::Replacement},
        {"SKIP", InvalidUTF8Policy::Drop},               {"drop", InvalidUTF8Policy::Drop},
        {"ISO-8859-1", InvalidUTF8Policy::Latin1},        {"Latin_1", InvalidUTF8Policy::Latin1},
        {"latin 1", InvalidUTF8Policy::Latin1},           {"latin 1x", std::nullopt},
        {"", std::nullopt},                               {"utf8", std::nullopt},
        {" - ", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Unicode::invalidUTF8PolicyFromName(c.name), c.policy) << c.name;
}

} // namespace
