// Search matches as the processor path draws them: the published active match as the focused pill, the
// other matches as plain pills, nothing once the results are cleared.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "gpu/RasterContext.h"
#include "rendering/UnifontRasterizer.h"
#include "selection/ScreenScan.h"
#include "selection/SearchProjection.h"
#include "vt/TestTerminal.h"

namespace Halcyrune::Linux {
namespace {

struct Picture {
    std::vector<std::uint8_t> pixels;
    std::int32_t width = 0;
    std::int32_t height = 0;
};

// Unifont cells are 8 × 16 pixels.
constexpr int cellWidth = 8;
constexpr int cellHeight = 16;

Picture draw(Terminal& terminal)
{
    Rendering::UnifontRasterizer unifont(1, 0, 0);
    RasterContext context;
    context.setGlyphRasterizer(&unifont);
    Picture picture;
    EXPECT_TRUE(context.rasterizeTerm(&terminal, picture.pixels, picture.width, picture.height, 0, nullptr, nullptr, 0,
        nullptr));
    return picture;
}

struct CellsLook {
    int yellow = 0;  // pixels in the focused pill's colour
    int changed = 0; // pixels that differ from the other picture
};

// Columns first..last of row 0.
CellsLook look(const Picture& picture, const Picture& other, int first, int last)
{
    CellsLook result;
    for (int y = 0; y < cellHeight; ++y) {
        for (int x = first * cellWidth; x < (last + 1) * cellWidth; ++x) {
            const std::size_t at = (std::size_t(y) * std::size_t(picture.width) + std::size_t(x)) * 4;
            const std::uint8_t* p = picture.pixels.data() + at;
            if (p[0] > 180 && p[1] > 140 && p[2] < 110)
                ++result.yellow;
            if (!std::equal(p, p + 4, other.pixels.data() + at))
                ++result.changed;
        }
    }
    return result;
}

TEST(SearchMatchFrameTest, TheActiveMatchIsFocusedAndTheOthersArePills)
{
    Testing::TestTerminal t(3, 16);
    t.feed("foo bar foo\r\n");
    Search::ScreenScan scan;
    scan.begin(*t, std::nullopt, std::nullopt);
    std::string error;
    const Screen::ScrollSearch::CompiledRegex program = Screen::ScrollSearch::compileProgram(
        "foo", Screen::ScrollSearch::CaseSensitivity::sensitive, Unicode::NormalizationForm::None, error);
    while (scan.step(program, Unicode::NormalizationForm::NFC)) {
    }
    ASSERT_EQ(scan.hits().size(), 2u);
    Screen::ScrollSearch::publishLogicalHits(*t, scan.hits(), 0, 1);
    const Picture published = draw(*t);
    Screen::ScrollSearch::clear(&*t);
    const Picture cleared = draw(*t);
    ASSERT_EQ(published.width, 16 * cellWidth);
    ASSERT_EQ(published.pixels.size(), cleared.pixels.size());

    // Ordinal 0, the active one, is the bottom-most match: the last in its line, at columns 8-10. The
    // focused pill's ring stands a little outside the cells it surrounds.
    EXPECT_GT(look(published, cleared, 7, 11).yellow, cellHeight);
    const CellsLook ordinary = look(published, cleared, 0, 3);
    EXPECT_EQ(ordinary.yellow, 0);
    EXPECT_GT(ordinary.changed, 8 * 3 * 4);
    EXPECT_EQ(look(published, cleared, 4, 6).changed, 0); // "bar" is no match
    EXPECT_EQ(look(cleared, published, 0, 15).yellow, 0);
}

} // namespace
} // namespace Halcyrune::Linux
