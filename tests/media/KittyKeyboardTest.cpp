/*
 * Checks how a key event becomes an escape code under a given set of protocol flags. The
 * predicates decide whether a press, repeat or release is reported at all, encodeKey writes the
 * bytes into a caller's buffer, and appendFormat is tried on its own as a bounded formatting step.
 * Most checks are tables: a row holds plain integers, flags() wraps the bits at the call, and a
 * failure prints the row's inputs. The tests share no state, so rows can be added or reordered
 * freely.
 */
#include <gtest/gtest.h>

#include "media/KittyKeyboard.h"

#include <array>
#include <string>
#include <vector>

using namespace Halcyrune;
using Kitty::KeyFlag;
using Kitty::KeyFlags;
using Keys::KeyEventType;

namespace {

// Plain integers let a table row join bits with | and store the result, as in 8 | 16 = 24; only
// flags() turns them into the library's type.
constexpr std::uint16_t disambiguate = 1;
constexpr std::uint16_t eventTypes = 2;
constexpr std::uint16_t alternates = 4;
constexpr std::uint16_t allKeys = 8;
constexpr std::uint16_t associatedText = 16;

KeyFlags flags(std::uint16_t bits)
{
    return KeyFlags::fromRaw(bits);
}

} // namespace

TEST(KittyKeyboard, ReportsKeysInTheProtocolsForm)
{
    struct Case {
        std::uint32_t key;
        std::uint32_t shifted;
        std::uint32_t base;
        std::uint32_t modifiers;
        KeyEventType type;
        std::vector<std::uint32_t> text;
        std::uint16_t flags;
        std::string expected;
    };
    // Modifiers are given as raw bits and appear in the report as bits + 1: 4 gives 5, 5 gives 6,
    // 0x40 gives 65. The field is left out when it would be 1 and nothing follows ("\x1b[13u"),
    // but kept as a 1 before text or an event type ("97;1:3"). Repeat adds :2, release adds :3,
    // and press adds nothing. A missing shifted key leaves its slot empty, hence "1092::97".
    const Case cases[] = {
        {97, 0, 0, 4, KeyEventType::press, {}, disambiguate, "\x1b[97;5u"},
        {97, 65, 0, 1, KeyEventType::press, {}, alternates, "\x1b[97:65;2u"},
        // The shifted key only with Shift; the base-layout key with or without it.
        {97, 65, 0, 4, KeyEventType::press, {}, alternates, "\x1b[97;5u"},
        {1092, 1060, 97, 5, KeyEventType::press, {}, alternates, "\x1b[1092:1060:97;6u"},
        {1092, 0, 97, 4, KeyEventType::press, {}, alternates, "\x1b[1092::97;5u"},
        {97, 0, 0, 0, KeyEventType::press, {97, 98}, allKeys | associatedText, "\x1b[97;1;97:98u"},
        // Control characters in the text are not reported.
        {97, 0, 0, 4, KeyEventType::press, {1, 97}, allKeys | associatedText, "\x1b[97;5;97u"},
        {13, 0, 0, 0, KeyEventType::press, {}, disambiguate, "\x1b[13u"},
        {97, 0, 0, 0, KeyEventType::release, {}, eventTypes, "\x1b[97;1:3u"},
        {57352, 0, 0, 4, KeyEventType::repeat, {}, eventTypes, "\x1b[57352;5:2u"},
        {97, 0, 0, 0, KeyEventType::release, {}, disambiguate, ""},
        // The locks leave a text key alone unless every key is reported.
        {97, 0, 0, 0x44, KeyEventType::press, {}, disambiguate, "\x1b[97;5u"},
        {97, 0, 0, 0x40, KeyEventType::press, {}, allKeys, "\x1b[97;65u"},
        {57399, 0, 0, 0x80, KeyEventType::press, {}, disambiguate, "\x1b[57399;129u"},
    };
    for (const Case& c : cases) {
        std::array<char, 64> out {};
        const std::int32_t length =
            Kitty::encodeKey(c.key, c.shifted, c.base, c.modifiers, c.type, c.text, flags(c.flags), out);
        // Clamping keeps a negative length from turning into a huge size_t; the row that expects
        // no report then compares as an empty string.
        EXPECT_EQ(std::string(out.data(), static_cast<std::size_t>(std::max(length, 0))), c.expected)
            << "key " << c.key << " modifiers " << c.modifiers << " flags " << c.flags;
    }
}

TEST(KittyKeyboard, AReportThatDoesNotFitIsNotWrittenAtAll)
{
    const std::string whole = "\x1b[97;5u";
    std::array<char, 16> out;
    // The filler makes a partial write visible: with room for 6 of the 7 bytes, every dot must
    // survive, including the one just past the span.
    out.fill('.');
    EXPECT_EQ(Kitty::encodeKey(97, 0, 0, 4, KeyEventType::press, {}, flags(disambiguate),
                               std::span(out.data(), whole.size() - 1)),
              0);
    EXPECT_EQ(std::string(out.data(), whole.size()), std::string(whole.size(), '.'));
    // An exact fit succeeds, so the report needs no spare byte for a terminator.
    EXPECT_EQ(Kitty::encodeKey(97, 0, 0, 4, KeyEventType::press, {}, flags(disambiguate),
                               std::span(out.data(), whole.size())),
              static_cast<std::int32_t>(whole.size()));
    EXPECT_EQ(Kitty::encodeKey(97, 0, 0, 4, KeyEventType::press, {}, flags(disambiguate), {}), 0);
}

TEST(KittyKeyboard, WhichKeysTheFlagsClaim)
{
    // printableReportedAsEscapeCode: Control with any letter is reported under disambiguate, Ctrl+C and the
    // letters of Backspace, Tab, Line Feed and Enter too; Shift and the locks alone leave text as text.
    struct TextKey {
        // The predicate is given no key, only modifiers and flags, so its answer cannot differ
        // between one letter and another.
        std::uint32_t modifiers;
        std::uint16_t flags;
        bool reported;
    };
    const TextKey textKeys[] = {
        {4, 0, false},
        {4, disambiguate, true},
        {4 | 0x40 | 0x80, disambiguate, true}, // the locks change nothing
        {4, disambiguate | eventTypes | alternates | associatedText, true},
        {4 | 1, disambiguate, true},
        {2, disambiguate, true},
        {8, disambiguate, true},
        {1 | 0x40 | 0x80, disambiguate, false},
        {0, disambiguate, false},
        {0, allKeys, true},
    };
    for (const TextKey& c : textKeys)
        EXPECT_EQ(Kitty::printableReportedAsEscapeCode(c.modifiers, flags(c.flags)), c.reported)
            << "modifiers " << c.modifiers << " flags " << c.flags;

    // functionalReportedAsEscapeCode: Escape with disambiguate, Enter, Tab and Backspace only when
    // modified (the locks do not count for them), the private-use keys only with modifiers (locks count)
    // or every key reported.
    EXPECT_FALSE(Kitty::functionalReportedAsEscapeCode(13, 4, flags(0)));
    EXPECT_TRUE(Kitty::functionalReportedAsEscapeCode(27, 0, flags(disambiguate)));
    for (const std::uint32_t typing : {9u, 13u, 127u}) {
        EXPECT_FALSE(Kitty::functionalReportedAsEscapeCode(typing, 0, flags(disambiguate))) << typing;
        EXPECT_FALSE(Kitty::functionalReportedAsEscapeCode(typing, 0x40 | 0x80, flags(disambiguate))) << typing;
        EXPECT_TRUE(Kitty::functionalReportedAsEscapeCode(typing, 1, flags(disambiguate))) << typing;
        EXPECT_TRUE(Kitty::functionalReportedAsEscapeCode(typing, 0, flags(allKeys))) << typing;
    }
    // 0x40 alone is enough for this key, while for 9, 13 and 127 above it changes nothing.
    EXPECT_FALSE(Kitty::functionalReportedAsEscapeCode(57352, 0, flags(disambiguate)));
    EXPECT_TRUE(Kitty::functionalReportedAsEscapeCode(57352, 0x40, flags(disambiguate)));
    EXPECT_TRUE(Kitty::functionalReportedAsEscapeCode(57352, 0, flags(allKeys)));
    // A text key is not functional even when every key is reported; printableReportedAsEscapeCode
    // answers for it instead.
    EXPECT_FALSE(Kitty::functionalReportedAsEscapeCode(97, 4, flags(allKeys)));

    // reportsNonPressEvent
    EXPECT_FALSE(Kitty::reportsNonPressEvent(57352, 0, flags(disambiguate)));
    EXPECT_TRUE(Kitty::reportsNonPressEvent(57352, 0, flags(eventTypes)));
    EXPECT_TRUE(Kitty::reportsNonPressEvent(1, 0, flags(eventTypes)));
    // Shift alone leaves the letter as text, so its repeat and release stay silent; bit 2 or
    // allKeys turns the press into an escape code, and the other events follow.
    EXPECT_FALSE(Kitty::reportsNonPressEvent(97, 1, flags(eventTypes)));
    EXPECT_TRUE(Kitty::reportsNonPressEvent(97, 2, flags(eventTypes)));
    EXPECT_TRUE(Kitty::reportsNonPressEvent(97, 0, flags(eventTypes | allKeys)));
    // With bit 1 set, a press of these keys is reported under disambiguate, as checked above, but
    // their repeat and release still need allKeys.
    for (const std::uint32_t typing : {9u, 13u, 127u}) {
        EXPECT_FALSE(Kitty::reportsNonPressEvent(typing, 0, flags(disambiguate | eventTypes))) << typing;
        EXPECT_FALSE(Kitty::reportsNonPressEvent(typing, 1, flags(disambiguate | eventTypes))) << typing;
        EXPECT_TRUE(Kitty::reportsNonPressEvent(typing, 0, flags(eventTypes | allKeys))) << typing;
    }

    // The edges of the ranges: 31 and 127 are control characters around printable ASCII, 0xE000
    // opens the private use area, and 0xF900 is the first code point after it.
    EXPECT_FALSE(Kitty::isTextProducingKey(31));
    EXPECT_FALSE(Kitty::isTextProducingKey(127));
    EXPECT_FALSE(Kitty::isTextProducingKey(0xE000));
    EXPECT_TRUE(Kitty::isTextProducingKey(0xF900));
    EXPECT_TRUE(Kitty::isTextProducingKey(' '));
}

TEST(KittyKeyboard, AppendFormatWritesWholeTextsOnly)
{
    std::array<char, 8> out {};
    // The result is the new end position, which the next call takes as its start: 4 bytes for
    // "\x1b[97", then 3 more for ";5u" make 7.
    EXPECT_EQ(Kitty::appendFormat(out, 0, "\x1b[%d", 97), 4);
    EXPECT_EQ(Kitty::appendFormat(out, 4, ";%du", 5), 7);
    EXPECT_EQ(std::string(out.data(), 7), "\x1b[97;5u");
    EXPECT_EQ(Kitty::appendFormat(out, 7, "%s", "ab"), -1);
    // One byte was left and two were needed, so an 'a' here would mean that half of the text had
    // been written.
    EXPECT_EQ(out[7], '\0');
    EXPECT_EQ(Kitty::appendFormat(out, 8, "u"), -1);
    // A single character may take the last byte, giving position 8 of 8; at position 8 the same
    // text is refused.
    EXPECT_EQ(Kitty::appendFormat(out, 7, "u"), 8);
}
