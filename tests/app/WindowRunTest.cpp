// The program as a user starts it with a window: each test runs halcyrune-linux on an X server of its
// own, and skips when the tests run without a display (`xvfb-run -a`).

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "VirtualDisplay.h"
#include "WindowProcess.h"

namespace {

using WindowProcess::RunningWindow;
using WindowProcess::commandOutput;
using WindowProcess::screenPixel;

// Polls until the file holds a whole line; empty when the deadline passes first.
std::string waitForLine(const std::filesystem::path& path, std::chrono::seconds deadline = std::chrono::seconds(60))
{
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < end) {
        const std::string text = WindowProcess::slurp(path);
        if (!text.empty() && text.back() == '\n')
            return text;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return {};
}

class WindowRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* display = std::getenv("DISPLAY");
        if (!display || !*display)
            GTEST_SKIP() << "no display";
        // Some tests read the screen's pixels: each test has a display of its own, so no other test's window
        // opens over its window.
        m_display.emplace();
        ASSERT_FALSE(m_display->name().empty()) << "Xvfb did not start";
        m_display->makeCurrent();
        char pattern[] = "/tmp/halcyrune-window-run-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_home = pattern;
    }
    void TearDown() override
    {
        if (m_home.empty())
            return;
        // A failure shows what each window wrote, before its home goes.
        if (HasFailure())
            for (const auto& entry : std::filesystem::directory_iterator(m_home))
                if (entry.path().filename().string().starts_with("run-"))
                    std::cout << "--- " << entry.path().filename().string() << " ---\n"
                              << WindowProcess::slurp(entry.path()) << "--- end ---\n";
        std::filesystem::remove_all(m_home);
    }

    std::vector<std::string> reportSize(const std::string& file) const
    {
        return {"-e", "sh", "-c", "stty size >" + (m_home / file).string() + "; sleep 60"};
    }

    std::filesystem::path m_home;
    std::optional<VirtualDisplay> m_display;
};

TEST_F(WindowRun, TheFirstPaneRunsTheGivenProgramAtTheConfiguredGrid)
{
    {
        // The program asks at once, before the window has measured its pane: it is told the grid in
        // pixels as well (an image viewer sizes its pictures from them), whole cells of it.
        const std::string pixels = (m_home / "pixels").string();
        RunningWindow window(m_home, {"-e", "sh", "-c",
            "perl -e '$s = \"\\0\" x 8; ioctl(STDIN, 0x5413, $s) or die; print join(\" \", unpack(\"S4\", $s)), \"\\n\"' >"
                + pixels + "; stty size >" + (m_home / "size").string() + "; sleep 60"});
        EXPECT_EQ(waitForLine(m_home / "size"), "24 80\n");
        int rows = 0, columns = 0, width = 0, height = 0;
        ASSERT_EQ(std::sscanf(waitForLine(pixels).c_str(), "%d %d %d %d", &rows, &columns, &width, &height), 4);
        EXPECT_EQ(rows, 24);
        EXPECT_EQ(columns, 80);
        EXPECT_GT(width, 0);
        EXPECT_GT(height, 0);
        EXPECT_EQ(width % 80, 0) << width;
        EXPECT_EQ(height % 24, 0) << height;
        EXPECT_TRUE(window.running());
    }
    std::filesystem::create_directories(m_home / "halcyrune");
    std::ofstream(m_home / "halcyrune" / "config.toml") << "[window]\ninitial_columns = 100\n";
    RunningWindow wider(m_home, reportSize("wider"));
    EXPECT_EQ(waitForLine(m_home / "wider"), "24 100\n");
}

TEST_F(WindowRun, ASecondLaunchRunsItsOwnProcessAndProgram)
{
    RunningWindow first(m_home, reportSize("first"));
    ASSERT_EQ(waitForLine(m_home / "first"), "24 80\n");
    const std::string two = (m_home / "two").string();
    RunningWindow second(m_home, {"-e", "sh", "-c", "echo here >" + two + "; sleep 60"});
    EXPECT_EQ(waitForLine(two), "here\n");
    EXPECT_TRUE(first.running());
    EXPECT_TRUE(second.running());
}

TEST_F(WindowRun, TheWindowTakesTheTitleTheProgramSets)
{
    RunningWindow window(m_home, {"-e", "sh", "-c", "printf '\\033]2;hi-title\\007'; sleep 60"});
    const std::string find = "xdotool search --onlyvisible --pid " + std::to_string(window.pid()) + " 2>/dev/null | head -1";
    std::string title;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (title.find("hi-title") == std::string::npos && std::chrono::steady_clock::now() < end) {
        if (const std::string id = commandOutput(find); !id.empty())
            title = commandOutput("xdotool getwindowname " + id);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_NE(title.find("hi-title"), std::string::npos) << title;
}

TEST_F(WindowRun, ThePaneAreaShowsTheThemesBackground)
{
    struct Case {
        const char* configuration;
        const char* colour;
    };
    const Case cases[] = {
        {"", "srgb(21,23,28)"}, // Noir, the default
        {"[appearance]\ntheme = \"Dracula\"\n", "srgb(40,42,54)"},
    };
    std::filesystem::create_directories(m_home / "halcyrune");
    for (const Case& c : cases) {
        std::ofstream(m_home / "halcyrune" / "config.toml") << c.configuration;
        std::filesystem::remove(m_home / "size");
        RunningWindow window(m_home, reportSize("size"));
        ASSERT_EQ(waitForLine(m_home / "size"), "24 80\n");
        // Without a window manager the window sits at the top left; this point lies inside the pane.
        std::string colour;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (colour != c.colour && std::chrono::steady_clock::now() < end) {
            colour = screenPixel(400, 300);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        EXPECT_EQ(colour, c.colour) << c.configuration;
    }
}

// The width of the process's window as the X server has it; 0 when it has no visible window yet.
int windowWidth(pid_t pid)
{
    const std::string id
        = commandOutput("xdotool search --onlyvisible --pid " + std::to_string(pid) + " 2>/dev/null | head -1");
    if (id.empty())
        return 0;
    const std::string geometry = commandOutput("xdotool getwindowgeometry " + id + " | sed -n 's/.*Geometry: //p'");
    return std::atoi(geometry.c_str());
}

TEST_F(WindowRun, TheWindowWidensWithTheColumnsAndThePadding)
{
    struct Case {
        const char* configuration;
        int extra; // pixels wider than the default window
    };
    const Case cases[] = {
        {"", 0},
        {"[window]\ninitial_columns = 100\n", 200}, // 20 more cells of 10 pixels
        {"[appearance]\npadding = 20\n", 28}, // 20 on each side instead of 6
    };
    std::filesystem::create_directories(m_home / "halcyrune");
    int defaultWidth = 0;
    for (const Case& c : cases) {
        std::ofstream(m_home / "halcyrune" / "config.toml") << c.configuration;
        std::filesystem::remove(m_home / "size");
        RunningWindow window(m_home, reportSize("size"));
        ASSERT_FALSE(waitForLine(m_home / "size").empty()) << c.configuration;
        int width = 0;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (width == 0 && std::chrono::steady_clock::now() < end) {
            width = windowWidth(window.pid());
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ASSERT_GT(width, 0) << c.configuration;
        if (c.extra == 0)
            defaultWidth = width;
        EXPECT_EQ(width - defaultWidth, c.extra) << c.configuration;
    }
}


TEST_F(WindowRun, AProgramSetsTheWindowsFontSizeAndAsksForIt)
{
    // Each step waits for the window's title to show the new grid, then lets the program ask.
    const std::string home = m_home.string();
    std::ofstream(m_home / "child.sh")
        << "stty raw -echo\n"
           "step() { while [ ! -f " << home << "/go$1 ]; do sleep 0.05; done; }\n"
           "ask() { printf '\\033]7770;?\\033\\\\'; dd bs=1 count=11 2>/dev/null >" << home << "/$1; }\n"
           "printf '\\033]7770;+2\\033\\\\'\n"
           "step 1; ask grown\n"
           "printf '\\033]7770;\\033\\\\'\n"
           "step 2; ask back\n"
           "printf '\\033]50;#1000\\033\\\\'\n"
           "step 3; ask largest\n"
           "sleep 60\n";
    // Each second that draws logs the frame's size, so a failure shows whether the grid was drawn anew.
    RunningWindow window(m_home, {"-e", "sh", (m_home / "child.sh").string()}, {"HALCYRUNE_PERFLOG=1"});
    const auto title = [&] {
        const std::string id = window.windowId();
        return id.empty() ? std::string() : commandOutput("xdotool getwindowname " + id);
    };
    const auto answer = [&](const char* name) {
        WindowProcess::waitUntil([&] { return WindowProcess::slurp(m_home / name).size() >= 11; });
        return WindowProcess::slurp(m_home / name);
    };
    ASSERT_TRUE(WindowProcess::waitUntil([&] { return title().find("×") != std::string::npos; })) << title();
    const std::string normal = "80×24";
    ASSERT_TRUE(WindowProcess::waitUntil([&] { return title().find(normal) == std::string::npos; }))
        << "the larger font leaves fewer cells in the window: " << title();
    std::ofstream(m_home / "go1").flush();
    EXPECT_EQ(answer("grown"), "\x1b]7770;14\x1b\\");
    EXPECT_TRUE(WindowProcess::waitUntil([&] { return title().find(normal) != std::string::npos; })) << title();
    std::ofstream(m_home / "go2").flush();
    EXPECT_EQ(answer("back"), "\x1b]7770;12\x1b\\");
    EXPECT_TRUE(WindowProcess::waitUntil([&] { return title().find(normal) == std::string::npos; })) << title();
    std::ofstream(m_home / "go3").flush();
    EXPECT_EQ(answer("largest"), "\x1b]7770;96\x1b\\");
}

TEST_F(WindowRun, AskedForFrameLinesTheLogTellsWhereEachPaintedFramesTimeWent)
{
    // A harness lays the lines beside what it saw on the screen: the tick's start is on the same monotonic
    // clock as its own.
    RunningWindow window(m_home, {"-e", "sh", "-c", "echo shown; sleep 60"}, {"HALCYRUNE_PERFLOG=frames"});
    std::string line;
    ASSERT_TRUE(WindowProcess::waitUntil([&] {
        const std::string log = window.log();
        const std::size_t at = log.find("[frame] ");
        const std::size_t end = at == std::string::npos ? at : log.find('\n', at);
        if (end == std::string::npos)
            return false;
        line = log.substr(at, end - at);
        return true;
    })) << window.log();
    double tick = 0;
    double draw = 0;
    double drawProcessor = 0;
    double paint = 0;
    double paintProcessor = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "[frame] %lfs | draw %lfms (cpu %lfms) | paint %lfms (cpu %lfms)", &tick, &draw,
                  &drawProcessor, &paint, &paintProcessor),
              5)
        << line;
    const double now = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    EXPECT_LT(tick, now) << line;
    EXPECT_GT(tick, now - 120) << line;
    EXPECT_GT(draw, 0) << line;
    EXPECT_GT(paint, 0) << line;
    EXPECT_GE(drawProcessor, 0) << line;
    EXPECT_GE(paintProcessor, 0) << line;
}

} // namespace
