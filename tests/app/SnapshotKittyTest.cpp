#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/FileBase64.h"
#include "app/PngPicture.h"
#include "app/ProgramRun.h"

// A kitty graphics PNG in a "--snapshot": answered to the program and drawn at the cursor's cell, the
// same whether ImageMagick wrote it as truecolour or as its default palette file.

namespace {

constexpr PngPicture::Pixel kittyGreen = {0, 255, 0, 255};
constexpr PngPicture::Pixel kittyGround = {16, 16, 20, 255};

TEST(SnapshotKitty, PNGDrawnAtTheCursorCell)
{
    if (std::system("command -v convert >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "ImageMagick's convert is not installed";
    char pattern[] = "/tmp/halcyrune-kitty-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::filesystem::path directory = pattern;
    std::ofstream(directory / "u.toml") << "[font]\nfamily = \"GNU Unifont\"\nline_spacing = 0\n";
    const std::vector<std::string> settings = {"XDG_CONFIG_HOME=" + directory.string(), "HOME=" + directory.string(),
        "FONTCONFIG_FILE=" HALCYRUNE_TEST_FONTCONFIG_FILE, "HALCYRUNE_FONT", "HALCYRUNE_FONT_SIZE",
        "LSAN_OPTIONS=suppressions=" HALCYRUNE_TEST_LEAK_SUPPRESSIONS};
    for (const char* form : {"PNG24:", ""}) {
        SCOPED_TRACE(form);
        const std::string command = "cd '" + directory.string() + "' && convert -size 40x32 xc:'#00ff00' " + form + "g.png";
        ASSERT_EQ(std::system(command.c_str()), 0);
        std::ofstream(directory / "feed", std::ios::binary)
            << "\x1b[3;5H\x1b_Ga=T,f=100,i=5;" << FileBase64::of(directory / "g.png") << "\x1b\\\x1b[?25l";
        const ProgramRun::Outcome outcome = ProgramRun::execute(HALCYRUNE_EXECUTABLE,
            {"--snapshot", "s.png", "--config", "u.toml", "--device-scale", "1", "--feed-file", "feed"},
            directory.string(), settings);
        ASSERT_EQ(outcome.status, 0) << outcome.err;
        EXPECT_NE(outcome.out.find("snapshot: replies \\x1b_Gi=5;OK\\x1b\\x5c\n"), std::string::npos) << outcome.out;
        const std::optional<PngPicture::Picture> picture = PngPicture::read(directory / "s.png");
        ASSERT_TRUE(picture);
        // x 38-77, y 32-63: the picture whole, and nothing of it elsewhere.
        EXPECT_EQ(picture->count(38, 32, 40, 32, kittyGreen), 40 * 32);
        EXPECT_EQ(picture->count(0, 0, picture->width, picture->height, kittyGreen), 40 * 32);
        EXPECT_EQ(picture->at(78, 40), kittyGround);
        EXPECT_EQ(picture->at(37, 40), kittyGround);
    }
    std::filesystem::remove_all(directory);
}

} // namespace
