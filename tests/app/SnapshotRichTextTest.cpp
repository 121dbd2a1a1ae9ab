#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/PngPicture.h"
#include "app/ProgramRun.h"

// A rich-text block in a "--snapshot": the program is told the block was placed, and the block's text is
// drawn over its cells in the picture.

namespace {

TEST(SnapshotRichText, ABlocksTextIsDrawnOverItsCells)
{
    char pattern[] = "/tmp/halcyrune-richtext-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    std::filesystem::path const directory = pattern;
    std::ofstream(directory / "u.toml") << "[font]\nfamily = \"GNU Unifont\"\nline_spacing = 0\n";
    std::vector<std::string> const settings = {"XDG_CONFIG_HOME=" + directory.string(), "HOME=" + directory.string(),
        "FONTCONFIG_FILE=" HALCYRUNE_TEST_FONTCONFIG_FILE, "HALCYRUNE_FONT", "HALCYRUNE_FONT_SIZE",
        "LSAN_OPTIONS=suppressions=" HALCYRUNE_TEST_LEAK_SUPPRESSIONS};
    constexpr PngPicture::Pixel ground = {16, 16, 20, 255};
    struct Case {
        char const* feed;
        char const* replies;
        bool text;
    } const cases[] = {
        {"\\e]7404;g=1:C=1:i=1:w=12:h=2:e=1;{\\\\rtf1 rich text}\\e\\\\",
            "snapshot: replies \\x1b]7404;a=e:i=1:v=3:s=ok\\x1b\\x5c\n", true},
        {"\\e[?25h", "", false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.feed);
        ProgramRun::Outcome const outcome = ProgramRun::execute(HALCYRUNE_EXECUTABLE,
            {"--snapshot", "r.png", "--config", "u.toml", "--columns", "20", "--rows", "5", "--feed", c.feed},
            directory.string(), settings);
        ASSERT_EQ(outcome.status, 0) << outcome.err;
        if (c.text)
            EXPECT_NE(outcome.out.find(c.replies), std::string::npos) << outcome.out;
        else
            EXPECT_EQ(outcome.out.find("snapshot: replies"), std::string::npos) << outcome.out;
        std::optional<PngPicture::Picture> const picture = PngPicture::read(directory / "r.png");
        ASSERT_TRUE(picture);
        EXPECT_EQ(picture->width, 344u);
        EXPECT_EQ(picture->height, 172u);
        // The block's cells (x 12-203, y 0-63) but the cursor's (the first 16 × 32): ink only with the block.
        int const blockCells = (192 - 16) * 64;
        int const bare = picture->count(28, 0, 176, 64, ground);
        if (c.text)
            EXPECT_LT(bare, blockCells - 50);
        else
            EXPECT_EQ(bare, blockCells);
    }
    std::filesystem::remove_all(directory);
}

// A program measures before it places: the cell size report, a measurement, a typography subscription and
// the font catalogue answer with the cell the picture is drawn with (the "cell WxH" of the glyph font
// line, in device pixels) at each device scale.
TEST(SnapshotRichText, ProgramsAreToldTheCellThePictureIsDrawnWith)
{
    char pattern[] = "/tmp/halcyrune-richtext-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    std::filesystem::path const directory = pattern;
    std::ofstream(directory / "u.toml") << "[font]\nfamily = \"DejaVu Sans Mono\"\n";
    std::vector<std::string> const settings = {"XDG_CONFIG_HOME=" + directory.string(), "HOME=" + directory.string(),
        "FONTCONFIG_FILE=" HALCYRUNE_TEST_FONTCONFIG_FILE, "HALCYRUNE_FONT", "HALCYRUNE_FONT_SIZE",
        "LSAN_OPTIONS=suppressions=" HALCYRUNE_TEST_LEAK_SUPPRESSIONS};
    for (char const* scale : {"1", "2"}) {
        SCOPED_TRACE(scale);
        ProgramRun::Outcome const outcome = ProgramRun::execute(HALCYRUNE_EXECUTABLE,
            {"--snapshot", "r.png", "--config", "u.toml", "--device-scale", scale, "--columns", "20", "--rows", "5",
                "--feed",
                "\\e]1337;ReportCellSize\\e\\\\\\e]7404;a=q:w=0:h=0:i=9;{\\\\rtf1 ab}\\e\\\\"
                "\\e]7404;a=s:i=3:N=1\\e\\\\\\e]7404;a=f:i=4:n=1\\e\\\\"},
            directory.string(), settings);
        ASSERT_EQ(outcome.status, 0) << outcome.err;
        std::size_t const cell = outcome.out.find(", cell ");
        ASSERT_NE(cell, std::string::npos) << outcome.out;
        char* end = nullptr;
        long const width = std::strtol(outcome.out.c_str() + cell + 7, &end, 10);
        long const height = std::strtol(end + 1, nullptr, 10);
        ASSERT_GT(width, 0) << outcome.out;
        std::string const w = std::to_string(width * 64);
        std::string const h = std::to_string(height * 64);
        // The measurement's figures follow its a=r:i=9 with a dozen others between.
        for (std::string const& told : std::vector<std::string> {"ReportCellSize=" + std::to_string(height) + ";" + std::to_string(width),
                 ":v=3:W=" + w + ":H=" + h + ":B=", "a=n:i=3:v=3:E=1:W=" + w + ":H=" + h + ":",
                 "a=f:i=4:v=3:E=1:F=2:b=0:n=1:", ":s=ok;"})
            EXPECT_NE(outcome.out.find(told), std::string::npos) << told << "\n" << outcome.out;
    }
    std::filesystem::remove_all(directory);
}

} // namespace
