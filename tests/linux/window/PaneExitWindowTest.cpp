// A pane whose program ended under "--hold", or whose program could not be started at all: it stays, saying
// how the program ended, until a key closes it. Each test needs a process of its own: CTest runs them that
// way.

#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "WindowFixture.h"
#include "linux/Application.h"
#include "linux/KeyInput.h"
#include "vt/Terminal.h"

namespace Halcyrune::Linux {
namespace {

// Whether some row of the active pane shows the text (printable ASCII compared; anything else is a blank).
bool endedPaneShows(std::string const& text)
{
    return terminalShows([&text](Terminal const& terminal) {
        for (int row = 0; row < terminal.rows; ++row) {
            std::string line;
            for (int column = 0; column < terminal.columns; ++column) {
                std::optional<Cell> const cell = terminal.grid->logicalCellValueAt(row, column);
                char32_t const c = cell ? cell->codePoint : 0;
                line += c >= 0x20 && c < 0x7F ? char(c) : ' ';
            }
            if (line.find(text) != std::string::npos)
                return true;
        }
        return false;
    });
}

class PaneExitWindow : public WindowFixture {};

TEST_F(PaneExitWindow, UnderHoldTheExitStatusStaysUntilAKey)
{
    m_launch.hold = true;
    runShell("exit 3", [] {
        EXPECT_TRUE(waitFor([] { return endedPaneShows("[Process exited with status 3]"); }));
        EXPECT_FALSE(endedPaneShows("[Process exited]")) << "the status takes the place of the plain line";
        // A bare modifier leaves it; any other key closes it, and the window with its last tab.
        EXPECT_FALSE(onKeyPressed(nullptr, GDK_KEY_Shift_L, 50, 0, nullptr));
        EXPECT_NE(app().window, nullptr);
        EXPECT_TRUE(onKeyPressed(nullptr, GDK_KEY_space, 65, 0, nullptr));
        EXPECT_TRUE(waitFor([] { return app().window == nullptr; }));
    });
}

TEST_F(PaneExitWindow, AProgramThatCannotStartSaysWhyUntilAKey)
{
    runWindow({"/nonexistent-program"}, [] {
        std::string const line = "halcyrune-linux: cannot run /nonexistent-program: No such file or directory";
        EXPECT_TRUE(waitFor([&] { return endedPaneShows(line); }));
        EXPECT_FALSE(endedPaneShows("[Process exited")) << "the reason takes the place of the plain line";
        EXPECT_NE(app().window, nullptr);
        EXPECT_TRUE(onKeyPressed(nullptr, GDK_KEY_Return, 36, 0, nullptr));
        EXPECT_TRUE(waitFor([] { return app().window == nullptr; }));
    });
}

} // namespace
} // namespace Halcyrune::Linux
