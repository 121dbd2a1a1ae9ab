// kitty's own client in a pane: "kitty +kitten icat --transfer-mode=stream" shows ImageMagick's rose at
// the cursor's cell, pixel for pixel, and "icat --detect-support" finds the protocol. A blue cell printed
// just above the cursor's cell marks where the picture must start; the display's screenshot (xwd) must
// hold rose.png's pixels exactly there. Skips without a display or without kitty's client.

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "app/ProgramRun.h"
#include "app/WindowProcess.h"
#include "VirtualDisplay.h"

namespace {

constexpr int shotWidth = 400;
constexpr int shotHeight = 300;

// Raw RGB bytes of a picture ImageMagick reads, or of the display's top-left corner.
std::vector<unsigned char> rgbOf(std::string const& command, std::size_t size)
{
    std::vector<unsigned char> pixels(size);
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return {};
    bool const whole = fread(pixels.data(), 1, size, pipe) == size;
    pclose(pipe);
    return whole ? pixels : std::vector<unsigned char> {};
}

struct Found {
    int markerLeft = -1, markerBottom = -1; // the blue cell's left column and bottom row of pixels
    int roseLeft = -1, roseTop = -1;        // where the whole rose was found
};

Found search(std::vector<unsigned char> const& shot, std::vector<unsigned char> const& rose, int roseWidth,
    int roseHeight)
{
    Found found;
    auto const at = [&](int x, int y) { return &shot[std::size_t((y * shotWidth + x) * 3)]; };
    for (int y = 0; y < shotHeight; ++y)
        for (int x = 0; x < shotWidth; ++x)
            if (at(x, y)[0] == 0 && at(x, y)[1] == 0 && at(x, y)[2] == 255) {
                if (found.markerLeft < 0 || x < found.markerLeft)
                    found.markerLeft = x;
                found.markerBottom = std::max(found.markerBottom, y);
            }
    for (int y = 0; y + roseHeight <= shotHeight && found.roseLeft < 0; ++y)
        for (int x = 0; x + roseWidth <= shotWidth; ++x) {
            bool same = true;
            for (int row = 0; row < roseHeight && same; ++row)
                same = std::equal(rose.begin() + std::ptrdiff_t(row * roseWidth * 3),
                    rose.begin() + std::ptrdiff_t((row + 1) * roseWidth * 3), at(x, y + row));
            if (same) {
                found.roseLeft = x;
                found.roseTop = y;
                break;
            }
        }
    return found;
}

class KittyIcatRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        char const* display = std::getenv("DISPLAY");
        if (!display || !*display)
            GTEST_SKIP() << "no display";
        if (std::system("command -v kitty >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "kitty's client (the kitty package) is not installed";
        m_display.emplace();
        ASSERT_FALSE(m_display->name().empty()) << "Xvfb did not start";
        m_display->makeCurrent();
        char pattern[] = "/tmp/halcyrune-icat-run-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_home = pattern;
        ASSERT_EQ(std::system(("convert rose: '" + (m_home / "rose.png").string() + "'").c_str()), 0);
        m_rose = rgbOf("convert '" + (m_home / "rose.png").string() + "' -depth 8 rgb:-", std::size_t(70 * 46 * 3));
        ASSERT_FALSE(m_rose.empty());
        std::ofstream(m_home / "run.sh")
            << "cd '" << m_home.string() << "'\n"
            << "kitty +kitten icat --detect-support >detect.out 2>&1; echo $? >detect.status\n"
            << "printf '\\033[2J\\033[2;5H\\033[48;2;0;0;255m \\033[0m\\033[3;5H'\n"
            << "kitty +kitten icat --transfer-mode=stream --align=left rose.png; echo $? >icat.status\n"
            << "sleep 60\n";
    }
    void TearDown() override
    {
        if (!m_home.empty())
            std::filesystem::remove_all(m_home);
    }

    // Runs the program with the Vulkan driver list given until the rose shows or the deadline passes.
    // Vulkan is asked for by name: left to choose, the program draws with the processor on lavapipe.
    Found run(std::string const& icd, std::string& log)
    {
        WindowProcess::RunningWindow const window(m_home, {"-e", "sh", (m_home / "run.sh").string()},
            {"VK_ICD_FILENAMES=" + icd, "HALCYRUNE_RENDERER=vulkan"});
        std::string const shot = (m_home / "screen.xwd").string();
        std::string const capture = "xwd -root -silent >" + shot + " && convert xwd:" + shot + " -crop "
                                    + std::to_string(shotWidth) + "x" + std::to_string(shotHeight)
                                    + "+0+0 +repage -depth 8 rgb:-";
        Found found;
        WindowProcess::waitUntil([&] {
            if (std::filesystem::exists(m_home / "icat.status")) {
                std::vector<unsigned char> const screen = rgbOf(capture, std::size_t(shotWidth * shotHeight * 3));
                if (!screen.empty())
                    found = search(screen, m_rose, 70, 46);
            }
            return found.roseLeft >= 0;
        });
        log = window.log();
        return found;
    }

    void expectRoseAtTheCursorCell(std::string const& icd)
    {
        std::string log;
        Found const found = run(icd, log);
        EXPECT_EQ(ProgramRun::slurp(m_home / "detect.status"), "0\n") << ProgramRun::slurp(m_home / "detect.out");
        EXPECT_EQ(ProgramRun::slurp(m_home / "icat.status"), "0\n");
        ASSERT_GE(found.roseLeft, 0) << "the rose is not on the screen\n" << log;
        ASSERT_GE(found.markerLeft, 0) << "the marker cell is not on the screen\n" << log;
        EXPECT_EQ(found.roseLeft, found.markerLeft);
        EXPECT_EQ(found.roseTop, found.markerBottom + 1);
    }

    std::filesystem::path m_home;
    std::optional<VirtualDisplay> m_display;
    std::vector<unsigned char> m_rose;
};

TEST_F(KittyIcatRun, RoseAtTheCursorCellFromTheProcessorRenderer)
{
    expectRoseAtTheCursorCell("/nonexistent");
}

TEST_F(KittyIcatRun, RoseAtTheCursorCellFromTheGraphicsRenderer)
{
    expectRoseAtTheCursorCell("/usr/share/vulkan/icd.d/lvp_icd.x86_64.json");
}

} // namespace
