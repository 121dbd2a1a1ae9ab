#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/FileBase64.h"
#include "app/PngPicture.h"
#include "app/ProgramRun.h"

// A sixel picture in a "--snapshot": drawn at its cell in its own pixels, scrolled with its rows, and
// beneath the text written into its cells.

namespace {

constexpr PngPicture::Pixel sixelRed = {255, 0, 0, 255};
constexpr PngPicture::Pixel sixelGround = {16, 16, 20, 255};

TEST(SnapshotSixel, PictureFollowsItsRowIntoTheScrollback)
{
    char pattern[] = "/tmp/halcyrune-sixel-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::filesystem::path directory = pattern;
    // ImageMagick's encoding of a red 40 x 32 picture (convert -size 40x32 xc:'#ff0000' sixel:-) at row 3,
    // column 5; then the screen scrolls ten rows.
    std::ofstream(directory / "feed", std::ios::binary)
        << "\x1b[3;5H"
           "\x1bP0;0;0q\"1;1;40;32#0;2;100;0;0#0!40~-!40~-!40~-!40~-!40~-!40B-\x1b\\"
           "\x1b[?25l\x1b[24H\n\n\n\n\n\n\n\n\n\n";
    std::ofstream(directory / "u.toml") << "[font]\nfamily = \"GNU Unifont\"\nline_spacing = 0\n";

    const std::vector<std::string> settings = {"XDG_CONFIG_HOME=" + directory.string(), "HOME=" + directory.string(),
        "FONTCONFIG_FILE=" HALCYRUNE_TEST_FONTCONFIG_FILE, "HALCYRUNE_FONT", "HALCYRUNE_FONT_SIZE",
        "LSAN_OPTIONS=suppressions=" HALCYRUNE_TEST_LEAK_SUPPRESSIONS};
    for (const char* offset : {"10", "0"}) {
        SCOPED_TRACE(offset);
        const ProgramRun::Outcome outcome = ProgramRun::execute(HALCYRUNE_EXECUTABLE,
            {"--snapshot", "s.png", "--config", "u.toml", "--device-scale", "1", "--feed-file", "feed",
                "--view-offset", offset},
            directory.string(), settings);
        ASSERT_EQ(outcome.status, 0) << outcome.err;
        const std::optional<PngPicture::Picture> picture = PngPicture::read(directory / "s.png");
        ASSERT_TRUE(picture);
        const bool scrolledBack = std::string(offset) == "10";
        // x 38-77, y 32-63: the picture whole when its row is in view, none of it otherwise.
        EXPECT_EQ(picture->count(38, 32, 40, 32, sixelRed), scrolledBack ? 40 * 32 : 0);
        EXPECT_EQ(picture->count(0, 0, picture->width, picture->height, sixelRed), scrolledBack ? 40 * 32 : 0);
        EXPECT_EQ(picture->at(78, 40), sixelGround);
        EXPECT_EQ(picture->at(50, 64), sixelGround);
        EXPECT_EQ(picture->at(37, 40), sixelGround);
        EXPECT_EQ(picture->at(50, 31), sixelGround);
    }
    std::filesystem::remove_all(directory);
}

// Text written into a sixel or inline picture's cells is drawn over the picture, as on xterm: "echo"
// after img2sixel lands on the picture's last row, and a program may write anywhere into an inline one.
TEST(SnapshotSixel, TextOverAPictureIsReadable)
{
    if (std::system("command -v convert >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "ImageMagick's convert is not installed";
    char pattern[] = "/tmp/halcyrune-sixel-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::filesystem::path directory = pattern;
    std::ofstream(directory / "u.toml") << "[font]\nfamily = \"GNU Unifont\"\nline_spacing = 0\n";
    ASSERT_EQ(std::system(("cd '" + directory.string() + "' && convert -size 40x32 xc:'#ff0000' PNG24:r.png").c_str()), 0);
    const std::vector<std::string> settings = {"XDG_CONFIG_HOME=" + directory.string(), "HOME=" + directory.string(),
        "FONTCONFIG_FILE=" HALCYRUNE_TEST_FONTCONFIG_FILE, "HALCYRUNE_FONT", "HALCYRUNE_FONT_SIZE",
        "LSAN_OPTIONS=suppressions=" HALCYRUNE_TEST_LEAK_SUPPRESSIONS};
    const std::string yellowE = "\x1b[38;2;255;255;0mE\x1b[0m\x1b[?25l";
    struct Case {
        const char* name;
        std::string feed;
    } const cases[] = {
        {"sixel, the cursor where it left it",
            "\x1b[3;5H\x1bP0;0;0q\"1;1;40;32#0;2;100;0;0#0!40~-!40~-!40~-!40~-!40~-!40B-\x1b\\" + yellowE},
        {"inline, the cursor moved into it",
            "\x1b[3;5H\x1b]1337;File=inline=1:" + FileBase64::of(directory / "r.png") + "\a\x1b[4;5H" + yellowE},
    };
    constexpr PngPicture::Pixel yellow = {255, 255, 0, 255};
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        std::ofstream(directory / "feed", std::ios::binary) << row.feed;
        const ProgramRun::Outcome outcome = ProgramRun::execute(HALCYRUNE_EXECUTABLE,
            {"--snapshot", "s.png", "--config", "u.toml", "--device-scale", "1", "--feed-file", "feed"},
            directory.string(), settings);
        ASSERT_EQ(outcome.status, 0) << outcome.err;
        const std::optional<PngPicture::Picture> picture = PngPicture::read(directory / "s.png");
        ASSERT_TRUE(picture);
        // The E's cell is x 38-45, y 48-63, inside the picture's x 38-77, y 32-63: its strokes in yellow,
        // the picture everywhere else.
        const int strokes = picture->count(38, 48, 8, 16, yellow);
        EXPECT_GT(strokes, 10);
        EXPECT_EQ(picture->count(38, 32, 40, 32, sixelRed), 40 * 32 - strokes);
    }
    std::filesystem::remove_all(directory);
}

} // namespace
