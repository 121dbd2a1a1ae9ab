// The pointer over a real window: clicks, the wheel, drops and the search bar, driven with xdotool and
// xclip against the window of this process while its main loop runs. Each test needs a process of its
// own (the application record lives for the process): CTest runs them that way.

#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "WindowFixture.h"
#include "linux/Application.h"
#include "linux/ClipboardReads.h"
#include "linux/KeyInput.h"
#include "linux/LinkDispatch.h"
#include "linux/PointerInput.h"
#include "linux/SearchBar.h"
#include "linux/Window.h"
#include "runtime/TerminalSession.h"
#include "selection/Session.h"
#include "screen/HistoryClearing.h"
#include "screen/RowViews.h"
#include "vt/Terminal.h"

// From GDK's X11 backend; its header brings Xlib's macros, which clash with the test framework's names.
extern "C" unsigned long gdk_x11_surface_get_xid(GdkSurface* surface);

namespace Halcyrune::Linux {
namespace {

bool run(std::vector<std::string> const& arguments)
{
    std::vector<char*> argv;
    for (std::string const& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    gint status = -1;
    return g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, nullptr,
                        &status, nullptr)
           && g_spawn_check_wait_status(status, nullptr);
}

// The picture's point in the coordinates of the window's X surface.
std::pair<int, int> surfacePoint(double x, double y)
{
    GtkWidget* const window = app().window;
    graphene_point_t const from = GRAPHENE_POINT_INIT(float(x), float(y));
    graphene_point_t to {};
    EXPECT_TRUE(gtk_widget_compute_point(app().activePicture, window, &from, &to));
    double shiftX = 0;
    double shiftY = 0;
    gtk_native_get_surface_transform(GTK_NATIVE(window), &shiftX, &shiftY);
    return {int(to.x + shiftX), int(to.y + shiftY)};
}

std::string windowXID()
{
    GdkSurface* const surface = gtk_native_get_surface(GTK_NATIVE(app().window));
    return std::to_string(gdk_x11_surface_get_xid(surface));
}

// Runs xdotool with the pointer over the window. Window tests of other processes may share the display,
// and a window they map lands on top: the window is raised first, under a lock that every pointer test
// takes, and the actions run again when their effect does not follow.
bool pointerActionsUntil(std::string const& actions, std::function<bool()> const& effect)
{
    std::string const display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
    std::string const lock = "/tmp/.halcyrune-pointer-tests" + display + ".lock";
    std::string const script = "xdotool windowraise " + windowXID() + " && " + actions;
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (!run({"flock", lock, "sh", "-c", script}))
            return false;
        if (waitFor(effect, std::chrono::seconds(5)))
            return true;
    }
    return false;
}

std::string moveTo(double x, double y)
{
    auto const [sx, sy] = surfacePoint(x, y);
    return "xdotool mousemove --window " + windowXID() + " " + std::to_string(sx) + " " + std::to_string(sy);
}

// Clicks the button `repeat` times over the picture's point.
bool clickPictureUntil(double x, double y, int button, int repeat, std::function<bool()> const& effect)
{
    return pointerActionsUntil(moveTo(x, y) + " click --repeat " + std::to_string(repeat) + " --delay 60 "
                                   + std::to_string(button),
                               effect);
}

bool magentaAt(PicturePixels const& pixels, int x, int y)
{
    return pixels.at(x, y) == Rgb {255, 0, 255};
}

// Where magenta text shows, in the picture's own coordinates; none when no magenta is drawn.
struct MagentaBox {
    double left = 0;
    double right = 0;
    double top = 0;
    double bottom = 0;
};

std::optional<MagentaBox> magentaBox()
{
    PicturePixels const pixels = picturePixels(app().activePicture);
    int left = pixels.width, right = -1, top = pixels.height, bottom = -1;
    for (int y = 0; y < pixels.height; ++y)
        for (int x = 0; x < pixels.width; ++x)
            if (magentaAt(pixels, x, y)) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    if (right < 0)
        return std::nullopt;
    // The texture fills the picture.
    double const scaleX = gtk_widget_get_width(app().activePicture) / double(pixels.width);
    double const scaleY = gtk_widget_get_height(app().activePicture) / double(pixels.height);
    return MagentaBox {left * scaleX, (right + 1) * scaleX, top * scaleY, (bottom + 1) * scaleY};
}

std::string selectedText()
{
    LinuxPane* const pane = activePane();
    Runtime::TerminalSession::ModelReadScope scope(*pane->session);
    Terminal* const terminal = pane->session->terminal();
    return terminal ? Selection::copiedText(pane->selection, *terminal) : std::string();
}

// The clicks move the display's one pointer and the middle clicks read its primary selection: each test
// has a display of its own.
class PointerWindow : public WindowFixture {
protected:
    PointerWindow()
    {
        m_waitForPicture = true;
        m_ownDisplay = true;
    }
    void SetUp() override
    {
        WindowFixture::SetUp();
        if (!IsSkipped() && !run({"xdotool", "version"}))
            GTEST_SKIP() << "no xdotool";
    }
};

// The first cell's middle, in the picture's coordinates, as the frame is placed one to one.
constexpr double firstCellX = 3;
constexpr double firstCellY = 6;

TEST_F(PointerWindow, AClickOnTheFirstCellIsReportedToAProgramThatAskedForTheMouse)
{
    std::string const script = "printf '\\033[?1000h\\033[?1006h'; stty raw -echo; dd bs=1 count=9 of=" + path("m")
                               + " 2>/dev/null; sleep 30";
    runShell(script, [&] {
        ASSERT_TRUE(waitFor([] {
            return terminalShows([](Terminal const& terminal) { return terminal.pointer.mouseNormal; });
        }));
        ASSERT_TRUE(waitFor([] {
            return activePane()->session->runtime().readSnapshot().mouseTracking;
        })) << "the program's mouse mode is published";
        EXPECT_TRUE(clickPictureUntil(firstCellX, firstCellY, 1, 1, [&] { return slurp(path("m")).size() >= 9; }));
        EXPECT_EQ(slurp(path("m")), "\x1b[<0;1;1M");
    });
}

TEST_F(PointerWindow, TheWheelOverAProgramThatTracksTheMouseReportsThePointersCell)
{
    // X11 wheel events carry no position: the report must still name the cell under the pointer.
    std::string const script = "printf '\\033[?1000h\\033[?1006h'; stty raw -echo; dd bs=1 count=10 of=" + path("w")
                               + " 2>/dev/null; sleep 30";
    runShell(script, [&] {
        ASSERT_TRUE(waitFor([] {
            return activePane()->session->runtime().readSnapshot().mouseTracking;
        })) << "the program's mouse mode is published";
        // The middle of the third cell of the second row.
        double const x = double(app().rasterContext.cellWidth()) * 2.5;
        double const y = double(app().rasterContext.cellHeight()) * 1.5;
        EXPECT_TRUE(pointerActionsUntil(moveTo(x, y) + " click 5", [&] { return slurp(path("w")).size() >= 10; }));
        EXPECT_EQ(slurp(path("w")), "\x1b[<65;3;2M");
    });
}

TEST_F(PointerWindow, DraggingAcrossTextSelectsItAndADoubleClickAWord)
{
    runShell("printf '\\033[38;2;255;0;255mselect-me\\033[0m\\n'; sleep 30", [&] {
        std::optional<MagentaBox> box;
        ASSERT_TRUE(waitFor([&] { return (box = magentaBox()).has_value(); })) << "the text is drawn";
        double const middle = (box->top + box->bottom) / 2;
        std::string const drag = moveTo(box->left + 1, middle) + " mousedown 1 && " + moveTo(box->left + 5, middle)
                                 + " && " + moveTo(box->right - 1, middle) + " mouseup 1";
        EXPECT_TRUE(pointerActionsUntil(drag, [] { return selectedText() == "select-me"; })) << selectedText();
        onKeyPressed(nullptr, GDK_KEY_C, 54, GDK_CONTROL_MASK | GDK_SHIFT_MASK, nullptr);
        onKeyReleased(nullptr, GDK_KEY_C, 54, GDK_CONTROL_MASK | GDK_SHIFT_MASK, nullptr);
        // This process serves the clipboard: xclip reads it while the main loop runs.
        std::string const read = "xclip -o -selection clipboard >" + path("c") + " 2>/dev/null";
        char const* const reader[] = {"sh", "-c", read.c_str(), nullptr};
        ASSERT_TRUE(g_spawn_async(nullptr, const_cast<char**>(reader), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
                                  nullptr, nullptr));
        EXPECT_TRUE(waitFor([&] { return slurp(path("c")) == "select-me"; })) << slurp(path("c"));
        EXPECT_TRUE(clickPictureUntil(box->left + 2, middle, 1, 2, [] { return selectedText() == "select"; }))
            << selectedText();
    });
}

// The visible row showing the text at its start; -1 when none does.
int visibleRowShowing(std::u32string const& text)
{
    int found = -1;
    terminalShows([&](Terminal const& terminal) {
        for (int row = 0; row < terminal.rows && found < 0; ++row) {
            Screen::ResolvedRow const resolved = Screen::resolveVisibleRow(&terminal, 0, row);
            if (!resolved.cells || resolved.length < int(text.size()))
                continue;
            bool same = true;
            for (std::size_t i = 0; i < text.size(); ++i)
                same = same && resolved.cells[i].codePoint == text[i];
            if (same)
                found = row;
        }
        return true;
    });
    return found;
}

// The colour most of a cell's inside shows in the pane's picture.
Rgb cellColour(PicturePixels const& pixels, int column, int row)
{
    double const scaleX = pixels.width / double(std::max(gtk_widget_get_width(app().activePicture), 1));
    double const scaleY = pixels.height / double(std::max(gtk_widget_get_height(app().activePicture), 1));
    int const width = app().rasterContext.cellWidth();
    int const height = app().rasterContext.cellHeight();
    std::map<Rgb, int> counts;
    for (int y = row * height + 1; y < (row + 1) * height - 1; ++y)
        for (int x = column * width + width / 4; x < column * width + width * 3 / 4 + 1; ++x)
            ++counts[pixels.at(std::min(int(x * scaleX), pixels.width - 1), std::min(int(y * scaleY), pixels.height - 1))];
    if (counts.empty())
        return {-1, -1, -1};
    return std::max_element(counts.begin(), counts.end(), [](auto const& a, auto const& b) {
        return a.second < b.second;
    })->first;
}

TEST_F(PointerWindow, ADraggedSelectionIsDrawnCopiedAndFollowsItsTextUp)
{
    // The line is printed on the screen's last rows, so that later output scrolls it up.
    std::string const script = "i=0; while [ $i -lt 60 ]; do echo; i=$((i+1)); done; printf 'hello world\\n'; "
                               "while [ ! -e "
                               + path("go") + " ]; do sleep 0.1; done; printf 'one\\ntwo\\n'; sleep 30";
    runShell(script, [&] {
        int row = -1;
        ASSERT_TRUE(waitFor([&] { return (row = visibleRowShowing(U"hello world")) > 1; }));
        Rgb background {};
        ASSERT_TRUE(waitFor([&] {
            PicturePixels const pixels = picturePixels(app().activePicture);
            background = cellColour(pixels, 12, row); // a blank cell after "hello world"
            return cellColour(pixels, 0, row) == background && cellColour(pixels, 5, row) == background;
        })) << "the line is drawn unselected";

        // From the left quarter of cell 0 to the right quarter of cell 4: the carets before cell 0 and
        // after cell 4.
        double const width = app().rasterContext.cellWidth();
        double const middle = (row + 0.5) * app().rasterContext.cellHeight();
        std::string const drag = moveTo(0.25 * width, middle) + " mousedown 1 && " + moveTo(2.5 * width, middle)
                                 + " && " + moveTo(4.75 * width, middle) + " mouseup 1";
        EXPECT_TRUE(pointerActionsUntil(drag, [] { return selectedText() == "hello"; })) << selectedText();

        // Drawn: cells 0 to 4 in one colour that is not the background, the space after them not.
        const auto drawnSelected = [&](int shownRow) {
            PicturePixels const pixels = picturePixels(app().activePicture);
            Rgb const selected = cellColour(pixels, 0, shownRow);
            bool same = selected != background;
            for (int column = 1; column < 5; ++column)
                same = same && cellColour(pixels, column, shownRow) == selected;
            return same && cellColour(pixels, 5, shownRow) == background
                   && cellColour(pixels, 6, shownRow) == background;
        };
        EXPECT_TRUE(waitFor([&] { return drawnSelected(row); }, std::chrono::seconds(10)));

        onKeyPressed(nullptr, GDK_KEY_C, 54, GDK_CONTROL_MASK | GDK_SHIFT_MASK, nullptr);
        onKeyReleased(nullptr, GDK_KEY_C, 54, GDK_CONTROL_MASK | GDK_SHIFT_MASK, nullptr);
        std::string const read = "xclip -o -selection clipboard >" + path("c") + " 2>/dev/null";
        char const* const reader[] = {"sh", "-c", read.c_str(), nullptr};
        ASSERT_TRUE(g_spawn_async(nullptr, const_cast<char**>(reader), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
                                  nullptr, nullptr));
        EXPECT_TRUE(waitFor([&] { return slurp(path("c")) == "hello"; })) << slurp(path("c"));

        // Two more lines scroll the text up two rows; the highlight goes with it.
        std::ofstream(path("go")) << "";
        ASSERT_TRUE(waitFor([&] { return visibleRowShowing(U"hello world") == row - 2; }));
        EXPECT_TRUE(waitFor([&] { return drawnSelected(row - 2); }, std::chrono::seconds(10)));
        PicturePixels const scrolled = picturePixels(app().activePicture);
        EXPECT_NE(cellColour(scrolled, 0, row), cellColour(scrolled, 0, row - 2)) << "the old row is not highlighted";
        EXPECT_EQ(selectedText(), "hello");
    });
}

TEST_F(PointerWindow, TheWheelBringsScrolledOffTextBackIntoView)
{
    std::string const script
        = "seq 1 74; printf '\\033[38;2;255;0;255m75\\033[0m\\n'; seq 76 100; sleep 30";
    runShell(script, [&] {
        ASSERT_TRUE(waitFor([] {
            return terminalShows([](Terminal const& terminal) { return Screen::scrollableRowCount(&terminal) > 50; });
        }));
        // Drawn frames follow the output: once the last line shows, 75 has scrolled off.
        ASSERT_TRUE(waitFor([] { return picturePixels(app().activePicture).width > 0; }));
        g_usleep(300000);
        waitFor([] { return false; }, std::chrono::seconds(1));
        EXPECT_FALSE(magentaBox().has_value());
        EXPECT_TRUE(clickPictureUntil(firstCellX, firstCellY, 4, 3, [] { return magentaBox().has_value(); }))
            << "view offset " << activePane()->viewOffset;
        // A key press brings the view back to the live screen, where 75 is not shown.
        onKeyPressed(nullptr, GDK_KEY_x, 53, 0, nullptr);
        onKeyReleased(nullptr, GDK_KEY_x, 53, 0, nullptr);
        EXPECT_EQ(activePane()->viewOffset, 0);
        EXPECT_TRUE(waitFor([] { return !magentaBox().has_value(); }));
    });
}

// Serves "prim" as the display's primary selection until destroyed, so that a failed check does not
// leave an owner behind for the tests that follow on the same display.
class PrimarySelectionServer {
public:
    PrimarySelectionServer()
    {
        // xclip's output must not hold the test's pipes open.
        char const* const serve[] = {"xclip", "-quiet", "-selection", "primary", "-i", nullptr};
        auto const flags = GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL);
        int input = -1;
        if (!g_spawn_async_with_pipes(nullptr, const_cast<char**>(serve), nullptr, flags, nullptr, nullptr,
                                      &m_server, &input, nullptr, nullptr, nullptr))
            return;
        m_started = write(input, "prim", 4) == 4;
        close(input);
    }
    ~PrimarySelectionServer()
    {
        if (m_server == 0)
            return;
        kill(m_server, SIGTERM);
        g_spawn_close_pid(m_server);
    }
    PrimarySelectionServer(PrimarySelectionServer const&) = delete;
    PrimarySelectionServer& operator=(PrimarySelectionServer const&) = delete;

    // Until xclip owns the selection a read finds it empty or another owner's text.
    bool owns() const
    {
        return m_started && run({"sh", "-c", "test \"$(xclip -o -selection primary)\" = prim"});
    }

private:
    GPid m_server = 0;
    bool m_started = false;
};

// What the child reads after a middle click, by the paste mode it asked for.
struct MiddleClickCase {
    char const* name;
    char const* modes; // printed by the child before it reads
    bool Terminal::*mode; // set once the terminal has taken the modes; null when none is asked
    std::string expected;
};

void PrintTo(MiddleClickCase const& c, std::ostream* out)
{
    *out << c.name;
}

class MiddleClickPaste : public PointerWindow, public ::testing::WithParamInterface<MiddleClickCase> {};

TEST_P(MiddleClickPaste, AMiddleClickPastesThePrimarySelection)
{
    MiddleClickCase const& c = GetParam();
    std::string const script = std::string("printf '") + c.modes + "'; stty raw -echo; : >" + path("ready")
                               + "; dd bs=1 count=" + std::to_string(c.expected.size()) + " of=" + path("q")
                               + " 2>/dev/null; sleep 30";
    runShell(script, [&] {
        PrimarySelectionServer const server;
        ASSERT_TRUE(waitFor([&] { return server.owns(); }));
        ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(path("ready")); })) << "the child's stty";
        ASSERT_TRUE(waitFor([&] {
            return terminalShows([&](Terminal const& terminal) { return !c.mode || terminal.*c.mode; });
        })) << "the terminal took the modes";
        EXPECT_TRUE(clickPictureUntil(firstCellX, firstCellY, 2, 1,
                                      [&] { return slurp(path("q")).size() >= c.expected.size(); }));
        EXPECT_EQ(slurp(path("q")), c.expected);
    });
}

// A program that asked for paste notifications is told which buffer to read instead of being sent the text.
INSTANTIATE_TEST_SUITE_P(
    PointerWindow, MiddleClickPaste,
    ::testing::Values(MiddleClickCase {"Plain", "", nullptr, "prim"},
                      MiddleClickCase {"Bracketed", "\\033[?2004h", &Terminal::bracketedPaste,
                                       "\x1b[200~prim\x1b[201~"},
                      MiddleClickCase {"Notified", "\\033[?5522h", &Terminal::clipboardPasteEvents,
                                       "\x1b]5522;type=read:status=OK:loc=primary\x1b\\"
                                       "\x1b]5522;type=read:status=DATA:mime=Lg==;dGV4dC9wbGFpbg==\x1b\\"
                                       "\x1b]5522;type=read:status=DONE\x1b\\"}),
    [](::testing::TestParamInfo<MiddleClickCase> const& info) { return info.param.name; });

// A program that turns paste notifications on while the selection is being read is told of the paste
// instead, with the buffer that was pasted: told "clipboard", it would read the wrong text.
TEST_F(PointerWindow, PasteNotificationsAskedForDuringTheReadNameThePrimarySelection)
{
    std::string const notification = "\x1b]5522;type=read:status=OK:loc=primary\x1b\\"
                                     "\x1b]5522;type=read:status=DATA:mime=Lg==;dGV4dC9wbGFpbg==\x1b\\"
                                     "\x1b]5522;type=read:status=DONE\x1b\\";
    std::string const script = "stty raw -echo; : >" + path("ready") + "; dd bs=1 count="
                               + std::to_string(notification.size()) + " of=" + path("q") + " 2>/dev/null; sleep 30";
    runShell(script, [&] {
        PrimarySelectionServer const server;
        ASSERT_TRUE(waitFor([&] { return server.owns(); }));
        ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(path("ready")); })) << "the child's stty";
        // The read is answered only once the main loop runs again, after the mode has been parsed.
        pasteClipboard(gtk_widget_get_primary_clipboard(app().window), ClipboardBuffer::primary);
        activePane()->session->feedBytes("\x1b[?5522h");
        EXPECT_TRUE(waitFor([&] { return slurp(path("q")).size() >= notification.size(); })) << slurp(path("q"));
        EXPECT_EQ(slurp(path("q")), notification);
    });
}

TEST_F(PointerWindow, AClickOnAFileLinkRunsTheLineHandler)
{
    std::ofstream(path("x.txt")) << "text\n";
    writeConfiguration("[links]\nline_handler = \"/usr/bin/touch " + path("opened-{line}-{column}") + "\"\n");
    std::string const script = "printf '\\033]8;;file://" + path("x.txt")
                               + "#L12:5\\033\\\\\\033[38;2;255;0;255mLINK\\033]8;;\\033\\\\\\n'; sleep 30";
    runShell(script, [&] {
        ASSERT_TRUE(waitFor([] {
            std::string uri;
            return linkURIAtCell(0, 0, uri) == LinkAtCell::hyperlink;
        }));
        std::string uri;
        linkURIAtCell(0, 3, uri);
        EXPECT_EQ(uri, "file://" + path("x.txt") + "#L12:5");

        // A double click never opens a link.
        LinkDispatch const twice = linkDispatchAtCell(0, 0, 0, 2);
        EXPECT_EQ(twice.kind, LinkDispatch::Kind::nothing);
        EXPECT_TRUE(twice.lineHandlerArguments.empty());

        // Over the link the pointer becomes a hand; elsewhere it is an I-beam.
        updateHoverCursor(firstCellX, firstCellY, 0);
        GdkCursor* cursor = gtk_widget_get_cursor(app().activePicture);
        ASSERT_NE(cursor, nullptr);
        EXPECT_STREQ(gdk_cursor_get_name(cursor), "pointer");
        updateHoverCursor(firstCellX, firstCellY + 40, 0);
        cursor = gtk_widget_get_cursor(app().activePicture);
        ASSERT_NE(cursor, nullptr);
        EXPECT_STREQ(gdk_cursor_get_name(cursor), "text");

        EXPECT_TRUE(clickPictureUntil(firstCellX, firstCellY, 1, 1,
                                      [&] { return std::filesystem::exists(path("opened-12-5")); }));
    });
}

TEST_F(PointerWindow, TheWheelScrollsBackThroughHistory)
{
    runShell("seq 1 100; sleep 30", [&] {
        ASSERT_TRUE(waitFor([] {
            return terminalShows([](Terminal const& terminal) { return Screen::scrollableRowCount(&terminal) > 50; });
        }));
        EXPECT_EQ(activePane()->viewOffset, 0);
        EXPECT_TRUE(clickPictureUntil(firstCellX, firstCellY, 4, 3, [] { return activePane()->viewOffset >= 3; }))
            << activePane()->viewOffset;
        int history = 0;
        terminalShows([&](Terminal const& terminal) {
            history = Screen::scrollableRowCount(&terminal);
            return true;
        });
        EXPECT_LE(activePane()->viewOffset, history);
        EXPECT_TRUE(clickPictureUntil(firstCellX, firstCellY, 5, 3, [] { return activePane()->viewOffset == 0; }))
            << "down again to the live screen";
    });
}

TEST_F(PointerWindow, DroppedFilesReachTheirPaneAsShellWords)
{
    std::string const expected = path("my\\ file") + " ";
    std::string const script = "stty raw -echo; dd bs=1 count=" + std::to_string(expected.size()) + " of="
                               + path("d") + " 2>/dev/null; sleep 30";
    runShell(script, [&] {
        ASSERT_TRUE(waitFor([] { return terminalShows([](Terminal const&) { return true; }); }));
        g_usleep(300000); // the child's stty
        GSList* files = nullptr;
        files = g_slist_append(files, g_file_new_for_path(path("my file").c_str()));
        files = g_slist_append(files, g_file_new_for_path(path("bad\nname").c_str()));
        GdkFileList* const list = gdk_file_list_new_from_list(files);
        g_slist_free_full(files, g_object_unref);
        GValue value = G_VALUE_INIT;
        g_value_init(&value, GDK_TYPE_FILE_LIST);
        g_value_take_boxed(&value, list);
        EXPECT_TRUE(onFileDrop(nullptr, &value, 0, 0, activePane()));
        g_value_unset(&value);
        EXPECT_TRUE(waitFor([&] { return slurp(path("d")).size() >= expected.size(); }));
        EXPECT_EQ(slurp(path("d")), expected);

        GValue empty = G_VALUE_INIT;
        g_value_init(&empty, G_TYPE_STRING);
        EXPECT_FALSE(onFileDrop(nullptr, &empty, 0, 0, activePane())) << "not a file list";
        g_value_unset(&empty);
    });
}

TEST_F(PointerWindow, TheSearchBarOpensTakesTheQueryAndHides)
{
    runShell("sleep 30", [&] {
        GtkWidget* const bar = app().searchBar;
        ASSERT_NE(bar, nullptr);
        EXPECT_FALSE(gtk_search_bar_get_search_mode(GTK_SEARCH_BAR(bar)));
        showSearchBar();
        EXPECT_TRUE(gtk_search_bar_get_search_mode(GTK_SEARCH_BAR(bar)));
        GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(app().window));
        EXPECT_TRUE(focus && (focus == app().searchEntry || gtk_widget_is_ancestor(focus, app().searchEntry)))
            << "the entry takes the keys";

        gtk_editable_set_text(GTK_EDITABLE(app().searchEntry), "needle");
        EXPECT_TRUE(waitFor([] {
            return std::string(gtk_label_get_text(GTK_LABEL(app().searchStatusLabel))) == "No matches";
        })) << gtk_label_get_text(GTK_LABEL(app().searchStatusLabel));

        hideSearchBar();
        EXPECT_FALSE(gtk_search_bar_get_search_mode(GTK_SEARCH_BAR(bar)));
        focus = gtk_window_get_focus(GTK_WINDOW(app().window));
        EXPECT_FALSE(focus && (focus == app().searchEntry || gtk_widget_is_ancestor(focus, app().searchEntry)));
        EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(app().searchEntry)), "needle") << "the text is kept";
    });
}

TEST_F(PointerWindow, APointerTouchingAPaneFocusesIt)
{
    runShell("sleep 30", [&] {
        LinuxPane* const first = activePane();
        splitFocusedPaneUX(Panes::Orientation::horizontal);
        LinuxPane* const second = activePane();
        ASSERT_NE(first, second);
        focusPaneFromEvent(first);
        EXPECT_EQ(activePane(), first);
        EXPECT_EQ(app().activePicture, first->picture);
        focusPaneFromEvent(nullptr);
        EXPECT_EQ(activePane(), first);
    });
}

} // namespace
} // namespace Halcyrune::Linux
