// Pane banners as the desktop sees them: the program runs on its own session bus, where dbus-monitor
// records every Notify call (no notification service is needed to see the call). Each test skips
// without a display.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "ProgramRun.h"
#include "VirtualDisplay.h"

namespace {

// The pane's program prints an OSC 777 banner by default.
constexpr char const* buildBanner = "\\033]777;notify;Build;done\\007";

// Starts the window on a private session bus with dbus-monitor listening, lets the pane's program
// print `output` (shell printf text) once the window is (or is not) active, and waits until the
// window's title shows that the output after it arrived. The monitor's record is returned.
// The program turns on focus reports and says "ready" in the title before the other window takes
// the focus; for an inactive window it prints only once it has read the focus-out report, so that
// the terminal knows it lost the focus before the output arrives.
std::string runBanner(std::filesystem::path const& home, bool windowActive, std::string const& output = buildBanner)
{
    std::filesystem::path const script = home / "run.sh";
    std::filesystem::path const child = home / "child.sh";
    std::string const go = (home / "go").string();
    std::ofstream(child) << "printf '\\033[?1004h\\033]2;ready\\007'\n"
        << (windowActive ? "while [ ! -f " + go + " ]; do sleep 0.05; done\n"
                         : "stty raw -echo\nwhile [ \"$(dd bs=1 count=1 2>/dev/null)\" != O ]; do :; done\n")
        << "printf '" << output << "\\033]2;after\\007'\nsleep 30\n";
    std::ofstream(script) << "monitor=" << (home / "monitor.log").string() << "\n"
        "dbus-monitor --session \"interface='org.freedesktop.Notifications'\" >\"$monitor\" 2>&1 &\n"
        "watcher=$!\n"
        "sleep 0.3\n"
        "\"$1\" -e sh " << child.string() << " >/dev/null 2>&1 &\n"
        "app=$!\n"
        "window=$(xdotool search --sync --onlyvisible --pid $app | head -1)\n"
        "i=0\n"
        "while [ $i -lt 400 ] && ! xdotool getwindowname $window | grep -q ready; do sleep 0.05; i=$((i+1)); done\n"
        << (windowActive ? "xdotool windowfocus --sync $window\n"
                         : "xmessage -geometry +900+700 other & other=$!\n"
                           "xdotool windowfocus --sync $(xdotool search --sync --onlyvisible --class Xmessage | head -1)\n")
        << "touch " << go << "\n"
        "i=0\n"
        "while [ $i -lt 400 ] && ! xdotool getwindowname $window | grep -q after; do sleep 0.05; i=$((i+1)); done\n"
        // The notification went out before the title changed; give the bus a moment to pass it on.
        "sleep 0.5\n"
        "kill $app $watcher ${other:-} 2>/dev/null\n"
        "wait $app\n";
    ProgramRun::Outcome const outcome = ProgramRun::execute("/usr/bin/dbus-run-session",
        {"--", "/bin/sh", script.string(), HALCYRUNE_EXECUTABLE}, home.string(),
        {"HOME=" + home.string(), "XDG_CONFIG_HOME=" + home.string(), "SHELL=/bin/sh", "GDK_BACKEND=x11",
            "GSK_RENDERER=cairo", "GTK_A11Y=none", std::string("FONTCONFIG_FILE=") + HALCYRUNE_TEST_FONTCONFIG_FILE});
    return ProgramRun::slurp(home / "monitor.log");
}

int countOf(std::string const& text, std::string const& part)
{
    int count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

class BannerRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        char const* display = std::getenv("DISPLAY");
        if (!display || !*display)
            GTEST_SKIP() << "no display";
        // Which window has the keyboard focus decides whether a banner is sent: each test has a display of
        // its own, so no other test's window takes it.
        m_display.emplace();
        ASSERT_FALSE(m_display->name().empty()) << "Xvfb did not start";
        m_display->makeCurrent();
        char pattern[] = "/tmp/halcyrune-banner-run-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_home = pattern;
    }
    void TearDown() override
    {
        if (!m_home.empty())
            std::filesystem::remove_all(m_home);
    }

    std::filesystem::path m_home;
    std::optional<VirtualDisplay> m_display;
};

TEST_F(BannerRun, AProgramsBannerReachesTheDesktopWhileTheWindowIsInactive)
{
    std::string const record = runBanner(m_home, false);
    ASSERT_EQ(countOf(record, "member=Notify"), 1) << record;
    std::string const call = record.substr(record.find("member=Notify"));
    // The application's name, no replaced id, no icon, then the summary and the body: one tab and one
    // pane give no place line.
    std::size_t const summary = call.find("string \"done\"");
    std::size_t const body = call.find("string \"Build\"");
    ASSERT_NE(summary, std::string::npos) << call;
    ASSERT_NE(body, std::string::npos) << call;
    EXPECT_LT(summary, body);
}

TEST_F(BannerRun, NoBannerAboutThePaneTheUserIsLookingAt)
{
    std::string const record = runBanner(m_home, true);
    EXPECT_EQ(countOf(record, "member=Notify"), 0) << record;
}

TEST_F(BannerRun, TheBellRaisesABannerOnlyWhileTheWindowIsInactive)
{
    std::string const record = runBanner(m_home, false, "\\a");
    ASSERT_EQ(countOf(record, "member=Notify"), 1) << record;
    std::string const call = record.substr(record.find("member=Notify"));
    std::size_t const summary = call.find("string \"Halcyrune\"\n", call.find("string \"\"\n"));
    std::size_t const body = call.find("string \"The terminal bell rang.\"");
    ASSERT_NE(summary, std::string::npos) << call;
    ASSERT_NE(body, std::string::npos) << call;
    EXPECT_LT(summary, body);

    std::filesystem::remove_all(m_home);
    std::filesystem::create_directories(m_home);
    EXPECT_EQ(countOf(runBanner(m_home, true, "\\a"), "member=Notify"), 0);
}

} // namespace
