// A screen reader in a process of its own reads the pane through the accessibility bus: it finds the
// object labelled "Terminal", its text and its caret, and follows them as the program writes. Needs a
// session bus with the accessibility bus launcher behind it (CTest runs this under dbus-run-session), and
// the reader runs on the system's own Python, for which the distribution packages pyatspi.

#include <time.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "WindowFixture.h"
#include "linux/AccessibleTerminal.h"
#include "screen/RowViews.h"

namespace Halcyrune::Linux {
namespace {

// Finds the object, then writes a line whenever its text or caret changes: monotonic seconds, the
// caret and the text's first line; one for every change of text announced: "changed", its kind,
// offset and length, and the text; and one for every move of the caret announced: "caret moved" and
// its offset. Once it has read "hello" it leaves the file named by its second
// argument, and it stops at "hello world".
constexpr char const* readerScript = R"(
import sys, time
import pyatspi
from gi.repository import GLib

deadline = time.monotonic() + float(sys.argv[1])

def find(node, depth):
    try:
        if node.name == "Terminal" and node.getRoleName() == "text":
            return node
        count = node.childCount
    except Exception:
        return None
    if depth > 40:
        return None
    for i in range(count):
        try:
            child = node.getChildAtIndex(i)
        except Exception:
            continue
        found = find(child, depth + 1) if child is not None else None
        if found is not None:
            return found
    return None

terminal = None
while terminal is None and time.monotonic() < deadline:
    for application in pyatspi.Registry.getDesktop(0):
        terminal = find(application, 0) if application is not None else None
        if terminal is not None:
            break
    else:
        time.sleep(0.1)
if terminal is None:
    print("no object labelled Terminal with the role text", flush=True)
    sys.exit(1)
text = terminal.queryText()
last = None
status = 2

def announced(event):
    if event.source.name == "Terminal":
        kind = event.type.split(":")[-1]
        print("changed %s %d %d %s" % (kind, event.detail1, event.detail2, repr(event.any_data)), flush=True)

def poll():
    global last, status
    now = (text.getText(0, -1).split("\n")[0], text.caretOffset)
    if now != last:
        print("%.3f %d %s" % (time.monotonic(), now[1], now[0]), flush=True)
        last = now
        if now[0] == "hello":
            open(sys.argv[2], "w").close()
        if now[0].startswith("hello world"):
            status = 0
    if status == 0 or time.monotonic() >= deadline:
        # Announcements still on their way are taken first.
        GLib.timeout_add(300, pyatspi.Registry.stop)
        return False
    return True

def caretMoved(event):
    if event.source.name == "Terminal":
        print("caret moved %d" % event.detail1, flush=True)

pyatspi.Registry.registerEventListener(announced, "object:text-changed")
pyatspi.Registry.registerEventListener(caretMoved, "object:text-caret-moved")
GLib.timeout_add(20, poll)
pyatspi.Registry.start()
sys.exit(status)
)";
double monotonicSeconds()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

struct ReaderLine {
    double seconds = 0;
    int caret = -1;
    std::string text;
};

std::vector<ReaderLine> readerLines(std::string const& output)
{
    std::vector<ReaderLine> lines;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        ReaderLine read;
        if (!(fields >> read.seconds >> read.caret))
            continue;
        fields.get();
        std::getline(fields, read.text);
        lines.push_back(read);
    }
    return lines;
}

std::optional<ReaderLine> firstStartingWith(std::vector<ReaderLine> const& lines, std::string const& prefix)
{
    for (ReaderLine const& line : lines)
        if (line.text.rfind(prefix, 0) == 0)
            return line;
    return std::nullopt;
}

class AccessibleTerminalWindow : public WindowFixture {
protected:
    AccessibleTerminalWindow()
    {
        m_accessibility = true;
        m_waitForPicture = true;
    }
};

TEST_F(AccessibleTerminalWindow, AReaderFollowsThePaneTextAndCaret)
{
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS"))
        GTEST_SKIP() << "no session bus (run under dbus-run-session)";
    if (!std::filesystem::exists("/usr/libexec/at-spi-bus-launcher"))
        GTEST_SKIP() << "no at-spi-bus-launcher: the accessibility bus cannot start";
    ASSERT_EQ(std::system("/usr/bin/python3 -c 'import pyatspi' 2>/dev/null"), 0) << "python3-pyatspi is not installed";
    std::ofstream(path("reader.py")) << readerScript;
    std::optional<double> worldShown;
    // The second word comes once the reader has read the first, whenever the window and the reader
    // were ready.
    std::string const program = "printf hello; until [ -e '" + path("reader.ready")
        + "' ]; do sleep 0.05; done; sleep 1; printf ' world'; exec sleep 60";
    int const status = runShell(program, [&] {
        std::string const command = "/usr/bin/python3 '" + path("reader.py") + "' 25 '" + path("reader.ready") + "' >'"
            + path("reader.out") + "' 2>&1; echo $? >'" + path("reader.status") + "'";
        gchar* argv[] = {const_cast<gchar*>("/bin/sh"), const_cast<gchar*>("-c"), const_cast<gchar*>(command.c_str()),
            nullptr};
        GError* error = nullptr;
        ASSERT_TRUE(g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &error))
            << (error ? error->message : "");
        EXPECT_TRUE(waitFor([&] {
            if (!worldShown && terminalShows([](Terminal const& terminal) {
                    return Screen::absoluteRowText(terminal, Screen::historyRowCount(terminal), terminal.columns)
                        == "hello world";
                }))
                worldShown = monotonicSeconds();
            return std::filesystem::exists(path("reader.status"));
        })) << "the reader did not finish";
    });
    EXPECT_EQ(status, 0);
    std::string const output = slurp(path("reader.out"));
    EXPECT_EQ(slurp(path("reader.status")), "0\n") << output;
    std::vector<ReaderLine> const lines = readerLines(output);
    std::optional<ReaderLine> const hello = firstStartingWith(lines, "hello");
    ASSERT_TRUE(hello.has_value()) << output;
    EXPECT_EQ(hello->text, "hello") << output;
    EXPECT_EQ(hello->caret, 5) << output;
    std::optional<ReaderLine> const world = firstStartingWith(lines, "hello world");
    ASSERT_TRUE(world.has_value()) << output;
    EXPECT_EQ(world->caret, 11) << output;
    ASSERT_TRUE(worldShown.has_value());
    EXPECT_LT(world->seconds - *worldShown, 1.0) << output;
    // The second word is announced as what came, where it came: after "hello", not the whole text again.
    EXPECT_NE(output.find("changed insert 5 6 ' world'"), std::string::npos) << output;
    EXPECT_EQ(output.find("changed insert -"), std::string::npos) << output;
    // A reader that follows the caret by its announcements, not by asking, is told where it went.
    EXPECT_NE(output.find("caret moved 11"), std::string::npos) << output;
}

// What the reader is told is no picture: moving the caret and the selection it reads makes the window
// paint nothing, so that it never takes a frame from the pane's own drawing. No reader is needed for it.
using AccessibleTerminalPainting = WindowFixture;

TEST_F(AccessibleTerminalPainting, WhatTheReaderIsToldMakesTheWindowPaintNothing)
{
    writeConfiguration("[cursor]\nblink = false\n");
    int const status = runShell("printf hello; exec sleep 60", [&] {
        ASSERT_TRUE(waitFor([&] {
            return pictureReady() && terminalShows([](Terminal const& terminal) {
                return Screen::absoluteRowText(terminal, Screen::historyRowCount(terminal), terminal.columns) == "hello";
            });
        }));
        // Long enough for the last publication, its announcement and the first picture's later whole
        // paints to be over.
        ASSERT_TRUE(waitForWindowPaint());
        waitFor([] { return false; }, std::chrono::milliseconds(1000));
        GdkFrameClock* const clock = gtk_widget_get_frame_clock(app().window);
        int paints = 0;
        gulong const handler
            = g_signal_connect_swapped(clock, "paint", G_CALLBACK(+[](int* count) { ++*count; }), &paints);
        Accessibility::Snapshot told;
        {
            Runtime::TerminalSession::ModelReadScope scope(*activePane()->session);
            told = Accessibility::snapshot(activePane()->session->terminal(), 0, nullptr);
        }
        for (std::uint32_t const caret : {0u, 3u}) {
            told.caret = caret;
            Accessibility::updateTerminal(app().accessibleTerminal, told, {0, 0}, {8, 16});
            waitFor([] { return false; }, std::chrono::milliseconds(300));
        }
        told.selectionStart = 1;
        told.selectionEnd = 4;
        Accessibility::updateTerminal(app().accessibleTerminal, told, {0, 0}, {8, 16});
        waitFor([] { return false; }, std::chrono::milliseconds(300));
        g_signal_handler_disconnect(clock, handler);
        EXPECT_EQ(paints, 0);
    });
    EXPECT_EQ(status, 0);
}

} // namespace
} // namespace Halcyrune::Linux
