#pragma once

// Proportional runs drawn as strips: the whole run is laid out once and drawn into slot-wide windows of
// the strip sheet, strip after strip, so that a run of any length reaches the screen through slots of
// one width while its glyphs keep their subpixel positions across strip edges.

#include <cstdint>
#include <span>
#include <vector>

#include "rendering/GlyphRasterizer.h"
#include "rendering/GlyphSlotCache.h"
#include "rendering/LigatureRuns.h"
#include "vt/ProportionalLayout.h"

namespace Halcyrune::Rendering {

struct ProportionalStripRequest {
    int cells = 0; // of the run's box
    std::uint8_t alignment = 0; // 0 left, 1 right, 2 centre, 3 justify
    float penOrigin = 0; // pixels
    float cellWidth = 0; // of the atlas
    float paddingX = 0; // of the strip sheet
    int slotWidth = 0;
    int slotHeight = 0;
    FontFace face = FontFace::regular;
    int stripIndex = 0;
    std::uint8_t widthFactor = 1; // 1 or 2
    std::uint8_t scale = 1; // at least 1
    std::uint8_t tileRow = 0;
    friend bool operator==(const ProportionalStripRequest&, const ProportionalStripRequest&) = default;
};

// One strip of a run; an empty layout (strip count 0) draws nothing.
struct ProportionalStripLayout {
    double glyphOriginX = 0; // where the text starts within the strip's slot
    double leftClip = 0;
    double rightClip = 0;
    float stripWidth = 0;
    float stripX = 0; // from the run's pixel origin
    double fraction = 0; // subpixel part of the pen origin
    float margin = 0;
    int stripCount = 0;
    float totalWidth = 0;
    int glyphCount = 0;
    friend bool operator==(const ProportionalStripLayout&, const ProportionalStripLayout&) = default;
};

struct ProportionalStripSlot {
    int slot = -1;
    std::uint64_t key = 0;
    bool fresh = false;
};

// What `LigatureSheet::proportionalStrip` gives the walk: where the strip lies in the sheet and where on
// screen. Nothing drawn: all 0 but a strip count of 1 and both scales 1.
struct ProportionalStrip {
    LigatureSlotRect slot;
    float stripX = 0;
    float stripWidth = 0;
    int verticalOrigin = 0;
    int stripCount = 1;
    float horizontalScale = 1; // width factor × scale
    float scale = 1;
    friend bool operator==(const ProportionalStrip&, const ProportionalStrip&) = default;
};

inline constexpr std::uint32_t proportionalStripTag = 0x50524F50; // "PROP"

inline constexpr std::uint32_t slotWordsHashBasis = 0x811C9DC5u;
// FNV-1a over the words as little-endian bytes; continuing from an earlier hash extends it.
std::uint32_t slotWordsHash(std::span<const std::uint32_t> words, std::uint32_t hash = slotWordsHashBasis);

// Shapes and lays out the run and places strip `request.stripIndex` of it; the glyphs are left absolutely
// placed from the text's start, scaled.
ProportionalStripLayout shapeProportionalStrip(GlyphRasterizer& rasterizer, std::span<const std::uint32_t> codePoints,
    const ProportionalStripRequest& request, std::vector<ProportionalShapedGlyph>& glyphs);
ProportionalStripSlot resolveProportionalStripSlot(GlyphSlotCache& cache, std::span<const std::uint32_t> codePoints,
    const ProportionalStripRequest& request, const ProportionalStripLayout& layout, std::uint32_t weight,
    std::vector<std::uint32_t>& keyWords);
// The same with the hash of the code points alone already known (slotWordsHash of them), so that the
// strips of a long run do not hash its text again and again.
ProportionalStripSlot resolveProportionalStripSlot(GlyphSlotCache& cache, std::span<const std::uint32_t> codePoints,
    const ProportionalStripRequest& request, const ProportionalStripLayout& layout, std::uint32_t weight,
    std::vector<std::uint32_t>& keyWords, std::uint32_t textHash);
// Draws one strip into a slot-sized mask.
bool rasteriseProportionalStrip(GlyphRasterizer& rasterizer, std::span<const ProportionalShapedGlyph> glyphs,
    const ProportionalStripRequest& request, const ProportionalStripLayout& layout, std::span<std::uint8_t> mask);

} // namespace Halcyrune::Rendering
