/*
 * Checks how workspaces, windows, tabs and panes are assembled into a tree and then flattened into
 * a list of rows. A test builds workspace records, changes a few fields, and passes them to
 * assembleSessionTree with a lookup that supplies facts and program statuses by pane identity.
 * Assembly orders the workspaces, repairs texts and rolls pane summaries up through the tab to the
 * whole tree; sessionRows then works from the finished tree. The lookup is consulted through maps
 * local to each test, so what a pane shows depends on the identity its tab builder gave it.
 */
#include <gtest/gtest.h>

#include "StructureRecords.h"
#include "protocol/SessionTree.h"

#include <map>

namespace Halcyrune::ProtocolTest {
namespace {

using Protocol::Sync::PaneFacts;
using Session::SessionRow;
using Session::TreeWorkspace;

// A lookup over facts kept by host pane (the low half of its identity).
Session::PaneFactsLookup lookupOf(const std::map<std::uint64_t, PaneFacts>& facts,
                                  const std::map<std::uint64_t, Protocol::Sync::StatusRecords>& status = {})
{
    // The lookup holds references to both maps, not copies, so they have to outlive it. The
    // default status map is a temporary that lasts until the end of the full expression, which is
    // why lookupOf(facts) is written directly inside the call that uses it. A pane in neither map
    // comes back as a default FoundPane.
    return [&facts, &status](Protocol::Sync::ID128 pane) {
        Session::FoundPane found;
        if (auto it = facts.find(pane.low); it != facts.end())
            found.facts = it->second;
        if (auto it = status.find(pane.low); it != status.end())
            found.status = it->second;
        return found;
    };
}

PaneFacts factsWith(std::string title, std::uint16_t rows, std::uint16_t columns)
{
    PaneFacts facts;
    facts.title = std::move(title);
    facts.directory = "/home";
    facts.rows = rows;
    facts.columns = columns;
    return facts;
}

// Collects rowNumber, which for a pane's row is its session number but for a workspace row is the
// workspace number. In the list 1, 3, 3, 1 below, the last 1 is workspace 1, not session 1.
std::vector<std::uint32_t> sessionsOf(const std::vector<SessionRow>& rows)
{
    std::vector<std::uint32_t> numbers;
    for (const SessionRow& row : rows)
        numbers.push_back(row.rowNumber);
    return numbers;
}

TEST(SessionTree, RowsSortedBySessionWithWorkspaceRowsLast)
{
    // Workspace 5: a tab of panes in sessions 3 and 0, a second tab with another pane of session 3.
    TreeWorkspace five = structureWorkspace(5, {structureWindow(1, {structureTab(1, 2, 10), structureTab(2, 1, 20)})});
    // The builder's last two arguments are the number of panes and the first pane's identity, so
    // these are panes 10, 11 and 20. Pane 11 has session number 0 and gets no row of its own, yet
    // it still counts towards the seven panes of the summary.
    five.windows[0].tabs[0].panes[0].sessionNumber = 3;
    five.windows[0].tabs[0].panes[1].sessionNumber = 0;
    five.windows[0].tabs[1].panes[0].sessionNumber = 3;
    // 0xFF cannot occur in UTF-8, so assembly must replace it with U+FFFD, the bytes EF BF BD.
    five.windows[0].tabs[1].panes[0].label = "b\xFF";
    five.windows[0].tabs[1].root.geometry = {30, 90, 0, 0};
    // Workspace 2 holds session 1; workspace 1 is of form 2 with three panes.
    TreeWorkspace two = structureWorkspace(2, {structureWindow(4, {structureTab(7, 1, 30)})});
    two.windows[0].tabs[0].panes[0].sessionNumber = 1;
    TreeWorkspace one = structureWorkspace(1, {structureWindow(1, {structureTab(1, 3, 40)})});
    one.form = 2;
    one.formFlag = 1;
    one.windows[0].tabs[0].panes[0].facts.title = "carried";
    one.windows[0].tabs[0].panes[0].label = "first";
    // Given in the order 5, 2, 1, so finding workspace 1 at the front of the tree shows that
    // assembly sorts by number.
    const std::vector<TreeWorkspace> workspaces = {five, two, one};

    const std::map<std::uint64_t, PaneFacts> facts = {{10, factsWith("vim", 50, 200)}, {30, factsWith("top", 60000, 9)}};
    const Session::SessionTree tree = Session::assembleSessionTree(workspaces, 4, 1000, lookupOf(facts));
    EXPECT_EQ(tree.generation, 4u);
    EXPECT_EQ(tree.hostNowMilliseconds, 1000u);
    ASSERT_EQ(tree.workspaces.size(), 3u);
    EXPECT_EQ(tree.workspaces[0].workspaceNumber, 1u);
    EXPECT_EQ(tree.summary.paneCount, 7u);

    const std::vector<SessionRow> rows = Session::sessionRows(tree);
    ASSERT_EQ(sessionsOf(rows), (std::vector<std::uint32_t> {1, 3, 3, 1}));
    EXPECT_EQ(rows[0].workspaceNumber, 2u);
    EXPECT_EQ(rows[0].title, "top");
    EXPECT_EQ(rows[0].rows, 60000);
    EXPECT_EQ(rows[1].tabNumber, 1u);
    EXPECT_EQ(rows[1].title, "vim");
    EXPECT_EQ(rows[1].directory, "/home");
    EXPECT_EQ(rows[1].rows, 50);
    EXPECT_EQ(rows[1].columns, 200);
    // Without facts the pane keeps its record's size and has no texts; its label is repaired.
    EXPECT_EQ(rows[2].tabNumber, 2u);
    EXPECT_EQ(rows[2].title, "");
    EXPECT_EQ(rows[2].paneLabel, "b\xEF\xBF\xBD");
    EXPECT_EQ(rows[2].rows, 30);
    EXPECT_EQ(rows[2].columns, 90);
    EXPECT_EQ(rows[2].windowLabel, "window");
    EXPECT_EQ(rows[2].tabName, "tab 2");
    // The workspace row speaks for its first pane.
    const SessionRow& workspaceRow = rows[3];
    EXPECT_EQ(workspaceRow.sessionNumber, 0u);
    EXPECT_EQ(workspaceRow.workspaceNumber, 1u);
    EXPECT_EQ(workspaceRow.form, 2);
    EXPECT_EQ(workspaceRow.formFlag, 1);
    EXPECT_EQ(workspaceRow.title, "carried");
    EXPECT_EQ(workspaceRow.paneLabel, "first");
    EXPECT_EQ(workspaceRow.sessionLabel, "session");
    EXPECT_EQ(workspaceRow.windowNumber, 0u);
    EXPECT_EQ(workspaceRow.paneNumber, 0u);
    EXPECT_EQ(workspaceRow.rows, 24);
    // A form-2 workspace is never looked up: its pane summaries count panes only.
    EXPECT_EQ(tree.workspaces[0].summary.paneCount, 3u);
    EXPECT_EQ(tree.workspaces[0].summary.activity, 0);
}

struct Progress {
    std::uint8_t state;
    std::uint8_t percent;
};

TEST(SessionTree, ProgressRollsUpByRank)
{
    struct Case {
        std::vector<Progress> panes;
        Progress rolled;
    };
    // A higher-ranked state wins wherever it stands: 2 over 1, 3 over 4, 1 over 4. Between equal
    // states the first pane stays, so 40 is kept and not 70. State 3 rolls up with 0 percent
    // although its pane says 10, 150 is limited to 100, and the unlisted state 9 counts as 0.
    const Case cases[] = {
        {{{2, 0}, {1, 40}}, {2, 0}},
        {{{1, 40}, {1, 70}}, {1, 40}},
        {{{4, 0}, {3, 10}}, {3, 0}},
        {{{1, 90}, {4, 0}}, {1, 90}},
        {{{0, 0}, {1, 150}}, {1, 100}},
        {{{9, 0}, {0, 0}}, {0, 0}},
    };
    for (const Case& test : cases) {
        TreeWorkspace workspace = structureWorkspace(1, {structureWindow(1, {structureTab(1, test.panes.size(), 1)})});
        std::map<std::uint64_t, PaneFacts> facts;
        for (std::size_t i = 0; i < test.panes.size(); ++i) {
            facts[1 + i].progressState = test.panes[i].state;
            facts[1 + i].progressPercent = test.panes[i].percent;
        }
        const std::vector<TreeWorkspace> workspaces = {workspace};
        const Session::SessionTree tree = Session::assembleSessionTree(workspaces, 1, 0, lookupOf(facts));
        const Session::TreeSummary& tab = tree.workspaces[0].windows[0].tabs[0].summary;
        EXPECT_EQ(tab.progressState, test.rolled.state) << int(test.panes[0].state) << "," << int(test.panes[1].state);
        EXPECT_EQ(tab.progressPercent, test.rolled.percent) << int(test.panes[0].state) << "," << int(test.panes[1].state);
        EXPECT_EQ(tree.summary.progressState, test.rolled.state);
    }
}

TEST(SessionTree, PaneClassesAndTheirRollUp)
{
    using OSC::ProgramState;
    // Puts an idle record ahead of the one under test, so a pane classed by its first record alone
    // would come out as idle and fail the cases for working, done, blocked and error.
    auto status = [](ProgramState state, OSC::BlockedKind kind = OSC::BlockedKind::none) {
        Protocol::Sync::StatusRecords records;
        records.records.push_back({"id", "app", "t", "m", ProgramState::idle, OSC::BlockedKind::none, -1});
        records.records.push_back({"id2", "app", "t", "m", state, kind, -1});
        return records;
    };
    struct Case {
        const char* what;
        PaneFacts facts;
        std::optional<Protocol::Sync::StatusRecords> status;
        std::uint8_t activity;
        std::uint8_t topFlag;
    };
    PaneFacts prompt;
    prompt.prompt = 1;
    PaneFacts failed = prompt;
    failed.lastExitStatus = 2;
    PaneFacts progressing;
    progressing.progressState = 3;
    PaneFacts errorProgress;
    errorProgress.progressState = 2;
    PaneFacts bell;
    bell.attention.bell = 1;
    // The last two numbers are the expected class and flag. Mixed cases show the order: a blocked
    // program (6) outranks the bell (5) of the same pane, and an error (7) outranks a prompt (1).
    // The question sets flag 2, whereas the kind given with the error leaves it at 0.
    const Case cases[] = {
        {"nothing known", {}, std::nullopt, 2, 0},
        {"at a prompt", prompt, std::nullopt, 1, 0},
        {"failed at a prompt", failed, std::nullopt, 7, 0},
        {"in progress", progressing, std::nullopt, 3, 0},
        {"progress in error", errorProgress, std::nullopt, 7, 0},
        {"a bell", bell, std::nullopt, 5, 0},
        {"a program working", {}, status(ProgramState::working), 3, 0},
        {"a program done", {}, status(ProgramState::done), 4, 0},
        {"a program blocked on a question", bell, status(ProgramState::blocked, OSC::BlockedKind::question), 6, 2},
        {"a program in error", prompt, status(ProgramState::error, OSC::BlockedKind::auth), 7, 0},
        {"only an idle program", {}, status(ProgramState::idle), 1, 0},
    };
    for (const Case& test : cases) {
        TreeWorkspace workspace = structureWorkspace(1, {structureWindow(1, {structureTab(1, 1, 1)})});
        const std::map<std::uint64_t, PaneFacts> facts = {{1, test.facts}};
        std::map<std::uint64_t, Protocol::Sync::StatusRecords> records;
        if (test.status)
            records[1] = *test.status;
        const std::vector<TreeWorkspace> workspaces = {workspace};
        const Session::SessionTree tree = Session::assembleSessionTree(workspaces, 1, 0, lookupOf(facts, records));
        const Session::TreeSummary& pane = tree.workspaces[0].windows[0].tabs[0].panes[0].summary;
        EXPECT_EQ(pane.activity, test.activity) << test.what;
        EXPECT_EQ(pane.topFlag, test.topFlag) << test.what;
        EXPECT_EQ(tree.summary.activity, test.activity) << test.what;
    }

    // Over a tab: the highest class counts its panes and gives the first colours within it.
    TreeWorkspace workspace = structureWorkspace(1, {structureWindow(1, {structureTab(1, 4, 1)})});
    // Pane 1 has class 2 and panes 2 to 4 have class 5, so topCount is 3 of 4. Pane 1 has a colour
    // and comes first, but it is outside the top class; pane 2 has none, so pane 3 supplies 4, 5,
    // 6 ahead of pane 4. Colours are packed behind an FF byte: 10, 20, 30 becomes 0xFF102030.
    std::map<std::uint64_t, PaneFacts> facts;
    facts[1].tabColor = std::array<std::uint8_t, 3> {1, 2, 3}; // class 2, below the bells
    facts[2] = bell;
    facts[2].further = 50;
    facts[3] = bell;
    facts[3].tabStatus = Protocol::Sync::IndicatorFacts {0x10, 0x20, 0x30, "busy"};
    facts[3].tabColor = std::array<std::uint8_t, 3> {4, 5, 6};
    facts[3].badge = "B";
    facts[3].further = 20;
    facts[3].activityStamps = {7, 9};
    facts[4] = bell;
    facts[4].tabColor = std::array<std::uint8_t, 3> {7, 8, 9};
    const std::vector<TreeWorkspace> workspaces = {workspace};
    const Session::SessionTree tree = Session::assembleSessionTree(workspaces, 1, 0, lookupOf(facts));
    const Session::TreeSummary& tab = tree.workspaces[0].windows[0].tabs[0].summary;
    EXPECT_EQ(tab.activity, 5);
    EXPECT_EQ(tab.topCount, 3u);
    EXPECT_EQ(tab.paneCount, 4u);
    EXPECT_TRUE(tab.hasStatusColour);
    EXPECT_EQ(tab.statusColour, 0xFF102030u);
    EXPECT_EQ(tab.tabColour, 0xFF040506u);
    EXPECT_EQ(tab.badgeCount, 1u);
    EXPECT_EQ(tab.attentionA, 1);
    // The smaller of 50 and 20 wins, and panes 1 and 4, which set no value, do not pull it down.
    EXPECT_EQ(tab.earliest, 20u);
    EXPECT_EQ(tab.activityB, 9u);
    EXPECT_EQ(tree.workspaces[0].windows[0].tabs[0].panes[2].badgeText, "B");
}

TEST(SessionTree, AttendeesUniqueByClientAndCounted)
{
    TreeWorkspace workspace = structureWorkspace(1, {structureWindow(1, {structureTab(1, 2, 1)})});
    std::vector<Session::TreeAttendee>& first = workspace.windows[0].tabs[0].panes[0].attendees;
    // Marks alternate, so of 300 clients the 150 even ones have mark 0. The row's total stops at
    // 255, but its unmarked count is still taken from the full list and gives 150.
    for (std::uint32_t client = 1; client <= 300; ++client)
        first.push_back({client, static_cast<std::uint8_t>(client % 2)});
    workspace.windows[0].tabs[0].panes[1].attendees = {{9, 0}, {9, 1}, {400, 1}, {2, 0}};
    const std::vector<TreeWorkspace> workspaces = {workspace};
    const Session::SessionTree tree = Session::assembleSessionTree(workspaces, 1, 0, {});

    const std::vector<SessionRow> rows = Session::sessionRows(tree);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].attendeeTotal, 255);
    EXPECT_EQ(rows[0].attendeeUnmarked, 150);
    EXPECT_EQ(rows[1].attendeeTotal, 3);
    EXPECT_EQ(rows[1].attendeeUnmarked, 2);
    const Session::TreeTab& tab = tree.workspaces[0].windows[0].tabs[0];
    EXPECT_EQ(tab.panes[1].attendees, (std::vector<Session::TreeAttendee> {{9, 0}, {400, 1}, {2, 0}}));
    // Merged over the tab: client 2 keeps the first pane's entry (mark 0), client 400 is added.
    EXPECT_EQ(tab.attendees.size(), 301u);
    // Client 9 has mark 1 in the first pane and mark 0 in the second, and the first entry stays.
    // With client 400 added, that makes 150 unmarked and 150 + 1 = 151 marked.
    EXPECT_EQ(tab.summary.attendeeCounts, (std::array<std::uint32_t, 2> {150, 151}));
    EXPECT_EQ(tree.summary.attendeeCounts, tab.summary.attendeeCounts);
}

TEST(SessionTree, PaneDisplayFields)
{
    TreeWorkspace workspace = structureWorkspace(1, {structureWindow(1, {structureTab(1, 1, 1), structureTab(2, 3, 2)})});
    workspace.windows[0].label = "main";
    workspace.windows[0].zoomed = true;
    // Tab and pane positions count from 0, so this names the third pane of the second tab. That
    // tab's panes have identities 2, 3 and 4, which makes facts[3] belong to its middle pane, the
    // same one focusedPane selects.
    workspace.windows[0].zoomTab = 1;
    workspace.windows[0].zoomPane = 2;
    workspace.windows[0].tabs[1].focusedPane = 1;
    std::map<std::uint64_t, PaneFacts> facts;
    facts[3].foreground.name = "make\xC0";
    facts[3].remote = 1;
    facts[3].userVariables = {{"k\xFF", "v"}};
    Protocol::Sync::StatusRecords records;
    records.records.push_back({"i", "a\xFF", "t", "m", OSC::ProgramState::working, OSC::BlockedKind::none, -1});
    const std::map<std::uint64_t, Protocol::Sync::StatusRecords> status = {{3, records}};
    const std::vector<TreeWorkspace> workspaces = {workspace};
    const Session::SessionTree tree = Session::assembleSessionTree(workspaces, 1, 0, lookupOf(facts, status));
    const Session::TreeTab& tab = tree.workspaces[0].windows[0].tabs[1];
    EXPECT_TRUE(tab.panes[1].focused);
    EXPECT_FALSE(tab.panes[0].focused);
    EXPECT_TRUE(tab.panes[2].zoomedHere);
    EXPECT_FALSE(tree.workspaces[0].windows[0].tabs[0].panes[0].zoomedHere);
    const Session::TreePane& pane = tab.panes[1];
    EXPECT_EQ(pane.programName, "make\xEF\xBF\xBD");
    EXPECT_EQ(pane.factsByte, 1);
    EXPECT_EQ(pane.facts.userVariables[0].name, "k\xEF\xBF\xBD");
    EXPECT_EQ(pane.statusRecords.records[0].app, "a\xEF\xBF\xBD");
    EXPECT_EQ(pane.titleFacts.windowLabel, "main");
    EXPECT_EQ(pane.titleFacts.tabLabel, "tab 2");
    EXPECT_EQ(pane.titleFacts.paneLabel, "pane");
    const std::vector<SessionRow> rows = Session::sessionRows(tree);
    EXPECT_EQ(rows[2].programName, "make\xEF\xBF\xBD");
    EXPECT_EQ(rows[2].factsByte, 1);
}

} // namespace
} // namespace Halcyrune::ProtocolTest
