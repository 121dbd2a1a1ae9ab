// Keys, shortcuts and the clipboard in a real window: the key handler is given the events GDK would give
// it, the pane's child writes what it received to a file, and the clipboard is the display's own. Each test
// needs a process of its own (the application record lives for the process): CTest runs them that way.

#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>

#include "WindowFixture.h"
#include "linux/Application.h"
#include "linux/ClipboardReads.h"
#include "linux/Fonts.h"
#include "linux/KeyInput.h"
#include "linux/LinuxClipboardClient.h"
#include "linux/SearchBar.h"
#include "runtime/TerminalSession.h"
#include "runtime/WorkspaceSession.h"
#include "text/CellGrid.h"
#include "vt/Terminal.h"
#include "workspace/WorkspaceLayout.h"

// From GDK's X11 backend; its header brings Xlib's macros, which clash with the test framework's names.
extern "C" unsigned long gdk_x11_surface_get_xid(GdkSurface* surface);

namespace Halcyrune::Linux {
namespace {

constexpr unsigned controlShift = GDK_CONTROL_MASK | GDK_SHIFT_MASK;

bool press(unsigned keyval, unsigned state = 0, unsigned keycode = 0)
{
    bool const taken = onKeyPressed(nullptr, keyval, keycode, state, nullptr);
    onKeyReleased(nullptr, keyval, keycode, state, nullptr);
    return taken;
}

std::string readText(GdkClipboard* clipboard)
{
    std::string text;
    bool done = false;
    struct Result {
        std::string* text;
        bool* done;
    } result {&text, &done};
    gdk_clipboard_read_text_async(clipboard, nullptr,
        +[](GObject* source, GAsyncResult* async, void* data) {
            auto* const out = static_cast<Result*>(data);
            if (char* const read = gdk_clipboard_read_text_finish(GDK_CLIPBOARD(source), async, nullptr)) {
                *out->text = read;
                g_free(read);
            }
            *out->done = true;
        },
        &result);
    waitFor([&done] { return done; });
    return text;
}

// The clipboard approval dialog when one is open.
GtkWidget* approvalDialog()
{
    GListModel* const toplevels = gtk_window_get_toplevels();
    for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
        auto* const window = static_cast<GtkWidget*>(g_list_model_get_item(toplevels, i));
        g_object_unref(window);
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        if (GTK_IS_MESSAGE_DIALOG(window) && gtk_widget_get_visible(window))
            return window;
        G_GNUC_END_IGNORE_DEPRECATIONS
    }
    return nullptr;
}

// Whether a row of the active pane's screen reads exactly `text` (trailing blanks aside).
bool screenShowsLine(std::string const& text)
{
    return terminalShows([&text](Terminal const& terminal) {
        if (!terminal.grid)
            return false;
        for (int row = 0; row < terminal.rows; ++row) {
            std::string line;
            for (int column = 0; column < terminal.columns; ++column) {
                std::optional<Cell> const cell = terminal.grid->logicalCellValueAt(row, column);
                std::uint32_t const codePoint = cell ? cell->codePoint : 0;
                line.push_back(codePoint > 0 && codePoint < 0x80 ? char(codePoint) : ' ');
            }
            line.erase(line.find_last_not_of(' ') + 1);
            if (line == text)
                return true;
        }
        return false;
    });
}

// Runs the xdotool commands with the window focused, as a user at the keyboard would type: the events
// take the toolkit's whole road, the input method included. False when xdotool is missing or failed.
bool typeIntoWindow(std::string const& actions)
{
    GdkSurface* const surface = gtk_native_get_surface(GTK_NATIVE(app().window));
    std::string const window = std::to_string(gdk_x11_surface_get_xid(surface));
    std::string const script = "xdotool windowraise " + window + " mousemove --window " + window
                               + " 20 20 windowfocus " + window + " && " + actions;
    char const* const argv[] = {"sh", "-c", script.c_str(), nullptr};
    gint status = -1;
    return g_spawn_sync(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr,
                        nullptr, &status, nullptr)
           && g_spawn_check_wait_status(status, nullptr);
}

// Each test has an X server of its own: window tests running beside it would take the clipboard.
class KeyWindow : public WindowFixture {
protected:
    KeyWindow() { m_ownDisplay = true; }
};

TEST_F(KeyWindow, KeysAreEncodedForTheChildInItsModes)
{
    // DECKPAM: the keypad sends its application forms.
    runShell("stty raw -echo; printf '\\033='; dd bs=1 count=6 >" + path("k"), [this] {
        // The keys are encoded in the modes the runtime published, which may trail the terminal's own.
        ASSERT_TRUE(waitFor([] { return activePane()->session->runtime().readSnapshot().modes.applicationKeypad; }));
        EXPECT_FALSE(press(GDK_KEY_Shift_L)) << "a bare modifier sends nothing in the legacy protocol";
        EXPECT_TRUE(press(GDK_KEY_a, 0, 38));
        EXPECT_TRUE(press(GDK_KEY_c, GDK_CONTROL_MASK, 54)) << "Ctrl+C alone is not the copy shortcut";
        EXPECT_TRUE(press(GDK_KEY_KP_Enter, 0, 104));
        EXPECT_TRUE(press(GDK_KEY_Return, 0, 36));
        EXPECT_EQ(waitForBytes(path("k"), 6), "a\x03\033OM\r");
    });
}

TEST_F(KeyWindow, AShellLeftInKittysDisambiguateModeStillRunsATypedCommand)
{
    if (std::system("command -v xdotool >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no xdotool";
    m_waitForPicture = true;
    runShell("printf '\\033[>1u'; PS1='$ ' exec sh -i", [] {
        ASSERT_TRUE(waitFor([] { return activePane()->session->runtime().readSnapshot().modes.kittyFlagsPrimary == 1; }))
            << "the program's flags are published";
        ASSERT_TRUE(waitFor([] { return screenShowsLine("$"); })) << "the shell's prompt";
        ASSERT_TRUE(typeIntoWindow("xdotool type --delay 30 'echo ok' && xdotool key Return"));
        EXPECT_TRUE(waitFor([] { return screenShowsLine("ok"); }, std::chrono::seconds(10)));
        // Backspace still erases what was typed (Control with a letter is an escape code in this mode).
        ASSERT_TRUE(typeIntoWindow("xdotool type --delay 30 'echo nope' && xdotool key BackSpace BackSpace "
                                   "BackSpace BackSpace && xdotool type --delay 30 'yes' && xdotool key Return"));
        EXPECT_TRUE(waitFor([] { return screenShowsLine("yes"); }, std::chrono::seconds(10)));
        EXPECT_FALSE(screenShowsLine("nope"));
    });
}

TEST_F(KeyWindow, TypedKeysReachTheEncoderWhenTheProgramAsksForThemEncoded)
{
    if (std::system("command -v xdotool >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no xdotool";
    m_waitForPicture = true;
    // modifyOtherKeys 3, then every key reported with its release and text: one typed "a" each. The
    // program asks for releases only once the first key is up (the file "up"): a release the window takes
    // after that is reported, as it should be, and would come before the second key's press.
    std::string const script = "stty raw -echo; printf '\\033[>4;3m'; dd bs=1 count=10 >" + path("m")
                               + "; while [ ! -e " + path("up") + " ]; do sleep 0.05; done"
                               + "; printf '\\033[>4;0m\\033[>31u'; dd bs=1 count=21 >" + path("k") + "; sleep 30";
    runShell(script, [this] {
        auto modes = [] { return activePane()->session->runtime().readSnapshot().modes; };
        ASSERT_TRUE(waitFor([&] { return modes().modifyKeys[4] == 3; }));
        ASSERT_TRUE(typeIntoWindow("xdotool key a"));
        EXPECT_EQ(waitForBytes(path("m"), 10), "\x1b[27;1;97~");
        auto const keysUp = [] {
            auto const& down = activePane()->keysDownForChild;
            return std::all_of(down.begin(), down.end(), [](unsigned keycode) { return keycode == 0; });
        };
        ASSERT_TRUE(waitFor(keysUp));
        std::ofstream(path("up")).put('\n');
        ASSERT_TRUE(waitFor([&] { return modes().kittyFlagsPrimary == 31; }));
        ASSERT_TRUE(typeIntoWindow("xdotool key a"));
        EXPECT_EQ(waitForBytes(path("k"), 21), "\x1b[97;1:1;97u\x1b[97;1:3u");
    });
}

// The same keys typed into xterm and into the window, each running the same logger: the bytes agree.
TEST_F(KeyWindow, ControlDigitsAndTheKeypadWithoutNumLockSendWhatXtermSends)
{
    if (std::system("command -v xdotool >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no xdotool";
    m_waitForPicture = true;
    std::string const keys = "ctrl+2 ctrl+3 ctrl+4 ctrl+5 ctrl+6 ctrl+7 ctrl+8 ctrl+slash KP_Home KP_Up KP_Begin "
                             "KP_Insert KP_Delete KP_Next KP_End z";
    std::string const expected = std::string(1, '\0') + "\x1b\x1c\x1d\x1e\x1f\x7f\x1f"
                                 "\x1b[H\x1b[A\x1b[E\x1b[2~\x1b[3~\x1b[6~\x1b[Fz";
    auto logger = [&](std::string const& name) {
        return "stty raw -echo; : >" + path(name + "-ready") + "; dd bs=1 count=" + std::to_string(expected.size())
               + " of=" + path(name) + " 2>/dev/null; sleep 30";
    };
    runShell(logger("window"), [&] {
        ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(path("window-ready")); })) << "the child's stty";
        ASSERT_TRUE(typeIntoWindow("xdotool key --delay 30 " + keys));
        EXPECT_EQ(waitForBytes(path("window"), expected.size()), expected);

        if (std::system("command -v xterm >/dev/null 2>&1") != 0)
            return; // no peer to compare with
        std::string const script = logger("xterm");
        char const* const argv[] = {"xterm", "-geometry", "80x24+0+0", "-e", "sh", "-c", script.c_str(), nullptr};
        GPid xterm = 0;
        ASSERT_TRUE(g_spawn_async(nullptr, const_cast<char**>(argv), nullptr,
                                  GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr, nullptr,
                                  &xterm, nullptr));
        ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(path("xterm-ready")); })) << "xterm's stty";
        std::string const typing = "w=$(xdotool search --sync --class xterm | head -n 1) && xdotool windowraise $w "
                                   "mousemove --window $w 20 20 windowfocus $w && xdotool key --delay 30 " + keys;
        char const* const typer[] = {"sh", "-c", typing.c_str(), nullptr};
        gint status = -1;
        EXPECT_TRUE(g_spawn_sync(nullptr, const_cast<char**>(typer), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
                                 nullptr, nullptr, &status, nullptr)
                    && g_spawn_check_wait_status(status, nullptr));
        EXPECT_EQ(waitForBytes(path("xterm"), expected.size()), slurp(path("window"))) << "xterm sends otherwise";
        kill(xterm, SIGTERM);
        waitpid(xterm, nullptr, 0);
        g_spawn_close_pid(xterm);
    });
}

TEST_F(KeyWindow, ComposeSequencesTypedWithShiftComplete)
{
    writeConfiguration("[keys]\ncompose_key = \"ctrl+.\"\n");
    runShell("stty raw -echo; dd bs=1 count=7 >" + path("c"), [this] {
        ASSERT_TRUE(waitFor([] { return activePane()->composeKey.has_value(); }));
        // The compose chord, then each character; Shift goes down and up around the shifted ones.
        auto composeWith = [](std::initializer_list<std::pair<unsigned, bool>> keys) {
            EXPECT_TRUE(press(GDK_KEY_period, GDK_CONTROL_MASK, 60));
            for (auto const& [keyval, shifted] : keys) {
                if (shifted)
                    onKeyPressed(nullptr, GDK_KEY_Shift_L, 50, 0, nullptr);
                EXPECT_TRUE(press(keyval, shifted ? GDK_SHIFT_MASK : 0)) << gdk_keyval_name(keyval);
                if (shifted)
                    onKeyReleased(nullptr, GDK_KEY_Shift_L, 50, GDK_SHIFT_MASK, nullptr);
            }
        };
        composeWith({{GDK_KEY_quotedbl, true}, {GDK_KEY_u, false}});
        composeWith({{GDK_KEY_o, false}, {GDK_KEY_A, true}});
        composeWith({{GDK_KEY_asciitilde, true}, {GDK_KEY_n, false}});
        EXPECT_TRUE(press(GDK_KEY_x, 0, 53)) << "typing goes on after the sequences";
        EXPECT_EQ(waitForBytes(path("c"), 7), "\u00fc\u00c5\u00f1x");
    });
}

TEST_F(KeyWindow, WhileTheMenuIsOpenItTakesTheKeys)
{
    runShell("sleep 60", [] {
        LinuxPane* const pane = activePane();
        ASSERT_NE(pane, nullptr);
        gtk_menu_button_popup(GTK_MENU_BUTTON(app().menuButton));
        ASSERT_TRUE(doesMenuOwnKeys());
        pane->heldModifiers = 0;
        EXPECT_FALSE(onKeyPressed(nullptr, GDK_KEY_Shift_L, 50, 0, nullptr));
        EXPECT_EQ(pane->heldModifiers, 0) << "not even the held modifiers change";
        gtk_menu_button_popdown(GTK_MENU_BUTTON(app().menuButton));
        waitFor([] { return !doesMenuOwnKeys(); });
        EXPECT_FALSE(doesMenuOwnKeys());
        onKeyPressed(nullptr, GDK_KEY_Shift_L, 50, 0, nullptr);
        EXPECT_EQ(pane->heldModifiers, HeldModifier::leftShift);
    });
}

TEST_F(KeyWindow, TheShortcutsOpenTabsAndSplitsAndCloseThemAll)
{
    bool ran = false;
    int const status = runShell("sleep 60", [&ran] {
        Session::Layout::Workspace& model = *app().workspaceSession->workspace;
        Session::Layout::SurfaceID const surface = model.activeSurface();
        EXPECT_TRUE(press(GDK_KEY_T, controlShift));
        EXPECT_EQ(model.tabCount(surface), 2);
        EXPECT_TRUE(press(GDK_KEY_E, controlShift));
        EXPECT_TRUE(press(GDK_KEY_d, controlShift));
        EXPECT_EQ(model.activePaneTree(surface)->paneCount(), 3);
        EXPECT_EQ(app().panes.size(), 4u);
        for (int close = 0; close < 4 && app().window; ++close)
            EXPECT_TRUE(press(GDK_KEY_W, controlShift));
        ran = true;
    });
    EXPECT_TRUE(ran);
    EXPECT_EQ(app().window, nullptr) << "the last close closes the window";
    EXPECT_EQ(status, 0);
}

TEST_F(KeyWindow, ClearScreenOnTheAlternateScreenAsksTheProgramToRedraw)
{
    runShell("stty raw -echo; printf '\\033[?1049h'; dd bs=1 count=1 >" + path("ff"), [this] {
        ASSERT_TRUE(waitFor([] { return terminalShows([](Terminal const& t) { return t.activeMode() == ScreenMode::alternate; }); }));
        executeBindingAction({Input::ActionKind::clearScreen, {}, {}});
        EXPECT_EQ(waitForBytes(path("ff"), 1), "\x0c");
    });
}

TEST_F(KeyWindow, FocusChangesAreReportedWhenTheProgramAsks)
{
    // The program asks for reports only after a key, once the window's own focus has settled.
    runShell("stty raw -echo; dd bs=1 count=1 >/dev/null; printf '\\033[?1004h'; dd bs=1 count=6 >" + path("f"), [this] {
        waitFor([] { return gtk_window_is_active(GTK_WINDOW(app().window)); }, std::chrono::seconds(5));
        // Reports go out on changes only: the pane starts out focused.
        onFocusEnter(nullptr, nullptr);
        EXPECT_TRUE(press(GDK_KEY_x, 0, 53));
        ASSERT_TRUE(waitFor([] { return terminalShows([](Terminal const& t) { return t.focusReporting; }); }));
        onFocusLeave(nullptr, nullptr);
        onFocusEnter(nullptr, nullptr);
        EXPECT_EQ(waitForBytes(path("f"), 6), "\033[O\033[I");
    });
}

TEST_F(KeyWindow, TheOpenSearchBarTakesTheKeysAndEscapeGivesThemBackUnnoticed)
{
    // The program asks for focus reports: closing the bar must not tell it the pane lost the focus. It
    // asks only after a key, once the window's own focus has settled: the report of that focus would
    // otherwise be the byte it reads, and the program would end before the test begins.
    runShell("stty raw -echo; dd bs=1 count=1 >/dev/null; printf '\\033[?1004h'; dd bs=1 count=1 >" + path("k"), [this] {
        waitFor([] { return gtk_window_is_active(GTK_WINDOW(app().window)); }, std::chrono::seconds(5));
        EXPECT_TRUE(press(GDK_KEY_y, 0, 29));
        ASSERT_TRUE(waitFor([] { return terminalShows([](Terminal const& t) { return t.focusReporting; }); }));
        GtkWidget* const entry = app().searchEntry;
        EXPECT_TRUE(press(GDK_KEY_F, controlShift));
        ASSERT_TRUE(isFocusInSearchEntry(app()));
        // Before any frame: a key typed right after the shortcut must find the entry on screen.
        EXPECT_TRUE(gtk_widget_get_mapped(entry)) << "the toolkit drops keys given to an entry not yet shown";
        EXPECT_FALSE(press(GDK_KEY_a, 0, 38)) << "the entry's key, not the pane's";
        gtk_editable_set_text(GTK_EDITABLE(entry), "needle");
        g_signal_emit_by_name(entry, "stop-search"); // what Escape in the entry does
        EXPECT_FALSE(gtk_search_bar_get_search_mode(GTK_SEARCH_BAR(app().searchBar)));
        EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(entry)), "needle") << "kept for the next search";
        EXPECT_EQ(gtk_window_get_focus(GTK_WINDOW(app().window)), app().activePicture);
        EXPECT_TRUE(press(GDK_KEY_x, 0, 53));
        EXPECT_EQ(waitForBytes(path("k"), 1), "x");
    });
}

TEST_F(KeyWindow, AProgramsClipboardWriteReachesTheDisplaysClipboard)
{
    runShell("printf '\\033]52;c;aGVsbG8=\\007'; sleep 60", [] {
        GdkClipboard* const clipboard = gtk_widget_get_clipboard(app().window);
        ASSERT_TRUE(waitFor([] { return Clipboard::lastSetText() == "hello"; }));
        EXPECT_EQ(readText(clipboard), "hello");
    });
}

// A program writing the clipboard in a loop: the window keeps taking keys, and the clipboard ends with
// the last write.
TEST_F(KeyWindow, AStormOfClipboardWritesEndsWithTheLastAndTheWindowKeepsTakingKeys)
{
    std::string const script = "awk 'BEGIN { for (i = 0; i < 100000; i++) printf \"\\033]52;c;aGVsbG8=\\007\"; "
                               "printf \"\\033]52;c;d29ybGQ=\\007\" }'; stty raw -echo; printf ready >"
        + path("ready") + "; dd bs=1 count=1 >" + path("k") + "; sleep 60";
    runShell(script, [this] {
        ASSERT_TRUE(waitFor([this] { return slurp(path("ready")) == "ready"; }, std::chrono::seconds(120)));
        ASSERT_TRUE(waitFor([] { return Clipboard::lastSetText() == "world"; }, std::chrono::seconds(10)));
        EXPECT_EQ(readText(gtk_widget_get_clipboard(app().window)), "world");
        press(GDK_KEY_Return);
        EXPECT_EQ(waitForBytes(path("k"), 1), "\r");
    });
}

TEST_F(KeyWindow, AReadIsAskedForAndOnlyAllowMakesTheClipboardVisible)
{
    // Two reads: the first dialog is closed (as Escape would), the second allowed.
    std::string const script = "stty raw -echo; printf '\\033]52;c;?\\007'; dd bs=1 count=8 >" + path("r1")
                               + "; printf '\\033]52;c;?\\007'; dd bs=1 count=16 >" + path("r2") + "; sleep 60";
    runShell(script, [this] {
        gdk_clipboard_set_text(gtk_widget_get_clipboard(app().window), "hello");
        GtkWidget* dialog = nullptr;
        ASSERT_TRUE(waitFor([&dialog] { return (dialog = approvalDialog()) != nullptr; }));
        EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(dialog)));
        EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), GTK_WINDOW(app().window));
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        GtkWidget* const deny = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), 0);
        GtkWidget* const allow = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), 1);
        G_GNUC_END_IGNORE_DEPRECATIONS
        ASSERT_NE(deny, nullptr);
        ASSERT_NE(allow, nullptr);
        EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(deny)), "Deny");
        EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(allow)), "Allow");
        EXPECT_EQ(gtk_window_get_default_widget(GTK_WINDOW(dialog)), deny) << "Return chooses Deny";
        gtk_window_close(GTK_WINDOW(dialog));
        EXPECT_EQ(waitForBytes(path("r1"), 8), "\033]52;c;\007");

        ASSERT_TRUE(waitFor([&dialog] { return (dialog = approvalDialog()) != nullptr; }));
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        gtk_dialog_response(GTK_DIALOG(dialog), 1);
        G_GNUC_END_IGNORE_DEPRECATIONS
        EXPECT_EQ(waitForBytes(path("r2"), 16), "\033]52;c;aGVsbG8=\007");
    });
}

TEST_F(KeyWindow, APasteIsBracketedAndGoesToThePaneThatAsked)
{
    runShell("stty raw -echo; printf '\\033[?2004h'; dd bs=1 count=18 >" + path("p") + "; sleep 60", [this] {
        ASSERT_TRUE(waitFor([] { return terminalShows([](Terminal const& t) { return t.bracketedPaste; }); }));
        gdk_clipboard_set_text(gtk_widget_get_clipboard(app().window), "pasted");
        EXPECT_TRUE(press(GDK_KEY_V, controlShift));
        // Another pane becomes active before the text arrives: the text still goes to the first.
        newTab();
        EXPECT_EQ(waitForBytes(path("p"), 18), "\033[200~pasted\033[201~");
    });
}

// More than the program's input queue holds at once (32 MiB): it arrives whole and in order as the
// program reads.
TEST_F(KeyWindow, APasteLargerThanTheInputQueueArrivesWhole)
{
    std::size_t const size = 33u << 20;
    std::string pasted;
    pasted.reserve(size);
    for (std::size_t i = 0; pasted.size() < size; ++i)
        pasted += std::to_string(i) + ' ';
    pasted.resize(size);
    runShell("stty raw -echo; printf ready >" + path("ready") + "; head -c " + std::to_string(size) + " >" + path("p")
            + "; sleep 60",
        [&] {
            ASSERT_TRUE(waitFor([this] { return slurp(path("ready")) == "ready"; }));
            gdk_clipboard_set_text(gtk_widget_get_clipboard(app().window), pasted.c_str());
            EXPECT_TRUE(press(GDK_KEY_V, controlShift));
            std::string const received = waitForBytes(path("p"), size, std::chrono::seconds(120));
            EXPECT_EQ(received.size(), size);
            EXPECT_TRUE(received == pasted) << "the pasted text arrived changed";
        });
}

TEST_F(KeyWindow, SelectAllAndCopyPutThePanesTextOnTheClipboard)
{
    runShell("printf copy-me; sleep 60", [] {
        ASSERT_TRUE(waitFor([] {
            return terminalShows([](Terminal const& t) { return t.activeScreen()->cursorColumn >= 7; });
        }));
        EXPECT_TRUE(press(GDK_KEY_A, controlShift));
        EXPECT_TRUE(press(GDK_KEY_c, controlShift | GDK_ALT_MASK));
        EXPECT_EQ(Clipboard::lastSetText().rfind("copy-me", 0), 0u) << Clipboard::lastSetText();
        EXPECT_EQ(readText(gtk_widget_get_clipboard(app().window)).rfind("copy-me", 0), 0u);
    });
}

// The cell sizes, in pixels, that a program was told in the replies: ReportCellSize's "height;width", and
// the W and H (in 1/64 pixel) of each rich-text reply that begins with `introducer`.
std::vector<std::pair<double, double>> toldCellSizes(std::string const& replies, std::string const& introducer)
{
    std::vector<std::pair<double, double>> sizes;
    for (std::size_t at = replies.find(introducer); at != std::string::npos; at = replies.find(introducer, at + 1)) {
        std::string const sequence = replies.substr(at, replies.find('\033', at + 1) - at);
        if (introducer == "ReportCellSize=") {
            char* end = nullptr;
            double const height = std::strtod(sequence.c_str() + introducer.size(), &end);
            sizes.emplace_back(*end == ';' ? std::strtod(end + 1, nullptr) : -1, height);
            continue;
        }
        auto const value = [&](char const* key) {
            std::size_t const found = sequence.find(key);
            return found == std::string::npos ? -1 : std::strtod(sequence.c_str() + found + 3, nullptr) / 64;
        };
        sizes.emplace_back(value(":W="), value(":H="));
    }
    return sizes;
}

// Programs measure before they place: from the pane's first moment, and again after a zoom, the cell size
// reports, a measurement, a typography subscription and the font catalogue answer with the cells drawn.
void expectToldTheDrawnCell(std::string const& replies, std::size_t asked)
{
    struct Report {
        char const* introducer;
        std::size_t least;
    } const reports[] = {{"ReportCellSize=", asked}, {"\033]7404;a=r:", asked}, {"\033]7404;a=n:", 1}};
    Rendering::CellMetrics const cell = currentRasterizer().cellMetrics();
    for (Report const& report : reports) {
        std::vector<std::pair<double, double>> const told = toldCellSizes(replies, report.introducer);
        ASSERT_GE(told.size(), report.least) << report.introducer << "\n" << replies;
        EXPECT_NEAR(told.back().first, cell.cellWidth, 1.0 / 64) << report.introducer << "\n" << replies;
        EXPECT_NEAR(told.back().second, cell.cellHeight, 1.0 / 64) << report.introducer << "\n" << replies;
    }
}

TEST_F(KeyWindow, ZoomRebuildsTheFontWithEverySettingAtTheNewSize)
{
    writeConfiguration("[font]\nfamily = \"DejaVu Sans Mono\"\nsize = 12\nline_spacing = 6\n");
    std::string const questions = "\\033]1337;ReportCellSize\\033\\\\\\033]7404;a=q:w=0:h=0:i=9;{\\\\rtf1 ab}\\033\\\\";
    runShell("stty raw -echo; exec 3<&0; cat <&3 >" + path("replies") + " & printf '" + questions
            + "\\033]7404;a=s:i=3:N=1\\033\\\\\\033]7404;a=f:i=4:n=1\\033\\\\'; while [ ! -e " + path("zoomed")
            + " ]; do sleep 0.05; done; printf '" + questions + "'; sleep 60",
        [this] {
        ASSERT_TRUE(waitFor([this] { return slurp(path("replies")).find("a=f:i=4:") != std::string::npos; }))
            << slurp(path("replies"));
        std::string const first = slurp(path("replies"));
        expectToldTheDrawnCell(first, 1);
        EXPECT_NE(first.find(":n=1:t="), std::string::npos) << "a page of the font catalogue\n" << first;
        EXPECT_NE(first.find(":s=ok;"), std::string::npos) << first;
        App& application = app();
        ASSERT_NE(application.freeTypeRasterizer, nullptr);
        ASSERT_NE(application.freeTypeRasterizer->primaryFace(), nullptr);
        std::string const family = application.freeTypeRasterizer->primaryFace()->family_name;
        ASSERT_EQ(family, "DejaVu Sans Mono");
        int const spacing = application.lineSpacingPixels;
        ASSERT_GT(spacing, 0);
        float const width = application.freeTypeRasterizer->cellMetrics().cellWidth;
        for (int i = 0; i < 3; ++i)
            EXPECT_TRUE(press(GDK_KEY_equal, GDK_CONTROL_MASK));
        EXPECT_EQ(application.fontPoints, 15);
        FreeTypeRasterizer const& zoomed = *application.freeTypeRasterizer;
        EXPECT_EQ(std::string(zoomed.primaryFace()->family_name), family) << "the family carries over";
        EXPECT_GT(zoomed.cellMetrics().cellWidth, width);
        // The same face at the same size without the spacing is exactly the spacing shorter.
        FreeTypeRasterizer::Settings plain;
        plain.pixelSize = fontPixelSize(15, fontScale(application.deviceScale, application.dpi));
        plain.family = application.fontFamily;
        plain.primaryFontPath = application.fontFamilyFile;
        plain.symbolFontPath = application.symbolFontPath;
        FreeTypeRasterizer const unspaced(plain);
        EXPECT_EQ(zoomed.cellMetrics().cellHeight - unspaced.cellMetrics().cellHeight, float(spacing));
        std::ofstream(path("zoomed")) << "";
        ASSERT_TRUE(waitFor([this] {
            std::string const replies = slurp(path("replies"));
            return toldCellSizes(replies, "ReportCellSize=").size() >= 2
                && toldCellSizes(replies, "\033]7404;a=r:").size() >= 2;
        })) << slurp(path("replies"));
        expectToldTheDrawnCell(slurp(path("replies")), 2);

        EXPECT_TRUE(press(GDK_KEY_0, GDK_CONTROL_MASK));
        EXPECT_EQ(application.fontPoints, 12);
        EXPECT_EQ(application.freeTypeRasterizer->cellMetrics().cellWidth, width);
    });
}

} // namespace
} // namespace Halcyrune::Linux
