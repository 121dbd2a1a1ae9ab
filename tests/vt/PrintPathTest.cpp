/*
 * Prints text through the terminal and checks the cells, cursor, wrap state, history and
 * last-character record it leaves. The early tests pin single rules with small inputs: wrapping,
 * combining marks, wide characters, insert mode and links. The repeat tests run two terminals side
 * by side, one fed a repeat sequence and the other the same output written out, and compare their
 * full state text, so a shortcut for large counts has to match plain printing. Others set modes or
 * margins straight on the terminal before feeding, and a last sweep prints mixed text under 64
 * mode combinations.
 */
#include <gtest/gtest.h>

#include "screen/Resize.h"
#include "screen/Scrolling.h"
#include "text/TextStores.h"
#include "vt/Print.h"
#include "vt/Resize.h"
#include "vt/TestTerminal.h"

#include <algorithm>
#include <string>
#include <vector>

using namespace Halcyrune;
using namespace Halcyrune::Testing;
using VT::Attribute;

namespace {

bool hasFlag(const Cell& cell, Attribute flag)
{
    return cell.pen.flags.contains(flag);
}

bool isLead(const Cell& cell)
{
    return hasFlag(cell, Attribute::multicellLead);
}

bool isContinuation(const Cell& cell)
{
    return hasFlag(cell, Attribute::multicellContinuation);
}

// The flag belongs to the row whose text runs on into the next one: after a wrap from row 0 to row
// 1, row 0 carries it.
bool rowWrapped(TestTerminal& t, int row)
{
    return t->activeScreen()->wrappedView[row];
}

// The code points a cell shows: the base, the inline second one and any pooled cluster.
std::u32string cellText(TestTerminal& t, const Cell& cell)
{
    std::u32string text(1, cell.codePoint);
    // A textRef of 0 means the base alone and 1 adds the inline second code point; from 2 up it
    // also refers to a pooled cluster.
    if (cell.textRef >= 2) {
        for (std::uint32_t codePoint : t->clusterPool.sequence(textRefID(cell)))
            text.push_back(codePoint);
        // The pooled sequence holds the whole cluster, base included, so the base put in at the
        // start has to go or it would appear twice.
        text.erase(0, 1);
    } else if (hasExtraCodePoint(cell)) {
        text.push_back(cell.extraCodePoint);
    }
    return text;
}

} // namespace

TEST(PrintPath, EightyLettersWrapOnTheEightyFirst)
{
    TestTerminal t;
    t.feed(std::string(80, 'x'));
    EXPECT_EQ(t.cursorColumn(), 79);
    EXPECT_EQ(t.cursorRow(), 0);
    // Filling the last column does not wrap yet. The cursor waits on column 79 with the wrap
    // pending, and only the next printed character moves it down, so a line of exactly 80 leaves
    // no empty row.
    EXPECT_TRUE(t.cursor().pendingWrap);
    EXPECT_FALSE(rowWrapped(t, 0));

    t.feed("y");
    EXPECT_EQ(t.cell(1, 0).codePoint, U'y');
    EXPECT_EQ(t.cursorRow(), 1);
    EXPECT_EQ(t.cursorColumn(), 1);
    EXPECT_FALSE(t.cursor().pendingWrap);
    EXPECT_TRUE(rowWrapped(t, 0));
    EXPECT_EQ(t.rowText(0), std::string(80, 'x'));
}

TEST(PrintPath, WithoutAutowrapTheLastColumnIsOverwritten)
{
    TestTerminal t;
    t->autowrapMode = 0;
    // With autowrap off both extra letters land on column 79: y replaces the last x, then z
    // replaces y.
    t.feed(std::string(80, 'x') + "yz");
    EXPECT_EQ(t.rowText(0), std::string(79, 'x') + "z");
    EXPECT_EQ(t.cursorRow(), 0);
    EXPECT_EQ(t.cursorColumn(), 79);
}

TEST(PrintPath, WrapAtTheBottomScrollsIntoHistory)
{
    TestTerminal t(3, 10);
    // The 31 characters need three wraps on a 10-column screen. The first two move down to rows 1
    // and 2; the third happens on the bottom row, so the digits scroll into history.
    t.feed("0123456789abcdefghijABCDEFGHIJ!");
    EXPECT_EQ(t.rowText(0), "abcdefghij");
    EXPECT_EQ(t.rowText(1), "ABCDEFGHIJ");
    EXPECT_EQ(t.rowText(2), "!");
    EXPECT_EQ(t->scrollbackCount, 1);
    EXPECT_TRUE(rowWrapped(t, 1));
}

TEST(PrintPath, WrapOnTheLastRowBelowTheRegionStaysOnThatRow)
{
    TestTerminal t(5, 10);
    Screen::State& screen = *t->activeScreen();
    screen.marginBottom = 2;
    // Row 4 is the last row but lies below the region's bottom at row 2, so a wrap can neither
    // move down nor scroll. X restarts the same row over the 0, and the flag goes to row 3, the
    // row above the one the cursor ends on.
    screen.cursorRow = 4;
    t.feed("0123456789X");
    EXPECT_EQ(t.cursorRow(), 4);
    EXPECT_EQ(t.rowText(4), "X123456789");
    EXPECT_TRUE(rowWrapped(t, 3));
}

TEST(PrintPath, CombiningMarksJoinTheCellBeforeThem)
{
    TestTerminal t;
    t.feed(utf8(U"e\u0301"));
    const Cell cell = t.cell(0, 0);
    EXPECT_EQ(cell.codePoint, U'e');
    // One mark fits inline, so no pooled cluster is needed and textRef is exactly 1.
    EXPECT_EQ(cell.textRef, 1);
    EXPECT_EQ(cell.extraCodePoint, 0x301u);
    EXPECT_EQ(t.cursorColumn(), 1);

    t.feed(utf8(U"\u0302"));
    const Cell three = t.cell(0, 0);
    // The second mark moves the cell to a pooled cluster. Bit 0 stays set and the first mark stays
    // inline, so code that reads only the inline code point still finds it.
    EXPECT_EQ(three.textRef & 1, 1);
    EXPECT_GE(three.textRef, 3);
    EXPECT_EQ(three.extraCodePoint, 0x301u);
    EXPECT_EQ(cellText(t, three), U"e\u0301\u0302");
    EXPECT_EQ(t.cursorColumn(), 1);
}

TEST(PrintPath, ClustersSplitAcrossReadsMatchWholeOnes)
{
    const std::string text = utf8(U"e\u0301\u0301 \u2764\uFE0F 1\uFE0F\u20E3 \U0001F469\u200D\U0001F4BB");
    TestTerminal whole;
    TestTerminal split;
    whole.feed(text);
    // Reading byte by byte splits the text inside clusters and also inside single UTF-8
    // characters, so both the decoder and the joining state must carry over between reads.
    split.feedBytewise(text);
    EXPECT_EQ(whole.cursorColumn(), split.cursorColumn());
    for (int column = 0; column < 20; ++column) {
        const Cell a = whole.cell(0, column);
        const Cell b = split.cell(0, column);
        EXPECT_EQ(cellText(whole, a), cellText(split, b)) << column;
        EXPECT_EQ(a.pen.flags, b.pen.flags) << column;
    }
}

TEST(PrintPath, MarksBeyondSixteenAreSwallowed)
{
    TestTerminal t;
    std::u32string text = U"a";
    // That makes 21 code points, of which the cell keeps the base and 15 marks. The other five
    // must vanish without taking a cell, which is why b still lands in column 1.
    text.append(20, U'\u0301');
    t.feed(utf8(text) + "b");
    const std::u32string stored = cellText(t, t.cell(0, 0));
    EXPECT_EQ(stored.size(), 16u);
    EXPECT_EQ(t.cell(0, 1).codePoint, U'b');
}

TEST(PrintPath, MarksAfterCursorMovementDoNotJoin)
{
    // Each control moves the cursor or breaks the run, so the following mark has no cell to join.
    // It must then leave both letters alone and print nothing of its own.
    for (const char* movement : {"\r", "\b", "\n"}) {
        TestTerminal t;
        t.feed(std::string("ab") + movement + utf8(U"\u0301"));
        EXPECT_EQ(t.cell(0, 0).textRef, 0) << movement;
        EXPECT_EQ(t.cell(0, 1).textRef, 0) << movement;
        EXPECT_EQ(t.rowText(0), "ab") << movement;
    }
    TestTerminal t;
    // On a fresh screen there is no earlier character at all, so the mark is dropped and the
    // cursor stays put.
    t.feed(utf8(U"\u0301"));
    EXPECT_EQ(t.cursorColumn(), 0);
    EXPECT_EQ(t.cell(0, 0).codePoint, 0u);
}

TEST(PrintPath, MarksAfterAResizeDoNotJoin)
{
    TestTerminal t;
    t.feed("e");
    resize(*t, 20, 60, Modes::ReflowMode::rewrap, Modes::AnchorMode::plain, Modes::ResizeUrgency::complete);
    // The cursor is still right after the e, so position alone would let the mark join; it is the
    // resize that must make the terminal forget the last cell.
    ASSERT_EQ(t.cursorColumn(), 1);
    t.feed(utf8(U"\u0301"));
    EXPECT_EQ(t.cell(0, 0).textRef, 0);
    EXPECT_EQ(t.cursorColumn(), 1);
}

TEST(PrintPath, VariationSelectorWidensAPictograph)
{
    TestTerminal t;
    // The pictograph first takes one column and the selector widens it afterwards. The cursor goes
    // from 1 to 2, so x lands in column 2 and leaves the cursor on 3.
    t.feed(utf8(U"\u2764\uFE0Fx"));
    const Cell lead = t.cell(0, 0);
    EXPECT_EQ(lead.codePoint, 0x2764u);
    EXPECT_TRUE(isLead(lead));
    EXPECT_TRUE(hasFlag(lead, Attribute::emojiPresentation));
    EXPECT_EQ(lead.extraCodePoint, 0xFE0Fu);
    EXPECT_TRUE(isContinuation(t.cell(0, 1)));
    EXPECT_EQ(t.cell(0, 2).codePoint, U'x');
    EXPECT_EQ(t.cursorColumn(), 3);
}

TEST(PrintPath, FixedTextPresentationKeepsThePictographNarrow)
{
    TestTerminal t;
    // With this flag in the pen the selector no longer widens the cell, so x follows directly in
    // column 1.
    t->activeScreen()->pen.flags.insert(Attribute::presentationOverride);
    t.feed(utf8(U"\u2764\uFE0Fx"));
    EXPECT_FALSE(isLead(t.cell(0, 0)));
    EXPECT_FALSE(hasFlag(t.cell(0, 0), Attribute::emojiPresentation));
    EXPECT_EQ(t.cell(0, 1).codePoint, U'x');
}

TEST(PrintPath, KeycapSequenceBecomesOneWideEmojiCell)
{
    TestTerminal t;
    // A digit with the selector alone stays narrow; only the enclosing keycap turns the cell into
    // a wide emoji. The widening therefore happens on a cell printed in an earlier read, and the
    // cursor moves from 1 to 2.
    t.feed(utf8(U"1\uFE0F"));
    EXPECT_FALSE(isLead(t.cell(0, 0)));
    EXPECT_FALSE(hasFlag(t.cell(0, 0), Attribute::emojiPresentation));
    EXPECT_EQ(t.cursorColumn(), 1);

    t.feed(utf8(U"\u20E3"));
    const Cell keycap = t.cell(0, 0);
    EXPECT_TRUE(isLead(keycap));
    EXPECT_TRUE(hasFlag(keycap, Attribute::emojiPresentation));
    EXPECT_EQ(cellText(t, keycap), U"1\uFE0F\u20E3");
    EXPECT_TRUE(isContinuation(t.cell(0, 1)));
    EXPECT_EQ(t.cursorColumn(), 2);
}

TEST(PrintPath, WideCharactersTakeTwoCells)
{
    TestTerminal t;
    t.feed(utf8(U"\u4E2D\u6587"));
    EXPECT_TRUE(isLead(t.cell(0, 0)));
    EXPECT_TRUE(isContinuation(t.cell(0, 1)));
    EXPECT_EQ(t.cell(0, 2).codePoint, 0x6587u);
    EXPECT_EQ(t.cursorColumn(), 4);
    EXPECT_EQ(t.rowText(0), utf8(U"\u4E2D\u6587"));
}

TEST(PrintPath, WideCharacterAtTheMargin)
{
    struct Case {
        const char* name;
        int rightMargin; // -1: no left/right margins
        bool autowrap;
        int startColumn;
        int leadRow;
        int leadColumn;
        bool wide;
        int cursorColumn;
        bool pendingWrap;
    };
    // Without margins on 80 columns, a wide character at 79 has room for one half only: it wraps
    // to row 1, or is stored narrow when autowrap is off. With the right margin at 39 and autowrap
    // off it stays wide, because column 40 still exists on the screen to hold its second half,
    // while the cursor remains on 39.
    const Case cases[] = {
        {"wraps first at the last column", -1, true, 79, 1, 0, true, 2, false},
        {"ends exactly at the last column", -1, true, 78, 0, 78, true, 78, true},
        {"narrow at the last screen column without autowrap", -1, false, 79, 0, 79, false, 79, true},
        {"across the right margin without autowrap", 39, false, 39, 0, 39, true, 39, true},
        {"wraps at the right margin", 39, true, 39, 1, 0, true, 2, false},
    };
    for (const Case& c : cases) {
        TestTerminal t;
        if (c.rightMargin >= 0) {
            t->leftRightMarginMode = 1;
            t->activeScreen()->marginRight = c.rightMargin;
        }
        t->autowrapMode = c.autowrap ? 1 : 0;
        t->activeScreen()->cursorColumn = c.startColumn;
        t.feed(utf8(U"\u4E2D"));
        const Cell lead = t.cell(c.leadRow, c.leadColumn);
        EXPECT_EQ(lead.codePoint, 0x4E2Du) << c.name;
        EXPECT_EQ(isLead(lead), c.wide) << c.name;
        EXPECT_EQ(t.cursorRow(), c.leadRow) << c.name;
        EXPECT_EQ(t.cursorColumn(), c.cursorColumn) << c.name;
        EXPECT_EQ(t->activeScreen()->pendingWrap, c.pendingWrap ? 1 : 0) << c.name;
    }
}

TEST(PrintPath, OverwritingHalfAWideCharacterBlanksTheOtherHalf)
{
    TestTerminal t;
    // The a replaces the lead in column 0, so the continuation in column 1 would be left without
    // its lead and has to be blanked.
    t.feed(utf8(U"\u4E2D\u6587\r") + "a");
    // Column 3 is the second half of the other wide character, so this covers the opposite case:
    // overwriting the continuation must clear the lead in column 2.
    t->activeScreen()->cursorColumn = 3;
    t.feed("b");
    EXPECT_EQ(t.cell(0, 0).codePoint, U'a');
    EXPECT_EQ(t.cell(0, 1).codePoint, 0u);
    EXPECT_FALSE(isContinuation(t.cell(0, 1)));
    EXPECT_EQ(t.cell(0, 2).codePoint, 0u);
    EXPECT_FALSE(isLead(t.cell(0, 2)));
    EXPECT_EQ(t.cell(0, 3).codePoint, U'b');
}

TEST(PrintPath, InsertModeShiftsTheRowRight)
{
    TestTerminal t;
    t.feed("abc\r");
    t->insertMode = 1;
    // X pushes the row right by one cell and the wide character by two, so abc ends up in columns
    // 3 to 5, right after the cursor.
    t.feed("X" + utf8(U"\u4E2D"));
    EXPECT_EQ(t.rowText(0), "X" + utf8(U"\u4E2D") + "abc");
    EXPECT_EQ(t.cursorColumn(), 3);
}

TEST(PrintPath, CellsTakeThePenAndTheHyperlink)
{
    TestTerminal t;
    t.feed("\x1b[1ma");
    // Set between the two reads, so a keeps link 0 while later cells carry 7. Both halves of the
    // wide character take it, or a link would cover only part of the glyph.
    t->activeLinkID = 7;
    t.feed("b" + utf8(U"\u4E2D"));
    EXPECT_TRUE(hasFlag(t.cell(0, 0), Attribute::bold));
    EXPECT_EQ(t.cell(0, 0).linkID, 0);
    EXPECT_EQ(t.cell(0, 1).linkID, 7);
    EXPECT_TRUE(hasFlag(t.cell(0, 1), Attribute::bold));
    EXPECT_EQ(t.cell(0, 2).linkID, 7);
    EXPECT_EQ(t.cell(0, 3).linkID, 7);
}

TEST(PrintPath, RepeatPrintsThePrecedingCharacter)
{
    struct Case {
        const char* input;
        const char* row;
    };
    // Each repeat works on what the one before it printed: after a, counts of 2 and 3 give 1 + 2 +
    // 2 x 3 = 9 letters. A count of 0 leaves nothing for the next repeat to multiply until a new
    // character is printed. A control string in between also ends the repeat, so x stays single.
    const Case cases[] = {
        {"a\x1b[3b", "aaaa"},
        {"a\x1b[b", "aa"},
        {"a\x1b[0b", "a"},
        {"a\x1b[0b\x1b[5b", "a"},
        {"a\x1b[0bc\x1b[2b", "accc"},
        {"a\x1b[2b\x1b[3b", "aaaaaaaaa"},
        {"\x1b[5b", ""},
        {"x\x1b]0;t\x07\x1b[3b", "x"},
    };
    for (const Case& c : cases) {
        TestTerminal t;
        t.feed(c.input);
        EXPECT_EQ(t.rowText(0), c.row) << c.input;
    }
}

TEST(PrintPath, RepeatFillsAcrossRowsLikeSinglePrints)
{
    TestTerminal repeated(4, 10);
    TestTerminal single(4, 10);
    repeated->activeScreen()->cursorColumn = 3;
    single->activeScreen()->cursorColumn = 3;
    // One letter plus 24 repeats makes 25. From column 3 they fill 7 cells, then 10, then 8, so
    // the repeat crosses two row ends and stops at column 8 of row 2.
    repeated.feed("a\x1b[24b");
    single.feed(std::string(25, 'a'));
    for (int row = 0; row < 4; ++row)
        EXPECT_EQ(repeated.rowText(row), single.rowText(row)) << row;
    EXPECT_EQ(repeated.cursorRow(), single.cursorRow());
    EXPECT_EQ(repeated.cursorColumn(), single.cursorColumn());
    EXPECT_EQ(repeated->activeScreen()->pendingWrap, single->activeScreen()->pendingWrap);
}

namespace {

// What the painter would redraw: a full redraw, or the rows marked dirty.
std::string repeatDamageText(TestTerminal& t)
{
    CellGrid& grid = *t->grid;
    // Pending rows must be folded in before the row flags are read, or the text could miss damage
    // that has not reached them yet.
    grid.foldPendingRows();
    std::string text = grid.fullRedraw ? "full" : "rows";
    for (int row = 0; row < grid.rowCount; ++row)
        text += grid.rowDirty[row] || grid.rowHasDirtyColumns(row) ? '1' : '0';
    return text;
}

// Run after the setup, so that the later comparison sees only the damage of the repeated
// characters. Filling the screen first would otherwise mark rows in both terminals and hide a
// missing one.
void forgetRepeatDamage(TestTerminal& t)
{
    CellGrid& grid = *t->grid;
    grid.foldPendingRows();
    std::fill(grid.rowDirty, grid.rowDirty + grid.rowCount, std::uint8_t {0});
    grid.clearDirtyColumns();
    grid.fullRedraw = 0;
}

} // namespace

// REP leaves what printing the character the same number of times leaves: cells, history, wrapped
// rows, cursor, pending wrap, the last-cell record, damage and replies, whether it wraps not at all,
// once or many times, inside left and right margins or not.
TEST(PrintPath, RepeatLeavesWhatTheSameCharactersPrintedOneByOneLeave)
{
    struct Case {
        const char* name;
        std::string setup;
        const char* character;
        std::vector<int> repeats; // each REP multiplies the one before
    };
    // Columns 3 to 15 and rows 3 to 9, counted from 1, make a band of 13 by 7 cells. The cursor
    // starts on its bottom row in column 5, so 11 cells are left before the first wrap and every
    // later wrap scrolls the band.
    const std::string band = "\x1b[?69h\x1b[3;15s\x1b[3;9r\x1b[9;5H";
    // Counts leave out the character printed first. Ending at the right margin uses 1 + 10 letters
    // for the rest of the bottom row and 13 x 3 for three full lines, so a wrap is left pending.
    // The margin and double-width cases aim at places where a bulk scroll or fill could differ
    // from single steps.
    const std::vector<Case> cases = {
        {"within the row", "\x1b[3;5H", "a", {5}},
        {"wrapping once", "\x1b[3;5H", "a", {20}},
        {"into history", "\x1b[10;5H", "a", {300}},
        {"top and bottom margins", "\x1b[4;8r\x1b[8;3H", "a", {200}},
        {"top and bottom margins, the largest count", "\x1b[4;8r\x1b[8;3H", "a", {65535}},
        {"band, within the row", band, "a", {5}},
        {"band, wrapping once", band, "a", {13}},
        {"band, ending at the right margin", band, "a", {10 + 13 * 3}},
        {"band, a region-full", band, "a", {13 * 7}},
        {"band, one line more than the region", band, "a", {13 * 8 + 1}},
        {"band, the largest count", band, "a", {65535}},
        {"band, REP multiplied", band, "a", {300, 300}},
        {"band, from above the bottom margin", "\x1b[?69h\x1b[2;19s\x1b[2;11r\x1b[4;3H", "a", {500}},
        {"band of one row", "\x1b[?69h\x1b[3;15s\x1b[9;9r\x1b[9;5H", "a", {400}},
        {"band of one column", "\x1b[?69h\x1b[7;7s\x1b[3;9r\x1b[9;7H", "a", {400}},
        {"cursor outside the band", "\x1b[?69h\x1b[3;15s\x1b[3;9r\x1b[9;18H", "a", {100}},
        {"band in origin mode", "\x1b[?69h\x1b[3;15s\x1b[3;9r\x1b[?6h\x1b[7;3H", "a", {1000}},
        {"band on a double-width row", "\x1b[9;1H\x1b#6\x1b[?69h\x1b[3;15s\x1b[3;9r\x1b[9;5H", "a", {300}},
        {"band on the alternate screen", "\x1b[?1049h" + band, "a", {3000}},
        {"band, coloured pen", "\x1b[41;1;4m" + band, "a", {3000}},
        {"band, insert mode", "\x1b[4h" + band, "a", {100}},
        {"band, autowrap off", "\x1b[?7l" + band, "a", {100}},
        {"band, a wide character in it", "\x1b[5;6H\xE4\xB8\xAD" + band, "a", {2000}},
        {"band, a wide character across its edge", "\x1b[6;15H\xE4\xB8\xAD" + band, "a", {2000}},
        {"band, wide characters", band, "\xE4\xB8\xAD", {500}},
        {"band, a combining mark", band, "e\xCC\x81", {500}},
        {"band, wide characters, the largest count", band, "\xE4\xB8\xAD", {65535}},
        {"band, a combining mark, the largest count", band, "e\xCC\x81", {65535}},
        {"band of even width, an emoji, the largest count", "\x1b[?69h\x1b[3;14s\x1b[3;9r\x1b[9;5H",
            "\xF0\x9F\x98\x80", {65535}},
        {"band, a line-drawing character", "\x1b(0" + band, "q", {500}},
        {"band, a double-width row and a wide character in it, the largest count",
            "\x1b[5;1H\x1b#6\x1b[6;6H\xE4\xB8\xAD" + band, "\xE4\xB8\xAD", {65535}},
        {"top and bottom margins, a double-width row in them, wide characters",
            "\x1b[6;1H\x1b#6\x1b[4;8r\x1b[8;3H", "\xE4\xB8\xAD", {65535}},
        {"top and bottom margins, a wide character in them", "\x1b[5;6H\xE4\xB8\xAD\x1b[4;8r\x1b[8;3H", "a",
            {3000}},
        {"top and bottom margins on a double-width row", "\x1b[8;1H\x1b#6\x1b[4;8r\x1b[8;3H", "e\xCC\x81", {3000}},
        {"top and bottom margins on the alternate screen, a double-width row in them",
            "\x1b[?1049h\x1b[5;1H\x1b#6\x1b[4;8r\x1b[8;3H", "\xF0\x9F\x98\x80", {65535}},
        {"band on a double-width row, a wide character in it", "\x1b[9;1H\x1b#6\x1b[5;6H\xE4\xB8\xAD" + band, "a",
            {3000}},
        {"margins at the screen's edges", "\x1b[?69h\x1b[1;20s\x1b[3;9r\x1b[9;5H", "a", {500}},
    };
    // Each of the 12 rows gets its own letter, A to L, so a scroll by the wrong number of rows
    // shows up in the cells.
    std::string screen;
    for (int row = 0; row < 12; ++row)
        screen += "\x1b[" + std::to_string(row + 1) + ";1H" + std::string(20, static_cast<char>('A' + row));
    for (const Case& c : cases) {
        // Both terminals get the same setting, so each case compares repeat with single printing
        // once with direct scrolls and once with deferred ones.
        for (const bool lanes : {false, true}) {
            TestTerminal repeated(12, 20);
            TestTerminal single(12, 20);
            for (TestTerminal* t : {&repeated, &single}) {
                // The runtime's deferred scrolls, as a pane runs them.
                (*t)->scrollLaneEnabled = lanes ? 1 : 0;
                (*t)->bandLaneEnabled = lanes ? 1 : 0;
                // The fill goes before the setup because it addresses rows of the whole screen,
                // which origin mode would turn into rows of the region, and because the setup's
                // final cursor position must survive.
                t->feed(screen);
                t->feed(c.setup);
                forgetRepeatDamage(*t);
            }
            std::string reps = c.character;
            std::string copies = c.character;
            std::int64_t unit = 1;
            for (int n : c.repeats) {
                reps += "\x1b[" + std::to_string(n) + "b";
                // Mirrors how repeats multiply. For counts of 300 and 300 the unit is 300, then
                // 90,000 held at 65,535, so the single terminal prints 1 + 300 + 65,535
                // characters. The 64-bit type keeps the product exact before it is clamped.
                unit = std::min<std::int64_t>(unit * n, 65535);
                for (std::int64_t i = 0; i < unit; ++i)
                    copies += c.character;
            }
            repeated.feed(reps);
            single.feed(copies);
            // The runtime commits the lanes before it reads cells or paints.
            termFlushScrollLane(*repeated);
            termFlushScrollLane(*single);
            const std::string name = std::string(c.name) + (lanes ? ", with lanes" : "");
            // Everything but the parser's record of the last sequence, which REP's own CSI leaves.
            const auto withoutParser = [](Terminal& terminal) {
                std::string text = terminalStateText(terminal);
                const std::size_t parser = text.find("\nparser ");
                // Erases from the newline before the parser line up to, but not including, the one
                // after it, so the neighbouring lines stay separate.
                return text.erase(parser, text.find('\n', parser + 1) - parser);
            };
            EXPECT_EQ(firstStateDifference(withoutParser(*single), withoutParser(*repeated)), "") << name;
            EXPECT_EQ(repeatDamageText(single), repeatDamageText(repeated)) << name;
            EXPECT_EQ(single.replies(), repeated.replies()) << name;
        }
    }
}

TEST(PrintPath, RepeatOfALargeUnitSaturates)
{
    TestTerminal t(2, 10);
    // Without autowrap the thousands of letters all stay on one row, so the test can look at the
    // stored count without scrolling.
    t->autowrapMode = 0;
    t.feed("a\x1b[40000b");
    EXPECT_EQ(t->lastGraphicUnit, 40000);
    // 40,000 x 40,000 does not fit in 32 bits; the count saturates instead of wrapping round.
    t.feed("\x1b[40000b");
    EXPECT_EQ(t->lastGraphicUnit, 65535);
    EXPECT_EQ(t->lastGraphicKind, RepeatKind::character);
    EXPECT_EQ(t.rowText(0), "aaaaaaaaaa");
}

TEST(PrintPath, RepeatOfAControlRepeatsIt)
{
    TestTerminal t;
    // The line feed moves to row 1 and the repeat adds three more, giving row 4. The unit is 3,
    // the number of copies the repeat made, not the total of 4.
    t.feed("\n\x1b[3b");
    EXPECT_EQ(t.cursorRow(), 4);
    EXPECT_EQ(t->lastGraphicKind, RepeatKind::control);
    EXPECT_EQ(t->lastGraphicUnit, 3);
}

// A repeated line feed (or index, next line, reverse index) leaves what the same number of single
// ones leaves, history included, however far past the margin it goes; inside left and right margins
// even 65,535 of them scroll the region at most once by its height.
TEST(PrintPath, RepeatedLineFeedsLeaveWhatSingleLineFeedsLeave)
{
    struct Case {
        const char* name;
        const char* setup;
        int count;
        const char* control = nullptr; // a line feed when not given
    };
    // The band is 7 rows high, so counts of 3, 7 and 65,535 fall below, on and far beyond the
    // point where it is entirely blank. ESC % @ leaves UTF-8, so that the single bytes 0x84 and
    // 0x8D are read as controls; the encoded next line instead stays in UTF-8 as two bytes. The
    // reverse index starts at the band's top row, where it has to scroll down.
    const Case cases[] = {
        {"left and right margins, fewer than the region", "\x1b[?69h\x1b[3;15s\x1b[3;9r\x1b[9;5H", 3},
        {"left and right margins, the region's height", "\x1b[?69h\x1b[3;15s\x1b[3;9r\x1b[9;5H", 7},
        {"left and right margins, many times the region", "\x1b[?69h\x1b[3;15s\x1b[3;9r\x1b[9;5H", 65535},
        {"from above the bottom margin", "\x1b[?69h\x1b[2;19s\x1b[2;11r\x1b[4;3H", 40},
        {"outside the left and right margins", "\x1b[?69h\x1b[3;15s\x1b[3;9r\x1b[9;18H", 20},
        {"alternate screen", "\x1b[?1049h\x1b[12;1H", 30},
        {"top and bottom margins", "\x1b[4;8r\x1b[8;1H", 30},
        {"into history", "\x1b[12;1H", 30},
        {"into history from above the bottom", "\x1b[5;1H", 40},
        {"into history past its limit", "\x1b[12;1H", 65535},
        {"into history with a coloured blank", "\x1b[44m\x1b[12;1H", 300},
        {"into history, index", "\x1b%@\x1b[12;1H", 300, "\x84"},
        {"new-line mode", "\x1b[20h\x1b[?69h\x1b[3;15s\x1b[3;9r\x1b[9;5H", 50},
        {"encoded next line", "\x1b[?69h\x1b[3;15s\x1b[3;9r\x1b[9;5H", 300, "\xC2\x85"},
        {"reverse index", "\x1b%@\x1b[?69h\x1b[3;15s\x1b[3;9r\x1b[3;5H", 300, "\x8D"},
        {"index", "\x1b%@\x1b[?69h\x1b[3;15s\x1b[3;9r\x1b[9;5H", 300, "\x84"},
    };
    std::string text;
    for (int row = 0; row < 12; ++row)
        text += "\x1b[" + std::to_string(row + 1) + ";1H" + std::string(20, static_cast<char>('a' + row));
    for (const Case& c : cases) {
        const std::string_view control = c.control ? c.control : "\n";
        TestTerminal repeated(12, 20);
        TestTerminal single(12, 20);
        for (TestTerminal* t : {&repeated, &single}) {
            // The text goes in before the setup, since the setup may change the margins or the
            // screen and leaves the cursor where the test starts.
            t->feed(text);
            t->feed(c.setup);
        }
        repeated.feed(std::string(control) + "\x1b[" + std::to_string(c.count) + "b");
        std::string controls;
        // Runs one time more than the count, because the repeated side sends the control once
        // itself before its repeat.
        for (int i = 0; i <= c.count; ++i)
            controls += control;
        single.feed(controls);
        // Everything but the parser's record of the last sequence, which REP's own CSI leaves.
        const auto withoutParser = [](Terminal& terminal) {
            std::string text = terminalStateText(terminal);
            const std::size_t parser = text.find("\nparser ");
            // The newline after the parser line is kept, so the lines around it do not run
            // together.
            return text.erase(parser, text.find('\n', parser + 1) - parser);
        };
        EXPECT_EQ(firstStateDifference(withoutParser(*single), withoutParser(*repeated)), "") << c.name;
    }
}

// A repeated tab leaves what the same number of single tabs leaves, from wherever it starts: it stops
// at the last stop or the right margin, and under the more(1) fix a pending wrap still starts the next
// line first.
TEST(PrintPath, RepeatedTabsLeaveWhatSingleTabsLeave)
{
    struct Case {
        const char* name;
        const char* setup;
        int count;
    };
    // A pending wrap is set up by printing x in the last column. With the fix on, the first tab
    // must start the next line, at the bottom after a scroll, and only the remaining ones move
    // along it. The status line case runs the tabs on that line instead of the main screen.
    const Case cases[] = {
        {"to the next stop", "\x1b[3;1H", 1},
        {"to the right edge", "\x1b[3;1H", 65535},
        {"inside left and right margins", "\x1b[?69h\x1b[3;15s\x1b[3;5H", 300},
        {"cleared stops", "\x1b[3g\x1b[3;1H", 40},
        {"pending wrap", "\x1b[3;20Hx", 40},
        {"pending wrap, more(1) fix", "\x1b[?41h\x1b[3;20Hx", 40},
        {"pending wrap at the bottom, more(1) fix", "\x1b[?41h\x1b[12;20Hx", 65535},
        {"status line", "\x1b[2$~\x1b[1$}", 300},
    };
    std::string text;
    for (int row = 0; row < 12; ++row)
        text += "\x1b[" + std::to_string(row + 1) + ";1H" + std::string(20, static_cast<char>('a' + row));
    for (const Case& c : cases) {
        TestTerminal repeated(12, 20);
        TestTerminal single(12, 20);
        for (TestTerminal* t : {&repeated, &single}) {
            t->feed(text);
            t->feed(c.setup);
        }
        // The bar printed at the end shows where the tabs stopped: its cell, and any wrap it
        // triggers, would differ if the repeat left another column or pending state.
        repeated.feed("\t\x1b[" + std::to_string(c.count) + "b|");
        single.feed(std::string(static_cast<std::size_t>(c.count) + 1, '\t') + "|");
        // Everything but the parser's record of the last sequence, which REP's own CSI leaves.
        const auto withoutParser = [](Terminal& terminal) {
            std::string text = terminalStateText(terminal);
            const std::size_t parser = text.find("\nparser ");
            return text.erase(parser, text.find('\n', parser + 1) - parser);
        };
        EXPECT_EQ(firstStateDifference(withoutParser(*single), withoutParser(*repeated)), "") << c.name;
    }
}

TEST(PrintPath, RepeatOfACharacterWithItsVariationSelectorRepeatsBoth)
{
    TestTerminal t;
    // Passes the pictograph and its selector in one call instead of feeding them, so the repeat
    // has to take both from the stored record. One printed and two repeated copies, each two
    // columns wide, put the cursor on column 6.
    VT::emitCharacter(*t, 0x2764, 0x2764, 0xFE0F, VT::GraphicCapture::Skip);
    EXPECT_TRUE(isLead(t.cell(0, 0)));
    t.feed("\x1b[2b");
    for (int column : {0, 2, 4}) {
        EXPECT_TRUE(isLead(t.cell(0, column))) << column;
        EXPECT_EQ(t.cell(0, column).codePoint, 0x2764u) << column;
    }
    EXPECT_EQ(t.cursorColumn(), 6);
}

TEST(PrintPath, InvalidUTF8FollowsThePolicy)
{
    struct Case {
        Unicode::InvalidUTF8Policy policy;
        const char* row;
    };
    // 0xC3 opens a two-byte character that 0xFF cannot continue, so the input holds two separate
    // errors. Replacement therefore gives two marks, and Latin1 turns each byte into the character
    // of the same number, U+00C3 and U+00FF.
    const Case cases[] = {
        {Unicode::InvalidUTF8Policy::Replacement, "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {Unicode::InvalidUTF8Policy::Drop, ""},
        {Unicode::InvalidUTF8Policy::Latin1, "\xC3\x83\xC3\xBF"},
    };
    for (const Case& c : cases) {
        TestTerminal t;
        t->invalidUTF8Policy = c.policy;
        t.feed("\xC3\xFF");
        EXPECT_EQ(t.rowText(0), c.row) << int(c.policy);
    }
}

TEST(PrintPath, EncodedNextLineMovesToTheNextRow)
{
    TestTerminal t;
    // U+0085 in its two-byte form acts as next line, but U+0090 must not open a control string, or
    // d would be swallowed. The literals are split so that c and d are not read as further hex
    // digits.
    t.feed("ab\xC2\x85" "c\xC2\x90" "d");
    EXPECT_EQ(t.rowText(0), "ab");
    EXPECT_EQ(t.rowText(1), "cd");
    EXPECT_EQ(t->lastGraphicKind, RepeatKind::character);
}

TEST(PrintPath, MarginBellRingsOnceWhenTheCursorReachesItsColumn)
{
    TestTerminal t;
    t->marginBell = 1;
    t.feed(std::string(75, 'x'));
    EXPECT_EQ(t.bells(), 1);
    // A run that starts on column 69 stays quiet, while the one from 68 below rings, so the bell
    // depends on reaching the column from before it and not on being past it.
    t->activeScreen()->cursorColumn = 69;
    t.feed("a");
    EXPECT_EQ(t.bells(), 1);
    t->activeScreen()->cursorColumn = 68;
    t.feed("ab");
    EXPECT_EQ(t.bells(), 2);
}

TEST(PrintPath, StatusLineTakesTheCharacters)
{
    TestTerminal t;
    t->statusDisplayType = VT::StatusDisplay::hostWritable;
    t->statusLineActive = 1;
    t.feed("hi");
    // Stops the test here if the status row has no cells, since the next lines index into it.
    ASSERT_NE(t->statusRowCells, nullptr);
    EXPECT_EQ(t->statusRowCells[0].codePoint, U'h');
    EXPECT_EQ(t->statusRowCells[1].codePoint, U'i');
    EXPECT_EQ(t->statusColumn, 2);
    EXPECT_EQ(t.rowText(0), "");
    EXPECT_EQ(t.cursorColumn(), 0);
}

TEST(PrintPath, CellMatchesPenComparesDirectColoursOnlyWhenUsed)
{
    Pen pen = defaultPen;
    Cell cell = defaultBlankCell;
    cell.pen = pen;
    // The cell's direct colour differs from the pen's, but neither foreground is set to
    // directColor, so the leftover value must not prevent a match. Once both use it, the same
    // difference counts.
    cell.pen.foregroundRGB = {1, 2, 3};
    EXPECT_TRUE(VT::cellMatchesPen(cell, pen, pen.flags));
    pen.foreground = directColor;
    cell.pen.foreground = directColor;
    EXPECT_FALSE(VT::cellMatchesPen(cell, pen, pen.flags));
    pen.foregroundRGB = {1, 2, 3};
    EXPECT_TRUE(VT::cellMatchesPen(cell, pen, pen.flags));
    // Flags are compared with the separate argument, not with pen.flags, so changing only that
    // argument breaks the match.
    EXPECT_FALSE(VT::cellMatchesPen(cell, pen, AttributeSet::fromRaw(0x0100)));
    cell.pen.underline = 0x2000 | defaultColor;
    EXPECT_TRUE(VT::cellMatchesPen(cell, pen, pen.flags));
}

// Text of every width printed under every combination of the modes the print path honours: the
// cursor stays on the screen and every wide character keeps its continuation cell.
TEST(PrintPath, MixedTextUnderEveryModeKeepsWideCharactersWhole)
{
    // Besides whole characters the list has stray marks, a lone selector and joiner, and cursor
    // moves, so that these also follow unrelated cells. U+00E9 is of ambiguous width and becomes
    // wide under the last mode bit.
    const std::u32string pieces[] = {U"ab", U"\u4E2D", U"e\u0301", U"\u2764\uFE0F", U"1\uFE0F\u20E3", U"\U0001F600",
                                     U"\u0301", U"\uFE0F", U"\U0001F1FA\U0001F1F8", U"\u00E9", U"\u200D", U"x\r", U"\n"};
    std::uint32_t seed = 12345;
    const auto next = [&seed](std::uint32_t bound) {
        // A fixed seed gives the same text on every run, so a failure can be repeated. The high
        // bits are used because the low bits of such a generator repeat after short periods.
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % bound;
    };
    // Every bit switches one mode, so 64 rounds cover all combinations. For example 37 = 32 + 4 +
    // 1 means insert mode, autowrap and two-column ambiguous characters. The seed is not reset, so
    // each round continues with new text.
    for (int modes = 0; modes < 64; ++modes) {
        TestTerminal t(6, 13);
        t->insertMode = modes & 1;
        t->rightToLeftMode = (modes >> 1) & 1;
        t->autowrapMode = (modes >> 2) & 1;
        if ((modes >> 3) & 1) {
            t->leftRightMarginMode = 1;
            t->activeScreen()->marginLeft = 3;
            t->activeScreen()->marginRight = 9;
        }
        if ((modes >> 4) & 1)
            t->activeScreen()->lineAttributeView[2] = LineAttribute::doubleWidth;
        t->ambiguousWidth = (modes >> 5) & 1 ? 2 : 1;
        std::u32string text;
        for (int i = 0; i < 300; ++i)
            text += pieces[next(std::size(pieces))];
        t.feed(utf8(text));
        EXPECT_GE(t.cursorColumn(), 0) << modes;
        EXPECT_LT(t.cursorColumn(), 13) << modes;
        EXPECT_GE(t.cursorRow(), 0) << modes;
        EXPECT_LT(t.cursorRow(), 6) << modes;
        for (int row = 0; row < 6; ++row)
            for (int column = 0; column < 13; ++column) {
                const Cell cell = t.cell(row, column);
                if (isLead(cell)) {
                    // The column test comes first so that a lead in the last column fails the
                    // check instead of reading past the row. The check below covers the other
                    // direction, a continuation without its lead.
                    EXPECT_TRUE(column + 1 < 13 && isContinuation(t.cell(row, column + 1))) << modes << " " << row << "," << column;
                }
                if (isContinuation(cell)) {
                    EXPECT_TRUE(column > 0 && isLead(t.cell(row, column - 1))) << modes << " " << row << "," << column;
                }
            }
    }
}
