#pragma once

#include <array>
#include <cstdint>
#include <optional>

// The split layout of one tab: a binary tree whose leaves are pane keys and whose inner nodes divide
// their rectangle between two children at a ratio. A fixed block of node slots: nothing allocates,
// and a node keeps its slot while it exists, so holders may remember a split's slot for its divider.
namespace Halcyrune::Panes {

enum class Orientation : std::uint8_t {
    vertical = 0, // side by side: the first child left, the second right
    horizontal = 1, // stacked: the first child above the second
};

enum class Direction : std::uint8_t {
    left = 0,
    right = 1,
    up = 2,
    down = 3,
};

enum class InsertSide : std::uint8_t {
    before = 0, // the new pane becomes the first child
    after = 1, // the new pane becomes the second child
};

enum class InsertTarget : std::uint8_t {
    pane = 0, // beside the target pane's leaf
    root = 1, // beside the whole tree
};

inline constexpr float minimumRatio = 0.05f;
inline constexpr float maximumRatio = 0.95f;

// The ratio a split stores: clamped to 0.05..0.95, and an even split for NaN, which would otherwise
// slip through both bounds and give every rectangle below the split NaN coordinates.
float clampRatio(float ratio);

struct Node {
    std::int32_t parent = -1; // slot of the parent split; -1 for the root
    std::int32_t firstChild = -1; // both children -1 for a leaf
    std::int32_t secondChild = -1;
    std::int32_t paneKey = -1; // the pane of a leaf; -1 for a split
    Orientation orientation = Orientation::vertical;
    float ratio = 0.5f; // the first child's share of a split's extent

    bool operator==(const Node&) const = default;
};

class Tree {
public:
    static constexpr int slotCount = 127;
    static constexpr int paneLimit = 64;

    // A tree of one leaf, in slot 0, holding the pane and focused.
    explicit Tree(int paneKey);

    bool isLeaf(int slot) const;
    // The slot of the leaf holding the pane; -1 when none (and always for the key -1).
    int leafForPaneID(int paneKey) const;

    // Adds a leaf for newKey in a new split with the target pane's leaf (or with the whole tree) and
    // focuses it. Returns the new leaf's slot, or -1 with nothing changed when the tree already holds
    // 64 panes, newKey is -1 or already present, or the target pane is -1 or absent.
    int insertPane(
        int newKey, int targetKey, Orientation orientation, float ratio, InsertSide side, InsertTarget target);
    // The new pane after the focused one.
    int split(Orientation orientation, int newKey, float ratio);

    bool focusPane(int paneKey);
    // Removes the pane's leaf and its parent split, the sibling taking the split's place. A closed
    // focused pane hands the focus to the first-child-most leaf of that sibling. The last pane stays.
    bool closePane(int paneKey);
    // Focuses the neighbouring pane in that direction, the one lying across from the middle of the
    // focused pane's edge; false when the focused pane is already at that edge of the tree.
    bool moveFocus(Direction direction);
    // Sets a split's ratio (clamped); false for a slot that is not an in-use split.
    bool setRatio(int slot, float ratio);

    // The node in a slot; null for a slot outside 0..126 or free.
    const Node* node(int slot) const;
    int root() const { return root_; }
    int focused() const { return focused_; }
    int focusedPane() const { return nodes_[focused_].paneKey; }
    int paneCount() const { return paneCount_; }
    int nodeCount() const { return nodeCount_; }

    bool operator==(const Tree&) const = default;

private:
    bool validSlot(int slot) const { return slot >= 0 && slot < slotCount; }
    int takeFreeSlot();
    void freeSlot(int slot);
    void replaceChild(int parent, int oldChild, int newChild);
    int firstLeafUnder(int slot) const;

    std::array<Node, slotCount> nodes_;
    std::array<std::uint8_t, slotCount> inUse_;
    std::int32_t root_ = 0;
    std::int32_t focused_ = 0;
    std::int32_t paneCount_ = 0;
    std::int32_t nodeCount_ = 0;
};

// Visits the leaf slots of the subtree at a slot, depth first, first child before second; a slot
// outside 0..126 (such as -1) or free visits nothing.
template <typename Visitor> void forEachLeaf(const Tree& tree, int slot, Visitor&& visit)
{
    const Node* node = tree.node(slot);
    if (!node)
        return;
    if (node->firstChild == -1) {
        visit(slot);
        return;
    }
    forEachLeaf(tree, node->firstChild, visit);
    forEachLeaf(tree, node->secondChild, visit);
}

// The branches taken from the root down to a split: 0 for a first child, 1 for a second.
struct DividerPath {
    static constexpr int stepLimit = 63;
    std::array<std::uint8_t, stepLimit> steps {};
    int length = 0;
};

// The path of the split in a slot; none for a leaf, a free or out-of-range slot, or a split deeper
// than 63 steps.
std::optional<DividerPath> dividerPath(const Tree& tree, int slot);

} // namespace Halcyrune::Panes
