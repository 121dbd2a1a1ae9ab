// The program's first frame as the screen shows it: halcyrune-linux runs a program that prints green
// text, and a screenshot of the display (xwd) must show that green in the pane's first cell, 6 pixels
// in from the pane's left edge (the default padding), drawn by the graphics renderer on lavapipe when
// HALCYRUNE_RENDERER asks for Vulkan, by the processor when the choice is left to the program (lavapipe is
// the only device) and with Vulkan unavailable. Skips without a display.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/ProgramRun.h"
#include "VirtualDisplay.h"

namespace {

using Rgb = std::array<int, 3>;
constexpr Rgb greenInk {0, 255, 0};
constexpr Rgb noirBackground {21, 23, 28};
constexpr int defaultPadding = 6;
constexpr int pinnedCellWidth = 10; // DejaVu Sans Mono at 12 points, as the tests' fonts pin it

// The top-left corner of the screen, where the window sits without a window manager, from xwd.
class Screenshot {
public:
    explicit Screenshot(std::filesystem::path const& directory)
    {
        std::string const file = (directory / "screen.xwd").string();
        std::string const command = "xwd -root -silent >" + file + " && convert xwd:" + file
                                    + " -crop " + std::to_string(width) + "x" + std::to_string(height)
                                    + "+0+0 +repage -depth 8 rgb:-";
        m_pixels.resize(std::size_t(width * height * 3));
        if (FILE* pipe = popen(command.c_str(), "r")) {
            m_read = fread(m_pixels.data(), 1, m_pixels.size(), pipe) == m_pixels.size();
            pclose(pipe);
        }
    }

    static constexpr int width = 400;
    static constexpr int height = 300;

    Rgb at(int x, int y) const
    {
        std::size_t const at = std::size_t((y * width + x) * 3);
        return {m_pixels[at], m_pixels[at + 1], m_pixels[at + 2]};
    }

    // The leftmost green pixel and its row; none when the screen shows no green.
    std::optional<std::array<int, 2>> firstGreen() const
    {
        if (!m_read)
            return std::nullopt;
        for (int x = 0; x < width; ++x)
            for (int y = 0; y < height; ++y)
                if (at(x, y) == greenInk)
                    return std::array<int, 2> {x, y};
        return std::nullopt;
    }

    // The first pixel of the row in the theme's background: the left edge of the window's content.
    std::optional<int> contentLeft(int y) const
    {
        for (int x = 0; x < width; ++x)
            if (at(x, y) == noirBackground)
                return x;
        return std::nullopt;
    }

private:
    std::vector<unsigned char> m_pixels;
    bool m_read = false;
};

class PaneDrawingRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        char const* display = std::getenv("DISPLAY");
        if (!display || !*display)
            GTEST_SKIP() << "no display";
        // The screenshot reads the screen's pixels: each test has a display of its own, so no other test's
        // window opens over its window.
        m_display.emplace();
        ASSERT_FALSE(m_display->name().empty()) << "Xvfb did not start";
        m_display->makeCurrent();
        char pattern[] = "/tmp/halcyrune-drawing-run-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_home = pattern;
    }
    void TearDown() override
    {
        if (!m_home.empty())
            std::filesystem::remove_all(m_home);
    }

    // Runs the program with the Vulkan driver list given until standard error holds each of `awaited`
    // (the processor draws the first frames while the device starts: the renderer is settled once its
    // line is written) and then the screen shows green, or the deadline passes; the leftmost green
    // pixel's distance from the content's left edge, and what the program wrote on its standard error.
    std::optional<int> greenOffset(std::string const& icd, std::string const& renderer,
                                   std::vector<char const*> const& awaited, std::string& log)
    {
        std::string const logPath = (m_home / "run.log").string();
        pid_t const child = fork();
        if (child == 0) {
            // Both streams append, so that neither writes over the other's lines.
            if (!freopen(logPath.c_str(), "w", stdout) || !freopen(logPath.c_str(), "a", stdout)
                || !freopen(logPath.c_str(), "a", stderr))
                _exit(126);
            setenv("HOME", m_home.c_str(), 1);
            setenv("XDG_CONFIG_HOME", m_home.c_str(), 1);
            setenv("SHELL", "/bin/sh", 1);
            setenv("GDK_BACKEND", "x11", 1);
            setenv("GSK_RENDERER", "cairo", 1);
            setenv("GTK_A11Y", "none", 1);
            setenv("FONTCONFIG_FILE", HALCYRUNE_TEST_FONTCONFIG_FILE, 1);
            setenv("VK_ICD_FILENAMES", icd.c_str(), 1);
            setenv("HALCYRUNE_RENDERER", renderer.c_str(), 1);
            unsetenv("APPIMAGE");
            execl(HALCYRUNE_EXECUTABLE, HALCYRUNE_EXECUTABLE, "-e", "sh", "-c",
                "printf '\\033[38;2;0;255;0mhello'; sleep 60", static_cast<char*>(nullptr));
            _exit(127);
        }
        std::optional<int> offset;
        auto const allSaid = [&] {
            std::string const text = ProgramRun::slurp(logPath);
            return std::all_of(awaited.begin(), awaited.end(),
                               [&](char const* line) { return text.find(line) != std::string::npos; });
        };
        auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!offset && std::chrono::steady_clock::now() < end) {
            if (allSaid()) {
                Screenshot const screen(m_home);
                if (auto const found = screen.firstGreen())
                    if (auto const left = screen.contentLeft((*found)[1]))
                        offset = (*found)[0] - *left;
            }
            if (!offset)
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        kill(child, SIGTERM);
        waitpid(child, nullptr, 0);
        log = ProgramRun::slurp(logPath);
        return offset;
    }

    std::filesystem::path m_home;
    std::optional<VirtualDisplay> m_display;
};

TEST_F(PaneDrawingRun, GreenTextInTheFirstCellFromEitherRenderer)
{
    constexpr char const* lavapipe = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";
    constexpr char const* declined = "halcyrune-linux: the only Vulkan device, llvmpipe";
    constexpr char const* fellBack = "Vulkan init failed";
    constexpr char const* notKnown
        = "halcyrune-linux: HALCYRUNE_RENDERER=gpu is not one of vulkan, software or auto; the renderer is chosen "
          "as for auto";
    struct Case {
        char const* icd;
        char const* renderer;
        std::vector<char const*> said; // what standard error holds, in that order
        std::vector<char const*> unsaid;
    };
    // A value the program does not know is said and counts as auto.
    Case const cases[] = {
        {lavapipe, "vulkan", {"dma-buf presentation"}, {declined, fellBack}},
        {lavapipe, "gpu", {notKnown, declined}, {"dma-buf presentation", fellBack}},
        {"/nonexistent", "", {fellBack}, {declined}},
    };
    for (Case const& c : cases) {
        std::string log;
        std::optional<int> const offset = greenOffset(c.icd, c.renderer, c.said, log);
        ASSERT_TRUE(offset.has_value()) << c.icd << "\n" << log;
        // The "h" inks somewhere inside the first cell, which starts after the padding.
        EXPECT_GE(*offset, defaultPadding) << c.icd;
        EXPECT_LT(*offset, defaultPadding + pinnedCellWidth) << c.icd;
        std::size_t from = 0;
        for (char const* text : c.said) {
            from = log.find(text, from);
            ASSERT_NE(from, std::string::npos) << c.renderer << ": " << text << "\n" << log;
        }
        for (char const* text : c.unsaid)
            EXPECT_EQ(log.find(text), std::string::npos) << c.renderer << ": " << text << "\n" << log;
    }
}

} // namespace
