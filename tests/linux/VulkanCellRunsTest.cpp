// Joining cell records into runs before a frame is drawn: which neighbours join, and what a joined run
// holds. That the joined records draw the frame's pixels is checked by the frame tests against the
// processor's pictures.

#include <gtest/gtest.h>

#include <vector>

#include "gpu/VulkanRenderer.h"

namespace Halcyrune::Linux {
namespace {

using Rendering::CellInstance;
using Rendering::RGBA;

constexpr RGBA paper {0.1f, 0.1f, 0.2f, 1};
constexpr RGBA red {0.8f, 0.1f, 0.1f, 1};
// The same colour marked as distinct from the frame's background, as translucent windows mark it.
constexpr RGBA markedPaper {0.1f, 0.1f, 0.2f, -1};

// Short form of a cell record for the tables below, where a row such as {2, 0, 1, red} gives
// column, row, width and fill and leaves the rest at plain values.
struct RunCell {
    float column;
    float row;
    float width;
    RGBA fill = paper;
    bool cut = false;        // carries a cut glyph's coverage
    RGBA ink = {1, 1, 1, 1}; // never drawn by a plain fill
};

// Builds the input records and the expected ones alike, so fields not set here hold the same
// defaults on both sides of a comparison.
CellInstance recordOf(const RunCell& cell)
{
    CellInstance record;
    record.column = cell.column;
    record.row = cell.row;
    record.widthInCells = cell.width;
    record.backgroundColor = cell.fill;
    record.coverageColor = cell.ink;
    if (cell.cut) {
        // Coverage 8 wide and 16 high marks the record as a glyph; a plain fill keeps the default
        // coverage.
        record.coverageOrigin = {4, 0};
        record.coverageEnd = {12, 16};
    }
    return record;
}

// A cell joins when it starts exactly where the run before it ends, on the same row, with the same
// fill and no glyph. Widths add up: a cell of 1, a wide one of 2 and another of 1 start at columns
// 0, 1 and 3 and become one run of 4.
TEST(CellRuns, NeighboursOfOneFillOnOneRowJoinAndNothingElseDoes)
{
    struct Case {
        const char* name;
        std::vector<RunCell> given;
        std::vector<RunCell> joined;
    };
    // Some neighbours touch and still stay apart: letters at fractional columns such as 1.5 and
    // 2.5, and a cell of zero width. Cells listed from right to left do not join either, as only
    // the record just before is extended to the right. The marked fill differs from paper in its
    // alpha alone, and that is enough to start a new run.
    const Case cases[] = {
        {"nothing", {}, {}},
        {"one cell", {{3, 0, 1}}, {{3, 0, 1}}},
        {"a row of one fill", {{0, 0, 1}, {1, 0, 1}, {2, 0, 1}, {3, 0, 1}}, {{0, 0, 4}}},
        {"a wide cell among narrow ones", {{0, 0, 1}, {1, 0, 2}, {3, 0, 1}}, {{0, 0, 4}}},
        {"a change of fill", {{0, 0, 1}, {1, 0, 1}, {2, 0, 1, red}, {3, 0, 1, red}},
            {{0, 0, 2}, {2, 0, 2, red}}},
        {"a fill that comes back is a run of its own", {{0, 0, 1}, {1, 0, 1, red}, {2, 0, 1}},
            {{0, 0, 1}, {1, 0, 1, red}, {2, 0, 1}}},
        {"the next row", {{0, 0, 1}, {1, 0, 1}, {2, 1, 1}, {3, 1, 1}}, {{0, 0, 2}, {2, 1, 2}}},
        {"a gap", {{0, 0, 1}, {2, 0, 1}}, {{0, 0, 1}, {2, 0, 1}}},
        {"cells out of order", {{2, 0, 1}, {1, 0, 1}, {0, 0, 1}}, {{2, 0, 1}, {1, 0, 1}, {0, 0, 1}}},
        {"a cut glyph stays alone", {{0, 0, 1}, {1, 0, 1, paper, true}, {2, 0, 1}, {3, 0, 1}},
            {{0, 0, 1}, {1, 0, 1, paper, true}, {2, 0, 2}}},
        {"two cut glyphs stay apart", {{0, 0, 1, paper, true}, {1, 0, 1, paper, true}},
            {{0, 0, 1, paper, true}, {1, 0, 1, paper, true}}},
        {"letters off the cell grid stay apart", {{0, 0, 1.5f}, {1.5f, 0, 1}, {2.5f, 0, 1}},
            {{0, 0, 1.5f}, {1.5f, 0, 1}, {2.5f, 0, 1}}},
        {"a fill marked distinct from the frame's", {{0, 0, 1}, {1, 0, 1, markedPaper}, {2, 0, 1, markedPaper}},
            {{0, 0, 1}, {1, 0, 2, markedPaper}}},
        {"the ink of plain fills differs", {{0, 0, 1, paper, false, red}, {1, 0, 1}}, {{0, 0, 2, paper, false, red}}},
        {"an empty cell", {{0, 0, 1}, {1, 0, 0}, {1, 0, 1}}, {{0, 0, 1}, {1, 0, 0}, {1, 0, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<CellInstance> records;
        for (const RunCell& cell : c.given)
            records.push_back(recordOf(cell));
        // Joining happens in place: the runs end up at the front of the vector and the returned
        // count says how many there are. Records from that count on are not looked at.
        const size_t left = joinCellRuns(records);
        // Has to stop the test on a mismatch, since the loop below uses the count to index the
        // expected runs.
        ASSERT_EQ(left, c.joined.size());
        for (size_t i = 0; i < left; ++i) {
            const CellInstance expected = recordOf(c.joined[i]);
            EXPECT_EQ(records[i].column, expected.column) << "record " << i;
            EXPECT_EQ(records[i].row, expected.row) << "record " << i;
            EXPECT_EQ(records[i].widthInCells, expected.widthInCells) << "record " << i;
            EXPECT_EQ(records[i].backgroundColor, expected.backgroundColor) << "record " << i;
            // Ink takes no part in the decision to join, and the run keeps that of its first cell:
            // a red-inked cell followed by a white-inked one gives a red-inked run of 2.
            EXPECT_EQ(records[i].coverageColor, expected.coverageColor) << "record " << i;
            EXPECT_EQ(records[i].coverageOrigin.x, expected.coverageOrigin.x) << "record " << i;
            EXPECT_EQ(records[i].coverageEnd.x, expected.coverageEnd.x) << "record " << i;
        }
    }
}

} // namespace
} // namespace Halcyrune::Linux
