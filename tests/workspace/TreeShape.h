#pragma once

#include <string>

#include "workspace/PaneTree.h"

namespace Halcyrune::Panes::Testing {

// The tree as text: a leaf is its pane key, a split "V(first,second)" or "H(first,second)", and the
// focused leaf carries a "*".
inline std::string shapeOf(const Tree& tree, int slot)
{
    const Node* node = tree.node(slot);
    if (!node)
        return "?";
    if (node->firstChild == -1)
        return std::to_string(node->paneKey) + (slot == tree.focused() ? "*" : "");
    const char* kind = node->orientation == Orientation::vertical ? "V(" : "H(";
    return kind + shapeOf(tree, node->firstChild) + "," + shapeOf(tree, node->secondChild) + ")";
}

inline std::string shapeOf(const Tree& tree)
{
    return shapeOf(tree, tree.root());
}

} // namespace Halcyrune::Panes::Testing
