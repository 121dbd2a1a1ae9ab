// The window as the user gets it: a real GtkApplication activated on the display, its tab strip, split
// widgets and title driven through the pane and tab operations. Each test needs a process of its own
// (the application record lives for the process, as in the program): CTest runs them that way.

#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "linux/Application.h"
#include "linux/OutputLoop.h"
#include "linux/ProgressBar.h"
#include "linux/Window.h"
#include "runtime/TerminalSession.h"
#include "runtime/TriggerConfig.h"
#include "runtime/WorkspaceSession.h"
#include "workspace/WorkspaceLayout.h"

#include "WindowFixture.h"

namespace Halcyrune::Linux {
namespace {

using Session::Layout::SurfaceID;
using Session::Layout::TabID;

// Both pointers are dereferenced unchecked, so this is for code that runs while the application
// has its session, as inside the functions handed to runWindow and runShell. It returns a
// reference to the live workspace, so a later query already sees what newTab, a split or a close
// has just done.
Session::Layout::Workspace& model()
{
    return *app().workspaceSession->workspace;
}

// Asked afresh on each call, so the tab and pane queries below go to the surface that is active at
// that moment.
SurfaceID surface()
{
    return model().activeSurface();
}

// Walks the children of the tab box from first to last, so index 0 is the first tab of the strip.
// The pointers are borrowed: no reference is taken, and the vector does not follow later changes
// to the strip.
std::vector<GtkWidget*> tabButtons()
{
    std::vector<GtkWidget*> buttons;
    for (GtkWidget* child = gtk_widget_get_first_child(app().tabBox); child; child = gtk_widget_get_next_sibling(child))
        buttons.push_back(child);
    return buttons;
}

// The ID is stored in the data pointer itself, not behind it. A button without the entry gives a
// null pointer and so 0, which is why the first test checks that no button answers 0.
TabID tabIdOf(GtkWidget* button)
{
    return static_cast<TabID>(GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(button), "halcyrune-tab-id")));
}

// The button that shows as pressed; null when none or several do.
GtkWidget* activeButton()
{
    GtkWidget* active = nullptr;
    for (GtkWidget* button : tabButtons())
        if (gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(button))) {
            // A second pressed button makes the answer null instead of the first one found, so a
            // comparison with an expected button also proves that no other button is pressed.
            if (active)
                return nullptr;
            active = button;
        }
    return active;
}

// The widget at the root of the pane area: the picture of a single pane, or the GtkPaned once the
// tab is split. Null when the area has no child.
GtkWidget* paneAreaChild()
{
    return gtk_widget_get_first_child(app().paneArea);
}

// The progress area as the window shows it; empty before it is laid out.
PicturePixels renderProgressArea()
{
    GtkWidget* const area = app().progressArea;
    // The paintable is a new reference owned here, so it is released once the pixels have been
    // copied out. It draws the widget at its current size, which is 0 by 0 until the first layout.
    GdkPaintable* const paintable = gtk_widget_paintable_new(area);
    PicturePixels pixels = paintablePixels(paintable, gtk_widget_get_width(area), gtk_widget_get_height(area));
    g_object_unref(paintable);
    return pixels;
}

// Adds nothing to the fixture; it gives the tests here the suite name Window.
class Window : public WindowFixture {};

// Checks the strip and the model together after every step: the pressed button must belong to the
// tab the model calls active, whether the change came from an operation or from a click.
TEST_F(Window, NewTabsJoinTheStripAndSwitchingWraps)
{
    runWindow([] {
        // A failed ASSERT returns from this lambda only, not from the test, so whatever follows
        // runWindow in a test body still runs.
        ASSERT_EQ(tabButtons().size(), 1u);
        newTab();
        newTab();
        std::vector<GtkWidget*> const buttons = tabButtons();
        ASSERT_EQ(buttons.size(), 3u);
        for (GtkWidget* button : buttons)
            EXPECT_NE(tabIdOf(button), 0u);
        EXPECT_EQ(activeButton(), buttons[2]);
        EXPECT_EQ(tabIdOf(buttons[2]), model().activeTab(surface()));

        switchTabRelative(1);
        EXPECT_EQ(activeButton(), buttons[0]) << "one step past the last tab is the first";
        EXPECT_EQ(model().activeTab(surface()), model().tabAt(surface(), 0));
        switchTabRelative(-1);
        EXPECT_EQ(activeButton(), buttons[2]) << "one step before the first tab is the last";
        // A step larger than the number of tabs has to wrap too: from index 2, 2 - 4 = -2, and -2
        // + 3 = 1. A plain C++ remainder would leave -2 here.
        switchTabRelative(-4);
        EXPECT_EQ(activeButton(), buttons[1]);

        // Clicking a button makes its tab current.
        g_signal_emit_by_name(buttons[0], "clicked");
        EXPECT_EQ(model().activeTab(surface()), tabIdOf(buttons[0]));
        EXPECT_EQ(activeButton(), buttons[0]);
        // No tab was split, so three tabs mean three pane records; switching and clicking must not
        // add any.
        EXPECT_EQ(app().panes.size(), 3u);
    });
}

TEST_F(Window, ClosingTheLastPaneClosesTheWindowAndEndsTheRun)
{
    // Set as the last step of the lambda, so it shows that the body ran to its end and that
    // closing the last pane returned to its caller. The exit status and the null window are
    // checked after the run is over.
    bool closed = false;
    int const status = runWindow([&closed] {
        ASSERT_NE(activePane(), nullptr);
        closeFocusedPaneUX();
        closed = true;
    });
    EXPECT_TRUE(closed);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(app().window, nullptr);
}

TEST_F(Window, ClosingATabKeepsTheOthers)
{
    runWindow([] {
        newTab();
        newTab();
        ASSERT_EQ(tabButtons().size(), 3u);
        // Taken while the third tab is current, so this is the pane of the last tab. Stepping back
        // by one then puts that tab in the background, and the close below has to work on a pane
        // that is not on show.
        LinuxPane* const middle = app().panesById.at(model().focusedPane(surface()));
        switchTabRelative(-1);
        closePaneTab(middle);
        EXPECT_EQ(model().tabCount(surface()), 2);
        EXPECT_EQ(tabButtons().size(), 2u);
        EXPECT_EQ(app().panes.size(), 2u);
        EXPECT_NE(app().window, nullptr);
        // Null would mean that no button or several buttons show as pressed after the strip lost
        // one.
        EXPECT_NE(activeButton(), nullptr);
    });
}

// Follows one tab from a single pane to the limit and one step back, comparing the pane tree, the
// pane records and the GTK widgets along the way.
TEST_F(Window, SplitsBecomePanedWidgetsUpToSixtyFourPanes)
{
    runWindow([] {
        LinuxPane* const first = activePane();
        ASSERT_NE(first, nullptr);
        splitFocusedPaneUX(Panes::Orientation::vertical);
        GtkWidget* const split = paneAreaChild();
        ASSERT_TRUE(GTK_IS_PANED(split));
        // The two names describe different things: a vertical split has a vertical divider, so its
        // panes lie side by side, which GTK calls a horizontal paned.
        EXPECT_EQ(gtk_orientable_get_orientation(GTK_ORIENTABLE(split)), GTK_ORIENTATION_HORIZONTAL);
        // The entry holds the number of the tree node, stored in the pointer itself, so non-null
        // means a number other than 0. The divider test below reads the same entry back as an
        // integer.
        EXPECT_NE(g_object_get_data(G_OBJECT(split), "halcyrune-node"), nullptr);
        // The pane that was split stays at the start, and the new pane goes to the end and takes
        // the focus.
        EXPECT_EQ(gtk_paned_get_start_child(GTK_PANED(split)), first->picture);
        EXPECT_EQ(gtk_paned_get_end_child(GTK_PANED(split)), activePane()->picture);
        EXPECT_EQ(app().activePicture, activePane()->picture);

        while (model().activePaneTree(surface())->paneCount() < Panes::Tree::paneLimit) {
            int const before = model().activePaneTree(surface())->paneCount();
            // Alternates the direction by the current count: 2 panes split vertically, 3
            // horizontally, 4 vertically again. Each split divides the focused pane, so the cuts
            // fall on its width and height in turn.
            splitFocusedPaneUX(before % 2 ? Panes::Orientation::horizontal : Panes::Orientation::vertical);
            // This must be an ASSERT: if a split were refused below the limit, the count would
            // stand still and the loop would never end.
            ASSERT_EQ(model().activePaneTree(surface())->paneCount(), before + 1);
        }
        // Counted before the split that must be refused, to show that the refusal leaves no pane
        // record behind without a place in the tree.
        std::size_t const records = app().panes.size();
        splitFocusedPaneUX(Panes::Orientation::vertical);
        EXPECT_EQ(model().activePaneTree(surface())->paneCount(), Panes::Tree::paneLimit) << "a 65th pane";
        EXPECT_EQ(app().panes.size(), records);

        // Closing a pane of a split tab keeps the tab and focuses a remaining pane.
        closeFocusedPaneUX();
        EXPECT_EQ(model().activePaneTree(surface())->paneCount(), Panes::Tree::paneLimit - 1);
        EXPECT_EQ(model().tabCount(surface()), 1);
        EXPECT_EQ(app().panes.size(), records - 1);
        ASSERT_NE(activePane(), nullptr);
        EXPECT_EQ(app().activePicture, activePane()->picture);
        EXPECT_NE(app().window, nullptr);
    });
}

// Moves the divider through GTK, as a drag would, and reads the ratio back from the pane tree.
// Both ends must stop at the limits the tree allows, not at 1 and 0.
TEST_F(Window, ADividerDraggedToItsEndStoresTheLargestRatio)
{
    runWindow([] {
        splitFocusedPaneUX(Panes::Orientation::vertical);
        GtkWidget* const split = paneAreaChild();
        ASSERT_TRUE(GTK_IS_PANED(split));
        // Before the first layout the width is 0, and four times 0 would set the divider to the
        // start instead of beyond the end.
        ASSERT_TRUE(waitFor([split] { return gtk_widget_get_width(split) > 0; }));
        int const node = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(split), "halcyrune-node"));
        // Four times the width lies far past the end. The ratio is read right afterwards without
        // waiting, so it has to be stored while the position is being set.
        gtk_paned_set_position(GTK_PANED(split), gtk_widget_get_width(split) * 4);
        Panes::Node const* const entry = model().activePaneTree(surface())->node(node);
        ASSERT_NE(entry, nullptr);
        EXPECT_FLOAT_EQ(entry->ratio, Panes::maximumRatio);
        gtk_paned_set_position(GTK_PANED(split), 0);
        EXPECT_FLOAT_EQ(model().activePaneTree(surface())->node(node)->ratio, Panes::minimumRatio);
    });
}

TEST_F(Window, AnUnseenBellMarksTheTabAndTheTitle)
{
    runWindow([] {
        LinuxPane* const pane = activePane();
        ASSERT_NE(pane, nullptr);
        std::string const plain = buildTabLabel(*pane, 0);
        EXPECT_FALSE(plain.empty());
        // Setting the field directly notifies nobody, so the title and the strip are each
        // refreshed by an explicit call before they are read.
        pane->bellUnseen = true;
        EXPECT_EQ(buildTabLabel(*pane, 0), "\U0001F514 " + plain);
        updateWindowTitle();
        std::string const title = gtk_window_get_title(GTK_WINDOW(app().window));
        // Searching backwards from position 0 can match only at the very start, so this tests for
        // a prefix without scanning the rest of the title.
        EXPECT_EQ(title.rfind("\U0001F514 ", 0), 0u) << title;
        EXPECT_EQ(app().windowTitle, title);
        rebuildTabStrip();
        EXPECT_EQ(std::string(gtk_button_get_label(GTK_BUTTON(tabButtons().at(0)))).rfind("\U0001F514 ", 0), 0u);
    });
}

// Invalid UTF-8 in a window title makes GLib crash the whole process; controls and direction marks would
// garble or reverse what the title bar says.
bool showableTitle(std::string const& text)
{
    // Has to come first, because stepping by character below is defined only for valid UTF-8. With
    // the length given, a NUL inside the text fails as well, so the loop, which stops at a NUL,
    // does reach the end of the string.
    if (!g_utf8_validate(text.data(), gssize(text.size()), nullptr))
        return false;
    for (char const* at = text.c_str(); *at; at = g_utf8_next_char(at)) {
        gunichar const c = g_utf8_get_char(at);
        // The C0 controls, DEL and the C1 controls. The C1 range is compared as code points, so
        // U+0085 is caught although it takes two bytes in UTF-8.
        bool const control = c < 0x20 || (c >= 0x7F && c <= 0x9F);
        // The Arabic letter mark, the left-to-right and right-to-left marks, the embeddings and
        // overrides with their pop, and the isolates with theirs.
        bool const direction = c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E)
            || (c >= 0x2066 && c <= 0x2069);
        if (control || direction)
            return false;
    }
    return true;
}

TEST_F(Window, HostileTitlesReachTheWindowAsShowableText)
{
    // The doubled backslashes leave the octal escapes for the shell's printf to turn into bytes.
    // The sleep keeps the pane's program alive while the cases below run.
    runShell("printf '\\033]2;bad\\377\\376title\\007'; sleep 60", [] {
        auto windowTitle = [] { return std::string(gtk_window_get_title(GTK_WINDOW(app().window))); };
        std::string const fffd = "\xEF\xBF\xBD";
        // The bytes 377 and 376 can never start a character, so each becomes a replacement
        // character of its own. The output comes from a child process, hence the wait.
        ASSERT_TRUE(waitFor([&] { return windowTitle().find("bad" + fffd + fffd + "title") != std::string::npos; }))
            << windowTitle();

        LinuxPane* const pane = activePane();
        ASSERT_NE(pane, nullptr);
        // The cases run in order on one pane, and the title carries over: a case that must not
        // touch the title expects the text of the case before it. Malformed input is replaced and
        // harmful characters are dropped. The cut-off 342 202 is one unfinished character and
        // gives one replacement, while the encoded surrogate 355 240 200 gives three.
        struct Case {
            char const* output;
            std::string shown; // a part of the window title afterwards
        } const cases[] = {
            {"\033]0;zero\377\007", "zero" + fffd},
            {"\033]1;icon\376\342\200\256\007", "zero" + fffd},          // the icon name leaves the title alone
            {"\033]2;a\342\200\256cba\033\\", "acba"},                    // a right-to-left override
            {"\033]2;e\342\200\252m\342\200\254b\007", "emb"},            // an embedding and its pop
            {"\033]2;iso\342\201\246\342\201\251late\007", "isolate"},
            {"\033]2;ma\342\200\216\342\200\217rk\330\234s\007", "marks"},
            {"\033]2;c1\302\205\302\233x\007", "c1x"},
            {"\033]2;cut\342\202\007", "cut" + fffd},
            {"\033]lterm\355\240\200\033\\", "term" + fffd + fffd + fffd}, // an encoded surrogate
            {"\033]21337;indicator=#00ff00;status=st\377\342\200\256x\007", "term" + fffd + fffd + fffd},
        };
        for (Case const& c : cases) {
            SCOPED_TRACE(c.output);
            // Feeds the bytes straight to the session instead of through the shell, so the title
            // and the strip can be refreshed and checked at once, without waiting.
            pane->session->feedBytes(c.output);
            updateWindowTitle();
            rebuildTabStrip();
            std::string const title = windowTitle();
            EXPECT_TRUE(showableTitle(title)) << title;
            EXPECT_NE(title.find(c.shown), std::string::npos) << title;
            EXPECT_EQ(app().windowTitle, title);
            for (GtkWidget* button : tabButtons()) {
                std::string const label = gtk_button_get_label(GTK_BUTTON(button));
                EXPECT_TRUE(showableTitle(label)) << label;
            }
            // The icon name never reaches the title, so it is checked in the terminal itself, and
            // only for valid encoding. Its bad bytes arrive with the second case.
            EXPECT_TRUE(terminalShows([](Terminal const& terminal) {
                return g_utf8_validate(terminal.titles.iconName.view().data(),
                                       gssize(terminal.titles.iconName.view().size()), nullptr);
            }));
        }

        // A title from elsewhere (an output trigger) gets the same treatment on its way to the window.
        Runtime::TriggerEffect effect;
        effect.kind = Runtime::TriggerEffectKind::setTitle;
        // One bad byte, a right-to-left override and the C1 control U+0085: the first becomes a
        // replacement character and the other two vanish, which leaves a single replacement after
        // the word.
        effect.title = "trigger\377\342\200\256\302\205";
        // No updateWindowTitle call follows, so applying the effect has to bring the new title to
        // the window by itself.
        applyTriggerEffect(*pane, effect);
        EXPECT_EQ(windowTitle(), "trigger" + fffd);
        EXPECT_NE(activePane(), nullptr) << "the window lives on";
    });
}

TEST_F(Window, TheWindowOpensAtTheFirstPanesGridInsideItsPadding)
{
    // Programs may change the window, so that the switch to 132 columns below reaches it, and the font is
    // small enough for 132 columns to fit the screen.
    writeConfiguration("[font]\nsize = 8\n[capabilities.local]\nhost_escaping = \"allow\"\n");
    runWindow([] {
        LinuxPane* const pane = activePane();
        ASSERT_NE(pane, nullptr);
        GtkWidget* const picture = pane->picture;
        ASSERT_TRUE(waitFor([picture] { return gtk_widget_get_width(picture) > 0; }));
        // Exact equality: the picture is a whole number of cells wide and high, with no leftover
        // strip at its edge.
        EXPECT_EQ(gtk_widget_get_width(picture), pane->columns * app().rasterContext.cellWidth());
        EXPECT_EQ(gtk_widget_get_height(picture), pane->rows * app().rasterContext.cellHeight());
        // Without padding settings: 6 pixels left, right and below, none above.
        EXPECT_EQ(gtk_widget_get_margin_start(picture), 6);
        EXPECT_EQ(gtk_widget_get_margin_end(picture), 6);
        EXPECT_EQ(gtk_widget_get_margin_top(picture), 0);
        EXPECT_EQ(gtk_widget_get_margin_bottom(picture), 6);
        EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(app().window)), app().windowTitle.c_str());

        // A program that switches to 132 columns, where mode 40 allows it and it may change the window, gets
        // a window that shows them all, and the window narrows again with the switch back.
        int const narrow = pane->columns;
        // Mode 40 stays set after the first entry, so the second needs only the reset of mode 3.
        // That reset always means 80 columns, so the final comparison with the opening width also
        // requires the window to have opened at 80.
        for (auto const& [bytes, columns] : {std::pair {"\x1b[?40h\x1b[?3h", 132}, std::pair {"\x1b[?3l", 80}}) {
            pane->session->feedBytes(bytes);
            EXPECT_TRUE(waitFor([&] {
                // The pane's column count and the terminal's are separate values, so the wait ends
                // only when both have arrived at the new width.
                return pane->columns == columns && terminalShows([&](Terminal const& t) { return t.columns == columns; });
            }, std::chrono::seconds(10))) << columns << " columns: the pane shows " << pane->columns;
            EXPECT_GE(gtk_widget_get_width(picture), columns * app().rasterContext.cellWidth());
        }
        EXPECT_EQ(pane->columns, narrow);
    });
}

TEST_F(Window, AProgramThatSwitchesTo132ColumnsBeforeTheWindowIsUpSeesThemAll)
{
    writeConfiguration("[font]\nsize = 8\n[capabilities.local]\nhost_escaping = \"allow\"\n");
    // Here the child sends the switch as soon as it starts, without waiting for the window to be
    // laid out. With exec, sleep takes the shell's place and keeps the session open.
    runShell("printf '\\033[?40h\\033[?3h'; exec sleep 30", [] {
        LinuxPane* const pane = activePane();
        ASSERT_NE(pane, nullptr);
        EXPECT_TRUE(waitFor([&] {
            return pane->columns == 132 && terminalShows([](Terminal const& t) { return t.columns == 132; });
        }, std::chrono::seconds(10))) << "the pane shows " << pane->columns << " columns";
        EXPECT_GE(gtk_widget_get_width(pane->picture), 132 * app().rasterContext.cellWidth());
    });
}

TEST_F(Window, ASecondActivationPresentsTheWindowAndBuildsNothing)
{
    runWindow([] {
        GtkWidget* const window = app().window;
        std::size_t const panes = app().panes.size();
        // Activates the running application again, as starting the program a second time would.
        // The same window pointer and unchanged counts show that nothing was built twice.
        g_application_activate(G_APPLICATION(app().application));
        EXPECT_EQ(app().window, window);
        EXPECT_EQ(app().panes.size(), panes);
        EXPECT_EQ(tabButtons().size(), 1u);
    });
}

// With no renderer named by the user, a display whose OpenGL rasterizes on the processor (the virtual
// display here) gets the cairo renderer, which repaints only what changed.
TEST_F(Window, ASoftwareOpenGLDisplayDrawsTheWindowWithCairo)
{
    // A renderer named in the environment counts as the user's choice, so it has to be gone before
    // runWindow starts the application.
    unsetenv("GSK_RENDERER");
    runWindow([] {
        GdkDisplay* const display = gtk_widget_get_display(app().window);
        // The chosen name is kept as data on the display. Without it no choice was made for this
        // display, so the test is skipped, not failed.
        char const* const chosen = static_cast<char const*>(g_object_get_data(G_OBJECT(display), "gsk-renderer"));
        if (!chosen)
            GTEST_SKIP() << "this display's OpenGL is not a software rasterizer";
        EXPECT_STREQ(chosen, "cairo");
        // The name alone is only a request; this checks the renderer the window really uses.
        EXPECT_TRUE(GSK_IS_CAIRO_RENDERER(gtk_native_get_renderer(GTK_NATIVE(app().window))));
    });
}

TEST_F(Window, TheViewHooksAnswerForTheWindowWhileItLives)
{
    runWindow([] {
        // A reference, not a copy, so the calls below go to the hooks the application holds at
        // that time.
        ViewHooks const& hooks = app().viewHooks;
        struct Hook {
            char const* name;
            bool filled;
        };
        for (Hook const& hook : {Hook {"windowIsActive", bool(hooks.windowIsActive)},
                 Hook {"windowIsMapped", bool(hooks.windowIsMapped)}, Hook {"pictureIsMapped", bool(hooks.pictureIsMapped)},
                 Hook {"requestCaretBlinkRepaint", bool(hooks.requestCaretBlinkRepaint)},
                 Hook {"showProgressArea", bool(hooks.showProgressArea)},
                 Hook {"redrawProgressArea", bool(hooks.redrawProgressArea)},
                 Hook {"progressBounds", bool(hooks.progressBounds)},
                 Hook {"setInspectorText", bool(hooks.setInspectorText)}, Hook {"sendBanner", bool(hooks.sendBanner)},
                 Hook {"tabLabel", bool(hooks.tabLabel)}})
            EXPECT_TRUE(hook.filled) << hook.name;
        LinuxPane* const pane = activePane();
        ASSERT_NE(pane, nullptr);
        // Mapping may come later than activation, so both answers are waited for.
        EXPECT_TRUE(waitFor([&hooks, pane] { return hooks.windowIsMapped() && hooks.pictureIsMapped(*pane); }));
        EXPECT_EQ(hooks.windowIsActive(), bool(gtk_window_is_active(GTK_WINDOW(app().window))));
        // The hook's position 1 and the builder's index 0 both mean the first tab.
        EXPECT_EQ(hooks.tabLabel(*pane, 1), buildTabLabel(*pane, 0)) << "positions count from 1";
    });
    // From here on the run has ended: the window is gone, and the hooks that answered for it must
    // be empty too.
    EXPECT_EQ(app().window, nullptr);
    EXPECT_FALSE(app().viewHooks.windowIsMapped) << "without a window the hooks are empty again";
    EXPECT_FALSE(app().viewHooks.showProgressArea);
}

TEST_F(Window, AReportedProgressShowsABarOnThePanesTopEdge)
{
    runWindow([] {
        LinuxPane* const pane = activePane();
        GtkWidget* const area = app().progressArea;
        ASSERT_NE(pane, nullptr);
        ASSERT_NE(area, nullptr);
        EXPECT_EQ(gtk_widget_get_parent(area), gtk_widget_get_parent(app().paneArea)) << "laid over the panes";
        EXPECT_FALSE(gtk_widget_get_can_target(area)) << "clicks go through to the panes";
        updateProgressBar();
        EXPECT_FALSE(gtk_widget_get_visible(area)) << "no pane reports progress";

        // State 1 with the value 50, a bar at half its length, which the probes below measure.
        pane->session->feedBytes("\033]9;4;1;50\007");
        updateProgressBar();
        EXPECT_TRUE(gtk_widget_get_visible(area));
        GtkWidget* const picture = pane->picture;
        // A hidden widget gets no size, so the area can be measured only after it has been shown
        // and laid out; the picture's width is needed for the bounds.
        ASSERT_TRUE(waitFor([area, picture] {
            return gtk_widget_get_width(area) > 0 && gtk_widget_get_width(picture) > 0;
        }));
        std::optional<ProgressBounds> const bounds = app().viewHooks.progressBounds(*pane);
        ASSERT_TRUE(bounds);
        // The bounds are in the area's coordinates, so the bar starts where the picture does,
        // after the pane's left padding.
        EXPECT_EQ(bounds->x, gtk_widget_get_margin_start(picture));
        EXPECT_EQ(bounds->y, 0);
        EXPECT_EQ(bounds->width, gtk_widget_get_width(picture));

        // Half the picture's width is painted, three pixels high, and nothing below or beyond.
        PicturePixels const pixels = renderProgressArea();
        // An area that is not laid out yields an empty picture, and probing that would say nothing
        // about the bar.
        ASSERT_GT(pixels.width, 0);
        int const left = int(bounds->x);
        int const half = int(bounds->width / 2);
        struct Probe {
            int x;
            int y;
            bool painted;
        };
        // With a left edge of 6 and a width of 640, half is 320 and the bar ends at 326. The
        // painted probes are then (7,0) and (324,2); the clear ones are (7,3) below it, (328,1)
        // beyond it and (4,1) in the padding. Staying two pixels away from the bar's end keeps
        // rounding out of the result.
        for (Probe const& probe : {Probe {left + 1, 0, true}, Probe {left + half - 2, 2, true},
                 Probe {left + 1, 3, false}, Probe {left + half + 2, 1, false}, Probe {left - 2, 1, false}}) {
            SCOPED_TRACE(testing::Message() << "at " << probe.x << "," << probe.y);
            EXPECT_EQ(pixels.alphaAt(probe.x, probe.y) > 0, probe.painted);
        }

        pane->session->feedBytes("\033]9;4;0\007");
        updateProgressBar();
        EXPECT_FALSE(gtk_widget_get_visible(area)) << "state 0 takes the bar away";
    });
}

} // namespace
} // namespace Halcyrune::Linux
