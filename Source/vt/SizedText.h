#pragma once

#include <cstdint>
#include <span>

namespace Halcyrune {

struct Terminal;
struct TextSizeSpec;

namespace VT {

// Where a proportional run would go: its row and first column, whether a line feed must come first
// (the run goes on the bottom margin after the region scrolled), and whether room was found at all.
struct ProportionalRunPlacement {
    std::int32_t row = 0;
    std::int32_t column = 0;
    std::uint8_t scrollFirst = 0;
    std::uint8_t found = 0;
};

// Places text larger than a cell at the cursor: a block of scale rows, each band a lead cell and its
// continuation cells, every cell naming the slot. False, with nothing written, when the block does
// not fit below the cursor (the screen never scrolls for it) or across the bounds.
bool placeSizedGlyph(Terminal& terminal, std::uint32_t codePoint, const TextSizeSpec& sizeSpec, std::uint32_t slot);
// The same for a grapheme cluster; the lead cells keep the cluster's other code points and the
// print path may extend the cluster afterwards.
bool placeSizedCluster(Terminal& terminal, std::span<const std::uint32_t> cluster, const TextSizeSpec& sizeSpec,
                       std::uint32_t slot);
// One sized block holding a run of several clusters (the size record has textRun set); the run's text is
// stored and named from the lead cells.
bool placeSizedTextRun(Terminal& terminal, std::span<const std::uint32_t> text, const TextSizeSpec& sizeSpec,
                       std::uint32_t slot);
// Where a proportional run of sizeSpec.cells cells (times its scale) goes from the cursor.
ProportionalRunPlacement fitProportionalRun(const Terminal& terminal, const TextSizeSpec& sizeSpec);
// Places a proportional run over a block of cells; false when it does not fit or its text or slot
// cannot be stored.
bool placeProportionalRun(Terminal& terminal, std::span<const std::uint32_t> text, const TextSizeSpec& sizeSpec,
                          std::uint32_t slot);
// Lays out a proportional run in the grid's own font over its cells instead, aligned as the size record
// says; clusters that do not fit are dropped.
void setProportionalRunInGridFace(Terminal& terminal, std::span<const std::uint32_t> text, const TextSizeSpec& sizeSpec,
                                  const ProportionalRunPlacement& placement);

} // namespace VT
} // namespace Halcyrune
