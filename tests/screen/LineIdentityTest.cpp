/*
 * Tests logical positions, which name a line and an offset within it so that a place can be found
 * again after rows have moved. A line in history is named through its line number, while a line on
 * screen is given an anonymous name and a pin that records its absolute row. Where a test moves
 * rows, it changes the store and the grid by hand and then calls the notePositions function for
 * that change; a reflow is instead enclosed by a begin and a finish call. Resolving a position
 * yields a row, counted from the oldest history row, and a column, or an error telling why the
 * line cannot be found.
 */
#include <gtest/gtest.h>

#include "screen/LineIdentity.h"
#include "screen/PositionMaintenance.h"
#include "screen/RowSpace.h"
#include "screen/ScreenTestSupport.h"
#include "vt/Terminal.h"

using namespace Halcyrune;
using namespace Halcyrune::Screen;
using namespace Halcyrune::ScreenTest;

namespace {

// A terminal whose rows the tests write directly: history through the store, the screen
// through the grid's rows.
struct PositionsTest : testing::Test {
    Terminal terminal;

    int history() const { return terminal.lineStore ? terminal.lineStore->count : 0; }

    // Creates the store on first use. The scrollback limit and the number base are read at that
    // moment, so a test has to set them before its first scroll.
    LineStore& store()
    {
        if (!terminal.lineStore) {
            terminal.lineStore = std::make_unique<LineStore>();
            terminal.lineStore->init(terminal.scrollbackLimit);
            terminal.lineStore->restartNumbering(terminal.lineNumberBase, LineStore::LineContinuity::starts);
        }
        return *terminal.lineStore;
    }

    // Replaces the whole row, its flags included, and takes the text's length as the filled width.
    // Rows with wide characters or gaps are therefore copied in by the tests themselves, which set
    // filled by hand.
    void writeRow(int row, std::u32string_view text, bool wrapped = false, ScreenMode screen = ScreenMode::primary)
    {
        CellGrid& grid = *terminal.grid;
        const int s = screenIndex(screen);
        Cell* cells = grid.rowPtrAt(s, row);
        const std::vector<Cell> content = textRow(text, grid.columnCount);
        std::copy(content.begin(), content.end(), cells);
        RowState& state = grid.rowStateAt(s, row);
        state.filled = static_cast<int>(text.size());
        state.meta.flags = static_cast<std::uint8_t>(wrapped ? RowFlag::wrapped : 0);
    }

    std::u32string rowText(int screenRow) const
    {
        std::u32string text;
        for (const Cell& cell : terminal.grid->rowCells(screenRow))
            text += cell.codePoint ? static_cast<char32_t>(cell.codePoint) : U' ';
        // For a blank row find_last_not_of returns npos, and npos + 1 wraps to 0, so the result is
        // an empty string.
        return text.substr(0, text.find_last_not_of(U' ') + 1);
    }

    // A full-screen scroll: the top row enters history, the rest move up, a blank row comes in.
    void scrollUp(int count = 1)
    {
        // Pins need no update here. Screen row r has the absolute index endIndex + r, so when the
        // top row is appended and the others move up by one, each line keeps its index.
        CellGrid& grid = *terminal.grid;
        for (int k = 0; k < count; ++k) {
            // Read before the rows move, because the loop below overwrites the state of row 0.
            // Without the flag, history would split a wrapped line in two.
            const bool wrapped = grid.rowStateAt(0, 0).meta.flags & RowFlag::wrapped;
            store().append(grid.rowPtrAt(0, 0), grid.columnCount, LineAttribute::single, 0, wrapped, false);
            // Runs from top to bottom so that each row is copied before it is overwritten.
            for (int r = 0; r + 1 < grid.rowCount; ++r) {
                std::copy_n(grid.rowPtrAt(0, r + 1), grid.columnCount, grid.rowPtrAt(0, r));
                grid.rowStateAt(0, r) = grid.rowStateAt(0, r + 1);
            }
            writeRow(grid.rowCount - 1, U"");
        }
    }

    // Writes lines on the screen and scrolls them into history, one per row.
    void pushHistory(std::initializer_list<std::u32string_view> lines)
    {
        for (std::u32string_view line : lines) {
            // Overwrites whatever is in row 0, and the scroll moves the other screen rows up as
            // well, so tests push history before they write the screen rows they care about.
            writeRow(0, line);
            scrollUp();
        }
    }

    CellLocation at(int row, int column) const { return CellLocation{row, column}; }
    std::uint64_t primaryPinCount() const
    {
        return terminal.lineIdentity ? terminal.lineIdentity->primaryPins.pins.size() : 0;
    }
};

} // namespace

TEST_F(PositionsTest, HistoryPositionNeedsNoPinAndSurvivesScrolling)
{
    // Set before the first push, because the store takes its limit when it is created.
    terminal.scrollbackLimit = 6;
    pushHistory({U"zero", U"one", U"two", U"three"});
    ASSERT_EQ(history(), 4);
    const auto position = capturePosition(terminal, 2, 1, 7);
    ASSERT_TRUE(position);
    EXPECT_EQ(position->line, 2u);
    EXPECT_EQ(position->offset, 1u);
    EXPECT_EQ(position->tag, 7);
    // The line has a number of its own in the store, so its name needs no pin to be found again.
    EXPECT_EQ(primaryPinCount(), 0u);

    pushHistory({U"four", U"five", U"six", U"seven"}); // two rows evicted
    ASSERT_EQ(history(), 6);
    const auto resolved = resolvePosition(terminal, *position, RevisionCheck::exact);
    ASSERT_TRUE(resolved);
    // Eight lines with a limit of six leave "two" as the oldest, so the position is now in row 0.
    // The line's number did not change with the eviction.
    EXPECT_EQ(*resolved, at(0, 1));

    pushHistory({U"eight"}); // "two" evicted
    const auto gone = resolvePosition(terminal, *position, RevisionCheck::exact);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error(), PositionError::gone);
}

TEST_F(PositionsTest, ScreenPositionPinsItsLineOnce)
{
    writeRow(3, U"hello world");
    const auto first = capturePosition(terminal, 3, 6, 0);
    ASSERT_TRUE(first);
    // The bit separates anonymous names from names given through line numbers, so the two cannot
    // be confused.
    EXPECT_NE(first->line & anonymousNameBit, 0u);
    EXPECT_EQ(primaryPinCount(), 1u);
    // Another column of the same line finds the existing pin. The column is part of the position,
    // not of the pin.
    const auto again = capturePosition(terminal, 3, 2, 0);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->line, first->line);
    EXPECT_EQ(primaryPinCount(), 1u);
    EXPECT_TRUE(hasActivePins(terminal));

    // The pin follows the line into history as the screen scrolls.
    scrollUp(5);
    const auto resolved = resolvePosition(terminal, *first, RevisionCheck::exact);
    ASSERT_TRUE(resolved);
    // The line was in row 3 and five rows went into history, so it is row 3 of 5, which is
    // history() - 2.
    EXPECT_EQ(*resolved, at(history() - 2, 6));
}

TEST_F(PositionsTest, WrappedLinesCountFromTheirFirstRow)
{
    const int columns = terminal.grid->columnCount;
    writeRow(2, std::u32string(static_cast<std::size_t>(columns), U'a'), true);
    writeRow(3, U"bcdef");
    const auto position = capturePosition(terminal, 3, 2, 0);
    ASSERT_TRUE(position);
    // The first row contributes all its columns, so column 2 of the second row is offset columns +
    // 2. Counting from the start of the line keeps the offset valid when the line is wrapped
    // elsewhere.
    EXPECT_EQ(position->offset, static_cast<std::uint32_t>(columns + 2));
    EXPECT_EQ(*resolvePosition(terminal, *position, RevisionCheck::exact), at(3, 2));
    // The pin marks the row where the line starts, row 2, and not the captured row 3.
    EXPECT_EQ(terminal.lineIdentity->primaryPins.pins[0].row, 2u);
}

TEST_F(PositionsTest, RightHalfOfAWideCharacterResolvesToItsLead)
{
    std::vector<Cell> row = textRow(U"ab", terminal.grid->columnCount);
    // The wide character takes columns 2 and 3, so a capture on column 3 moves back to its lead in
    // column 2.
    putWide(row, 2, U'\u4e2d');
    row[4] = cellOf(U'c');
    std::copy(row.begin(), row.end(), terminal.grid->rowPtrAt(0, 1));
    // The cells were copied in without writeRow, so the filled width is set here: two letters, two
    // cells for the wide character and one more letter.
    terminal.grid->rowStateAt(0, 1).filled = 5;
    const auto position = capturePosition(terminal, 1, 3, 0);
    ASSERT_TRUE(position);
    EXPECT_EQ(position->offset, 2u);
    EXPECT_EQ(*resolvePosition(terminal, *position, RevisionCheck::exact), at(1, 2));
}

TEST_F(PositionsTest, PositionsPastTheTextKeepTheirDistance)
{
    writeRow(4, U"short");
    const auto position = capturePosition(terminal, 4, 10, 0);
    ASSERT_TRUE(position);
    // The text has five characters, so column 10 splits into offset 5, the end of the text, and 5
    // columns beyond it. Resolving adds both up again.
    EXPECT_EQ(position->offset, 5u);
    EXPECT_EQ(position->excess, 5u);
    EXPECT_EQ(*resolvePosition(terminal, *position, RevisionCheck::exact), at(4, 10));

    // A gap inside the text: written cells are counted, the gap is kept as excess.
    std::vector<Cell> row = textRow(U"ab", terminal.grid->columnCount);
    row[6] = cellOf(U'z');
    std::copy(row.begin(), row.end(), terminal.grid->rowPtrAt(0, 6));
    // The filled width runs up to and including the 'z' in column 6, so the gap counts as part of
    // the row.
    terminal.grid->rowStateAt(0, 6).filled = 7;
    const auto inGap = capturePosition(terminal, 6, 4, 0);
    ASSERT_TRUE(inGap);
    // Two written cells precede column 4, which gives offset 2, and the remaining 4 - 2 columns
    // become the excess.
    EXPECT_EQ(inGap->offset, 2u);
    EXPECT_EQ(inGap->excess, 2u);
    EXPECT_EQ(*resolvePosition(terminal, *inGap, RevisionCheck::exact), at(6, 4));

    // Far past the text of the last column: clamped.
    const auto clamped = capturePosition(terminal, 4, 5000, 0);
    ASSERT_TRUE(clamped);
    // The capture accepts the large column; it is the resolve that limits the result to the last
    // column.
    EXPECT_EQ(resolvePosition(terminal, *clamped, RevisionCheck::exact)->column, terminal.grid->columnCount - 1);
}

TEST_F(PositionsTest, CaptureAndResolveFailures)
{
    EXPECT_EQ(capturePosition(terminal, -1, 0, 0).error(), PositionError::unavailable);
    // With 24 screen rows and no history the valid rows are 0 to 23, so 24 is the first one past
    // the end.
    EXPECT_EQ(capturePosition(terminal, 24, 0, 0).error(), PositionError::unavailable);

    writeRow(0, U"primary");
    const auto primary = capturePosition(terminal, 0, 0, 0);
    ASSERT_TRUE(primary);
    // Only the active screen changes here. The position still belongs to the primary buffer, so it
    // is refused instead of being applied to the alternate one.
    terminal.activeScreenIndex = 1;
    EXPECT_EQ(resolvePosition(terminal, *primary, RevisionCheck::exact).error(), PositionError::otherBuffer);
    terminal.activeScreenIndex = 0;

    LogicalPosition unknown = *primary;
    // No pin carries this name. For an anonymous name that means unavailable, whereas gone is
    // reported for lines evicted from history.
    unknown.line = anonymousNameBit | 999;
    EXPECT_EQ(resolvePosition(terminal, unknown, RevisionCheck::exact).error(), PositionError::unavailable);

    // A line that began in evicted history cannot be captured.
    terminal.scrollbackLimit = 2;
    const int columns = terminal.grid->columnCount;
    writeRow(0, std::u32string(static_cast<std::size_t>(columns), U'w'), true);
    writeRow(1, std::u32string(static_cast<std::size_t>(columns), U'x'), true);
    writeRow(2, U"end");
    // Three rows go into a store that holds two, so the first row of the wrapped line is evicted
    // and the front row continues a line whose start is lost.
    scrollUp(3);
    ASSERT_EQ(store().frontContinues, LineStore::LineContinuity::continues);
    // Row 1 holds "end", the last part of the cut line. Offsets count from the line's first row,
    // so no offset can be given any more.
    EXPECT_EQ(capturePosition(terminal, 1, 0, 0).error(), PositionError::gone);
}

TEST_F(PositionsTest, ShiftInPlaceMovesAndForgetsPins)
{
    writeRow(0, U"top line");
    writeRow(5, U"fifth line");
    const auto top = capturePosition(terminal, 0, 1, 0);
    const auto fifth = capturePosition(terminal, 5, 1, 0);
    ASSERT_TRUE(top && fifth);

    // Delete row 0 inside the full-screen region: everything below moves up one row.
    for (int r = 0; r < 23; ++r)
        writeRow(r, rowText(r + 1));
    writeRow(23, U"");
    // Called after the rows have moved: rows 0 to 23 went up by one. Pins inside the region
    // follow, and a pin whose row was pushed out at the top is forgotten.
    notePositionsShiftedInPlace(terminal, 0, 23, 1);

    EXPECT_EQ(*resolvePosition(terminal, *fifth, RevisionCheck::exact), at(4, 1));
    EXPECT_EQ(resolvePosition(terminal, *top, RevisionCheck::exact).error(), PositionError::unavailable);
}

TEST_F(PositionsTest, RewrittenLinesAreRevised)
{
    writeRow(5, U"content");
    const auto position = capturePosition(terminal, 5, 3, 0);
    ASSERT_TRUE(position);
    // The range includes both ends, so rows 6 to 8 do not touch the line in row 5.
    notePositionsRewritten(terminal, 6, 8); // elsewhere
    EXPECT_TRUE(resolvePosition(terminal, *position, RevisionCheck::exact));
    notePositionsRewritten(terminal, 5, 5);
    EXPECT_EQ(resolvePosition(terminal, *position, RevisionCheck::exact).error(), PositionError::revised);
    // The line is still pinned, and only its content stamp differs. A caller that ignores the
    // stamp gets the old place, whatever text stands there now.
    EXPECT_EQ(*resolvePosition(terminal, *position, RevisionCheck::ignore), at(5, 3));

    // A new capture carries the new stamp.
    const auto fresh = capturePosition(terminal, 5, 3, 0);
    EXPECT_TRUE(resolvePosition(terminal, *fresh, RevisionCheck::exact));

    // Replacing the screen revises its pinned lines in one call, without naming rows.
    notePositionsScreenReplaced(terminal, Buffer::primary);
    EXPECT_EQ(resolvePosition(terminal, *fresh, RevisionCheck::exact).error(), PositionError::revised);
}

TEST_F(PositionsTest, RetiringHistoryMakesOldPositionsGone)
{
    pushHistory({U"a", U"b", U"c"});
    const auto old = capturePosition(terminal, 1, 0, 0);
    ASSERT_TRUE(old);
    writeRow(0, U"on screen");
    const auto onScreen = capturePosition(terminal, history(), 2, 0);
    ASSERT_TRUE(onScreen);

    // The store is emptied first, then the names are retired, so retireHistory finds the history
    // already gone.
    store().clear();
    retireHistory(terminal);
    EXPECT_EQ(terminal.historyEpoch, 2u);
    // The three lines had numbers 0 to 2, so numbering goes on at 3 and no old number is used
    // twice.
    EXPECT_EQ(terminal.lineNumberBase, 3u);
    EXPECT_EQ(resolvePosition(terminal, *old, RevisionCheck::exact).error(), PositionError::gone);
    // The line on screen is found through its pin, so it survives the loss of history. With no
    // history left, its row is now 0.
    EXPECT_EQ(*resolvePosition(terminal, *onScreen, RevisionCheck::exact), at(0, 2));

    // Lines entering history now get names above every old one.
    pushHistory({U"d"});
    const auto renamed = capturePosition(terminal, 0, 0, 0);
    ASSERT_TRUE(renamed);
    // The name and the number are separate: the line has number 3, and its name lies above that of
    // every retired line.
    EXPECT_GT(renamed->line, old->line);
    EXPECT_EQ(lineNumberOf(terminal, renamed->line), 3u);
    EXPECT_EQ(*resolvePosition(terminal, *renamed, RevisionCheck::exact), at(0, 0));
}

TEST_F(PositionsTest, The2049thPinCollects)
{
    terminal.scrollbackLimit = 100;
    // The lambda captures a position first because lineIdentity does not exist until something
    // needs it, and the reference can be taken only afterwards.
    BufferPins& pins = [&]() -> BufferPins& {
        writeRow(0, U"x");
        capturePosition(terminal, 0, 0, 0);
        return terminal.lineIdentity->primaryPins;
    }();
    // Fill the pin list with pins that are gone (forgotten) or far outside the row space.
    while (pins.pins.size() < LineIdentity::pinLimit) {
        LinePin pin;
        pin.name = pins.nextAnonymous++ | anonymousNameBit;
        // Odd entries are live but point to row 1,000,000, which does not exist; even ones lie in
        // a real row but are already forgotten. A collection must therefore drop both kinds.
        pin.row = pins.pins.size() % 2 ? 1'000'000 : 1;
        pin.state = pins.pins.size() % 2 ? PinState::live : PinState::forgotten;
        ASSERT_TRUE(pins.pins.tryPushBack(pin));
    }
    writeRow(7, U"new");
    // The list is full, so adding this pin forces the collection. Only the first pin, still live
    // in row 0, is kept beside the new one.
    const auto position = capturePosition(terminal, 7, 0, 0);
    ASSERT_TRUE(position);
    EXPECT_EQ(pins.pins.size(), 2u); // the first pin and the new one
    EXPECT_EQ(*resolvePosition(terminal, *position, RevisionCheck::exact), at(7, 0));
}

TEST_F(PositionsTest, FullPinListDropsTheOldestHistoryPin)
{
    terminal.scrollbackLimit = 3000;
    for (int i = 0; i < 2048; ++i)
        pushHistory({U"line"});
    // Pin every history line by name clashes: pin the rows directly.
    for (int row = 0; row < 2048; ++row)
        ASSERT_TRUE(pinLine(terminal, Buffer::primary, store().oldestIndex() + static_cast<std::uint64_t>(row)));
    const LineID oldestName = terminal.lineIdentity->primaryPins.pins[0].name;
    // endIndex is one past the newest history row and thus the top row of the screen. All 2,048
    // pins are live and in range, so nothing can be collected, and one has to give way.
    ASSERT_TRUE(pinLine(terminal, Buffer::primary, store().endIndex)); // a screen row
    EXPECT_EQ(terminal.lineIdentity->primaryPins.pins.size(), 2048u);
    EXPECT_FALSE(findPin(terminal.lineIdentity->primaryPins, oldestName));
}

TEST_F(PositionsTest, FullPinListDropsCarriedPinsBeforeLivePins)
{
    terminal.scrollbackLimit = 3000;
    // A position someone holds on a line that becomes the oldest in history, then carried names for
    // the lines after it.
    writeRow(0, U"held");
    const auto held = capturePosition(terminal, 0, 2, 0);
    ASSERT_TRUE(held);
    // The held line enters history as its oldest row. Judged by age alone, its pin would be the
    // first to go.
    scrollUp();
    for (int i = 0; i < 2048; ++i)
        pushHistory({U"line"});
    BufferPins& pins = terminal.lineIdentity->primaryPins;
    // The held line keeps row 0, so the carried pins start at row 1, each on a row that exists. A
    // collection of dead pins would find nothing to remove.
    for (int row = 1; pins.pins.size() < LineIdentity::pinLimit; ++row) {
        LinePin pin;
        pin.name = pins.nextAnonymous++ | anonymousNameBit;
        pin.row = store().oldestIndex() + static_cast<std::uint64_t>(row);
        pin.state = PinState::carried;
        ASSERT_TRUE(pins.pins.tryPushBack(pin));
    }
    // A carried pin gives way although it is newer than the held one, so the position captured by
    // a caller keeps working.
    ASSERT_TRUE(pinLine(terminal, Buffer::primary, store().endIndex)); // a screen row
    EXPECT_EQ(pins.pins.size(), 2048u);
    EXPECT_EQ(*resolvePosition(terminal, *held, RevisionCheck::exact), at(0, 2));
}

TEST_F(PositionsTest, BandShiftSplitsTheLine)
{
    writeRow(10, U"0123456789");
    const auto inBand = capturePosition(terminal, 10, 4, 0);
    const auto outside = capturePosition(terminal, 10, 8, 0);
    ASSERT_TRUE(inBand && outside);

    // Scroll columns 3..5 of rows 5..15 up by two rows.
    CellGrid& grid = *terminal.grid;
    // Only columns 3 to 5 move, from row 10 to row 8. The other rows of the band are blank, so
    // nothing else needs copying.
    for (int c = 3; c <= 5; ++c) {
        grid.rowPtrAt(0, 8)[c] = grid.rowPtrAt(0, 10)[c];
        grid.rowPtrAt(0, 10)[c] = defaultBlankCell;
    }
    // Row 8 was blank, and its last written cell is now in column 5, so the filled width is 6.
    grid.rowStateAt(0, 8).filled = 6;
    notePositionsShiftedInBand(terminal, 5, 15, 3, 5, 2);

    // Column 4 moved with the band and is found in row 8, same column. Column 8 stayed in row 10,
    // so a single pin can no longer serve both positions.
    EXPECT_EQ(*resolvePosition(terminal, *inBand, RevisionCheck::exact), at(8, 4));
    EXPECT_EQ(*resolvePosition(terminal, *outside, RevisionCheck::exact), at(10, 8));
    // The part of the line left of the band must still be capturable after the split.
    const auto before = capturePosition(terminal, 10, 1, 0);
    EXPECT_EQ(*resolvePosition(terminal, *before, RevisionCheck::exact), at(10, 1));
}

TEST_F(PositionsTest, HistoryTailDeletedMovesLaterPins)
{
    pushHistory({U"a", U"b", U"c", U"d"});
    writeRow(1, U"screen");
    const auto onScreen = capturePosition(terminal, history() + 1, 3, 0);
    const auto inTail = capturePosition(terminal, 3, 0, 0);
    ASSERT_TRUE(onScreen && inTail);
    // Pin the tail line too, as a screen operation's capture would.
    ASSERT_TRUE(pinLine(terminal, Buffer::primary, store().oldestIndex() + 3));

    // Read before dropNewest, because the note needs the old end to see which rows were removed.
    const std::uint64_t oldEnd = store().endIndex;
    store().dropNewest(2);
    notePositionsHistoryTailDeleted(terminal, oldEnd);
    // Two history rows vanished above the line, so its absolute row drops from 5 to 3. Without the
    // correction the pin would point two rows too low.
    EXPECT_EQ(*resolvePosition(terminal, *onScreen, RevisionCheck::exact), at(history() + 1, 3));
    EXPECT_EQ(history(), 2);
    const auto& pins = terminal.lineIdentity->primaryPins.pins;
    // Counts the pin on "d", whose row was deleted; the pin of the screen line is still in use.
    EXPECT_EQ(std::count_if(pins.begin(), pins.end(), [](const LinePin& pin) { return pin.state == PinState::forgotten; }),
              1);
}

TEST_F(PositionsTest, LinesPulledFromHistoryKeepTheirNames)
{
    pushHistory({U"a", U"b", U"c", U"d"});
    const auto inHistory = capturePosition(terminal, 3, 0, 0); // "d", numbered
    ASSERT_TRUE(inHistory);
    ASSERT_EQ(inHistory->line & anonymousNameBit, 0u);

    // Pull the two newest rows back onto the screen, as a growing screen does.
    const std::uint64_t oldEnd = store().endIndex;
    // Runs from the bottom up so that each row is read before it is overwritten. The two top rows
    // are then free for "c" and "d".
    for (int r = 23; r >= 2; --r)
        writeRow(r, rowText(r - 2));
    writeRow(0, U"c");
    writeRow(1, U"d");
    store().dropNewest(2);
    // The lines left the store, which can no longer find them by number, so pins have to carry
    // their old names onto the screen.
    notePositionsPulledFromHistory(terminal, oldEnd);

    EXPECT_EQ(*resolvePosition(terminal, *inHistory, RevisionCheck::exact), at(history() + 1, 0));
    // When it scrolls back into history under a fresh name, the old name still finds it.
    scrollUp(3);
    // "a", "b", "c" and "d" are rows 0 to 3 again. The old name still leads to "d", although the
    // line got a new number on its second way in.
    EXPECT_EQ(*resolvePosition(terminal, *inHistory, RevisionCheck::exact), at(3, 0));
    const auto renamed = capturePosition(terminal, 3, 0, 0);
    ASSERT_TRUE(renamed);
    // Two names now stand for one line, and positions held under either must resolve to the same
    // row.
    EXPECT_GT(renamed->line, inHistory->line);
    EXPECT_EQ(*resolvePosition(terminal, *renamed, RevisionCheck::exact), at(3, 0));
}

TEST_F(PositionsTest, BlankRowsAtTheSeamPushPinsDown)
{
    pushHistory({U"a", U"b", U"c"});
    writeRow(2, U"screen");
    const auto onScreen = capturePosition(terminal, history() + 2, 1, 0);
    ASSERT_TRUE(onScreen);
    const std::uint64_t pinnedRow = terminal.lineIdentity->primaryPins.pins[0].row;
    // Neither the store nor the grid is changed here, so the pins are checked directly instead of
    // being resolved.
    notePositionsBlankRowsInsertedAtSeam(terminal, 1, 2);
    const auto& pins = terminal.lineIdentity->primaryPins.pins;
    // The pinned line was at absolute row 3 + 2 = 5, and two blank rows above it move it to 7.
    EXPECT_EQ(pins[0].row, pinnedRow + 2);
    // "c" and the screen lines were carried under their names.
    bool carriedC = false;
    // "c" was line number 2 in row 2. Shifted by two rows, it is found in row 4 through a carried
    // pin that keeps its name, 2.
    for (const LinePin& pin : pins)
        carriedC = carriedC || (pin.state == PinState::carried && pin.name == 2 && pin.row == store().oldestIndex() + 4);
    EXPECT_TRUE(carriedC);
}

TEST_F(PositionsTest, ResizeForgetsPinsOutsideTheScreen)
{
    writeRow(20, U"low");
    const auto low = capturePosition(terminal, 20, 0, 0);
    writeRow(2, U"high");
    const auto high = capturePosition(terminal, 2, 0, 0);
    terminal.grid->resize(10, 80, Modes::ReflowMode::keepLines);
    // Called after the grid has its new size: row 20 no longer fits in ten rows and its pin is
    // forgotten, while row 2 stays.
    notePositionsResized(terminal);
    EXPECT_EQ(resolvePosition(terminal, *low, RevisionCheck::ignore).error(), PositionError::unavailable);
    EXPECT_TRUE(resolvePosition(terminal, *high, RevisionCheck::ignore));
}

TEST_F(PositionsTest, ReflowKeepsPositionsOnTheSameCharacter)
{
    const int columns = terminal.grid->columnCount;
    const std::u32string longLine = std::u32string(static_cast<std::size_t>(columns), U'a') + U"bcdefg";
    writeRow(4, longLine.substr(0, static_cast<std::size_t>(columns)), true);
    writeRow(5, longLine.substr(static_cast<std::size_t>(columns)));
    const auto position = capturePosition(terminal, 5, 3, 0); // on 'e'
    ASSERT_TRUE(position);

    PositionReflow reflow;
    // Must run before the rows are rewritten, as it records where the pinned lines are while the
    // old layout can still be counted.
    beginPositionReflow(terminal, reflow);
    ASSERT_EQ(reflow.places.size(), 1u);
    // Rows 0 to 3 are blank and count as one line each, so the line in rows 4 and 5 is number 4.
    // Rewrapping changes the rows but not this count.
    EXPECT_EQ(reflow.places[0].number, 4u);
    // The rewrap splits the line at 50 columns instead.
    writeRow(4, longLine.substr(0, 50), true);
    writeRow(5, longLine.substr(50));
    finishPositionReflow(terminal, reflow);
    // 'e' is character columns + 3 of the line. The first row now takes 50 of them, so with 80
    // columns it stands in column 33 of row 5.
    EXPECT_EQ(*resolvePosition(terminal, *position, RevisionCheck::ignore), at(5, columns + 3 - 50));
}

TEST_F(PositionsTest, ReflowCarriesLinesThatLeaveHistory)
{
    pushHistory({U"a", U"b", U"c", U"d"});
    const auto numbered = capturePosition(terminal, 3, 0, 0);
    ASSERT_TRUE(numbered);
    PositionReflow reflow;
    beginPositionReflow(terminal, reflow);
    // The four history lines have numbers 0 to 3, so the next to be given is 4.
    EXPECT_EQ(reflow.nextNumber, 4u);
    // The rewrap brings "d" back onto the screen.
    for (int r = 23; r >= 1; --r)
        writeRow(r, rowText(r - 1));
    writeRow(0, U"d");
    store().dropNewest(1);
    finishPositionReflow(terminal, reflow);
    // "d" is no longer in the store but in the top screen row, which is row 3 behind three history
    // rows, so the overall row is unchanged.
    EXPECT_EQ(*resolvePosition(terminal, *numbered, RevisionCheck::exact), at(3, 0));
    EXPECT_EQ(lineNumberOf(terminal, numbered->line), 3u);
}

TEST_F(PositionsTest, HardResetLeavesNoOldNameResolvable)
{
    pushHistory({U"a", U"b"});
    const auto numbered = capturePosition(terminal, 1, 0, 0);
    writeRow(0, U"screen");
    const auto pinned = capturePosition(terminal, history(), 0, 0);
    ASSERT_TRUE(numbered && pinned);

    // What has to outlast the reset is taken from the old terminal while its store and identity
    // still exist.
    const LineIdentityContinuation continuation = lineIdentityContinuation(terminal);
    // The epoch moves on only if numbered lines were given out in it. Here that holds, so it goes
    // from 1 to 2.
    const std::uint32_t epoch = terminal.historyEpoch + (hasNumberedHistoryInEpoch(terminal) ? 1 : 0);
    const std::uint64_t base = std::max(terminal.lineNumberBase, store().highestNumber);

    Terminal rebuilt;
    rebuilt.historyEpoch = epoch;
    rebuilt.lineNumberBase = base;
    restoreLineIdentity(rebuilt, continuation);
    EXPECT_EQ(rebuilt.historyEpoch, 2u);
    // Even with the revision check ignored, neither the numbered nor the pinned name may find a
    // line in the rebuilt terminal.
    EXPECT_FALSE(resolvePosition(rebuilt, *numbered, RevisionCheck::ignore));
    EXPECT_FALSE(resolvePosition(rebuilt, *pinned, RevisionCheck::ignore));

    // New numbered names start above the old ones.
    rebuilt.lineStore = std::make_unique<LineStore>();
    rebuilt.lineStore->init(100);
    // The numbering must start from the carried base. Starting at 0 would give new lines the
    // numbers of the old ones.
    rebuilt.lineStore->restartNumbering(rebuilt.lineNumberBase, LineStore::LineContinuity::starts);
    const std::vector<Cell> row = textRow(U"new", rebuilt.grid->columnCount);
    rebuilt.lineStore->append(row.data(), rebuilt.grid->columnCount, LineAttribute::single, 0, false, false);
    const auto fresh = capturePosition(rebuilt, 0, 0, 0);
    ASSERT_TRUE(fresh);
    EXPECT_GT(fresh->line, numbered->line);
    EXPECT_EQ(*resolvePosition(rebuilt, *fresh, RevisionCheck::exact), at(0, 0));
    const auto newPin = capturePosition(rebuilt, 1, 0, 0);
    // If the anonymous name were used again, the position from before the reset would resolve to
    // this unrelated line.
    EXPECT_NE(newPin->line, pinned->line);
}

TEST_F(PositionsTest, HistoryPositionsByLineNumber)
{
    pushHistory({U"zero", U"one", U"two"});
    const auto position = historyPosition(terminal, 1, 2);
    ASSERT_TRUE(position);
    EXPECT_EQ(position->line, 1u);
    EXPECT_EQ(*resolvePosition(terminal, *position, RevisionCheck::exact), at(1, 2));
    EXPECT_EQ(lineNumberOf(terminal, position->line), 1u);
    // An anonymous name stands for a pinned row, so there is no line number to give back.
    EXPECT_EQ(lineNumberOf(terminal, anonymousNameBit | 5), std::nullopt);
}

TEST_F(PositionsTest, AlternateRowAnchors)
{
    // The primary screen is active, and these anchors exist only for the alternate one.
    EXPECT_EQ(captureAlternateRow(terminal, 3).error(), PositionError::otherBuffer);
    terminal.activeScreenIndex = 1;
    const auto anchor = captureAlternateRow(terminal, 3);
    ASSERT_TRUE(anchor);
    EXPECT_EQ(anchor->buffer, Buffer::alternate);
    EXPECT_EQ(*resolveAlternateRow(terminal, *anchor, 0), 3);
    EXPECT_EQ(captureAlternateRow(terminal, 24).error(), PositionError::unavailable);

    // Once the buffer's positions are forgotten, an anchor is refused even though row 3 still
    // exists on that screen.
    forgetPositions(terminal, Buffer::alternate);
    EXPECT_EQ(resolveAlternateRow(terminal, *anchor, 0).error(), PositionError::unavailable);
    terminal.activeScreenIndex = 0;
    // The anchor is also forgotten by now, yet the wrong active screen is what gets reported, so
    // that check comes first.
    EXPECT_EQ(resolveAlternateRow(terminal, *anchor, 0).error(), PositionError::otherBuffer);
}

TEST(LineNames, FreshSegmentsKeepOldNamesAndGiveNewNumbersNewNames)
{
    Terminal terminal;
    terminal.lineStore = std::make_unique<LineStore>();
    LineStore& store = *terminal.lineStore;
    store.init(100);
    const std::vector<Cell> row = textRow(U"x", 10);
    for (int i = 0; i < 10; ++i)
        store.append(row.data(), 10, LineAttribute::single, 0, false, false);
    LineIdentity* identity = ensureIdentity(terminal);
    ASSERT_NE(identity, nullptr);
    // With a single segment, the name of a line equals its number.
    EXPECT_EQ(nameOfNumber(*identity, 4), 4u);

    identity->nextName = 7;
    startFreshLineNames(terminal); // numbers from 10 on get names from 11 on
    ASSERT_EQ(identity->segments.size(), 2u);
    EXPECT_EQ(nameOfNumber(*identity, 4), 4u);
    EXPECT_EQ(nameOfNumber(*identity, 10), 11u);
    EXPECT_EQ(numberOfName(*identity, 11), 10u);
    EXPECT_EQ(numberOfName(*identity, 4), 4u);
    // Number 9 has name 9 and number 10 has name 11. The skipped name 10 must be recognised as a
    // gap and not matched to a neighbouring line.
    EXPECT_EQ(nameGapOf(*identity, 10), NameGap::betweenSegments); // name 10 was never a line's

    // Renumbering the store keeps names and raises the floor.
    notePositionsRenumbered(terminal, 100);
    EXPECT_EQ(nameOfNumber(*identity, 104), 4u);
    EXPECT_EQ(nameOfNumber(*identity, 110), 11u);
    EXPECT_EQ(identity->nameFloor, 100u);
    EXPECT_EQ(numberOfName(*identity, 4), 104u);
}
