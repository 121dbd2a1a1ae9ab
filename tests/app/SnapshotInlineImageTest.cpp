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

// OSC 1337 in a "--snapshot": inline PNG and TIFF files drawn where the cursor stood, files the
// decoder refuses drawing nothing and leaving the cursor, and the cell-size and variable reports.

namespace {

constexpr PngPicture::Pixel inlineBlue = {0, 0, 255, 255};

class SnapshotInlineImage : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/halcyrune-inline-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        directory = pattern;
        std::ofstream(directory / "u.toml") << "[font]\nfamily = \"GNU Unifont\"\nline_spacing = 0\n";
    }
    void TearDown() override { std::filesystem::remove_all(directory); }

    ProgramRun::Outcome snapshot(const std::string& feed)
    {
        std::ofstream(directory / "feed", std::ios::binary) << feed;
        const std::vector<std::string> settings = {"XDG_CONFIG_HOME=" + directory.string(),
            "HOME=" + directory.string(), "FONTCONFIG_FILE=" HALCYRUNE_TEST_FONTCONFIG_FILE, "HALCYRUNE_FONT",
            "HALCYRUNE_FONT_SIZE", "LSAN_OPTIONS=suppressions=" HALCYRUNE_TEST_LEAK_SUPPRESSIONS};
        return ProgramRun::execute(HALCYRUNE_EXECUTABLE,
            {"--snapshot", "s.png", "--config", "u.toml", "--device-scale", "1", "--feed-file", "feed"},
            directory.string(), settings);
    }

    std::filesystem::path directory;
};

TEST_F(SnapshotInlineImage, PNGAndTIFFDrawnFiveCellsWideAtTheCursor)
{
    if (std::system("command -v convert >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "ImageMagick's convert is not installed";
    // One run of the slow tool writes every form of the 20 x 16 blue picture.
    const std::string command = "cd '" + directory.string()
        + "' && convert -size 20x16 xc:'#0000ff' -write PNG24:b.png -depth 8 -type TrueColor -compress none"
          " -write b.tif -define tiff:endian=msb -write msb.tif +define tiff:endian -compress lzw -write lzw.tif"
          " -compress none -depth 16 b16.tif";
    ASSERT_EQ(std::system(command.c_str()), 0);
    struct Case {
        const char* file;
        bool drawn;
    } const cases[] = {{"b.png", true}, {"b.tif", true}, {"msb.tif", true}, {"lzw.tif", false}, {"b16.tif", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // The cursor's place shows as an X written after the image.
        const ProgramRun::Outcome outcome = snapshot("\x1b[3;5H\x1b]1337;File=inline=1;width=5:"
                                                     + FileBase64::of(directory / c.file) + "\a\x1b[?25l");
        ASSERT_EQ(outcome.status, 0) << outcome.err;
        const std::optional<PngPicture::Picture> picture = PngPicture::read(directory / "s.png");
        ASSERT_TRUE(picture);
        const int blue = c.drawn ? 40 * 32 : 0;
        // x 38-77, y 32-63: the picture whole, and nothing of it elsewhere.
        EXPECT_EQ(picture->count(38, 32, 40, 32, inlineBlue), blue);
        EXPECT_EQ(picture->count(0, 0, picture->width, picture->height, inlineBlue), blue);
    }
}

TEST_F(SnapshotInlineImage, RefusedPayloadLeavesTheCursorAndReportsAnswer)
{
    // Without ":" nothing is drawn and the X lands where the cursor was; the reports answer.
    const ProgramRun::Outcome outcome = snapshot("\x1b[3;5H\x1b]1337;File=inline=1;width=5\aX"
                                                 "\x1b]1337;ReportCellSize\x1b\\"
                                                 "\x1b]1337;ReportVariable=c2Vzc2lvbi5yb3dz\x1b\\"
                                                 "\x1b]1337;ReportVariable=bmFtZQ==\x1b\\\x1b[6n\x1b[?25l");
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_NE(outcome.out.find("snapshot: replies \\x1b]1337;ReportCellSize=16;8\\x1b\\x5c"
                               "\\x1b]1337;ReportVariable=MjQ=\\x1b\\x5c"
                               "\\x1b]1337;ReportVariable=SGFsY3lydW5l\\x1b\\x5c\\x1b[3;6R\n"),
              std::string::npos)
        << outcome.out;
}

} // namespace
