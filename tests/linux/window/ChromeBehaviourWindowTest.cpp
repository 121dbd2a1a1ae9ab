// The window's chrome as a user meets it: the tab strip right under the title bar until the search bar
// opens (its query kept when it closes, and typed over when it opens again), the pointer over a link
// following Control without a motion, the alert of "Check for Updates…" and the input method's caret at
// the cursor. Each test needs a process of its own: CTest runs them that way.

#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "MessageDialogs.h"
#include "WindowFixture.h"
#include "WindowPixels.h"
#include "linux/Application.h"
#include "linux/PaneDrawing.h"
#include "linux/PointerInput.h"
#include "linux/Updater.h"
#include "linux/Window.h"
#include "vt/Terminal.h"

// From GDK's X11 backend; its header brings Xlib's macros, which clash with the test framework's names.
extern "C" unsigned long gdk_x11_surface_get_xid(GdkSurface* surface);

// An input method that only remembers where it was told the caret is.
struct CaretRecordingIM {
    GtkIMContext parent_instance;
};
struct CaretRecordingIMClass {
    GtkIMContextClass parent_class;
};
G_DEFINE_TYPE(CaretRecordingIM, caret_recording_im, GTK_TYPE_IM_CONTEXT)

namespace {
GdkRectangle recordedCaret {-1, -1, 0, 0};
int recordedCaretCount = 0;
} // namespace

static void caret_recording_im_set_cursor_location(GtkIMContext*, GdkRectangle* area)
{
    recordedCaret = *area;
    ++recordedCaretCount;
}

static void caret_recording_im_class_init(CaretRecordingIMClass* type)
{
    GTK_IM_CONTEXT_CLASS(type)->set_cursor_location = caret_recording_im_set_cursor_location;
}

static void caret_recording_im_init(CaretRecordingIM*) {}

namespace Halcyrune::Linux {
namespace {

bool runChromeCommand(std::string const& script)
{
    char const* const argv[] = {"sh", "-c", script.c_str(), nullptr};
    gint status = -1;
    return g_spawn_sync(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr,
                        nullptr, &status, nullptr)
           && g_spawn_check_wait_status(status, nullptr);
}

std::string chromeWindowXID()
{
    return std::to_string(gdk_x11_surface_get_xid(gtk_native_get_surface(GTK_NATIVE(app().window))));
}

// The window focused and the pointer at the window's point, then the actions, as a user at the desk.
bool xdotoolOverWindow(int x, int y, std::string const& actions)
{
    std::string const window = chromeWindowXID();
    return runChromeCommand("xdotool windowraise " + window + " windowfocus " + window + " mousemove --window "
                            + window + " " + std::to_string(x) + " " + std::to_string(y) + " && " + actions);
}

// A point of the widget in the window's coordinates.
graphene_point_t chromePointInWindow(GtkWidget* widget, double x, double y)
{
    graphene_point_t const from = GRAPHENE_POINT_INIT(float(x), float(y));
    graphene_point_t to {};
    EXPECT_TRUE(gtk_widget_compute_point(widget, app().window, &from, &to));
    return to;
}

GtkWidget* tabStripRow()
{
    GtkWidget* row = app().tabBox;
    while (row && !gtk_widget_has_css_class(row, "halcyrune-tabs"))
        row = gtk_widget_get_parent(row);
    return row;
}

// How far below the top of the window's content (right under the title bar) the first drawn detail
// shows: the first row, across the width of the tab strip, that is not all one colour.
int firstDetailBelowTitleBar()
{
    GtkWidget* const content = gtk_window_get_child(GTK_WINDOW(app().window));
    graphene_point_t const top = chromePointInWindow(content, 0, 0);
    WindowPixels const drawn = renderWindow();
    int const left = int(top.x + drawn.frameX) + 2;
    int const right = left + gtk_widget_get_width(content) - 4;
    int const first = int(top.y + drawn.frameY);
    for (int y = first; y < drawn.height && y < first + 200; ++y)
        for (int x = left + 1; x < right && x < drawn.width; ++x)
            if (drawn.pixel(x, y) != drawn.pixel(left, y))
                return y - first;
    return -1;
}

class ChromeBehaviourWindow : public WindowFixture {
protected:
    ChromeBehaviourWindow()
    {
        m_waitForPicture = true;
        m_ownDisplay = true;
    }
    void SetUp() override
    {
        WindowFixture::SetUp();
        if (!IsSkipped() && !runChromeCommand("command -v xdotool >/dev/null 2>&1"))
            GTEST_SKIP() << "no xdotool";
    }
};

TEST_F(ChromeBehaviourWindow, TheTabStripSitsUnderTheTitleBarUntilTheSearchBarOpens)
{
    runShell("sleep 60", [] {
        GtkWidget* const content = gtk_window_get_child(GTK_WINDOW(app().window));
        GtkWidget* const strip = tabStripRow();
        ASSERT_NE(strip, nullptr);
        // Where the strip's box, its padding included, begins below the top of the window's content.
        auto stripOffset = [&] {
            graphene_rect_t stripBounds {};
            graphene_rect_t contentBounds {};
            EXPECT_TRUE(gtk_widget_compute_bounds(strip, app().window, &stripBounds));
            EXPECT_TRUE(gtk_widget_compute_bounds(content, app().window, &contentBounds));
            return stripBounds.origin.y - contentBounds.origin.y;
        };
        EXPECT_EQ(stripOffset(), 0) << "no band above the tabs";
        EXPECT_EQ(gtk_widget_get_height(app().searchBar), 0);
        int const closed = firstDetailBelowTitleBar();
        EXPECT_GE(closed, 0);
        EXPECT_LT(closed, 20) << "the tab strip draws right under the title bar";

        ASSERT_TRUE(xdotoolOverWindow(20, 20, "xdotool key ctrl+shift+f"));
        EXPECT_TRUE(waitFor([&] { return gtk_search_bar_get_search_mode(GTK_SEARCH_BAR(app().searchBar)); }));
        EXPECT_TRUE(waitFor([&] { return stripOffset() > 20; })) << "the open bar pushes the tabs down";
        auto query = [] { return std::string(gtk_editable_get_text(GTK_EDITABLE(app().searchEntry))); };
        ASSERT_TRUE(xdotoolOverWindow(20, 20, "xdotool type --delay 30 abc"));
        EXPECT_TRUE(waitFor([&] { return query() == "abc"; })) << query();

        ASSERT_TRUE(xdotoolOverWindow(20, 20, "xdotool key Escape"));
        EXPECT_TRUE(waitFor([&] { return !gtk_search_bar_get_search_mode(GTK_SEARCH_BAR(app().searchBar)); }));
        EXPECT_TRUE(waitFor([&] { return stripOffset() == 0; })) << "and the band closes behind it";
        EXPECT_TRUE(waitFor([&] {
            int const detail = firstDetailBelowTitleBar();
            return detail >= 0 && detail < 20;
        })) << firstDetailBelowTitleBar();

        // Reopened, the bar holds the last query selected: typing replaces it.
        ASSERT_TRUE(xdotoolOverWindow(20, 20, "xdotool key ctrl+shift+f"));
        EXPECT_TRUE(waitFor([&] { return gtk_search_bar_get_search_mode(GTK_SEARCH_BAR(app().searchBar)); }));
        EXPECT_EQ(query(), "abc");
        ASSERT_TRUE(xdotoolOverWindow(20, 20, "xdotool type --delay 30 x"));
        EXPECT_TRUE(waitFor([&] { return query() == "x"; })) << query();
    });
}

// A URL found in the text opens on Control+click: Control going down or up under a still pointer turns the
// pointer into a hand and back.
TEST_F(ChromeBehaviourWindow, ControlOverADetectedLinkSwitchesThePointerWithoutAMotion)
{
    runShell("printf 'https://example.com/page\\n'; sleep 60", [] {
        LinuxPane* const pane = activePane();
        ASSERT_NE(pane, nullptr);
        ASSERT_TRUE(waitFor([] {
            return terminalShows([](Terminal const& terminal) {
                std::optional<Cell> const cell = terminal.grid->logicalCellValueAt(0, 5);
                return cell && cell->codePoint == ':';
            });
        }));
        auto pointerName = [] {
            GdkCursor* const cursor = gtk_widget_get_cursor(app().activePicture);
            char const* const name = cursor ? gdk_cursor_get_name(cursor) : nullptr;
            return std::string(name ? name : "");
        };
        double const scale = std::max(app().deviceScale, 1);
        double const x = 8.5 * app().rasterContext.cellWidth() / scale;
        double const y = 0.5 * app().rasterContext.cellHeight() / scale;
        graphene_point_t const over = chromePointInWindow(app().activePicture, x, y);
        double shiftX = 0;
        double shiftY = 0;
        gtk_native_get_surface_transform(GTK_NATIVE(app().window), &shiftX, &shiftY);
        int const sx = int(over.x + shiftX);
        int const sy = int(over.y + shiftY);

        ASSERT_TRUE(xdotoolOverWindow(sx, sy, "true"));
        EXPECT_TRUE(waitFor([&] { return app().hoverValid && pointerName() == "text"; })) << pointerName();
        ASSERT_TRUE(xdotoolOverWindow(sx, sy, "xdotool keydown ctrl"));
        EXPECT_TRUE(waitFor([&] { return pointerName() == "pointer"; })) << pointerName();
        ASSERT_TRUE(xdotoolOverWindow(sx, sy, "xdotool keyup ctrl"));
        EXPECT_TRUE(waitFor([&] { return pointerName() == "text"; })) << pointerName();
    });
}

G_GNUC_BEGIN_IGNORE_DEPRECATIONS
TEST_F(ChromeBehaviourWindow, CheckForUpdatesOutsideAnAppImageSaysSo)
{
    unsetenv("APPIMAGE");
    runShell("sleep 60", [] {
        EXPECT_TRUE(messageDialogs().empty());
        g_action_group_activate_action(G_ACTION_GROUP(app().application), "check-update", nullptr);
        ASSERT_TRUE(waitFor([] { return messageDialogs().size() == 1; }));
        GtkWidget* const dialog = messageDialogs().front();
        EXPECT_EQ(dialogText(dialog, "text"), "Updates Unavailable");
        EXPECT_EQ(dialogText(dialog, "secondary-text"),
                  "Halcyrune isn\u2019t running from an AppImage, so it can\u2019t update itself. Update it the way "
                  "you installed it.");
        EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), GTK_WINDOW(app().window));
        EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(dialog)));
        EXPECT_EQ(buttonLabel(dialog, GTK_RESPONSE_CLOSE), "Close");
        gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
        EXPECT_TRUE(waitFor([] { return messageDialogs().empty(); })) << "any answer closes it";
        EXPECT_NE(app().window, nullptr);
    });
}
G_GNUC_END_IGNORE_DEPRECATIONS

// The input method places what is being composed, and its candidates, at the caret: it is told the
// cursor's cell after every frame, and the cell follows the cursor.
TEST_F(ChromeBehaviourWindow, TheInputMethodIsToldTheCursorsCell)
{
    std::string const go = path("go");
    runShell("printf 'abc'; while [ ! -e " + go + " ]; do sleep 0.1; done; printf '\\r\\n\\nxy'; sleep 60", [&] {
        GtkIMContext* const recording = GTK_IM_CONTEXT(g_object_new(caret_recording_im_get_type(), nullptr));
        gtk_im_context_set_client_widget(recording, app().window);
        if (GtkIMContext* const old = std::exchange(app().imContext, recording)) {
            gtk_im_context_set_client_widget(old, nullptr);
            g_object_unref(old);
        }
        double const scale = std::max(app().deviceScale, 1);
        int const cellWidth = int(app().rasterContext.cellWidth() / scale);
        int const cellHeight = int(app().rasterContext.cellHeight() / scale);
        auto caretAtCell = [&](int row, int column) {
            graphene_point_t const corner
                = chromePointInWindow(app().activePicture, double(column * cellWidth), double(row * cellHeight));
            return recordedCaret.x == int(corner.x) && recordedCaret.y == int(corner.y)
                   && recordedCaret.width == cellWidth && recordedCaret.height == cellHeight;
        };
        requestRepaint(repaintForContent);
        EXPECT_TRUE(waitFor([&] { return caretAtCell(0, 3); }))
            << recordedCaret.x << "," << recordedCaret.y << " " << recordedCaret.width << "x" << recordedCaret.height;
        EXPECT_GT(recordedCaretCount, 0);
        std::ofstream(go).flush();
        EXPECT_TRUE(waitFor([&] { return caretAtCell(2, 2); }))
            << recordedCaret.x << "," << recordedCaret.y << " " << recordedCaret.width << "x" << recordedCaret.height;
    });
}

} // namespace
} // namespace Halcyrune::Linux
