/*
 * Runs real child programs under a workspace and checks what a child is told about itself, which
 * commands give no session, and what closing a pane, tab or window does to the layout and the
 * sessions. The earlier tests make a session directly, wait for the child's output to end, then
 * read the screen. The closing tests go through LiveWorkspace, which also places each session in a
 * pane and holds an extra reference to it. That reference lets a test ask a session whether it was
 * closed after the workspace has let go of it.
 */
#include <gtest/gtest.h>

#include "RuntimeTestSupport.h"

#include "preferences/Values.h"
#include "runtime/TerminalSession.h"
#include "runtime/WorkspaceSession.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

using namespace Halcyrune;
using namespace Halcyrune::Testing;
using Runtime::CloseTabStatus;
using Runtime::LaunchCommand;
using Runtime::TerminalSession;
using Runtime::WorkspaceSession;
using Session::Layout::PaneID;
using Session::Layout::SurfaceID;

namespace {

struct CreationCounter final : WorkspaceSession::CreationListener {
    int created = 0;
    void sessionCreated(TerminalSession&) override { ++created; }
};

// Takes the event word until the child's output has ended.
bool waitForExit(TerminalSession& session)
{
    // The limit makes a child that hangs fail the caller's assertion instead of blocking the whole
    // run.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end) {
        // Each pass takes the whole event word, so other events raised in the meantime are not
        // left for the test to find afterwards.
        if (session.takeEventFlags() & TerminalSession::closedBit)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

std::vector<std::string> screen(TerminalSession& session)
{
    // The scope is held over the whole loop so that all rows come from one reading of the model.
    // They are copied into strings, which the caller can use after the scope has ended.
    TerminalSession::ModelReadScope scope(session);
    std::vector<std::string> rows;
    for (int row = 0; row < session.terminal()->rows; ++row)
        rows.push_back(screenRow(*session.terminal(), row));
    return rows;
}

bool shows(const std::vector<std::string>& rows, const std::string& text)
{
    return std::any_of(rows.begin(), rows.end(), [&](const std::string& row) { return row.find(text) != std::string::npos; });
}

// A child that waits until its pseudo-terminal is hung up.
LaunchCommand waiting()
{
    // Without arguments cat reads the terminal until it ends, and exec puts it in the shell's
    // place, so no shell is left waiting around it.
    return shellCommand("exec cat");
}

// A workspace whose panes run real children; sessions are kept alive by an extra reference so that a
// test can see whether they were closed.
struct LiveWorkspace {
    LiveWorkspace()
    {
        useFakeClock();
        workspace.deferIngest = true;
    }
    ~LiveWorkspace()
    {
        // Gives back the one reference that run took for each session. A destructor's body runs
        // before the members are destroyed, so this happens while the workspace still exists.
        for (TerminalSession* session : kept)
            session->release();
    }

    // Makes a session and places it in the pane; null means that one of the two steps failed. The
    // extra reference is taken before placing, so the raw pointer outlives the local reference,
    // and it is recorded in kept even if placing fails, so the destructor still releases it.
    TerminalSession* run(SurfaceID surface, PaneID pane)
    {
        Runtime::SessionReference session = workspace.makeLocalSession(waiting(), pane);
        if (!session)
            return nullptr;
        TerminalSession* raw = session.get();
        raw->retain();
        kept.push_back(raw);
        return workspace.placeSession(surface, pane, session) ? raw : nullptr;
    }

    // A closed session has no terminal any more. Asking is possible only while a reference is
    // held, which is what kept is for.
    static bool closed(TerminalSession* session) { return session->terminal() == nullptr; }

    Session::Layout::Workspace& layout() { return *workspace.workspace; }

    // Has to stay above workspace: members are built in the order of their declaration, and the
    // workspace is constructed from these values.
    Preferences::Values values;
    WorkspaceSession workspace {values};
    std::vector<TerminalSession*> kept;
};

} // namespace

TEST(WorkspaceSession, ALocalPaneIsToldOnlyItsOwnIdentity)
{
    useFakeClock();
    Preferences::Values values;
    // Zero columns is not taken literally: the session is expected to come up with 80. The
    // malformed trigger below does not stop the session either; it is only named in
    // lastSeedReport.
    values.windowInitialColumns = 0;
    values.triggers.push_back({"*x", "copy"});
    WorkspaceSession workspace(values);
    CreationCounter counter;
    const int& created = counter.created;
    workspace.creationListener = &counter;

    LaunchCommand command = shellCommand("env | grep ^HALCYRUNE_ | sort");
    // These stand for an identity inherited from some other pane. The child must see its pane
    // replaced, pane:9 becoming pane:1, and the session, window and tab entries removed.
    command.environment = {"HALCYRUNE_SESSION=session:7", "HALCYRUNE_WINDOW=window:1", "HALCYRUNE_TAB=tab:1",
                           "HALCYRUNE_PANE=pane:9", "KEPT=yes"};
    const PaneID pane = workspace.workspace->focusedPane(workspace.workspace->activeSurface());
    ASSERT_EQ(pane, 1u);
    Runtime::SessionReference session = workspace.makeLocalSession(command, pane);
    ASSERT_TRUE(session);
    EXPECT_EQ(created, 1);
    EXPECT_TRUE(session->ingestRunning());
    EXPECT_EQ(workspace.lastSeedReport, R"(config: 1 trigger not installed: "*x" (malformed))");
    ASSERT_TRUE(waitForExit(*session));

    const std::vector<std::string> rows = screen(*session);
    EXPECT_EQ(rows.size(), 24u);
    {
        TerminalSession::ModelReadScope scope(*session);
        EXPECT_EQ(session->terminal()->columns, 80);
    }
    // The output is sorted and filtered by prefix, so the pane entry can be on the first row only
    // if no entry that sorts before it got through.
    EXPECT_EQ(rows[0], "HALCYRUNE_PANE=pane:1");
    EXPECT_FALSE(shows(rows, "HALCYRUNE_SESSION"));
    EXPECT_FALSE(shows(rows, "HALCYRUNE_WINDOW"));
    EXPECT_FALSE(shows(rows, "HALCYRUNE_TAB"));
    EXPECT_FALSE(shows(rows, "HALCYRUNE_SOCKET"));
    // The session was never placed in a pane, so the test closes it itself.
    session->tryClose();
}

TEST(WorkspaceSession, TheSocketAndAPaneOutsideTheLayout)
{
    useFakeClock();
    Preferences::Values values;
    values.windowInitialColumns = 100;
    values.windowInitialRows = 30;
    WorkspaceSession workspace(values);
    workspace.socketPath = "/run/halcyrune.sock";
    // Pane 42 is not in the layout, so the child gets no pane entry, but the socket path does not
    // depend on the pane and is still passed on.
    Runtime::SessionReference session
        = workspace.makeLocalSession(shellCommand("env | grep ^HALCYRUNE_ | sort"), 42);
    ASSERT_TRUE(session);
    ASSERT_TRUE(waitForExit(*session));
    const std::vector<std::string> rows = screen(*session);
    EXPECT_EQ(rows.size(), 30u);
    EXPECT_EQ(rows[0], "HALCYRUNE_SOCKET=/run/halcyrune.sock");
    EXPECT_FALSE(shows(rows, "HALCYRUNE_PANE"));
    session->tryClose();
}

TEST(WorkspaceSession, ANamedProgramStartsInLoginForm)
{
    useFakeClock();
    Preferences::Values values;
    WorkspaceSession workspace(values);
    // A leading dash on the program's own name is the Unix convention for a login shell. Here cat
    // prints its own command line, which makes that name visible: cat was asked for and -cat is
    // what it was called.
    Runtime::SessionReference session
        = workspace.makeLocalSession(LaunchCommand::fromArguments({"cat", "/proc/self/cmdline"}), 1);
    ASSERT_TRUE(session);
    ASSERT_TRUE(waitForExit(*session));
    // The arguments are separated by NUL bytes, which the terminal does not show.
    EXPECT_EQ(screen(*session)[0], "-cat/proc/self/cmdline");
    session->tryClose();
}

TEST(WorkspaceSession, CommandsThatCannotRunLocallyGiveNoSession)
{
    useFakeClock();
    Preferences::Values values;
    WorkspaceSession workspace(values);
    CreationCounter counter;
    const int& created = counter.created;
    workspace.creationListener = &counter;

    // The process id keeps test processes running at the same time out of each other's directory.
    // Both commands below would create the marker, so its absence shows that neither ran.
    const std::filesystem::path directory = std::filesystem::temp_directory_path()
                                            / ("halcyrune-remote-" + std::to_string(::getpid()));
    std::filesystem::create_directories(directory);
    const std::filesystem::path marker = directory / "ran";
    LaunchCommand remote = shellCommand("touch '" + marker.string() + "'");
    remote.remoteTarget = "build-host";
    EXPECT_FALSE(workspace.makeLocalSession(remote, 1));

    // The platform refuses a malformed environment entry before starting anything.
    LaunchCommand malformed = shellCommand("touch '" + marker.string() + "'");
    // The name begins with a digit, which is what makes this entry malformed.
    malformed.environment = {"1BAD=x"};
    EXPECT_FALSE(workspace.makeLocalSession(malformed, 1));

    // A child started by mistake would run beside the test, so it gets time to create the marker
    // before its absence counts.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(std::filesystem::exists(marker));
    EXPECT_EQ(created, 0);
    std::filesystem::remove_all(directory);
}

TEST(WorkspaceSession, TheLastPaneOfATabClosesOnlyThatTab)
{
    LiveWorkspace panes;
    Session::Layout::Workspace& layout = panes.layout();
    const SurfaceID window = layout.activeSurface();
    const PaneID first = layout.focusedPane(window);
    const auto firstTab = layout.activeTab(window);
    const auto secondTab = layout.addTab(window);
    // focusedPane answers for the active tab, and addTab has just made the new tab active. The
    // first tab and its pane therefore had to be read before addTab.
    const PaneID second = layout.focusedPane(window);
    TerminalSession* firstSession = panes.run(window, first);
    TerminalSession* secondSession = panes.run(window, second);
    ASSERT_TRUE(firstSession && secondSession);

    // A pane of a tab in the background is left alone.
    panes.workspace.closePane(window, first);
    EXPECT_EQ(layout.tabCount(window), 2);
    EXPECT_EQ(panes.workspace.sessionForPane(first), firstSession);
    EXPECT_FALSE(LiveWorkspace::closed(firstSession));

    // This pane is alone in the active tab, so the tab goes with it and the first tab becomes
    // active again.
    panes.workspace.closePane(window, second);
    EXPECT_EQ(layout.tabCount(window), 1);
    EXPECT_EQ(layout.activeTab(window), firstTab);
    EXPECT_EQ(layout.paneTree(window, secondTab), nullptr);
    EXPECT_TRUE(LiveWorkspace::closed(secondSession));
    EXPECT_EQ(panes.workspace.sessionForPane(second), nullptr);
    EXPECT_FALSE(LiveWorkspace::closed(firstSession));
    EXPECT_EQ(panes.workspace.sessionForPane(first), firstSession);
}

TEST(WorkspaceSession, ASplitPaneClosesAloneAndAClosedRuntimeHoldsItsTab)
{
    LiveWorkspace panes;
    Session::Layout::Workspace& layout = panes.layout();
    const SurfaceID window = layout.activeSurface();
    const auto tab = layout.activeTab(window);
    const PaneID first = layout.focusedPane(window);
    const PaneID second = layout.splitFocusedPane(window, Panes::Orientation::horizontal, 0.5f);
    const PaneID third = layout.splitFocusedPane(window, Panes::Orientation::vertical, 0.5f);
    TerminalSession* firstSession = panes.run(window, first);
    TerminalSession* secondSession = panes.run(window, second);
    TerminalSession* thirdSession = panes.run(window, third);
    ASSERT_TRUE(firstSession && secondSession && thirdSession);

    panes.workspace.closePane(window, second);
    EXPECT_TRUE(LiveWorkspace::closed(secondSession));
    EXPECT_EQ(layout.activePaneTree(window)->paneCount(), 2);

    // Someone else closed this pane's runtime: it is not closed again, and its tab stays.
    thirdSession->tryClose();
    panes.workspace.closePane(window, third);
    EXPECT_EQ(layout.activePaneTree(window)->paneCount(), 2);
    EXPECT_EQ(panes.workspace.sessionForPane(third), thirdSession);
    EXPECT_EQ(panes.workspace.closeTab(window, tab).status, CloseTabStatus::refused);
    // Asked twice because a refusal must change nothing: the second answer is the same, and the
    // first pane's session is still open although it could have been closed.
    EXPECT_EQ(panes.workspace.closeTab(window, tab).status, CloseTabStatus::refused);
    EXPECT_FALSE(LiveWorkspace::closed(firstSession));
    EXPECT_EQ(layout.tabCount(window), 1);

    // Unknown surfaces and tabs are refused too.
    EXPECT_EQ(panes.workspace.closeTab(0, tab).status, CloseTabStatus::refused);
    EXPECT_EQ(panes.workspace.closeTab(window, tab + 100).status, CloseTabStatus::refused);
}

TEST(WorkspaceSession, TheOnlyPaneOfAWindowClosesTheWindow)
{
    LiveWorkspace panes;
    Session::Layout::Workspace& layout = panes.layout();
    const SurfaceID firstWindow = layout.activeSurface();
    const PaneID firstPane = layout.focusedPane(firstWindow);
    // Each window has one tab with one pane, so closing a pane here reaches up through its tab to
    // the window.
    const SurfaceID secondWindow = layout.addSurface();
    const PaneID secondPane = layout.focusedPane(secondWindow);
    const SurfaceID thirdWindow = layout.addSurface();
    const auto thirdTab = layout.activeTab(thirdWindow);
    const PaneID thirdPane = layout.focusedPane(thirdWindow);
    TerminalSession* first = panes.run(firstWindow, firstPane);
    TerminalSession* second = panes.run(secondWindow, secondPane);
    TerminalSession* third = panes.run(thirdWindow, thirdPane);
    ASSERT_TRUE(first && second && third);

    panes.workspace.closePane(secondWindow, secondPane);
    EXPECT_EQ(layout.surfaceCount(), 2);
    EXPECT_EQ(layout.surface(secondWindow), nullptr);
    EXPECT_TRUE(LiveWorkspace::closed(second));

    // Closing a window's only tab closes the window and names it.
    const Runtime::CloseTabResult closed = panes.workspace.closeTab(thirdWindow, thirdTab);
    EXPECT_EQ(closed.status, CloseTabStatus::closed);
    EXPECT_EQ(closed.closedSurface, thirdWindow);
    EXPECT_EQ(layout.surfaceCount(), 1);
    EXPECT_TRUE(LiveWorkspace::closed(third));

    // The workspace keeps its last window, but the pane's session still ends.
    panes.workspace.closePane(firstWindow, firstPane);
    EXPECT_EQ(layout.surfaceCount(), 1);
    EXPECT_TRUE(LiveWorkspace::closed(first));
    EXPECT_EQ(panes.workspace.sessionForPane(firstPane), nullptr);
    // The window is still there but its pane has no session now, and noting focus on it has to
    // cope with that.
    panes.workspace.noteFocus(firstWindow);
}

TEST(WorkspaceSession, TheConfiguredBellReachesTheDrain)
{
    // Both settings are tried, so the bell bit is shown to follow the setting and not merely to be
    // always set or always clear.
    for (const bool audible : {true, false}) {
        LiveWorkspace panes;
        // Changed after the workspace was built but before the session is made, which is early
        // enough for the session to follow it.
        panes.values.bellAudible = audible;
        const SurfaceID window = panes.layout().activeSurface();
        TerminalSession* session = panes.run(window, panes.layout().focusedPane(window));
        ASSERT_TRUE(session);
        // Discards events raised while the session started, so a bell bit seen below can only have
        // come after this point.
        session->takeEventFlags();
        session->feedBytes("\a");
        EXPECT_EQ((session->takeEventFlags() & TerminalSession::bellBit) != 0, audible);
    }
}
