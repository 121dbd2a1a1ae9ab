#include <gtest/gtest.h>

#include "vt/TestTerminal.h"
#include "vt/TextRuns.h"

#include <string>

using namespace Halcyrune;
using namespace Halcyrune::Testing;
using VT::Attribute;

namespace {

std::int32_t boundaryOf(std::string_view bytes)
{
    return VT::graphicCancellationBoundary(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                           static_cast<std::int32_t>(bytes.size()));
}

bool supersedes(std::string_view bytes)
{
    return VT::graphicCaptureBeforeAnySuccessor(reinterpret_cast<const std::uint8_t*>(bytes.data()), 0,
                                                static_cast<std::int32_t>(bytes.size()));
}

// Whether the character printed last can still be cancelled by a CCH.
bool lastCharacterCaptured(TestTerminal& t)
{
    return t->graphicCancellation && t->graphicCancellation->valid;
}

} // namespace

TEST(TextRuns, CancellationBoundaryIsTheLastLineFeedOrCSIFinal)
{
    const std::string longCSI = "a\nb\x1b[" + std::string(70, '1') + "m";
    struct Case {
        std::string bytes;
        std::int32_t boundary;
    };
    const Case cases[] = {
        {"", 0},
        {"abc\n", 3},
        {"ab\x1b[1mcd", 5},
        {"a\nb\x1b[12;3Hc", 9},
        {"ab\x1b[?25hc\nd", 9},
        {"plain text", 0},
        {"Tab\n", 0},          // the first byte may end an escape left open by the read before
        {"a\x1bTb\n", 0},      // a CCH
        {"a\x1b\aTb\n", 0},    // one after a control inside its escape
        {"a\x1b%Gb\n", 0},     // a change of coding system
        {"xTab\n", 4},         // text holding the same letters
        {"a%b\x1b[mT\n", 7},
        {"ab\x94\n", 0},
        {longCSI, 1},          // a CSI longer than 64 bytes does not count
        {"ab[1m", 0},          // nor does a final without ESC [
    };
    for (const Case& c : cases)
        EXPECT_EQ(boundaryOf(c.bytes), c.boundary) << c.bytes;
}

TEST(TextRuns, WhatSupersedesACapture)
{
    struct Case {
        std::string bytes;
        bool supersedes;
    };
    const Case cases[] = {
        {"\n", true}, {"\r", true}, {"a", true}, {"\x1bP", true}, {"\x1bX", true}, {"\x1b]", true}, {"\x1b^", true},
        {"\x1b_", true}, {"\x1b[1;2H", true}, {"\xc3\xa9", true}, {"\xf0\x9f\x98\x80", true}, {"", false},
        {"\t", false}, {"\x1b", false}, {"\x1b[1;2", false}, {"\x1b" "7", false}, {"\xc2\x85", false},
        {"\xc3", false}, {"\xed\xa0\x80", false}, {"\x80", false}, {"\x07", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(supersedes(c.bytes), c.supersedes) << c.bytes;
}

TEST(TextRuns, OnlyTheLastCharacterBeforeAPossibleCCHIsCaptured)
{
    // Ending in a line feed with no CCH or coding-system byte in sight: nothing is captured.
    TestTerminal t;
    t.feed("abc\ndef\n");
    EXPECT_FALSE(t->graphicCancellation);
    t.feed(utf8(U"\u4F60\u597D\n"));
    EXPECT_FALSE(t->graphicCancellation);

    // A buffer ending in text keeps its last character cancellable, whichever emitter printed it.
    for (const std::string& text : {std::string("abc"), utf8(U"\u4F60\u597D\u4E16"), utf8(U"e\u0301f\u0301g\u0301"),
                                    utf8(U"\U0001F44D\U0001F3FD\u2764\uFE0F")}) {
        TestTerminal u;
        u.feed(text);
        EXPECT_TRUE(lastCharacterCaptured(u)) << text;
        u.feed("\x1b[m");
        EXPECT_FALSE(lastCharacterCaptured(u)) << text;
    }
}

TEST(TextRuns, ASCIIRunReachingTheRightMarginLeavesPendingWrapOnIt)
{
    TestTerminal t;
    t.feed("\x1b[?69h\x1b[5;20s\x1b[1;10Habcdefghijk");
    EXPECT_EQ(t.cursorColumn(), 19);
    EXPECT_TRUE(t.cursor().pendingWrap);
    EXPECT_EQ(t.cell(0, 19).codePoint, U'k');
    EXPECT_EQ(t.cell(0, 20).codePoint, 0u);
    t.feed("l");
    EXPECT_EQ(t.cell(1, 4).codePoint, U'l');
}

TEST(TextRuns, CombiningRunInternsClustersAndLeavesTheLastUnitOpen)
{
    TestTerminal t;
    t.feed(utf8(U"e\u0301\u0301f\u0301\n"));
    const Cell first = t.cell(0, 0);
    EXPECT_EQ(first.codePoint, U'e');
    ASSERT_GE(first.textRef, 2);
    const std::span<const std::uint32_t> cluster = t->clusterPool.sequence(textRefID(first));
    EXPECT_EQ(std::u32string(cluster.begin(), cluster.end()), U"e\u0301\u0301");
    EXPECT_EQ(t.cell(0, 1).extraCodePoint, 0x301u);
    EXPECT_EQ(t.cell(0, 1).textRef, textRefExtraCodePoint);

    // Without the line feed, a mark in the next read still joins the last unit.
    TestTerminal u;
    u.feed(utf8(U"e\u0301f\u0301\x1b[m"));
    // REP would repeat the last unit whole: the letter with its mark.
    EXPECT_EQ(u->lastGraphicCharacter[0], U'f');
    EXPECT_EQ(u->lastGraphicClusterLength, 2);
    EXPECT_EQ(u->clusterLength, 2);
    u.feed(utf8(U"\u0302"));
    const Cell joined = u.cell(0, 1);
    ASSERT_GE(joined.textRef, 2);
    const std::span<const std::uint32_t> three = u->clusterPool.sequence(textRefID(joined));
    EXPECT_EQ(std::u32string(three.begin(), three.end()), U"f\u0301\u0302");
    EXPECT_EQ(u.cursorColumn(), 2);
}

TEST(TextRuns, HanRunFillingTheRowWaitsOnItsLastLead)
{
    TestTerminal t;
    t.feed(utf8(std::u32string(40, U'\u6F22')) + "\x1b[m");
    EXPECT_EQ(t.cursorColumn(), 78);
    EXPECT_TRUE(t.cursor().pendingWrap);
    EXPECT_TRUE(t.cell(0, 78).pen.flags.contains(Attribute::multicellLead));
    EXPECT_TRUE(t.cell(0, 79).pen.flags.contains(Attribute::multicellContinuation));
    EXPECT_EQ(t->lastCellColumn, 78);
}

TEST(TextRuns, RunStartingOnAContinuationBlanksItsLead)
{
    struct Case {
        std::u32string text;
        char32_t atColumnOne;
    };
    const Case cases[] = {{U"ab", U'a'}, {U"\u03B1\u03B2", U'\u03B1'}, {U"\u4E00\u4E01", U'\u4E00'}};
    for (const Case& c : cases) {
        TestTerminal t;
        t.feed(utf8(U"\u6F22\u5B57\u6F22") + "\x1b[1;2H" + utf8(c.text) + "\x1b[m");
        EXPECT_EQ(t.cell(0, 0).codePoint, 0u);
        EXPECT_FALSE(t.cell(0, 0).pen.flags.contains(Attribute::multicellLead));
        EXPECT_EQ(t.cell(0, 1).codePoint, static_cast<std::uint32_t>(c.atColumnOne));
        // Where the run ends on the lead of a wide character, its continuation goes too.
        const int end = t.cursorColumn();
        if (t.cell(0, end).pen.flags.contains(Attribute::multicellContinuation))
            ADD_FAILURE() << "continuation left after the run at " << end;
    }
}

TEST(TextRuns, CharactersThatJoinThePreviousCellAreNotTakenAsRuns)
{
    // A prepended mark joins whatever follows it, ASCII and Han alike.
    for (const std::u32string& text : {std::u32string(U"\u0600ab"), std::u32string(U"\u0600\u4E00\u4E01")}) {
        TestTerminal whole;
        TestTerminal single;
        whole.feed(utf8(text) + "\x1b[m");
        single.feedBytewise(utf8(text) + "\x1b[m");
        EXPECT_EQ(firstStateDifference(terminalStateText(*single), terminalStateText(*whole)), "");
    }
}

TEST(TextRuns, RepeatAfterWideEmojiRunsRepeatsTheWholeCharacter)
{
    // Printing one by one would leave the selector as the character to repeat.
    TestTerminal t;
    t.feed(utf8(U"\u2764\uFE0F\u2764\uFE0F") + "\x1b[b");
    EXPECT_EQ(t->lastGraphicCharacter[0], 0x2764u);
    EXPECT_EQ(t.rowText(0), utf8(U"\u2764\uFE0F\u2764\uFE0F\u2764\uFE0F"));
    EXPECT_EQ(t.cursorColumn(), 6);
}

TEST(TextRuns, MixedRunMarksItsRowForWideAndShapedCells)
{
    struct Case {
        std::u32string text;
        bool multicell;
        bool shaping;
    };
    const Case cases[] = {
        {U"\u03B1\u03B2 abc \u0436", false, false},
        {U"\u03B1\u6F22\u5B57 x", true, false},
        {U"\u03B1 \u0627\u0644 x", false, true},
        {U"\u03B1\u2764\uFE0F x", true, false},
        {U"\u00E9\u0301 \U0001F44D\U0001F3FD \u0644", true, true},
    };
    for (const Case& c : cases) {
        TestTerminal t;
        t.feed(utf8(c.text) + "\x1b[m");
        const std::uint8_t flags = t->grid->rowMetaAt(0).flags;
        EXPECT_EQ((flags & RowFlag::hasMulticell) != 0, c.multicell) << utf8(c.text);
        EXPECT_EQ((flags & RowFlag::needsShaping) != 0, c.shaping) << utf8(c.text);
    }
}
