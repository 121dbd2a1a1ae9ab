// Proportional runs of text are measured with the faces that draw them, and drawn at the width measured.

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "app/FontReachRun.h"

namespace {

using namespace FontReachRun;

// The cell count the terminal answered for a proportional run query; -1 when it gave none.
int measuredCells(const ProgramRun::Outcome& outcome)
{
    std::smatch match;
    if (!std::regex_search(outcome.out, match, std::regex("66;i=1:c=(\\d+)")))
        return -1;
    return std::stoi(match[1].str());
}

TEST_F(FontReach, ProportionalRunsAreMeasuredWithTheFaces)
{
    const std::string narrow = "\\e]66;p=1:q=1:i=1;iiiiiiiiii\\e\\\\";
    const std::string wide = "\\e]66;p=1:q=1:i=1;WWWWWWWWWW\\e\\\\";
    for (const char* family : {"JetBrains Mono", "GNU Unifont"}) {
        SCOPED_TRACE(family);
        const ProgramRun::Outcome thin = snapshot(familyConfiguration(family), narrow);
        const ProgramRun::Outcome broad = snapshot(familyConfiguration(family), wide);
        ASSERT_EQ(thin.status, 0) << thin.err;
        ASSERT_EQ(broad.status, 0) << broad.err;
        const int thinCells = measuredCells(thin);
        const int broadCells = measuredCells(broad);
        ASSERT_GT(thinCells, 0) << thin.out;
        ASSERT_GT(broadCells, 0) << broad.out;
        // Ten i's of a proportional face take far less room than ten W's, which take more than ten cells.
        EXPECT_LT(thinCells, 10) << thin.out;
        EXPECT_LT(thinCells * 2, broadCells) << thin.out << broad.out;
    }
}

// Where the ground ends on one pixel row of the picture: the maximal runs of pixels that are not the
// ground between x0 and x1, as [first, last] pairs.
std::vector<std::pair<int, int>> inkRuns(const Picture& picture, int y, int x0, int x1)
{
    std::vector<std::pair<int, int>> runs;
    for (int x = x0; x < x1; ++x) {
        if (!inked(picture, x, y))
            continue;
        if (!runs.empty() && runs.back().second == x - 1)
            runs.back().second = x;
        else
            runs.push_back({x, x});
    }
    return runs;
}

// Each run is printed with the cell count the terminal measured for it, and each is drawn letter by letter
// in the proportional face across exactly those cells: ten i's in the few cells they measure, ten W's
// across more than ten; the bar after each stands in the cell after its run.
TEST_F(FontReach, ProportionalRunsAreDrawnAtTheWidthTheyMeasure)
{
    const std::string configuration = familyConfiguration("JetBrains Mono");
    const ProgramRun::Outcome query = snapshot(configuration, "\\e]66;p=1:q=1:i=1;iiiiiiiiii\\a");
    const ProgramRun::Outcome broadQuery = snapshot(configuration, "\\e]66;p=1:q=1:i=1;WWWWWWWWWW\\a");
    const int thin = measuredCells(query);
    const int broad = measuredCells(broadQuery);
    ASSERT_GT(thin, 0) << query.out;
    ASSERT_GT(broad, 10) << broadQuery.out;
    ASSERT_LT(thin, 10) << query.out;

    const std::string feed = "\\e[?25l\\e]66;p=1:c=" + std::to_string(thin) + ";iiiiiiiiii\\a|\\r\\n\\e]66;p=1:c="
        + std::to_string(broad) + ";WWWWWWWWWW\\a|";
    const ProgramRun::Outcome drawn = snapshot(configuration, feed, {"--columns", "40", "--rows", "3"});
    ASSERT_EQ(drawn.status, 0) << drawn.err;
    const auto [cellWidth, cellHeight] = cellOfStartupLine(drawn.out);
    ASSERT_GT(cellWidth, 0) << drawn.out;
    const Picture shot = picture();
    ASSERT_GE(int(shot.width), 40 * cellWidth);
    const int padX = (int(shot.width) - 40 * cellWidth) / 2;
    const int padY = (int(shot.height) - 3 * cellHeight) / 2;

    // The bars: the last ink of each row, in the cell right after its run.
    const InkBox thinRow = inkBox(shot, 0, padY, int(shot.width), cellHeight);
    const InkBox broadRow = inkBox(shot, 0, padY + cellHeight, int(shot.width), cellHeight);
    ASSERT_GE(thinRow.right, thinRow.left);
    ASSERT_GE(broadRow.right, broadRow.left);
    EXPECT_EQ((thinRow.right - padX) / cellWidth, thin);
    EXPECT_EQ((broadRow.right - padX) / cellWidth, broad);
    EXPECT_LT(thinRow.right, broadRow.right);

    // Ten separate stems of i within the run's cells, through the middle of the letters' x-height.
    const int runEnd = padX + thin * cellWidth;
    const InkBox thinRun = inkBox(shot, padX, padY, thin * cellWidth, cellHeight);
    EXPECT_EQ(inkRuns(shot, (thinRun.top + 2 * thinRun.bottom) / 3, padX, runEnd).size(), 10u);
    // The W's reach past the ten cells a letter a cell would take.
    const InkBox broadRun = inkBox(shot, padX, padY + cellHeight, broad * cellWidth, cellHeight);
    EXPECT_GT(broadRun.right, padX + 11 * cellWidth);
}

} // namespace
