#pragma once

// The single entry that turns one captured frame into the instance lists a renderer draws: it checks its
// inputs, starts the backend's frame, prepares the frame's working values and scratch, runs the one
// compiled body of the cell walk that matches the frame's features, and returns what each list wanted.

#include <cstdint>
#include <span>

#include "rendering/FrameRecords.h"
#include "rendering/GlyphBackend.h"
#include "rendering/InstanceRecords.h"

namespace Halcyrune::Rendering {

// Which features the cell walk compiles in: plain frames, frames whose selection is painted into the
// cells, and frames with search matches, sized text or effects.
enum class WalkClass : std::uint8_t { plain = 0, selection = 1, general = 2 };

// The walk class of a frame: general for a focused search match, the general-walk effect, an edge-to-edge
// fill or a text-size slot in use; selection for selection spans with a selection foreground or an
// opaque fill; plain otherwise.
WalkClass walkClassOf(const BuildInputs& inputs);

// Builds the frame's records into the caller's lists; a count above its list's capacity asks the caller
// to grow the list and build again. Keeps no reference after returning.
InstanceCounts buildCellInstances(
    const BuildInputs& inputs, const GlyphBackend& backend, const InstanceBuffers& buffers);

// The whole character under the text cursor, in cells: its lead column and width. The lead is -1 when the
// cursor cell is drawn as it stands.
struct CursorSpan {
    std::int32_t lead = -1;
    std::int32_t width = 1;
    friend constexpr bool operator==(const CursorSpan&, const CursorSpan&) = default;
};

// The cursor span of a frame; `proportionalAny` is whether the backend draws proportional runs itself.
CursorSpan cursorSpanOf(const BuildInputs& inputs, bool proportionalAny);

// The selection spans overlay assembly draws as quads: none when the walk tints the selected cells
// itself, else all of them.
std::span<const SelectionRowSpan> selectionSpansForOverlays(const BuildInputs& inputs);

// The feature switches of HALCYRUNE_BUILDER_ABLATE, for diagnosis: each set bit turns one feature off.
namespace Ablate {
inline constexpr std::uint32_t colorResolution = 0x1;
inline constexpr std::uint32_t cellGlyphs = 0x4;
inline constexpr std::uint32_t cellBackgrounds = 0x8;
inline constexpr std::uint32_t decorations = 0x10;
inline constexpr std::uint32_t clusterText = 0x20;
inline constexpr std::uint32_t walkSlotAllocation = 0x40;
inline constexpr std::uint32_t wideGlyphs = 0x80;
inline constexpr std::uint32_t colorGlyphs = 0x100;
inline constexpr std::uint32_t boxFontGlyphs = 0x200;
inline constexpr std::uint32_t ligatureShaping = 0x400;
inline constexpr std::uint32_t ligatureTriggerTest = 0x800;
inline constexpr std::uint32_t ligatureCells = 0x1000;
} // namespace Ablate

// A mask as written: decimal, 0x hexadecimal, 0b binary or leading-zero octal; 0 for none.
std::uint32_t parseAblationMask(const char* text);
// The mask, read from the environment once per process.
std::uint32_t builderAblationMask();

} // namespace Halcyrune::Rendering
