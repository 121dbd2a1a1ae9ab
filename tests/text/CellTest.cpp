/*
 * Pins down the memory layout of cells and pens and the behaviour of the small views and packed
 * fields built on it. Static assertions fix sizes and offsets at compile time, and the tests then
 * check the bytes of the blank cell, the bits that each packed field touches, and how a
 * wrapped-line view finds the record for a row, including rows and screens that do not exist.
 */
#include <gtest/gtest.h>

#include "text/Cell.h"
#include "text/CellGrid.h"
#include "text/FallibleVector.h"
#include "text/RowMetaView.h"
#include "text/StrongIndex.h"

#include <cstddef>
#include <type_traits>

using namespace Halcyrune;

// The pen fills bytes 4 to 23 of the cell, 4 + 20 = 24, where extraCodePoint begins. A member
// added or reordered shifts these numbers and stops the build here.
static_assert(sizeof(Cell) == 32 && sizeof(Pen) == 20 && sizeof(RowMeta) == 4);
static_assert(offsetof(Cell, pen) == 4 && offsetof(Cell, extraCodePoint) == 24 && offsetof(Cell, linkID) == 28
              && offsetof(Cell, textRef) == 30);
// The three RGB values take three bytes each, from 8, 11 and 14, and three single bytes bring the
// pen to 20.
static_assert(offsetof(Pen, foregroundRGB) == 8 && offsetof(Pen, backgroundRGB) == 11 && offsetof(Pen, underlineRGB) == 14
              && offsetof(Pen, decoration) == 17 && offsetof(Pen, sizing) == 18 && offsetof(Pen, face) == 19);
// Rows and columns must be named at the call, as in RowIndex(3), so swapped arguments do not
// compile.
static_assert(!std::is_convertible_v<int, RowIndex> && !std::is_convertible_v<ColumnIndex, RowIndex>);

TEST(Cell, DefaultBlankHasOnlyDefaultColours)
{
    // Comparing raw bytes also shows that an empty cell has code point 0 and not a space.
    const auto* bytes = reinterpret_cast<const unsigned char*>(&defaultBlankCell);
    for (std::size_t i = 0; i < sizeof(Cell); ++i) {
        // foreground, background and underline words sit at byte offsets 6, 8 and 10: 256 little-endian.
        const bool colourHigh = i == 7 || i == 9 || i == 11;
        EXPECT_EQ(bytes[i], colourHigh ? 1 : 0) << "byte " << i;
    }
    CellGrid grid;
    grid.init(24, 80);
    EXPECT_EQ(*grid.cellAt(3, 40), defaultBlankCell);
}

TEST(Cell, PenFieldsPackIntoTheirWords)
{
    Pen pen = defaultPen;
    PenFields::semanticRole.set(pen.underline, 1);
    PenFields::backgroundIsNormalText.set(pen.underline, 1);
    // The colour is set last, over the default 256 and beside two bits already set. It has to
    // replace the old colour without disturbing bits 9 and 12.
    PenFields::underlineColor.set(pen.underline, directColor);
    EXPECT_EQ(pen.underline, 257 | (1 << 9) | (1 << 12));
    EXPECT_EQ(PenFields::underlineColor.get(pen.underline), directColor);

    PenFields::textSizeSlot.set(pen.sizing, 15);
    // In binary 9 is 1001, and what is kept of it is 1. The whole byte becomes 1 + 30 + 32 = 63,
    // so the bits cut off did not spill into a neighbouring field.
    PenFields::weight.set(pen.sizing, 9); // wider than the field: only its bits are kept
    PenFields::rapidBlink.set(pen.sizing, 1);
    EXPECT_EQ(pen.sizing, 0x01 | (15 << 1) | (1 << 5));
    PenFields::guarded.set(pen.face, 1);
    PenFields::font.set(pen.face, 2);
    PenFields::proportional.set(pen.face, 1);
    EXPECT_EQ(pen.face, 0x10 | 0x40 | 0x80);
    PenFields::underlineStyle.set(pen.decoration, 3);
    PenFields::ideogram.set(pen.decoration, 5);
    EXPECT_EQ(pen.decoration, 3 | (5 << 5));

    pen.flags.insert(VT::Attribute::protected_);
    pen.flags.insert(VT::Attribute::bold);
    pen.flags.remove(VT::Attribute::bold);
    EXPECT_EQ(pen.flags.raw(), 0x1000);

    Cell cell = defaultBlankCell;
    cell.textRef = textRefExtraCodePoint;
    // The ID sits above the lowest bit, which marks an extra code point and must survive: 300 * 2
    // + 1 = 601.
    setTextRefID(cell, 300);
    EXPECT_TRUE(hasExtraCodePoint(cell));
    EXPECT_EQ(textRefID(cell), 300);
    EXPECT_EQ(cell.textRef, (300 << 1) | 1);
}

TEST(Cell, RowMetaViewsResolveFallbackScratchAndSlots)
{
    LineWrappedView detached;
    // A view without a grid uses a shared fallback table, and index 1500 is held to its last
    // entry, 1023. The table outlives the test, so the bit is cleared again below.
    detached[1500] = true;
    EXPECT_TRUE(detail::rowMetaFallback[1023].flags & RowFlag::wrapped);
    detached[1500] = false;

    CellGrid grid;
    grid.init(24, 80);
    LineWrappedView view {&grid, ScreenMode::primary};
    // The first row past the capacity has no record. The write is accepted but must not stick: the
    // row reads false and the scratch record is back to its default.
    view[grid.rowCapacity] = true;
    EXPECT_FALSE(view[grid.rowCapacity]);
    EXPECT_EQ(grid.scratchMeta, RowMeta {});
    view[-1] = true;
    EXPECT_FALSE(view[-1]);
    EXPECT_FALSE((LineWrappedView {&grid, static_cast<ScreenMode>(2)}[3]));

    RowMeta& source = grid.rowMetaOf(ScreenMode::primary, 4);
    source.flags = RowFlag::wrapped | RowFlag::needsShaping;
    RowMeta& target = grid.rowMetaOf(ScreenMode::primary, 9);
    target.lineAttribute = LineAttribute::doubleWidth;
    target.mark = RowMark::promptStart;
    // Assigning one view element to another copies the wrapped bit alone. Row 9 keeps its line
    // attribute and mark, and does not take over needsShaping from row 4.
    view[9] = view[4];
    EXPECT_EQ(target, (RowMeta {LineAttribute::doubleWidth, RowMark::promptStart, RowFlag::wrapped, 0}));
    EXPECT_EQ(source.flags, RowFlag::wrapped | RowFlag::needsShaping);

    // Rows follow the ring: with origin 1 screen row 9 lives in slot 10.
    grid.ringOrigin[0] = 1;
    EXPECT_FALSE(view[9]);
    EXPECT_TRUE(view[8]);
    EXPECT_EQ(grid.rowMetaAt(8).lineAttribute, LineAttribute::doubleWidth);
    // Rows too high and too low resolve to one and the same record.
    EXPECT_EQ(&grid.rowMetaAt(5000), &grid.rowMetaAt(-3));
}
