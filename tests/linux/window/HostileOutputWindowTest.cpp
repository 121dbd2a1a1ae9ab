// Hostile output in a real window: what a program, a `cat` of a binary file or a remote host may write.
// Every command that puts text in the window's title, the tab strip, a banner or the working directory,
// fed broken text, and a flood of random bytes: the window lives on, shows only showable text and takes
// the keys typed afterwards. One window per process, as in WindowTest.cpp: CTest runs each test on its own.

#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "linux/Application.h"
#include "linux/KeyInput.h"
#include "linux/ViewHooks.h"
#include "linux/Window.h"
#include "runtime/TerminalSession.h"
#include "text/CellGrid.h"
#include "vt/Terminal.h"

#include "WindowFixture.h"

namespace Halcyrune::Linux {
namespace {

// What the toolkit may be given: valid UTF-8 (GLib crashes the process on anything else) without
// controls. Titles also without direction controls, which would reverse or garble what the bar says.
bool showableOnWindow(std::string const& text, bool title)
{
    if (!g_utf8_validate(text.data(), gssize(text.size()), nullptr))
        return false;
    for (char const* at = text.c_str(); *at; at = g_utf8_next_char(at)) {
        gunichar const c = g_utf8_get_char(at);
        bool const lineBreak = !title && c == '\n';
        bool const control = (c < 0x20 && !lineBreak) || (c >= 0x7F && c <= 0x9F);
        bool const direction = c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E)
            || (c >= 0x2066 && c <= 0x2069);
        if (control || (title && direction))
            return false;
    }
    return true;
}

std::string shownWindowTitle()
{
    char const* const title = gtk_window_get_title(GTK_WINDOW(app().window));
    return title ? title : "";
}

std::vector<std::string> tabStripLabels()
{
    std::vector<std::string> labels;
    for (GtkWidget* child = gtk_widget_get_first_child(app().tabBox); child; child = gtk_widget_get_next_sibling(child))
        if (GTK_IS_BUTTON(child) && gtk_button_get_label(GTK_BUTTON(child)))
            labels.emplace_back(gtk_button_get_label(GTK_BUTTON(child)));
    return labels;
}

// Whether a row of the active pane's screen begins with `text`.
bool hostileScreenShows(std::string const& text)
{
    return terminalShows([&text](Terminal const& terminal) {
        if (!terminal.grid)
            return false;
        for (int row = 0; row < terminal.rows; ++row) {
            std::string line;
            for (int column = 0; column < terminal.columns && line.size() < text.size(); ++column) {
                std::optional<Cell> const cell = terminal.grid->logicalCellValueAt(row, column);
                std::uint32_t const codePoint = cell ? cell->codePoint : 0;
                line.push_back(codePoint > 0 && codePoint < 0x80 ? char(codePoint) : ' ');
            }
            if (line == text)
                return true;
        }
        return false;
    });
}

class HostileOutputWindow : public WindowFixture {};

TEST_F(HostileOutputWindow, EveryCommandThatNamesSomethingShowsBrokenTextAsShowableText)
{
    std::string const fffd = "\xEF\xBF\xBD";
    // Broken and hostile pieces: bytes that are no UTF-8, a cut sequence, an encoded surrogate, an
    // overlong slash, C1 controls as characters and as raw bytes, and every kind of direction control.
    std::string const broken = "\377\376|\342\202|\355\240\200|\300\257|\302\205\302\233|\233\234|"
                               "\342\200\256\342\200\253\342\200\217\342\201\247\330\234|";
    struct Case {
        char const* what;
        std::string output;
        std::string inTitle; // a part of the window title afterwards; empty: the title is not its business
    };
    std::vector<Case> const cases = {
        {"title and icon name", "\033]0;zero" + broken + "\007", "zero" + fffd},
        {"icon name", "\033]1;icon" + broken + "\007", ""},
        {"title", "\033]2;two" + broken + "\033\\", "two" + fffd},
        {"DEC title", "\033]lell" + broken + "\033\\", "ell" + fffd},
        {"DEC icon label", "\033]Lcap" + broken + "\033\\", ""},
        {"tab status", "\033]21337;indicator=#ff0000;status=st" + broken + "\007", ""},
        {"program status", "\033]7501;state=running;label=lab" + broken + "\007", ""},
        {"notification", "\033]9;note" + broken + "\007", ""},
        {"urxvt notification", "\033]777;notify;head" + broken + ";body" + broken + "\007", ""},
        {"kitty notification title", "\033]99;i=7:d=0;kt" + broken + "\033\\", ""},
        {"kitty notification body", "\033]99;i=7:p=body;kb" + broken + "\033\\", ""},
        {"working directory", "\033]7;file://host/tmp/d" + broken + "\007", ""},
        {"working directory, escaped", "\033]7;file://h%FF%FE/tmp/%ff%C0%AF%E2%80%AE%C2%85\007", ""},
        {"working directory of ConEmu", "\033]9;9;/tmp/c" + broken + "\007", ""},
        {"working directory of VS Code", "\033]633;P;Cwd=/tmp/v" + broken + "\007", ""},
        {"iTerm2 directory", "\033]1337;CurrentDir=/tmp/i" + broken + "\007", ""},
        {"context", "\033]3008;start=ctx;type=remote;hostname=h" + broken + ";user=u" + broken + "\033\\", ""},
        {"title at the limit", "\033]2;" + std::string(4000, '\344') + "\007", ""},
        {"title last", "\033]2;end" + broken + "\007", "end" + fffd},
    };
    std::filesystem::create_directories(path("cases"));
    for (std::size_t i = 0; i < cases.size(); ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "case%02zu", i);
        std::ofstream(m_directory / "cases" / name, std::ios::binary) << cases[i].output;
    }
    // Each case, then a mark on the screen, then a wait for the next line of input.
    std::string const script = "stty raw -echo; for f in " + path("cases") + "/case*; do cat \"$f\"; "
                               "printf '\\033[H\\033[2Jshown %s' \"${f##*/}\"; dd bs=1 count=1 >/dev/null 2>&1; "
                               "done; sleep 60";
    runShell(script, [&] {
        LinuxPane* const pane = activePane();
        ASSERT_NE(pane, nullptr);
        // Banners are sent only while the user might not be looking: never, here.
        std::vector<PaneBanner> banners;
        ViewHooks& hooks = app().viewHooks;
        hooks.windowIsActive = [] { return false; };
        auto const sendBanner = hooks.sendBanner;
        hooks.sendBanner = [&banners, sendBanner](PaneBanner const& banner) {
            banners.push_back(banner);
            sendBanner(banner);
        };
        for (std::size_t i = 0; i < cases.size(); ++i) {
            Case const& c = cases[i];
            SCOPED_TRACE(c.what);
            char mark[40];
            std::snprintf(mark, sizeof mark, "shown case%02zu", i);
            ASSERT_TRUE(waitFor([&] { return hostileScreenShows(mark); })) << mark;
            if (!c.inTitle.empty()) {
                EXPECT_TRUE(waitFor([&] { return shownWindowTitle().find(c.inTitle) != std::string::npos; },
                                    std::chrono::seconds(10)))
                    << shownWindowTitle();
            }
            rebuildTabStrip();
            EXPECT_TRUE(showableOnWindow(shownWindowTitle(), true)) << shownWindowTitle();
            for (std::string const& label : tabStripLabels())
                EXPECT_TRUE(showableOnWindow(label, true)) << label;
            for (PaneBanner const& banner : banners) {
                EXPECT_TRUE(showableOnWindow(banner.title, false)) << banner.title;
                EXPECT_TRUE(showableOnWindow(banner.body.value_or(""), false)) << banner.body.value_or("");
            }
            pane->session->runtime().sendInputBytes(std::string_view("n"));
        }
        EXPECT_GE(banners.size(), 3u) << "the notifications were shown";
        EXPECT_NE(app().window, nullptr);
    });
}

// A `cat` of random bytes: the window survives it and takes the keys typed after it. Under the address
// sanitizer the terminal parses random bytes at a small fraction of its speed, so the flood there is
// smaller (what keeps the test within a minute); the optimised build takes the whole 300 MB.
#if defined(__SANITIZE_ADDRESS__)
constexpr char const* floodSize = "8M";
#else
constexpr char const* floodSize = "300M";
#endif

TEST_F(HostileOutputWindow, AFloodOfRandomBytesLeavesAWindowThatTakesKeys)
{
    // The random bytes may leave the terminal in any mode and mid-string: cancel and reset it, as the
    // user would, before typing. Replies to the queries among the bytes queue up in the program's input
    // ahead of the keys.
    std::string const script = "stty raw -echo; head -c " + std::string(floodSize) + " /dev/urandom; "
                               "printf '\\030\\033\\\\\\033cflooded'; printf flooded >" + path("flooded")
        + "; cat >" + path("typed");
    runShell(script, [this] {
        ASSERT_TRUE(waitFor([this] { return slurp(path("flooded")) == "flooded"; }, std::chrono::seconds(240)));
        // The shell is done long before the terminal: megabytes of the flood still wait to be read and
        // answered. The user types once the window shows what came after the reset, not before.
        ASSERT_TRUE(waitFor([] {
            LinuxPane* const pane = activePane();
            if (!pane || !pane->session || !hostileScreenShows("flooded"))
                return false;
            Runtime::RuntimeSnapshot const shown = pane->session->runtime().readSnapshot();
            return shown.cursorRow == 0 && shown.cursorColumn == 7;
        }));
        auto const ended = std::chrono::steady_clock::now();
        for (unsigned key : {GDK_KEY_o, GDK_KEY_k, GDK_KEY_Return}) {
            onKeyPressed(nullptr, key, 0, 0, nullptr);
            onKeyReleased(nullptr, key, 0, 0, nullptr);
        }
        EXPECT_TRUE(waitFor([this] { return slurp(path("typed")).find("ok\r") != std::string::npos; }));
        auto const took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - ended);
        RecordProperty("keysAfterFloodMilliseconds", int(took.count()));
        std::printf("%s random bytes; the keys typed after them arrived in %lld ms\n", floodSize,
                    static_cast<long long>(took.count()));
        EXPECT_NE(app().window, nullptr);
        EXPECT_TRUE(showableOnWindow(shownWindowTitle(), true)) << shownWindowTitle();
    });
}

} // namespace
} // namespace Halcyrune::Linux
