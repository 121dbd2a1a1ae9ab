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
// same whether ImageMagick wrote it as truecolour or as its default palette file; and drawn through
// kitty's Unicode placeholder cells, tile by tile, wherever the text that carries them goes.

namespace {

constexpr PngPicture::Pixel kittyGreen = {0, 255, 0, 255};
constexpr PngPicture::Pixel kittyGround = {16, 16, 20, 255};

// A directory of the test's own holding a configuration that draws with Unifont, and the environment the
// program runs in there.
struct SnapshotPlace {
    std::filesystem::path directory;
    std::vector<std::string> settings;
};

SnapshotPlace snapshotPlace()
{
    char pattern[] = "/tmp/halcyrune-kitty-XXXXXX";
    if (!mkdtemp(pattern))
        return {};
    const std::filesystem::path directory = pattern;
    std::ofstream(directory / "u.toml") << "[font]\nfamily = \"GNU Unifont\"\nline_spacing = 0\n";
    return {directory, {"XDG_CONFIG_HOME=" + directory.string(), "HOME=" + directory.string(),
        "FONTCONFIG_FILE=" HALCYRUNE_TEST_FONTCONFIG_FILE, "HALCYRUNE_FONT", "HALCYRUNE_FONT_SIZE",
        "LSAN_OPTIONS=suppressions=" HALCYRUNE_TEST_LEAK_SUPPRESSIONS}};
}

TEST(SnapshotKitty, PNGDrawnAtTheCursorCell)
{
    if (std::system("command -v convert >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "ImageMagick's convert is not installed";
    const SnapshotPlace place = snapshotPlace();
    ASSERT_FALSE(place.directory.empty());
    const std::filesystem::path& directory = place.directory;
    const std::vector<std::string>& settings = place.settings;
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

// A picture belongs to the screen it was placed on: one placed by a full-screen program shows while the
// program holds the alternate screen and goes with it; one shown in the shell is not drawn over the
// program's screen and is back when the program leaves.
TEST(SnapshotKitty, PictureShowsOnItsOwnScreen)
{
    if (std::system("command -v convert >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "ImageMagick's convert is not installed";
    const SnapshotPlace place = snapshotPlace();
    ASSERT_FALSE(place.directory.empty());
    const std::filesystem::path& directory = place.directory;
    ASSERT_EQ(std::system(("cd '" + directory.string() + "' && convert -size 40x32 xc:'#00ff00' PNG24:g.png").c_str()), 0);
    const std::string picture = "\x1b[3;5H\x1b_Ga=T,f=100,q=2;" + FileBase64::of(directory / "g.png") + "\x1b\\";
    const std::string enter = "\x1b[?1049h\x1b[2J\x1b[HALT SCREEN\r\n";
    const std::string leave = "\x1b[?1049l";
    struct Case {
        const char* name;
        std::string feed;
        bool shown;
    } const cases[] = {
        {"placed on the alternate screen", enter + picture + "text", true},
        {"the alternate screen left", enter + picture + "text" + leave, false},
        {"a shell picture under a full-screen program", picture + enter, false},
        {"the shell picture after the program", picture + enter + leave, true},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        std::ofstream(directory / "feed", std::ios::binary) << row.feed << "\x1b[?25l";
        const ProgramRun::Outcome outcome = ProgramRun::execute(HALCYRUNE_EXECUTABLE,
            {"--snapshot", "s.png", "--config", "u.toml", "--device-scale", "1", "--feed-file", "feed"},
            directory.string(), place.settings);
        ASSERT_EQ(outcome.status, 0) << outcome.err;
        const std::optional<PngPicture::Picture> shot = PngPicture::read(directory / "s.png");
        ASSERT_TRUE(shot);
        const int green = row.shown ? 40 * 32 : 0;
        EXPECT_EQ(shot->count(38, 32, 40, 32, kittyGreen), green);
        EXPECT_EQ(shot->count(0, 0, shot->width, shot->height, kittyGreen), green);
    }
    std::filesystem::remove_all(directory);
}

// A picture taller than the screen at its natural size: the screen scrolls as far as the picture needs,
// its top goes into the scrollback, its last row stays in view and the prompt comes below it.
TEST(SnapshotKitty, TallPictureScrollsIntoTheScrollbackWhole)
{
    if (std::system("command -v convert >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "ImageMagick's convert is not installed";
    const SnapshotPlace place = snapshotPlace();
    ASSERT_FALSE(place.directory.empty());
    const std::filesystem::path& directory = place.directory;
    // 2400 x 1800, green with a blue top band and a red bottom band of 16 pixels each.
    const std::string make = "cd '" + directory.string() + "' && convert -size 2400x1800 xc:'#00ff00' -fill '#0000ff'"
        " -draw 'rectangle 0,0 2399,15' -fill '#ff0000' -draw 'rectangle 0,1784 2399,1799' PNG24:tall.png";
    ASSERT_EQ(std::system(make.c_str()), 0);
    std::ofstream(directory / "feed", std::ios::binary)
        << "\x1b_Ga=T,f=100,q=2;" << FileBase64::of(directory / "tall.png") << "\x1b\\$ \x1b[?25l";
    constexpr PngPicture::Pixel red = {255, 0, 0, 255};
    constexpr PngPicture::Pixel blue = {0, 0, 255, 255};
    // 113 rows of 16 pixels from row 0 of 24: the screen scrolls 90 rows, the picture's pixel row p lies
    // at y = p - 1440 and the prompt on the last row, y 368-383; cells start at x 6, 640 pixels wide.
    for (const char* offset : {"0", "90"}) {
        SCOPED_TRACE(offset);
        const ProgramRun::Outcome outcome = ProgramRun::execute(HALCYRUNE_EXECUTABLE,
            {"--snapshot", "s.png", "--config", "u.toml", "--device-scale", "1", "--feed-file", "feed",
                "--view-offset", offset},
            directory.string(), place.settings);
        ASSERT_EQ(outcome.status, 0) << outcome.err;
        const std::optional<PngPicture::Picture> shot = PngPicture::read(directory / "s.png");
        ASSERT_TRUE(shot);
        if (std::string(offset) == "0") {
            EXPECT_EQ(shot->count(6, 0, 640, 344, kittyGreen), 640 * 344);
            EXPECT_EQ(shot->count(6, 344, 640, 16, red), 640 * 16);
            EXPECT_EQ(shot->count(6, 360, 640, 8, kittyGround), 640 * 8);
            const int ground = shot->count(6, 368, 8, 16, kittyGround);
            EXPECT_GT(ground, 0);
            EXPECT_LT(ground, 8 * 16) << "no prompt below the picture";
        } else {
            EXPECT_EQ(shot->count(6, 0, 640, 16, blue), 640 * 16);
            EXPECT_EQ(shot->count(6, 16, 640, 368, kittyGreen), 640 * 368);
        }
    }
    std::filesystem::remove_all(directory);
}

// How many pixels of the snapshot's rectangle at (x, y) differ from the picture.
int differences(const PngPicture::Picture& shot, std::uint32_t x, std::uint32_t y, const PngPicture::Picture& picture)
{
    int found = 0;
    for (std::uint32_t row = 0; row < picture.height; ++row)
        for (std::uint32_t column = 0; column < picture.width; ++column)
            found += shot.at(x + column, y + row) == picture.at(column, row) ? 0 : 1;
    return found;
}

TEST(SnapshotKitty, PlaceholderCellsShowTheirTiles)
{
    if (std::system("command -v convert >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "ImageMagick's convert is not installed";
    const SnapshotPlace place = snapshotPlace();
    ASSERT_FALSE(place.directory.empty());
    const std::filesystem::path& directory = place.directory;
    const std::vector<std::string>& settings = place.settings;
    // A 24 × 32 piece of the rose, and the same with its left half transparent; each as the program gets it
    // and as the test reads it back.
    const std::string make = "cd '" + directory.string() + "' && convert rose: -crop 24x32+20+7 +repage PNG24:t.png"
        + " && convert t.png -alpha set -region 12x32+0+0 -alpha transparent +region PNG32:t2.png"
        + " && convert t.png PNG32:t32.png";
    ASSERT_EQ(std::system(make.c_str()), 0);
    const std::optional<PngPicture::Picture> rose = PngPicture::read(directory / "t32.png");
    const std::optional<PngPicture::Picture> halfRose = PngPicture::read(directory / "t2.png");
    ASSERT_TRUE(rose && halfRose);

    // Image 42 over 3 columns and 2 rows: cells 5-7 of rows 3 and 4 name rows 0 and 1, column 0, then continue.
    const std::string placeholder = "\xf4\x8e\xbb\xae";
    const std::string cells = "\x1b[38;5;42m\x1b[3;5H" + placeholder + "\xcc\x85\xcc\x85" + placeholder + placeholder
        + "\x1b[4;5H" + placeholder + "\xcc\x8d\xcc\x85" + placeholder + placeholder + "\x1b[0m\x1b[?25l";
    const auto snapshot = [&](const std::string& png, const std::string& after,
                              const std::vector<std::string>& options) -> std::optional<PngPicture::Picture> {
        std::ofstream(directory / "feed", std::ios::binary)
            << "\x1b_Ga=T,U=1,i=42,f=100,c=3,r=2,q=2;" << FileBase64::of(directory / png) << "\x1b\\" << cells << after;
        std::vector<std::string> arguments
            = {"--snapshot", "s.png", "--config", "u.toml", "--device-scale", "1", "--feed-file", "feed"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        const ProgramRun::Outcome outcome
            = ProgramRun::execute(HALCYRUNE_EXECUTABLE, arguments, directory.string(), settings);
        EXPECT_EQ(outcome.status, 0) << outcome.err;
        return PngPicture::read(directory / "s.png");
    };

    // Cells of 8 × 16 from x 6: columns 5-7 and rows 3-4 are x 38-61 and y 32-63, one tile each.
    const std::optional<PngPicture::Picture> shown = snapshot("t.png", "", {});
    ASSERT_TRUE(shown);
    EXPECT_EQ(differences(*shown, 38, 32, *rose), 0);
    EXPECT_EQ(shown->count(0, 0, shown->width, shown->height, kittyGround), int(shown->width * shown->height) - 24 * 32);

    const std::optional<PngPicture::Picture> scrolled = snapshot("t.png", "\x1b[24H" + std::string(10, '\n'),
        {"--view-offset", "10"});
    ASSERT_TRUE(scrolled);
    EXPECT_EQ(differences(*scrolled, 38, 32, *rose), 0);

    const std::optional<PngPicture::Picture> erased = snapshot("t.png", "\x1b[2J", {});
    ASSERT_TRUE(erased);
    EXPECT_EQ(erased->count(0, 0, erased->width, erased->height, kittyGround), int(erased->width * erased->height));

    // Through the transparent half the cells' ground shows: no glyph, no mark drawn over it.
    const std::optional<PngPicture::Picture> half = snapshot("t2.png", "", {});
    ASSERT_TRUE(half);
    EXPECT_EQ(half->count(38, 32, 12, 32, kittyGround), 12 * 32);
    EXPECT_EQ(half->count(50, 32, 12, 32, kittyGround), 0);
    EXPECT_EQ(differences(*half, 38, 32, *rose), 12 * 32);
    std::filesystem::remove_all(directory);
}

} // namespace
