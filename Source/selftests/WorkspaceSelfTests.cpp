// The workspace self-tests: tabs and splits on real windows with real shells, kept in agreement with the
// workspace model, the pane records and the sessions; focus reports; the process inspector's rows.

#include <glib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "selftests/SelfTestModes.h"
#include "selftests/SelfTest.h"
#include "selftests/SelfTestPane.h"
#include "linux/App.h"
#include "linux/Fonts.h"
#include "linux/OutputLoop.h"
#include "linux/Palette.h"
#include "linux/ProcessRows.h"
#include "linux/Window.h"
#include "platform/PTYStream.h"
#include "runtime/LocalPaneLink.h"
#include "runtime/TerminalSession.h"
#include "runtime/WorkspaceSession.h"
#include "vt/BytePipeline.h"
#include "vt/Modes.h"
#include "vt/Terminal.h"
#include "workspace/WorkspaceLayout.h"

namespace Halcyrune::App {

namespace {

using Session::Layout::PaneID;
using Session::Layout::SurfaceID;
using Session::Layout::TabID;

// The workspace as the checks read it: the active window, its active tab and that tab's focused pane.
struct WorkspaceView {
    // The view holds a pointer to the model and copies nothing from it, so a view taken once after
    // launch answers with the state at each call. Ids read from it into locals are snapshots and
    // keep naming the same pane or tab after focus moves on.
    Session::Layout::Workspace const* model = nullptr;

    // Before a workspace session exists the model is null, and the readers below then answer 0
    // instead of dereferencing it.
    static WorkspaceView current()
    {
        Linux::App& application = Linux::app();
        return {application.workspaceSession ? application.workspaceSession->workspace.get() : nullptr};
    }
    SurfaceID window() const { return model ? model->activeSurface() : 0; }
    TabID activeTab() const { return model ? model->activeTab(window()) : 0; }
    PaneID focusedPane() const { return model ? model->focusedPane(window()) : 0; }
    int tabCount() const { return model ? model->tabCount(window()) : 0; }
    // A window without an active tree counts as zero panes, so a lost tree shows up as a failed
    // count and not as a crash.
    int paneCount() const
    {
        Panes::Tree const* const tree = model ? model->activePaneTree(window()) : nullptr;
        return tree ? tree->paneCount() : 0;
    }
};

// Looks the id up with find, which inserts nothing: asking about a closed pane gives null and
// leaves the size that mapEntries() reports as it was.
Linux::LinuxPane* paneUnder(PaneID id)
{
    auto const& map = Linux::app().panesById;
    auto const found = map.find(id);
    return found == map.end() ? nullptr : found->second;
}

// Counts the records themselves. The tests compare this with mapEntries() after opening and
// closing panes, because a pane must enter and leave both containers together.
std::size_t paneRecords()
{
    return Linux::app().panes.size();
}

std::size_t mapEntries()
{
    return Linux::app().panesById.size();
}

// The pane's child is reachable: its pseudo-terminal is open, and the main loop watches it.
bool hasLivePTY(Linux::LinuxPane const* pane)
{
    if (!pane || !pane->session)
        return false;
    PAL::PTYStream* const stream = pane->session->runtime().ptyStream();
    // Only the descriptor is examined here; the main loop's watch on it is a separate condition,
    // which hasDrainSource() tests.
    return stream && stream->fileDescriptor() >= 0;
}

// GLib source ids are greater than zero, so 0 can stand for a pane that has no watch.
bool hasDrainSource(Linux::LinuxPane const* pane)
{
    return pane && pane->ptyWatch != 0;
}

// Reaches the pane by two routes, the front end's active pointer and the model's focused id looked
// up in the map. Both must end at the same record, and a missing active pane counts as
// disagreement even when the lookup is null as well.
bool activeIsFocusedEntry()
{
    Linux::LinuxPane* const active = Linux::activePane();
    return active && active == paneUnder(WorkspaceView::current().focusedPane());
}

// The window and every pane record go, so that no child outlives the test.
void closeTestWindow(SurfaceID window)
{
    Linux::App& application = Linux::app();
    if (Linux::LinuxPane* const active = Linux::activePane(); active && active->ptyWatch) {
        // The id is zeroed as soon as its source is removed, because a GLib source id is stale
        // from then on and must not be used for a second removal.
        g_source_remove(active->ptyWatch);
        active->ptyWatch = 0;
    }
    // Sources go before the records they serve; a callback that fired after the clearing below
    // could otherwise reach a pane that is gone. The window is closed in the model while the
    // records still exist.
    for (auto const& pane : application.panes)
        Linux::removePaneSources(*pane);
    if (application.workspaceSession)
        application.workspaceSession->closeWindowSurface(window);
    application.panes.clear();
    // The map's values are plain pointers to the pane records, so it is emptied together with them
    // and no lookup can return a dead pane.
    application.panesById.clear();
}

// The font's device pixel size at 96 DPI and a backing scale of 2, through the front end's own sizing.
void checkDevicePixelSizes(CheckList& checks)
{
    Linux::App& application = Linux::app();
    // These settings belong to the application and not to the test, so they are saved here and put
    // back at the end for the checks that follow.
    double const savedSize = application.fontSize;
    double const savedDPI = application.dpi;
    int const savedScale = application.deviceScale;
    application.dpi = 96;
    application.deviceScale = 2;
    // Reads the scale and DPI from the application at each call, so the two assignments above must
    // come first.
    auto const pixels = [&](double points) {
        return Linux::fontPixelSize(points, Linux::fontScale(application.deviceScale, application.dpi));
    };
    // A point is 96/72 of a pixel at this DPI, and the backing scale doubles it: 15.5 * 96 / 72 *
    // 2 = 41.33, expected as 41.
    checks.check(pixels(15.5) == 41, "15.5pt at 96 DPI and 2x is 41 device pixels");
    // 16 points give 42.67 and must become 43, while 15 points give exactly 40. Together with the
    // 41 above this pins rounding to the nearest pixel, since truncation would yield 42 for 16
    // points.
    checks.check(pixels(16) == 43 && pixels(15) == 40, "whole points include both DPI and backing scale");
    application.fontSize = savedSize;
    application.dpi = savedDPI;
    application.deviceScale = savedScale;
}

// The palette's go-to scope lists the tabs with the current one marked, and running a row switches.
void checkGoToRows(CheckList& checks, TabID firstTab, TabID secondTab, Linux::LinuxPane const* second)
{
    // Makes the first tab current, so the row that has to carry the mark is known. The caller must
    // have three tabs open, each with a single pane; if all goes well, the second tab is active on
    // return.
    Linux::switchToTab(firstTab);
    std::vector<CommandPalette::PaletteCommand> const rows = Linux::beamGoToCommands();
    checks.check(rows.size() == 3, "the goto scope lists all three tabs");
    // An empty list would satisfy the check that no pane rows are offered without proving
    // anything, so that check is left out and the current mark is reported as failed.
    if (rows.empty()) {
        checks.check(false, "exactly one row is marked current");
    } else {
        bool const panesOffered = std::any_of(rows.begin(), rows.end(),
            [](CommandPalette::PaletteCommand const& row) { return row.id.starts_with("beam.goto.pane."); });
        checks.check(!panesOffered, "a lone pane is not offered as a destination");
        // Counts the marked rows instead of looking for one, so that two rows marked at once fail
        // as well.
        auto const current = std::count_if(rows.begin(), rows.end(),
            [](CommandPalette::PaletteCommand const& row) { return row.category.find("current") != std::string::npos; });
        checks.check(current == 1, "exactly one row is marked current");
    }
    std::string const firstId = "beam.goto.tab." + std::to_string(firstTab);
    auto const firstRow = std::find_if(rows.begin(), rows.end(),
        [&](CommandPalette::PaletteCommand const& row) { return row.id == firstId; });
    // The comparison with end comes first, because a missing row must fail the check and not be
    // dereferenced.
    checks.check(firstRow != rows.end() && firstRow->category.find("current") != std::string::npos,
        "the marked row is the active tab");

    // Builds a Run action from a row id and passes it to runBeamAction(), so the checks below
    // exercise the palette's dispatch and not switchToTab() directly.
    auto const goTo = [](std::string id) {
        CommandPalette::BeamAction action;
        action.kind = CommandPalette::BeamAction::Kind::Run;
        action.id = std::move(id);
        action.optionIndex = -1;
        Linux::runBeamAction(action);
    };
    goTo("beam.goto.tab." + std::to_string(secondTab));
    WorkspaceView const view = WorkspaceView::current();
    // Both sides are compared: the model must have changed tabs, and the front end's active pane
    // must be the record that belongs to the second tab.
    checks.check(view.activeTab() == secondTab && Linux::activePane() == second,
        "accepting a goto row switches to that tab");
    // The id has the right prefix but names a tab that does not exist, so the second tab must stay
    // active.
    goTo("beam.goto.tab.999999");
    checks.check(view.activeTab() == secondTab, "an unknown goto id moves nothing");
}

} // namespace

// Opens three tabs, switches between them, then closes them down to the last one, comparing the
// model, the pane records and the map after each stage. The stages depend on each other: every
// expected count assumes that the earlier steps worked. A failed launch returns before the check
// list is created.
int runSmokeTabs(ModeCall const& call)
{
    Linux::setupFonts();
    if (!Linux::launchShell()) {
        std::fputs("smoke-tabs: FAIL: launch default pane\n", call.err);
        return selfTestFailed;
    }
    CheckList checks("smoke-tabs", call.out, call.err);
    WorkspaceView const view = WorkspaceView::current();
    SurfaceID const window = view.window();
    PaneID const first = view.focusedPane();
    TabID const firstTab = view.activeTab();
    // The record's address is kept for the check after two more tabs have opened.
    Linux::LinuxPane* const a = Linux::activePane();
    checks.check(view.tabCount() == 1, "one tab after default");
    checks.check(a && paneUnder(first) == a, "default pane mapped to its PaneID");
    checks.check(hasLivePTY(a), "default pane has a live PTY descriptor");
    checks.check(hasDrainSource(a), "default pane registered its drain source");

    Linux::newTab();
    PaneID const second = view.focusedPane();
    TabID const secondTab = view.activeTab();
    Linux::LinuxPane* const b = Linux::activePane();
    Linux::newTab();
    PaneID const third = view.focusedPane();
    checks.check(view.tabCount() == 3, "three tabs after two newTab");
    checks.check(paneRecords() == 3 && mapEntries() == 3, "three live panes tracked");
    checks.check(first != second && second != third && first != third, "distinct PaneIDs");
    // Later panes must get larger ids. The tests compare ids with less-than, so an id handed out
    // again would be noticed.
    checks.check(second < third, "monotonic PaneIDs");
    checks.check(Linux::activePane() && Linux::activePane() == paneUnder(third), "newTab focused the new pane");
    checks.check(hasLivePTY(Linux::activePane()) && hasDrainSource(Linux::activePane()),
                 "new pane has its own live descriptor + source");
    // The map and the active pointer refer to records by address, so adding panes must not move
    // the existing ones.
    checks.check(paneUnder(first) == a, "first pane address stable across growth");

    Linux::switchToTab(firstTab);
    checks.check(activeIsFocusedEntry() && Linux::activePane() == a, "switch to tab 1 follows the model");
    Linux::switchTabRelative(+1);
    // The expected pane is given both by its id and by the address saved at creation, which
    // catches a map entry that points to the wrong record.
    checks.check(Linux::activePane() == paneUnder(second) && Linux::activePane() == b, "relative switch +1 -> tab 2");
    Linux::switchTabRelative(-1);
    checks.check(Linux::activePane() == paneUnder(first), "relative switch -1 -> tab 1");

    checkDevicePixelSizes(checks);
    checkGoToRows(checks, firstTab, secondTab, b);

    // The second tab is activated afresh, whatever the go-to checks left active. It is the middle
    // one of three, so the close below has a neighbor on either side to fall back on.
    Linux::switchToTab(firstTab);
    Linux::switchToTab(secondTab);
    Linux::closePaneTab(Linux::activePane());
    checks.check(view.tabCount() == 2, "two tabs after close");
    checks.check(paneRecords() == 2 && mapEntries() == 2, "two live panes after close");
    checks.check(paneUnder(second) == nullptr, "closed pane dropped from the registry");
    // Which neighbor takes over is left open; what matters is that the front end and the model
    // chose the same one.
    checks.check(activeIsFocusedEntry(), "active reselected to a neighbor after close");

    Linux::closePaneTab(Linux::activePane());
    checks.check(view.tabCount() == 1, "one tab after second close");
    // Only one tab is left now, and closing it must change nothing: the tab and its pane record
    // both remain.
    Linux::closePaneTab(Linux::activePane());
    checks.check(view.tabCount() == 1 && paneRecords() == 1, "last tab survives closePaneTab");

    // The window id was saved at the start, and the cleanup comes after the last check because it
    // destroys the panes the checks look at.
    closeTestWindow(window);
    return checks.finish();
}

// Works on one tab that is split twice, with a second tab opened in between to test the remembered
// focus. The panes are then closed one at a time, and the last one has to survive.
int runSmokeSplits(ModeCall const& call)
{
    Linux::setupFonts();
    if (!Linux::launchShell()) {
        std::fputs("smoke-splits: FAIL: launch default pane\n", call.err);
        return selfTestFailed;
    }
    CheckList checks("smoke-splits", call.out, call.err);
    WorkspaceView const view = WorkspaceView::current();
    SurfaceID const window = view.window();
    PaneID const first = view.focusedPane();
    Linux::LinuxPane* const a = Linux::activePane();
    checks.check(view.paneCount() == 1, "one pane initially");

    Linux::splitFocusedPaneUX(Panes::Orientation::vertical);
    PaneID const second = view.focusedPane();
    checks.check(view.paneCount() == 2, "two panes after split");
    checks.check(paneRecords() == 2 && mapEntries() == 2, "two live panes tracked");
    // One comparison covers both claims, since a strictly larger id is also a different one.
    checks.check(first < second, "new PaneID distinct + monotonic");
    checks.check(Linux::activePane() && Linux::activePane() == paneUnder(second), "split focuses the new pane");
    checks.check(hasLivePTY(Linux::activePane()) && hasDrainSource(Linux::activePane()),
                 "new pane has its own live descriptor + source");
    checks.check(paneUnder(first) == a, "first pane address stable across growth");

    Linux::moveFocusUX(Panes::Direction::left);
    Linux::LinuxPane* const afterMove = Linux::activePane();
    checks.check(afterMove && paneUnder(view.focusedPane()) == afterMove, "moveFocus follows the model");
    // This also fixes the side on which a vertical split puts its new pane: the original must lie
    // to the left of it.
    checks.check(afterMove == a, "moveFocus Left reaches the original pane");

    // Focus now rests on the older pane. Coming back to this tab must therefore restore the
    // remembered focus; choosing the newest pane would fail the check below.
    TabID const splitTab = view.activeTab();
    Linux::newTab();
    TabID const newTab = view.activeTab();
    checks.check(newTab != splitTab, "newTab left the split tab");
    Linux::switchToTab(splitTab);
    checks.check(Linux::activePane() == a, "the split tab restored ITS focused pane");
    checks.check(view.paneCount() == 2, "back to the split tab with both panes");

    // closePaneTab() is given the active pane, so the extra tab has to be in front before it is
    // closed.
    Linux::switchToTab(newTab);
    Linux::closePaneTab(Linux::activePane());
    checks.check(view.activeTab() == splitTab && view.paneCount() == 2,
                 "closing the extra tab returns to the split one");

    // Splits the focused pane, which is again the original one, in the other direction; the tab's
    // tree then holds three panes.
    Linux::splitFocusedPaneUX(Panes::Orientation::horizontal);
    PaneID const third = view.focusedPane();
    checks.check(view.paneCount() == 3, "three panes after second split");
    checks.check(second < third && third != first && paneRecords() == 3, "third pane distinct + monotonic");

    // The id is saved first, because closing moves the focus and the model would then name another
    // pane.
    PaneID const closing = view.focusedPane();
    Linux::closeFocusedPaneUX();
    checks.check(view.paneCount() == 2, "two panes after close");
    checks.check(paneRecords() == 2 && mapEntries() == 2, "registry shrank on close");
    checks.check(paneUnder(closing) == nullptr, "closed pane dropped from the registry");
    checks.check(activeIsFocusedEntry(), "focus moved to a neighbor leaf");

    Linux::closeFocusedPaneUX();
    checks.check(view.paneCount() == 1, "one pane after second close");
    // The tree is down to one pane here, and this close must leave the pane, its tab and its
    // record in place.
    Linux::closeFocusedPaneUX();
    checks.check(view.tabCount() >= 1 && view.paneCount() == 1 && paneRecords() == 1,
                 "last pane survives close (window-close path)");

    closeTestWindow(window);
    return checks.finish();
}

namespace {

// Takes what the terminal queued for its child, and empties the queue.
std::string takeReplies(Terminal& terminal)
{
    auto& replies = terminal.replies;
    // A negative length is raised to 0 before the cast, which would otherwise turn it into a huge
    // size. The explicit length also keeps any zero bytes in the copy.
    std::string taken(replies.replyQueue, static_cast<std::size_t>(std::max(replies.replyQueueLength, 0)));
    // Emptying only resets the length, so the copy above has to be made first.
    replies.replyQueueLength = 0;
    return taken;
}

} // namespace

int runSmokeFocus(ModeCall const& call)
{
    Terminal* const terminal = startTestPane();
    if (!terminal)
        return noTerminal("smoke-focus", call.err);
    Session::PaneLink& link = Linux::activePane()->session->paneLink();
    auto const focus = [&](Modes::FocusState state) { link.setFocus(state); };

    VT::processBytes(terminal, "\x1b[?1004h");
    // Discards whatever was queued up to now, so the next take holds only the answer to the focus
    // change.
    takeReplies(*terminal);
    focus(Modes::FocusState::focused);
    // The queue is taken after each change, which ties every report to the change that caused it.
    std::string const onIn = takeReplies(*terminal);
    focus(Modes::FocusState::unfocused);
    std::string const onOut = takeReplies(*terminal);
    VT::processBytes(terminal, "\x1b[?1004l");
    takeReplies(*terminal);
    // The last state was unfocused, so both calls are real changes. One take after the pair is
    // enough, since the result must be empty.
    focus(Modes::FocusState::focused);
    focus(Modes::FocusState::unfocused);
    std::string const off = takeReplies(*terminal);

    // The comparison is exact: a doubled report or stray bytes fail just as a missing report does.
    bool const passed = onIn == "\x1b[I" && onOut == "\x1b[O" && off.empty();
    std::fprintf(call.out, "smoke-focus: 1004 ON  focus-in=\"%s\" focus-out=\"%s\"\n", verdictBytes(onIn).c_str(),
                 verdictBytes(onOut).c_str());
    std::fprintf(call.out, "smoke-focus: 1004 OFF focus-in+out=\"%s\" (expected empty)\n", verdictBytes(off).c_str());
    std::fprintf(call.out, "smoke-focus: %s (expected ESC[I then ESC[O on; nothing off)\n", verdictWord(passed));
    return passed ? selfTestPassed : selfTestFailed;
}

// Needs no shell or window: the process records are filled in by hand and passed straight to the
// row formatter.
int runSmokeInspector(ModeCall const& call)
{
    auto const row = [](char const* name, char const* user, int pid, bool leader) {
        PAL::Process::Record record;
        record.name = name;
        record.user = user;
        record.pid = pid;
        record.isSessionLeader = leader;
        return Linux::formatProcessRow(record);
    };
    // A session leader's row starts with a prompt sign, "$" for an ordinary user and "#" for root,
    // followed by the name and the pid in parentheses.
    std::string const login = row("-zsh", "user", 100, true);
    std::string const root = row("-bash", "root", 1, true);
    std::string const vim = row("vim", "user", 200, false);
    std::string const ssh = row("ssh", "user", 300, false);
    // The vim row must contain "vim (200)" but not begin with it, which demands some mark in front
    // without fixing which one. The ssh row must match exactly and so carries no mark.
    bool const passed = login == "$ -zsh (100)" && root == "# -bash (1)"
        && vim.find("vim (200)") != std::string::npos && !vim.starts_with("vim") && ssh == "ssh (300)";
    std::fprintf(call.out, "smoke-inspector: login=\"%s\" root=\"%s\" vim=\"%s\" ssh=\"%s\" -- %s\n", login.c_str(),
                 root.c_str(), vim.c_str(), ssh.c_str(), verdictWord(passed));
    return passed ? selfTestPassed : selfTestFailed;
}

} // namespace Halcyrune::App
