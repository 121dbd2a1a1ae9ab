/*
 * Checks the decoder of workspace records and the layout model built from its result. Most tests
 * build a TreeWorkspace with the fixture helpers, turn it into bytes with structureBytes and
 * decode those; a few write or patch the bytes by hand to reach records the helpers would not
 * produce. A record is either taken whole or refused with an empty optional, so the cases sit on
 * both sides of several limits. The last test goes one step further and passes the decoded tree to
 * layoutOf, where indices become the host's own numbers.
 */
#include <gtest/gtest.h>

#include "ProtocolFixtures.h"
#include "StructureFuzzInputs.h"
#include "StructureRecords.h"
#include "protocol/WorkspaceMirror.h"
#include "protocol/WorkspaceStructure.h"

#include <functional>
#include <limits>
#include <random>

namespace Halcyrune::ProtocolTest {
namespace {

using Session::decodeWorkspaceStructure;
using Session::TreeWorkspace;

// Writes a record of 19 bytes by hand, numbers with the low byte first. The last two bytes are the
// window count, 0, and the active window.
Bytes emptyWorkspaceBytes(std::uint8_t activeWindow)
{
    Bytes bytes = {7, 0, 0, 0, 0, 0, 0, 0, /*form*/ 0, /*flag*/ 1, /*number*/ 9, 0, 0, 0};
    bytes.insert(bytes.end(), {0, 0, 0, 0, activeWindow});
    return bytes;
}

TEST(WorkspaceStructure, WorkspaceWithoutWindows)
{
    const auto workspace = decodeWorkspaceStructure(emptyWorkspaceBytes(0));
    ASSERT_TRUE(workspace);
    EXPECT_EQ(workspace->structureRevision, 7u);
    EXPECT_EQ(workspace->formFlag, 1);
    EXPECT_EQ(workspace->workspaceNumber, 9u);
    EXPECT_TRUE(workspace->windows.empty());
    EXPECT_EQ(workspace->activeWindow, 0u);

    // Index 0 is accepted even with no window to point at, but 1 is refused.
    EXPECT_FALSE(decodeWorkspaceStructure(emptyWorkspaceBytes(1)));
    // The decoder must use up the whole input, so a single spare byte refuses the record.
    Bytes longer = emptyWorkspaceBytes(0);
    longer.push_back(0);
    EXPECT_FALSE(decodeWorkspaceStructure(longer));
    // Every shorter record is refused, the header included.
    const Bytes whole = emptyWorkspaceBytes(0);
    for (std::size_t size = 0; size < whole.size(); ++size)
        EXPECT_FALSE(decodeWorkspaceStructure(std::span(whole).first(size))) << size;
    // Past the size bound nothing is read at all.
    Bytes huge(935962, 0);
    std::copy(whole.begin(), whole.end(), huge.begin());
    EXPECT_FALSE(decodeWorkspaceStructure(huge));
}

TEST(WorkspaceStructure, DecodesWindowsTabsSplitsAndLeaves)
{
    // The arguments of structureTab are the tab's number, its count of panes and its first pane's
    // number: the first tab holds panes 100, 101 and 102.
    TreeWorkspace sent = structureWorkspace(
        4, {structureWindow(11, {structureTab(21, 3, 100)}), structureWindow(12, {structureTab(22, 1, 200), structureTab(23, 2, 300)})});
    sent.activeWindow = 1;
    sent.tags = {"a", "b"};
    sent.windows[1].activeTab = 1;
    sent.windows[1].zoomed = true;
    sent.windows[1].zoomTab = 1;
    sent.windows[1].zoomPane = 1;
    // An index into the tab's panes, not a pane number: 2 means the third pane, 102.
    sent.windows[0].tabs[0].focusedPane = 2;
    sent.windows[0].tabs[0].root.ratio = 0.25;
    sent.windows[0].tabs[0].panes[1].attendees = {{5, 1}, {6, 0}};
    // The first two values are rows and columns, and they come back in the pane's facts as 30 and
    // 100.
    sent.windows[0].tabs[0].root.children[0].geometry = {30, 100, 3, 4};
    sent.windows[0].tabs[0].root.children[0].leafValue = 99;
    const Bytes bytes = structureBytes(sent);

    const auto workspace = decodeWorkspaceStructure(bytes);
    ASSERT_TRUE(workspace);
    // Writing the decoded tree again must give the same bytes, which also covers fields not
    // checked one by one below.
    EXPECT_EQ(structureBytes(*workspace), bytes);
    ASSERT_EQ(workspace->windows.size(), 2u);
    // The active flags follow the indices: activeWindow 1 marks the second window, and activeTab 1
    // marks that window's second tab.
    EXPECT_FALSE(workspace->windows[0].active);
    EXPECT_TRUE(workspace->windows[1].active);
    EXPECT_EQ(workspace->tags, (std::vector<std::string> {"a", "b"}));
    const Session::TreeTab& tab = workspace->windows[0].tabs[0];
    EXPECT_TRUE(tab.active);
    EXPECT_EQ(tab.focusedPane, 2u);
    EXPECT_EQ(tab.root.ratio, 0.25);
    ASSERT_EQ(tab.panes.size(), 3u);
    EXPECT_EQ(tab.panes[0].paneNumber, 100u);
    EXPECT_EQ(tab.panes[0].facts.rows, 30);
    EXPECT_EQ(tab.panes[0].facts.columns, 100);
    EXPECT_EQ(tab.root.children[0].geometry, (std::array<std::uint16_t, 4> {30, 100, 3, 4}));
    EXPECT_EQ(tab.root.children[0].leafValue, 99u);
    EXPECT_EQ(tab.root.children[0].hostPane, (Protocol::Sync::ID128 {100, 0}));
    EXPECT_EQ(tab.panes[1].attendees, (std::vector<Session::TreeAttendee> {{5, 1}, {6, 0}}));
    EXPECT_EQ(tab.panes[2].paneNumber, 102u);
    const Session::TreeWindow& zoomed = workspace->windows[1];
    EXPECT_TRUE(zoomed.zoomed);
    EXPECT_FALSE(zoomed.tabs[0].active);
    EXPECT_TRUE(zoomed.tabs[1].active);
    EXPECT_EQ(zoomed.zoomPane, 1u);

    // In form 2 the leaves carry the title, the directory and the host name into the facts.
    sent.form = 2;
    sent.windows[0].tabs[0].panes[0].facts.title = "vim";
    sent.windows[0].tabs[0].panes[0].facts.directory = "/src";
    sent.windows[0].tabs[0].panes[0].facts.hostName = "build";
    const auto carried = decodeWorkspaceStructure(structureBytes(sent));
    ASSERT_TRUE(carried);
    const Protocol::Sync::PaneFacts& facts = carried->windows[0].tabs[0].panes[0].facts;
    EXPECT_EQ(facts.title, "vim");
    EXPECT_EQ(facts.directory, "/src");
    EXPECT_EQ(facts.hostName, "build");
}

// One record and whether the decoder must take it. The bytes come from a function, so each record
// is built only when the loop reaches its case, and what names the case in a failure message.
struct RecordCase {
    const char* what;
    std::function<Bytes()> bytes;
    bool accepted;
};

// Gives one window with one tab whose panes are numbered from 1, so a case needs to change only
// the field it is about.
TreeWorkspace oneTabWorkspace(std::size_t panes)
{
    return structureWorkspace(1, {structureWindow(1, {structureTab(1, panes, 1)})});
}

// Two panes are the fewest that make the root a split, and the ratio belongs to a split.
Bytes withRatio(double ratio)
{
    TreeWorkspace workspace = oneTabWorkspace(2);
    workspace.windows[0].tabs[0].root.ratio = ratio;
    return structureBytes(workspace);
}

// Each case is one record that breaks a single rule or stays just within it. The pane limit counts
// all tabs of the window together: 40 + 24 = 64 is accepted, while 40 + 40 = 80 is refused
// although each tab alone would be small enough.
TEST(WorkspaceStructure, RecordsRefusedWholeOrAccepted)
{
    const RecordCase cases[] = {
        {"a tab of no panes", [] { return structureBytes(oneTabWorkspace(0)); }, false},
        {"two tabs of 40 panes",
         [] { return structureBytes(structureWorkspace(1, {structureWindow(1, {structureTab(1, 40, 1), structureTab(2, 40, 41)})})); },
         false},
        {"tabs of 40 and 24 panes",
         [] { return structureBytes(structureWorkspace(1, {structureWindow(1, {structureTab(1, 40, 1), structureTab(2, 24, 41)})})); },
         true},
        {"a tab of 65 panes", [] { return structureBytes(oneTabWorkspace(65)); }, false},
        {"a split of one child",
         [] {
             TreeWorkspace workspace = oneTabWorkspace(2);
             Protocol::Sync::TopologyNode& root = workspace.windows[0].tabs[0].root;
             // The copy keeps the old children while root.children is replaced. The root then has
             // one child, itself a proper split of two, so only the root breaks the rule.
             Protocol::Sync::TopologyNode inner = root;
             root.children = {inner};
             return structureBytes(workspace);
         },
         false},
        {"a ratio of NaN", [] { return withRatio(std::numeric_limits<double>::quiet_NaN()); }, false},
        {"a ratio of infinity", [] { return withRatio(std::numeric_limits<double>::infinity()); }, false},
        {"a ratio of 1.0000001", [] { return withRatio(1.0000001); }, false},
        {"a ratio below 0", [] { return withRatio(-0.0001); }, false},
        {"a ratio of 0", [] { return withRatio(0); }, true},
        {"a ratio of 1", [] { return withRatio(1); }, true},
        {"an orientation of 2",
         [] {
             TreeWorkspace workspace = oneTabWorkspace(2);
             workspace.windows[0].tabs[0].root.orientation = 2;
             return structureBytes(workspace);
         },
         false},
        {"an attendee mark of 2",
         [] {
             // Marks 0 and 1 both decode in the test above; 2 is the first value past them.
             TreeWorkspace workspace = oneTabWorkspace(1);
             workspace.windows[0].tabs[0].panes[0].attendees = {{3, 2}};
             return structureBytes(workspace);
         },
         false},
        {"256 attendees",
         [] {
             // This count and the 257 of the next case stand on either side of the limit of
             // attendees for one pane.
             TreeWorkspace workspace = oneTabWorkspace(1);
             workspace.windows[0].tabs[0].panes[0].attendees.assign(256, {3, 1});
             return structureBytes(workspace);
         },
         true},
        {"257 attendees",
         [] {
             TreeWorkspace workspace = oneTabWorkspace(1);
             workspace.windows[0].tabs[0].panes[0].attendees.assign(257, {3, 1});
             return structureBytes(workspace);
         },
         false},
        {"zoomed on pane 3 of a tab of 3",
         [] {
             // zoomPane is an index, so a tab of 3 panes allows 0 to 2, and 3 is the first one
             // beyond.
             TreeWorkspace workspace = oneTabWorkspace(3);
             workspace.windows[0].zoomed = true;
             workspace.windows[0].zoomPane = 3;
             return structureBytes(workspace);
         },
         false},
        {"zoomed on pane 2 of a tab of 3",
         [] {
             TreeWorkspace workspace = oneTabWorkspace(3);
             workspace.windows[0].zoomed = true;
             workspace.windows[0].zoomPane = 2;
             return structureBytes(workspace);
         },
         true},
        {"an active tab beyond the tabs",
         [] {
             // With a single tab the only valid index is 0.
             TreeWorkspace workspace = oneTabWorkspace(1);
             workspace.windows[0].activeTab = 1;
             return structureBytes(workspace);
         },
         false},
        {"form 2 without its three texts",
         [] {
             // Byte 8 is the form, right after the eight bytes of the revision. Patching it claims
             // form 2 while the leaves still lack the texts; setting workspace.form instead would
             // make structureBytes write them.
             Bytes bytes = structureBytes(oneTabWorkspace(2));
             bytes[8] = 2;
             return bytes;
         },
         false},
        {"form 0 without the three texts", [] { return structureBytes(oneTabWorkspace(2)); }, true},
        {"form 3",
         [] {
             TreeWorkspace workspace = oneTabWorkspace(1);
             workspace.form = 3;
             return structureBytes(workspace);
         },
         false},
        {"a label with a lone 0xFF byte",
         [] {
             TreeWorkspace workspace = oneTabWorkspace(1);
             workspace.label = "a\xFF";
             return structureBytes(workspace);
         },
         true},
        {"a label of 65 bytes",
         [] {
             TreeWorkspace workspace = oneTabWorkspace(1);
             workspace.label.assign(65, 'x');
             return structureBytes(workspace);
         },
         false},
        {"17 tags",
         [] {
             TreeWorkspace workspace = oneTabWorkspace(1);
             workspace.tags.assign(17, "t");
             return structureBytes(workspace);
         },
         false},
        {"17 windows",
         [] {
             TreeWorkspace workspace = oneTabWorkspace(1);
             workspace.windows.resize(17, structureWindow(2, {structureTab(1, 1, 1)}));
             return structureBytes(workspace);
         },
         false},
        {"a window count of 16 with 3 bytes left",
         [] {
             // Cuts off the window count and the active window, then writes a count of 16 followed
             // by three bytes. The count is within the limit, so it is the missing window data
             // that refuses the record.
             Bytes bytes = emptyWorkspaceBytes(0);
             bytes.resize(bytes.size() - 2);
             bytes.insert(bytes.end(), {16, 0, 0, 0});
             return bytes;
         },
         false},
        {"256 attendees announced in 10 bytes",
         [] {
             // Two attendees take the last 10 bytes, with their count in the byte before. That
             // byte becomes 0x80 and 0x02 is put after it, a count in groups of seven bits: 0 + 2
             // * 128 = 256. The limit allows 256, but at 5 bytes each they would need 1280 bytes.
             TreeWorkspace workspace = oneTabWorkspace(1);
             workspace.windows[0].tabs[0].panes[0].attendees.assign(2, {3, 1});
             Bytes bytes = structureBytes(workspace);
             bytes[bytes.size() - 11] = 0x80;
             bytes.insert(bytes.end() - 10, 0x02);
             return bytes;
         },
         false},
    };
    for (const RecordCase& test : cases) {
        const Bytes bytes = test.bytes();
        EXPECT_EQ(decodeWorkspaceStructure(bytes).has_value(), test.accepted) << test.what;
    }
    // Kept as received: texts are repaired only when the tree is derived.
    TreeWorkspace workspace = oneTabWorkspace(1);
    workspace.label = "a\xFF";
    EXPECT_EQ(decodeWorkspaceStructure(structureBytes(workspace))->label, "a\xFF");
}

// A fixed share of what fuzz/protocol/StructureFuzz explores, through the same entry point: records a
// host writes, and damaged copies of them.
TEST(StructureFuzzInput, RecordsWrittenAndDamaged)
{
    // The fixed seed makes a failing input come up again on the next run.
    std::mt19937 random(143);
    std::vector<Bytes> inputs;
    for (int count = 0; count < 150; ++count) {
        std::vector<Session::TreeWindow> windows;
        // Runs on through all tabs and windows of a record, so no pane number is used twice in it.
        std::uint64_t pane = 1;
        // The count is drawn once, in the loop's first part; drawn in the condition it would
        // change on each pass. It may be 0, which gives a workspace without windows.
        for (std::uint32_t w = 0, windowCount = random() % 4; w < windowCount; ++w) {
            std::vector<Session::TreeTab> tabs;
            for (std::uint32_t t = 0, tabCount = 1 + random() % 3; t < tabCount; ++t) {
                // At most 3 tabs of 6 panes, 18 in a window, stay well under the limit of 64, so
                // the undamaged record must decode.
                tabs.push_back(structureTab(t + 1, 1 + random() % 6, pane));
                pane += tabs.back().panes.size();
                tabs.back().panes[0].attendees.assign(random() % 3, {7, static_cast<std::uint8_t>(random() % 2)});
            }
            windows.push_back(structureWindow(w + 1, std::move(tabs)));
        }
        TreeWorkspace workspace = structureWorkspace(count + 1, std::move(windows));
        // Forms 0, 1 and 2 are the ones drawn, since form 3 is refused.
        workspace.form = static_cast<std::uint8_t>(random() % 3);
        const Bytes bytes = structureBytes(workspace);
        ASSERT_TRUE(decodeWorkspaceStructure(bytes)) << count;
        inputs.push_back(bytes);
        // Each record goes in once whole and three times damaged, which makes 150 * 4 = 600
        // inputs.
        for (int damage = 0; damage < 3; ++damage)
            inputs.push_back(mutated(bytes, random));
    }
    expectClean("structure", structureViolation, inputs);
}

// The model a remote pane's owner keeps of a record: the host's own numbers, its active window, the
// focused and zoomed panes; numbers the model cannot hold as pane keys refuse the whole record.
TEST(WorkspaceStructure, TheOwnersModelTakesTheHostNumbers)
{
    // Window 4 holds panes 10, 11 and 12 in tab 5 and pane 20 in tab 6; window 9 holds pane 30 in
    // tab 7.
    TreeWorkspace workspace = structureWorkspace(
        3, {structureWindow(4, {structureTab(5, 3, 10), structureTab(6, 1, 20)}), structureWindow(9, {structureTab(7, 1, 30)})});
    workspace.activeWindow = 1;
    // Index 1 in tab 5 is pane 11, and the zoom index 2 below is pane 12; the model must answer
    // with these numbers, not with the indices.
    workspace.windows[0].tabs[0].focusedPane = 1;
    workspace.windows[0].zoomed = true;
    workspace.windows[0].zoomPane = 2;
    const auto decoded = decodeWorkspaceStructure(structureBytes(workspace));
    ASSERT_TRUE(decoded);
    const std::shared_ptr<Session::Layout::Workspace> model = Session::layoutOf(*decoded);
    ASSERT_TRUE(model);
    EXPECT_EQ(std::pair(model->surfaceAt(0), model->surfaceAt(1)), std::pair(4u, 9u));
    EXPECT_EQ(model->activeSurface(), 9u);
    EXPECT_EQ(model->tabHolding(4, 12), 5u);
    EXPECT_EQ(model->tabHolding(4, 20), 6u);
    EXPECT_EQ(model->surfaceHolding(30), 9u);
    EXPECT_EQ(model->focusedPane(4), 11u);
    EXPECT_EQ(model->zoomedPane(4), 12u);

    // The record itself still decodes, as its result is used without a check; it is layoutOf that
    // returns no model. The bad number sits in window 9, yet window 4 is lost with it.
    workspace.windows[1].tabs[0].panes[0].paneNumber = 0x80000000u;
    EXPECT_FALSE(Session::layoutOf(*decodeWorkspaceStructure(structureBytes(workspace))));
}

} // namespace
} // namespace Halcyrune::ProtocolTest
