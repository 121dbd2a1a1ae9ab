// The pointer lock on a Wayland compositor: Weston's headless back end, started by the test in a runtime
// directory of its own, offers the pointer-constraints and relative-pointer globals but no seat, so no
// window there becomes active; the lock's functions are called directly.

#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "WindowFixture.h"
#include "linux/PointerLock.h"

namespace Halcyrune::Linux {
namespace {

// A headless Weston on a socket of the test's own, stopped with the test.
class HeadlessWeston {
public:
    explicit HeadlessWeston(std::filesystem::path const& runtime)
    {
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        m_server = fork();
        if (m_server == 0) {
            int const quiet = open("/dev/null", O_WRONLY);
            dup2(quiet, STDOUT_FILENO);
            dup2(quiet, STDERR_FILENO);
            execlp("weston", "weston", "--backend=headless-backend.so", "--socket=halcyrune-lock", "--idle-time=0",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (m_server > 0 && !std::filesystem::exists(runtime / "halcyrune-lock")) {
            if (std::chrono::steady_clock::now() > end || waitpid(m_server, nullptr, WNOHANG) == m_server) {
                m_server = -1;
                return;
            }
            g_usleep(20'000);
        }
    }
    ~HeadlessWeston()
    {
        if (m_server > 0) {
            kill(m_server, SIGTERM);
            waitpid(m_server, nullptr, 0);
        }
    }
    HeadlessWeston(HeadlessWeston const&) = delete;
    HeadlessWeston& operator=(HeadlessWeston const&) = delete;

    bool running() const { return m_server > 0; }

private:
    pid_t m_server = -1;
};

TEST(PointerLockWayland, BindsTheGlobalsAndRefusesWithoutASeatPointer)
{
    if (std::system("command -v weston >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "weston is not installed (scripts/install-deps)";
    char pattern[] = "/tmp/halcyrune-wayland-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    std::filesystem::path const runtime = pattern;
    HeadlessWeston const weston(runtime);
    if (!weston.running()) {
        std::filesystem::remove_all(runtime);
        GTEST_SKIP() << "weston's headless back end did not start";
    }
    setenv("WAYLAND_DISPLAY", "halcyrune-lock", 1);
    setenv("GDK_BACKEND", "wayland", 1);
    setenv("GSK_RENDERER", "cairo", 1);
    setenv("GTK_A11Y", "none", 1);
    setenv("HALCYRUNE_POINTER_LOCK_TRACE", "1", 1);
    if (!gtk_init_check()) {
        std::filesystem::remove_all(runtime);
        GTEST_SKIP() << "the toolkit could not open the Wayland display";
    }

    GtkWidget* const window = gtk_window_new();
    GtkWidget* const picture = gtk_picture_new();
    gtk_window_set_child(GTK_WINDOW(window), picture);
    gtk_window_present(GTK_WINDOW(window));
    EXPECT_TRUE(waitFor([&] { return gtk_widget_get_realized(picture); }, std::chrono::seconds(10)));

    PointerLockWaylandGlobals const globals = bindPointerLockWaylandGlobals(gtk_widget_get_display(picture));
    EXPECT_NE(globals.constraints, nullptr);
    EXPECT_NE(globals.relativePointerManager, nullptr);

    testing::internal::CaptureStderr();
    PointerLockOS os;
    std::string refusal;
    // The cursor is hidden before the lock is asked for; the refusal gives the default one back.
    gtk_widget_set_cursor_from_name(picture, "crosshair");
    EXPECT_FALSE(pointerLockEngage(picture, &globals, wakePointerLockFrame, os, &refusal));
    EXPECT_EQ(refusal, "wayland: the seat has no pointer");
    EXPECT_EQ(gtk_widget_get_cursor(picture), nullptr);
    EXPECT_EQ(os.backend, PointerLockBackend::none);

    // Without both globals this display is neither a Wayland display the lock can use nor X11.
    PointerLockWaylandGlobals const constraintsOnly {globals.constraints, nullptr};
    EXPECT_FALSE(pointerLockEngage(picture, &constraintsOnly, nullptr, os, &refusal));
    EXPECT_EQ(refusal, "no backend for this display");
    EXPECT_FALSE(pointerLockEngage(picture, nullptr, nullptr, os, &refusal));
    EXPECT_EQ(refusal, "no backend: the Wayland constraints global is unbound and the display is not X11");
    PointerDelta const delta = takeWaylandPointerLockDelta(os);
    EXPECT_EQ(delta.x, 0);
    EXPECT_EQ(delta.y, 0);
    std::string const trace = testing::internal::GetCapturedStderr();
    EXPECT_NE(trace.find("pointer-lock: engage refused: wayland: the seat has no pointer\n"), std::string::npos)
        << trace;

    gtk_window_destroy(GTK_WINDOW(window));
    std::filesystem::remove_all(runtime);
}

} // namespace
} // namespace Halcyrune::Linux
