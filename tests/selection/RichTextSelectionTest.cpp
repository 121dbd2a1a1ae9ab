#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "media/RichTextBlockTesting.h"
#include "screen/RowViews.h"
#include "selection/CaretGesture.h"
#include "selection/Session.h"
#include "selection/TextProjection.h"
#include "selection/ViewportSpans.h"

namespace {

namespace Sel = Halcyrune::Selection;
namespace RT = Halcyrune::RichText;

constexpr double unknown = std::numeric_limits<double>::quiet_NaN();

// A 5 × 20 terminal whose blocks come from OSC 7404 and whose selection is made through the session.
// Without published typography a block lays its text out one cell per character.
struct BlockSelection : ::testing::Test {
    RichTextTesting::BlockTerminal t {5, 20};
    Sel::Session session;

    BlockSelection() { Sel::init(session); }

    // Places the document at (row, column), 0-based, leaving the cursor there.
    void place(int row, int column, std::string_view keys, std::string_view rtf, int id = 1)
    {
        t.feed("\x1b[" + std::to_string(row + 1) + ';' + std::to_string(column + 1) + 'H');
        ASSERT_EQ(t.command("e=1:C=1:i=" + std::to_string(id) + ':' + std::string(keys), rtf),
            RichTextTesting::status(id, "ok"));
    }

    std::string copied() { return Sel::copiedText(session, *t); }

    std::vector<RT::BlockSelection> selectedBlocks()
    {
        std::array<RT::BlockSelection, 4> out;
        return {out.begin(), out.begin() + Sel::blockSelections(session, *t, out)};
    }

    // Each selected block's {first, end, continuesBefore, continuesAfter}.
    std::vector<std::array<int, 4>> selectedRanges()
    {
        std::vector<std::array<int, 4>> out;
        for (const RT::BlockSelection& s : selectedBlocks())
            out.push_back({s.first, s.end, s.continuesBefore, s.continuesAfter});
        return out;
    }
};

// "hello brave world" in a block 10 wide at (1, 2): the rows show "hello ", "brave " and "world".
constexpr std::string_view threeWords = "{\\rtf1 hello brave world}";

TEST_F(BlockSelection, ADoubleClickSelectsAWordOfTheBlockTextUnderThePointer)
{
    place(1, 2, "w=10:h=3", threeWords);
    struct Case {
        int row;
        int column;
        double x;
        double y;
        std::string copied;
        std::int32_t first;
        std::int32_t end;
    };
    const Case cases[] = {
        {2, 3, 3.5, 2.5, "brave", 6, 11},
        {2, 5, unknown, unknown, "brave", 6, 11}, // the cell's centre
        {1, 7, 7.25, 1.5, "", 5, 6}, // the run of spaces, a blank copy as on any row
        {3, 2, 2.1, 3.9, "world", 12, 17},
        {1, 2, 2.0, 1.0, "hello", 0, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.copied + " at column " + std::to_string(c.column));
        ASSERT_TRUE(Sel::beginGesture(session, *t, c.row, c.column, 2, 0, {}, c.x, c.y));
        Sel::endGesture(session);
        EXPECT_EQ(copied(), c.copied);
        const std::vector<RT::BlockSelection> blocks = selectedBlocks();
        ASSERT_EQ(blocks.size(), 1u);
        EXPECT_EQ(blocks[0].block, t.blocks()[0].serial);
        EXPECT_EQ(selectedRanges(), (std::vector<std::array<int, 4>> {{c.first, c.end, 0, 0}}));
    }

    // Beside the block the grid's own word rules apply.
    t.feed("\x1b[5;1Hplain text");
    Sel::beginGesture(session, *t, 4, 1, 2, 0, {}, 1.5, 4.5);
    Sel::endGesture(session);
    EXPECT_EQ(copied(), "plain");
    EXPECT_TRUE(selectedBlocks().empty());
}

TEST_F(BlockSelection, ASelectionFromTheThirdCharacterCopiesToTheBlockEnd)
{
    place(1, 2, "w=10:h=3", threeWords);
    Sel::selectRegion(&session.selection, Halcyrune::Screen::historyRowCount(*t) + 5, 20, {1, 2, 1, 11, 0, 0, 0});
    session.selection.startLetter = 2;
    EXPECT_EQ(copied(), "llo brave world");
    EXPECT_EQ(selectedRanges(), (std::vector<std::array<int, 4>> {{2, 17, 0, 1}}));
}

TEST_F(BlockSelection, CopiesTakeOnlyTheCharactersTheBlockShows)
{
    // Two rows show "hello " and "brave "; "world" does not fit.
    place(0, 2, "w=10:h=2", threeWords);
    // Grid lines scrolled to "three": the lines before it are not shown either.
    place(3, 12, "w=6:h=2:g=1:v=8", "{\\rtf1 one\\par two\\par three}", 2);
    Sel::selectRegion(&session.selection, 5, 20, {0, 0, 3, 19, 0, 0, 0});
    // The space after "brave" ends the second line: it is one of the characters shown.
    EXPECT_EQ(copied(), "  hello brave \n\n\n            three");
    EXPECT_EQ(selectedRanges(), (std::vector<std::array<int, 4>> {{0, 12, 1, 1}, {8, 13, 1, 1}}));
}

TEST_F(BlockSelection, ARowAcrossABlockCopiesItsTextOnceAndHighlightsAroundIt)
{
    t.feed("ab\x1b[1;6Hcd");
    place(0, 2, "w=3:h=1", "{\\rtf1 xyz}");
    Sel::beginGesture(session, *t, 0, 0, 3, 0, {}, 0.5, 0.5);
    Sel::endGesture(session);
    EXPECT_EQ(copied(), "abxyzcd");

    std::vector<Halcyrune::Rendering::SelectionRowSpan> spans(
        static_cast<std::size_t>(Sel::viewportSpanCapacity(5, 20)));
    const int count = Sel::viewportSpans(session, *t, 0, spans);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(spans[0].firstColumn, 0);
    EXPECT_EQ(spans[0].lastColumn, 1);
    EXPECT_EQ(spans[1].firstColumn, 5);
}

TEST_F(BlockSelection, DraggingInsideABlockSelectsBetweenItsCharacters)
{
    place(1, 2, "w=10:h=3", threeWords);
    // From the left half of "e" in hello to the right half of "a" in brave.
    Sel::selectBetweenPoints(session, *t, 3.2, 1.5, 4.9, 2.5);
    EXPECT_EQ(copied(), "ello bra");
    EXPECT_EQ(selectedRanges(), (std::vector<std::array<int, 4>> {{1, 9, 0, 0}}));

    // Out of the block to the right: the rest of the block and the cells after it.
    t.feed("\x1b[2;13Hxy");
    Sel::selectBetweenPoints(session, *t, 6.5, 1.5, 14.2, 1.5);
    EXPECT_EQ(copied(), "o brave worldxy");
}

TEST_F(BlockSelection, ScreenReadersReadTheBlockOnTheRowsItShows)
{
    place(1, 2, "w=10:h=3", threeWords);
    const Halcyrune::Accessibility::TextProjection projection = Halcyrune::Accessibility::projectVisibleText(*t, 0);
    EXPECT_EQ(projection.text, "\n  hello\n  brave\n  world\n");
    ASSERT_EQ(projection.blocks.size(), 1u);
    const auto& ranges = projection.blocks[0].ranges;
    ASSERT_EQ(ranges.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(ranges[i].row, 1 + i);
        EXPECT_EQ(ranges[i].column, 2);
        EXPECT_EQ(ranges[i].first, static_cast<std::uint32_t>(6 * i));
        EXPECT_EQ(ranges[i].unitStart, projection.lines[1 + i].start + 2);
    }
}

} // namespace
