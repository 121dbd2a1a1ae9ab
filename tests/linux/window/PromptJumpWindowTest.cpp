// Ctrl+Shift+Up and Ctrl+Shift+Down step the view from prompt to prompt of a shell that marks where its
// prompts start (OSC 133 A), as bash does with the mark in PS1. Each test needs a process of its own:
// CTest runs them that way.

#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include <string>

#include "WindowFixture.h"
#include "linux/Application.h"
#include "linux/KeyInput.h"
#include "screen/RowViews.h"
#include "vt/Terminal.h"

namespace Halcyrune::Linux {
namespace {

// The first characters of a row of the active pane's view (printable ASCII; anything else a blank).
std::string viewRowStart(int visibleRow)
{
    std::string text;
    terminalShows([&](Terminal const& terminal) {
        for (int column = 0; column < 4; ++column) {
            Cell const* const cell = Screen::visibleCell(&terminal, activePane()->viewOffset, visibleRow, column);
            char32_t const c = cell ? cell->codePoint : 0;
            text += c >= 0x20 && c < 0x7F ? char(c) : ' ';
        }
        return true;
    });
    return text;
}

int historyRows()
{
    int history = 0;
    terminalShows([&](Terminal const& terminal) {
        history = Screen::historyRowCount(terminal);
        return true;
    });
    return history;
}

bool pressJump(unsigned keyval)
{
    return onKeyPressed(nullptr, keyval, keyval == GDK_KEY_Up ? 111 : 116, GDK_CONTROL_MASK | GDK_SHIFT_MASK, nullptr);
}

class PromptJumpWindow : public WindowFixture {};

TEST_F(PromptJumpWindow, EachPressShowsTheNextPromptInTurn)
{
    // Three commands of 30 lines each after their prompts, then the live prompt P4 at the bottom.
    runShell("for i in 1 2 3; do printf '\\033]133;A\\007P'$i' $ seq 1 30\\r\\n'; seq 1 30; done; "
             "printf '\\033]133;A\\007P4 $ '; sleep 60",
             [] {
                 LinuxPane* const pane = activePane();
                 ASSERT_NE(pane, nullptr);
                 ASSERT_TRUE(waitFor([] {
                     return terminalShows([](Terminal const& terminal) {
                         Cell const* const cell = Screen::absoluteCell(&terminal, 93, 1);
                         return cell && cell->codePoint == '4';
                     });
                 }));
                 int const history = historyRows();
                 ASSERT_GT(history, 62) << "P3 is in the history";
                 EXPECT_EQ(pane->viewOffset, 0);

                 // Up: each earlier prompt in turn shows as the view's second row; P1, the very first row, on top.
                 ASSERT_TRUE(pressJump(GDK_KEY_Up));
                 EXPECT_EQ(viewRowStart(1), "P3 $") << pane->viewOffset;
                 ASSERT_TRUE(pressJump(GDK_KEY_Up));
                 EXPECT_EQ(viewRowStart(1), "P2 $") << pane->viewOffset;
                 ASSERT_TRUE(pressJump(GDK_KEY_Up));
                 EXPECT_EQ(viewRowStart(0), "P1 $") << pane->viewOffset;
                 EXPECT_EQ(pane->viewOffset, history);
                 ASSERT_TRUE(pressJump(GDK_KEY_Up));
                 EXPECT_EQ(pane->viewOffset, history) << "no prompt above the first: the view stays";

                 // Down again, and past the last prompt back to the live screen.
                 ASSERT_TRUE(pressJump(GDK_KEY_Down));
                 EXPECT_EQ(viewRowStart(1), "P2 $") << pane->viewOffset;
                 ASSERT_TRUE(pressJump(GDK_KEY_Down));
                 EXPECT_EQ(viewRowStart(1), "P3 $") << pane->viewOffset;
                 ASSERT_TRUE(pressJump(GDK_KEY_Down));
                 EXPECT_EQ(pane->viewOffset, 0);
             });
}

} // namespace
} // namespace Halcyrune::Linux
