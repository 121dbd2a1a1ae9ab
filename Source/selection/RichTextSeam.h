#pragma once

// Where selection meets rich-text blocks: the word under the pointer inside a block, the text a
// covered cell contributes, and the selected character ranges handed to the blocks' renderer. Selection
// does not read the terminal's blocks yet: `blockCovering` finds none, so the grid's own rules apply
// everywhere and no block is ever reported selected.

#include "media/RichTextSelection.h"

#include <cstdint>
#include <span>
#include <vector>

namespace Halcyrune {
struct Terminal;
} // namespace Halcyrune

namespace Halcyrune::RichText {
struct Block;
} // namespace Halcyrune::RichText

namespace Halcyrune::Accessibility {
struct RichTextProjection;
} // namespace Halcyrune::Accessibility

namespace Halcyrune::Selection {

struct Session;
struct BoundContext;
struct TextCell;

// A character range of a rich-text block packed in 64 bits: the first character in the low half, the
// end (exclusive) in the high half.
struct PackedCellCut {
    std::uint64_t bits = 0;

    static constexpr PackedCellCut of(std::uint32_t first, std::uint32_t end)
    {
        return {static_cast<std::uint64_t>(end) << 32 | first};
    }
    constexpr std::uint32_t first() const { return static_cast<std::uint32_t>(bits); }
    constexpr std::uint32_t end() const { return static_cast<std::uint32_t>(bits >> 32); }
    friend constexpr bool operator==(PackedCellCut, PackedCellCut) = default;
};

// Whether the active screen holds any block at all: what covers cells is looked for only then.
bool screenHoldsRichTextBlocks(const Terminal& terminal);
// The block of the active screen covering a cell of a buffer row; null when none does.
const RichText::Block* blockCovering(const Terminal& terminal, int bufferRow, int column);
// Selects the word of the block under the pointer (x and y in cells, NaN when unknown); false, leaving
// the selection alone, when no block covers the cell.
bool selectBlockWord(Session& session, const Terminal& terminal, int bufferRow, int column, double x, double y);
// The text of a cell carrying the rich-text mark; false when no block covers the cell.
bool blockCellText(BoundContext& bound, int row, int column, TextCell& out);

// Writes the selected range of each selected block (at most out.size()) and returns how many.
int blockSelections(Session& session, Terminal& terminal, std::span<RichText::BlockSelection> out);
// The cut with its first character raised to the first character the block's layout shows, never past
// its end.
PackedCellCut visibleBlockCut(const Terminal& terminal, const RichText::Block& block, PackedCellCut cut);
// The blocks of the active screen that meet the view, each with the ranges of its characters on the
// visible rows (their places in the text left for the projection to fill).
std::vector<Accessibility::RichTextProjection> projectedBlocks(const Terminal& terminal, int viewOffset);

} // namespace Halcyrune::Selection
