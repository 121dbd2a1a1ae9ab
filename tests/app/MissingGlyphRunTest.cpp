// A character no face can draw shows a hollow box of its cell in the picture, never nothing.

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "app/FontReachRun.h"

namespace {

using namespace FontReachRun;

TEST_F(FontReach, CharactersNoFaceHasShowAHollowBoxOfTheirCell)
{
    // Two private-use icons that the symbols face beside the executable lacks too (U+E706, U+F0249), an
    // unassigned code point, then a letter and a blank cell for contrast.
    const std::string feed = "\xee\x9c\x86\xf3\xb0\x89\x89\xf0\x9f\xbf\xbd" "A";
    for (const char* family : {"GNU Unifont", "JetBrains Mono"}) {
        SCOPED_TRACE(family);
        const ProgramRun::Outcome outcome
            = snapshot(familyConfiguration(family), feed, {"--columns", "6", "--rows", "2"});
        ASSERT_EQ(outcome.status, 0) << outcome.err;
        const auto [cellWidth, cellHeight]
            = std::string(family) == "GNU Unifont" ? std::pair {8, 16} : cellOfStartupLine(outcome.out);
        ASSERT_GT(cellWidth, 2) << outcome.out;
        const Picture shot = picture();
        ASSERT_GT(shot.width, 0u);
        // The grid sits between the picture's side margins, at its top.
        const int marginX = int(shot.width - 6 * std::uint32_t(cellWidth)) / 2;
        const int marginY = 0;
        for (int cell = 0; cell < 3; ++cell) {
            SCOPED_TRACE(cell);
            const int x0 = marginX + cell * cellWidth;
            const InkBox box = inkBox(shot, x0, marginY, cellWidth, cellHeight);
            EXPECT_EQ(box.left, x0);
            EXPECT_EQ(box.right, x0 + cellWidth - 1);
            EXPECT_EQ(box.top, marginY);
            EXPECT_EQ(box.bottom, marginY + cellHeight - 1);
            // Hollow: its edges inked, its middle the ground.
            EXPECT_TRUE(inked(shot, x0, marginY + cellHeight / 2));
            EXPECT_TRUE(inked(shot, x0 + cellWidth - 1, marginY + cellHeight / 2));
            EXPECT_TRUE(inked(shot, x0 + cellWidth / 2, marginY));
            EXPECT_TRUE(inked(shot, x0 + cellWidth / 2, marginY + cellHeight - 1));
            EXPECT_FALSE(inked(shot, x0 + cellWidth / 2, marginY + cellHeight / 2));
        }
        // The letter is drawn as ever, and no box stands in the blank cell after the cursor's.
        const InkBox letter = inkBox(shot, marginX + 3 * cellWidth, marginY, cellWidth, cellHeight);
        EXPECT_LT(letter.left, letter.right);
        EXPECT_GT(letter.top, marginY);
        const InkBox blank = inkBox(shot, marginX + 5 * cellWidth, marginY, cellWidth, cellHeight);
        EXPECT_LT(blank.right, blank.left);
    }
}

} // namespace
