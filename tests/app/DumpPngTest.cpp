/*
 * Checks the PNG that "--dump-png" writes for the canned sample screen: its size, margins, text
 * colours and reported byte count, and what happens when the output cannot be written. Most tests
 * start the real executable in a scratch directory and read the picture back from disk. The last
 * one calls the writer in this process instead, because it needs to choose between a default and a
 * user-given output name, and so it has to set up and reset the live preferences itself.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "selftests/PngOutput.h"
#include "app/PngPicture.h"
#include "app/ProgramRun.h"
#include "linux/Application.h"
#include "linux/Fonts.h"
#include "preferences/LiveStore.h"

using namespace Halcyrune;

namespace {

using PngPicture::Picture;
using PngPicture::Pixel;

class DumpPng : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/halcyrune-dump-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        directory = pattern;
        // The home and configuration directories point into the scratch directory, so settings of
        // whoever runs the tests do not alter the picture.
        environment = {"XDG_CONFIG_HOME=" + directory.string(), "HOME=" + directory.string(), "HALCYRUNE_FONT",
            "HALCYRUNE_FONT_SIZE", "FONTCONFIG_FILE=" HALCYRUNE_TEST_FONTCONFIG_FILE};
    }
    void TearDown() override { std::filesystem::remove_all(directory); }

    // The program is started in the scratch directory, which is why tests can pass "u.toml" as a
    // bare relative name.
    ProgramRun::Outcome run(const std::vector<std::string>& arguments)
    {
        return ProgramRun::execute(HALCYRUNE_EXECUTABLE, arguments, directory.string(), environment);
    }

    std::filesystem::path directory;
    std::vector<std::string> environment;
};

// Fixes the cell at 8 × 16 pixels, on which the sizes and positions expected below depend.
const char* const unifont = "[font]\nfamily = \"GNU Unifont\"\nline_spacing = 0\n";
const Pixel margin {16, 16, 20, 255};

} // namespace

TEST_F(DumpPng, DrawsTheCannedGridInsideItsPadding)
{
    struct Case {
        const char* appearance;
        std::uint32_t width, height;
        std::uint32_t left, right, top, bottom;
    };
    // The grid itself is 640 × 384 in every case. Default margins give 6 + 640 + 6 = 652 by 0 +
    // 384 + 6 = 390, and a padding of 10 gives 660 × 404. A padding of 100 is held to 64: 640 +
    // 128 = 768 and 384 + 128 = 512.
    const Case cases[] = {
        {"", 652, 390, 6, 6, 0, 6},
        {"[appearance]\npadding = 10\n", 660, 404, 10, 10, 10, 10},
        {"[appearance]\npadding = 100\n", 768, 512, 64, 64, 64, 64},
    };
    for (const Case& c : cases) {
        std::ofstream(directory / "u.toml") << unifont << c.appearance;
        const std::string png = (directory / "g.png").string();
        // Removes the picture of the case before, which could otherwise be read as this one's
        // result.
        std::filesystem::remove(png);
        const ProgramRun::Outcome outcome = run({"--config", "u.toml", "--dump-png", png});
        ASSERT_EQ(outcome.status, 0) << c.appearance << outcome.err;
        const std::uintmax_t size = std::filesystem::file_size(png);
        EXPECT_EQ(outcome.out,
            "halcyrune-linux: glyph font = GNU Unifont (selected, 1-bit)\n"
                + fmt::format("dump-png: {}x{}, {} bytes \u2192 {}\n", c.width, c.height, size, png))
            << c.appearance;
        EXPECT_EQ(outcome.err, "") << c.appearance;

        const std::optional<Picture> image = PngPicture::read(png);
        ASSERT_TRUE(image) << c.appearance;
        // The dimensions must be right before any pixel is looked up, because the loops below run
        // to the expected width and height.
        ASSERT_EQ(image->width, c.width);
        ASSERT_EQ(image->height, c.height);
        // Every margin pixel is the default background, opaque.
        for (std::uint32_t y = 0; y < c.height; ++y) {
            for (std::uint32_t x = 0; x < c.width; ++x) {
                // The right and bottom margins are measured from the far edge: at width 652 with a
                // right margin of 6 they start at x = 646.
                const bool inMargin = x < c.left || x >= c.width - c.right || y < c.top || y >= c.height - c.bottom;
                if (inMargin) {
                    ASSERT_EQ(image->at(x, y), margin) << c.appearance << " at " << x << "," << y;
                }
            }
        }
        // The cells are 8 × 16: "hello" in red on row 0, "halcyrune-linux" in blue on row 1.
        for (std::uint32_t column = 0; column < 5; ++column)
            EXPECT_TRUE(image->holds(c.left + 8 * column, c.top, 8, 16, {205, 0, 0, 255})) << column;
        for (std::uint32_t column = 0; column < 15; ++column)
            EXPECT_TRUE(image->holds(c.left + 8 * column, c.top + 16, 8, 16, {0, 0, 238, 255})) << column;
        // Column 5 must lack the red, which also shows that the colour search does not succeed on
        // just any cell.
        EXPECT_FALSE(image->holds(c.left + 8 * 5, c.top, 8, 16, {205, 0, 0, 255})) << "the space after hello";
    }
}

TEST_F(DumpPng, AFileThatCannotBeWrittenFailsTheRun)
{
    std::ofstream(directory / "u.toml") << unifont;
    struct Case {
        const char* path;
        const char* err;
    };
    const Case cases[] = {
        {"/nonexistent/x.png", "dump-png: cannot open /nonexistent/x.png\n"},
        // Opens, but no byte fits: the run must not claim the image was written.
        {"/dev/full", "dump-png: cannot write /dev/full\n"},
    };
    for (const Case& c : cases) {
        const ProgramRun::Outcome outcome = run({"--config", "u.toml", "--dump-png", c.path});
        EXPECT_EQ(outcome.status, 1) << c.path;
        EXPECT_EQ(outcome.err, c.err);
        // The font line comes out before the failure, and no line with a size and byte count may
        // follow it.
        EXPECT_EQ(outcome.out, "halcyrune-linux: glyph font = GNU Unifont (selected, 1-bit)\n");
    }
    EXPECT_FALSE(std::filesystem::exists("/nonexistent/x.png"));
}

// A link planted under one of the default /tmp names must not redirect the write; a path the user
// named is theirs to point through a link.
TEST(WritePNG, FollowsLinksOnlyInPathsTheUserGave)
{
    char pattern[] = "/tmp/halcyrune-link-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::filesystem::path directory = pattern;
    const std::filesystem::path target = directory / "target";
    const std::filesystem::path link = directory / "link.png";
    std::ofstream(target) << "keep";
    std::filesystem::create_symlink(target, link);

    // The preferences come before the font setup so that Unifont is in force; the width of 652
    // expected below depends on it.
    Preferences::configure(unifont, Preferences::ParseMode::WholeDocument);
    Linux::prepareTestPane();
    // Keeps the output of the font setup and the writer out of the test log; the capture lasts
    // until its text is fetched and dropped further down.
    testing::internal::CaptureStdout();
    Linux::setupFonts();
    App::initTermCanned();
    testing::internal::CaptureStderr();
    EXPECT_EQ(App::writePNG(link.string(), nullptr, 0, nullptr, App::OutputName::defaultInTmp), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "dump-png: cannot open " + link.string() + "\n");
    // Has to be checked before the second call, which replaces the target's contents.
    EXPECT_EQ(ProgramRun::slurp(target), "keep");

    EXPECT_EQ(App::writePNG(link.string(), nullptr, 0, nullptr, App::OutputName::given), 0);
    testing::internal::GetCapturedStdout();
    // Reads the target rather than the link, so a picture here proves that the write went through
    // the link.
    const std::optional<Picture> image = PngPicture::read(target);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 652u);
    std::filesystem::remove_all(directory);
    // No fixture cleans up for this test, so it puts the default preferences back itself.
    Preferences::configure("", Preferences::ParseMode::WholeDocument);
}
