/*
 * Tests the binary tree that lays out panes, where leaves hold pane keys and inner nodes hold an
 * orientation and a ratio. Expected layouts are compared as short strings from shapeOf, in which V
 * and H are splits and a star marks the focused pane. expectWhole checks the structural rules from
 * outside, and leafRects recomputes the geometry so that focus moves can be judged without asking
 * the tree. Fixed cases for the single operations come first, then a long random run mixes them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <vector>

#include "TreeShape.h"
#include "workspace/PaneTree.h"

using namespace Halcyrune::Panes;
using Halcyrune::Panes::Testing::shapeOf;

namespace {

// V(1,H(V(2,4*),3)) in slots: 0 leaf 1, 1 root split, 2 leaf 2, 3 the H split, 4 leaf 3, 5 the
// inner V split, 6 leaf 4.
Tree fourPanes()
{
    Tree tree(1);
    // A split takes the two lowest free slots, first for the split node and then for the new leaf,
    // while the old leaf keeps its own. Here leaf 1 stays in slot 0 and the root moves to slot 1.
    tree.split(Orientation::vertical, 2, 0.5f);
    tree.split(Orientation::horizontal, 3, 0.5f);
    tree.focusPane(2);
    tree.split(Orientation::vertical, 4, 0.5f);
    return tree;
}

// A chain of 64 panes, each split off the one before: the deepest tree a tab can hold.
Tree fullChain()
{
    Tree tree(0);
    // Keys run from 0 to 63. Each new pane takes the focus, so the next split lands on it and the
    // chain goes down through second children.
    for (int key = 1; key < Tree::paneLimit; ++key)
        tree.split(key % 2 ? Orientation::vertical : Orientation::horizontal, key, 0.5f);
    return tree;
}

// Edges as fractions of the whole area, with y growing downwards.
struct Rect {
    double x0, y0, x1, y1;
};

// Works out the area of each leaf under slot from the ratios alone. The ratio is the first child's
// share: 0.8 in a horizontal split of the full square gives 0 to 0.8 above and 0.8 to 1 below. The
// slot must be in use, as its node is read without a null check.
void leafRects(const Tree& tree, int slot, Rect rect, std::vector<std::pair<int, Rect>>& out)
{
    const Node* node = tree.node(slot);
    if (node->firstChild == -1) {
        out.push_back({slot, rect});
        return;
    }
    Rect first = rect;
    Rect second = rect;
    // The divider is computed once and stored in both halves, so neighbours share exactly the same
    // edge value.
    if (node->orientation == Orientation::vertical)
        first.x1 = second.x0 = rect.x0 + node->ratio * (rect.x1 - rect.x0);
    else
        first.y1 = second.y0 = rect.y0 + node->ratio * (rect.y1 - rect.y0);
    leafRects(tree, node->firstChild, first, out);
    leafRects(tree, node->secondChild, second, out);
}

// A slot that is not a leaf records a failure but does not stop the test; the caller carries on
// with an empty rectangle.
Rect rectOf(const Tree& tree, int slot)
{
    std::vector<std::pair<int, Rect>> rects;
    leafRects(tree, tree.root(), {0, 0, 1, 1}, rects);
    for (const auto& [leaf, rect] : rects)
        if (leaf == slot)
            return rect;
    ADD_FAILURE() << "slot " << slot << " is not a leaf of the tree";
    return {};
}

// Everything a tree promises its holders, checked from the outside.
void expectWhole(const Tree& tree)
{
    int inUse = 0;
    // node returns null for a free slot, so this counts the occupied slots independently of
    // nodeCount.
    for (int slot = 0; slot < Tree::slotCount; ++slot)
        inUse += tree.node(slot) != nullptr;
    EXPECT_EQ(inUse, tree.nodeCount());
    // A binary tree with n leaves has n - 1 splits, so 4 panes make 7 nodes.
    EXPECT_EQ(tree.nodeCount(), 2 * tree.paneCount() - 1);
    EXPECT_GE(tree.paneCount(), 1);
    EXPECT_LE(tree.paneCount(), Tree::paneLimit);
    // A failed ASSERT leaves only this function; the calling test goes on.
    ASSERT_NE(tree.node(tree.root()), nullptr);
    EXPECT_EQ(tree.node(tree.root())->parent, -1);
    EXPECT_TRUE(tree.isLeaf(tree.focused()));

    std::set<int> keys;
    int reached = 0;
    // Walks down from the root with an explicit stack. The order of visits does not matter, as
    // only links, keys and counts are checked.
    std::vector<int> pending {tree.root()};
    while (!pending.empty()) {
        const int slot = pending.back();
        pending.pop_back();
        ++reached;
        const Node* node = tree.node(slot);
        ASSERT_NE(node, nullptr);
        if (node->firstChild == -1) {
            EXPECT_EQ(node->secondChild, -1);
            EXPECT_NE(node->paneKey, -1);
            // insert reports false for a key already in the set, which would mean one pane in two
            // leaves.
            EXPECT_TRUE(keys.insert(node->paneKey).second) << "pane " << node->paneKey << " twice";
            EXPECT_EQ(tree.leafForPaneID(node->paneKey), slot);
            continue;
        }
        // Splits carry -1 as their key, which is why no pane may use it.
        EXPECT_EQ(node->paneKey, -1);
        EXPECT_GE(node->ratio, minimumRatio);
        EXPECT_LE(node->ratio, maximumRatio);
        for (const int child : {node->firstChild, node->secondChild}) {
            ASSERT_NE(tree.node(child), nullptr);
            EXPECT_EQ(tree.node(child)->parent, slot);
            pending.push_back(child);
        }
    }
    // Fewer nodes reached than in use would mean slots that are cut off from the root but were not
    // freed.
    EXPECT_EQ(reached, tree.nodeCount());
    EXPECT_EQ(static_cast<int>(keys.size()), tree.paneCount());
}

} // namespace

TEST(PaneTree, SingleLeaf)
{
    Tree tree(7);
    EXPECT_EQ(shapeOf(tree), "7*");
    EXPECT_EQ(tree.root(), 0);
    EXPECT_EQ(tree.focused(), 0);
    EXPECT_EQ(tree.focusedPane(), 7);
    EXPECT_EQ(tree.paneCount(), 1);
    EXPECT_EQ(tree.nodeCount(), 1);
    EXPECT_TRUE(tree.isLeaf(0));
    EXPECT_FALSE(tree.isLeaf(1));
    EXPECT_FALSE(tree.isLeaf(-1));
    EXPECT_FALSE(tree.isLeaf(Tree::slotCount));
    EXPECT_EQ(tree.node(0)->ratio, 0.5f);
    EXPECT_EQ(tree.leafForPaneID(7), 0);
    EXPECT_EQ(tree.leafForPaneID(8), -1);
    EXPECT_EQ(tree.leafForPaneID(-1), -1);

    // The copy lets one comparison at the end show that none of the refused calls altered the
    // tree.
    const Tree before = tree;
    EXPECT_FALSE(tree.closePane(7));
    for (const Direction direction : {Direction::left, Direction::right, Direction::up, Direction::down})
        EXPECT_FALSE(tree.moveFocus(direction));
    EXPECT_FALSE(tree.setRatio(0, 0.3f));
    EXPECT_FALSE(tree.focusPane(-1));
    EXPECT_EQ(tree, before);
}

TEST(PaneTree, SplitPutsTheNewPaneSecondAndMovesBetweenThem)
{
    Tree tree(7);
    // A vertical split has a vertical divider, so the panes sit side by side: left and right move
    // between them, while up and down find nothing.
    const int leaf = tree.split(Orientation::vertical, 8, 0.5f);
    EXPECT_EQ(shapeOf(tree), "V(7,8*)");
    EXPECT_EQ(leaf, tree.leafForPaneID(8));
    EXPECT_EQ(tree.paneCount(), 2);
    EXPECT_EQ(tree.nodeCount(), 3);
    EXPECT_FALSE(tree.isLeaf(tree.root()));

    EXPECT_TRUE(tree.moveFocus(Direction::left));
    EXPECT_EQ(tree.focusedPane(), 7);
    // At the outer edge a move is refused; it does not wrap round to 8.
    EXPECT_FALSE(tree.moveFocus(Direction::left));
    EXPECT_TRUE(tree.moveFocus(Direction::right));
    EXPECT_EQ(tree.focusedPane(), 8);
    EXPECT_FALSE(tree.moveFocus(Direction::up));
    EXPECT_FALSE(tree.moveFocus(Direction::down));
    EXPECT_FALSE(tree.moveFocus(Direction::right));
    EXPECT_EQ(tree.focusedPane(), 8);
    expectWhole(tree);
}

TEST(PaneTree, InsertSidesAndTargets)
{
    struct Case {
        int target;
        InsertSide side;
        InsertTarget kind;
        const char* shape;
    };
    // With the pane target only the named leaf is wrapped in the new split. With the root target
    // the whole tree becomes one child of it, so naming 1 or 2 makes no difference to the place.
    const Case cases[] = {
        {2, InsertSide::before, InsertTarget::pane, "V(1,H(3*,2))"},
        {2, InsertSide::after, InsertTarget::pane, "V(1,H(2,3*))"},
        {1, InsertSide::after, InsertTarget::pane, "V(H(1,3*),2)"},
        {1, InsertSide::before, InsertTarget::pane, "V(H(3*,1),2)"},
        {2, InsertSide::before, InsertTarget::root, "H(3*,V(1,2))"},
        {1, InsertSide::after, InsertTarget::root, "H(V(1,2),3*)"},
    };
    for (const Case& testCase : cases) {
        Tree tree(1);
        tree.split(Orientation::vertical, 2, 0.5f);
        const int leaf
            = tree.insertPane(3, testCase.target, Orientation::horizontal, 0.3f, testCase.side, testCase.kind);
        EXPECT_EQ(shapeOf(tree), testCase.shape);
        EXPECT_EQ(leaf, tree.leafForPaneID(3));
        // The ratio is stored as given for either side and belongs to the first child: the new
        // pane gets 0.3 when inserted before, but 0.7 when inserted after.
        EXPECT_EQ(tree.node(tree.node(leaf)->parent)->ratio, 0.3f);
        expectWhole(tree);
    }
}

TEST(PaneTree, RatiosAreClamped)
{
    struct Case {
        float given;
        float stored;
    };
    // Values out of range, infinities included, go to the nearer bound, 0.05 or 0.95. NaN has no
    // nearer bound and becomes an even 0.5.
    const Case cases[] = {
        {0.01f, 0.05f},
        {0.99f, 0.95f},
        {0.05f, 0.05f},
        {0.95f, 0.95f},
        {0.3f, 0.3f},
        {-1.0f, 0.05f},
        {1.5f, 0.95f},
        {-std::numeric_limits<float>::infinity(), 0.05f},
        {std::numeric_limits<float>::infinity(), 0.95f},
        {std::numeric_limits<float>::quiet_NaN(), 0.5f},
    };
    for (const Case& testCase : cases) {
        Tree tree(1);
        const int leaf = tree.split(Orientation::horizontal, 2, testCase.given);
        const int split = tree.node(leaf)->parent;
        EXPECT_EQ(tree.node(split)->ratio, testCase.stored) << testCase.given;

        // The split already holds the expected ratio from its creation, so another value is set
        // first to make the next call do the work.
        ASSERT_TRUE(tree.setRatio(split, 0.5f));
        EXPECT_TRUE(tree.setRatio(split, testCase.given));
        EXPECT_EQ(tree.node(split)->ratio, testCase.stored) << testCase.given;
    }

    Tree tree = fourPanes();
    const Tree before = tree;
    // In this tree 0 and 2 are leaves, 7 is free and the others are out of range. Only the splits
    // in slots 1, 3 and 5 accept a ratio.
    for (const int slot : {-1, 0, 2, 7, Tree::slotCount, 1000})
        EXPECT_FALSE(tree.setRatio(slot, 0.3f)) << slot;
    EXPECT_EQ(tree, before);
}

TEST(PaneTree, MoveFocusFollowsTheMiddleOfTheFocusedEdge)
{
    // A (1) left of B (2) over C (3), the right column split at the given ratio.
    struct Case {
        float ratio;
        int from;
        Direction direction;
        int to; // 0: no pane that way
    };
    // Pane 1 has the full height, so its middle is 0.5. With the divider at 0.4 that point lies in
    // 3, with 0.6 it lies in 2, and exactly on the divider the first child wins.
    const Case cases[] = {
        {0.5f, 1, Direction::right, 2},
        {0.4f, 1, Direction::right, 3},
        {0.6f, 1, Direction::right, 2},
        {0.5f, 3, Direction::left, 1},
        {0.5f, 2, Direction::left, 1},
        {0.5f, 2, Direction::down, 3},
        {0.5f, 3, Direction::up, 2},
        {0.5f, 1, Direction::left, 0},
        {0.5f, 1, Direction::up, 0},
        {0.5f, 1, Direction::down, 0},
        {0.5f, 2, Direction::right, 0},
        {0.5f, 2, Direction::up, 0},
        {0.5f, 3, Direction::down, 0},
    };
    for (const Case& testCase : cases) {
        Tree tree(1);
        tree.split(Orientation::vertical, 2, 0.5f);
        tree.split(Orientation::horizontal, 3, testCase.ratio);
        // The pane may already have the focus, as 3 does after the split; focusPane answers true
        // then as well.
        ASSERT_TRUE(tree.focusPane(testCase.from));
        EXPECT_EQ(tree.moveFocus(testCase.direction), testCase.to != 0)
            << testCase.from << " " << static_cast<int>(testCase.direction) << " at " << testCase.ratio;
        EXPECT_EQ(tree.focusedPane(), testCase.to ? testCase.to : testCase.from);
    }
}

TEST(PaneTree, MoveFocusScalesThroughNestedSplits)
{
    // Left column: D (4) over E (5) at 0.8. Right column: B (2) over C (3) at 0.5, with B split
    // into F (2) | G (6).
    Tree tree(4);
    tree.split(Orientation::horizontal, 5, 0.8f);
    // Wraps the whole left column, so 5 serves only as an existing pane to name. Pane 2 gets the
    // right half and the focus, which the next split needs.
    tree.insertPane(2, 5, Orientation::vertical, 0.5f, InsertSide::after, InsertTarget::root);
    tree.split(Orientation::horizontal, 3, 0.5f);
    tree.focusPane(2);
    tree.split(Orientation::vertical, 6, 0.5f);
    ASSERT_EQ(shapeOf(tree), "V(H(4,5),H(V(2,6*),3))");

    struct Case {
        int from;
        Direction direction;
        int to;
    };
    const Case cases[] = {
        {6, Direction::left, 2}, // across the inner split first
        {2, Direction::left, 4}, // middle 0.25 of the column lies in D (to 0.8)
        {3, Direction::left, 4}, // middle 0.75 still lies in D
        {5, Direction::right, 3}, // middle 0.9 lies in C
        {4, Direction::right, 2}, // middle 0.4 lies in the top half, whose first child is F
        {4, Direction::down, 5}, {2, Direction::down, 3}, {6, Direction::down, 3},
        {3, Direction::up, 2}, // middle 0.5 on the divider above: the first child
    };
    for (const Case& testCase : cases) {
        ASSERT_TRUE(tree.focusPane(testCase.from));
        EXPECT_TRUE(tree.moveFocus(testCase.direction)) << testCase.from;
        EXPECT_EQ(tree.focusedPane(), testCase.to) << "from " << testCase.from;
    }

    // Two levels of second children: D (4) spans 0.75..1 of the right column, so its middle 0.875
    // still lies in E (5, down to 0.9) on the left.
    Tree deep(5);
    deep.split(Orientation::horizontal, 6, 0.9f);
    deep.insertPane(2, 5, Orientation::vertical, 0.5f, InsertSide::after, InsertTarget::root);
    deep.split(Orientation::horizontal, 3, 0.5f);
    deep.split(Orientation::horizontal, 4, 0.5f);
    ASSERT_EQ(shapeOf(deep), "V(H(5,6),H(2,H(3,4*)))");
    EXPECT_TRUE(deep.moveFocus(Direction::left));
    EXPECT_EQ(deep.focusedPane(), 5);
    // Pane 6 spans 0.9 to 1, so its middle is 0.95. On the right that is past the divider at 0.5;
    // rescaled to the lower half it is (0.95 - 0.5) / 0.5 = 0.9, past the inner divider too, so
    // the move reaches 4.
    ASSERT_TRUE(deep.focusPane(6));
    EXPECT_TRUE(deep.moveFocus(Direction::right));
    EXPECT_EQ(deep.focusedPane(), 4);
}

TEST(PaneTree, ClosePaneHandsTheSlotToTheSibling)
{
    struct Case {
        int focus;
        int close;
        bool closed;
        const char* shape;
    };
    // Closing a pane also removes its parent split, and the sibling moves up into that place:
    // without 1 the root split goes and the H split becomes the root.
    const Case cases[] = {
        {1, 1, true, "H(V(2*,4),3)"}, // the sibling subtree's first-child-most leaf
        {3, 3, true, "V(1,V(2*,4))"},
        {4, 4, true, "V(1,H(2*,3))"},
        {2, 4, true, "V(1,H(2*,3))"}, // an unfocused pane keeps the focus
        {3, 1, true, "H(V(2,4),3*)"},
        {1, 9, false, "V(1*,H(V(2,4),3))"},
        {1, -1, false, "V(1*,H(V(2,4),3))"},
    };
    for (const Case& testCase : cases) {
        Tree tree = fourPanes();
        // fourPanes leaves the focus on 4, so each case has to set its own before closing.
        tree.focusPane(testCase.focus);
        const Tree before = tree;
        EXPECT_EQ(tree.closePane(testCase.close), testCase.closed) << testCase.close;
        EXPECT_EQ(shapeOf(tree), testCase.shape);
        if (!testCase.closed) {
            EXPECT_EQ(tree, before);
        }
        expectWhole(tree);
    }

    // Surviving nodes keep their slots, and the freed ones are taken again, lowest first.
    Tree tree = fourPanes();
    const int leafOf4 = tree.leafForPaneID(4);
    ASSERT_TRUE(tree.closePane(1));
    EXPECT_EQ(tree.leafForPaneID(4), leafOf4);
    EXPECT_EQ(tree.nodeCount(), 5);
    // Closing pane 1 freed slots 0 and 1. The new split node takes 0 and the new leaf takes 1, so
    // 1 is returned and its parent is 0.
    EXPECT_EQ(tree.split(Orientation::vertical, 5, 0.5f), 1);
    EXPECT_EQ(tree.node(1)->parent, 0);
    expectWhole(tree);

    // Down to the last pane, which stays.
    for (const int key : {2, 3, 5})
        EXPECT_TRUE(tree.closePane(key)) << key;
    EXPECT_EQ(shapeOf(tree), "4*");
    EXPECT_FALSE(tree.closePane(4));
    expectWhole(tree);
}

TEST(PaneTree, RefusedInsertChangesNothing)
{
    struct Case {
        const char* name;
        int newKey;
        int target;
        InsertTarget kind;
    };
    // The target must exist even for an insert beside the root. The key -1 gets cases of its own
    // because split nodes carry it, so a plain search by key could match one of them.
    const Case cases[] = {
        {"duplicate key", 3, 1, InsertTarget::pane},
        {"duplicate key beside the root", 4, 1, InsertTarget::root},
        {"missing target", 9, 8, InsertTarget::pane},
        {"missing target beside the root", 9, 8, InsertTarget::root},
        {"new key -1", -1, 1, InsertTarget::pane},
        {"target -1", 9, -1, InsertTarget::pane},
    };
    for (const Case& testCase : cases) {
        Tree tree = fourPanes();
        const Tree before = tree;
        EXPECT_EQ(tree.insertPane(
                      testCase.newKey, testCase.target, Orientation::vertical, 0.5f, InsertSide::after, testCase.kind),
            -1)
            << testCase.name;
        EXPECT_EQ(tree, before) << testCase.name;
    }

    // 64 panes with their 63 splits fill all 127 slots, so panes and slots run out together.
    Tree full = fullChain();
    EXPECT_EQ(full.paneCount(), Tree::paneLimit);
    EXPECT_EQ(full.nodeCount(), Tree::slotCount);
    expectWhole(full);
    const Tree before = full;
    EXPECT_EQ(full.split(Orientation::vertical, 100, 0.5f), -1);
    EXPECT_EQ(full.insertPane(100, 0, Orientation::vertical, 0.5f, InsertSide::before, InsertTarget::root), -1);
    EXPECT_EQ(full, before);
    // One closed, one more fits.
    ASSERT_TRUE(full.closePane(10));
    // Closing a pane frees two slots, its leaf and the parent split, which is just what a new
    // split needs.
    EXPECT_NE(full.split(Orientation::vertical, 100, 0.5f), -1);
    expectWhole(full);
}

TEST(PaneTree, DividerPaths)
{
    const Tree tree = fourPanes();
    struct Case {
        int slot;
        bool found;
        std::vector<std::uint8_t> steps;
    };
    // A step is 0 for the first child and 1 for the second. The root split is found with no steps
    // at all, while slot 5 is reached by 1 to slot 3 and then 0. Leaves, the free slot 7 and slots
    // out of range have no path.
    const Case cases[] = {
        {1, true, {}},
        {3, true, {1}},
        {5, true, {1, 0}},
        {0, false, {}},
        {6, false, {}},
        {7, false, {}},
        {-1, false, {}},
        {Tree::slotCount, false, {}},
    };
    for (const Case& testCase : cases) {
        const std::optional<DividerPath> path = dividerPath(tree, testCase.slot);
        ASSERT_EQ(path.has_value(), testCase.found) << testCase.slot;
        if (!path)
            continue;
        // Only the first length entries of steps belong to the path, so the rest is left out of
        // the comparison.
        EXPECT_EQ(std::vector<std::uint8_t>(path->steps.begin(), path->steps.begin() + path->length), testCase.steps);
    }

    // The deepest split of a full chain lies 62 second-child steps down.
    const Tree chain = fullChain();
    // The focus is on the pane added last, so its parent is the last of the 63 splits. With the
    // root at depth 0, that one lies at depth 62.
    const int deepest = chain.node(chain.focused())->parent;
    const std::optional<DividerPath> path = dividerPath(chain, deepest);
    ASSERT_TRUE(path);
    EXPECT_EQ(path->length, 62);
    for (int i = 0; i < path->length; ++i)
        EXPECT_EQ(path->steps[i], 1) << i;
}

TEST(PaneTree, ForEachLeafVisitsDepthFirst)
{
    const Tree tree = fourPanes();
    // Collects the keys in visiting order, so the checks cover the order as well as which leaves
    // are reached.
    const auto keysUnder = [&](int slot) {
        std::vector<int> keys;
        forEachLeaf(tree, slot, [&](int leaf) { keys.push_back(tree.node(leaf)->paneKey); });
        return keys;
    };
    EXPECT_EQ(keysUnder(tree.root()), (std::vector<int> {1, 2, 4, 3}));
    EXPECT_EQ(keysUnder(3), (std::vector<int> {2, 4, 3}));
    // Starting at a leaf visits just that leaf. A free slot or one out of range visits nothing, so
    // callers need not test for it.
    EXPECT_EQ(keysUnder(4), (std::vector<int> {3}));
    EXPECT_TRUE(keysUnder(-1).empty());
    EXPECT_TRUE(keysUnder(7).empty());
    EXPECT_TRUE(keysUnder(Tree::slotCount).empty());
}

// Random operations against what the tree promises: it stays whole, refusals change nothing, and a
// focus move lands on the pane across the focused pane's edge, level with its middle.
TEST(PaneTree, RandomOperationsKeepTheTreeWhole)
{
    // The fixed seed lets the same build replay the same run, so the step named in a failure can
    // be reached again.
    std::mt19937 random(20240611);
    const auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    // The rectangles are computed in doubles from float ratios, so a middle on or very near a
    // divider may round to either side.
    constexpr double tolerance = 1e-4;

    Tree tree(0);
    int reachedLimit = 0;
    for (int step = 0; step < 4000; ++step) {
        const Tree before = tree;
        // Four in ten steps insert and only one in ten closes, so the tree grows until it meets
        // the pane limit. Three in ten move the focus.
        const int operation = pick(0, 9);
        // False means the call was refused. True does not prove a difference, since focusing the
        // focused pane or setting an equal ratio is accepted too, so only false is held to
        // equality.
        bool changed = true;
        if (operation <= 3) {
            // One in ten ratios is drawn from -0.5 to 1.5 and the others from 0.01 to 0.99, so
            // both reach beyond the 0.05 to 0.95 that may be stored.
            const float ratio = pick(0, 9) == 0 ? -0.5f + pick(0, 20) * 0.1f : pick(1, 99) / 100.0f;
            // Keys from -1 to 90 are more than the 64 panes that fit, so duplicates, missing
            // targets and the forbidden -1 can all come up.
            const int leaf = tree.insertPane(pick(-1, 90), pick(-1, 90), static_cast<Orientation>(pick(0, 1)), ratio,
                static_cast<InsertSide>(pick(0, 1)), static_cast<InsertTarget>(pick(0, 1)));
            changed = leaf != -1;
            if (changed) {
                EXPECT_EQ(tree.focused(), leaf);
            }
            reachedLimit += tree.paneCount() == Tree::paneLimit;
        } else if (operation == 4) {
            changed = tree.closePane(pick(-1, 90));
        } else if (operation == 5) {
            changed = tree.focusPane(pick(-1, 90));
        } else if (operation == 6) {
            // The range includes -1 and slotCount, one step outside the valid slots at either end.
            changed = tree.setRatio(pick(-1, Tree::slotCount), pick(0, 100) / 100.0f);
        } else {
            const auto direction = static_cast<Direction>(pick(0, 3));
            // Taken before the move, because afterwards focused names another leaf.
            const Rect from = rectOf(tree, tree.focused());
            changed = tree.moveFocus(direction);
            const Rect to = rectOf(tree, tree.focused());
            const double middleY = (from.y0 + from.y1) / 2;
            const double middleX = (from.x0 + from.x1) / 2;
            const bool across = direction == Direction::left || direction == Direction::right;
            const double edge = direction == Direction::left ? from.x0
                : direction == Direction::right              ? from.x1
                : direction == Direction::up                 ? from.y0
                                                             : from.y1;
            // A move may fail only where the focused pane touches the outside: 0 for left and up,
            // 1 for right and down.
            const double outer = direction == Direction::left || direction == Direction::up ? 0.0 : 1.0;
            if (!changed) {
                EXPECT_NEAR(edge, outer, tolerance);
            } else {
                EXPECT_NE(tree.focused(), before.focused());
                // The pane reached must touch the crossed edge with its opposite side: after a
                // move left, its right edge lies where the old left edge was.
                const double reachedEdge = direction == Direction::left ? to.x1
                    : direction == Direction::right                     ? to.x0
                    : direction == Direction::up                        ? to.y1
                                                                        : to.y0;
                EXPECT_NEAR(reachedEdge, edge, tolerance);
                const double middle = across ? middleY : middleX;
                // The middle is measured along the crossed edge, so it is a height for left and
                // right and a horizontal position for up and down.
                EXPECT_GE(middle, (across ? to.y0 : to.x0) - tolerance);
                EXPECT_LE(middle, (across ? to.y1 : to.x1) + tolerance);
            }
        }
        if (!changed) {
            ASSERT_EQ(tree, before) << "step " << step;
        }
        expectWhole(tree);
        // Stops at the first bad step and prints the tree, as later steps would only repeat the
        // damage.
        if (testing::Test::HasFailure())
            FAIL() << "after step " << step << ": " << shapeOf(tree);
    }
    // Makes sure the run really filled the tree, or refusal at the limit would go untested.
    EXPECT_GT(reachedLimit, 0);
}
