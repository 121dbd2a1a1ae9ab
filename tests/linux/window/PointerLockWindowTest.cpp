// The pointer lock over a real window on an X server of the test's own: a program in the pane asks for
// the lock, xdotool moves the pointer, holds keys and clicks, and the program reads its reports. The program
// takes what it prints from a FIFO, so the test decides when it sets and resets the mode.

#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "WindowFixture.h"
#include "linux/App.h"
#include "linux/PaneHints.h"
#include "linux/PointerInput.h"
#include "linux/PointerLock.h"
#include "linux/Window.h"
#include "runtime/TerminalSession.h"

// From GDK's X11 backend; its header brings Xlib's macros, which clash with the test framework's names.
extern "C" unsigned long gdk_x11_surface_get_xid(GdkSurface* surface);

namespace Halcyrune::Linux {
namespace {

std::string output(std::vector<std::string> const& arguments)
{
    std::vector<char*> argv;
    for (std::string const& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    gchar* out = nullptr;
    gint status = -1;
    if (!g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out, nullptr, &status,
                      nullptr))
        return {};
    std::string text = out ? out : "";
    g_free(out);
    return text;
}

// Bounded, so that a focus that never comes fails the test instead of hanging it.
void xdotool(std::string const& actions)
{
    output({"sh", "-c", "timeout 10 xdotool " + actions});
}

// The X= and Y= lines of xdotool's --shell output.
std::pair<int, int> shellPoint(std::string const& text)
{
    std::istringstream shell(text);
    int x = -1;
    int y = -1;
    for (std::string line; std::getline(shell, line);) {
        if (line.rfind("X=", 0) == 0)
            x = std::stoi(line.substr(2));
        if (line.rfind("Y=", 0) == 0)
            y = std::stoi(line.substr(2));
    }
    return {x, y};
}

// Where the pointer is on the screen.
std::pair<int, int> pointerLocation()
{
    return shellPoint(output({"xdotool", "getmouselocation", "--shell"}));
}

// Turns the main loop while xdotool acts, so that the window sees the events.
bool pointerComesTo(std::pair<int, int> place)
{
    return waitFor([&] { return pointerLocation() == place; }, std::chrono::seconds(5));
}

bool traceHas(std::string const& trace, std::string const& line)
{
    return trace.find(line + "\n") != std::string::npos;
}

std::vector<std::string> lockCriticals;

class PointerLockWindow : public WindowFixture {
protected:
    PointerLockWindow()
    {
        m_ownDisplay = true;
        m_waitForPicture = true;
    }

    // The program prints each numbered control file as it appears. A file, not a FIFO: the test writes
    // on the window's own thread, which must never wait for the program to read.
    void print(std::string const& text)
    {
        std::string const name = path("control." + std::to_string(++m_printed));
        std::ofstream(name + ".part") << text;
        std::filesystem::rename(name + ".part", name);
    }
    int m_printed = 0;
};

TEST_F(PointerLockWindow, LocksMovesReleasesAndTakesTheChord)
{
    setenv("HALCYRUNE_POINTER_LOCK_TRACE", "1", 1);
    unsetenv("HALCYRUNE_FAKE_TICKS");
    std::string const control = path("control");
    std::string const reports = path("reports");
    std::string const script = "stty raw -echo; printf '\\033[?1016h'; i=1; while :; do if [ -f '" + control
                               + ".'$i ]; then printf '%s' \"$(cat '" + control + ".'$i)\"; i=$((i+1)); else sleep 0.02; fi; "
                               "done & exec cat > '" + reports + "'";
    testing::internal::CaptureStderr();
    auto const noteCritical = [](gchar const*, GLogLevelFlags, gchar const* message, gpointer) {
        lockCriticals.emplace_back(message);
    };
    g_log_set_handler("halcyrune-linux", G_LOG_LEVEL_CRITICAL, noteCritical, nullptr);
    runShell(script, [&] {
        App& application = app();
        LinuxPane* const pane = activePane();
        ASSERT_NE(pane, nullptr);
        auto const locked = [&] { return application.pointerLocked; };
        auto const released = [&] { return !application.pointerLocked; };
        auto const reportsHold = [&](std::string const& text) {
            return waitFor([&] { return slurp(reports).find(text) != std::string::npos; }, std::chrono::seconds(10));
        };
        // Without a window manager the keyboard follows the pointer unless a window takes the focus.
        std::string const window
            = std::to_string(gdk_x11_surface_get_xid(gtk_native_get_surface(GTK_NATIVE(application.window))));
        xdotool("windowfocus --sync " + window);
        ASSERT_TRUE(waitFor([&] { return gtk_window_is_active(GTK_WINDOW(application.window)); }));
        auto const centre = [&] {
            auto const [x, y] = shellPoint(output({"xdotool", "getwindowgeometry", "--shell", window}));
            return std::pair {x + application.pointerLockOS.warpX, y + application.pointerLockOS.warpY};
        };
        std::pair<int, int> const before {100, 700};
        xdotool("mousemove 100 700 sleep 0.2 mousemove 100 700");
        ASSERT_TRUE(pointerComesTo(before));

        // The program asks: one engagement, the pointer on the picture's centre.
        print("\033[?7403h");
        ASSERT_TRUE(waitFor(locked));
        EXPECT_EQ(application.pointerLockOS.backend, PointerLockBackend::x11);
        EXPECT_EQ(application.pointerLockPane, pane);
        ASSERT_TRUE(waitFor([&] { return application.pointerLockOS.warpX >= 0; }));
        EXPECT_TRUE(pointerComesTo(centre()));
        // A second verdict to hold asks nothing more of the display.
        PointerLockOS const engaged = application.pointerLockOS;
        updatePointerLock();
        EXPECT_EQ(pane->session->pointerLadder().grabCount, 1u);
        EXPECT_EQ(application.pointerLockOS.warpX, engaged.warpX);

        // Motion arrives as relative motion, and the pointer goes back to the centre.
        xdotool("mousemove_relative 10 5");
        EXPECT_TRUE(reportsHold("\033[<35;32778;32773M"));
        EXPECT_TRUE(pointerComesTo(centre()));

        // The chord, with the clock held still: a letter held with it, or Shift_Lock, starts no hold.
        setenv("HALCYRUNE_FAKE_TICKS", "1000", 1);
        unsigned const chord = GDK_CONTROL_MASK | GDK_SUPER_MASK;
        notePointerLockChordFromKeyEvent(GDK_KEY_a, chord, Keys::KeyEventType::press);
        EXPECT_FALSE(pane->session->pointerLadder().chordHeld);
        notePointerLockChordFromKeyEvent(GDK_KEY_a, chord, Keys::KeyEventType::release);
        EXPECT_TRUE(pane->session->pointerLadder().chordHeld);
        notePointerLockChordFromKeyEvent(GDK_KEY_Shift_Lock, chord, Keys::KeyEventType::press);
        EXPECT_FALSE(pane->session->pointerLadder().chordHeld);
        notePointerLockChordFromKeyEvent(GDK_KEY_Shift_Lock, chord, Keys::KeyEventType::release);
        notePointerLockChordFromKeyEvent(GDK_KEY_Control_L, 0, Keys::KeyEventType::release);
        EXPECT_FALSE(pane->session->pointerLadder().chordHeld);
        // Held from the keyboard, it never releases while the clock stands; 30 ticks later it does.
        xdotool("keydown ctrl sleep 0.1 keydown super");
        EXPECT_TRUE(waitFor([&] { return pane->session->pointerLadder().chordHeld; }, std::chrono::seconds(5)));
        // The timer comes about every half second: two of its ticks pass.
        EXPECT_FALSE(waitFor(released, std::chrono::milliseconds(1200)));
        setenv("HALCYRUNE_FAKE_TICKS", "1030", 1);
        EXPECT_TRUE(waitFor(released, std::chrono::seconds(5)));
        xdotool("keyup super keyup ctrl");
        EXPECT_TRUE(reportsHold("\033[?7403;2$y"));
        EXPECT_TRUE(pointerComesTo(before));
        unsetenv("HALCYRUNE_FAKE_TICKS");

        // The program asks again at once: the lock the user broke stays broken, and the hint says how to
        // give it back, which a click in the pane does.
        print("\033[?7403h");
        ASSERT_TRUE(waitFor([&] { return terminalShows([](Terminal const& t) { return t.pointer.mode7403; }); }));
        EXPECT_FALSE(waitFor(locked, std::chrono::milliseconds(500)));
        EXPECT_TRUE(terminalShows([&](Terminal const& terminal) {
            return layoutHintForFrame(*pane->session, terminal) == pointerReclaimHint;
        }));
        xdotool("mousemove --window " + window + " 200 200 click 1");
        EXPECT_TRUE(waitFor(locked, std::chrono::seconds(10)));
        print("\033[?7403l");
        EXPECT_TRUE(waitFor(released));
        xdotool("mousemove 100 700 sleep 0.2 mousemove 100 700");
        ASSERT_TRUE(pointerComesTo(before));

        // The program resets the mode.
        print("\033[?7403h");
        ASSERT_TRUE(waitFor(locked));
        print("\033[?7403l");
        EXPECT_TRUE(waitFor(released));
        EXPECT_TRUE(pointerComesTo(before));

        // The window stops being the active one.
        print("\033[?7403h");
        ASSERT_TRUE(waitFor(locked));
        GtkWidget* const other = gtk_window_new();
        gtk_window_present(GTK_WINDOW(other));
        ASSERT_TRUE(waitFor([&] { return gtk_widget_get_mapped(other); }));
        GdkSurface* const otherSurface = gtk_native_get_surface(GTK_NATIVE(other));
        xdotool("windowfocus --sync " + std::to_string(gdk_x11_surface_get_xid(otherSurface)));
        EXPECT_TRUE(waitFor(released, std::chrono::seconds(10)));
        EXPECT_TRUE(pointerComesTo(before));
        gtk_window_destroy(GTK_WINDOW(other));
        xdotool("windowfocus --sync " + window);
        ASSERT_TRUE(waitFor([&] { return gtk_window_is_active(GTK_WINDOW(application.window)); }));

        // Another pane becomes active.
        print("\033[?7403h");
        ASSERT_TRUE(waitFor(locked));
        splitFocusedPaneUX(Panes::Orientation::horizontal);
        EXPECT_NE(activePane(), pane);
        EXPECT_FALSE(application.pointerLocked);
        EXPECT_TRUE(pointerComesTo(before));

        // The pane holding the lock went without releasing it: the window undoes the display's side.
        focusPaneFromEvent(pane);
        ASSERT_TRUE(waitFor(locked));
        int gone = 0;
        application.pointerLockPane = reinterpret_cast<LinuxPane*>(&gone);
        applyPointerLock(false);
        EXPECT_FALSE(application.pointerLocked);
        EXPECT_EQ(application.pointerLockOS.backend, PointerLockBackend::none);
        EXPECT_EQ(gtk_widget_get_cursor(application.window), nullptr);
        EXPECT_TRUE(pointerComesTo(before));

        // Without a widget nothing is engaged.
        std::string refusal;
        EXPECT_FALSE(pointerLockEngage(nullptr, nullptr, nullptr, application.pointerLockOS, &refusal));
        EXPECT_EQ(refusal, "no widget");
    });
    std::string const trace = testing::internal::GetCapturedStderr();
    std::fputs(trace.c_str(), stderr);
    EXPECT_TRUE(traceHas(trace, "pointer-lock: verdict=hold focused=1 held=0")) << trace;
    std::size_t const verdict = trace.find("pointer-lock: verdict=hold focused=1 held=0");
    std::size_t const engaged = trace.find("pointer-lock: engaged backend=x11");
    EXPECT_LT(verdict, engaged) << trace;
    EXPECT_TRUE(traceHas(trace, "pointer-lock: x11 delta 10 5")) << trace;
    EXPECT_TRUE(traceHas(trace, "pointer-lock: released")) << trace;
    EXPECT_TRUE(traceHas(trace, "pointer-lock: engage refused: no widget")) << trace;
    ASSERT_EQ(lockCriticals.size(), 1u);
    EXPECT_EQ(lockCriticals[0], "pointer lock: the pane holding the grab was destroyed before releasing it");
}

} // namespace
} // namespace Halcyrune::Linux
