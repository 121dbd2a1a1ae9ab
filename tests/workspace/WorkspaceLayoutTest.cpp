/*
 * Drives a Workspace of windows, tabs and pane trees through its public calls and compares the
 * ids, orders and tree shapes that come back. Each workspace comes from create() and starts with
 * window 1, tab 1 and pane 1. Windows, tabs and panes are numbered by separate counters, so the
 * literal ids expected later follow from the order of the calls before them, and an inserted or
 * reordered call shifts them. An id of 0 means none or refused. Three helpers turn tab lists,
 * window lists and the active pane tree into values that one EXPECT_EQ can compare.
 */
#include <gtest/gtest.h>

#include <memory>
#include <type_traits>
#include <vector>

#include "TreeShape.h"
#include "workspace/WorkspaceLayout.h"

using namespace Halcyrune::Session::Layout;
using Halcyrune::Panes::Direction;
using Halcyrune::Panes::Orientation;
using Halcyrune::Panes::Tree;
using Halcyrune::Panes::Testing::shapeOf;
using Halcyrune::Session::Identity::Allocator;
using Halcyrune::Session::Identity::ObjectID;
using Halcyrune::Session::Identity::ObjectKind;

// Only create() makes one, on the heap.
static_assert(!std::is_default_constructible_v<Workspace>);
static_assert(!std::is_copy_constructible_v<Workspace>);
// A usable copy constructor would also satisfy this trait, so the check holds only while neither
// copying nor moving is possible. The tests therefore hold each workspace by unique_ptr and pass
// it on by reference or pointer.
static_assert(!std::is_move_constructible_v<Workspace>);

namespace {

// Walks the indexes from 0 to tabCount() - 1, so the result is in tab order and not in id order.
// An unknown window has a tab count of 0 and gives an empty list.
std::vector<TabID> tabsOf(const Workspace& workspace, SurfaceID surface)
{
    std::vector<TabID> tabs;
    for (int index = 0; index < workspace.tabCount(surface); ++index)
        tabs.push_back(workspace.tabAt(surface, index));
    return tabs;
}

// Lists window ids by position, which lets a test see both which windows remain and how they moved
// after a close.
std::vector<SurfaceID> surfacesOf(const Workspace& workspace)
{
    std::vector<SurfaceID> surfaces;
    for (int index = 0; index < workspace.surfaceCount(); ++index)
        surfaces.push_back(workspace.surfaceAt(index));
    return surfaces;
}

// Gives "none" when the window has no active tree, as for an unknown id, so a comparison fails
// with readable text instead of dereferencing null.
std::string activeShape(const Workspace& workspace, SurfaceID surface)
{
    const Tree* tree = workspace.activePaneTree(surface);
    return tree ? shapeOf(*tree) : "none";
}

} // namespace

// Shows that the counters run across the whole workspace and not per window or tab. The split
// takes pane 2, the new tab takes tab 2 and pane 3, and the second window takes tab 3 and pane 4.
TEST(WorkspaceLayout, FreshWorkspaceAndIndependentNumbering)
{
    const std::unique_ptr<Workspace> workspace = Workspace::create();
    EXPECT_EQ(surfacesOf(*workspace), std::vector<SurfaceID> {1});
    EXPECT_EQ(workspace->activeSurface(), 1u);
    EXPECT_EQ(tabsOf(*workspace, 1), std::vector<TabID> {1});
    EXPECT_EQ(workspace->activeTab(1), 1u);
    EXPECT_EQ(workspace->focusedPane(1), 1u);
    EXPECT_EQ(activeShape(*workspace, 1), "1*");
    EXPECT_EQ(workspace->zoomedPane(1), 0u);
    EXPECT_EQ(workspace->surface(1)->tabs[0].text, "");

    EXPECT_EQ(workspace->splitFocusedPane(1, Orientation::vertical, 0.5f), 2u);
    EXPECT_EQ(workspace->addTab(1), 2u);
    EXPECT_EQ(workspace->focusedPane(1), 3u);
    EXPECT_EQ(workspace->addSurface(), 2u);
    EXPECT_EQ(workspace->activeSurface(), 2u);
    EXPECT_EQ(tabsOf(*workspace, 2), std::vector<TabID> {3});
    EXPECT_EQ(workspace->focusedPane(2), 4u);
    // Window 1 gets tab 4 with pane 5 although window 2 is active. The new tab becomes the active
    // one inside window 1, while the active window stays 2.
    EXPECT_EQ(workspace->addTab(1), 4u);
    EXPECT_EQ(workspace->focusedPane(1), 5u);
    EXPECT_EQ(workspace->activeSurface(), 2u);
}

TEST(WorkspaceLayout, CapacityLimitsAndLastOfEach)
{
    const std::unique_ptr<Workspace> workspace = Workspace::create();
    // The last window, the last tab of a window and the last pane of a tab cannot be closed, so a
    // workspace never becomes empty through these calls.
    EXPECT_FALSE(workspace->closeSurface(1));
    EXPECT_FALSE(workspace->closeTab(1, 1));
    EXPECT_FALSE(workspace->closePane(1, 1));

    // Counting starts at 2 because create() already made window 1. Nothing else mints window
    // numbers here, so each id equals the number of windows so far.
    for (SurfaceID expected = 2; expected <= surfaceLimit; ++expected)
        EXPECT_EQ(workspace->addSurface(), expected);
    EXPECT_EQ(workspace->addSurface(), 0u);
    EXPECT_EQ(workspace->surfaceCount(), surfaceLimit);
    EXPECT_EQ(workspace->activeSurface(), 16u);

    // The windows added above each took a tab number as well, so the ids here no longer match the
    // loop counter; the test asks only that they are not 0.
    for (int tab = 2; tab <= tabLimit; ++tab)
        EXPECT_NE(workspace->addTab(1), 0u);
    EXPECT_EQ(workspace->tabCount(1), tabLimit);
    EXPECT_EQ(workspace->addTab(1), 0u);
    EXPECT_EQ(workspace->tabCount(1), tabLimit);
    EXPECT_EQ(workspace->tabAt(1, tabLimit - 1), workspace->activeTab(1));
    // Indexes run from 0 to tabLimit - 1; one past the end and a negative one both answer 0
    // instead of reading outside the tabs.
    EXPECT_EQ(workspace->tabAt(1, tabLimit), 0u);
    EXPECT_EQ(workspace->tabAt(1, -1), 0u);

    // A refused split mints nothing: the next pane number follows the last one handed out.
    const PaneID last = workspace->focusedPane(1);
    // The tab starts with one pane, so paneLimit - 1 splits fill it and the last of them returns
    // last + paneLimit - 1. The refused split below would have been next; window 2 then receives
    // exactly that number, last + paneLimit.
    for (int pane = 1; pane < Tree::paneLimit; ++pane)
        EXPECT_EQ(workspace->splitFocusedPane(1, Orientation::horizontal, 0.5f), last + pane);
    EXPECT_EQ(workspace->activePaneTree(1)->paneCount(), Tree::paneLimit);
    EXPECT_EQ(workspace->splitFocusedPane(1, Orientation::horizontal, 0.5f), 0u);
    EXPECT_EQ(workspace->splitFocusedPane(2, Orientation::horizontal, 0.5f), last + Tree::paneLimit);
}

// Checks the neutral answers for a window that does not exist: null for pointers, 0 for ids and
// counts, false for changes.
TEST(WorkspaceLayout, UnknownSurfaceIsRefusedEverywhere)
{
    const std::unique_ptr<Workspace> workspace = Workspace::create();
    // 0 is the "none" id, 2 is the number the next window will get, and 77 is far from any minted
    // one. Window 1 exists, so tab 1 and pane 1 in the calls below are real ids and the refusal
    // must come from the window.
    for (const SurfaceID unknown : {0u, 2u, 77u}) {
        EXPECT_EQ(workspace->surface(unknown), nullptr);
        EXPECT_FALSE(workspace->closeSurface(unknown));
        EXPECT_EQ(workspace->tabCount(unknown), 0);
        EXPECT_EQ(workspace->activeTab(unknown), 0u);
        EXPECT_EQ(workspace->tabAt(unknown, 0), 0u);
        EXPECT_EQ(workspace->addTab(unknown), 0u);
        EXPECT_FALSE(workspace->closeTab(unknown, 1));
        EXPECT_FALSE(workspace->setActiveTab(unknown, 1));
        EXPECT_EQ(workspace->focusedPane(unknown), 0u);
        EXPECT_EQ(workspace->splitFocusedPane(unknown, Orientation::vertical, 0.5f), 0u);
        EXPECT_FALSE(workspace->closePane(unknown, 1));
        EXPECT_FALSE(workspace->focusPane(unknown, 1));
        EXPECT_FALSE(workspace->moveFocus(unknown, Direction::left));
        EXPECT_FALSE(workspace->setDividerRatio(unknown, 0, 0.5f));
        EXPECT_EQ(workspace->tabHolding(unknown, 1), 0u);
        EXPECT_EQ(workspace->paneTree(unknown, 1), nullptr);
        EXPECT_EQ(workspace->activePaneTree(unknown), nullptr);
        EXPECT_EQ(workspace->zoomedPane(unknown), 0u);
        EXPECT_FALSE(workspace->setZoomedPane(unknown, 1));
    }
    // Nothing was minted by the refusals.
    EXPECT_EQ(workspace->addTab(1), 2u);
    EXPECT_EQ(workspace->focusedPane(1), 2u);
    EXPECT_EQ(workspace->addSurface(), 2u);
}

// Closing the active tab activates the one that slides into its index, or the previous one if it
// was last. Closing another tab leaves the active id alone even when its index changes: in {4, 3,
// 1, 3} the active tab moves from index 3 to 2 and stays active.
TEST(WorkspaceLayout, ClosingTabsMovesTheActiveTab)
{
    struct Case {
        int tabs;
        int active; // index
        int closed; // index
        int nowActive; // index into the tabs as they were
    };
    const Case cases[] = {
        {2, 1, 1, 0}, // [A, B*] close B: A
        {3, 1, 1, 2}, // [A, B*, C] close B: C slides in
        {3, 2, 0, 2}, // [A, B, C*] close A: still C
        {3, 2, 2, 1}, // the last one closed: the previous one
        {3, 0, 0, 1},
        {3, 0, 2, 0}, // closing after the active tab keeps it
        {4, 1, 3, 1},
        {4, 3, 1, 3},
    };
    for (const Case& testCase : cases) {
        const std::unique_ptr<Workspace> workspace = Workspace::create();
        for (int tab = 1; tab < testCase.tabs; ++tab)
            workspace->addTab(1);
        // Taken before the close, because the case indexes refer to the tabs as they were. Erasing
        // the closed entry from this copy afterwards gives the order the workspace must show.
        std::vector<TabID> tabs = tabsOf(*workspace, 1);
        ASSERT_TRUE(workspace->setActiveTab(1, tabs[testCase.active]));
        ASSERT_TRUE(workspace->closeTab(1, tabs[testCase.closed]));
        EXPECT_EQ(workspace->activeTab(1), tabs[testCase.nowActive])
            << testCase.tabs << " tabs, active " << testCase.active << ", closed " << testCase.closed;
        tabs.erase(tabs.begin() + testCase.closed);
        EXPECT_EQ(tabsOf(*workspace, 1), tabs);
    }

    // The acceptance sequence in one go: [A, B, C] with B active.
    const std::unique_ptr<Workspace> workspace = Workspace::create();
    const TabID a = 1;
    const TabID b = workspace->addTab(1);
    const TabID c = workspace->addTab(1);
    workspace->setActiveTab(1, b);
    ASSERT_TRUE(workspace->closeTab(1, b));
    EXPECT_EQ(workspace->activeTab(1), c);
    ASSERT_TRUE(workspace->closeTab(1, a));
    EXPECT_EQ(workspace->activeTab(1), c);
    // The first refusal is for the sole remaining tab; the next two are for an id already closed,
    // and the last is for the "none" id.
    EXPECT_FALSE(workspace->closeTab(1, c));
    EXPECT_FALSE(workspace->closeTab(1, a));
    EXPECT_FALSE(workspace->setActiveTab(1, a));
    EXPECT_FALSE(workspace->setActiveTab(1, 0));
}

// Tab 2 starts at index 1 with pane 2 and is split into panes 2 and 3. Closing tab 1 moves it to
// index 0, and its id, text, tree and focus must all arrive there together.
TEST(WorkspaceLayout, TabsCarryTheirTreesAndTextsWhenTheyShift)
{
    const std::unique_ptr<Workspace> workspace = Workspace::create();
    const TabID second = workspace->addTab(1);
    workspace->splitFocusedPane(1, Orientation::horizontal, 0.3f);
    workspace->surface(1)->tabs[1].text = "a text long enough to live outside the string object";
    workspace->addTab(1);

    ASSERT_TRUE(workspace->closeTab(1, 1));
    EXPECT_EQ(tabsOf(*workspace, 1), (std::vector<TabID> {second, 3}));
    EXPECT_EQ(workspace->surface(1)->tabs[0].text, "a text long enough to live outside the string object");
    EXPECT_EQ(shapeOf(*workspace->paneTree(1, second)), "H(2,3*)");
    // The 3 here is a pane number, not tab 3: pane 3 came from the split inside the second tab.
    EXPECT_EQ(workspace->tabHolding(1, 3), second);
    // A new tab starts with an empty text, whatever its slot held.
    workspace->surface(1)->tabs[2].text = "left in a slot beyond the count";
    workspace->addTab(1);
    EXPECT_EQ(workspace->surface(1)->tabs[2].text, "");
}

// The windows follow the same rule as the tabs: the one that slides into the closed slot becomes
// active, or the new last one when the end was closed.
TEST(WorkspaceLayout, ClosingSurfacesMovesTheActiveSurface)
{
    struct Case {
        SurfaceID active;
        SurfaceID closed;
        SurfaceID nowActive;
    };
    const Case cases[] = {
        {2, 2, 3}, // the window that slides into the slot
        {3, 3, 2}, // the new last window
        {1, 2, 1}, // another window closed: unchanged
        {1, 1, 2}, {5, 2, 5}, // a holder's value is left alone when that window stays
    };
    for (const Case& testCase : cases) {
        const std::unique_ptr<Workspace> workspace = Workspace::create();
        workspace->addSurface();
        workspace->addSurface();
        // Adding windows left 3 active, so each case sets its own start. The setter takes an id
        // that no window has: in the last row 5 is stored, and it is still 5 after window 2
        // closes.
        workspace->setActiveSurface(testCase.active);
        ASSERT_TRUE(workspace->closeSurface(testCase.closed));
        EXPECT_EQ(workspace->activeSurface(), testCase.nowActive) << testCase.active << " " << testCase.closed;
        EXPECT_EQ(workspace->surfaceCount(), 2);
        EXPECT_EQ(workspace->surface(testCase.closed), nullptr);
        EXPECT_FALSE(workspace->closeSurface(testCase.closed));
    }

    // Later windows move down whole.
    const std::unique_ptr<Workspace> workspace = Workspace::create();
    workspace->addSurface();
    const SurfaceID third = workspace->addSurface();
    // Window 3 began with tab 3 and pane 3, so this tab is 4 with pane 4, and the split below adds
    // pane 5. That is where the expected tabs {3, 4} and the shape "V(4,5*)" come from.
    const TabID tab = workspace->addTab(third);
    const PaneID pane = workspace->splitFocusedPane(third, Orientation::vertical, 0.25f);
    ASSERT_TRUE(workspace->setZoomedPane(third, pane));
    workspace->surface(third)->tabs[0].text = "first tab of the third window, kept across the move";
    ASSERT_TRUE(workspace->closeSurface(2));
    EXPECT_EQ(surfacesOf(*workspace), (std::vector<SurfaceID> {1, third}));
    // Looked up after the close, because window 3 then lives in the slot at index 1 and a pointer
    // taken earlier would refer to its old slot.
    const Surface* moved = workspace->surface(third);
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(moved, &*workspace->surface(workspace->surfaceAt(1)));
    EXPECT_EQ(tabsOf(*workspace, third), (std::vector<TabID> {3, tab}));
    EXPECT_EQ(moved->tabs[0].text, "first tab of the third window, kept across the move");
    EXPECT_EQ(moved->activeIndex, 1);
    EXPECT_EQ(moved->zoomedPane, pane);
    EXPECT_EQ(shapeOf(*workspace->paneTree(third, tab)), "V(4,5*)");
    EXPECT_EQ(workspace->surfaceHolding(pane), third);
}

TEST(WorkspaceLayout, EachTabKeepsItsFocusedPane)
{
    const std::unique_ptr<Workspace> workspace = Workspace::create();
    workspace->splitFocusedPane(1, Orientation::vertical, 0.5f); // pane 2
    ASSERT_TRUE(workspace->focusPane(1, 1));
    const TabID second = workspace->addTab(1); // pane 3
    workspace->splitFocusedPane(1, Orientation::horizontal, 0.5f); // pane 4
    // The horizontal split put pane 3 above pane 4 and focused 4, so one step up reaches 3 and a
    // second has no neighbour to go to.
    ASSERT_TRUE(workspace->moveFocus(1, Direction::up));
    EXPECT_FALSE(workspace->moveFocus(1, Direction::up));

    ASSERT_TRUE(workspace->setActiveTab(1, 1));
    EXPECT_EQ(workspace->focusedPane(1), 1u);
    // A pane of another tab is not focused from here, and nothing changes.
    EXPECT_FALSE(workspace->focusPane(1, 4));
    // The cast wraps to the largest PaneID, a value no pane here has.
    EXPECT_FALSE(workspace->focusPane(1, static_cast<PaneID>(-1)));
    EXPECT_EQ(workspace->focusedPane(1), 1u);
    EXPECT_EQ(shapeOf(*workspace->paneTree(1, second)), "H(3*,4)");
    // Focus is kept by each tab's own tree, so returning to this tab finds pane 3 focused again
    // without any call to restore it.
    ASSERT_TRUE(workspace->setActiveTab(1, second));
    EXPECT_EQ(workspace->focusedPane(1), 3u);
    EXPECT_FALSE(workspace->closePane(1, 1)); // only the active tab's panes
    EXPECT_TRUE(workspace->closePane(1, 3));
    EXPECT_EQ(workspace->focusedPane(1), 4u);
}

// A zoom survives a successful change only if its pane is in the active tab and that tab holds at
// least one other pane; otherwise it becomes 0.
TEST(WorkspaceLayout, StaleZoomIsCleared)
{
    // Tab 1 holds panes 1 | 2, tab 2 holds 3 | 4, tab 3 holds 5 alone; tab 1 is active.
    const auto build = [] {
        std::unique_ptr<Workspace> workspace = Workspace::create();
        workspace->splitFocusedPane(1, Orientation::vertical, 0.5f);
        workspace->addTab(1);
        workspace->splitFocusedPane(1, Orientation::vertical, 0.5f);
        workspace->addTab(1);
        workspace->setActiveTab(1, 1);
        return workspace;
    };

    struct Case {
        const char* name;
        PaneID zoomed;
        // The lambdas in the table capture nothing, which is what lets them convert to this plain
        // function pointer; a case that needs outside state would not compile.
        void (*change)(Workspace&);
        PaneID after;
    };
    const Case cases[] = {
        {"switch to the tab holding it", 3, [](Workspace& w) { w.setActiveTab(1, 2); }, 3},
        {"switch to its own tab again", 2, [](Workspace& w) { w.setActiveTab(1, 1); }, 2},
        {"switch to another tab", 2, [](Workspace& w) { w.setActiveTab(1, 2); }, 0},
        {"switch to a tab holding it alone", 5, [](Workspace& w) { w.setActiveTab(1, 3); }, 0},
        {"refused switch", 3, [](Workspace& w) { w.setActiveTab(1, 9); }, 3},
        {"close its neighbour", 2, [](Workspace& w) { w.closePane(1, 1); }, 0},
        {"close itself", 2, [](Workspace& w) { w.closePane(1, 2); }, 0},
        {"close it in another tab", 3, [](Workspace& w) { w.closePane(1, 1); }, 0},
        {"new tab", 2, [](Workspace& w) { w.addTab(1); }, 0},
        {"close another tab", 2, [](Workspace& w) { w.closeTab(1, 3); }, 2},
        {"close its own tab", 2, [](Workspace& w) { w.closeTab(1, 1); }, 0},
        {"split beside it", 2, [](Workspace& w) { w.splitFocusedPane(1, Orientation::vertical, 0.5f); }, 2},
        {"focus moves", 2, [](Workspace& w) { w.moveFocus(1, Direction::left); }, 2},
        {"another window closed", 2, [](Workspace& w) { w.closeSurface(w.addSurface()); }, 2},
    };
    for (const Case& testCase : cases) {
        const std::unique_ptr<Workspace> workspace = build();
        // Set as a holder may, even for a pane outside the active tab.
        workspace->surface(1)->zoomedPane = testCase.zoomed;
        // The "refused switch" row still reads 3 although pane 3 is outside the active tab. So
        // zoomedPane() reports the stored value as it is, and the clearing is done by the changes
        // that succeed.
        testCase.change(*workspace);
        EXPECT_EQ(workspace->zoomedPane(1), testCase.after) << testCase.name;
    }

    // The setter keeps to the same rule: a pane of the active tab, among others.
    const std::unique_ptr<Workspace> workspace = build();
    // Pane 3 exists but belongs to tab 2, and pane 9 exists nowhere; both are refused alike.
    EXPECT_FALSE(workspace->setZoomedPane(1, 3));
    EXPECT_FALSE(workspace->setZoomedPane(1, 9));
    EXPECT_TRUE(workspace->setZoomedPane(1, 1));
    EXPECT_EQ(workspace->zoomedPane(1), 1u);
    // Zero is accepted as "no zoom" and reports success, unlike an id that matches no pane.
    EXPECT_TRUE(workspace->setZoomedPane(1, 0));
    EXPECT_EQ(workspace->zoomedPane(1), 0u);
    workspace->setActiveTab(1, 3);
    // Pane 5 is in the active tab but alone there, so there is nothing to zoom it over.
    EXPECT_FALSE(workspace->setZoomedPane(1, 5));
}

TEST(WorkspaceLayout, DividerRatios)
{
    const std::unique_ptr<Workspace> workspace = Workspace::create();
    workspace->splitFocusedPane(1, Orientation::vertical, 0.5f);
    // A reference to the live tree, not a copy, so the ratios read below show what
    // setDividerRatio() has just stored.
    const Tree& tree = *workspace->activePaneTree(1);
    const int root = tree.root();
    struct Case {
        float given;
        float stored;
    };
    // Ratios outside 0.05 to 0.95 are clamped and still count as success: 1.5 is stored as 0.95
    // and -1 as 0.05. The 0.25 case comes last because the final check expects that value to
    // outlive the refusals.
    for (const Case& testCase : {Case {1.5f, 0.95f}, Case {-1.0f, 0.05f}, Case {0.25f, 0.25f}}) {
        EXPECT_TRUE(workspace->setDividerRatio(1, root, testCase.given));
        EXPECT_EQ(tree.node(root)->ratio, testCase.stored);
    }
    // Only a split has a divider. The first two slots are the leaves of panes 2 and 1, slot 3
    // holds no split in this three-node tree, and -1 and slotCount lie just outside the slot
    // range.
    for (const int slot : {tree.focused(), tree.leafForPaneID(1), 3, -1, Tree::slotCount})
        EXPECT_FALSE(workspace->setDividerRatio(1, slot, 0.5f)) << slot;
    EXPECT_EQ(tree.node(root)->ratio, 0.25f);
}

TEST(WorkspaceLayout, FindingWhereAPaneLives)
{
    const std::unique_ptr<Workspace> workspace = Workspace::create(); // window 1: tab 1 holds pane 1
    const SurfaceID second = workspace->addSurface(); // window 2: tab 2 holds pane 2
    const TabID tab = workspace->addTab(second); // tab 3 holds pane 3
    const PaneID pane = workspace->splitFocusedPane(second, Orientation::vertical, 0.5f); // pane 4

    struct Case {
        PaneID pane;
        SurfaceID surface;
        // The answer when searching the second window alone. Pane 1 lives in window 1, so its row
        // expects 0 here even though surfaceHolding() finds it.
        TabID tabInSecond;
    };
    const Case cases[] = {
        {1, 1, 0},
        {2, second, 2},
        {3, second, tab},
        {pane, second, tab},
        {0, 0, 0},
        {5, 0, 0},
        {static_cast<PaneID>(-1), 0, 0},
    };
    for (const Case& testCase : cases) {
        EXPECT_EQ(workspace->surfaceHolding(testCase.pane), testCase.surface) << testCase.pane;
        EXPECT_EQ(workspace->tabHolding(second, testCase.pane), testCase.tabInSecond) << testCase.pane;
    }
    // The tab added last is the active one, so both lookups must return the same tree object. Tab
    // 1 exists too, but in the first window, so asking the second window for it gives null.
    EXPECT_EQ(workspace->paneTree(second, tab), workspace->activePaneTree(second));
    EXPECT_EQ(workspace->paneTree(second, 1), nullptr);
    EXPECT_EQ(workspace->paneTree(second, 0), nullptr);
}

TEST(WorkspaceLayout, SharedAllocatorNumbersSeveralWorkspaces)
{
    const auto shared = std::make_shared<Allocator>(0xffffffffu);
    const std::unique_ptr<Workspace> first = Workspace::create();
    const std::unique_ptr<Workspace> second = Workspace::create();
    // Each holder moves its first window into the shared numbering as well.
    for (Workspace* workspace : {first.get(), second.get()}) {
        workspace->setSharedAllocator(shared);
        // Setting the allocator does not renumber what exists, so the window is still found under
        // its old id, 1. initSurface() then gives the slot new window, tab and pane numbers from
        // the shared counters.
        Surface& slot = *workspace->surface(workspace->activeSurface());
        ASSERT_TRUE(workspace->initSurface(slot));
        // The active window is kept as an id, so it has to follow the slot's new number; for the
        // second workspace that changes from 1 to 2.
        workspace->setActiveSurface(slot.window);
    }
    EXPECT_EQ(surfacesOf(*first), std::vector<SurfaceID> {1});
    EXPECT_EQ(surfacesOf(*second), std::vector<SurfaceID> {2});
    EXPECT_EQ(second->focusedPane(2), 2u);

    // Tabs 1 and 2 and panes 1 and 2 are taken by the two first windows. This call takes tab 3 and
    // pane 3, the next tab 4 and pane 4, the split pane 5, and the new window takes window 3, tab
    // 5 and pane 6, which leaves pane 7 for the mint below.
    EXPECT_EQ(first->addTab(1), 3u);
    EXPECT_EQ(second->addTab(2), 4u);
    EXPECT_EQ(second->splitFocusedPane(2, Orientation::vertical, 0.5f), 5u);
    EXPECT_EQ(first->addSurface(), 3u);
    EXPECT_EQ(shared->mint(ObjectKind::pane), (ObjectID {ObjectKind::pane, 7}));

    // Back to its own numbering, which goes on from the constructor's window, tab and pane 1.
    first->setSharedAllocator(nullptr);
    EXPECT_EQ(first->addTab(1), 2u);
    EXPECT_EQ(first->focusedPane(1), 2u);
}

// Shows that a call which runs out of numbers leaves the workspace as it was, though the allocator
// may have moved on.
TEST(WorkspaceLayout, ExhaustedAllocatorRefusesWithoutChange)
{
    // Limit 2, with both tab numbers already spent elsewhere.
    const auto shared = std::make_shared<Allocator>(2);
    shared->mint(ObjectKind::tab);
    shared->mint(ObjectKind::tab);
    const std::unique_ptr<Workspace> workspace = Workspace::create();
    workspace->setSharedAllocator(shared);

    EXPECT_EQ(workspace->addTab(1), 0u);
    // The window number is minted before the tab number, so this failure uses up shared window 1,
    // and the next window minted below is 2.
    EXPECT_EQ(workspace->addSurface(), 0u);
    EXPECT_EQ(workspace->surfaceCount(), 1);
    EXPECT_EQ(workspace->activeSurface(), 1u);
    EXPECT_EQ(tabsOf(*workspace, 1), std::vector<TabID> {1});
    // The failed tab mints left the pane counter alone; the window minted before a failed tab is
    // not given back.
    EXPECT_EQ(shared->mint(ObjectKind::pane), (ObjectID {ObjectKind::pane, 1}));
    EXPECT_EQ(shared->mint(ObjectKind::window), (ObjectID {ObjectKind::window, 2}));

    // The direct mint above took pane 1, so this split gets 2, the last number within the limit,
    // and the next split is refused. The 1 in the shape is the workspace's own first pane,
    // numbered before the shared allocator was set.
    EXPECT_EQ(workspace->splitFocusedPane(1, Orientation::vertical, 0.5f), 2u);
    EXPECT_EQ(workspace->splitFocusedPane(1, Orientation::vertical, 0.5f), 0u);
    EXPECT_EQ(activeShape(*workspace, 1), "V(1,2*)");

    // Setting a slot up again needs all three numbers; without them the slot stays as it was.
    Surface& slot = *workspace->surface(1);
    EXPECT_FALSE(workspace->initSurface(slot));
    EXPECT_EQ(slot.window, 1u);
    EXPECT_EQ(activeShape(*workspace, 1), "V(1,2*)");
    workspace->setSharedAllocator(nullptr);
    // The workspace's own counters have each handed out 1, so the slot becomes window 2 with tab 2
    // and pane 2. The earlier split is gone, and the window must now be asked for as 2.
    ASSERT_TRUE(workspace->initSurface(slot));
    EXPECT_EQ(slot.window, 2u);
    EXPECT_EQ(tabsOf(*workspace, 2), std::vector<TabID> {2});
    EXPECT_EQ(activeShape(*workspace, 2), "2*");
}
