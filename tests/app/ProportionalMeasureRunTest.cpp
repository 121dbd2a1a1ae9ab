// Proportional runs of text are measured with the faces that draw them.

#include <gtest/gtest.h>

#include <string>
#include <regex>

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

} // namespace
