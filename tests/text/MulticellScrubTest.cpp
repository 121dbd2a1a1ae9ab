#include <gtest/gtest.h>

#include "text/Cell.h"
#include "text/MulticellScrub.h"
#include "text/TextStores.h"

#include <string>
#include <vector>

using namespace Halcyrune;

namespace {

using Row = std::vector<Cell>;
constexpr auto narrow = Unicode::Width::AmbiguousWidth::Narrow;

Cell blankCell()
{
    Cell blank = defaultBlankCell;
    blank.pen.background = 4;
    return blank;
}

Row textRow(const std::string& text)
{
    Row row(text.size(), defaultBlankCell);
    for (std::size_t i = 0; i < text.size(); ++i)
        row[i].codePoint = text[i] == '.' ? 0 : static_cast<unsigned char>(text[i]);
    return row;
}

// A chain of length cells at column: lead with the code point, the rest continuations.
void putChain(Row& row, int column, int length, std::uint32_t codePoint, std::uint32_t slot = 0, int blockRow = 0)
{
    Cell lead = defaultBlankCell;
    lead.codePoint = codePoint;
    PenFields::textSizeSlot.set(lead.pen.sizing, slot);
    PenFields::blockRow.set(lead.pen.face, static_cast<unsigned>(blockRow));
    Cell continuation = lead;
    continuation.codePoint = 0;
    lead.pen.flags.insert(VT::Attribute::multicellLead);
    continuation.pen.flags.insert(VT::Attribute::multicellContinuation);
    row[column] = lead;
    for (int i = 1; i < length; ++i)
        row[column + i] = continuation;
}

// '.' blank, 'L' lead, 'c' continuation, 'B' the test blank, other letters their code point.
std::string shape(const Row& row)
{
    std::string text;
    for (const Cell& cell : row) {
        if (cell == blankCell())
            text += 'B';
        else if (cell.pen.flags.contains(VT::Attribute::multicellLead))
            text += 'L';
        else if (cell.pen.flags.contains(VT::Attribute::multicellContinuation))
            text += 'c';
        else
            text += cell.codePoint ? static_cast<char>(cell.codePoint) : '.';
    }
    return text;
}

struct Range {
    int lo;
    int hi;
};

Range orphans(Row& row, const TextSizeTable* table)
{
    Range range {static_cast<int>(row.size()), -1};
    Screen::scrubMulticellOrphans(row.data(), static_cast<int>(row.size()), blankCell(), table, narrow, range.lo,
                                  range.hi);
    return range;
}

TextSizeTable tableWith(std::uint8_t scale, std::uint8_t width)
{
    TextSizeTable table;
    TextSizeSpec sizeSpec;
    sizeSpec.scale = scale;
    sizeSpec.width = width;
    table.intern(sizeSpec);
    return table;
}

} // namespace

TEST(MulticellScrub, OrphanContinuationsAndWrongLengthChainsBecomeBlanks)
{
    // A wide character whose lead was overwritten by a narrow one.
    Row row = textRow("ab....");
    putChain(row, 2, 2, 0x4E00);
    row[2] = textRow("x")[0];
    Range range = orphans(row, nullptr);
    EXPECT_EQ(shape(row), "abxB..");
    EXPECT_EQ(range.lo, 3);
    EXPECT_EQ(range.hi, 3);

    // A lead without its continuation (a copy split it).
    row = textRow("......");
    putChain(row, 4, 1, 0x4E00);
    orphans(row, nullptr);
    EXPECT_EQ(shape(row), "....B.");

    // Intact wide characters are left alone and report no change.
    row = textRow("a.....");
    putChain(row, 1, 2, 0x4E00);
    putChain(row, 3, 2, 0x4E01);
    range = orphans(row, nullptr);
    EXPECT_EQ(shape(row), "aLcLc.");
    EXPECT_LT(range.hi, range.lo);
}

TEST(MulticellScrub, SizedChainsAreMeasuredByTheirSpec)
{
    const TextSizeTable table = tableWith(2, 3); // width 3, scale 2: six cells
    Row shortRow = textRow("..........");
    putChain(shortRow, 1, 4, 'A', 1);
    orphans(shortRow, &table);
    EXPECT_EQ(shape(shortRow), ".BBBB.....");

    Row longRow = textRow("..........");
    putChain(longRow, 1, 8, 'A', 1);
    const Range range = orphans(longRow, &table);
    EXPECT_EQ(shape(longRow), ".LcccccBB.");
    EXPECT_EQ(range.lo, 7);
    EXPECT_EQ(range.hi, 8);

    // Width 0 takes the code point's own width: a wide character at scale 2 spans four cells.
    const TextSizeTable ownWidth = tableWith(2, 0);
    Row wide = textRow("......");
    putChain(wide, 0, 4, 0x4E00, 1);
    orphans(wide, &ownWidth);
    EXPECT_EQ(shape(wide), "Lccc..");
    Row narrowLetter = textRow("......");
    putChain(narrowLetter, 0, 4, 'A', 1);
    orphans(narrowLetter, &ownWidth);
    EXPECT_EQ(shape(narrowLetter), "LcBB..");

    // A slot that is not in use counts as normal size.
    Row freeSlot = textRow("......");
    putChain(freeSlot, 0, 2, 0x4E00, 5);
    orphans(freeSlot, &table);
    EXPECT_EQ(shape(freeSlot), "Lc....");
}

TEST(MulticellScrub, BandsNeedTheirBandAboveAndBelow)
{
    const TextSizeTable table = tableWith(2, 1);
    Row top = textRow("......");
    Row bottom = textRow("......");
    putChain(top, 1, 2, 'A', 1, 0);
    putChain(bottom, 1, 2, 'A', 1, 1);
    Range range {6, -1};

    Screen::scrubUnbackedBands(top.data(), bottom.data(), 6, blankCell(), range.lo, range.hi);
    Screen::scrubShortenedBlocks(top.data(), bottom.data(), 6, &table, blankCell(), range.lo, range.hi);
    EXPECT_EQ(shape(top), ".Lc...");
    EXPECT_EQ(shape(bottom), ".Lc...");
    EXPECT_LT(range.hi, range.lo);

    // Without a row above, a lower band has lost its block.
    Row alone = bottom;
    Screen::scrubUnbackedBands(nullptr, alone.data(), 6, blankCell(), range.lo, range.hi);
    EXPECT_EQ(shape(alone), ".BB...");

    // A band above of another length does not back it.
    Row shifted = textRow("......");
    putChain(shifted, 1, 3, 'A', 1, 0);
    alone = bottom;
    Screen::scrubUnbackedBands(shifted.data(), alone.data(), 6, blankCell(), range.lo, range.hi);
    EXPECT_EQ(shape(alone), ".BB...");

    // A top band whose lower band scrolled away is shortened.
    Row cut = top;
    Screen::scrubShortenedBlocks(cut.data(), nullptr, 6, &table, blankCell(), range.lo, range.hi);
    EXPECT_EQ(shape(cut), ".BB...");

    // A band at or past the scale is blanked; plain wide characters are not examined.
    Row past = textRow("......");
    putChain(past, 0, 2, 'A', 1, 2);
    putChain(past, 3, 2, 0x4E00);
    Screen::scrubShortenedBlocks(past.data(), nullptr, 6, &table, blankCell(), range.lo, range.hi);
    EXPECT_EQ(shape(past), "BB.Lc.");
}
