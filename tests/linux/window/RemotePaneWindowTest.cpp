// A remote pane in a real window: the loopback host runs the program on a PTY behind a Unix socket in
// the test's directory, the window's first pane is attached to it, the host's screen is drawn from the
// replica by both renderers, and typed keys reach the program on the host. One window per process, as
// in the other window tests.

#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "WindowFixture.h"
#include "linux/Application.h"
#include "linux/Fonts.h"
#include "linux/KeyInput.h"
#include "linux/PaneDrawing.h"
#include "linux/PaneGeometry.h"
#include "linux/PointerInput.h"
#include "linux/TonePlayer.h"
#include "linux/VisiblePanes.h"
#include "media/RichTextTypography.h"
#include "protocol/ClientAttachment.h"
#include "protocol/SyncClientCore.h"
#include "protocol/RemoteSession.h"
#include "runtime/RemotePaneLink.h"
#include "runtime/TerminalSession.h"

// The X11 window of a surface, declared here: the X11 headers' macros clash with names in this batch.
extern "C" unsigned long gdk_x11_surface_get_xid(GdkSurface* surface);

namespace Halcyrune::Linux {
namespace {

constexpr Rgb green {0, 255, 0};
constexpr Rgb red {255, 0, 0};
// A 2 × 2 PNG of red pixels, base64.
constexpr char redSquare[] = "iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAEElEQVR4nGP4z8AARAwQCgAf7gP9i18U1AAAAABJRU5ErkJggg==";

bool press(unsigned keyval, unsigned state, unsigned keycode)
{
    bool const taken = onKeyPressed(nullptr, keyval, keycode, state, nullptr);
    onKeyReleased(nullptr, keyval, keycode, state, nullptr);
    return taken;
}

// Draws the active pane and reads its first cell.
bool drawnFirstCellShows(Rgb colour)
{
    LinuxPane& pane = *activePane();
    renderPaneInto(pane, pane.picture, nullptr);
    return firstCellShows(pane.picture, colour);
}

Session::RemoteSessionCore* remoteCore()
{
    LinuxPane* const pane = activePane();
    Runtime::TerminalSession::RemotePaneLink* const link = pane && pane->session ? pane->session->remoteLink() : nullptr;
    return link ? &link->core() : nullptr;
}

// Resizes the window (as a user dragging its edge would) by whole cells so that the active pane gets this
// grid; false when xdotool could not do it.
bool resizeWindowToCells(int columns, int rows)
{
    LinuxPane const& pane = *activePane();
    GdkSurface* const surface = gtk_native_get_surface(GTK_NATIVE(app().window));
    int const scale = std::max(app().deviceScale, 1);
    int const width = gdk_surface_get_width(surface) + (columns - pane.columns) * app().rasterContext.cellWidth() / scale;
    int const height = gdk_surface_get_height(surface) + (rows - pane.rows) * app().rasterContext.cellHeight() / scale;
    std::string const command = "xdotool windowsize " + std::to_string(gdk_x11_surface_get_xid(surface)) + " "
                                + std::to_string(width) + " " + std::to_string(height);
    return std::system(command.c_str()) == 0;
}

void typeText(std::string_view text)
{
    for (char c : text)
        EXPECT_TRUE(press(gdk_unicode_to_keyval(static_cast<unsigned char>(c)), 0, 0)) << c;
}

// Files as a drop onto the pane hands them.
bool dropFiles(LinuxPane& pane, std::vector<std::string> const& paths)
{
    std::vector<GFile*> files;
    for (std::string const& path : paths)
        files.push_back(g_file_new_for_path(path.c_str()));
    GValue value = G_VALUE_INIT;
    g_value_init(&value, GDK_TYPE_FILE_LIST);
    g_value_take_boxed(&value, gdk_file_list_new_from_array(files.data(), files.size()));
    bool const taken = onFileDrop(nullptr, &value, 0, 0, &pane);
    g_value_unset(&value);
    for (GFile* file : files)
        g_object_unref(file);
    return taken;
}

std::string banner()
{
    GtkWidget* const label = app().linkBanner;
    return label && gtk_widget_get_visible(label) ? gtk_label_get_text(GTK_LABEL(label)) : "";
}

class RemotePaneWindow : public WindowFixture {
protected:
    RemotePaneWindow()
    {
        m_ownDisplay = true;
        // The player writes to no sound card, and counts what it wrote.
        setenv("HALCYRUNE_SOUND_DEVICE", "null", 1);
    }
    ~RemotePaneWindow() override
    {
        if (m_control >= 0)
            ::close(m_control);
        if (m_host > 0) {
            ::kill(m_host, SIGCONT);
            ::kill(m_host, SIGTERM);
            ::waitpid(m_host, nullptr, 0);
        }
    }

    // The loopback host with `script` under sh, its socket and log in the test's directory; a split
    // on the host runs `splitScript`.
    void startHost(std::string const& script, std::string const& splitScript = {})
    {
        std::vector<std::string> words {HALCYRUNE_LOOPBACK_HOST, "--socket", path("host.sock"), "--log",
                                        path("host.log")};
        if (!splitScript.empty())
            words.insert(words.end(), {"--split", splitScript});
        words.insert(words.end(), {"--", "sh", "-c", script});
        std::vector<char*> argv;
        for (std::string& word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        GError* error = nullptr;
        // The host ends when its standard input does; the test holds it open.
        ASSERT_TRUE(g_spawn_async_with_pipes(m_directory.c_str(), argv.data(), nullptr, G_SPAWN_DO_NOT_REAP_CHILD,
                                             nullptr, nullptr, &m_host, &m_control, nullptr, nullptr, &error))
            << (error ? error->message : "");
        ASSERT_TRUE(waitFor([this] { return hostLog().find("ready") != std::string::npos; }));
    }

    std::string hostLog() const { return slurp(path("host.log")); }
    std::vector<std::string> hostLines(std::string const& prefix) const
    {
        std::vector<std::string> lines;
        std::istringstream in(hostLog());
        for (std::string line; std::getline(in, line);)
            if (line.starts_with(prefix))
                lines.push_back(line);
        return lines;
    }

    int attach(std::string const& socket, std::function<void()> scenario)
    {
        m_launch.attachSocket = socket;
        app().launchArguments = &m_launch;
        return runWindow(std::move(scenario));
    }

    void tellHost(std::string const& line) const
    {
        std::string const text = line + "\n";
        ASSERT_EQ(::write(m_control, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }

    GPid m_host = 0;
    int m_control = -1;
};

TEST_F(RemotePaneWindow, TheHostPaneIsDrawnTypedIntoResizedAndComesBackAfterTheHostStalls)
{
    startHost("printf '\\033[38;2;0;255;0mhello\\033='; stty raw -echo; dd bs=1 count=6 > K; "
              "dd bs=1 count=3 > L 2>/dev/null; dd bs=1 count=1 > /dev/null 2>&1; stty size > S; exec cat > /dev/null");
    attach(path("host.sock"), [this] {
        // Both renderers draw the replica; the keypad mode came with the host's screen.
        ASSERT_TRUE(app().vulkanReady) << "the graphics renderer did not start on lavapipe";
        ASSERT_TRUE(waitFor([] { return drawnFirstCellShows(green); }))
            << hostLog() << "state " << int(remoteCore() ? remoteCore()->state : Session::State {}) << " " << banner();
        app().vulkanReady = false;
        EXPECT_TRUE(waitFor([] { return drawnFirstCellShows(green); }));
        // The keys are encoded in the modes the runtime published, which may trail the replica's own.
        ASSERT_TRUE(waitFor([] { return activePane()->session->runtime().readSnapshot().modes.applicationKeypad; }));

        // The program sets no title: the window's names the host's directory (the test's, which is also
        // home) and program, as the host reported them.
        auto const title = [] { return std::string(gtk_window_get_title(GTK_WINDOW(app().window))); };
        EXPECT_TRUE(waitFor([&] { return title().starts_with("~ — sh — "); })) << title();

        EXPECT_TRUE(press(GDK_KEY_a, 0, 38));
        EXPECT_TRUE(press(GDK_KEY_c, GDK_CONTROL_MASK, 54));
        EXPECT_TRUE(press(GDK_KEY_KP_Enter, 0, 104));
        EXPECT_TRUE(press(GDK_KEY_Return, 0, 36));
        EXPECT_EQ(waitForBytes(path("K"), 6), "a\x03\033OM\r");

        // The host stops answering what is typed: the banner says so, and keys typed meanwhile reach the
        // program once each, in order, when it is back.
        ::kill(m_host, SIGSTOP);
        EXPECT_TRUE(press(GDK_KEY_x, 0, 53));
        EXPECT_TRUE(waitFor([] { return banner() == "Reconnecting — The host stopped answering."; })) << banner();
        EXPECT_TRUE(press(GDK_KEY_y, 0, 29));
        ::kill(m_host, SIGCONT);
        EXPECT_TRUE(waitFor([] { return remoteCore() && remoteCore()->state == Session::State::connected; }));
        EXPECT_TRUE(press(GDK_KEY_z, 0, 52));
        EXPECT_EQ(waitForBytes(path("L"), 3), "xyz") << hostLog();
        EXPECT_EQ(banner(), "");
        EXPECT_EQ(hostLines("input ").size(), 7u) << hostLog();

        // The window made 100 × 30 cells: the pane's new grid goes to the host as the client screen's size.
        ASSERT_TRUE(resizeWindowToCells(100, 30));
        ASSERT_TRUE(waitFor([] { return activePane()->columns == 100 && activePane()->rows == 30; }))
            << activePane()->columns << " x " << activePane()->rows;
        auto const screen = [] {
            Protocol::Sync::ClientConnection const* connection = remoteCore()->syncCore->attachment->current.get();
            return connection ? std::pair<int, int>(connection->identity.facts.screenValues[0],
                                                    connection->identity.facts.screenValues[1])
                              : std::pair<int, int>();
        };
        EXPECT_EQ(screen(), std::pair(100, 30));
        // The host's pseudo-terminal takes it: what runs there sees the new size.
        EXPECT_TRUE(waitFor([this] { return hostLog().find("facts 100 30") != std::string::npos; })) << hostLog();
        EXPECT_TRUE(press(GDK_KEY_Return, 0, 36));
        EXPECT_EQ(waitForBytes(path("S"), 7), "30 100\n") << hostLog();

        // A host that answers a probe while this side is too busy to read it (a loaded machine) is not
        // lost: its answer, already here, is read before the probe's deadline is judged.
        Protocol::Sync::ClientConnection& connection = *remoteCore()->syncCore->attachment->current;
        connection.settings.silenceFloor = 300'000;
        std::uint64_t const channels = remoteCore()->channelCounter;
        ::kill(m_host, SIGSTOP);
        EXPECT_TRUE(press(GDK_KEY_q, 0, 24));
        EXPECT_TRUE(waitFor([&] { return connection.probesSent != 0; })) << hostLog();
        ::kill(m_host, SIGCONT);
        g_usleep(1'000'000);
        waitFor([] { return false; }, std::chrono::milliseconds(500));
        EXPECT_EQ(remoteCore()->state, Session::State::connected) << banner();
        EXPECT_EQ(remoteCore()->channelCounter, channels);
    });
}

// The pane's typography as the host logs it: its cell size and face count.
std::string typographyLine()
{
    std::shared_ptr<RichText::TypographyFacts const> const facts = activePane()->session->typographyFacts();
    return facts ? " " + std::to_string(facts->cellWidth) + " " + std::to_string(facts->cellHeight) + " faces "
                       + std::to_string(facts->faceCount)
                 : "none";
}

// The typography line of the cells the pane draws: their size in 1/64 pixel, what the host lays rich text
// out with and tells its programs.
std::string drawnCellLine()
{
    Rendering::CellMetrics const cell = currentRasterizer().cellMetrics();
    return " " + std::to_string(std::lround(cell.cellWidth * 64)) + " " + std::to_string(std::lround(cell.cellHeight * 64))
        + " faces ";
}

TEST_F(RemotePaneWindow, AHostImageIsDrawnAndKeptAcrossAReconnect)
{
    startHost(std::string("printf '\\033_Gf=100,a=T;") + redSquare + "\\033\\\\'; exec cat");
    attach(path("host.sock"), [this] {
        ASSERT_TRUE(waitFor([] { return drawnFirstCellShows(red); })) << hostLog();
        // The window's typography and the faces measured with it reached the host.
        auto const published = [this](std::size_t count) {
            auto const lines = hostLines("typography ");
            return lines.size() == count && lines.back().ends_with(typographyLine())
                && hostLines("proportional faces ").size() == count;
        };
        EXPECT_TRUE(waitFor([&] { return published(1); })) << typographyLine() << "\n" << hostLog();
        EXPECT_EQ(typographyLine().rfind(drawnCellLine(), 0), 0u) << typographyLine();
        app().vulkanReady = false;
        EXPECT_TRUE(waitFor([] { return drawnFirstCellShows(red); }));
        EXPECT_EQ(hostLines("image want").size(), 1u) << hostLog();

        // A new connection finds the image already in the pane's terminal and does not ask for it again.
        tellHost("close 10");
        ASSERT_TRUE(waitFor([] { return remoteCore()->state == Session::State::reconnecting; }));
        auto const heldAgain = [] {
            Protocol::Sync::ClientConnection const* connection = remoteCore()->syncCore->attachment->current.get();
            if (remoteCore()->state != Session::State::connected || !connection || connection->panes.empty())
                return false;
            Protocol::Sync::ImageReplica const* images = connection->panes.front().images.get();
            return images && images->bindingCount == 1 && images->holds(images->bindings[0]);
        };
        ASSERT_TRUE(waitFor(heldAgain)) << hostLog();
        EXPECT_TRUE(waitFor([] { return drawnFirstCellShows(red); }));
        EXPECT_EQ(hostLines("resumed").size(), 1u) << hostLog();
        EXPECT_EQ(hostLines("image want").size(), 1u) << hostLog();
        // The new connection is told them again.
        EXPECT_TRUE(waitFor([&] { return published(2); })) << hostLog();
        // Zooming in changes both (equal faces would not be sent again), and the host hears of it.
        EXPECT_TRUE(press(GDK_KEY_equal, GDK_CONTROL_MASK, 21));
        ASSERT_TRUE(waitFor([&] { return published(3); })) << typographyLine() << "\n" << hostLog();
        EXPECT_NE(hostLines("typography ")[1], hostLines("typography ")[2]);
        EXPECT_EQ(typographyLine().rfind(drawnCellLine(), 0), 0u) << typographyLine();
    });
}

// The host's program puts "PASTED" on the clipboard with OSC 52, then, at a key, rings the bell, plays a
// note and reads the clipboard back the same way: the display's clipboard holds it, the bell rings in the
// window, the note plays where the settings let programs reach outside the terminal, and the read is
// answered as the read policy says.
class RemotePaneClipboard : public RemotePaneWindow {
protected:
    void run(std::string const& policy, std::string const& answer)
    {
        // Sound is the program's only where effects outside the terminal are allowed, as for a local one.
        bool const sounds = policy == "allow";
        writeConfiguration("[security]\nclipboard_read = \"" + policy + "\"\n"
                           + (sounds ? "[capabilities.local]\nhost_escaping = \"allow\"\n" : ""));
        startHost("stty raw -echo; printf '\\033]52;c;UEFTVEVE\\007'; dd bs=1 count=1 > /dev/null 2>&1; "
                  "printf '\\007\\033[5;8;1,~\\033]52;c;?\\007'; head -c " + std::to_string(answer.size()) + " > R; exec cat > /dev/null");
        attach(path("host.sock"), [&] {
            ASSERT_TRUE(waitFor([] { return gdk_clipboard_is_local(gtk_widget_get_clipboard(app().window)); }))
                << hostLog();
            std::string const command = "xclip -o -selection clipboard > " + path("X") + " 2>/dev/null &";
            ASSERT_EQ(std::system(command.c_str()), 0);
            EXPECT_TRUE(waitFor([&] { return slurp(path("X")) == "PASTED"; })) << slurp(path("X"));

            // The bell the program rings before it reads goes where a local program's goes.
            int bells = 0;
            app().loopHooks.errorBell = [&bells] { ++bells; };
            EXPECT_TRUE(press(GDK_KEY_a, 0, 38));
            EXPECT_EQ(waitForBytes(path("R"), answer.size()), answer) << hostLog();
            EXPECT_TRUE(waitFor([&] { return bells == 1; })) << hostLog();
            // So does its sound, a quarter second of one note, through the pane's player when allowed.
            EXPECT_EQ(hostLines("sound effect 1 notes of 250 ms").size(), 1u) << hostLog();
            std::uint64_t const frames = sounds ? 11025 : 0;
            waitFor([&] { return TonePlayer::shared().framesWritten() != 0; }, std::chrono::milliseconds(sounds ? 5000 : 300));
            TonePlayer::shared().waitUntilIdle();
            EXPECT_EQ(TonePlayer::shared().framesWritten(), frames);
        });
    }
};

TEST_F(RemotePaneClipboard, TheHostWritesTheClipboardAndADeniedReadGetsNoData)
{
    run("deny", "\033]52;c;\007");
}

TEST_F(RemotePaneClipboard, AnAllowedReadOfTheHostGetsTheClipboardText)
{
    run("allow", "\033]52;c;UEFTVEVE\007");
}

// The active pane's first row, as far as `length` characters.
std::string firstRow(std::size_t length, int rows = 1)
{
    std::string line;
    terminalShows([&](Terminal const& terminal) {
        for (int row = 0; terminal.grid && row < std::min(rows, terminal.rows); ++row)
            for (int column = 0; column < terminal.columns && line.size() < length; ++column) {
                std::optional<Cell> const cell = terminal.grid->logicalCellValueAt(row, column);
                std::uint32_t const codePoint = cell ? cell->codePoint : 0;
                line.push_back(codePoint > 0 && codePoint < 0x80 ? char(codePoint) : ' ');
            }
        return true;
    });
    return line;
}

// The active pane's rows joined, as far as `length` characters.
std::string shownText(std::size_t length)
{
    return firstRow(length, std::numeric_limits<int>::max());
}

// The split key asks the host, whose new pane appears beside the first one with its own program's screen
// and keys; a press on either pane focuses it on the host too; the close key asks the host to end the
// focused one, and the window is back to one pane.
TEST_F(RemotePaneWindow, AHostSplitShowsTheNewHostPaneAndClosingItEndsItsProgram)
{
    writeConfiguration("[keys]\n\"ctrl+shift+space\" = \"toggle_beam\"\n");
    startHost("exec cat", "printf second; stty raw -echo; dd bs=1 count=2 > T 2>/dev/null; stty size > Z; exec cat > /dev/null");
    attach(path("host.sock"), [this] {
        ASSERT_TRUE(waitFor([] { return remoteCore() && remoteCore()->structureRevision != 0; })) << hostLog();
        LinuxPane* const first = activePane();
        EXPECT_TRUE(press(GDK_KEY_D, GDK_CONTROL_MASK | GDK_SHIFT_MASK, 40));
        ASSERT_TRUE(waitFor([&] { return app().panesById.size() == 2 && activePane() != first; })) << hostLog();
        EXPECT_EQ(hostLines("split ").size(), 1u) << hostLog();
        ASSERT_TRUE(waitFor([] { return firstRow(6) == "second"; })) << firstRow(6) << "\n" << hostLog();
        // The window's title and the tab's label name the new pane's program and directory, as its host
        // reported them.
        auto const title = [] { return std::string(gtk_window_get_title(GTK_WINDOW(app().window))); };
        auto const tabLabel = [] {
            GtkWidget* const button = gtk_widget_get_first_child(app().tabBox);
            char const* const label = button && GTK_IS_BUTTON(button) ? gtk_button_get_label(GTK_BUTTON(button)) : nullptr;
            return std::string(label ? label : "");
        };
        EXPECT_TRUE(waitFor([&] { return title().starts_with("~ — sh — ") && tabLabel() == "~ — sh"; }))
            << title() << " / " << tabLabel();
        // The new pane's grid reaches its host pane: what runs there sees the size drawn here (the window's
        // one follower pane is the one whose facts came last).
        auto const sizeHeard = [this] {
            LinuxPane const& pane = *activePane();
            std::string const size = " " + std::to_string(pane.columns) + " " + std::to_string(pane.rows);
            std::vector<std::string> const heard = hostLines("pane facts ");
            return !heard.empty() && heard.back().ends_with(size);
        };
        EXPECT_TRUE(waitFor(sizeHeard)) << activePane()->columns << "x" << activePane()->rows << "\n" << hostLog();
        EXPECT_TRUE(press(GDK_KEY_o, 0, 32));
        EXPECT_TRUE(press(GDK_KEY_k, 0, 45));
        EXPECT_EQ(waitForBytes(path("T"), 2), "ok") << hostLog();
        EXPECT_EQ(waitForBytes(path("Z"), 5), std::to_string(activePane()->rows) + " " + std::to_string(activePane()->columns) + "\n");

        // A press on the other pane focuses it here and on the host.
        LinuxPane* const second = activePane();
        focusPaneFromEvent(first);
        EXPECT_EQ(activePane(), first);
        EXPECT_TRUE(waitFor([this] { return hostLines("call pane.focus").size() == 1; })) << hostLog();
        focusPaneFromEvent(second);
        EXPECT_TRUE(waitFor([this] { return hostLines("call pane.focus").size() == 2; })) << hostLog();

        // Ctrl+Shift+Z zooms the focused pane here and on the host; pressed again, the other comes back.
        int const beside = activePane()->rows;
        EXPECT_TRUE(press(GDK_KEY_Z, GDK_CONTROL_MASK | GDK_SHIFT_MASK, 52));
        EXPECT_TRUE(waitFor([this] { return hostLines("call pane.zoom").size() == 1; })) << hostLog();
        EXPECT_EQ(visiblePanes(app()).size(), 1u);
        EXPECT_TRUE(waitFor([&] { return activePane()->rows > beside; })) << activePane()->rows;
        EXPECT_TRUE(press(GDK_KEY_Z, GDK_CONTROL_MASK | GDK_SHIFT_MASK, 52));
        EXPECT_TRUE(waitFor([this] { return hostLines("call pane.zoom").size() == 2; })) << hostLog();
        EXPECT_TRUE(waitFor([&] { return visiblePanes(app()).size() == 2 && activePane()->rows == beside; }));

        // "Host Sessions" in the palette lists the host's sessions in the palette, the first pane's first
        // (it has the lower number); choosing it focuses that pane, here and on the host.
        EXPECT_TRUE(press(GDK_KEY_space, GDK_CONTROL_MASK | GDK_SHIFT_MASK, 65));
        typeText("host sessions");
        EXPECT_TRUE(press(GDK_KEY_Return, 0, 36));
        EXPECT_TRUE(waitFor([] { return app().palette.state.open && app().palette.drillId == "host_sessions"; }))
            << hostLog();
        EXPECT_EQ(hostLines("call host.sessions.subscribe").size(), 1u) << hostLog();
        ASSERT_EQ(app().palette.state.rows.size(), 2u);
        EXPECT_TRUE(app().palette.state.rows[0].label.starts_with("Session ")) << app().palette.state.rows[0].label;
        EXPECT_TRUE(press(GDK_KEY_Return, 0, 36));
        EXPECT_FALSE(app().palette.state.open);
        EXPECT_EQ(activePane(), first);
        EXPECT_TRUE(waitFor([this] { return hostLines("call pane.focus").size() == 3; })) << hostLog();

        // A file dropped on the pane lands on the host, and the path it landed at is pasted; so does a
        // file pasted from the clipboard.
        std::string const dropped = path("drop me.txt");
        std::ofstream(dropped) << "dropped bytes";
        EXPECT_TRUE(dropFiles(*first, {dropped}));
        EXPECT_TRUE(waitFor([this] { return hostLines("paste file drop me.txt 13 landed").size() == 1; })) << hostLog();
        EXPECT_EQ(slurp(path("pasted-drop me.txt")), "dropped bytes");
        EXPECT_TRUE(waitFor([&] { return shownText(4000).find("pasted-drop\\ me.txt") != std::string::npos; }))
            << shownText(4000);
        GFile* copied = g_file_new_for_path(dropped.c_str());
        GdkFileList* const list = gdk_file_list_new_from_array(&copied, 1);
        gdk_clipboard_set(gtk_widget_get_clipboard(app().window), GDK_TYPE_FILE_LIST, list);
        g_boxed_free(GDK_TYPE_FILE_LIST, list);
        g_object_unref(copied);
        EXPECT_TRUE(press(GDK_KEY_V, GDK_CONTROL_MASK | GDK_SHIFT_MASK, 55));
        EXPECT_TRUE(waitFor([this] { return hostLines("paste file drop me.txt 13 landed").size() == 2; })) << hostLog();
        focusPaneFromEvent(second);

        EXPECT_TRUE(press(GDK_KEY_W, GDK_CONTROL_MASK | GDK_SHIFT_MASK, 25));
        EXPECT_TRUE(waitFor([this] { return hostLines("closed ").size() == 1; })) << hostLog();
        EXPECT_TRUE(waitFor([] { return app().panesById.size() == 1; }));
        EXPECT_EQ(activePane(), first);

        // The host dies with the split pane in front: every pane of the link says so at once, and the
        // window is back on the host that comes in its place.
        // Split the other way, then the window made larger: the new pane's host pane follows each size.
        EXPECT_TRUE(press(GDK_KEY_E, GDK_CONTROL_MASK | GDK_SHIFT_MASK, 26));
        ASSERT_TRUE(waitFor([&] { return app().panesById.size() == 2 && activePane() != first; })) << hostLog();
        EXPECT_TRUE(waitFor(sizeHeard)) << activePane()->columns << "x" << activePane()->rows << "\n" << hostLog();
        int const columns = activePane()->columns;
        ASSERT_TRUE(resizeWindowToCells(columns + 6, activePane()->rows + 2));
        EXPECT_TRUE(waitFor([&] { return activePane()->columns > columns && sizeHeard(); }))
            << activePane()->columns << "x" << activePane()->rows << "\n" << hostLog();
        ::kill(m_host, SIGKILL);
        ::waitpid(std::exchange(m_host, 0), nullptr, 0);
        std::string const lost = "Reconnecting — No connection to the host is available.";
        EXPECT_TRUE(waitFor([&] { return banner() == lost; }, std::chrono::seconds(1))) << banner();
        for (auto const& [id, pane] : app().panesById)
            EXPECT_EQ(pane->linkBanner, lost) << id;
        // The panes keep the host's last screens, and the title the facts that came with them.
        updateWindowTitle();
        EXPECT_TRUE(title().starts_with("~ — sh — ")) << title();
        ::close(std::exchange(m_control, -1));
        startHost("printf again; exec cat");
        EXPECT_TRUE(waitFor([] { return remoteCore() && remoteCore()->state == Session::State::connected; }));
        EXPECT_TRUE(waitFor([] { return app().panesById.size() == 1 && banner().empty(); })) << banner();
        // The pane the new host holds shows that host's screen, not the one the dead host left.
        EXPECT_TRUE(waitFor([] { return firstRow(5) == "again"; })) << firstRow(5);
    });
}

// The shown window, other than the main one, whose label reads `text`; null when there is none.
GtkWindow* questionWindow(std::string const& text)
{
    std::function<bool(GtkWidget*)> const holds = [&](GtkWidget* widget) {
        if (GTK_IS_LABEL(widget) && text == gtk_label_get_text(GTK_LABEL(widget)))
            return true;
        for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child))
            if (holds(child))
                return true;
        return false;
    };
    GListModel* const toplevels = gtk_window_get_toplevels();
    for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
        auto* const window = static_cast<GtkWindow*>(g_list_model_get_item(toplevels, i));
        g_object_unref(window); // the toplevels list keeps it
        if (GTK_WIDGET(window) != app().window && gtk_widget_get_visible(GTK_WIDGET(window)) && holds(GTK_WIDGET(window)))
            return window;
    }
    return nullptr;
}

GtkButton* buttonIn(GtkWidget* widget, std::string const& label)
{
    if (GTK_IS_BUTTON(widget) && gtk_button_get_label(GTK_BUTTON(widget)) && label == gtk_button_get_label(GTK_BUTTON(widget)))
        return GTK_BUTTON(widget);
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child))
        if (GtkButton* const found = buttonIn(child, label))
            return found;
    return nullptr;
}

// Whether the first cell of the pane as the window shows it (its last frame, not one drawn for the test)
// takes a new colour of the host's clock `times` times, each within `deadline` of the one before. Every
// tick of the clock has a colour of its own (red falling as green rises), so a frame that merges ticks
// still shows a change: with two colours, frames two ticks apart would show the same one each time.
bool shownColourKeepsChanging(int times, std::chrono::milliseconds deadline,
                               std::chrono::milliseconds firstDeadline)
{
    // The cell's middle pixel when it holds one of the clock's colours, else none.
    auto const shown = []() -> std::optional<Rgb> {
        int const x = app().rasterContext.cellWidth() / 2, y = app().rasterContext.cellHeight() / 2;
        PicturePixels const pixels = pictureCorner(app().activePicture, x + 1, y + 1);
        if (x >= pixels.width || y >= pixels.height)
            return std::nullopt;
        Rgb const colour = pixels.at(x, y);
        if (colour[0] + colour[1] != 255 || colour[2] != 0)
            return std::nullopt;
        return colour;
    };
    std::optional<Rgb> last;
    auto const changed = [&] {
        std::optional<Rgb> const now = shown();
        if (!now || now == last)
            return false;
        last = now;
        return true;
    };
    for (int change = 0; change <= times; ++change)
        if (!waitFor(changed, change == 0 ? firstDeadline : deadline))
            return false;
    return true;
}

// What the host's program writes on its own is drawn as it arrives, by both renderers, with no event on
// this side (the caret does not blink, so no step of it draws the cell): a clock started by a key gives
// the first cell a new colour every 100 ms. Then a host's
// consent question is asked in a dialog; each way of answering it reaches the host as its decision, and
// the dialog goes away.
TEST_F(RemotePaneWindow, HostOutputIsDrawnAsItArrivesAndAConsentQuestionIsAnsweredFromItsDialog)
{
    startHost("stty raw -echo; dd bs=1 count=1 > /dev/null 2>&1; i=0; while [ $i -lt 400 ]; do i=$((i + 1)); "
              "r=$((i * 7 % 256)); printf '\\033[H\\033[48;2;%s;%s;0m \\033[m' $r $((255 - r)); "
              "sleep 0.1; done; exec cat");
    writeConfiguration("[cursor]\nblink = false\n");
    attach(path("host.sock"), [this] {
        ASSERT_TRUE(waitFor([] { return remoteCore() && remoteCore()->state == Session::State::connected; }));
        ASSERT_TRUE(app().vulkanReady) << "the graphics renderer did not start on lavapipe";
        EXPECT_TRUE(press(GDK_KEY_Return, 0, 36));
        // The host's shell may take seconds to start its clock on a loaded machine. Then a loaded machine
        // may merge ticks into one frame, but each frame comes within two seconds (a sanitizer build on
        // lavapipe takes over one for a frame there).
        EXPECT_TRUE(shownColourKeepsChanging(6, std::chrono::seconds(2), std::chrono::seconds(30))) << hostLog();
        app().vulkanReady = false;
        EXPECT_TRUE(shownColourKeepsChanging(6, std::chrono::seconds(2), std::chrono::seconds(2))) << hostLog();

        struct Case {
            char const* name;
            char const* button; // null: the dialog is closed
            char const* logged;
        };
        for (Case const& step : {Case {"laptop wants to attach", "Allow Once", "consent attach 1 once"},
                                 Case {"tablet wants to attach", "Deny", "consent attach 2 deny"},
                                 Case {"phone wants to attach", nullptr, "consent attach 3 unshown"}}) {
            tellHost(std::string("consent ") + step.name);
            GtkWindow* question = nullptr;
            ASSERT_TRUE(waitFor([&] { return (question = questionWindow(step.name)) != nullptr; })) << hostLog();
            if (step.button) {
                GtkButton* const button = buttonIn(GTK_WIDGET(question), step.button);
                ASSERT_TRUE(button) << step.button;
                g_signal_emit_by_name(button, "clicked");
            } else {
                gtk_window_close(question);
            }
            EXPECT_TRUE(waitFor([&] { return !hostLines(step.logged).empty(); })) << hostLog();
            EXPECT_TRUE(waitFor([&] { return !questionWindow(step.name); })) << step.name;
        }
    });
}

TEST_F(RemotePaneWindow, AMissingSocketIsTriedAgainOnTheBackoff)
{
    attach(path("missing.sock"), [] {
        EXPECT_TRUE(waitFor([] { return banner() == "Reconnecting — No connection to the host is available."; }))
            << banner();
        ASSERT_TRUE(remoteCore());
        EXPECT_TRUE(waitFor([] { return remoteCore()->reconnectAttempts >= 2; }));
        EXPECT_EQ(remoteCore()->state, Session::State::reconnecting);
        EXPECT_EQ(remoteCore()->failureText, "");
    });
}

} // namespace
} // namespace Halcyrune::Linux
