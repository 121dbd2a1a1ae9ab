// The window's chrome and configuration as a user meets them in the running program: the theme's colours
// on the screen, the scale line, and config.toml edited while the window is open.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "VirtualDisplay.h"
#include "WindowProcess.h"

namespace {

using namespace WindowProcess;

int occurrences(const std::string& text, const std::string& part)
{
    int count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

// The decorations the window asks of a window manager (the third field of _MOTIF_WM_HINTS): 0 when it
// draws its own title bar; -1 when it sets no hints.
int requestedDecorations(const std::string& window)
{
    const std::string hints = commandOutput("xprop -id " + window + " _MOTIF_WM_HINTS");
    const std::size_t equals = hints.find(" = ");
    if (equals == std::string::npos)
        return -1;
    std::vector<long> fields;
    std::istringstream in(hints.substr(equals + 3));
    for (std::string field; std::getline(in, field, ',');)
        fields.push_back(std::strtol(field.c_str(), nullptr, 0));
    return fields.size() > 2 ? int(fields[2]) : -1;
}

class WindowChromeRun : public ::testing::Test {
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
        char pattern[] = "/tmp/halcyrune-window-chrome-run-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_home = pattern;
        std::filesystem::create_directories(configurationPath().parent_path());
    }
    void TearDown() override
    {
        if (!m_home.empty())
            std::filesystem::remove_all(m_home);
    }

    std::filesystem::path configurationPath() const { return m_home / "halcyrune" / "config.toml"; }
    void writeConfiguration(const std::string& text) const { std::ofstream(configurationPath()) << text; }

    // Runs a shell that reports its grid size into `size`, and waits for the report.
    std::vector<std::string> reportSize() const
    {
        return {"-e", "sh", "-c", "stty size >" + (m_home / "size").string() + "; sleep 60"};
    }
    bool waitForSize() const
    {
        return waitUntil([this] {
            const std::string text = slurp(m_home / "size");
            return !text.empty() && text.back() == '\n';
        });
    }

    std::filesystem::path m_home;
    std::optional<VirtualDisplay> m_display;
};

// Without a window manager the window sits at the top left: the first point lies in its title bar, the
// second inside the pane.
TEST_F(WindowChromeRun, TheTitleBarAndThePaneAreaTakeTheThemesBackground)
{
    struct Case {
        const char* configuration;
        const char* colour;
        bool ownTitleBar; // drawn by the window in the theme's colour, not left to a window manager
    };
    const Case cases[] = {
        {"", "srgb(21,23,28)", true}, // Noir, the default
        {"[appearance]\ntheme = \"Dracula\"\n", "srgb(40,42,54)", true},
        {"[appearance]\ntitlebar_style = \"native\"\n", "srgb(21,23,28)", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.configuration);
        writeConfiguration(c.configuration);
        std::filesystem::remove(m_home / "size");
        RunningWindow window(m_home, reportSize());
        ASSERT_TRUE(waitForSize());
        EXPECT_TRUE(waitUntil([&c] { return screenPixel(400, 300) == c.colour; }, std::chrono::seconds(30)))
            << screenPixel(400, 300);
        std::string id;
        ASSERT_TRUE(waitUntil([&] { return !(id = window.windowId()).empty(); }));
        if (c.ownTitleBar) {
            EXPECT_EQ(requestedDecorations(id), 0);
            EXPECT_EQ(screenPixel(200, 20), c.colour);
        } else {
            EXPECT_NE(requestedDecorations(id), 0) << "the window manager's title bar";
        }
    }
}

TEST_F(WindowChromeRun, AScaleOfTwoIsAnnouncedOnce)
{
    RunningWindow window(m_home, reportSize(), {"GDK_SCALE=2"});
    ASSERT_TRUE(waitForSize());
    const std::string line = "halcyrune-linux: display scale = 2x → rasterizing at 32px (device cell ";
    EXPECT_TRUE(waitUntil([&] { return occurrences(window.log(), line) > 0; })) << window.log();
    EXPECT_EQ(occurrences(window.log(), line), 1) << window.log();
}

TEST_F(WindowChromeRun, TheWatcherAppliesWhatTheUserSaves)
{
    // A key refused in the file the window starts with is printed once, and the font line is out while
    // the window runs.
    writeConfiguration("early = 1\n");
    RunningWindow window(m_home, reportSize());
    ASSERT_TRUE(waitForSize());
    EXPECT_EQ(occurrences(window.log(), "config:1: no setting named early"), 1) << window.log();
    EXPECT_EQ(occurrences(window.log(), "halcyrune-linux: glyph font = "), 1) << window.log();
    const auto refused = [](int line, const std::string& key) {
        return "halcyrune-linux: config.toml: line " + std::to_string(line) + ": no setting named " + key
            + " — ignored\n";
    };
    const auto printed = [&window](const std::string& text) {
        return waitUntil([&] { return window.log().find(text) != std::string::npos; });
    };

    writeConfiguration("bogus = 1\n");
    EXPECT_TRUE(printed(refused(1, "bogus"))) << window.log();

    // Three saves in quick succession are read once, after the last.
    std::vector<std::chrono::steady_clock::time_point> saved;
    for (const char* text : {"first = 1\n", "\nsecond = 1\n", "\n\nthird = 1\n"}) {
        if (!saved.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        writeConfiguration(text);
        saved.push_back(std::chrono::steady_clock::now());
    }
    EXPECT_TRUE(printed(refused(3, "third"))) << window.log();
    // A save delayed past the reload's 100 ms by the machine's load is read on its own; only saves that
    // came in time must have been passed over.
    if (saved[2] - saved[0] < std::chrono::milliseconds(100)) {
        EXPECT_EQ(occurrences(window.log(), refused(1, "first")), 0) << window.log();
        EXPECT_EQ(occurrences(window.log(), refused(2, "second")), 0) << window.log();
    }

    // The same bytes again change nothing and print nothing.
    writeConfiguration("\n\nthird = 1\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    std::filesystem::remove(configurationPath());
    std::filesystem::create_directory(configurationPath());
    EXPECT_TRUE(printed("halcyrune-linux: config.toml: Is a directory; keeping the configuration in force\n"))
        << window.log();
    EXPECT_EQ(occurrences(window.log(), refused(3, "third")), 1) << window.log();
    EXPECT_TRUE(window.running());
}

} // namespace
