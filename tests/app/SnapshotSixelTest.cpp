#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/PngPicture.h"
#include "app/ProgramRun.h"

// A sixel picture in a "--snapshot": drawn at its cell in its own pixels, scrolled with its rows.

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

} // namespace
