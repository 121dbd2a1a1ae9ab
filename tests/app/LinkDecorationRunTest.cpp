// Hyperlinks in the picture: the link colour over an underline, unless the settings turn it off.

#include <gtest/gtest.h>

#include <string>

#include "app/FontReachRun.h"

namespace {

using namespace FontReachRun;

TEST_F(FontReach, LinksAreUnderlinedUnlessTheSettingSaysNo)
{
    // Four linked letters, a space and four plain ones, on the built-in face's 8 × 16 cells.
    const std::string feed = "\\e]8;;https://example.com/\\e\\\\link\\e]8;;\\e\\\\ text";
    const std::string base = familyConfiguration("GNU Unifont");
    ASSERT_EQ(snapshot(base, feed, {"--columns", "10", "--rows", "2"}).status, 0);
    const Picture decorated = picture();
    ASSERT_EQ(snapshot(base + "[underline]\nlinks = false\n", feed, {"--columns", "10", "--rows", "2"}).status, 0);
    const Picture plain = picture();
    ASSERT_GT(decorated.width, 0u);
    ASSERT_EQ(decorated.width, plain.width);
    ASSERT_EQ(decorated.height, plain.height);
    const int marginX = int(decorated.width - 80) / 2;
    const int marginY = 0; // the grid starts at the top, between side margins

    // A row under the link inked across all its four cells; none such in the plain picture.
    const auto underlinedRow = [&](const Picture& shot, int firstCell, int cells) {
        for (int y = marginY + 10; y < marginY + 16; ++y) {
            bool whole = true;
            for (int x = marginX + firstCell * 8; whole && x < marginX + (firstCell + cells) * 8; ++x)
                whole = inked(shot, x, y);
            if (whole)
                return y;
        }
        return -1;
    };
    EXPECT_GE(underlinedRow(decorated, 0, 4), 0);
    EXPECT_EQ(underlinedRow(plain, 0, 4), -1);
    EXPECT_EQ(underlinedRow(decorated, 5, 4), -1);
    // The plain word is drawn alike in both; the link's letters take the link colour.
    for (int y = marginY; y < marginY + 16; ++y)
        for (int x = marginX + 5 * 8; x < marginX + 9 * 8; ++x)
            ASSERT_EQ(decorated.at(std::uint32_t(x), std::uint32_t(y)), plain.at(std::uint32_t(x), std::uint32_t(y)))
                << x << "," << y;
    bool recoloured = false;
    for (int y = marginY; y < marginY + 8 && !recoloured; ++y)
        for (int x = marginX; x < marginX + 4 * 8 && !recoloured; ++x)
            recoloured = inked(plain, x, y)
                && decorated.at(std::uint32_t(x), std::uint32_t(y)) != plain.at(std::uint32_t(x), std::uint32_t(y));
    EXPECT_TRUE(recoloured);
}

} // namespace
