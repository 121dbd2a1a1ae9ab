// Memory after panes close: a window filled to its limits (32 tabs of 8 panes, each running a shell)
// and emptied again down to one pane holds about what a window with one pane held before. One window per
// process, as in WindowTest.cpp: CTest runs each test on its own.

#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "linux/Application.h"
#include "linux/Window.h"
#include "runtime/WorkspaceSession.h"
#include "workspace/WorkspaceLayout.h"

#include "WindowFixture.h"

namespace Halcyrune::Linux {
namespace {

// The process's resident set as the kernel counts it, in kilobytes; 0 when unreadable.
long residentKilobytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return 0;
}

// Runs the main loop for a while: pending frames, reaped children and idle work all happen.
void runLoopFor(std::chrono::milliseconds span)
{
    auto const end = std::chrono::steady_clock::now() + span;
    waitFor([end] { return std::chrono::steady_clock::now() > end; });
}

// Under the address sanitizer every shell's start copies the sanitizer's mappings and every close keeps
// its memory in quarantine: four tabs there, which still close every kind of pane record, for what the
// sanitizer finds in the closing; the figures are the optimised build's.
#if defined(__SANITIZE_ADDRESS__)
constexpr int filledTabs = 4;
#else
constexpr int filledTabs = Session::Layout::tabLimit;
#endif
constexpr int panesPerTab = 8;

class PaneMemoryWindow : public WindowFixture {
protected:
    PaneMemoryWindow() { m_waitForPicture = true; }
};

TEST_F(PaneMemoryWindow, ClosingEveryPaneButOneGivesTheirMemoryBack)
{
    runWindow([] {
        auto& model = *app().workspaceSession->workspace;
        auto const surface = model.activeSurface();
        runLoopFor(std::chrono::seconds(1));
        long const fresh = residentKilobytes();
        ASSERT_GT(fresh, 0);

        for (int tab = 0; tab < filledTabs; ++tab) {
            if (tab > 0)
                newTab();
            for (int split = 1; split < panesPerTab; ++split)
                splitFocusedPaneUX(split % 2 ? Panes::Orientation::vertical : Panes::Orientation::horizontal);
        }
        ASSERT_EQ(model.tabCount(surface), filledTabs);
        ASSERT_EQ(app().panes.size(), std::size_t(filledTabs * panesPerTab));
        runLoopFor(std::chrono::seconds(2));
        long const full = residentKilobytes();

        while (app().panes.size() > 1)
            closeFocusedPaneUX();
        ASSERT_NE(app().window, nullptr);
        ASSERT_EQ(model.tabCount(surface), 1);
        runLoopFor(std::chrono::seconds(2));
        long const emptied = residentKilobytes();
        RecordProperty("freshKilobytes", int(fresh));
        RecordProperty("fullKilobytes", int(full));
        RecordProperty("emptiedKilobytes", int(emptied));
        std::printf("resident: fresh %ld kB, all panes %ld kB, one pane again %ld kB\n", fresh, full, emptied);
#if !defined(__SANITIZE_ADDRESS__)
        EXPECT_LE(emptied, fresh + fresh / 10) << "fresh " << fresh << " kB, with every pane " << full << " kB";
#endif
    });
}

} // namespace
} // namespace Halcyrune::Linux
