/*
 * Checks how text is divided into graphemes with a column count, and how a sized block is stored
 * in the cell grid. The grapheme tests feed code points and compare width, emoji presentation and
 * boundaries. The block test first tries placements that must be refused, then writes one block
 * over half of a wide character and inspects the resulting cells, so its steps depend on their
 * order.
 */
#include "text/CellGrid.h"
#include "text/SizedBlock.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Halcyrune;
using Unicode::Width::AmbiguousWidth;

TEST(SizedBlock, ClusterColumnsAndPresentation)
{
    struct Case {
        std::vector<std::uint32_t> cluster;
        int columns;
        bool emoji;
    };
    const Case cases[] = {
        {{'a'}, 1, false},
        {{'e', 0x0301}, 1, false},
        {{0x2764}, 1, false},                 // heavy black heart: text by default
        {{0x2764, 0xFE0F}, 2, true},
        {{0x231A}, 2, true},                  // watch: emoji by default
        {{0x231A, 0xFE0F, 0xFE0E}, 2, false}, // the last selector decides
        {{'1', 0xFE0F, 0x20E3}, 2, true},     // keycap
        {{'1', 0xFE0F}, 1, false},
        {{0x4E2D}, 2, false},
        {{0x0301}, 1, false}, // a lone combining mark still takes a column
    };
    for (const Case& c : cases) {
        const Screen::GridGrapheme grapheme = Screen::clusterPresentation(c.cluster, AmbiguousWidth::Narrow);
        EXPECT_EQ(grapheme.columns, c.columns) << std::hex << c.cluster[0];
        EXPECT_EQ(grapheme.emoji, c.emoji) << std::hex << c.cluster[0];
    }
    // U+00B1 has ambiguous East Asian width, so the caller's setting alone decides between one
    // column and two.
    const std::vector<std::uint32_t> ambiguous {0x00B1};
    EXPECT_EQ(Screen::clusterPresentation(ambiguous, AmbiguousWidth::Narrow).columns, 1);
    EXPECT_EQ(Screen::clusterPresentation(ambiguous, AmbiguousWidth::Wide).columns, 2);
}

TEST(SizedBlock, GraphemesAreFoundInText)
{
    // Four graphemes: a, e with its accent, two emoji joined by U+200D, and a keycap without
    // U+FE0F. They begin at 0, 1, 3 and 6.
    const std::vector<std::uint32_t> text {'a', 'e', 0x0301, 0x1F468, 0x200D, 0x1F469, '#', 0x20E3};
    std::vector<std::size_t> starts;
    std::vector<int> columns;
    for (std::size_t at = 0; at < text.size();) {
        const Screen::GridGrapheme grapheme = Screen::gridGraphemeAt(text, at, AmbiguousWidth::Narrow);
        EXPECT_EQ(grapheme.start, at);
        starts.push_back(at);
        columns.push_back(grapheme.columns);
        // The end of one grapheme is the start of the next, so the loop finishes only if end is
        // past at for each grapheme.
        at = grapheme.end;
    }
    EXPECT_EQ(starts, (std::vector<std::size_t> {0, 1, 3, 6}));
    EXPECT_EQ(columns, (std::vector<int> {1, 1, 2, 2}));
}

TEST(SizedBlock, BlocksAreWrittenWholeOrNotAtAll)
{
    CellGrid grid;
    grid.init(6, 10);
    Pen pen = defaultPen;
    pen.foreground = 3;
    const Cell blank = defaultBlankCell;
    // After the grid come row, column, columns and rows. Here row 5 plus 2 rows would need 7 of
    // the 6 rows; in the next call column 9 plus 2 columns would need 11 of 10.
    EXPECT_FALSE(Screen::writeSizedBlock(grid, 5, 0, 2, 2, 'X', pen, 1, blank, 0)) << "below the last row";
    EXPECT_FALSE(Screen::writeSizedBlock(grid, 0, 9, 2, 1, 'X', pen, 1, blank, 0)) << "past the last column";
    EXPECT_FALSE(Screen::writeSizedBlock(grid, 0, 0, 1, 1, 'X', pen, 1, blank, 0)) << "one column is a plain cell";
    EXPECT_FALSE(Screen::writeSizedBlock(grid, -1, 0, 2, 1, 'X', pen, 1, blank, 0));
    // A refused block must not mark the grid as holding sized text.
    EXPECT_FALSE(grid.hasSizedText);

    // A wide character cut at the block's left edge loses its lead.
    Cell lead {'W', defaultPen, 0, 0, 0};
    lead.pen.flags.insert(VT::Attribute::multicellLead);
    Cell continuation = lead;
    continuation.codePoint = 0;
    // The copy still carries the lead flag, so the whole set is replaced rather than extended; a
    // cell is either lead or continuation.
    continuation.pen.flags = AttributeSet::fromRaw(static_cast<std::uint16_t>(VT::Attribute::multicellContinuation));
    grid.setCell(RowIndex(1), ColumnIndex(2), lead);
    grid.setCell(RowIndex(1), ColumnIndex(3), continuation);

    // Covers rows 0 and 1, columns 3 to 5, with size slot 5 and link 9. That overwrites the
    // continuation at row 1, column 3, and leaves its lead at column 2 without a partner.
    ASSERT_TRUE(Screen::writeSizedBlock(grid, 0, 3, 3, 2, 'X', pen, 5, blank, 9));
    for (int band = 0; band < 2; ++band)
        for (int i = 0; i < 3; ++i) {
            const Cell& cell = *grid.cellAt(band, 3 + i);
            // Both bands repeat the code point in their first cell and are told apart only by
            // blockRow.
            EXPECT_EQ(cell.codePoint, i == 0 ? static_cast<std::uint32_t>('X') : 0u);
            EXPECT_EQ(cell.pen.flags.contains(VT::Attribute::multicellLead), i == 0);
            EXPECT_EQ(cell.pen.flags.contains(VT::Attribute::multicellContinuation), i != 0);
            EXPECT_EQ(PenFields::textSizeSlot.get(cell.pen.sizing), 5u);
            EXPECT_EQ(PenFields::blockRow.get(cell.pen.face), static_cast<unsigned>(band));
            EXPECT_EQ(cell.pen.foreground, 3);
            EXPECT_EQ(cell.linkID, 9);
        }
    EXPECT_EQ(*grid.cellAt(1, 2), blank);
    EXPECT_TRUE(grid.hasSizedText);
}
