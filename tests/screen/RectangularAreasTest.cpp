/*
 * Verifies the operations that fill, erase, copy or restyle a block of cells given by inclusive,
 * zero-based top, left, bottom and right edges. Each test writes known rows, applies one operation
 * and reads back both text and pens. Two concerns run through them: which pen fields an operation
 * carries over or clears, and that no half of a wide character survives when an edge cuts through
 * it. Attribute changes can instead treat the area as a stream of text from its first cell to its
 * last.
 */
#include "screen/RectangularAreas.h"
#include "screen/TerminalFixture.h"

#include <fmt/format.h>

using namespace Halcyrune;
using Screen::RectArea;

namespace {

class RectangularAreas : public Testing::TerminalTest {
protected:
    void fillScreen()
    {
        for (int r = 0; r < terminal.rows; ++r)
            writeText(r, std::string(static_cast<std::size_t>(terminal.columns), static_cast<char>('a' + r % 26)));
    }

    Cell cell(int row, int column) { return *grid().cellAt(row, column); }
};

constexpr std::uint16_t flagOf(VT::Attribute attribute)
{
    // The attribute calls take plain bit masks, so an attribute is passed as its raw flag value.
    return static_cast<std::uint16_t>(attribute);
}

} // namespace

TEST_F(RectangularAreas, FillWritesTheWholePenAndEraseOnlyItsColours)
{
    setSize(6, 10);
    fillScreen();
    // Colour, flag, semantic role and guard are all set, so the test can tell what a fill copies
    // from what an erase drops.
    Pen pen = defaultPen;
    pen.foreground = 1;
    pen.flags.insert(VT::Attribute::bold);
    PenFields::semanticRole.set(pen.underline, 1);
    PenFields::guarded.set(pen.face, 1);
    state().pen = pen;
    Screen::rectFill(terminal, RectArea {1, 2, 3, 4}, 'X');
    EXPECT_EQ(rowText(0), "aaaaaaaaaa");
    EXPECT_EQ(rowText(1), "bbXXXbbbbb");
    EXPECT_EQ(rowText(3), "ddXXXddddd");
    EXPECT_EQ(cell(2, 3), (Cell {'X', pen, 0, 0, 0}));

    terminal.eraseColorMode = 1; // DECERA ignores DECECM
    // Column 2 of this row keeps its X, because the erase starts at column 3. The cleared cells
    // keep the pen's foreground but lose bold, the role and the guard.
    Screen::rectErase(terminal, RectArea {2, 3, 2, 9});
    EXPECT_EQ(rowText(2), "ccX.......");
    const Cell erased = cell(2, 5);
    EXPECT_EQ(erased.pen.foreground, 1);
    EXPECT_EQ(erased.pen.flags.raw(), 0);
    EXPECT_EQ(PenFields::semanticRole.get(erased.pen.underline), 0u);
    EXPECT_EQ(PenFields::guarded.get(erased.pen.face), 0u);
}

TEST_F(RectangularAreas, EditsAtTheEdgesOfWideCharactersLeaveNoHalves)
{
    setSize(6, 10);
    writeText(0, "abcdefghij");
    // W covers columns 2 and 3, V covers 6 and 7. Erasing 3 to 6 takes one half of each, so
    // columns 2 and 7 must be blanked too.
    writeWide(0, 2, 'W');
    writeWide(0, 6, 'V');
    // Starting on the right half of W and ending on the left half of V.
    Screen::rectErase(terminal, RectArea {0, 3, 0, 6});
    EXPECT_EQ(rowShape(0), "ab......ij");

    writeText(1, "abcdefghij");
    writeWide(1, 2, 'W');
    // Only the right half of W is overwritten; its lead at column 2 turns blank instead of
    // standing alone.
    Screen::rectFill(terminal, RectArea {1, 3, 1, 3}, 'X');
    EXPECT_EQ(rowShape(1), "ab.Xefghij");
}

TEST_F(RectangularAreas, SelectiveEraseKeepsProtectedCellsAndTheOthersAttributes)
{
    setSize(6, 10);
    Pen styled = defaultPen;
    styled.background = 5;
    styled.flags.insert(VT::Attribute::underline);
    PenFields::underlineStyle.set(styled.decoration, 2);
    PenFields::semanticRole.set(styled.underline, 2);
    Pen protectedPen = styled;
    protectedPen.flags.insert(VT::Attribute::protected_);
    // Row 0 holds six letters, with only column 2 protected. The erase covers columns 1 to 4, so
    // columns 0, 2 and 5 keep their letter.
    for (int column = 0; column < 6; ++column)
        grid().setCell(RowIndex(0), ColumnIndex(column), Cell {'a', column == 2 ? protectedPen : styled, 0, 7, 0});
    // The lead at column 4 is inside the area and its continuation at column 5 is outside, yet
    // both have to go.
    writeWide(1, 4, 'W', styled);

    Screen::rectSelectiveErase(terminal, RectArea {0, 1, 1, 4});
    EXPECT_EQ(rowText(0), "a.a..a....");
    // A selective erase takes the character, its link and its semantic role, but leaves
    // background, underline and underline style as they were. That differs from the plain erase,
    // which applies the current pen's colours.
    const Cell cleared = cell(0, 1);
    EXPECT_EQ(cleared.codePoint, 0u);
    EXPECT_EQ(cleared.linkID, 0);
    EXPECT_EQ(cleared.pen.background, 5);
    EXPECT_TRUE(cleared.pen.flags.contains(VT::Attribute::underline));
    EXPECT_EQ(PenFields::underlineStyle.get(cleared.pen.decoration), 2u);
    EXPECT_EQ(PenFields::semanticRole.get(cleared.pen.underline), 0u);
    EXPECT_EQ(cell(0, 2).pen.flags.raw(), protectedPen.flags.raw()) << "protected cells are untouched";
    EXPECT_EQ(rowShape(1), "..........") << "the wide character's continuation went with its lead";
    EXPECT_FALSE(isMulticellCell(cell(1, 5)));
}

TEST_F(RectangularAreas, CopyReadsTheSourceBeforeWriting)
{
    setSize(6, 10);
    fillScreen();
    // One row down onto itself: every destination row gets the row above as it was.
    Screen::rectCopy(terminal, RectArea {0, 0, 3, 9}, 2, 1);
    EXPECT_EQ(rowText(0), "aaaaaaaaaa");
    EXPECT_EQ(rowText(1), "aaaaaaaaaa");
    EXPECT_EQ(rowText(2), "bbbbbbbbbb");
    EXPECT_EQ(rowText(4), "dddddddddd");
    EXPECT_EQ(rowText(5), "ffffffffff");

    // Partly off the right and bottom edges: only what lands on the screen is copied.
    writeText(0, "0123456789");
    // The target is row 5, column 7, where only three of the ten digits fit before the right edge.
    Screen::rectCopy(terminal, RectArea {0, 0, 0, 9}, 6, 8);
    EXPECT_EQ(rowText(5), "fffffff012");

    // A wide character whose continuation is not copied loses its lead too.
    writeText(0, "abcdefghij");
    writeWide(0, 4, 'W');
    // Columns 2 to 4 hold c, d and the lead of W. The continuation at column 5 is not in the
    // source, so the third copied cell becomes blank.
    Screen::rectCopy(terminal, RectArea {0, 2, 0, 4}, 2, 1);
    EXPECT_EQ(rowShape(1), "cd.aaaaaaa");
}

TEST_F(RectangularAreas, CopyOfAWideSourceIsCappedAtTheFirst1024Columns)
{
    setSize(4, 1024);
    // The source claims 1501 columns on a screen of 1024; the copy must stop at the last real one.
    writeText(0, std::string(1024, 'x'));
    // The handler clamps to the screen; a wider source can only come from a direct caller.
    Screen::rectCopy(terminal, RectArea {0, 0, 0, 1500}, 2, 1);
    EXPECT_EQ(rowText(1), std::string(1024, 'x'));
}

TEST_F(RectangularAreas, AttributeChangesFollowTheExtent)
{
    setSize(6, 30);
    fillScreen();
    const RectArea area {2, 10, 4, 20};
    auto bold = [&](int row, int column) { return cell(row, column).pen.flags.contains(VT::Attribute::bold); };

    // The two masks are the flags to set and the flags to clear. As a stream, the change runs from
    // row 2, column 10 to the end of that row, over all of row 3, and on row 4 up to column 20.
    Screen::rectChangeAttributes(terminal, area, flagOf(VT::Attribute::bold), 0, Screen::AttributeExtent::stream);
    EXPECT_FALSE(bold(2, 9));
    EXPECT_TRUE(bold(2, 10));
    EXPECT_TRUE(bold(2, 29));
    EXPECT_TRUE(bold(3, 0));
    EXPECT_TRUE(bold(4, 20));
    EXPECT_FALSE(bold(4, 21));
    EXPECT_FALSE(bold(5, 0));

    // Bold is removed everywhere first; otherwise cells left from the stream change would hide a
    // mistake in the rectangle case, where each row changes only in columns 10 to 20.
    Screen::rectChangeAttributes(terminal, RectArea {0, 0, 5, 29}, 0, flagOf(VT::Attribute::bold),
                                 Screen::AttributeExtent::stream);
    Screen::rectChangeAttributes(terminal, area, flagOf(VT::Attribute::bold), 0, Screen::AttributeExtent::rectangle);
    EXPECT_FALSE(bold(2, 21));
    EXPECT_FALSE(bold(3, 0));
    EXPECT_TRUE(bold(3, 15));
    EXPECT_TRUE(bold(4, 10));
}

TEST_F(RectangularAreas, UnderlineStyleFollowsTheUnderlineFlag)
{
    setSize(6, 10);
    writeText(0, "abcdefghij");
    Pen curly = defaultPen;
    // One cell starts with underline style 3 and its neighbours with none, so setting the flag
    // must supply style 1 only where no style exists. Clearing the flag must reset the style as
    // well.
    curly.flags.insert(VT::Attribute::underline);
    PenFields::underlineStyle.set(curly.decoration, 3);
    grid().setCell(RowIndex(0), ColumnIndex(5), Cell {'c', curly, 0, 0, 0});
    const RectArea area {0, 0, 0, 9};
    const std::uint16_t underline = flagOf(VT::Attribute::underline);

    Screen::rectChangeAttributes(terminal, area, underline, 0, Screen::AttributeExtent::stream);
    EXPECT_EQ(PenFields::underlineStyle.get(cell(0, 0).pen.decoration), 1u) << "single underline by default";
    EXPECT_EQ(PenFields::underlineStyle.get(cell(0, 5).pen.decoration), 3u) << "a style already there stays";
    Screen::rectChangeAttributes(terminal, area, 0, underline, Screen::AttributeExtent::stream);
    EXPECT_EQ(PenFields::underlineStyle.get(cell(0, 5).pen.decoration), 0u);

    // Reversing the same flags twice has to give back the identical cell, so the toggle may not
    // disturb any other field.
    const Cell before = cell(0, 3);
    const auto toggles = AttributeSet::fromRaw(flagOf(VT::Attribute::inverse) | flagOf(VT::Attribute::blink));
    Screen::rectReverseAttributes(terminal, area, toggles, Screen::AttributeExtent::stream);
    EXPECT_TRUE(cell(0, 3).pen.flags.contains(VT::Attribute::inverse));
    Screen::rectReverseAttributes(terminal, area, toggles, Screen::AttributeExtent::stream);
    EXPECT_EQ(cell(0, 3), before);
}
