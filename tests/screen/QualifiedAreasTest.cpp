/*
 * Exercises the boundaries that divide a screen into qualified areas, and the tab-stop fields that
 * are erased and justified in a similar way. An area runs from its boundary to just before the
 * next one, or to the end of the screen, so the tests place boundaries through the cursor and then
 * erase from a chosen cursor position. Boundaries are kept per screen, in reading order, and must
 * move with rows that scroll or are deleted. Letter-filled rows make the exact extent of each
 * erase visible.
 */
#include "screen/Editing.h"
#include "screen/QualifiedAreas.h"
#include "screen/Scrolling.h"
#include "screen/TerminalFixture.h"
#include "vt/BytePipeline.h"
#include "vt/TabStops.h"

#include <fmt/format.h>

#include <utility>

using namespace Halcyrune;
using Screen::AreaProtection;
using Screen::QualifiedAreaStore;

namespace {

class QualifiedAreas : public Testing::TerminalTest {
protected:
    void define(int row, int column, AreaProtection protection = AreaProtection::unprotected)
    {
        cursorAt(row, column);
        Screen::defineQualifiedArea(terminal, protection);
    }

    // The active screen's boundaries as (row, column) pairs, protected ones with a negative column.
    std::vector<std::pair<int, int>> boundaries(ScreenMode screen = ScreenMode::primary)
    {
        std::vector<std::pair<int, int>> list;
        const int s = Halcyrune::screenIndex(screen);
        for (std::uint32_t i = 0; i < terminal.qualifiedAreas.counts[s]; ++i) {
            const std::uint32_t entry = terminal.qualifiedAreas.entries[s][i];
            const int column = QualifiedAreaStore::columnOf(entry);
            // Subtracting one keeps a protected column 0 apart from an unprotected one: column 0
            // becomes -1 and column 7 becomes -8.
            list.emplace_back(QualifiedAreaStore::rowOf(entry), QualifiedAreaStore::isProtected(entry) ? -column - 1 : column);
        }
        return list;
    }

    void fillScreen()
    {
        for (int r = 0; r < terminal.rows; ++r)
            writeText(r, std::string(static_cast<std::size_t>(terminal.columns), static_cast<char>('a' + r % 26)));
    }

};

} // namespace

TEST_F(QualifiedAreas, BoundariesStaySortedAndAtMostSixtyFour)
{
    define(5, 3);
    define(2, 7, AreaProtection::protected_);
    define(5, 1);
    define(5, 3, AreaProtection::protected_); // same place: only the protection changes
    using Boundaries = std::vector<std::pair<int, int>>;
    EXPECT_EQ(boundaries(), (Boundaries {{2, -8}, {5, 1}, {5, -4}}));

    // Three boundaries exist so far, since the repeated place added none. These 61, on rows 10 to
    // 17, bring the count to exactly 64.
    for (int i = 0; i < 61; ++i)
        define(10 + i / 8, i % 8 * 10);
    ASSERT_EQ(terminal.qualifiedAreas.counts[0], 64u);
    // With the table full, this one pushes out the boundary at row 2, column 7, which leaves row
    // 5, column 1 in front.
    define(23, 79);
    EXPECT_EQ(terminal.qualifiedAreas.counts[0], 64u);
    EXPECT_EQ(boundaries().front(), std::make_pair(5, 1)) << "the earliest boundary made room";
    EXPECT_EQ(boundaries().back(), std::make_pair(23, 79));
    // A new earliest boundary on a full screen replaces the old earliest one.
    define(0, 0);
    EXPECT_EQ(boundaries().front(), std::make_pair(0, 0));
    EXPECT_EQ(boundaries()[1], std::make_pair(5, -4));
    EXPECT_EQ(terminal.qualifiedAreas.counts[1], 0u) << "the other screen is untouched";
}

TEST_F(QualifiedAreas, APendingWrapStartsTheAreaOnTheNextRow)
{
    // With a wrap pending at column 79, the next character would go to row 6, column 0, so the
    // area starts there. The boundary on the last row keeps its place.
    state().pendingWrap = 1;
    define(5, 79);
    define(23, 79);
    using Boundaries = std::vector<std::pair<int, int>>;
    EXPECT_EQ(boundaries(), (Boundaries {{6, 0}, {23, 79}}));

    // While the status line is active no boundary is added, so the count stays at two.
    terminal.statusLineActive = 1;
    define(1, 1);
    EXPECT_EQ(boundaries().size(), 2u);
}

TEST_F(QualifiedAreas, BoundariesFollowShiftedAndScrolledRows)
{
    define(1, 0);
    define(10, 4);
    define(20, 0);
    // Rows 10 and 20 become 7 and 17; row 1 would become -2, so its boundary is dropped.
    Screen::scrollRegionUp(terminal, 3);
    using Boundaries = std::vector<std::pair<int, int>>;
    EXPECT_EQ(boundaries(), (Boundaries {{7, 4}, {17, 0}}));

    // Inside a region: boundaries that would leave it are dropped.
    state().marginTop = 5;
    // Only rows 5 to 15 move: the boundary on row 7 goes to 11, while row 17 lies below the region
    // and stays.
    state().marginBottom = 15;
    Screen::scrollRegionDown(terminal, 4);
    EXPECT_EQ(boundaries(), (Boundaries {{11, 4}, {17, 0}}));
    // Deleting lines moves only rows from the cursor row down. Row 11 would go to 9, above row 10
    // where the shift starts, so that boundary goes with the deleted text.
    state().cursorRow = 10;
    Screen::deleteLines(terminal, 2);
    EXPECT_EQ(boundaries(), (Boundaries {{17, 0}})) << "row 11 moved to 9";
}

TEST_F(QualifiedAreas, EraseInAreaStaysInsideTheCursorsArea)
{
    setSize(6, 10);
    fillScreen();
    define(1, 4);
    define(3, 2);
    // Both rows are erased through their last column, so neither may still claim to continue on
    // the next row.
    state().wrappedView[1] = true;
    state().wrappedView[2] = true;

    // EA 0 from the cursor to just before the next boundary, rows below included.
    cursorAt(1, 6);
    // The area runs from row 1, column 4 to row 3, column 1. Erasing from column 6 leaves six
    // letters on row 1, empties row 2 and clears two cells of row 3.
    Screen::eraseInArea(terminal, 0);
    EXPECT_EQ(trimmedRow(1), "bbbbbb");
    EXPECT_EQ(trimmedRow(2), "");
    EXPECT_EQ(trimmedRow(3), "..dddddddd");
    EXPECT_FALSE(state().wrappedView[1]);
    EXPECT_FALSE(state().wrappedView[2]);

    fillScreen();
    cursorAt(4, 5);
    // Mode 1 erases from the boundary at row 3, column 2 up to and including the cursor, hence six
    // blanks on row 4.
    Screen::eraseInArea(terminal, 1);
    EXPECT_EQ(trimmedRow(3), "dd");
    EXPECT_EQ(trimmedRow(4), "......eeee");
    Screen::eraseInArea(terminal, 2);
    EXPECT_EQ(trimmedRow(5), "") << "the last area runs to the end of the screen";

    // Before the first boundary nothing happens.
    fillScreen();
    // Column 3 is one short of the boundary at column 4, so the cursor is in no area.
    cursorAt(1, 3);
    Screen::eraseInArea(terminal, 2);
    EXPECT_EQ(trimmedRow(1), "bbbbbbbbbb");
}

TEST_F(QualifiedAreas, ProtectedAreasAreErasedOnlyWithERM)
{
    setSize(6, 10);
    fillScreen();
    define(2, 0, AreaProtection::protected_);
    cursorAt(2, 5);
    Screen::eraseInArea(terminal, 2);
    EXPECT_EQ(trimmedRow(2), "cccccccccc");
    terminal.eraseMode = 1;
    Screen::eraseInArea(terminal, 2);
    EXPECT_EQ(trimmedRow(2), "");
}

TEST_F(QualifiedAreas, FieldsRunBetweenTabStops)
{
    terminal.tabStops.reset();
    terminal.tabStops.set(8);
    terminal.tabStops.set(16);
    writeText(0, std::string(24, 'x'));
    cursorAt(0, 10);
    // The pair is half open: the field covers columns 8 to 15, and the stop at 16 belongs to the
    // next one.
    ASSERT_EQ(VT::activeCharacterField(terminal), std::make_optional(std::pair {8, 16}));
    VT::eraseInField(terminal, 2);
    EXPECT_EQ(rowText(0).substr(0, 24), "xxxxxxxx........xxxxxxxx");

    writeText(0, std::string(24, 'x'));
    // From the cursor at column 10, mode 0 clears columns 10 to 15. Mode 1 below clears 8 to 10,
    // the cursor's cell included.
    VT::eraseInField(terminal, 0);
    EXPECT_EQ(rowText(0).substr(0, 24), "xxxxxxxxxx......xxxxxxxx");
    writeText(0, std::string(24, 'x'));
    VT::eraseInField(terminal, 1);
    EXPECT_EQ(rowText(0).substr(0, 24), "xxxxxxxx...xxxxxxxxxxxxx");

    // Without a stop to the right (or to the left) there is no field.
    writeText(0, std::string(24, 'x'));
    cursorAt(0, 20);
    EXPECT_FALSE(VT::activeCharacterField(terminal));
    VT::eraseInField(terminal, 2);
    VT::justifyActiveField(terminal);
    EXPECT_EQ(rowText(0).substr(0, 24), std::string(24, 'x'));
    EXPECT_EQ(state().cursorColumn, 20);
    cursorAt(0, 5);
    EXPECT_FALSE(VT::activeCharacterField(terminal));
}

TEST_F(QualifiedAreas, JustifyMovesTheFieldTextAgainstTheNextStop)
{
    terminal.tabStops.reset();
    terminal.tabStops.set(8);
    terminal.tabStops.set(16);
    // The field is columns 8 to 15, so two letters pushed against its end land on 14 and 15, and
    // the cursor moves to the stop at 16.
    writeText(0, "ab", 8);
    cursorAt(0, 10);
    state().pendingWrap = 1;
    terminal.alignedTabPending = 1;

    VT::processBytes(&terminal, "\x1bI"); // HTJ
    EXPECT_EQ(rowText(0).substr(0, 18), "..............ab..");
    EXPECT_EQ(state().cursorColumn, 16);
    EXPECT_EQ(state().pendingWrap, 0);
    EXPECT_EQ(terminal.alignedTabPending, 0) << "the aligned-tab string being written ends";
}
