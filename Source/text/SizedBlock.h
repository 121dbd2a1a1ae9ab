#pragma once

#include "text/Cell.h"
#include "text/Width.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace Halcyrune {

struct CellGrid;

namespace Screen {

// One grapheme cluster of a text as the grid's own font shows it.
struct GridGrapheme {
    std::size_t start = 0;
    std::size_t end = 0;  // one past the cluster's last code point
    int columns = 1;      // 1 or 2
    bool emoji = false;   // drawn in emoji presentation
};

// The columns and presentation of a whole cluster: the base's width and default presentation,
// changed by a variation selector after a pictographic base or by a keycap mark after '#', '*' or a
// digit.
GridGrapheme clusterPresentation(std::span<const std::uint32_t> cluster, Unicode::Width::AmbiguousWidth ambiguous);
// The cluster that starts at index (which must lie inside the text) and its presentation.
GridGrapheme gridGraphemeAt(std::span<const std::uint32_t> text, std::size_t index,
                            Unicode::Width::AmbiguousWidth ambiguous);
// The width of a code point alone: 1 below U+00A1, else its width class (ambiguous by the setting).
int baseColumns(std::uint32_t codePoint, Unicode::Width::AmbiguousWidth ambiguous);

// Writes a block of height bands, each a lead cell holding the code point followed by width - 1
// continuation cells, every cell carrying the slot and its band in blockRow. Wide characters cut at
// the block's edges become the blank. Refuses (false, nothing written) a block narrower than two
// columns, without rows, or not wholly inside the grid.
bool writeSizedBlock(CellGrid& grid, int row, int column, int width, int height, std::uint32_t codePoint,
                     const Pen& pen, std::uint32_t slot, const Cell& blank, std::uint16_t linkID);

} // namespace Screen
} // namespace Halcyrune
