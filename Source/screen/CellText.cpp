/*
 * Finds the code points a cell refers to in the terminal's shared stores, choosing run text for a
 * run anchor and the cluster pool for other cells. The spans returned view that storage and own
 * nothing.
 */
#include "screen/CellText.h"

#include "screen/Model.h"

#include <algorithm>

namespace Halcyrune {

bool isProportionalTextSizeSpec(const Screen::Model& terminal, std::uint32_t slot)
{
    const TextSizeSpec* sizeSpec = terminal.textSizes.specOf(slot);
    return sizeSpec && sizeSpec->proportional;
}

bool isRunTextAnchor(const Screen::Model* terminal, const Cell& cell)
{
    return terminal && isRunTextAnchor(terminal->textSizes, cell);
}

std::span<const std::uint32_t> runTextCodePoints(const Screen::Model* terminal, const Cell& cell)
{
    // References 0 and 1 are turned away here, before the run store is asked.
    if (!isRunTextAnchor(terminal, cell) || cell.textRef < 2)
        return {};
    return terminal->runText.codePointsOf(textRefID(cell));
}

std::span<const std::uint32_t> cellStoredText(const Screen::Model& terminal, const Cell& cell)
{
    return isRunTextAnchor(terminal.textSizes, cell) ? terminal.runText.codePointsOf(textRefID(cell))
                                                     : terminal.clusterPool.sequence(textRefID(cell));
}

int cellStoredClusterCodePoints(const Screen::Model& terminal, const Cell& cell, std::uint32_t* destination, int capacity)
{
    const std::span<const std::uint32_t> text = cellStoredText(terminal, cell);
    if (text.empty())
        return -1;
    // Five code points with a capacity of 3 copy the first three and return 3; a capacity of 0
    // returns 0 without touching the destination.
    const int count = std::min(capacity, static_cast<int>(text.size()));
    if (count <= 0)
        return count;
    std::copy_n(text.begin(), count, destination);
    return count;
}

} // namespace Halcyrune
