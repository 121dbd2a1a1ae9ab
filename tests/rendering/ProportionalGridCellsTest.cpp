/*
 * Checks gridFaceCellOfProportionalRun, which turns one cell of a proportional run into an
 * ordinary cell of the grid face. The code point comes from the run's text, at the cell's distance
 * from the anchor, and the marks of the run are taken off the copy. RunFrame sets up one valid
 * run; the second test then breaks one condition at a time and expects a refusal that leaves the
 * output alone.
 */
#include "rendering/ProportionalGridCells.h"

#include <gtest/gtest.h>

#include "rendering/FrameFixture.h"

namespace Halcyrune::Rendering {
namespace {

using Testing::FrameFixture;

// A proportional run anchored at column 1 of "xabcdefg", over the five cells up to column 5.
struct RunFrame : FrameFixture {
    explicit RunFrame(std::vector<std::uint32_t> text)
        : FrameFixture({U"xabcdefg"})
    {
        TextSizeSpec sizeRecord;
        sizeRecord.proportional = 1;
        sizeRecord.cells = 5;
        slot = textSizes.intern(sizeRecord);
        inputs.textSizes = &textSizes;
        for (int column = 1; column <= 5; ++column) {
            // A valid run needs both marks on its cells: the lead flag on the anchor or the
            // continuation flag to its right, and the same text-size slot throughout.
            Cell& target = cell(0, column);
            target.pen.flags.insert(column == 1 ? VT::Attribute::multicellLead : VT::Attribute::multicellContinuation);
            PenFields::textSizeSlot.set(target.pen.sizing, slot);
        }
        withRunText(0, 1, std::move(text));
    }

    unsigned slot = 0;
};

TEST(ProportionalGridCellsTest, RunCellsShowTheirCodePointOfTheRunText)
{
    const struct {
        const char* name;
        std::vector<std::uint32_t> text;
        int column;
        std::uint32_t codePoint;
    } cases[] = {
        {"the anchor", {'W', 'X', 'Y', 'Z'}, 1, 'W'},
        {"three cells right of the anchor", {'W', 'X', 'Y', 'Z'}, 4, 'Z'},
        {"past the text's end", {'X', 'Y', 'Z'}, 4, 0},
    };
    for (const auto& c : cases) {
        RunFrame frame(c.text);
        const Cell& cell = frame.cell(0, c.column);
        Cell out {};
        ASSERT_TRUE(gridFaceCellOfProportionalRun(frame.inputs, 0, c.column, cell, out)) << c.name;
        // Everything but the code point, the text reference, the two run flags and the text-size
        // slot must be carried over unchanged, such as the rest of the pen.
        Cell expected = cell;
        expected.codePoint = c.codePoint;
        expected.textRef = 0;
        expected.pen.flags.remove(VT::Attribute::multicellLead);
        expected.pen.flags.remove(VT::Attribute::multicellContinuation);
        PenFields::textSizeSlot.set(expected.pen.sizing, 0);
        EXPECT_EQ(out, expected) << c.name;
    }

    // Without a resolver the run's text is the anchor's own code point.
    RunFrame frame({'W', 'X'});
    // Column 1 of "xabcdefg" is 'a'. That text is a single code point long, so column 2 is already
    // past its end and gets 0.
    frame.inputs.clusterResolver = nullptr;
    Cell out {};
    ASSERT_TRUE(gridFaceCellOfProportionalRun(frame.inputs, 0, 1, frame.cell(0, 1), out));
    EXPECT_EQ(out.codePoint, U'a');
    ASSERT_TRUE(gridFaceCellOfProportionalRun(frame.inputs, 0, 2, frame.cell(0, 2), out));
    EXPECT_EQ(out.codePoint, 0u);
}

TEST(ProportionalGridCellsTest, OnlyCellsOfAProportionalRunAreClaimed)
{
    const struct {
        const char* name;
        void (*change)(RunFrame&);
        int column;
    } cases[] = {
        {"a cell without a slot", [](RunFrame&) {}, 0},
        {"a slot not in use", [](RunFrame& frame) { frame.textSizes.inUse[frame.slot - 1] = 0; }, 3},
        {"a request that is not a proportional run",
            [](RunFrame& frame) { frame.textSizes.entries[frame.slot - 1].proportional = 0; }, 3},
        {"no text-size table", [](RunFrame& frame) { frame.inputs.textSizes = nullptr; }, 3},
        {"an anchor of another request",
            [](RunFrame& frame) { PenFields::textSizeSlot.set(frame.cell(0, 1).pen.sizing, frame.slot + 1); }, 3},
        {"a run cut off before its anchor",
            [](RunFrame& frame) {
                // Column 1 gains the continuation flag on top of its lead flag and column 0 joins
                // the run, so going left from column 3 every cell up to the row's edge is a
                // continuation. Slots count from 1, which is why the cases above index the table
                // with slot - 1.
                for (int column = 0; column <= 1; ++column) {
                    frame.cell(0, column).pen.flags.insert(VT::Attribute::multicellContinuation);
                    PenFields::textSizeSlot.set(frame.cell(0, column).pen.sizing, frame.slot);
                }
            },
            3},
    };
    for (const auto& c : cases) {
        RunFrame frame({'W', 'X', 'Y', 'Z'});
        c.change(frame);
        // The output starts as a real cell of the run, so that a stray write, even of a default
        // cell, shows up in the comparison.
        const Cell before = frame.cell(0, 2);
        Cell out = before;
        EXPECT_FALSE(gridFaceCellOfProportionalRun(frame.inputs, 0, c.column, frame.cell(0, c.column), out)) << c.name;
        EXPECT_EQ(out, before) << c.name << ": out is left alone";
    }
}

} // namespace
} // namespace Halcyrune::Rendering
