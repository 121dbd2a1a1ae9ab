#include "selection/RichTextSeam.h"

#include "selection/BoundContext.h"
#include "selection/Session.h"
#include "selection/TextProjection.h"

namespace Halcyrune::Selection {

bool screenHoldsRichTextBlocks(const Terminal&)
{
    return false;
}

const RichText::Block* blockCovering(const Terminal&, int, int)
{
    return nullptr;
}

bool selectBlockWord(Session&, const Terminal& terminal, int bufferRow, int column, double, double)
{
    if (!blockCovering(terminal, bufferRow, column))
        return false;
    // Inside a block the word is found in the block's own layout, which comes with the blocks.
    return false;
}

bool blockCellText(BoundContext& bound, int row, int column, TextCell&)
{
    if (!blockCovering(*bound.terminal, row, column))
        return false;
    // A block's characters are read from its layout, which comes with the blocks.
    return false;
}

int blockSelections(Session& session, Terminal& terminal, std::span<RichText::BlockSelection>)
{
    synchronizeBufferRows(session, terminal);
    return 0;
}

PackedCellCut visibleBlockCut(const Terminal&, const RichText::Block&, PackedCellCut cut)
{
    return cut;
}

std::vector<Accessibility::RichTextProjection> projectedBlocks(const Terminal& terminal, int)
{
    if (!screenHoldsRichTextBlocks(terminal))
        return {};
    // A block's lines and their characters come from its layout, which comes with the blocks.
    return {};
}

} // namespace Halcyrune::Selection
