/*
 * Keeps a tab's split layout in a fixed array of slots that refer to each other by index.
 * Inserting hangs a new split where the target subtree was, and closing lifts the sibling into the
 * split's place, so a split always has two children and n panes take 2n - 1 slots. The focus is a
 * leaf's slot; moving it climbs the parent links to a suitable split and then descends its other
 * side. Dividers are located by a search from the root that records the branch taken at each
 * level.
 */
#include "workspace/PaneTree.h"

#include <cmath>

namespace Halcyrune::Panes {

float clampRatio(float ratio)
{
    if (std::isnan(ratio))
        return 0.5f;
    if (ratio < minimumRatio)
        return minimumRatio;
    if (ratio > maximumRatio)
        return maximumRatio;
    return ratio;
}

Tree::Tree(int paneKey)
{
    nodes_.fill(Node {});
    // The in-use array has no initial value of its own, so it must be cleared before takeFreeSlot
    // reads it. The scan then yields slot 0.
    inUse_.fill(0);
    const int slot = takeFreeSlot();
    nodes_[slot].paneKey = paneKey;
    root_ = slot;
    focused_ = slot;
    paneCount_ = 1;
}

bool Tree::isLeaf(int slot) const
{
    return validSlot(slot) && inUse_[slot] && nodes_[slot].firstChild == -1;
}

int Tree::leafForPaneID(int paneKey) const
{
    if (paneKey == -1)
        return -1;
    for (int slot = 0; slot < slotCount; ++slot)
        if (isLeaf(slot) && nodes_[slot].paneKey == paneKey)
            return slot;
    return -1;
}

const Node* Tree::node(int slot) const
{
    return validSlot(slot) && inUse_[slot] ? &nodes_[slot] : nullptr;
}

int Tree::takeFreeSlot()
{
    for (int slot = 0; slot < slotCount; ++slot) {
        if (!inUse_[slot]) {
            inUse_[slot] = 1;
            nodes_[slot] = Node {};
            ++nodeCount_;
            return slot;
        }
    }
    return -1;
}

void Tree::freeSlot(int slot)
{
    if (!inUse_[slot])
        return;
    inUse_[slot] = 0;
    // Back to defaults, because tree equality compares free slots too.
    nodes_[slot] = Node {};
    --nodeCount_;
}

// Changes only the downward link; the caller sets the new child's parent. The old child must
// really hang under the parent, as anything but the first child is taken for the second.
void Tree::replaceChild(int parent, int oldChild, int newChild)
{
    if (parent == -1) {
        root_ = newChild;
        return;
    }
    Node& node = nodes_[parent];
    if (node.firstChild == oldChild)
        node.firstChild = newChild;
    else
        node.secondChild = newChild;
}

int Tree::firstLeafUnder(int slot) const
{
    while (nodes_[slot].firstChild != -1)
        slot = nodes_[slot].firstChild;
    return slot;
}

int Tree::insertPane(
    int newKey, int targetKey, Orientation orientation, float ratio, InsertSide side, InsertTarget target)
{
    // At 63 panes 125 of the 127 slots are used, which leaves just the two that the last insertion
    // needs.
    if (paneCount_ >= paneLimit || newKey == -1 || leafForPaneID(newKey) != -1)
        return -1;
    int sibling = leafForPaneID(targetKey);
    if (sibling == -1)
        return -1;
    // The target pane must exist even when the new pane goes beside the whole tree.
    if (target == InsertTarget::root)
        sibling = root_;

    const int splitSlot = takeFreeSlot();
    if (splitSlot == -1)
        return -1;
    const int leafSlot = takeFreeSlot();
    if (leafSlot == -1) {
        freeSlot(splitSlot);
        return -1;
    }

    // Read before the sibling's parent is overwritten below; -1 here makes the new split the root.
    const int oldParent = nodes_[sibling].parent;
    Node& split = nodes_[splitSlot];
    split.parent = oldParent;
    split.firstChild = side == InsertSide::before ? leafSlot : sibling;
    split.secondChild = side == InsertSide::before ? sibling : leafSlot;
    split.paneKey = -1;
    split.orientation = orientation;
    split.ratio = clampRatio(ratio);

    nodes_[sibling].parent = splitSlot;
    Node& leaf = nodes_[leafSlot];
    leaf.parent = splitSlot;
    leaf.paneKey = newKey;

    replaceChild(oldParent, sibling, splitSlot);
    ++paneCount_;
    focused_ = leafSlot;
    return leafSlot;
}

int Tree::split(Orientation orientation, int newKey, float ratio)
{
    return insertPane(newKey, focusedPane(), orientation, ratio, InsertSide::after, InsertTarget::pane);
}

bool Tree::focusPane(int paneKey)
{
    const int slot = leafForPaneID(paneKey);
    if (slot == -1)
        return false;
    focused_ = slot;
    return true;
}

bool Tree::closePane(int paneKey)
{
    if (paneKey == -1 || paneCount_ < 2)
        return false;
    const int leaf = leafForPaneID(paneKey);
    if (leaf == -1)
        return false;
    const int parent = nodes_[leaf].parent;
    if (parent == -1)
        return false;

    // The sibling may be a whole subtree. Only its top node is relinked, so the slots below it
    // stay valid.
    const int sibling = nodes_[parent].firstChild == leaf ? nodes_[parent].secondChild : nodes_[parent].firstChild;
    const int grandparent = nodes_[parent].parent;
    nodes_[sibling].parent = grandparent;
    replaceChild(grandparent, parent, sibling);

    // Freed last, since freeing resets the links that were read above.
    freeSlot(leaf);
    freeSlot(parent);
    --paneCount_;
    if (focused_ == leaf)
        focused_ = firstLeafUnder(sibling);
    return true;
}

bool Tree::moveFocus(Direction direction)
{
    const Orientation axis = direction == Direction::left || direction == Direction::right ? Orientation::vertical
                                                                                           : Orientation::horizontal;
    const bool forward = direction == Direction::right || direction == Direction::down;

    // The nearest ancestor split on the axis that has room in the direction, keeping track of where
    // the middle of the focused pane lies across the axis, in that split's frame.
    float low = 0.0f;
    float high = 1.0f;
    int child = focused_;
    int pivot = nodes_[child].parent;
    while (pivot != -1) {
        const Node& ancestor = nodes_[pivot];
        const bool fromFirst = ancestor.firstChild == child;
        if (ancestor.orientation == axis) {
            // Going right or down needs a split entered from its first child, going left or up one
            // entered from its second. Otherwise the pane already lies at that split's edge and
            // the climb goes on, with the span unchanged because this split does not divide it.
            if (fromFirst == forward)
                break;
        } else {
            // Maps the span from the child's frame into the split's. With ratio 0.6, a full span
            // 0..1 becomes 0..0.6 from the first child and 0.6..1 from the second.
            const float r = ancestor.ratio;
            if (fromFirst) {
                low *= r;
                high *= r;
            } else {
                low = r + low * (1.0f - r);
                high = r + high * (1.0f - r);
            }
        }
        child = pivot;
        pivot = ancestor.parent;
    }
    if (pivot == -1)
        return false;

    float across = (low + high) / 2.0f;
    int slot = forward ? nodes_[pivot].secondChild : nodes_[pivot].firstChild;
    while (nodes_[slot].firstChild != -1) {
        const Node& split = nodes_[slot];
        if (split.orientation == axis) {
            // Takes the child next to the divider being crossed: moving right enters the left part
            // of the neighbour.
            slot = forward ? split.firstChild : split.secondChild;
            continue;
        }
        const float r = split.ratio;
        // Picks the child that contains the point and rescales the point to it. For 0.8 at ratio
        // 0.5, the second child is taken and the point becomes (0.8 - 0.5) / 0.5 = 0.6. A point
        // exactly on the divider goes to the first child.
        if (across <= r) {
            slot = split.firstChild;
            across = r <= 0.0f ? 0.0f : across / r;
        } else {
            slot = split.secondChild;
            across = r >= 1.0f ? 0.0f : (across - r) / (1.0f - r);
        }
    }
    focused_ = slot;
    return true;
}

bool Tree::setRatio(int slot, float ratio)
{
    if (!validSlot(slot) || !inUse_[slot] || nodes_[slot].firstChild == -1)
        return false;
    nodes_[slot].ratio = clampRatio(ratio);
    return true;
}

namespace {

// Depth-first search in which depth is also the number of steps taken so far. A leaf is rejected
// before the comparison, so asking for a leaf's slot finds nothing.
bool searchDivider(const Tree& tree, int slot, int wanted, int depth, DividerPath& path)
{
    const Node* node = tree.node(slot);
    if (!node || node->firstChild == -1)
        return false;
    if (slot == wanted) {
        path.length = depth;
        return true;
    }
    // Tested after the match, so a split exactly 63 steps down is still found while no step is
    // written past the array.
    if (depth >= DividerPath::stepLimit)
        return false;
    path.steps[depth] = 0;
    if (searchDivider(tree, node->firstChild, wanted, depth + 1, path))
        return true;
    path.steps[depth] = 1;
    return searchDivider(tree, node->secondChild, wanted, depth + 1, path);
}

} // namespace

// The root split has a path of length 0; the second child of the root's first child has steps 0, 1
// and length 2.
std::optional<DividerPath> dividerPath(const Tree& tree, int slot)
{
    DividerPath path;
    if (!searchDivider(tree, tree.root(), slot, 0, path))
        return std::nullopt;
    // Steps past the length are left over from branches that did not lead to the split.
    for (int i = path.length; i < DividerPath::stepLimit; ++i)
        path.steps[i] = 0;
    return path;
}

} // namespace Halcyrune::Panes
