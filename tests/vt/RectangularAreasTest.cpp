/*
 * Feeds the escape sequences that fill, erase, copy or restyle a rectangle of cells, and those
 * that protect text from erasing, then compares the resulting cells. Tests often set margins,
 * origin mode, cursor or operating level directly on the terminal before feeding, so that one
 * sequence alone is under test. Sequence coordinates count from 1, while the terminal's fields and
 * cell() count from 0. Two kinds of protection appear: the pen's protected flag, which selective
 * erases respect, and the guarded field, which ordinary erases respect; protectionKinds records
 * which have been used.
 */
#include <gtest/gtest.h>

#include "screen/RectangularAreas.h"
#include "vt/RectangularAreas.h"
#include "vt/TestTerminal.h"

#include <string>

using namespace Halcyrune;
using namespace Halcyrune::Testing;

namespace {

// A 10 x 20 terminal whose rows 0-9 hold "row0abcdefghijklmno" and so on.
struct FilledTerminal : TestTerminal {
    // The text is 19 characters in 20 columns, so no row wraps, and the line break comes before a
    // row rather than after it, so the tenth row does not scroll the first away.
    FilledTerminal() : TestTerminal(10, 20)
    {
        for (int row = 0; row < 10; ++row)
            feed((row ? "\r\n" : "") + ("row" + std::to_string(row)) + "abcdefghijklmno");
    }
    // Rows whose first cell was erased.
    std::string erasedRows()
    {
        std::string rows;
        for (int row = 0; row < 10; ++row)
            if (cell(row, 0).codePoint == 0)
                rows += std::to_string(row);
        return rows;
    }
};

std::uint16_t flags(const Cell& cell)
{
    return cell.pen.flags.raw();
}

} // namespace

TEST(RectangularAreas, FillAcceptsOnlyGraphicCharacters)
{
    struct Case {
        const char* sequence;
        std::uint32_t expected; // at (2, 2), which holds 'w'
    };
    // 127 and 159 are control characters and 256 is past one byte, so the cell keeps its 'w'. A
    // zero or omitted character fills with spaces. Failure messages print the sequence from its
    // second byte to leave out the ESC.
    const Case cases[] = {
        {"\x1b[127;1;1;5;10$x", 'w'},  {"\x1b[159;1;1;5;10$x", 'w'}, {"\x1b[256;1;1;5;10$x", 'w'},
        {"\x1b[200;1;1;5;10$x", 0xC8}, {"\x1b[0;1;1;5;10$x", ' '},   {"\x1b[;1;1;5;10$x", ' '},
        {"\x1b[88;1;1;5;10$x", 'X'},   {"\x1b[88;4;1;5;10$x", 'w'}, // row 3 starts below row 2
    };
    for (const Case& c : cases) {
        FilledTerminal t;
        t.feed(c.sequence);
        EXPECT_EQ(t.cell(2, 2).codePoint, c.expected) << c.sequence + 1;
    }
}

TEST(RectangularAreas, FillUsesThePenAndTheCharacterSets)
{
    FilledTerminal t;
    t->activeScreen()->pen.foreground = 1;
    // G0 and G2 both get the line-drawing set, in which 113 ('q') is a horizontal line, and ESC N
    // leaves a single shift pending. A fill is not printed text, so that shift must still be
    // waiting for the next character.
    t.feed("\x1b[1m\x1b(0\x1b*0\x1bN\x1b[113;2;2;3;4$x");
    EXPECT_EQ(t.rowText(1), "r───abcdefghijklmno");
    EXPECT_EQ(t.cell(2, 3).pen.foreground, 1);
    EXPECT_EQ(flags(t.cell(2, 3)), static_cast<std::uint16_t>(VT::Attribute::bold));
    EXPECT_EQ(t->singleShift, 2) << "the fill does not take the single shift";
}

TEST(RectangularAreas, RectangleFunctionsNeedLevelFour)
{
    FilledTerminal t;
    t->operatingLevel = 63;
    // Without parameters the erase would cover the whole screen, so had it run, the first cells of
    // the rows would be gone.
    t.feed("\x1b[88;1;1;5;10$x\x1b[$z\x1b[1;1;2;2;7$r");
    EXPECT_EQ(t.erasedRows(), "");
    EXPECT_EQ(t.cell(0, 0).codePoint, static_cast<std::uint32_t>('r'));
    EXPECT_EQ(flags(t.cell(0, 0)), 0);
}

TEST(RectangularAreas, EraseClampsAndHonoursOriginMode)
{
    {
        FilledTerminal t;
        t.feed("\x1b[5;1;3;20$z");
        EXPECT_EQ(t.erasedRows(), "") << "bottom above top";
        t.feed("\x1b[8;1;99;20$z");
        EXPECT_EQ(t.erasedRows(), "789");
    }
    {
        // Margins on the screen's rows 5-9.
        FilledTerminal t;
        // With origin mode on, row 1 means the top margin and 100 is cut to the bottom margin, so
        // only rows 4 to 8 counted from 0 are erased.
        t->activeScreen()->marginTop = 4;
        t->activeScreen()->marginBottom = 8;
        t->originMode = 1;
        t.feed("\x1b[1;1;100;100$z");
        EXPECT_EQ(t.erasedRows(), "45678");
        EXPECT_EQ(t.cell(4, 19).codePoint, 0u);
    }
    {
        FilledTerminal t;
        // Columns are taken from the margins too: columns 2 to 5, holding "w0ab", become blank.
        t->activeScreen()->marginLeft = 2;
        t->activeScreen()->marginRight = 5;
        t->leftRightMarginMode = 1;
        t->originMode = 1;
        t.feed("\x1b[1;1;1;100$z");
        EXPECT_EQ(t.rowText(0), "ro    cdefghijklmno");
    }
}

TEST(RectangularAreas, RectangleFromParametersDefaults)
{
    TestTerminal t(10, 20);
    Screen::RectArea area;
    t.feed("\x1b[;;;$z"); // parameters as the handler sees them
    // The parameters of the last sequence stay readable after it was handled, which lets the test
    // call the parser itself. Omitted ones give the full screen, as inclusive edges from 0; a
    // bottom above the top gives false.
    ASSERT_TRUE(VT::decRectFromParameters(*t, 0, area));
    EXPECT_EQ(area.top, 0);
    EXPECT_EQ(area.left, 0);
    EXPECT_EQ(area.bottom, 9);
    EXPECT_EQ(area.right, 19);
    t.feed("\x1b[3;4;2$z");
    EXPECT_FALSE(VT::decRectFromParameters(*t, 0, area));
}

TEST(RectangularAreas, SelectiveEraseKeepsProtectedCellsAndColours)
{
    TestTerminal t(4, 20);
    t->activeScreen()->pen.foreground = 4;
    // The values 0 and 2 both end protection, so only PROT and Z are written protected. The first
    // bit of protectionKinds notes that this kind was used.
    t.feed("ab\x1b[1\"qPROT\x1b[0\"qcd\r\n");
    t.feed("\x1b[2\"qxy\x1b[1\"qZ");
    EXPECT_EQ(t->protectionKinds & 1, 1);
    t.feed("\x1b[?2J");
    EXPECT_EQ(t.rowText(0), "  PROT");
    EXPECT_EQ(t.rowText(1), "  Z");
    EXPECT_EQ(t.cell(0, 0).codePoint, 0u);
    EXPECT_EQ(t.cell(0, 0).pen.foreground, 4) << "erased cells keep their colours";
    EXPECT_FALSE(t.cursor().pendingWrap);
}

TEST(RectangularAreas, SelectiveEraseModes)
{
    struct Case {
        const char* sequence;
        const char* row1;
        const char* row2;
    };
    // Cursor at row 1, column 5 of "row1abcdefghijklmno".
    const Case cases[] = {
        {"\x1b[?K", "row1a", "row2abcdefghijklmno"},
        {"\x1b[?1K", "      cdefghijklmno", "row2abcdefghijklmno"},
        {"\x1b[?2K", "", "row2abcdefghijklmno"},
        {"\x1b[?J", "row1a", ""},
        {"\x1b[?1J", "      cdefghijklmno", "row2abcdefghijklmno"},
        {"\x1b[?3J", "row1abcdefghijklmno", "row2abcdefghijklmno"},
        {"\x1b[?3;0K", "row1a", "row2abcdefghijklmno"},
    };
    for (const Case& c : cases) {
        FilledTerminal t;
        t->activeScreen()->cursorRow = 1;
        t->activeScreen()->cursorColumn = 5;
        t.feed(c.sequence);
        EXPECT_EQ(t.rowText(1), c.row1) << c.sequence + 1;
        EXPECT_EQ(t.rowText(2), c.row2) << c.sequence + 1;
        // Only ?1J reaches the row above the cursor, so row 0 must be empty for that case and
        // untouched for the others.
        EXPECT_EQ(t.rowText(0).empty(), std::string(c.sequence) == "\x1b[?1J") << c.sequence + 1;
    }
}

TEST(RectangularAreas, SelectiveRectangleEraseAndProtectionReset)
{
    TestTerminal t(4, 20);
    t.feed("\x1b[1\"qAB\x1b[0\"qCD");
    // The rectangle covers B and C; B is protected, so only C goes.
    t.feed("\x1b[1;2;1;3${");
    EXPECT_EQ(t.rowText(0), "AB D");
    // Both kinds of protection are switched on before the soft reset, which must clear both from
    // the pen.
    t.feed("\x1b[1\"q\x1bV\x1b[!p");
    EXPECT_FALSE(t.pen().flags.contains(VT::Attribute::protected_)) << "DECSTR";
    EXPECT_EQ(PenFields::guarded.get(t.pen().face), 0u);
    EXPECT_EQ(t->protectionKinds & 1, 1) << "the soft reset leaves the record of use";
    t.feed("\x1b[3\"q");
    EXPECT_FALSE(t.pen().flags.contains(VT::Attribute::protected_));
}

TEST(RectangularAreas, ChangeAndReverseAttributes)
{
    const std::uint16_t bold = 0x01, underline = 0x08, blink = 0x10, inverse = 0x20, invisible = 0x40;
    struct Case {
        const char* sequence;
        std::uint16_t before;
        std::uint16_t after;
    };
    // In a reversal ($t) 7;7 cancels itself, and no parameter or 0 flips bold, underline, blink
    // and inverse but not invisible. In a change ($r) 0 clears those same four and again leaves
    // invisible, which needs 8 or 28. Parameters apply in order, so 1;22 ends without bold, and 3,
    // 23 and 9 change nothing.
    const Case cases[] = {
        {"\x1b[1;1;1;1;7;7$t", bold, bold},
        {"\x1b[1;1;1;1$t", bold | invisible, underline | blink | inverse | invisible},
        {"\x1b[1;1;1;1;8;0$t", bold, underline | blink | inverse | invisible},
        {"\x1b[1;1;1;1;1;4;5;7;8$r", 0, bold | underline | blink | inverse | invisible},
        {"\x1b[1;1;1;1$r", bold | inverse | invisible, invisible},
        {"\x1b[1;1;1;1;22;27;28$r", bold | inverse | invisible, 0},
        {"\x1b[1;1;1;1;1;22$r", 0, 0},
        {"\x1b[1;1;1;1;3;23;9$r", bold, bold},
    };
    for (const Case& c : cases) {
        TestTerminal t(4, 20);
        t->activeScreen()->pen.flags = AttributeSet::fromRaw(c.before);
        t.feed("A");
        t.feed(c.sequence);
        EXPECT_EQ(flags(t.cell(0, 0)), c.after) << c.sequence + 1;
    }
}

TEST(RectangularAreas, AttributeExtentFollowsDECSACE)
{
    TestTerminal t(4, 20);
    t.feed("\x1b[2*x");
    EXPECT_EQ(t->attributeChangeExtent, Screen::AttributeExtent::rectangle);
    t.feed("\x1b[1;1;3;3;1$r");
    // Column 10 lies outside columns 1 to 3, so the rectangle misses it; the same corners taken as
    // a stream include it, since row 1 is between them.
    EXPECT_EQ(flags(t.cell(1, 10)), 0);
    t.feed("\x1b[*x");
    EXPECT_EQ(t->attributeChangeExtent, Screen::AttributeExtent::stream);
    t.feed("\x1b[1;1;3;3;1$r");
    EXPECT_EQ(flags(t.cell(1, 10)), 0x01) << "a stream covers whole rows between the corners";
}

// Attribute changes (as a stream or a rectangle) leave the same cells over rows of plain text as over
// the same text in rows that once held a character beyond ASCII (stored as full cells).
TEST(RectangularAreas, AttributeChangesOverPlainRowsMatchFullRows)
{
    const char* const sequences[] = {
        "\x1b[1;1;4;20;1$r",
        "\x1b[2;5;3;8;7$t",
        "\x1b[1;3;2;99999;4;5$r",
        "\x1b[3;1;4;2;1;4;5;7;8$t",
    };
    for (const std::string extent : {"\x1b[*x", "\x1b[2*x"}) {
        for (const char* sequence : sequences) {
            TestTerminal plain(4, 20);
            TestTerminal full(4, 20);
            plain.feed(extent);
            full.feed(extent);
            for (TestTerminal* t : {&plain, &full})
                t->feed("row0abcdefgh\r\nrow1\r\n\r\nrow3abcdefghijklm");
            // An é is written in the last column and then erased there, so the text matches the
            // plain terminal again and only the way the row is stored differs.
            for (int row = 1; row <= 4; ++row)
                full.feed("\x1b[" + std::to_string(row) + ";20H\xC3\xA9\x1b[" + std::to_string(row) + ";20H\x1b[X");
            plain.feed(sequence);
            full.feed(sequence);
            for (int row = 0; row < 4; ++row)
                for (int column = 0; column < 20; ++column) {
                    const std::string at = extent.substr(1) + std::string(sequence + 1) + " at " + std::to_string(row)
                        + "," + std::to_string(column);
                    EXPECT_EQ(plain.cell(row, column).codePoint, full.cell(row, column).codePoint) << at;
                    EXPECT_EQ(flags(plain.cell(row, column)), flags(full.cell(row, column))) << at;
                }
        }
    }
}

TEST(RectangularAreas, CopyAddsTheOriginOffsetToTheDestination)
{
    FilledTerminal t;
    t.feed("\x1b[1;1;1;4;1;3;5;1$v");
    EXPECT_EQ(t.rowText(2), "row2row0efghijklmno");
    t->activeScreen()->marginTop = 5;
    t->activeScreen()->marginLeft = 2;
    t->leftRightMarginMode = 1;
    t->originMode = 1;
    // The rows differ only in their digit, so row 6 showing "row5" proves that the margins shifted
    // both source and destination.
    t.feed("\x1b[1;1;1;4;1;2;1;1$v"); // from row 6, columns 3-6 of the screen to row 7, column 3
    EXPECT_EQ(t.rowText(6), "row5abcdefghijklmno");
}

TEST(RectangularAreas, InsertAndDeleteColumns)
{
    FilledTerminal t;
    t->activeScreen()->cursorColumn = 2;
    // The cursor is on the last row, yet row 0 shifts as well: columns are inserted on all rows of
    // the screen. Two blanks push the final 'o' off the right edge.
    t.feed("\x1b[2'}");
    EXPECT_EQ(t.rowText(0), "ro  w0abcdefghijklmn");
    t.feed("\x1b['~");
    EXPECT_EQ(t.rowText(9), "ro w9abcdefghijklmn");
    t->operatingLevel = 63;
    t.feed("\x1b[5'~");
    EXPECT_EQ(t.rowText(9), "ro w9abcdefghijklmn");
}

TEST(RectangularAreas, GuardedTextSurvivesEraseUntilERM)
{
    for (const bool eightBit : {false, true}) {
        TestTerminal t(4, 20);
        // ESC % @ leaves UTF-8, so that 0x96 and 0x97 count as controls and not as parts of a
        // character. The literal is split because "cd" would otherwise be read as more hex digits
        // of \x97.
        if (eightBit)
            t.feed("\x1b%@ab\x96GUARD\x97" "cd");
        else
            t.feed("ab\x1bVGUARD\x1bWcd");
        EXPECT_EQ(t->protectionKinds & 2, 2);
        EXPECT_FALSE(PenFields::guarded.get(t.pen().face));
        t.feed("\x1b[2J");
        EXPECT_EQ(t.rowText(0), "  GUARD") << eightBit;
        // Setting mode 6 makes ordinary erases ignore the guard, so the same erase now clears the
        // row.
        t.feed("\x1b[6h\x1b[2J");
        EXPECT_EQ(t.rowText(0), "") << eightBit;
    }
}

TEST(RectangularAreas, DefineAreaQualification)
{
    TestTerminal t(4, 20);
    t.feed("\x1b[12;13o");
    EXPECT_EQ(t->protectionKinds, 0) << "values from 12 up are not considered";
    EXPECT_EQ(t->qualifiedAreas.counts[0], 0u);

    t->activeScreen()->cursorRow = 1;
    t->activeScreen()->cursorColumn = 2;
    // A qualification starts at the cursor, so the stored entry carries row 1 and column 2 with
    // its protection. protectionKinds is exactly 2, as the other kind was not used.
    t.feed("\x1b[1o");
    EXPECT_EQ(PenFields::guarded.get(t.pen().face), 1u);
    EXPECT_EQ(t->protectionKinds, 2);
    ASSERT_EQ(t->qualifiedAreas.counts[0], 1u);
    EXPECT_TRUE(Screen::QualifiedAreaStore::isProtected(t->qualifiedAreas.entries[0][0]));
    EXPECT_EQ(Screen::QualifiedAreaStore::rowOf(t->qualifiedAreas.entries[0][0]), 1);
    EXPECT_EQ(Screen::QualifiedAreaStore::columnOf(t->qualifiedAreas.entries[0][0]), 2);

    t.feed("\x1b[2;5o"); // neither choice: the guard stays as it was
    EXPECT_EQ(PenFields::guarded.get(t.pen().face), 1u);
    t.feed("\x1b[8;0o");
    EXPECT_EQ(PenFields::guarded.get(t.pen().face), 0u);
}

TEST(RectangularAreas, EightBitGuardControlsEndTheCluster)
{
    TestTerminal t(4, 20);
    // The guard control falls between the letter and its mark. Without the break, the mark would
    // be stored as the cell's extraCodePoint.
    t.feed("\x1b%@e\x96");
    t.feed("\x1b%G\xcc\x81"); // a combining acute, in UTF-8 again
    EXPECT_EQ(t.cell(0, 0).extraCodePoint, 0u) << "the mark does not join the e across SPA";
}
