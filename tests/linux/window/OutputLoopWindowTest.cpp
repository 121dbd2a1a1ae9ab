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

#include "linux/Application.h"
#include "linux/ProcessWindow.h"
#include "linux/Window.h"
#include "runtime/LaunchCommand.h"
#include "runtime/TerminalSession.h"

#include "WindowFixture.h"

namespace Halcyrune::Linux {
namespace {

class OutputLoopWindow : public WindowFixture {};

TEST_F(OutputLoopWindow, AnExitedChildClosesTheWindowAndTheRunEndsWell)
{
    // The window may be gone before the scenario would run; then it does not run.
    m_windowMayEndFirst = true;
    int const status = runWindow({"sh", "-c", "exit 3"}, [] {
        EXPECT_TRUE(waitFor([] { return app().window == nullptr; }));
    });
    EXPECT_EQ(app().window, nullptr);
    EXPECT_EQ(status, 0);
}

TEST_F(OutputLoopWindow, AnExitedChildInOneOfTwoTabsClosesOnlyItsTab)
{
    runWindow({"sh", "-c", "sleep 30"}, [] {
        auto& model = *app().workspaceSession->workspace;
        auto const surface = model.activeSurface();
        newTab();
        ASSERT_EQ(model.tabCount(surface), 2);
        LinuxPane* const shell = activePane();
        ASSERT_NE(shell, nullptr);
        shell->session->runtime().sendInputBytes(std::string_view("exit\r"));
        ASSERT_TRUE(waitFor([&] { return model.tabCount(surface) == 1; }));
        EXPECT_NE(app().window, nullptr);
        EXPECT_EQ(app().panes.size(), 1u);
    });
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
