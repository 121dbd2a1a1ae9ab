/*
 * Sends window-control sequences to a terminal and checks the replies, the events that reach the
 * window client and the state left behind. Size reports draw on published pixel geometry and
 * window facts, falling back to default cell sizes or the grid when a value is unknown. Requests
 * that change the window pass a permission flag and a policy before reaching the client; with no
 * client, the terminal resizes itself. The remaining tests cover the title stack, title modes,
 * console blanking timers and what a hard reset keeps.
 */
#include <gtest/gtest.h>

#include "vt/TestTerminal.h"

#include "vt/WindowOperations.h"

#include <string>

using namespace Halcyrune;
using Halcyrune::Testing::EventLog;
using Halcyrune::Testing::ScriptedPolicy;
using Halcyrune::Testing::TestTerminal;

TEST(WindowOperations, SizeReportsWithoutPublishedGeometry)
{
    // With nothing published a cell counts as 8 by 16 pixels, so 80 columns and 24 rows report as
    // 640 by 384. Replies put height before width. An empty reply string means that the request is
    // not answered.
    struct Case {
        const char* request;
        const char* reply;
    } const cases[] = {
        {"\x1b[18t", "\x1b[8;24;80t"}, {"\x1b[14t", "\x1b[4;384;640t"}, {"\x1b[16t", "\x1b[6;16;8t"},
        {"\x1b[19t", "\x1b[9;24;80t"}, {"\x1b[15t", "\x1b[5;384;640t"}, {"\x1b[11t", "\x1b[1t"},
        {"\x1b[13t", "\x1b[3;0;0t"},   {"\x1b[12t", ""},               {"\x1b[17t", ""},
        {"\x1b[t", ""},                {"\x1b[0t", ""},                {"\x1b[21t", "\x1b]l\x1b\\"},
    };
    for (const auto& c : cases) {
        TestTerminal t;
        t.feed(c.request);
        // Adding 1 skips the ESC byte, so a failure message prints readable text.
        EXPECT_EQ(t.replies(), c.reply) << c.request + 1;
    }
}

TEST(WindowOperations, SizeReportsFromPublishedGeometryAndWindowFacts)
{
    TestTerminal t;
    // The zero text height is filled in as 24 rows times 20 pixels, 480. The fullscreen height of
    // 70000 is cut to 65535.
    publishPixelGeometry(*t, {.cellWidth = 10, .cellHeight = 20, .textAreaWidth = 805, .textAreaHeight = 0,
                              .fullscreenWidth = 1920, .fullscreenHeight = 70000});
    t.feed("\x1b[14t\x1b[16t");
    EXPECT_EQ(t.replies(), "\x1b[4;480;805t\x1b[6;20;10t"); // an unknown height: cells times rows
    // From here the text-area report uses the fullscreen size instead of the text area.
    t->fullscreenContentMode = true;
    t.feed("\x1b[14t");
    EXPECT_EQ(t.replies(), "\x1b[4;65535;1920t");
    // Fullscreen mode is still on, but this geometry gives a fullscreen width without a height.
    // The pair is then taken whole from the text area, not mixed from both.
    EXPECT_EQ(reportedTextAreaPixels(*t, {.textAreaWidth = 5, .textAreaHeight = 6, .fullscreenWidth = 7}),
              std::make_pair(5, 6));

    // The screen width is known and its height is not. Width 1000 over 10-pixel cells gives 100
    // columns; the missing height falls back to the current text-area height of 65535 in the pixel
    // report and to the grid's 24 rows in the cell report.
    t->windowFacts.screenPixelSize = {1000, 0};
    t->windowFacts.windowIconified = true;
    t->windowFacts.windowPosition[0] = -5;
    t->windowFacts.windowPosition[1] = 40;
    t.feed("\x1b[15t\x1b[19t\x1b[11t\x1b[13t");
    EXPECT_EQ(t.replies(), "\x1b[5;65535;1000t\x1b[9;24;100t\x1b[2t\x1b[3;-5;40t");

    // Published sizes are clamped to 0 through 65535 at both ends.
    publishPixelGeometry(*t, {.cellWidth = -3, .cellHeight = 100000});
    EXPECT_EQ(t->windowFacts.cellPixelSize.width, 0);
    EXPECT_EQ(t->windowFacts.cellPixelSize.height, 65535);
}

TEST(WindowOperations, WindowRequestsGoToTheWindowClient)
{
    // An omitted parameter reaches the client as -1, so it can be told from an explicit 0. The
    // move request, 3, is the exception: its missing coordinates become 0.
    struct Case {
        const char* request;
        EventLog events;
    } const cases[] = {
        {"\x1b[1t", {"window.operation 1 -1 -1"}},
        {"\x1b[2;5t", {"window.operation 2 5 -1"}},
        {"\x1b[3t", {"window.operation 3 0 0"}},
        {"\x1b[3;10;20t", {"window.operation 3 10 20"}},
        {"\x1b[4;300;400t", {"window.operation 4 300 400"}},
        {"\x1b[9;1t", {"window.operation 9 1 -1"}},
        {"\x1b[10;2t", {"window.operation 10 2 -1"}},
        {"\x1b[8;30;100t", {"window.resize 30 100"}},
        {"\x1b[8;;100t", {"window.resize -1 100"}},
    };
    for (const auto& c : cases) {
        TestTerminal t;
        t.feed(c.request);
        EXPECT_EQ(t.log, c.events) << c.request + 1;

        // Refused by the policy, or without window operations: nothing.
        TestTerminal refused;
        ScriptedPolicy policy;
        policy.set(Capability::changeWindow, CapabilityDecision::deny);
        installClient(*refused, &policy);
        refused.feed(c.request);
        EXPECT_TRUE(refused.log.empty()) << c.request + 1;
        // The policy is declared after the terminal and so is destroyed first; it is removed here
        // to keep the terminal from holding a dangling pointer.
        installClient(*refused, static_cast<CapabilityPolicy*>(nullptr));

        TestTerminal off;
        off->permissions.allowWindowOps = false;
        off.feed(c.request);
        EXPECT_TRUE(off.log.empty()) << c.request + 1;
    }
}

TEST(WindowOperations, WithoutAWindowClientTheTerminalResizesItself)
{
    TestTerminal t;
    // With no client to ask, a resize request takes effect on the grid directly, each dimension
    // limited to 1024.
    installClient(*t, static_cast<WindowClient*>(nullptr));
    t.feed("\x1b[8;30;100t");
    EXPECT_EQ(t->rows, 30);
    EXPECT_EQ(t->columns, 100);
    t.feed("\x1b[8;5000;5000t");
    EXPECT_EQ(t->rows, 1024);
    EXPECT_EQ(t->columns, 1024);
    // Rows are omitted here, and the terminal then leaves both dimensions alone instead of
    // applying just the columns.
    t.feed("\x1b[8;;40t");
    EXPECT_EQ(t->columns, 1024);
}

TEST(WindowOperations, LinesPerPageIgnoresThePermission)
{
    TestTerminal t;
    t->permissions.allowWindowOps = false;
    // A first parameter of 24 or more sets the number of rows: 30 gives 30 and 2000 is cut to
    // 1024, while the columns stay as they were.
    t.feed("\x1b[30t");
    EXPECT_EQ(t->rows, 30);
    EXPECT_EQ(t->columns, 80);
    t.feed("\x1b[2000t");
    EXPECT_EQ(t->rows, 1024);
    // Every other operation does nothing.
    t.feed("\x1b[18t\x1b[14t\x1b[21t\x1b[1t\x1b[8;10;10t");
    EXPECT_EQ(t.replies(), "");
    EXPECT_TRUE(t.log.empty());
    EXPECT_EQ(t->rows, 1024);
}

TEST(WindowOperations, TitleStackOfStoredTitles)
{
    TestTerminal t;
    VT::storeWindowTitle(*t, "first");
    (void)t->titles.iconName.tryAssign("icon");
    // Target 2 saves the window title alone. The later pop asks for both titles but can restore
    // just what the slot holds.
    t.feed("\x1b[22;2t");
    VT::storeWindowTitle(*t, "second");
    (void)t->titles.iconName.tryAssign("icon2");
    // Cleared so that the check below proves the pop itself marks the title as changed.
    t->titles.titleChanged = 0;
    t.feed("\x1b[23t");
    EXPECT_EQ(t->titles.windowTitle.view(), "first");
    EXPECT_EQ(t->titles.iconName.view(), "icon2"); // the slot held no icon name
    EXPECT_TRUE(t->titles.titleChanged);
    EXPECT_EQ(t->titles.stackDepth, 0);
    t.feed("\x1b[22;3t\x1b[23;0;1t"); // a target above 2 does nothing
    EXPECT_EQ(t->titles.stackDepth, 0);
}

TEST(WindowOperations, TitleModesSetAndReset)
{
    TestTerminal t;
    // Each parameter from 0 to 3 sets the bit of that number, so 0, 2 and 3 give 0b1101; 4 is
    // ignored.
    t.feed("\x1b[>0;2;3;4t");
    EXPECT_EQ(t->titles.titleModes, 0b1101);
    // The empty parameter is skipped, not read as 0: bit 3 is cleared and bit 0 survives. With no
    // parameters at all, neither set nor reset changes anything.
    t.feed("\x1b[>;3T");
    EXPECT_EQ(t->titles.titleModes, 0b0101);
    t.feed("\x1b[>t\x1b[>T");
    EXPECT_EQ(t->titles.titleModes, 0b0101);
}

TEST(WindowOperations, LinuxConsoleTimersAndUnblank)
{
    // A missing interval counts as 0, a blank interval above 60 is cut to 60, and a further
    // parameter is ignored.
    struct Case {
        const char* request;
        int blank;
        int powerdown;
    } const cases[] = {
        {"\x1b[9;90]", 60, 0}, {"\x1b[9;15]", 15, 0}, {"\x1b[9]", 0, 0},
        {"\x1b[14;5]", 0, 5},  {"\x1b[14;0]", 0, 0},  {"\x1b[9;;5]", 0, 0},
    };
    for (const auto& c : cases) {
        TestTerminal t;
        // A nonzero start makes a write of 0 visible, and shows that the powerdown requests leave
        // the blank interval alone.
        t->windowFacts.displayBlankMinutes = 7;
        t->windowFacts.displayPowerdownMinutes = 0;
        t.feed(c.request);
        const int blank = t->windowFacts.displayBlankMinutes;
        const int powerdown = t->windowFacts.displayPowerdownMinutes;
        // Index 2 is the first character after ESC and the bracket, which tells the blank requests
        // from the powerdown ones.
        EXPECT_EQ(blank, c.request[2] == '9' ? c.blank : 7) << c.request + 1;
        EXPECT_EQ(powerdown, c.powerdown) << c.request + 1;
    }

    TestTerminal t;
    t.feed("\x1b[13]");
    EXPECT_TRUE(t.log.empty());
    // Unblanking acts only on an idle display: it clears the flag and sends one power event. The
    // same request above, on a display that was not idle, sent nothing.
    t->displayIdle = true;
    t.feed("\x1b[13]");
    EXPECT_FALSE(t->displayIdle);
    EXPECT_EQ(t.log, EventLog {"window.power 0"});
}

TEST(WindowOperations, HardResetKeepsGeometryAndClearsTitles)
{
    TestTerminal t;
    publishPixelGeometry(*t, {.cellWidth = 9, .cellHeight = 18});
    VT::storeWindowTitle(*t, "title");
    // Fills the title stack, the title modes and the blank interval, so that the reset has
    // something to clear and something to keep.
    t.feed("\x1b[22t\x1b[>1t\x1b[9;4]");
    t.feed("\x1b" "c");
    EXPECT_EQ(t->windowFacts.cellPixelSize.width, 9);
    EXPECT_EQ(t->windowFacts.displayBlankMinutes, 4);
    EXPECT_EQ(t->titles.windowTitle.view(), "");
    EXPECT_EQ(t->titles.stackDepth, 0);
    EXPECT_EQ(t->titles.titleModes, 0);
    // The size report still answers from the published cell size after the reset.
    t.feed("\x1b[16t");
    EXPECT_EQ(t.replies(), "\x1b[6;18;9t");
}
