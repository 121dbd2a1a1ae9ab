#pragma once

// Which row edges a frame's records reach across. Glyph ink that hangs below its row (a descender drawn in
// a tall slot, a ligature strip, a double-size glyph), and any record that spans two rows, mean that the
// rows either side of the edge must be drawn together; after the walk the builder marks those edges in the
// caller's per-row ink bytes.

#include <cstdint>
#include <span>

#include "rendering/GlyphBackend.h"
#include "rendering/InstanceRecords.h"

namespace Halcyrune::Rendering {

// The bits of a row's ink byte, each about the edge at the top of the row.
namespace RowInk {
inline constexpr std::uint8_t crossed = 0x1; // some record reaches across it
inline constexpr std::uint8_t glyphInkCrossed = 0x2; // the measured ink of a primary-atlas glyph does
} // namespace RowInk

// Marks the edges between the `rows` rows (of `rowHeight` pixels from `originY`) that the lower-band
// records reach across: primary-atlas glyphs by their measured ink when the mono binding keeps the ink of
// its slots and `slotInkCurrent` says it still describes them, every other glyph list, decorations and box
// fills by their rectangles. `rowFlags` holds at least `rows` bytes. A row height of 0 changes nothing.
void markRowInkCrossingsOver(float originY, float rowHeight, std::int32_t rows, const MonoAtlasBinding& mono,
    const InstanceBuffers& buffers, const InstanceCounts& counts, std::span<std::uint8_t> rowFlags,
    bool slotInkCurrent);

} // namespace Halcyrune::Rendering
