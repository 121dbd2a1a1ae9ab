#pragma once

// What the window tests share: a real GtkApplication on the display, one window per process (CTest
// runs each test on its own, and the toolkit cannot be brought down and up again), a home and
// configuration directory of the test's own, the X11 back end with the cairo renderer, and a scenario
// that runs once the window exists.

#include <gtk/gtk.h>

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "linux/App.h"
#include "linux/Window.h"
#include "runtime/LaunchCommand.h"

namespace Halcyrune::Linux {

// Runs the main loop until the condition holds; false when the deadline passes first.
inline bool waitFor(std::function<bool()> const& condition, std::chrono::seconds deadline = std::chrono::seconds(30))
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

class WindowFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        static int windowsInThisProcess = 0;
        if (windowsInThisProcess++ > 0)
            GTEST_SKIP() << "one window test per process (CTest runs each on its own)";
        char pattern[] = "/tmp/halcyrune-window-XXXXXX";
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

    // The configuration activation reads.
    void writeConfiguration(std::string const& text) const
    {
        std::filesystem::create_directories(m_directory / "halcyrune");
        std::ofstream(m_directory / "halcyrune" / "config.toml") << text;
    }

    // Activates the application and runs the scenario once the window exists. The scenario may close
    // the window itself; otherwise it is closed after. The result is g_application_run's status.
    int runWindow(std::function<void()> scenario)
    {
        m_scenario = std::move(scenario);
        GtkApplication* const application = gtk_application_new(applicationID, G_APPLICATION_NON_UNIQUE);
        g_signal_connect(application, "activate", G_CALLBACK(onActivate), nullptr);
        g_signal_connect_after(application, "activate", G_CALLBACK(+[](GtkApplication*, void* self) {
            auto* test = static_cast<WindowFixture*>(self);
            if (test->m_started)
                return;
            test->m_started = true;
            g_idle_add_once(
                +[](void* self) {
                    auto* test = static_cast<WindowFixture*>(self);
                    if (app().window)
                        test->m_scenario();
                    if (app().window)
                        gtk_window_close(GTK_WINDOW(app().window));
                },
                test);
        }), this);
        char name[] = "halcyrune-linux";
        char* argv[] = {name, nullptr};
        int const status = g_application_run(G_APPLICATION(application), 1, argv);
        g_object_unref(application);
        app().launchArguments = nullptr;
        return status;
    }

    // The same with `program` running in the first pane.
    int runWindow(std::vector<std::string> program, std::function<void()> scenario)
    {
        m_launch.status = Runtime::LaunchStatus::programNamed;
        m_launch.program = std::move(program);
        app().launchArguments = &m_launch;
        return runWindow(std::move(scenario));
    }

    std::filesystem::path m_directory;
    Runtime::LaunchArguments m_launch;
    std::function<void()> m_scenario;
    bool m_started = false;
};

} // namespace Halcyrune::Linux
