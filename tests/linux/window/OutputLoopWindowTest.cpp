// The output loop in a real window: the child's output reaches the window through the ingest thread's
// wake-ups, the frame clock ticks while there is something to draw, an exited child closes the
// window, and the process inspector lists the pane's processes. One window per process, as in
// WindowTest.cpp: CTest runs each test on its own.

#include <gtk/gtk.h>

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "linux/App.h"
#include "linux/InspectorWindow.h"
#include "linux/Window.h"
#include "runtime/LaunchCommand.h"
#include "runtime/TerminalSession.h"

namespace Halcyrune::Linux {
namespace {

// Runs the main loop until the condition holds; false when the deadline passes first.
bool waitFor(std::function<bool()> const& condition, std::chrono::seconds deadline = std::chrono::seconds(20))
{
    auto const end = std::chrono::steady_clock::now() + deadline;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        g_main_context_iteration(nullptr, FALSE);
        g_usleep(1000);
    }
    return true;
}

class OutputLoopWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        static int windowsInThisProcess = 0;
        if (windowsInThisProcess++ > 0)
            GTEST_SKIP() << "one window test per process (CTest runs each on its own)";
        char pattern[] = "/tmp/halcyrune-loop-window-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_directory = pattern;
        setenv("HOME", pattern, 1);
        setenv("XDG_CONFIG_HOME", pattern, 1);
        setenv("SHELL", "/bin/sh", 1);
        setenv("GDK_BACKEND", "x11", 1);
        setenv("GSK_RENDERER", "cairo", 1);
        setenv("GTK_A11Y", "none", 1);
        if (!gtk_init_check())
            GTEST_SKIP() << "no display";
    }
    void TearDown() override
    {
        if (!m_directory.empty())
            std::filesystem::remove_all(m_directory);
    }

    // Activates the application with the first pane running `program`, then runs the scenario; the
    // window is closed after it unless it is gone already. The result is g_application_run's status.
    int runWindow(std::vector<std::string> program, std::function<void()> scenario)
    {
        m_arguments.status = Runtime::LaunchStatus::programNamed;
        m_arguments.program = std::move(program);
        app().launchArguments = &m_arguments;
        m_scenario = std::move(scenario);
        GtkApplication* const application = gtk_application_new(applicationID, G_APPLICATION_NON_UNIQUE);
        g_signal_connect(application, "activate", G_CALLBACK(onActivate), nullptr);
        g_signal_connect_after(application, "activate", G_CALLBACK(+[](GtkApplication*, void* self) {
            g_idle_add_once(
                +[](void* self) {
                    auto* test = static_cast<OutputLoopWindow*>(self);
                    if (app().window)
                        test->m_scenario();
                    if (app().window)
                        gtk_window_close(GTK_WINDOW(app().window));
                },
                self);
        }), this);
        char name[] = "halcyrune-linux";
        char* argv[] = {name, nullptr};
        int const status = g_application_run(G_APPLICATION(application), 1, argv);
        g_object_unref(application);
        app().launchArguments = nullptr;
        return status;
    }

    std::filesystem::path m_directory;
    Runtime::LaunchArguments m_arguments;
    std::function<void()> m_scenario;
};

TEST_F(OutputLoopWindow, AnExitedChildClosesTheWindowAndTheRunEndsWell)
{
    // The window may be gone before the scenario would run; then it does not run.
    int const status = runWindow({"sh", "-c", "exit 3"}, [] {
        EXPECT_TRUE(waitFor([] { return app().window == nullptr; }));
    });
    EXPECT_EQ(app().window, nullptr);
    EXPECT_EQ(status, 0);
}

TEST_F(OutputLoopWindow, TitlesFollowTheDeliveriesAndTheClockStopsWhenIdle)
{
    runWindow({"sh", "-c", "printf '\\033]2;first\\007'; read line; printf '\\033]2;second\\007'; sleep 30"}, [] {
        auto title = [] { return std::string(gtk_window_get_title(GTK_WINDOW(app().window))); };
        ASSERT_TRUE(waitFor([&] { return title().find("first") != std::string::npos; })) << title();
        EXPECT_GT(app().frameStatistics.hopCount, 0u);
        // Mapped, the window is drawn on the frame clock, which stops a tenth of a second after the
        // last request once the frame drawn is as large as the picture.
        LinuxPane* const pane = activePane();
        ASSERT_NE(pane, nullptr);
        ASSERT_TRUE(waitFor([] { return app().frameStatistics.tickCount > 0; }));
        pane->presentedWidth = float(gtk_widget_get_width(pane->picture) * app().deviceScale);
        pane->presentedHeight = float(gtk_widget_get_height(pane->picture) * app().deviceScale);
        ASSERT_TRUE(waitFor([] { return app().tickCallbackId == 0; }));
        EXPECT_FALSE(app().tickRunning);

        pane->session->runtime().sendInputBytes(std::string_view("\r"));
        ASSERT_TRUE(waitFor([&] { return title().find("second") != std::string::npos; })) << title();
    });
}

TEST_F(OutputLoopWindow, TheInspectorListsThePanesProcesses)
{
    runWindow({"sh", "-c", "sleep 30; true"}, [] {
        toggleProcessInspector();
        ASSERT_NE(app().inspectorWindow, nullptr);
        EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(app().inspectorWindow)), "Processes");
        auto text = [] { return std::string(gtk_label_get_text(GTK_LABEL(app().inspectorLabel))); };
        // The shell leads the list: "# " for root, "$ " for other users, and its name as started
        // ("-sh" when started as a login shell).
        std::string const prompt = getuid() == 0 ? "# " : "$ ";
        // The one-second refresh catches the sleep once the shell has started it.
        ASSERT_TRUE(waitFor([&] { return text().find("\u2022 sleep (") != std::string::npos; })) << text();
        EXPECT_EQ(text().rfind(prompt, 0), 0u) << text();
        EXPECT_NE(text().find("sh ("), std::string::npos) << text();

        toggleProcessInspector();
        EXPECT_FALSE(gtk_widget_get_visible(app().inspectorWindow));
        toggleProcessInspector();
        EXPECT_TRUE(gtk_widget_get_visible(app().inspectorWindow));
    });
}

} // namespace
} // namespace Halcyrune::Linux
