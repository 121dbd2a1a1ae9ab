#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/PngPicture.h"
#include "app/ProgramRun.h"

// "--snapshot" pictures as a user opens them: opaque with the default configuration, glyph edges blended
// towards their own cell's ground, a block cursor that a reverse-video screen does not swallow, and the
// terminal's own colours adapted for colour vision without a theme.

namespace {

using GroundsPixel = PngPicture::Pixel;

class SnapshotGrounds : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/halcyrune-grounds-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_directory = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(m_directory); }

    // The picture of a run; an empty one when the run failed or wrote no PNG.
    PngPicture::Picture picture(const std::vector<std::string>& arguments)
    {
        // The default face comes through fontconfig, which keeps its patterns until exit, as in the window
        // tests; only that is suppressed.
        const std::vector<std::string> settings = {"XDG_CONFIG_HOME=" + m_directory.string(),
            "HOME=" + m_directory.string(), "FONTCONFIG_FILE=" HALCYRUNE_TEST_FONTCONFIG_FILE, "HALCYRUNE_FONT",
            "HALCYRUNE_FONT_SIZE", "LSAN_OPTIONS=suppressions=" HALCYRUNE_TEST_LEAK_SUPPRESSIONS};
        const ProgramRun::Outcome outcome = ProgramRun::execute(HALCYRUNE_EXECUTABLE, arguments, m_directory, settings);
        EXPECT_EQ(outcome.status, 0) << outcome.err;
        return PngPicture::read(m_directory / "g.png").value_or(PngPicture::Picture {});
    }

    std::filesystem::path m_directory;
};

// The default palette's colours that the feeds below use.
constexpr GroundsPixel screenGreen = {0, 205, 0, 255};
constexpr GroundsPixel screenBrightWhite = {255, 255, 255, 255};
constexpr GroundsPixel screenDefaultText = {192, 192, 192, 255};
constexpr GroundsPixel screenDefaultGround = {16, 16, 20, 255};

// Over the box of the pixels that show `ground` exactly (a span of cells that starts and ends with a
// blank), how many pixels, as seen over black, are darker or lighter than both ink and ground in a
// channel. The ink is the commonest other colour of the box, the colour of the glyphs' solid pixels
// whatever contrast rule chose it. -1 when the picture has no such ground or no ink on it.
int pixelsBeyondInkAndGround(const PngPicture::Picture& picture, GroundsPixel ground)
{
    std::uint32_t left = picture.width, right = 0, top = picture.height, bottom = 0;
    for (std::uint32_t y = 0; y < picture.height; ++y) {
        for (std::uint32_t x = 0; x < picture.width; ++x) {
            if (picture.at(x, y) == ground) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    }
    if (left > right)
        return -1;
    std::map<GroundsPixel, int> counts;
    for (std::uint32_t y = top; y <= bottom; ++y)
        for (std::uint32_t x = left; x <= right; ++x)
            if (picture.at(x, y) != ground)
                ++counts[picture.at(x, y)];
    if (counts.empty())
        return -1;
    const GroundsPixel ink
        = std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
    int beyond = 0;
    for (std::uint32_t y = top; y <= bottom; ++y) {
        for (std::uint32_t x = left; x <= right; ++x) {
            const GroundsPixel pixel = picture.at(x, y);
            for (int c = 0; c < 3; ++c) {
                const int seen = (pixel[c] * pixel[3] + 127) / 255;
                if (seen < std::min(ink[c], ground[c]) - 1 || seen > std::max(ink[c], ground[c]) + 1) {
                    ++beyond;
                    break;
                }
            }
        }
    }
    return beyond;
}

} // namespace

TEST_F(SnapshotGrounds, TheDefaultConfigurationGivesAnOpaquePictureWithoutFringes)
{
    // An empty configuration file: every setting at its default.
    std::ofstream(m_directory / "d.toml") << "";
    const PngPicture::Picture drawn = picture({"--snapshot", "g.png", "--config", "d.toml", "--feed",
        "plain text on the default ground\\r\\n\\e[31;107m red on white \\e[0m\\r\\n\\e[42m green ground \\e[0m"});
    ASSERT_GT(drawn.width, 0u);
    std::set<std::uint8_t> alphas;
    for (std::size_t i = 3; i < drawn.rgba.size(); i += 4)
        alphas.insert(drawn.rgba[i]);
    EXPECT_EQ(alphas, (std::set<std::uint8_t> {255}));
    EXPECT_EQ(pixelsBeyondInkAndGround(drawn, screenBrightWhite), 0);
    EXPECT_EQ(pixelsBeyondInkAndGround(drawn, screenGreen), 0);
}

TEST_F(SnapshotGrounds, ABlockCursorStaysVisibleOnAReverseVideoScreen)
{
    // The built-in bitmap face at scale 1: 8 × 16 cells, the grid 6 pixels from the left edge.
    std::ofstream(m_directory / "u.toml") << "[font]\nfamily = \"GNU Unifont\"\nline_spacing = 0\n";
    const PngPicture::Picture drawn = picture({"--snapshot", "g.png", "--config", "u.toml", "--device-scale", "1",
        "--rows", "4", "--columns", "20", "--feed", "\\e[?5h\\e[2 qreverse\\r\\n   "});
    ASSERT_EQ(drawn.width, 20u * 8 + 12);
    const auto centre
        = [&](std::uint32_t column, std::uint32_t row) { return drawn.at(6 + column * 8 + 4, row * 16 + 8); };
    EXPECT_EQ(centre(10, 1), screenDefaultText) << "the reverse-video screen's ground";
    EXPECT_EQ(centre(3, 1), screenDefaultGround) << "the cursor, in the covered cell's text colour";
}

TEST_F(SnapshotGrounds, ColourVisionAloneAdaptsTheTerminalsOwnRed)
{
    // The built-in bitmap face at scale 1: 8 × 16 cells, the grid 6 pixels from the left edge; no theme.
    const std::string face = "[font]\nfamily = \"GNU Unifont\"\nline_spacing = 0\n";
    std::ofstream(m_directory / "plain.toml") << face;
    std::ofstream(m_directory / "deuteranopia.toml") << face << "[appearance]\ncolorblind_mode = \"deuteranopia\"\n";
    const auto redGround = [&](const std::string& configuration) {
        const PngPicture::Picture drawn = picture({"--snapshot", "g.png", "--config", configuration, "--device-scale",
            "1", "--rows", "2", "--columns", "10", "--feed", "\\e[41m    \\e[42m    "});
        EXPECT_EQ(drawn.width, 10u * 8 + 12) << configuration;
        return drawn.width > 0 ? std::array {drawn.at(6 + 8 + 4, 8), drawn.at(6 + 5 * 8 + 4, 8)}
                               : std::array<GroundsPixel, 2> {};
    };
    const std::array<GroundsPixel, 2> plain = redGround("plain.toml");
    const std::array<GroundsPixel, 2> adapted = redGround("deuteranopia.toml");
    EXPECT_EQ(plain[0], (GroundsPixel {205, 0, 0, 255}));
    EXPECT_EQ(plain[1], screenGreen);
    // Red turns to orange: it keeps its red and gains green, so that it stays apart from the green.
    EXPECT_GT(adapted[0][1], 0) << "red is re-toned";
    EXPECT_NE(adapted[0], adapted[1]);
}
