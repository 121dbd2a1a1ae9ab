// The keyboard and the clipboard as a user meets them: halcyrune-linux runs on an X server of the test's
// own (so that no other window takes the keyboard focus), xdotool types into it, xclip reads and fills the
// clipboard, and the pane's child writes what it received to a file.

#include <gtest/gtest.h>

#include "app/VirtualDisplay.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

std::string slurp(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool waitUntil(const std::function<bool()>& condition, std::chrono::seconds deadline = 30s)
{
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// The file's bytes once it holds at least `length` of them (what it holds when the deadline passes).
std::string waitForBytes(const std::filesystem::path& path, std::size_t length)
{
    std::string text;
    waitUntil([&] { return (text = slurp(path)).size() >= length; });
    return text;
}

bool onPath(const char* program)
{
    return std::system(("command -v " + std::string(program) + " >/dev/null 2>&1").c_str()) == 0;
}

class KeyboardRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* tool : {"Xvfb", "xdotool", "xclip", "dbus-run-session"})
            if (!onPath(tool))
                GTEST_SKIP() << tool << " is not installed";
        char pattern[] = "/tmp/halcyrune-keyboard-run-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_home = pattern;
        m_display.emplace();
        ASSERT_FALSE(m_display->name().empty()) << "Xvfb did not start";
    }
    void TearDown() override
    {
        stop();
        m_display.reset();
        if (!m_home.empty())
            removeHome();
    }

    // A pane's child ends on the hangup the closing terminal sends, a moment after the program: until
    // then it may still write into the directory.
    void removeHome()
    {
        std::error_code error;
        for (int attempt = 0; attempt < 50; ++attempt) {
            std::filesystem::remove_all(m_home, error);
            if (!error)
                return;
            std::this_thread::sleep_for(100ms);
        }
        ADD_FAILURE() << m_home << " could not be removed: " << error.message();
    }

    void configure(const std::string& text)
    {
        std::filesystem::create_directories(m_home / "halcyrune");
        std::ofstream(m_home / "halcyrune" / "config.toml") << text;
    }

    // Starts the program on the test's display (with its own session bus) and waits for its window.
    void start(const std::vector<std::string>& arguments, const std::string& shell = "/bin/sh")
    {
        const std::string log = (m_home / "run.log").string();
        m_program = fork();
        if (m_program == 0) {
            // A group of its own, so that stopping it stops the session bus and the program together.
            setpgid(0, 0);
            if (!freopen(log.c_str(), "w", stdout) || !freopen(log.c_str(), "a", stderr))
                _exit(126);
            setenv("DISPLAY", m_display->name().c_str(), 1);
            setenv("HOME", m_home.c_str(), 1);
            setenv("XDG_CONFIG_HOME", m_home.c_str(), 1);
            setenv("SHELL", shell.c_str(), 1);
            setenv("GDK_BACKEND", "x11", 1);
            setenv("GSK_RENDERER", "cairo", 1);
            setenv("GTK_A11Y", "none", 1);
            setenv("FONTCONFIG_FILE", HALCYRUNE_TEST_FONTCONFIG_FILE, 1);
            unsetenv("APPIMAGE");
            std::vector<char*> argv {const_cast<char*>("dbus-run-session"), const_cast<char*>("--"),
                                     const_cast<char*>(HALCYRUNE_EXECUTABLE)};
            for (const std::string& argument : arguments)
                argv.push_back(const_cast<char*>(argument.c_str()));
            argv.push_back(nullptr);
            execvp("dbus-run-session", argv.data());
            _exit(127);
        }
        m_window = output("xdotool search --sync --onlyvisible --class . 2>/dev/null | head -1");
        ASSERT_FALSE(m_window.empty()) << slurp(log);
        focusWindow();
    }

    // The process's exit status once it ends by itself; -1 when it is still running at the deadline.
    int exitStatus(std::chrono::seconds deadline = 20s)
    {
        int status = 0;
        const bool ended = waitUntil([&] { return waitpid(m_program, &status, WNOHANG) == m_program; }, deadline);
        if (!ended)
            return -1;
        m_program = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    void stop()
    {
        if (m_program <= 0)
            return;
        kill(-m_program, SIGTERM);
        waitpid(m_program, nullptr, 0);
        m_program = -1;
    }

    // A shell command on the test's display; its output, the last newline cut.
    std::string output(const std::string& command) const
    {
        std::string text;
        const std::string full = "export DISPLAY=" + m_display->name() + "; " + command;
        if (FILE* pipe = popen(full.c_str(), "r")) {
            char buffer[512];
            while (std::size_t count = fread(buffer, 1, sizeof buffer, pipe))
                text.append(buffer, count);
            pclose(pipe);
        }
        if (!text.empty() && text.back() == '\n')
            text.pop_back();
        return text;
    }

    void run(const std::string& command) const { output(command); }

    // Pastes "pasted" with Ctrl+Shift+V into a program that first runs `setup`; the `count` bytes it reads.
    std::string pasteInto(const std::string& setup, std::size_t count)
    {
        run("printf pasted | xclip -i -selection clipboard >/dev/null 2>&1");
        waitUntil([&] { return output("xclip -o -selection clipboard 2>/dev/null") == "pasted"; });
        start({"-e", "sh", "-c",
               setup + "stty raw -echo; printf ready >" + path("ready") + "; dd bs=1 count=" + std::to_string(count)
                   + " >" + path("p") + "; sleep 60"});
        if (!waitUntil([&] { return slurp(path("ready")) == "ready"; }))
            return "(the program did not start)";
        run("xdotool key ctrl+shift+v");
        return waitForBytes(path("p"), count);
    }

    void focusWindow() const { run("xdotool windowfocus --sync " + m_window); }

    std::string path(const char* name) const { return (m_home / name).string(); }

    std::filesystem::path m_home;
    std::optional<VirtualDisplay> m_display;
    pid_t m_program = -1;
    std::string m_window;
};

TEST_F(KeyboardRun, TypedKeysReachTheChild)
{
    start({"-e", "sh", "-c", "read x; printf %s \"$x\" >" + path("o")});
    run("xdotool type abc; xdotool key Return");
    EXPECT_EQ(waitForBytes(path("o"), 3), "abc");
}

// Magenta pixels in the screen's top-left 400 × 300: their extent, or none.
struct MagentaExtent {
    int left = 1 << 30, right = -1, top = 1 << 30, bottom = -1;
    bool found() const { return right >= 0; }
};

TEST_F(KeyboardRun, TypedKeysEchoOnThePanesFirstRow)
{
    constexpr int width = 400, height = 300, padding = 6, cellWidth = 10;
    // Built in steps: g++ 12 misreads one long chain of concatenations (a false -Wrestrict).
    std::string script = "printf '\\033[38;2;255;0;255m'; printf ready >";
    script += path("ready");
    script += "; exec cat";
    start({"-e", "sh", "-c", script});
    ASSERT_TRUE(waitUntil([&] { return slurp(path("ready")) == "ready"; }));
    run("xdotool type abc");
    MagentaExtent extent;
    waitUntil([&] {
        const std::string pixels = output("import -window root -crop " + std::to_string(width) + "x"
                                          + std::to_string(height) + "+0+0 +repage -depth 8 rgb:-");
        if (pixels.size() < std::size_t(width * height * 3))
            return false;
        extent = {};
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const auto* rgb = reinterpret_cast<const unsigned char*>(pixels.data()) + (y * width + x) * 3;
                if (rgb[0] > 200 && rgb[1] < 60 && rgb[2] > 200) {
                    extent.left = std::min(extent.left, x);
                    extent.right = std::max(extent.right, x);
                    extent.top = std::min(extent.top, y);
                    extent.bottom = std::max(extent.bottom, y);
                }
            }
        // All three letters are drawn once the ink reaches the third cell.
        return extent.right >= padding + 2 * cellWidth;
    });
    ASSERT_TRUE(extent.found()) << "no magenta on the screen";
    // The echo starts within the first three cells (the cursor after it may take the pen's colour). Not
    // only the first: xdotool can lose its first key while it remaps the keyboard of a fresh server.
    EXPECT_GE(extent.left, padding);
    EXPECT_LT(extent.left, padding + 3 * cellWidth);
    EXPECT_LT(extent.bottom - extent.top, 24) << "on one row";
}

TEST_F(KeyboardRun, ShortcutsOpenTabsAndSplitsAndTheLastCloseEndsTheProgram)
{
    const std::string mark = path("mark");
    std::ofstream(mark) << "#!/bin/sh\ntouch " << path("pane-") << "$$\nexec sleep 60\n";
    std::filesystem::permissions(mark, std::filesystem::perms::owner_all);
    auto panes = [this] {
        int count = 0;
        for (const auto& entry : std::filesystem::directory_iterator(m_home))
            count += entry.path().filename().string().rfind("pane-", 0) == 0;
        return count;
    };
    start({}, mark);
    ASSERT_TRUE(waitUntil([&] { return panes() == 1; }));
    int expected = 1;
    for (const char* chord : {"ctrl+shift+t", "ctrl+shift+e", "ctrl+shift+d"}) {
        run(std::string("xdotool key ") + chord);
        ++expected;
        EXPECT_TRUE(waitUntil([&] { return panes() == expected; })) << chord;
    }
    for (int close = 0; close < 4; ++close) {
        run("xdotool key ctrl+shift+w");
        std::this_thread::sleep_for(200ms);
    }
    EXPECT_EQ(exitStatus(), 0);
}

TEST_F(KeyboardRun, SelectAllAndCopyFillTheClipboard)
{
    start({"-e", "sh", "-c", "printf copy-me; sleep 60"});
    std::this_thread::sleep_for(500ms);
    run("xdotool key ctrl+shift+a ctrl+shift+c");
    std::string copied;
    waitUntil([&] { return (copied = output("xclip -o -selection clipboard 2>/dev/null")).rfind("copy-me", 0) == 0; });
    EXPECT_EQ(copied.rfind("copy-me", 0), 0u) << copied;
}

TEST_F(KeyboardRun, AProgramWritesTheClipboard)
{
    start({"-e", "sh", "-c", "printf '\\033]52;c;aGVsbG8=\\007'; sleep 60"});
    std::string copied;
    waitUntil([&] { return (copied = output("xclip -o -selection clipboard 2>/dev/null")) == "hello"; });
    EXPECT_EQ(copied, "hello");
}

TEST_F(KeyboardRun, AProgramCopiesWithTheApplicationCommand)
{
    // The copy, then two that must change nothing (too long, and a space inside), then a read that
    // answers with what the clipboard holds after all three.
    configure("[security]\nclipboard_read = \"allow\"\n");
    start({"-e", "sh", "-c",
           "stty raw -echo; printf '\\033]1337;Copy=:aGVsbG8=\\007';"
           " printf '\\033]1337;Copy=:'; head -c 786433 /dev/zero | tr '\\0' A | base64 -w0; printf '\\007';"
           " printf '\\033]1337;Copy=:Yn ll\\007\\033]52;c;?\\007'; dd bs=1 count=16 >"
               + path("r") + "; sleep 60"});
    EXPECT_EQ(waitForBytes(path("r"), 16), "\033]52;c;aGVsbG8=\007");
    EXPECT_EQ(output("xclip -o -selection clipboard 2>/dev/null"), "hello");
}

TEST_F(KeyboardRun, PasteIsBracketedWhenTheProgramAsks)
{
    EXPECT_EQ(pasteInto("printf '\\033[?2004h'; ", 18), "\033[200~pasted\033[201~");
}

TEST_F(KeyboardRun, PasteIsPlainOtherwise)
{
    EXPECT_EQ(pasteInto("", 6), "pasted");
}

TEST_F(KeyboardRun, AClipboardReadIsAskedForAndEscapeDeniesIt)
{
    start({"-e", "sh", "-c", "stty raw -echo; printf '\\033]52;c;?\\007'; dd bs=1 count=8 >" + path("r") + "; sleep 60"});
    std::string dialog;
    waitUntil([&] {
        dialog = output("xdotool search --onlyvisible --class . 2>/dev/null | grep -v '^" + m_window + "$' | head -1");
        return !dialog.empty();
    });
    ASSERT_FALSE(dialog.empty()) << "a second window asks";
    run("xdotool windowfocus --sync " + dialog + "; xdotool key Escape");
    EXPECT_EQ(waitForBytes(path("r"), 8), "\033]52;c;\007");
}

TEST_F(KeyboardRun, AnAllowedReadAnswersWithoutAsking)
{
    configure("[security]\nclipboard_read = \"allow\"\n");
    run("printf hello | xclip -i -selection clipboard >/dev/null 2>&1");
    ASSERT_TRUE(waitUntil([&] { return output("xclip -o -selection clipboard 2>/dev/null") == "hello"; }));
    start({"-e", "sh", "-c", "stty raw -echo; printf '\\033]52;c;?\\007'; dd bs=1 count=16 >" + path("r") + "; sleep 60"});
    EXPECT_EQ(waitForBytes(path("r"), 16), "\033]52;c;aGVsbG8=\007");
}

TEST_F(KeyboardRun, LeavingAndReturningAreReportedToAProgramThatAsks)
{
    if (!onPath("xmessage"))
        GTEST_SKIP() << "xmessage is not installed";
    // The program asks for reports after a key, once the window's own focus has settled.
    start({"-e", "sh", "-c",
           "stty raw -echo; dd bs=1 count=1 >/dev/null; printf '\\033[?1004h'; printf on >" + path("on")
               + "; dd bs=1 count=6 >" + path("f") + "; sleep 60"});
    run("xdotool key x");
    ASSERT_TRUE(waitUntil([&] { return slurp(path("on")) == "on"; }));
    std::this_thread::sleep_for(300ms);
    run("(xmessage other >/dev/null 2>&1 &)");
    const std::string other = output("xdotool search --sync --onlyvisible --class Xmessage | head -1");
    run("xdotool windowfocus --sync " + other);
    EXPECT_TRUE(waitUntil([&] { return slurp(path("f")) == "\033[O"; }));
    focusWindow();
    EXPECT_EQ(waitForBytes(path("f"), 6), "\033[O\033[I");
}

TEST_F(KeyboardRun, TheSearchBarTakesTheKeysUntilEscapeHidesIt)
{
    std::string script = "stty raw -echo; printf ready >";
    script += path("ready");
    script += "; dd bs=1 count=1 >";
    script += path("before");
    script += "; dd bs=1 count=3 >";
    script += path("o");
    script += "; sleep 60";
    start({"-e", "sh", "-c", script});
    ASSERT_TRUE(waitUntil([&] { return slurp(path("ready")) == "ready"; }));
    run("xdotool key q");
    ASSERT_EQ(waitForBytes(path("before"), 1), "q") << "the window has the keyboard";
    run("xdotool key ctrl+shift+f; xdotool type abc; xdotool key Escape; xdotool type xyz");
    EXPECT_EQ(waitForBytes(path("o"), 3), "xyz") << "the entry took abc, and Escape gave the keys back";
}

TEST_F(KeyboardRun, ZoomChangesTheColumnsTheChildSees)
{
    // The child writes its size again and again, each time whole.
    // Built in steps: g++ 12 misreads one long chain of concatenations (a false -Wrestrict).
    std::string script = "while :; do stty size >";
    script += path("s.new");
    script += "; mv ";
    script += path("s.new");
    script += " ";
    script += path("s");
    script += "; sleep 0.1; done";
    start({"-e", "sh", "-c", script});
    auto columns = [&] {
        std::istringstream size(slurp(path("s")));
        int rows = 0;
        int count = 0;
        size >> rows >> count;
        return count;
    };
    ASSERT_TRUE(waitUntil([&] { return columns() == 80; })) << columns();
    run("xdotool key ctrl+equal ctrl+equal ctrl+equal");
    EXPECT_TRUE(waitUntil([&] { return columns() > 0 && columns() < 80; })) << columns();
    run("xdotool key ctrl+0");
    EXPECT_TRUE(waitUntil([&] { return columns() == 80; })) << columns();
}

} // namespace
