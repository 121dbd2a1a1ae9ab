// A program's rich-text block in the window: a child prints a block over the top-left cells and a blue
// marker cell two rows below it; the display's screenshot must show ink in the block's cells, right of
// the cursor's cell, where no character was ever written. And a program that measures before its first
// byte of output is answered with the cells drawn. Skip without a display.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "app/WindowProcess.h"
#include "VirtualDisplay.h"

namespace {

constexpr int richShotWidth = 500;
constexpr int richShotHeight = 300;

std::vector<unsigned char> screenRGB(std::filesystem::path const& home)
{
    std::string const shot = (home / "screen.xwd").string();
    std::string const command = "xwd -root -silent >" + shot + " && convert xwd:" + shot + " -crop "
        + std::to_string(richShotWidth) + "x" + std::to_string(richShotHeight) + "+0+0 +repage -depth 8 rgb:-";
    std::vector<unsigned char> pixels(std::size_t(richShotWidth * richShotHeight * 3));
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return {};
    bool const whole = fread(pixels.data(), 1, pixels.size(), pipe) == pixels.size();
    pclose(pipe);
    return whole ? pixels : std::vector<unsigned char> {};
}

// Where the marker cell is, and how many pixels of the block's cells (right of the cursor's cell) differ
// from the ground under the marker's row.
struct BlockInk {
    int markerLeft = -1;
    int markerTop = -1;
    int markerRight = -1;
    int inked = 0;
};

BlockInk blockInk(std::vector<unsigned char> const& shot)
{
    BlockInk found;
    auto const at = [&](int x, int y) { return &shot[std::size_t((y * richShotWidth + x) * 3)]; };
    for (int y = 0; y < richShotHeight && found.markerLeft < 0; ++y)
        for (int x = 0; x < richShotWidth; ++x)
            if (at(x, y)[0] == 0 && at(x, y)[1] == 0 && at(x, y)[2] == 255) {
                found.markerLeft = x;
                found.markerTop = y;
                break;
            }
    if (found.markerLeft < 0)
        return found;
    int right = found.markerLeft;
    while (right + 1 < richShotWidth && at(right + 1, found.markerTop)[2] == 255)
        ++right;
    found.markerRight = right;
    int const cellWidth = right - found.markerLeft + 1;
    int bottom = found.markerTop;
    while (bottom + 1 < richShotHeight && at(found.markerLeft, bottom + 1)[2] == 255)
        ++bottom;
    int const cellHeight = bottom - found.markerTop + 1;
    // The marker is on the block's fourth row; the ground is the pixel right of the marker.
    unsigned char const* ground = at(right + 1, found.markerTop);
    int const top = found.markerTop - 3 * cellHeight;
    if (top < 0)
        return found;
    for (int y = top; y < top + 2 * cellHeight; ++y)
        for (int x = found.markerLeft + cellWidth; x < found.markerLeft + 12 * cellWidth && x < richShotWidth; ++x)
            if (at(x, y)[0] != ground[0] || at(x, y)[1] != ground[1] || at(x, y)[2] != ground[2])
                ++found.inked;
    return found;
}

TEST(RichTextWindowRun, AProgramsBlockShowsItsTextInTheWindow)
{
    char const* display = std::getenv("DISPLAY");
    if (!display || !*display)
        GTEST_SKIP() << "no display";
    std::optional<VirtualDisplay> virtualDisplay;
    virtualDisplay.emplace();
    ASSERT_FALSE(virtualDisplay->name().empty()) << "Xvfb did not start";
    virtualDisplay->makeCurrent();
    char pattern[] = "/tmp/halcyrune-richtext-run-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    std::filesystem::path const home = pattern;
    std::ofstream(home / "run.sh") << "printf '\\033[2J\\033[H\\033]7404;g=1:C=1:i=1:w=12:h=2;{\\\\rtf1 rich text}"
                                      "\\033\\\\\\033[4;1H\\033[48;2;0;0;255m \\033[0m\\033[H'\n"
                                      "sleep 60\n";
    BlockInk found;
    std::string log;
    {
        WindowProcess::RunningWindow const window(
            home, {"-e", "sh", (home / "run.sh").string()}, {"VK_ICD_FILENAMES=/nonexistent"});
        WindowProcess::waitUntil([&] {
            std::vector<unsigned char> const shot = screenRGB(home);
            if (!shot.empty())
                found = blockInk(shot);
            return found.inked > 0;
        });
        log = window.log();
    }
    std::filesystem::remove_all(home);
    ASSERT_GE(found.markerLeft, 0) << "the marker cell is not on the screen\n" << log;
    EXPECT_GT(found.inked, 50) << log;
}

// The value after `key` (":W=") in the first reply that begins with `introducer`; -1 without one.
double replyValue(std::string const& replies, std::string const& introducer, char const* key)
{
    std::size_t const at = replies.find(introducer);
    if (at == std::string::npos)
        return -1;
    std::string const reply = replies.substr(at, replies.find('\033', at + 1) - at);
    std::size_t const found = reply.find(key);
    return found == std::string::npos ? -1 : std::strtod(reply.c_str() + found + std::strlen(key), nullptr);
}

// The window's first pane starts reading its program while its fonts are still being measured for rich
// text: a program whose first output asks for the cell size and a measurement must be told the same
// cell both times, never an empty one.
TEST(RichTextWindowRun, AProgramThatMeasuresFirstIsToldTheCellsDrawn)
{
    char const* display = std::getenv("DISPLAY");
    if (!display || !*display)
        GTEST_SKIP() << "no display";
    std::optional<VirtualDisplay> virtualDisplay;
    virtualDisplay.emplace();
    ASSERT_FALSE(virtualDisplay->name().empty()) << "Xvfb did not start";
    virtualDisplay->makeCurrent();
    char pattern[] = "/tmp/halcyrune-richtext-first-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    std::filesystem::path const home = pattern;
    std::filesystem::path const replies = home / "replies";
    std::ofstream(home / "run.sh") << "stty raw -echo\n"
                                      "printf '\\033]1337;ReportCellSize\\033\\\\"
                                      "\\033]7404;a=q:w=0:h=0:i=9;{\\\\rtf1 ab}\\033\\\\'\n"
                                      "exec cat >"
                                   << replies.string() << "\n";
    std::string told;
    std::string log;
    {
        WindowProcess::RunningWindow const window(
            home, {"-e", "sh", (home / "run.sh").string()}, {"VK_ICD_FILENAMES=/nonexistent"});
        WindowProcess::waitUntil([&] {
            told = WindowProcess::slurp(replies);
            return told.find("\033]7404;a=r:") != std::string::npos;
        });
        log = window.log();
    }
    std::filesystem::remove_all(home);
    // ReportCellSize answers "height;width" in pixels; the measurement W and H in 1/64 pixel.
    std::size_t const report = told.find("ReportCellSize=");
    ASSERT_NE(report, std::string::npos) << told << "\n" << log;
    char* end = nullptr;
    double const height = std::strtod(told.c_str() + report + std::strlen("ReportCellSize="), &end);
    ASSERT_EQ(*end, ';') << told;
    double const width = std::strtod(end + 1, nullptr);
    // The cell the window draws, as its log names it: "cell 10x22".
    std::size_t const cell = log.find(", cell ");
    ASSERT_NE(cell, std::string::npos) << log;
    double const drawnWidth = std::strtod(log.c_str() + cell + std::strlen(", cell "), &end);
    ASSERT_EQ(*end, 'x') << log;
    EXPECT_EQ(width, drawnWidth) << told << "\n" << log;
    EXPECT_EQ(height, std::strtod(end + 1, nullptr)) << told << "\n" << log;
    EXPECT_NEAR(replyValue(told, "\033]7404;a=r:", ":W=") / 64, width, 1.0 / 64) << told << "\n" << log;
    EXPECT_NEAR(replyValue(told, "\033]7404;a=r:", ":H=") / 64, height, 1.0 / 64) << told << "\n" << log;
}

} // namespace
