#pragma once

// Glyphs drawn larger than a cell (the characters of double-width and double-height lines, sized text)
// come from the backend one window at a time: a window is a slot-sized piece of the glyph rasterized at
// its larger size. Every cell of a block needs windows of the same glyph, so the windows a block fetched
// are kept in a per-thread cache for the rest of the build and the block's other cells copy them.

#include <cstdint>
#include <optional>

#include "rendering/GlyphBackend.h"
#include "text/FallibleVector.h"

namespace Halcyrune::Rendering {

class GlyphSlotCache;

// Which step of the walk fetched an entry's windows; steps that cut windows differently never share one.
enum class SizedWindowKind : std::uint8_t {
    doubleSizeLine = 0, // a single-width character on a double-width or double-height line
    cellCoverage = 2, // windows baked into the background records of a sized block's cells
    doubleLineCellCoverage = 3, // the same on a double-width or double-height line
    wideCellWindows = 6, // one row of a wide character's windows from the second atlas
    scaledTiles = 7, // the tiles of a scaled glyph
    wideScaledTiles = 8, // the tiles of a scaled wide glyph from the second atlas
    colorTiles = 9, // the tiles of a scaled colour glyph
};

// The glyph a block's windows show: a code point or cluster key, its face and its style word. Two blocks
// at the same place with different glyphs (a double-height bottom half under a top half of another
// character) must not share windows.
struct WindowedGlyph {
    std::uint64_t text = 0;
    std::uint32_t style = 0;
    FontFace face = FontFace::regular;
    friend constexpr bool operator==(const WindowedGlyph&, const WindowedGlyph&) = default;
};

// What a block asks of the cache. Rows are counted from the block's first row; the fetch covers
// [firstRow, endRow) with `windowsPerRow` windows each.
struct SizedWindowRequest {
    std::uint64_t entry = 0; // the cell's slot in the cache, the same for every cell of the block
    std::int32_t blockRow = 0; // the grid row of the block's first row, negative above the grid
    SizedWindowKind kind = SizedWindowKind::doubleSizeLine;
    std::int32_t firstRow = 0;
    std::int32_t endRow = 0;
    std::int32_t windowsPerRow = 0;
    WindowedGlyph glyph;
};

// One remembered fetch.
struct SizedWindowEntry {
    std::uint32_t generation = 0; // of the build that fetched it; older entries are stale
    SizedWindowRequest request;
    bool ok = false; // every window was there
    std::uint64_t firstWindow = 0; // index of window (firstRow, 0) in the glyph list
};

// The per-thread window cache: entries by cell slot, the fetched windows, and the build they belong to.
struct SizedBlockWindows {
    FallibleVector<SizedWindowEntry> entries;
    FallibleVector<AtlasGlyph> glyphs;
    std::uint32_t generation = 0;
};

// Starts a build: everything fetched before goes stale and the window list empties (keeping capacity).
void beginSizedWindowBuild(SizedBlockWindows& windows);

// Fetches one window: the block row (from the block's first row) and the window's column.
using SizedWindowFetch = AtlasGlyph (*)(const void* context, std::int32_t row, std::int32_t column);

// The index in `windows.glyphs` of the block's window (firstRow, 0), fetching the block's windows row by
// row when this build has not yet. The first missing window ends the fetch: the list and the slots the
// mono cache assigned since the fetch began (`rollback`, may be null) are put back, and the block has no
// windows for the rest of the build. Window (i, j) lies at the index + (i - firstRow) × windowsPerRow + j.
std::optional<std::uint64_t> sizedBlockWindows(SizedBlockWindows& windows, GlyphSlotCache* rollback,
    const SizedWindowRequest& request, SizedWindowFetch fetch, const void* context);

} // namespace Halcyrune::Rendering
