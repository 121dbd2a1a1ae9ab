/*
 * Checks the text form of object IDs in both directions, the rules for user labels and the
 * allocator that numbers objects. Parsing accepts just the spelling that formatting produces, so
 * an ID has one text form. Labels are checked against the same form, so that a label cannot be
 * mistaken for an ID. The allocator counts separately for each kind, up to a fixed limit.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "workspace/ObjectIdentity.h"

using namespace Halcyrune::Session::Identity;

TEST(ObjectIdentity, KindNamesMatchExactly)
{
    // The order must follow the numeric values of the enum, because the index is compared with the
    // kind found. The loop runs to objectKindCount, so a new kind needs a name here.
    const std::string_view names[] = {"workspace", "session", "window", "tab", "pane", "client"};
    for (int kind = 0; kind < objectKindCount; ++kind) {
        const std::optional<ObjectKind> found = kindNamed(names[kind]);
        ASSERT_TRUE(found) << names[kind];
        EXPECT_EQ(static_cast<int>(*found), kind);
    }
    for (const std::string_view refused : {"", "Pane", "PANE", "pane ", " pane", "panes", "object"})
        EXPECT_FALSE(kindNamed(refused)) << refused;
    // The explicit length keeps the NUL in the view; without it the text would end at "pane" and
    // be accepted.
    EXPECT_FALSE(kindNamed(std::string_view("pane\0", 5)));
}

TEST(ObjectIdentity, FormatWritesKindColonNumber)
{
    struct Case {
        ObjectID id;
        std::string_view text;
    };
    // A kind outside the enum is written as "object", from 6, the first value past the last kind.
    // The parser refuses that word, so such text cannot be read back.
    const Case cases[] = {
        {{ObjectKind::pane, 3}, "pane:3"},
        {{ObjectKind::client, UINT64_MAX}, "client:18446744073709551615"},
        {{ObjectKind::workspace, 1}, "workspace:1"},
        {{ObjectKind::tab, 1000}, "tab:1000"},
        {{static_cast<ObjectKind>(9), 12}, "object:12"},
        {{static_cast<ObjectKind>(6), 1}, "object:1"},
    };
    for (const Case& testCase : cases)
        EXPECT_EQ(format(testCase.id), testCase.text);
}

TEST(ObjectIdentity, ParseAcceptsCanonicalFormsOnly)
{
    struct Accepted {
        std::string_view text;
        ObjectID id;
    };
    // 9007199254740993 is 2^53 + 1, which a double cannot hold, so a parser going through floating
    // point would fail here.
    const Accepted accepted[] = {
        {"tab:7", {ObjectKind::tab, 7}},
        {"workspace:18446744073709551615", {ObjectKind::workspace, UINT64_MAX}},
        {"session:1", {ObjectKind::session, 1}},
        {"window:10", {ObjectKind::window, 10}},
        {"pane:9007199254740993", {ObjectKind::pane, 9007199254740993u}},
        {"client:18446744073709551610", {ObjectKind::client, 18446744073709551610u}},
    };
    for (const Accepted& testCase : accepted) {
        const std::optional<ObjectID> parsed = parseObjectID(testCase.text);
        ASSERT_TRUE(parsed) << testCase.text;
        EXPECT_EQ(*parsed, testCase.id) << testCase.text;
        // Formatting the result has to give back the very same text.
        EXPECT_EQ(format(*parsed), testCase.text);
    }

    // Zero, leading zeros, signs, spaces, other bases and non-ASCII digits are all refused.
    // 18446744073709551616 is one past the 64-bit maximum and must fail instead of wrapping to 0.
    const std::string_view refused[] = {
        "tab:0",
        "tab:07",
        "tab:",
        "Tab:7",
        "tab:+7",
        "tab:-7",
        "tab:7 ",
        " tab:7",
        ":7",
        "tab7",
        "tab:1:2",
        "tab:18446744073709551616",
        "tab:99999999999999999999",
        "tab:184467440737095516150",
        "",
        ":",
        "object:3",
        "tab:0x7",
        "tab:7\n",
        "tab:٣",
    };
    for (const std::string_view text : refused)
        EXPECT_FALSE(parseObjectID(text)) << text;
    // A length of 6 includes the trailing NUL, which has to be refused like any other extra
    // character.
    EXPECT_FALSE(parseObjectID(std::string_view("tab:7\0", 6)));
}

TEST(ObjectIdentity, CheckLabel)
{
    struct Case {
        std::string label;
        LabelCheck verdict;
    };
    // Length is judged first: 64 characters pass, 65 do not, and 64 plus a tab is too long rather
    // than a control character. The word "here" is reserved in any letter case, but only as the
    // whole label. Digits alone or a valid ID look like an identifier, while "tab:07" and "tab:0"
    // pass because the parser would refuse them.
    const Case cases[] = {
        {"", LabelCheck::acceptable},
        {"build", LabelCheck::acceptable},
        {"tab:07", LabelCheck::acceptable},
        {"tab:0", LabelCheck::acceptable},
        {"here and there", LabelCheck::acceptable},
        {"caf\xc3\xa9 \xe2\x9c\x93", LabelCheck::acceptable},
        {std::string(64, 'x'), LabelCheck::acceptable},
        {std::string(65, 'x'), LabelCheck::tooLong},
        {std::string(64, 'x') + "\t", LabelCheck::tooLong},
        {"a\tb", LabelCheck::controlCharacter},
        {"line\n", LabelCheck::controlCharacter},
        {std::string("nul\0", 4), LabelCheck::controlCharacter},
        {"del\x7f", LabelCheck::controlCharacter},
        {"\x1b[31mred", LabelCheck::controlCharacter},
        {"HeRe", LabelCheck::reservedWord},
        {"here", LabelCheck::reservedWord},
        {"HERE", LabelCheck::reservedWord},
        {"42", LabelCheck::looksLikeIdentifier},
        {"0", LabelCheck::looksLikeIdentifier},
        {"007", LabelCheck::looksLikeIdentifier},
        {"99999999999999999999999", LabelCheck::looksLikeIdentifier},
        {"window:1", LabelCheck::looksLikeIdentifier},
        {"client:18446744073709551615", LabelCheck::looksLikeIdentifier},
        {"42a", LabelCheck::acceptable},
    };
    for (const Case& testCase : cases)
        EXPECT_EQ(checkLabel(testCase.label), testCase.verdict) << testCase.label;
}

TEST(ObjectIdentity, AllocatorHandsOutEachNumberOncePerKind)
{
    // The argument is the highest number allowed for a kind. After pane 1 and 2, further requests
    // keep failing; the count neither wraps nor reuses a number.
    Allocator allocator(2);
    EXPECT_EQ(allocator.mint(ObjectKind::pane), (ObjectID {ObjectKind::pane, 1}));
    EXPECT_EQ(allocator.mint(ObjectKind::pane), (ObjectID {ObjectKind::pane, 2}));
    EXPECT_FALSE(allocator.mint(ObjectKind::pane));
    EXPECT_FALSE(allocator.mint(ObjectKind::pane));
    // Other kinds count on their own.
    EXPECT_EQ(allocator.mint(ObjectKind::window), (ObjectID {ObjectKind::window, 1}));
    EXPECT_EQ(allocator.mint(ObjectKind::client), (ObjectID {ObjectKind::client, 1}));
    // A value past the last kind has no counter, so it gets no ID.
    EXPECT_FALSE(allocator.mint(static_cast<ObjectKind>(6)));

    // With a limit of 0, even the first number of each kind is refused.
    Allocator none(0);
    for (int kind = 0; kind < objectKindCount; ++kind)
        EXPECT_FALSE(none.mint(static_cast<ObjectKind>(kind)));
}
