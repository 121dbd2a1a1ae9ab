/*
 * Checks how tab stops are set, cleared and travelled to, for columns and lines, and how aligned
 * stops shift the text typed after a tab. The tests place the cursor by writing to the active
 * screen, feed one or more control sequences, and then read the cursor, the stop bitsets or the
 * row text. Columns are 0-based in the state and 1-based in the sequences. The aligned tests
 * depend on alignedTabPending, which is 1 from the tab until something ends the string.
 */
#include <gtest/gtest.h>

#include "screen/Resize.h"
#include "vt/Resize.h"
#include "vt/TabStops.h"
#include "vt/TestTerminal.h"

#include <string>

using namespace Halcyrune;
using namespace Halcyrune::Testing;

namespace {

// Writes the cursor straight into the active screen, so origin mode and margins do not bend the
// position. It also clears a pending wrap left by earlier text; a test that wants one sets it
// afterwards.
void moveTo(TestTerminal& t, int row, int column)
{
    t->activeScreen()->cursorRow = row;
    t->activeScreen()->cursorColumn = column;
    t->activeScreen()->pendingWrap = 0;
}

// Lists the stops below the current width, separated by spaces. A stop beyond the width does not
// show here and has to be tested in the bitset itself.
std::string stops(const Terminal& terminal)
{
    std::string text;
    // GCC 12 takes this inlined string concatenation for an overlapping copy (optimised builds only).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
    for (int column = 0; column < terminal.columns; ++column)
        if (terminal.tabStops.test(static_cast<std::size_t>(column)))
            text += (text.empty() ? "" : " ") + std::to_string(column);
#pragma GCC diagnostic pop
    return text;
}

} // namespace

TEST(TabStops, HorizontalTabFollowsTheStops)
{
    struct Case {
        const char* name;
        const char* setup;
        int from;
        int to;
    };
    // The last default stop on 80 columns is 72, so a tab from 75 ends at the last column, 79. The
    // same happens when the stops are gone.
    const Case cases[] = {
        {"default stop", "", 0, 8},
        {"from a stop", "", 8, 16},
        {"past the last stop", "", 75, 79},
        {"no stops after TBC 3", "\x1b[3g", 3, 79},
        {"no stops after TBC 2", "\x1b[2g", 3, 79},
    };
    for (const Case& c : cases) {
        TestTerminal t;
        t.feed(c.setup);
        moveTo(t, 0, c.from);
        t.feed("\t");
        EXPECT_EQ(t.cursorColumn(), c.to) << c.name;
    }

    TestTerminal t;
    // The margins 1 to 40 make column 39 the bound. From 35 the next stop would be 40, one too
    // far.
    t.feed("\x1b[?69h\x1b[1;40s");
    moveTo(t, 0, 35);
    t.feed("\t");
    EXPECT_EQ(t.cursorColumn(), 39) << "DECLRMM bounds the tab at the right margin";
    moveTo(t, 0, 50);
    t.feed("\t");
    EXPECT_EQ(t.cursorColumn(), 39) << "a cursor beyond the bound moves back to it";
}

TEST(TabStops, DoubleWidthRowsTabWithinTheirHalf)
{
    TestTerminal t;
    t->activeScreen()->lineAttributeView[0] = LineAttribute::doubleWidth;
    // A double-width row shows half of the 80 columns, so its last one is 39. The stop at 40 lies
    // outside, and the second tab stays put.
    moveTo(t, 0, 33);
    t.feed("\t\t");
    EXPECT_EQ(t.cursorColumn(), 39);
}

TEST(TabStops, DefaultStopsAfterConstructionAndReset)
{
    TestTerminal t(24, 40);
    EXPECT_EQ(stops(*t), "8 16 24 32");
    // The literal is split because c is a hex digit and would otherwise become part of the \x1b
    // escape.
    t.feed("\x1b[3g\x1b" "c");
    EXPECT_EQ(stops(*t), "8 16 24 32");
    EXPECT_FALSE(t->tabStops.test(48)) << "the reset leaves no stop beyond the width";
    // Growing from 40 to 60 columns has to fill in the default stops of the new part: 40, 48 and
    // 56.
    resize(*t, 24, 60, Modes::ReflowMode::keepLines, Modes::AnchorMode::plain, Modes::ResizeUrgency::complete);
    EXPECT_EQ(stops(*t), "8 16 24 32 40 48 56");
}

TEST(TabStops, SetAndClear)
{
    TestTerminal t;
    t.feed("\x1b[3g");
    moveTo(t, 0, 5);
    t.feed("\x1bH");
    moveTo(t, 0, 9);
    // ESC % @ leaves UTF-8 first; in UTF-8 a lone 0x88 would be an invalid byte instead of a
    // control.
    t.feed("\x1b%@\x88"); // the 8-bit HTS
    EXPECT_EQ(stops(*t), "5 9");
    t.feed("\x1b[g");
    EXPECT_EQ(stops(*t), "5");
    t.feed("\x1b[6 d\x1b[ d");
    EXPECT_EQ(stops(*t), "") << "TSR clears the 1-based column; without a parameter nothing";
    t.feed("\x1b[W");
    EXPECT_EQ(stops(*t), "9");
    moveTo(t, 0, 20);
    // The parameters act one after another at column 20: set, clear, set again. The stop at 9 is
    // not touched.
    t.feed("\x1b[0;2;0W");
    EXPECT_EQ(stops(*t), "9 20");
    // The 7 has no effect and does not keep the 5 after it from clearing the column stops.
    t.feed("\x1b[7;5W");
    EXPECT_EQ(stops(*t), "");
}

TEST(TabStops, ForwardAndBackwardTabulation)
{
    struct Case {
        const char* name;
        const char* sequence;
        int from;
        int to;
    };
    // Going back, column 0 is the end even though no stop is there. From a stop the move goes to
    // the one before it, so 16 gives 8.
    const Case cases[] = {
        {"CHT", "\x1b[I", 3, 8},
        {"CHT 3", "\x1b[3I", 3, 24},
        {"CHT past the stops", "\x1b[99999I", 3, 79},
        {"CBT", "\x1b[Z", 20, 16},
        {"CBT 2", "\x1b[2Z", 20, 8},
        {"CBT past the stops", "\x1b[9Z", 20, 0},
        {"CBT from a stop", "\x1b[Z", 16, 8},
    };
    for (const Case& c : cases) {
        TestTerminal t;
        moveTo(t, 0, c.from);
        // Set after moveTo, which clears it. Both tabulations must leave the flag alone even
        // though they move the cursor.
        t->activeScreen()->pendingWrap = 1;
        t.feed(c.sequence);
        EXPECT_EQ(t.cursorColumn(), c.to) << c.name;
        EXPECT_TRUE(t.cursor().pendingWrap) << c.name;
    }

    TestTerminal t;
    // Going back five stops from 20 would pass 16 and 8 and reach column 0, but the left margin at
    // 10 is met first.
    t->originMode = 1;
    t->leftRightMarginMode = 1;
    t->activeScreen()->marginLeft = 10;
    moveTo(t, 0, 20);
    t.feed("\x1b[5Z");
    EXPECT_EQ(t.cursorColumn(), 10) << "CBT stops at the left margin in origin mode";
}

TEST(TabStops, LineTabStops)
{
    TestTerminal t;
    moveTo(t, 5, 0);
    // ESC J sets a line stop at row 5, and CSI 1 W sets another at row 9.
    t.feed("\x1bJ");
    moveTo(t, 9, 0);
    t.feed("\x1b[1W");
    moveTo(t, 2, 3);
    t.feed("\x1b[Y");
    EXPECT_EQ(t.cursorRow(), 5);
    t.feed("\x1b[4Y");
    EXPECT_EQ(t.cursorRow(), 9) << "fewer stops than asked: the last one found";
    t.feed("\x1b[Y");
    EXPECT_EQ(t.cursorRow(), 9) << "no stop below: nothing";
    // Parameter 1 clears the line stop of the cursor's row, here 9, while 4 clears the remaining
    // one at row 5.
    t.feed("\x1b[1g");
    EXPECT_FALSE(t->verticalTabStops.test(9));
    t.feed("\x1b[4g");
    EXPECT_TRUE(t->verticalTabStops.none());
    // Sets a line stop at the cursor's row and removes it again within one sequence.
    t.feed("\x1b[1;3W");
    EXPECT_TRUE(t->verticalTabStops.none());
    t.feed("\x1b[1W\x1b[6W");
    EXPECT_TRUE(t->verticalTabStops.none());
    // Parameter 5 clears line stops and column stops together, so both bitsets end up empty.
    t.feed("\x1b[1W\x1b[5g");
    EXPECT_TRUE(t->verticalTabStops.none());
    EXPECT_TRUE(t->tabStops.none());
}

TEST(TabStops, AlignedStops)
{
    TestTerminal t;
    // The alignment table gets its full 1024 entries with the first aligned stop, whatever the
    // screen width. Column 20 of the sequence is index 19.
    t.feed("\x1b[20 a");
    ASSERT_EQ(t->tabAlignments.size(), 1024u);
    EXPECT_TRUE(t->tabStops.test(19));
    EXPECT_EQ(t->tabAlignments[19], static_cast<std::uint8_t>(VT::TabAlignment::leadingEdge));

    t.feed("\x1b[30 `\x1b[31 b\x1b[32;46 c\x1b[33 c");
    EXPECT_EQ(t->tabAlignments[29], static_cast<std::uint8_t>(VT::TabAlignment::trailingEdge));
    EXPECT_EQ(t->tabAlignments[30], static_cast<std::uint8_t>(VT::TabAlignment::centred));
    EXPECT_EQ(t->tabAlignments[31], static_cast<std::uint8_t>(VT::TabAlignment::onCharacter));
    // Character code 46 is the full stop. The stop at column 33 was given no character and takes a
    // space.
    EXPECT_EQ(t->tabAlignCharacters[31], static_cast<std::uint32_t>('.'));
    EXPECT_EQ(t->tabAlignCharacters[32], static_cast<std::uint32_t>(' '));

    // The character goes through the character sets; characters outside the graphic ranges are refused.
    t.feed("\x1b(K\x1b[34;126 c\x1b(B\x1b[35;128 c\x1b[ a\x1b[81 a");
    // In the German set chosen by ESC ( K, code 126 is U+00DF. Code 128 is refused, so column 35
    // (index 34) gets no stop at all.
    EXPECT_EQ(t->tabAlignCharacters[33], 0xDFu);
    EXPECT_FALSE(t->tabStops.test(34));

    // TBC 0 removes an aligned stop; HTS there gives a plain one.
    moveTo(t, 0, 19);
    t.feed("\x1b[0g");
    EXPECT_FALSE(t->tabStops.test(19));
    t.feed("\x1bH");
    EXPECT_TRUE(t->tabStops.test(19));
    EXPECT_EQ(t->tabAlignments[19], 0);

    // Clearing the column stops also empties both alignment tables.
    t.feed("\x1b[3g");
    EXPECT_TRUE(t->tabAlignments.empty());
    EXPECT_TRUE(t->tabAlignCharacters.empty());
    t.feed("\x1b[20 a\x1b[?5W");
    EXPECT_TRUE(t->tabAlignments.empty()) << "DECST8C gives plain stops";
    EXPECT_EQ(stops(*t), "8 16 24 32 40 48 56 64 72");
}

namespace {

// Clears every stop, sets the aligned one and tabs to it from column 0 of row 0.
void alignAt(TestTerminal& t, const std::string& stop)
{
    // The default stops have to go first, or the single tab from column 0 would halt at 8.
    t.feed("\x1b[3g" + stop + "\r\t");
}

} // namespace

TEST(AlignedTabulation, StringsAlignAgainstTheStop)
{
    struct Case {
        const char* name;
        const char* stop;
        const char* text;
        const char* row;
        int cursor;
    };
    // With a leading-edge stop the last character begins at column 19: 1234 fills 16 to 19, and a
    // wide character there also takes 20, leaving the cursor at 21. For 12.5 the full stop lands
    // on 19, so the text starts at 17. Without that character, 12 ends at 19.
    const Case cases[] = {
        {"leading edge", "\x1b[20 a", "1234", "                1234", 20},
        {"trailing edge", "\x1b[20 `", "ab", "                  ab", 20},
        {"centred", "\x1b[20 b", "abcd", "                 abcd", 21},
        {"on a character", "\x1b[20;46 c", "12.5", "                 12.5", 21},
        {"on a missing character", "\x1b[20;46 c", "12", "                  12", 20},
        {"wide characters", "\x1b[20 a", "ab\xe4\xb8\xad", "                 ab\xe4\xb8\xad", 21},
    };
    for (const Case& c : cases) {
        TestTerminal t;
        alignAt(t, c.stop);
        EXPECT_EQ(t.cursorColumn(), 19) << c.name;
        // The tab moves to the stop and opens the string; the shift to the left comes with the
        // text that follows.
        EXPECT_EQ(t->alignedTabPending, 1) << c.name;
        t.feed(c.text);
        EXPECT_EQ(t.rowText(0), c.row) << c.name;
        EXPECT_EQ(t.cursorColumn(), c.cursor) << c.name;
    }
}

TEST(AlignedTabulation, TheStringOverwritesTheRowAsItWasAndEndsWithTheLine)
{
    TestTerminal t;
    t.feed("0123456789012345678901234");
    alignAt(t, "\x1b[20 a");
    // Three characters ending at column 19 cover 17 to 19; the digits on either side keep their
    // places.
    t.feed("abc");
    EXPECT_EQ(t.rowText(0), "01234567890123456abc01234");
    t.feed("\x1b[1m");
    EXPECT_EQ(t->alignedTabPending, 1) << "SGR leaves the string open";
    t.feed("\rZ");
    EXPECT_EQ(t->alignedTabPending, 0);
    EXPECT_EQ(t.rowText(0), "Z1234567890123456abc01234");

    alignAt(t, "\x1b[30 a");
    t.feed("\x1b[C");
    EXPECT_EQ(t->alignedTabPending, 0) << "cursor movement ends it";
    alignAt(t, "\x1b[30 a");
    t.feed("\x1b" "7\x1b" "8");
    EXPECT_EQ(t->alignedTabPending, 0) << "DECRC ends it";
}

TEST(AlignedTabulation, InsertModeMakesRoom)
{
    TestTerminal t;
    t.feed("abcdefghij\x1b[3g\x1b[6 a\r\t");
    t->insertMode = 1;
    // The stop is index 5. X alone would give abcdeXfghij; with Y the string starts at 4 and e
    // belongs to its right. The result therefore has to follow from the row as it was before the
    // string, not from the row after X.
    t.feed("XY");
    EXPECT_EQ(t.rowText(0), "abcdXYefghij");
    EXPECT_EQ(t.cursorColumn(), 6);
}

TEST(AlignedTabulation, ClustersMoveIntoTheTerminalsOwnPool)
{
    TestTerminal t;
    t.feed("\x1b[2;1Ha\xcc\x80\xcc\x81\x1b[1;1H"); // takes the first id of the terminal's pool
    alignAt(t, "\x1b[20 a");
    t.feed("e\xcc\x81\xcc\x82");
    // The first id of the terminal's pool already belongs to the letter in the second row. An id
    // carried over unchanged from another pool could therefore lead to the wrong cluster.
    const Cell cell = t.cell(0, 19);
    EXPECT_EQ(cell.codePoint, static_cast<std::uint32_t>('e'));
    const std::span<const std::uint32_t> cluster = t->clusterPool.sequence(textRefID(cell));
    ASSERT_EQ(cluster.size(), 3u);
    EXPECT_EQ(cluster[1], 0x301u);
    EXPECT_EQ(cluster[2], 0x302u);
}

TEST(AlignedTabulation, AStringLongerThanTheScratchRowTakesOnlyCombiningMarks)
{
    TestTerminal t;
    alignAt(t, "\x1b[80 a");
    // Exactly 1024 characters still fit without a failure. The next mark adds no cell and is
    // accepted, but y would need one more: the failed flag goes up and the last cell keeps its x.
    t.feed(std::string(1024, 'x'));
    EXPECT_EQ(t->alignedTabFailed, 0);
    t.feed("\xcc\x81");
    EXPECT_EQ(t->alignedTabFailed, 0) << "a combining mark still joins the last character";
    EXPECT_EQ(t.cell(0, 79).extraCodePoint, 0x301u);
    t.feed("y");
    EXPECT_EQ(t->alignedTabFailed, 1);
    EXPECT_EQ(t.cell(0, 79).codePoint, static_cast<std::uint32_t>('x'));
    EXPECT_TRUE(t.cursor().pendingWrap);
}

TEST(AlignedTabulation, StatusLineTabsWithinTheStatusRow)
{
    TestTerminal t;
    // The tab goes from status column 3 to the stop at 8, without moving the main cursor.
    t.feed("\x1b[2$~\x1b[1$}abc\t");
    EXPECT_EQ(t->statusColumn, 8);
    EXPECT_EQ(t.cursorColumn(), 0);
}

TEST(TabStops, MoreFixWrapsBeforeTabbing)
{
    TestTerminal t;
    t.feed(std::string(80, 'x'));
    ASSERT_TRUE(t.cursor().pendingWrap);
    t.feed("\t");
    EXPECT_EQ(t.cursorRow(), 0);
    EXPECT_EQ(t.cursorColumn(), 79);
    EXPECT_TRUE(t.cursor().pendingWrap) << "HT leaves a pending wrap alone";

    // With mode 41 set, the tab first carries out the pending wrap to the start of row 1 and then
    // moves on to the stop at 8.
    t.feed("\x1b[?41h\t");
    EXPECT_EQ(t.cursorRow(), 1);
    EXPECT_EQ(t.cursorColumn(), 8);
    EXPECT_FALSE(t.cursor().pendingWrap);
}
