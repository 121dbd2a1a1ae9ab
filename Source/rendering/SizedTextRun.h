#pragma once

// Runs of text that a text-size request stores whole, as the anchor cell of a block, rather than one
// character per cell: the run's glyphs are drawn one grapheme cluster after another with the run's own
// advance, shrunk and aligned inside the block as the request asks.

#include <cstdint>
#include <span>

#include "rendering/FrameRecords.h"
#include "rendering/GlyphBackend.h"
#include "rendering/InstanceRecords.h"
#include "text/Cell.h"
#include "text/TextStores.h"

namespace Halcyrune::Rendering {

// The most code points a run is read with.
inline constexpr int runTextCapacity = 4096;

// The text of the run anchored at a cell as the inputs' cluster resolver gives it, read into per-thread
// scratch of runTextCapacity entries. `count` is the resolver's answer: 0 or negative without text, and
// above the capacity for a run too long to read (the code points then hold only the first part). Valid
// until the next call on the same thread.
struct RunText {
    int count = 0;
    std::span<const std::uint32_t> codePoints;
};

RunText resolveRunText(const BuildInputs& inputs, const Cell& anchor);

// How the windows of a glyph rasterised at a scaled size are laid out: the padding around the glyph's outer
// windows and the width of one window in atlas texels, the most texels a window shows down (0 none), the
// frame pixels per texel across, and the atlas's sheet selector. Without a window width runs do not use
// windows.
struct RunWindowGeometry {
    float padX = 0;
    float padY = 0;
    float windowWidth = 0;
    float heightLimit = 0;
    float rasterScale = 1;
    std::uint32_t variant = 0;
};

// One sized run as the walk hands it over: its anchor cell and request, the left edge and row top of the
// cell being drawn and the run's width in pixels, the face and style of its glyphs, and the colours of
// its records (the ground already signed for the row).
struct SizedRun {
    const Cell* anchor = nullptr;
    const TextSizeSpec* sizeRecord = nullptr;
    float x = 0;
    float y = 0;
    float width = 0;
    FontFace face = FontFace::regular;
    std::uint32_t phase = 0;
    std::uint32_t style = 0;
    RGBA ink;
    RGBA ground;
    RunWindowGeometry windows;
};

// Draws the run's clusters that fall on the current row, each cut to the run and to the row with its
// atlas rectangle cut alike: colour clusters into the colour list, two-cell clusters into the second
// atlas list, the others into the primary list. A one-cell character of a scaled run is drawn from the
// windows of its glyph rasterised at the run's size, as a sized character is, so that its edges are as
// sharp; where it cannot be, its glyph is stretched. A colour cluster the backend has no colour glyph for draws
// nothing, and every cluster advances the pen whether it was drawn or not.
void emitSizedTextRun(const BuildInputs& inputs, const GlyphBackend& backend, const SizedRun& run,
    const InstanceBuffers& buffers, InstanceCounts& counts);

} // namespace Halcyrune::Rendering
