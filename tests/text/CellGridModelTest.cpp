/*
 * Drives a CellGrid through long random sequences of writes, erases, scrolls, screen switches and
 * paints, and repeats each edit on a Model that does it in the plainest way. Harness::step draws
 * one edit and applies it to both sides; Harness::check then compares them cell by cell, so a
 * wrong read on the active screen is reported at the step where it first appears. The test at the
 * end runs this for several grid sizes and seeds. All choices come from one seeded generator, so
 * adding, removing or reordering a draw changes the rest of the run.
 */
#include <gtest/gtest.h>

#include "text/CellGrid.h"
#include "text/GridFixture.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

using namespace Halcyrune;
using namespace Halcyrune::Testing;

// Random edits applied both to the grid and to a plain array of cells per screen. Whatever storage
// form the grid picks (compact rows, the deferred blank slot, the turned ring, parked band rows), it
// must read like the array, keep `filled` an honest bound, and record enough damage that a paint
// pass leaves its shadow equal to the screen.

namespace {

// The reference side: one full array of cells per screen, row after row, with index 0 for the
// primary screen and 1 for the alternate. It checks no bounds, so callers clip first.
struct Model {
    int rows = 0;
    int columns = 0;
    std::vector<Cell> cells[2];
    int active = 0;

    Cell& at(int screen, int row, int column)
    {
        return cells[screen][static_cast<std::size_t>(row) * columns + column];
    }
    Cell& at(int row, int column) { return at(active, row, column); }

    // Scrolls the inclusive rectangle by n rows, up when n is positive and down when negative.
    // With top 1, bottom 4 and n = 2, rows 1 and 2 take the old rows 3 and 4, and rows 3 and 4
    // become blank.
    void scrollRectangle(int top, int bottom, int left, int right, int n, const Cell& blank)
    {
        const int height = bottom - top + 1;
        // A count above the height acts like the height itself, where each source row falls
        // outside the rectangle and everything turns blank.
        const int m = std::min(std::abs(n), height);
        // Sources are read from a copy, because a downward scroll would otherwise read rows the
        // loop has already overwritten.
        const std::vector<Cell> before = cells[active];
        for (int row = top; row <= bottom; ++row) {
            const int from = n > 0 ? row + m : row - m;
            for (int column = left; column <= right; ++column)
                at(row, column) = from >= top && from <= bottom
                    ? before[static_cast<std::size_t>(from) * columns + column]
                    : blank;
        }
    }
};

class Harness {
public:
    // Both sides start out blank. The arrays are sized from the arguments but indexed with the
    // grid's own counts, so the sizes passed in must be ones that init doesn't enlarge.
    Harness(int rows, int columns, unsigned seed) : m_random(seed)
    {
        grid.init(rows, columns);
        model.rows = grid.rowCount;
        model.columns = grid.columnCount;
        for (auto& screen : model.cells)
            screen.assign(static_cast<std::size_t>(rows) * columns, defaultBlankCell);
        // Entry i stands for byte 0x20 + i. Every third entry leaves ASCII and the others map to
        // themselves, so one run mixes both: entry 1 gives 0x21, entry 3 gives 0x2503.
        for (int i = 0; i < runTranslationEntries; ++i)
            m_table[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(i % 3 == 0 ? 0x2500 + i : 0x20 + i);
        // This entry, for the digit 0, becomes a Hebrew letter, so translated runs can also bring
        // in right-to-left text.
        m_table[0x10] = 0x05D1;
    }

    // Applies one random edit to both sides, or nothing when the draw doesn't suit the edit. Cases
    // with several labels come up more often, and draws 18 and 19 fall to the default, so about
    // one step in ten paints.
    void step()
    {
        const int row = pick(0, model.rows - 1);
        // Runs may start up to two columns left of the grid or just past its right edge, which
        // exercises clipping at both ends. The row is always inside.
        const int column = pick(-2, model.columns + 1);
        switch (pick(0, 19)) {
        case 0:
        case 1:
        case 2: {
            const Cell cell = pick(0, 2) ? defaultBlankCell : textCell();
            const std::string text = randomText(pick(0, model.columns + 3));
            // Now and then the short writer, which leaves everything as it was when it declines.
            const std::uint64_t writesBefore = grid.writeCount;
            // The short writer is tried when the draw is 0, about one time in three. If it
            // accepts, the full writer must not run, as it would cover up whatever the short one
            // stored.
            if (pick(0, 2) != 0 || grid.writeShortASCIIRun(row, column, cell, text) == ShortRunWrite::declined) {
                ASSERT_EQ(grid.writeCount, writesBefore);
                grid.writeASCIIRun(row, column, cell, text);
            }
            writeModelRun(row, column, cell, text, nullptr);
            break;
        }
        case 3: {
            const Cell cell = textCell();
            const std::string text = randomText(pick(1, model.columns));
            grid.writeTranslatedRun(row, column, cell, text, m_table.data());
            writeModelRun(row, column, cell, text, m_table.data());
            break;
        }
        case 4: {
            // The single-cell calls get just columns inside the grid; clipping is left to the run
            // and range edits.
            if (column < 0 || column >= model.columns)
                break;
            Cell cell = pick(0, 1) ? textCell() : defaultBlankCell;
            cell.codePoint = pick(0, 3) ? static_cast<std::uint32_t>(pick(0x20, 0x7E)) : 0x05D0;
            if (pick(0, 1)) {
                grid.setCell(RowIndex(row), ColumnIndex(column), cell);
            } else {
                // setCellKnownDiff is called just for a cell that really changes, so an equal one
                // skips the step on both sides.
                if (model.at(row, column) == cell)
                    break;
                grid.setCellKnownDiff(RowIndex(row), ColumnIndex(column), cell);
            }
            model.at(row, column) = cell;
            break;
        }
        case 5: {
            const Cell cell = textCell();
            const int count = pick(-1, model.columns + 2);
            grid.fillCellRun(row, column, cell, count);
            // A count of 0 or -1 makes the loop empty. With 9 columns, column -2 and count 5 fill
            // columns 0 to 2.
            for (int c = std::max(column, 0); c < std::min(column + count, model.columns); ++c)
                model.at(row, c) = cell;
            break;
        }
        case 6: {
            const Cell blank = blankCell();
            // The last column is inclusive and may lie before the first or outside the grid, in
            // which case there may be nothing to erase.
            const int last = pick(-2, model.columns + 1);
            grid.eraseRowRange(row, column, last, blank);
            for (int c = std::max(column, 0); c <= std::min(last, model.columns - 1); ++c)
                model.at(row, c) = blank;
            break;
        }
        case 7: {
            std::vector<Cell> span(static_cast<std::size_t>(pick(0, model.columns)));
            for (Cell& cell : span)
                cell = pick(0, 3) ? textCell() : defaultBlankCell;
            // One span in four goes to the screen that isn't showing, through the overload that
            // names its screen.
            const bool inactive = pick(0, 3) == 0;
            const int screen = inactive ? 1 - model.active : model.active;
            if (inactive)
                grid.setRowSpan(screen == 1 ? ScreenMode::alternate : ScreenMode::primary, row, column, span);
            else
                grid.setRowSpan(row, column, span);
            for (std::size_t i = 0; i < span.size(); ++i) {
                // Each element keeps its own place when the span is clipped: at column -2,
                // elements 0 and 1 are lost and element 2 lands in column 0.
                const long long c = column + static_cast<long long>(i);
                if (c >= 0 && c < model.columns)
                    model.at(screen, row, static_cast<int>(c)) = span[i];
            }
            break;
        }
        case 8:
        case 9: {
            const Cell blank = blankCell();
            grid.scrollFullViewportUpOne(blank);
            model.scrollRectangle(0, model.rows - 1, 0, model.columns - 1, 1, blank);
            break;
        }
        case 10:
        case 11: {
            const auto [top, bottom] = region();
            const int height = bottom - top + 1;
            // The range goes one past the height in both directions and includes 0. Half of the
            // time it is replaced by a single line up or down.
            int n = pick(-height - 1, height + 1);
            if (pick(0, 1))
                n = pick(0, 1) ? 1 : -1;
            const Cell blank = blankCell();
            grid.scrollRegion(RowIndex(top), RowIndex(bottom), n, blank);
            if (n != 0)
                model.scrollRectangle(top, bottom, 0, model.columns - 1, n, blank);
            break;
        }
        case 12: {
            const auto [top, bottom] = region();
            const int left = pick(0, model.columns - 1);
            const int right = pick(left, model.columns - 1);
            // The largest count is one more than the height, so the scroll can also clear the
            // whole rectangle.
            const int count = pick(1, bottom - top + 2);
            const bool up = pick(0, 1);
            const Cell blank = blankCell();
            grid.scrollRectangleCells(top, bottom, left, right, count, blank,
                                      up ? RectangleScrollDirection::up : RectangleScrollDirection::down);
            model.scrollRectangle(top, bottom, left, right, up ? count : -count, blank);
            break;
        }
        case 13: {
            const int first = pick(0, model.columns - 1);
            const int end = pick(first + 1, model.columns);
            // The segment runs from first up to but not including end; a count equal to its length
            // blanks all of it.
            const int count = pick(1, end - first);
            const Cell blank = blankCell();
            const bool lower = pick(0, 1);
            grid.shiftRowCells(row, first, end, count, blank,
                               lower ? RowShiftDirection::towardsLowerColumns : RowShiftDirection::towardsHigherColumns);
            std::vector<Cell> segment;
            for (int c = first; c < end; ++c)
                segment.push_back(model.at(row, c));
            for (int c = first; c < end; ++c) {
                // An index into the copied segment, not a column. With first 2, end 6 and count 1
                // towards lower columns, column 2 takes index 1, the old column 3, while column 5
                // asks for index 4, which is outside, and turns blank.
                const int from = lower ? c - first + count : c - first - count;
                model.at(row, c) = from >= 0 && from < end - first ? segment[static_cast<std::size_t>(from)] : blank;
            }
            break;
        }
        case 14: {
            // Line feeds streamed through the scroll lane, text arriving on the bottom row between them.
            const Cell blank = blankCell();
            // Up to two more than the number of rows, so one stream can push out everything that
            // was on the screen.
            const int rotations = pick(1, model.rows + 2);
            for (int i = 0; i < rotations; ++i) {
                grid.scrollLaneRotateOnly(blank);
                model.scrollRectangle(0, model.rows - 1, 0, model.columns - 1, 1, blank);
                const std::string text = randomText(pick(0, model.columns));
                grid.writeASCIIRun(model.rows - 1, 0, defaultBlankCell, text);
                writeModelRun(model.rows - 1, 0, defaultBlankCell, text, nullptr);
            }
            // The commit closes the stream and must get the exact number of rotations made. The
            // two sides are compared after that, not between the rotations.
            grid.scrollLaneCommit(rotations);
            break;
        }
        case 15: {
            const auto [top, bottom] = region();
            const int left = pick(0, model.columns - 1);
            const int right = pick(left, model.columns - 1);
            const int lines = pick(1, model.rows);
            const Cell blank = blankCell();
            for (int i = 0; i < lines; ++i) {
                // The deferring call isn't told the top row; the commit after the loop supplies it
                // with the line count. The model scrolls the whole band at once each time.
                ASSERT_TRUE(grid.bandLaneDefer(bottom, left, right, blank));
                model.scrollRectangle(top, bottom, left, right, 1, blank);
                // At most as long as the band is wide, so the text never runs past its right edge.
                const std::string text = randomText(pick(0, right - left + 1));
                const Cell cell = pick(0, 1) ? textCell() : defaultBlankCell;
                grid.writeASCIIRun(bottom, left, cell, text);
                writeModelRun(bottom, left, cell, text, nullptr);
            }
            grid.bandLaneCommit(top, bottom, left, right, lines, blank);
            break;
        }
        case 16: {
            const Cell blank = blankCell();
            // The last column is always inside the grid here, but the start may lie beyond it, and
            // then nothing is erased.
            const int last = pick(0, model.columns - 1);
            grid.eraseRowRangeInactive(row, column, last, blank);
            for (int c = std::max(column, 0); c <= last; ++c)
                model.at(1 - model.active, row, c) = blank;
            break;
        }
        case 17:
            // The draw may pick the screen already showing, so switching to the same screen is
            // covered too.
            model.active = pick(0, 1);
            grid.setAlternateActive(model.active ? ScreenMode::alternate : ScreenMode::primary);
            break;
        default:
            // Painted rows stay flagged until a pass finds them equal; the second pass does that.
            paintAll(grid);
            ASSERT_TRUE(paintAll(grid).empty());
            // The comparison is by raw bytes, so pen, link and extra code point must match in the
            // shadow as well as the character.
            for (int r = 0; r < model.rows; ++r)
                ASSERT_EQ(std::memcmp(grid.shadowRow(r), &model.at(r, 0), sizeof(Cell) * model.columns), 0)
                    << "shadow row " << r;
            break;
        }
    }

    // Reads every cell without changing the storage, then checks each row's extent.
    void check(bool materialising)
    {
        for (int row = 0; row < model.rows; ++row) {
            // This is an upper bound, not an exact width: blanks may lie below it, but anything
            // other than the default blank at or past it fails. A blank with a background colour
            // counts as content.
            const int filled = grid.rowContentWidth(row);
            for (int column = 0; column < model.columns; ++column) {
                const Cell& expected = model.at(row, column);
                ASSERT_EQ(grid.logicalCellValueAt(row, column), expected) << "row " << row << " column " << column;
                if (column >= filled) {
                    ASSERT_EQ(expected, defaultBlankCell) << "beyond filled: row " << row << " column " << column;
                }
            }
        }
        if (!materialising)
            return;
        // Until this point just the active screen has been read. The inactive one is fetched as
        // whole rows through rowCells, which the caller asks for now and then so that other steps
        // leave its storage form alone.
        const ScreenMode other = model.active ? ScreenMode::primary : ScreenMode::alternate;
        for (int row = 0; row < model.rows; ++row)
            ASSERT_EQ(std::memcmp(grid.rowCells(other, row).data(), &model.at(1 - model.active, row, 0),
                                  sizeof(Cell) * model.columns),
                      0)
                << "inactive row " << row;
    }

    CellGrid grid;
    Model model;

private:
    // Both ends are inclusive, and low must not exceed high. The standard doesn't fix the numbers
    // this distribution gives, so a seed repeats a run just with the same library.
    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(m_random); }

    // Rows top..bottom; tall regions (the ones scrolled by moving the rows outside) are favoured.
    std::pair<int, int> region()
    {
        if (pick(0, 2) == 0) {
            // With 24 rows the margin is 4, so top falls in 0 to 3 and bottom in 20 to 23. Below 5
            // rows the division gives 0, and the floor of 1 keeps the next draw from having an
            // empty range.
            const int margin = std::max(model.rows / 5, 1);
            const int top = pick(0, margin - 1);
            return {top, pick(std::max(top, model.rows - margin), model.rows - 1)};
        }
        const int top = pick(0, model.rows - 1);
        return {top, pick(top, model.rows - 1)};
    }

    std::string randomText(int length)
    {
        std::string text;
        // Spaces are left out, so a lost or misplaced character can't pass for a blank cell.
        for (int i = 0; i < length; ++i)
            text.push_back(static_cast<char>(pick(0x21, 0x7E)));
        return text;
    }

    // Gives a default blank changed in one respect: colour, bold, blink, size, link or a combining
    // mark. The character stays blank until a writer or the caller sets it, and fills use the cell
    // as it is.
    Cell textCell()
    {
        Cell cell = defaultBlankCell;
        switch (pick(0, 5)) {
        case 0: cell.pen.foreground = 2; break;
        case 1: cell.pen.flags.insert(VT::Attribute::bold); break;
        case 2: cell.pen.flags.insert(VT::Attribute::blink); break;
        case 3: PenFields::textSizeSlot.set(cell.pen.sizing, 1); break;
        case 4: cell.linkID = 5; break;
        default: cell.extraCodePoint = 0x301; cell.textRef = textRefExtraCodePoint; break;
        }
        return cell;
    }

    Cell blankCell()
    {
        Cell blank = defaultBlankCell;
        // One blank in three is coloured and so differs from the default blank. Erases and scrolls
        // must then store real cells instead of just shortening the row.
        if (pick(0, 2) == 0)
            blank.pen.background = 4;
        return blank;
    }

    void writeModelRun(int row, int column, const Cell& cell, const std::string& text, const std::uint16_t* table)
    {
        for (std::size_t i = 0; i < text.size(); ++i) {
            // The text index moves on even for clipped characters, so "abc" at column -1 loses the
            // a and puts b in column 0.
            const long long c = column + static_cast<long long>(i);
            if (c < 0 || c >= model.columns)
                continue;
            Cell written = cell;
            const auto byte = static_cast<unsigned char>(text[i]);
            // The table starts at byte 0x20, so a smaller byte would index before it; randomText
            // starts at 0x21.
            written.codePoint = table ? table[byte - 0x20] : byte;
            model.at(row, static_cast<int>(c)) = written;
        }
    }

    std::mt19937 m_random;
    std::array<std::uint16_t, runTranslationEntries> m_table {};
};

} // namespace

TEST(CellGridModel, RandomEditsReadLikeAPlainArray)
{
    struct Size {
        int rows, columns, steps;
    };
    // Each step is followed by a read of the whole active screen, 1920 cells at 24 by 80, so the
    // largest grid runs fewer steps than the middle sizes.
    for (const Size size : {Size {1, 7, 300}, Size {5, 9, 1500}, Size {9, 17, 1500}, Size {24, 80, 600}}) {
        for (unsigned seed = 1; seed <= 4; ++seed) {
            // Adding the row count gives each size its own sequence: seed 2 with 9 rows starts
            // from 15847.
            Harness harness(size.rows, size.columns, seed * 7919u + static_cast<unsigned>(size.rows));
            for (int step = 0; step < size.steps; ++step) {
                SCOPED_TRACE(testing::Message() << size.rows << "x" << size.columns << " seed " << seed << " step " << step);
                harness.step();
                // A failed ASSERT leaves just the function it stands in. Without this test the
                // loop would go on with grid and model already apart.
                if (HasFatalFailure())
                    return;
                // Reads the inactive screen at steps 96, 193, 290 and so on, so even the shortest
                // run does it three times.
                harness.check(step % 97 == 96);
                if (HasFatalFailure())
                    return;
            }
        }
    }
}
