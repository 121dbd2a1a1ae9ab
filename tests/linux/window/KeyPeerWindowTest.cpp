// Keys typed with XTEST into the window and into xterm, each running the same logger under an X server of
// its own: in every mode a program sets for its keys, the window sends what xterm sends, except in the rows
// listed with their reasons. The kitty keyboard protocol's flags against the bytes its description gives,
// and the wheel in vim. Each test needs a process of its own (the application record lives for the
// process): CTest runs them that way.

#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "WindowFixture.h"
#include "app/VirtualDisplay.h"
#include "linux/Application.h"
#include "runtime/Snapshot.h"
#include "runtime/TerminalSession.h"
#include "text/CellGrid.h"
#include "vt/Terminal.h"

// From GDK's X11 backend; its header brings Xlib's macros, which clash with the test framework's names.
extern "C" unsigned long gdk_x11_surface_get_xid(GdkSurface* surface);

namespace Halcyrune::Linux {
namespace {
namespace KeyPeers {

// The logger both terminals run, as `sh logger DIR MODE...`. For each mode (a printf format) it sets the
// mode and waits for the answer to a device-attributes query, so that the terminal has taken the mode
// before any key comes; then it marks ready-N and copies what it reads to log-N until done-N appears. The
// copier is gone before the next query: it would take the answer.
constexpr char loggerScript[] = R"sh(dir=$1; shift
stty raw -echo
exec 3<&0
i=0
for mode in "$@"; do
    printf "$mode\033[c"
    until [ "$(dd bs=1 count=1 2>/dev/null)" = c ]; do :; done
    cat <&3 >"$dir/log-$i" &
    : >"$dir/ready-$i"
    until [ -e "$dir/done-$i" ]; do sleep 0.05; done
    kill $!
    wait $!
    i=$((i + 1))
done
sleep 60
)sh";

// F12 ends every key's row: it sends CSI 24 ~ in each of the legacy modes, in both terminals.
constexpr char keyRowEnd[] = "\x1b[24~";

struct KeyMode {
    char const* name;
    char const* sequence; // a printf format; each mode first undoes the others
    std::function<bool(Runtime::ModeSnapshot const&)> taken;
    // What xterm is set to instead, when it lacks the mode: xterm 379 knows modifyOtherKeys 0 to 2, and
    // level 3 is level 2 with the unmodified printable keys escape-coded as well (departures below).
    char const* peerSequence = nullptr;
};

std::vector<KeyMode> const legacyModes = {
    {"normal", "\\033[?1l\\033>\\033[>4;0m",
        [](Runtime::ModeSnapshot const& m) { return !m.cursorKeys && !m.applicationKeypad && m.modifyKeys[4] == 0; }},
    {"application", "\\033[?1h\\033=",
        [](Runtime::ModeSnapshot const& m) { return m.cursorKeys && m.applicationKeypad; }},
    {"modifyOtherKeys2", "\\033[?1l\\033>\\033[>4;2m",
        [](Runtime::ModeSnapshot const& m) { return !m.cursorKeys && m.modifyKeys[4] == 2; }},
    {"modifyOtherKeys3", "\\033[>4;3m", [](Runtime::ModeSnapshot const& m) { return m.modifyKeys[4] == 3; },
        "\\033[>4;2m"},
};

// xdotool's names. None is taken by a shortcut of either terminal (Control with + - = 0, Alt with the
// arrows, Control with Page Up and Down, Shift with Page Up, Page Down and Insert, F11).
char const* const legacyKeys[] = {
    "a", "shift+a", "ctrl+a", "alt+a", "ctrl+alt+a", "z", "ctrl+z", "1", "shift+1", "ctrl+1", "alt+1", "ctrl+2",
    "ctrl+3", "ctrl+6", "ctrl+8", "ctrl+slash", "space", "shift+space", "ctrl+space", "comma", "ctrl+comma",
    "bracketleft", "ctrl+bracketleft", "semicolon", "shift+semicolon", "Return", "shift+Return", "ctrl+Return",
    "Tab", "shift+Tab", "ctrl+Tab", "BackSpace", "ctrl+BackSpace", "alt+BackSpace", "Escape", "Up", "Down",
    "shift+Up", "ctrl+Left", "Home", "End", "ctrl+End", "Insert", "Delete", "ctrl+Delete", "Prior", "Next",
    "F1", "F4", "shift+F1", "F5", "ctrl+F5", "alt+F10", "KP_Home", "KP_Up", "KP_Begin", "KP_Next", "KP_Insert",
    "KP_Delete", "KP_Enter", "KP_Add", "KP_Subtract", "KP_Multiply", "KP_Divide",
};

// Rows where the window is meant to send otherwise than xterm, with what it sends and why.
struct Departure {
    char const* mode;
    char const* key;
    char const* window;
    char const* reason;
};

// Level 3 beyond level 2: every printable key is escape-coded, unmodified or with Shift alone.
constexpr char const* levelThree = "modifyOtherKeys 3 escape-codes printable keys without modifiers too";
constexpr char const* levelThreeShift = "modifyOtherKeys 3 escape-codes Shift with a symbol, as with a letter";

Departure const legacyDepartures[] = {
    {"modifyOtherKeys3", "a", "\x1b[27;1;97~", levelThree},
    {"modifyOtherKeys3", "z", "\x1b[27;1;122~", levelThree},
    {"modifyOtherKeys3", "1", "\x1b[27;1;49~", levelThree},
    {"modifyOtherKeys3", "space", "\x1b[27;1;32~", levelThree},
    {"modifyOtherKeys3", "comma", "\x1b[27;1;44~", levelThree},
    {"modifyOtherKeys3", "bracketleft", "\x1b[27;1;91~", levelThree},
    {"modifyOtherKeys3", "semicolon", "\x1b[27;1;59~", levelThree},
    {"modifyOtherKeys3", "shift+1", "\x1b[27;2;33~", levelThreeShift},
    {"modifyOtherKeys3", "shift+semicolon", "\x1b[27;2;58~", levelThreeShift},
};

// The bytes with escapes and control characters spelled out.
std::string spelled(std::string const& bytes)
{
    std::string text;
    for (unsigned char const byte : bytes) {
        if (byte == 0x1b) {
            text += "\\e";
        } else if (byte < 0x20 || byte >= 0x7f) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", byte);
            text += hex;
        } else {
            text += char(byte);
        }
    }
    return text;
}

std::size_t countOf(std::string const& text, std::string const& part)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

// The log cut at each row's end; the rows after the last end are dropped.
std::vector<std::string> rowsOf(std::string const& log)
{
    std::vector<std::string> rows;
    std::size_t from = 0;
    for (std::size_t at = log.find(keyRowEnd); at != std::string::npos; at = log.find(keyRowEnd, from)) {
        rows.push_back(log.substr(from, at - from));
        from = at + std::string(keyRowEnd).size();
    }
    return rows;
}

bool runCommandLine(std::string const& line)
{
    char const* const argv[] = {"sh", "-c", line.c_str(), nullptr};
    gint status = -1;
    return g_spawn_sync(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr,
                        nullptr, &status, nullptr)
           && g_spawn_check_wait_status(status, nullptr);
}

// Presses the keys with the window focused, as a user at the keyboard would: the events take the
// toolkit's whole road, the input method included.
bool typeIntoHalcyrune(std::string const& keys)
{
    GdkSurface* const surface = gtk_native_get_surface(GTK_NATIVE(app().window));
    std::string const window = std::to_string(gdk_x11_surface_get_xid(surface));
    return runCommandLine("xdotool windowraise " + window + " mousemove --window " + window + " 20 20 windowfocus "
                          + window + " && xdotool key --delay 12 " + keys);
}

// The keys each followed by the row's end, as one xdotool argument list.
std::string pressesOf(std::vector<std::string> const& keys, bool withRowEnds)
{
    std::string presses;
    for (std::string const& key : keys)
        presses += key + (withRowEnds ? " F12 " : " ");
    return presses;
}

Runtime::ModeSnapshot activePaneModes()
{
    return activePane()->session->runtime().readSnapshot().modes;
}

bool haveCommand(char const* name)
{
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

class KeyPeerWindow : public WindowFixture {
protected:
    KeyPeerWindow()
    {
        m_ownDisplay = true;
        m_waitForPicture = true;
    }
    void SetUp() override
    {
        WindowFixture::SetUp();
        if (!IsSkipped() && !haveCommand("xdotool"))
            GTEST_SKIP() << "no xdotool";
        std::ofstream(path("logger")) << loggerScript;
    }

    // The window's pane runs the logger through the modes; per mode, the keys are pressed and the log read
    // once `done` says it is whole.
    std::vector<std::string> logsOfHalcyrune(std::vector<KeyMode> const& modes, std::string const& presses,
                                             std::function<bool(std::string const&)> const& done)
    {
        std::vector<std::string> program = {"/bin/sh", path("logger"), m_directory.string()};
        for (KeyMode const& mode : modes)
            program.push_back(mode.sequence);
        std::vector<std::string> logs;
        runWindow(program, [&] {
            for (std::size_t i = 0; i < modes.size(); ++i) {
                std::string const n = std::to_string(i);
                ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(path("ready-" + n)); })) << modes[i].name;
                ASSERT_TRUE(waitFor([&] { return modes[i].taken(activePaneModes()); }))
                    << modes[i].name << ": the mode is published";
                ASSERT_TRUE(typeIntoHalcyrune(presses));
                EXPECT_TRUE(waitFor([&] { return done(slurp(path("log-" + n))); }, std::chrono::seconds(20)))
                    << modes[i].name << ": the keys did not all arrive";
                logs.push_back(slurp(path("log-" + n)));
                std::ofstream(path("done-" + n));
            }
        });
        return logs;
    }

    // xterm under an X server of its own, started once per mode with the logger in that mode alone.
    std::vector<std::string> logsOfXterm(std::vector<KeyMode> const& modes, std::string const& presses,
                                         std::function<bool(std::string const&)> const& done)
    {
        VirtualDisplay display;
        if (display.name().empty()) {
            ADD_FAILURE() << "no X server for xterm";
            return {};
        }
        std::vector<std::string> logs;
        for (KeyMode const& mode : modes) {
            std::filesystem::path const directory = m_directory / (std::string("xterm-") + mode.name);
            std::filesystem::create_directories(directory);
            std::string const logger = path("logger");
            // Resources for a fair comparison: Alt sends ESC before the key, Backspace DEL and Delete
            // CSI 3 ~, modifyOtherKeys starts at 0 in its CSI 27 form, UTF-8.
            char const* const argv[] = {"xterm", "-u8", "-fa", "DejaVu Sans Mono", "-geometry", "80x24+0+0",
                "-xrm", "XTerm*metaSendsEscape: true", "-xrm", "XTerm*eightBitInput: false",
                "-xrm", "XTerm*backarrowKey: false", "-xrm", "XTerm*deleteIsDEL: false",
                "-xrm", "XTerm*modifyOtherKeys: 0", "-xrm", "XTerm*formatOtherKeys: 0",
                "-e", "/bin/sh", logger.c_str(), directory.c_str(),
                mode.peerSequence ? mode.peerSequence : mode.sequence, nullptr};
            gchar** environment = g_environ_setenv(g_get_environ(), "DISPLAY", display.name().c_str(), TRUE);
            GPid xterm = 0;
            bool const started = g_spawn_async(nullptr, const_cast<char**>(argv), environment,
                                               GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr,
                                               nullptr, &xterm, nullptr);
            g_strfreev(environment);
            if (!started) {
                ADD_FAILURE() << "xterm did not start";
                return {};
            }
            std::filesystem::path const log = directory / "log-0";
            if (!waitFor([&] { return std::filesystem::exists(directory / "ready-0"); }))
                ADD_FAILURE() << mode.name << ": xterm's logger did not start";
            else if (!runCommandLine("export DISPLAY=" + display.name()
                                     + "; w=$(xdotool search --sync --class xterm | head -n 1) && xdotool windowraise "
                                       "$w mousemove --window $w 20 20 windowfocus $w && xdotool key --delay 12 "
                                     + presses))
                ADD_FAILURE() << mode.name << ": xdotool failed against xterm";
            else if (!waitFor([&] { return done(slurp(log)); }, std::chrono::seconds(20)))
                ADD_FAILURE() << mode.name << ": the keys did not all arrive in xterm";
            logs.push_back(slurp(log));
            kill(xterm, SIGTERM);
            waitpid(xterm, nullptr, 0);
            g_spawn_close_pid(xterm);
        }
        return logs;
    }
};

TEST_F(KeyPeerWindow, EveryKeyInEveryLegacyModeSendsWhatXtermSends)
{
    if (!haveCommand("xterm"))
        GTEST_SKIP() << "no xterm to compare with";
    std::vector<std::string> const keys(std::begin(legacyKeys), std::end(legacyKeys));
    std::string const presses = pressesOf(keys, true);
    auto whole = [&](std::string const& log) { return countOf(log, keyRowEnd) >= keys.size(); };
    std::vector<std::string> const ours = logsOfHalcyrune(legacyModes, presses, whole);
    ASSERT_EQ(ours.size(), legacyModes.size());
    std::vector<std::string> const theirs = logsOfXterm(legacyModes, presses, whole);
    ASSERT_EQ(theirs.size(), legacyModes.size());
    int compared = 0;
    for (std::size_t m = 0; m < legacyModes.size(); ++m) {
        std::vector<std::string> const ourRows = rowsOf(ours[m]);
        std::vector<std::string> const theirRows = rowsOf(theirs[m]);
        ASSERT_EQ(ourRows.size(), keys.size()) << legacyModes[m].name << ": " << spelled(ours[m]);
        ASSERT_EQ(theirRows.size(), keys.size()) << legacyModes[m].name << " in xterm: " << spelled(theirs[m]);
        for (std::size_t k = 0; k < keys.size(); ++k) {
            Departure const* departure = nullptr;
            for (Departure const& listed : legacyDepartures)
                if (legacyModes[m].name == std::string(listed.mode) && keys[k] == listed.key)
                    departure = &listed;
            if (departure) {
                EXPECT_EQ(spelled(ourRows[k]), spelled(departure->window))
                    << legacyModes[m].name << " " << keys[k] << " (xterm: " << spelled(theirRows[k]) << ")";
                continue;
            }
            EXPECT_EQ(spelled(ourRows[k]), spelled(theirRows[k])) << legacyModes[m].name << " " << keys[k];
            ++compared;
        }
    }
    EXPECT_GE(compared, 100);
}

// The kitty keyboard protocol has no peer here: each flag's rows hold the bytes its description gives.
// Where the description allows a choice this encoder takes one: it writes the modifier field whenever every
// key is reported, and the event type whenever it writes that field (a press may leave both out). A
// modifier key reports the modifiers held before its own event, as the toolkit gives them with the event.
// xdotool releases the modifiers before the key they modify.
std::vector<KeyMode> const kittyModes = {
    {"flags 1", "\\033[=1u", [](Runtime::ModeSnapshot const& m) { return m.kittyFlagsPrimary == 1; }},
    {"flags 8", "\\033[=8u", [](Runtime::ModeSnapshot const& m) { return m.kittyFlagsPrimary == 8; }},
    {"flags 31", "\\033[=31u", [](Runtime::ModeSnapshot const& m) { return m.kittyFlagsPrimary == 31; }},
};

struct KittyRow {
    char const* key;
    char const* flags1; // disambiguate
    char const* flags8; // every key as an escape code, modifier keys included
    char const* flags31; // and event types, alternate keys and associated text
};

// The modifier keys' own reports, under flags 8 (presses only) and 31 (presses and releases).
#define SHIFT8 "\x1b[57441;1u"
#define CONTROL8 "\x1b[57442;1u"
#define SHIFT31(press, release) "\x1b[57441;1:1u" press "\x1b[57441;2:3u" release
#define CONTROL31(press, release) "\x1b[57442;1:1u" press "\x1b[57442;5:3u" release

KittyRow const kittyRows[] = {
    // Control with a letter is an escape code under flag 1 alone, as the description gives it.
    {"a", "a", "\x1b[97;1u", "\x1b[97;1:1;97u\x1b[97;1:3u"},
    {"shift+a", "A", SHIFT8 "\x1b[97;2u", SHIFT31("\x1b[97:65;2:1;65u", "\x1b[97;1:3u")},
    {"ctrl+a", "\x1b[97;5u", CONTROL8 "\x1b[97;5u", CONTROL31("\x1b[97;5:1u", "\x1b[97;1:3u")},
    {"ctrl+shift+x", "\x1b[120;6u", CONTROL8 "\x1b[57441;5u\x1b[120;6u",
        "\x1b[57442;1:1u\x1b[57441;5:1u\x1b[120:88;6:1u\x1b[57441;6:3u\x1b[57442;5:3u\x1b[120;1:3u"},
    {"alt+a", "\x1b[97;3u", "\x1b[57443;1u\x1b[97;3u", nullptr},
    {"ctrl+alt+a", "\x1b[97;7u", CONTROL8 "\x1b[57443;5u\x1b[97;7u", nullptr},
    {"1", "1", "\x1b[49;1u", "\x1b[49;1:1;49u\x1b[49;1:3u"},
    {"space", " ", "\x1b[32;1u", "\x1b[32;1:1;32u\x1b[32;1:3u"},
    {"ctrl+space", "\x1b[32;5u", CONTROL8 "\x1b[32;5u", CONTROL31("\x1b[32;5:1u", "\x1b[32;1:3u")},
    {"Escape", "\x1b[27u", "\x1b[27;1u", "\x1b[27;1:1u\x1b[27;1:3u"},
    // Enter, Tab and Backspace stay legacy under flag 1, so that a typed "reset" still works.
    {"Return", "\r", "\x1b[13;1u", "\x1b[13;1:1u\x1b[13;1:3u"},
    {"Tab", "\t", "\x1b[9;1u", "\x1b[9;1:1u\x1b[9;1:3u"},
    {"BackSpace", "\x7f", "\x1b[127;1u", "\x1b[127;1:1u\x1b[127;1:3u"},
    {"ctrl+Return", "\x1b[13;5u", CONTROL8 "\x1b[13;5u", CONTROL31("\x1b[13;5:1u", "\x1b[13;1:3u")},
    {"shift+Tab", "\x1b[9;2u", SHIFT8 "\x1b[9;2u", SHIFT31("\x1b[9;2:1u", "\x1b[9;1:3u")},
    {"Up", "\x1b[A", "\x1b[A", "\x1b[A\x1b[1;1:3A"},
    {"ctrl+Up", "\x1b[1;5A", CONTROL8 "\x1b[1;5A", CONTROL31("\x1b[1;5A", "\x1b[1;1:3A")},
    {"Home", "\x1b[H", "\x1b[H", "\x1b[H\x1b[1;1:3H"},
    {"Delete", "\x1b[3~", "\x1b[3~", "\x1b[3~\x1b[3;1:3~"},
    {"Next", "\x1b[6~", "\x1b[6~", "\x1b[6~\x1b[6;1:3~"},
    // F1 to F4 keep SS3 only where the key is legacy; F3 is CSI 13 ~, as CSI R is a cursor position report.
    {"F1", "\x1bOP", "\x1b[P", "\x1b[P\x1b[1;1:3P"},
    {"F3", "\x1bOR", "\x1b[13~", "\x1b[13~\x1b[13;1:3~"},
    {"shift+F3", "\x1b[13;2~", SHIFT8 "\x1b[13;2~", SHIFT31("\x1b[13;2~", "\x1b[13;1:3~")},
    {"F5", "\x1b[15~", "\x1b[15~", "\x1b[15~\x1b[15;1:3~"},
    // Under flag 1 alone an unmodified keypad key keeps its legacy bytes, as the other private-use keys do
    // (the description numbers every keypad key there).
    {"KP_Enter", "\r", "\x1b[57414;1u", "\x1b[57414;1:1u\x1b[57414;1:3u"},
    // The last row tells that the batch has arrived whole.
    {"z", "z", "\x1b[122;1u", "\x1b[122;1:1;122u\x1b[122;1:3u"},
};

#undef CONTROL31

TEST_F(KeyPeerWindow, KittyFlagsSendWhatTheProtocolDescribes)
{
    std::vector<std::vector<std::pair<std::string, std::string>>> expected(kittyModes.size());
    std::vector<std::string> keys;
    for (KittyRow const& row : kittyRows) {
        char const* const bytes[] = {row.flags1, row.flags8, row.flags31};
        for (std::size_t m = 0; m < kittyModes.size(); ++m)
            if (bytes[m])
                expected[m].push_back({row.key, bytes[m]});
    }
    // One batch per flag: the keys that flag has rows for, in order.
    std::vector<std::string> presses;
    std::vector<std::string> totals;
    for (auto const& rows : expected) {
        std::vector<std::string> names;
        std::string total;
        for (auto const& [key, bytes] : rows) {
            names.push_back(key);
            total += bytes;
        }
        presses.push_back(pressesOf(names, false));
        totals.push_back(total);
    }
    std::vector<std::string> program = {"/bin/sh", path("logger"), m_directory.string()};
    for (KeyMode const& mode : kittyModes)
        program.push_back(mode.sequence);
    runWindow(program, [&] {
        for (std::size_t m = 0; m < kittyModes.size(); ++m) {
            std::string const n = std::to_string(m);
            ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(path("ready-" + n)); })) << kittyModes[m].name;
            ASSERT_TRUE(waitFor([&] { return kittyModes[m].taken(activePaneModes()); }));
            ASSERT_TRUE(typeIntoHalcyrune(presses[m]));
            std::string const& last = expected[m].back().second;
            waitFor([&] {
                std::string const log = slurp(path("log-" + n));
                return log.size() >= totals[m].size() && log.ends_with(last);
            }, std::chrono::seconds(20));
            std::string const log = slurp(path("log-" + n));
            std::ofstream(path("done-" + n));
            // The first row that went otherwise, for the message.
            std::size_t at = 0;
            for (auto const& [key, bytes] : expected[m]) {
                if (log.compare(at, bytes.size(), bytes) != 0) {
                    ADD_FAILURE() << kittyModes[m].name << " " << key << ": expected " << spelled(bytes) << ", then "
                                  << spelled(log.substr(std::min(at, log.size()))) << " arrived";
                    break;
                }
                at += bytes.size();
            }
            EXPECT_EQ(spelled(log), spelled(totals[m])) << kittyModes[m].name;
        }
    });
}

// The text of the screen's row, without trailing blanks.
std::string screenRow(int row)
{
    std::string line;
    terminalShows([&](Terminal const& terminal) {
        for (int column = 0; terminal.grid && column < terminal.columns; ++column) {
            std::optional<Cell> const cell = terminal.grid->logicalCellValueAt(row, column);
            std::uint32_t const codePoint = cell ? cell->codePoint : 0;
            line.push_back(codePoint > 0 && codePoint < 0x80 ? char(codePoint) : ' ');
        }
        return true;
    });
    line.erase(line.find_last_not_of(' ') + 1);
    return line;
}

TEST_F(KeyPeerWindow, TheWheelScrollsVimWithTheMouseOn)
{
    if (!haveCommand("vim"))
        GTEST_SKIP() << "no vim";
    {
        std::ofstream text(path("lines"));
        for (int line = 1; line <= 300; ++line)
            text << "line " << line << "\n";
    }
    runWindow({"vim", "-u", "NONE", "-i", "NONE", "-N", "-n", "-c", "set mouse=a", path("lines")}, [&] {
        ASSERT_TRUE(waitFor([] { return screenRow(0) == "line 1"; })) << screenRow(0);
        ASSERT_TRUE(waitFor([] { return activePane()->session->runtime().readSnapshot().mouseTracking; }))
            << "vim asks for the mouse";
        // The middle of the pane's picture, in the window's X coordinates.
        GtkWidget* const picture = app().activePicture;
        graphene_point_t const middle
            = GRAPHENE_POINT_INIT(float(gtk_widget_get_width(picture)) / 2, float(gtk_widget_get_height(picture)) / 2);
        graphene_point_t inWindow {};
        ASSERT_TRUE(gtk_widget_compute_point(picture, app().window, &middle, &inWindow));
        double shiftX = 0;
        double shiftY = 0;
        gtk_native_get_surface_transform(GTK_NATIVE(app().window), &shiftX, &shiftY);
        GdkSurface* const surface = gtk_native_get_surface(GTK_NATIVE(app().window));
        std::string const window = std::to_string(gdk_x11_surface_get_xid(surface));
        // Two notches down, then one up: vim moves its view three lines a notch.
        ASSERT_TRUE(runCommandLine("xdotool windowraise " + window + " mousemove --window " + window + " "
                                   + std::to_string(int(inWindow.x + shiftX)) + " "
                                   + std::to_string(int(inWindow.y + shiftY)) + " click --delay 100 --repeat 2 5"));
        EXPECT_TRUE(waitFor([] { return screenRow(0) == "line 7"; }, std::chrono::seconds(10))) << screenRow(0);
        ASSERT_TRUE(runCommandLine("xdotool click 4"));
        EXPECT_TRUE(waitFor([] { return screenRow(0) == "line 4"; }, std::chrono::seconds(10))) << screenRow(0);
    });
}

} // namespace KeyPeers
} // namespace
} // namespace Halcyrune::Linux
