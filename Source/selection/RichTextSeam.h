#pragma once

// Where selection meets rich-text blocks: the word under the pointer inside a block, the text a
// covered cell contributes, the selected character ranges handed to the blocks' renderer and the
// blocks' characters placed for screen readers. A block's text is read through its layout: a
// selection inside it is its anchor cell with the first and end characters as the start and end
// letters, and only the characters the layout shows are ever copied.

#include "media/RichTextSelection.h"

#include <cstdint>
#include <span>
#include <vector>

namespace Halcyrune {
struct Terminal;
} // namespace Halcyrune

namespace Halcyrune::RichText {
struct Block;
struct Layout;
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

// A point in a block's layout, in layout units from the block's top-left corner.
struct BlockPoint {
    std::int64_t x = 0;
    std::int64_t y = 0;
};

// The block's layout from the terminal's layout cache; null when it could not be laid out.
const RichText::Layout* blockLayout(const Terminal& terminal, const RichText::Block& block);
// Where a pointer on a cell of a screen row stands in the block's layout: x is its column with the
// fraction (NaN: the cell's centre), and only y's fraction counts (NaN: half the row).
BlockPoint blockLayoutPoint(const RichText::Layout& layout, const RichText::Block& block, int screenRow, int column,
    double x, double y);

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
