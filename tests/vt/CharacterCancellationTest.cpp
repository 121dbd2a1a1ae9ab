/*
 * Exercises ESC T, which takes back the last printed character as if it had never arrived. The
 * tests print, cancel, and then compare cells, cursor, pending wrap, history and repeat state with
 * what they were before. Only one character can be taken back, and a control, a sequence or a
 * resize in between ends the chance. Most cases run through a helper that sends the same bytes in
 * one read and then one at a time, because cancelling must not depend on how input is split.
 */
#include <gtest/gtest.h>

#include "screen/LineStore.h"
#include "vt/TestTerminal.h"

#include <string>
#include <vector>

using namespace Halcyrune;
using namespace Halcyrune::Testing;

namespace {

constexpr const char* cch = "\x1BT";

// The history's lines as text, oldest first.
std::vector<std::string> historyText(TestTerminal& t)
{
    // A terminal without a line store gives an empty list, the same as one whose store has no
    // lines.
    std::vector<std::string> lines;
    Screen::LineStore* store = t->lineStore.get();
    for (int p = 0; store && p < store->count; ++p) {
        std::string text;
        if (const Screen::ScrollLine* line = store->at(p))
            for (int column = 0; line->cells && column < line->length; ++column)
                Unicode::appendUTF8(text, line->cells[column].codePoint == 0 ? U' ' : line->cells[column].codePoint);
        // For an all-blank line find_last_not_of returns npos, and adding 1 wraps to 0, so the
        // whole text is erased.
        text.erase(text.find_last_not_of(' ') + 1);
        lines.push_back(text);
    }
    return lines;
}

// Each history line that follows an unwrapped one starts the next logical line.
void expectConsecutiveNumbers(TestTerminal& t)
{
    // The store must exist here, unlike in historyText, so call this once lines have scrolled off.
    const Screen::LineStore& store = *t->lineStore;
    for (int p = 1; p < store.count; ++p) {
        const std::optional<std::uint64_t> before = store.lineNumberAt(p - 1);
        const std::optional<std::uint64_t> number = store.lineNumberAt(p);
        ASSERT_TRUE(before && number) << "line " << p;
        EXPECT_EQ(*number, *before + 1) << "line " << p;
    }
    // The terminal keeps its own count of history lines, which has to be wound back together with
    // the store.
    EXPECT_EQ(t->scrollbackCount, store.count);
}

// Feeds the bytes whole, and again one byte per read, into fresh terminals of the same size.
template <typename Check>
void forEachReadSplit(int rows, int columns, const std::string& bytes, Check check)
{
    // The check runs once per terminal and may feed more bytes, since neither terminal is used
    // again.
    TestTerminal whole(rows, columns);
    whole.feed(bytes);
    check(whole, "one read");
    TestTerminal bytewise(rows, columns);
    bytewise.feedBytewise(bytes);
    check(bytewise, "one byte per read");
}

} // namespace

TEST(CharacterCancellation, CancelsTheLastCharacterOnlyOnce)
{
    forEachReadSplit(4, 20, std::string("ab") + cch, [](TestTerminal& t, const char* how) {
        EXPECT_EQ(t.rowText(0), "a") << how;
        EXPECT_EQ(t.cursor(), (TestTerminal::Cursor {0, 1, false})) << how;
        // A second cancel finds nothing recorded, so "a" stays although it was printed just before
        // "b".
        t.feed(cch);
        EXPECT_EQ(t.rowText(0), "a") << how;
        EXPECT_EQ(t.cursor(), (TestTerminal::Cursor {0, 1, false})) << how;
        // The restored records are the first letter's: REP repeats it.
        t.feed("\x1B[b");
        EXPECT_EQ(t.rowText(0), "aa") << how;
    });
}

TEST(CharacterCancellation, TheC1ControlActsAsEscT)
{
    TestTerminal t(4, 20);
    // 0x94 is the 8-bit form of ESC T (0x54 + 0x40). In UTF-8 that byte could only be a
    // continuation byte, so the decoder is switched to Latin-1 first.
    Unicode::encReset(t->inputDecoder, Unicode::Encoding::Latin1);
    t.feed("xyz\x94");
    EXPECT_EQ(t.rowText(0), "xy");
    EXPECT_EQ(t.cursorColumn(), 2);
}

TEST(CharacterCancellation, NothingIsCancelledAcrossAControlASequenceOrAResize)
{
    struct Case {
        const char* name;
        std::string between;
        std::string row;
    };
    // The empty entry is the control: with nothing in between, "b" does go. ESC 7 is written as
    // two literals because 7 is a hex digit and would be read as part of the escape.
    const Case cases[] = {
        {"SGR", "\x1B[1m", "ab"},
        {"cursor move", "\x1B[C", "ab"},
        {"line feed", "\n", "ab"},
        {"carriage return", "\r", "ab"},
        {"tab", "\t", "ab"},
        {"backspace", "\b", "ab"},
        {"other escape", "\x1B" "7", "ab"},
        {"string", "\x1B]2;title\x07", "ab"},
        {"nothing", "", "a"},
    };
    for (const Case& c : cases) {
        forEachReadSplit(4, 20, "ab" + c.between + cch, [&](TestTerminal& t, const char* how) {
            EXPECT_EQ(t.rowText(0), c.row) << c.name << ", " << how;
        });
    }
    TestTerminal t(4, 20);
    t.feed("ab");
    // The width stays the same and one row is added, yet even that drops the record.
    resize(*t, 5, 20, Modes::ReflowMode::keepLines, Modes::AnchorMode::plain, Modes::ResizeUrgency::complete);
    t.feed(cch);
    EXPECT_EQ(t.rowText(0), "ab");
}

TEST(CharacterCancellation, AWrapThatScrolledTheScreenIsUndoneWithItsHistoryLine)
{
    // "full!" fills the five columns of the bottom row and leaves a wrap pending. The X then
    // wraps, scrolls "top" into history and lands on a fresh row, so cancelling has to undo all of
    // that.
    const std::string screen = "top\r\nmid\r\nfull!";
    forEachReadSplit(3, 5, screen + "X" + cch, [](TestTerminal& t, const char* how) {
        EXPECT_EQ(t.rowText(0), "top") << how;
        EXPECT_EQ(t.rowText(1), "mid") << how;
        EXPECT_EQ(t.rowText(2), "full!") << how;
        EXPECT_FALSE(t->activeScreen()->wrappedView[2]) << how;
        // Row, column and pending wrap: the cursor is back on the last column with the wrap still
        // to come.
        EXPECT_EQ(t.cursor(), (TestTerminal::Cursor {2, 4, true})) << how;
        EXPECT_TRUE(historyText(t).empty()) << how;
        EXPECT_EQ(t->scrollbackCount, 0) << how;
        // The next character wraps as the cancelled one did.
        t.feed("Y");
        EXPECT_EQ(t.rowText(2), "Y") << how;
        EXPECT_EQ(historyText(t), std::vector<std::string> {"top"}) << how;
    });
}

TEST(CharacterCancellation, AScrollThatEvictedTheOldestHistoryLineBringsItBack)
{
    TestTerminal t(3, 5);
    // Seven lines on three rows put four in history, exactly the limit, so the next scroll evicts
    // h1 as s1 enters.
    t->scrollbackLimit = 4;
    for (const char* line : {"h1\r\n", "h2\r\n", "h3\r\n", "h4\r\n", "s1\r\n", "s2\r\n"})
        t.feed(line);
    t.feed("full!");
    // Fatal on mismatch, since the rest means nothing unless history is full at this point.
    ASSERT_EQ(historyText(t), (std::vector<std::string> {"h1", "h2", "h3", "h4"}));
    t.feed("X");
    ASSERT_EQ(historyText(t), (std::vector<std::string> {"h2", "h3", "h4", "s1"}));
    t.feed(cch);
    EXPECT_EQ(historyText(t), (std::vector<std::string> {"h1", "h2", "h3", "h4"}));
    // The returned h1 also needs the number just below h2's, not a new one.
    expectConsecutiveNumbers(t);
    EXPECT_EQ(t.rowText(0), "s1");
    EXPECT_EQ(t.rowText(1), "s2");
    EXPECT_EQ(t.rowText(2), "full!");
    EXPECT_EQ(t.cursor(), (TestTerminal::Cursor {2, 4, true}));
}

TEST(CharacterCancellation, AScrollInsideARegionScrollsItBack)
{
    // The region is rows 2 to 4, which rowText counts as 1 to 3. Z wraps at the bottom margin and
    // pushes "ab" out of the region, so cancelling has to bring that row back.
    forEachReadSplit(5, 4, std::string("\x1B[2;4r\x1B[2Hab\r\ncd\r\nefgh") + "Z" + cch, [](TestTerminal& t, const char* how) {
        EXPECT_EQ(t.rowText(1), "ab") << how;
        EXPECT_EQ(t.rowText(2), "cd") << how;
        EXPECT_EQ(t.rowText(3), "efgh") << how;
        EXPECT_EQ(t.cursor(), (TestTerminal::Cursor {3, 3, true})) << how;
        EXPECT_TRUE(historyText(t).empty()) << how;
    });
}

TEST(CharacterCancellation, ACombiningMarkLeavesItsBaseAloneInTheCellAndTheCluster)
{
    forEachReadSplit(4, 20, utf8(U"e\u0301") + cch, [](TestTerminal& t, const char* how) {
        EXPECT_EQ(t.rowText(0), "e") << how;
        // The mark took no column of its own, so cancelling removes it from the cell and the
        // cluster while the cursor stays at 1.
        EXPECT_FALSE(hasExtraCodePoint(t.cell(0, 0))) << how;
        EXPECT_EQ(t->clusterLength, 1) << how;
        EXPECT_EQ(t.cursorColumn(), 1) << how;
        // The base still takes a mark of its own.
        t.feed(utf8(U"\u0302"));
        EXPECT_EQ(t.rowText(0), utf8(U"e\u0302")) << how;
    });
}

TEST(CharacterCancellation, OverwrittenAndInsertedCellsComeBack)
{
    struct Case {
        const char* name;
        std::string bytes;
        std::string row;
        int column;
    };
    // In the fourth case the wide character covers columns 1 and 2, and CSI 3G puts X on its right
    // half. That destroys the whole character, so both halves must return and the cursor goes back
    // to 2.
    const Case cases[] = {
        {"overwrite", "abcd\r\x1B[CX", "abcd", 1},
        {"insert mode", "abcd\r\x1B[C\x1B[4hX", "abcd", 1},
        {"wide over narrow", "abcd\r\x1B[C" + utf8(U"\u4E00"), "abcd", 1},
        {"narrow over half a wide", utf8(U"a\u4E00b") + "\x1B[3GX", utf8(U"a\u4E00b"), 2},
        {"wide character", utf8(U"a\u4E00"), "a", 1},
    };
    for (const Case& c : cases) {
        forEachReadSplit(3, 10, c.bytes + cch, [&](TestTerminal& t, const char* how) {
            EXPECT_EQ(t.rowText(0), c.row) << c.name << ", " << how;
            EXPECT_EQ(t.cursorColumn(), c.column) << c.name << ", " << how;
        });
    }
}

TEST(CharacterCancellation, ACharacterOnTheStatusLineIsCancelledThere)
{
    TestTerminal t(4, 20);
    // The first sequence makes the status line writable by the host and the second directs output
    // to it, so "ab" lands there and not after "main".
    t.feed("main\x1B[2$~\x1B[1$}ab");
    ASSERT_EQ(t->statusColumn, 2);
    t.feed(cch);
    EXPECT_EQ(t->statusRowCells[0].codePoint, U'a');
    EXPECT_EQ(t->statusRowCells[1].codePoint, 0u);
    EXPECT_EQ(t->statusColumn, 1);
    EXPECT_EQ(t.rowText(0), "main");
    EXPECT_EQ(t.cursorColumn(), 4);
}

TEST(CharacterCancellation, ACharacterOfAnAlignedTabStringLeavesTheStringAsItWas)
{
    // A leading-edge stop at column 20: the string ends against it.
    forEachReadSplit(4, 30, std::string("\x1B[3g\x1B[20 a\r\t1234").append(cch), [](TestTerminal& t, const char* how) {
        // The digits end at column 20, so each new one pushes the string left: "1234" starts after
        // 16 blanks, and without the 4 the rest moves back to start after 17.
        EXPECT_EQ(t.rowText(0), "                 123") << how;
        EXPECT_EQ(t.cursorColumn(), 20) << how;
        // The string is still open, so the 9 joins it at the edge instead of printing past the
        // stop.
        EXPECT_TRUE(t->alignedTabPending) << how;
        t.feed("9");
        EXPECT_EQ(t.rowText(0), "                1239") << how;
    });
}
