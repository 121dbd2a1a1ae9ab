#pragma once

// The seam between the renderer-neutral cell walk and the atlases of the renderer that draws the frame:
// one opaque context, thirty callbacks and one byte, filled by the renderer for each frame. A null
// callback means the renderer does not offer it; the walk has a fallback for each except the four
// required ones, so a renderer offers exactly what its atlases support.

#include <cstddef>
#include <cstdint>
#include <span>

#include "rendering/FontMetrics.h"
#include "rendering/GlyphRasterizer.h"
#include "rendering/GlyphSlotGeometry.h"
#include "rendering/SizedWindows.h"
#include "vt/ClientTypes.h"

namespace Halcyrune::Rendering {

class GlyphSlotCache;

// The result of a glyph lookup: the glyph's rectangle in texels of the atlas the callback serves
// (corners), whether a glyph was produced, and its ink rectangle when known. Backend callbacks write
// `present` only; the walk's own slot paths fill the ink. An empty result is all zeros.
struct AtlasGlyph {
    float u0 = 0;
    float v0 = 0;
    float u1 = 0;
    float v1 = 0;
    std::uint8_t present = 0;
    std::uint8_t hasInk = 0;
    AtlasRect ink;

    friend constexpr bool operator==(const AtlasGlyph&, const AtlasGlyph&) = default;
};

// A glyph present at the rectangle, without ink.
constexpr AtlasGlyph atlasGlyphAt(const AtlasRect& rect) { return {rect.x0, rect.y0, rect.x1, rect.y1, 1, 0, {}}; }

// The ink extent of a slot whose coverage was never measured.
inline constexpr AtlasRect unmeasuredSlotInk {1, 1, -1, -1};

// The ink of `width` × `height` coverage bytes whose rows lie `pitch` bytes apart, in texels from its
// top-left corner, with one texel of room on each side for the filtering of the ink's edge (kept inside
// the coverage); all zero when nothing is inked.
inline AtlasRect measuredSlotInk(const std::uint8_t* coverage, int width, int height, std::size_t pitch)
{
    int minX = width;
    int minY = height;
    int maxX = -1;
    int maxY = -1;
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* row = coverage + std::size_t(y) * pitch;
        for (int x = 0; x < width; ++x) {
            if (row[x] == 0)
                continue;
            minX = x < minX ? x : minX;
            maxX = x > maxX ? x : maxX;
            minY = y < minY ? y : minY;
            maxY = y;
        }
    }
    if (maxX < 0)
        return {};
    const auto room = [](int low, int high, int limit) {
        return AtlasRect {float(low > 0 ? low - 1 : 0), 0, float(high + 2 < limit ? high + 2 : limit), 0};
    };
    const AtlasRect across = room(minX, maxX, width);
    const AtlasRect down = room(minY, maxY, height);
    return {across.x0, down.x0, across.x1, down.x1};
}

// The mono atlas as the walk sees it. Without a slot cache the walk allocates no slots and uses the
// complete-glyph callbacks only.
struct MonoAtlasBinding {
    GlyphSlotCache* cache = nullptr;
    GlyphSlotGeometry geometry;
    const AtlasRect* slotRects = nullptr; // an optional per-slot rectangle table
    std::uint8_t sheetSelector = 0;       // 0 to 3; enters the walk's glyph keys
    // Per slot, the ink in texels inside the slot: all zero without ink, unmeasuredSlotInk when the
    // coverage was not measured. Null when the atlas keeps no ink.
    const AtlasRect* slotInk = nullptr;
    std::int32_t slotCount = 0;
    std::uint32_t reserved = 0;
};

// The colour atlas: square tiles of `slotSize` texels. All zero when there is none.
struct ColorAtlasBinding {
    GlyphSlotCache* cache = nullptr;
    std::int32_t columns = 0;
    std::int32_t rows = 0;
    std::int32_t slotSize = 0;
    std::int32_t slotCount = 0;
};

// The sheet of proportional-face glyphs. Without a sheet everything is zero and the phase count 1.
struct ProportionalAtlasBinding {
    GlyphSlotCache* cache = nullptr;
    std::int32_t columns = 0;
    std::int32_t rows = 0;
    std::int32_t slotWidth = 0;
    std::int32_t slotHeight = 0;
    std::int32_t slotCount = 0;
    std::int32_t paddingX = 0;
    std::int32_t paddingY = 0;
    std::int32_t phaseCount = 1; // 8 when the sheet exists
};

// Which part of a glyph a double-width or double-height line draws.
enum class DoubleRegion : std::uint8_t { whole = 0, topHalf = 1, bottomHalf = 2 };

// The drawing pass a sized window or a shaped row belongs to: the coverage of a scaled cell's tiles, or
// the glyph records of the walk.
enum class GlyphPass : std::uint8_t { coverage = 0, glyphs = 1 };

struct LigatureCell;      // a row's cells as the ligature shaper sees them
struct LigatureRun;       // where a cell's piece of a shaped run lies in the ligature sheet
struct ProportionalStrip; // a shaped proportional strip; only the proportional run code reads it

// The sub-pixel phase travels in the low 3 bits of every style word; the variant selects among renderings
// of one code point, of which a backend keeps 3 bits.
struct GlyphBackend {
    using CodePoints = std::span<const std::uint32_t>;

    void* context = nullptr; // passed back as the first argument of every callback

    // 1. Starts a frame in every slot cache of the renderer; called once at the start of every build.
    void (*beginFrame)(void* context) = nullptr;
    // 2. The atlas glyph of one code point in one face.
    void (*glyph)(void* context, std::uint32_t codePoint, FontFace face, std::uint32_t variant,
                  std::uint32_t style, AtlasGlyph* result) = nullptr;
    // 3. Called once per build, after beginFrame.
    MonoAtlasBinding (*monoAtlasBinding)(void* context) = nullptr;
    // 4. Draws the code point into a slot the walk just took from the mono cache; false makes the walk
    // forget the slot's key.
    bool (*rasterizeIntoSlot)(void* context, std::uint32_t codePoint, FontFace face, std::uint32_t style,
                              std::int32_t slot) = nullptr;
    // 5. The double-width rendering of one code point.
    void (*wideGlyph)(void* context, std::uint32_t codePoint, FontFace face, AtlasGlyph* result) = nullptr;
    // 6. One half of a glyph on a double-size line; empty when the backend cannot cut halves.
    void (*doubleRegionGlyph)(void* context, std::uint32_t codePoint, FontFace face, std::uint32_t style,
                              DoubleRegion region, AtlasGlyph* result) = nullptr;
    // 7. A grapheme cluster of several code points; absent: clusters draw their first code point.
    void (*clusterGlyph)(void* context, CodePoints codePoints, FontFace face, std::uint32_t variant,
                         std::uint32_t style, AtlasGlyph* result) = nullptr;
    // 8. Called once per build when present.
    WideAtlasBinding (*wideAtlasBinding)(void* context) = nullptr;
    // 9. The wide counterpart of rasterizeIntoSlot.
    bool (*rasterizeIntoWideSlot)(void* context, std::uint32_t codePoint, FontFace face, std::uint32_t style,
                                  std::int32_t slot) = nullptr;
    // 10. Sub-pixel phases kept for a double-width glyph.
    std::int32_t (*subpixelPhases)(void* context, std::uint32_t codePoint, FontFace face) = nullptr;
    // 11. The cluster glyph of a double-width cell.
    void (*wideClusterGlyph)(void* context, CodePoints codePoints, FontFace face, std::uint32_t variant,
                             std::uint32_t style, AtlasGlyph* result) = nullptr;
    // 12. Called once per build when present.
    ColorAtlasBinding (*colorAtlasBinding)(void* context) = nullptr;
    // 13. Draws a colour cluster into a colour slot the walk allocated; false forgets the key.
    bool (*rasteriseColorGlyph)(void* context, CodePoints codePoints, std::int32_t slot) = nullptr;
    // 14. A complete colour glyph; the selector is the cell's cluster id, 0 without code points.
    void (*colorGlyph)(void* context, CodePoints codePoints, std::uint16_t selector, AtlasGlyph* result) = nullptr;
    // 15. The font's own glyph of a box-drawing or block character the walk does not draw itself.
    void (*fontGlyph)(void* context, std::uint32_t codePoint, FontFace face, AtlasGlyph* result) = nullptr;
    // 16. The cluster counterpart of rasterizeIntoSlot.
    bool (*rasterizeClusterIntoSlot)(void* context, CodePoints codePoints, FontFace face, std::uint32_t style,
                                     std::int32_t slot) = nullptr;
    // 17. Copies a coverage bitmap the walk made into a mono slot, row by row; true only when the slot
    // exists and the bitmap is exactly slot width × slot height bytes.
    bool (*stageMonoCoverage)(void* context, std::int32_t slot, std::span<const std::uint8_t> coverage) = nullptr;
    // 18. to 20. One window (tile) of a scaled glyph of sized text.
    void (*sizedWindowGlyph)(void* context, std::uint32_t codePoint, FontFace face, std::uint32_t variant,
                             std::uint32_t style, GlyphPass pass, SizedTile tile, AtlasGlyph* result) = nullptr;
    void (*sizedMasterGlyph)(void* context, std::uint32_t codePoint, FontFace face, std::uint32_t variant,
                             SizedTile tile, AtlasGlyph* result) = nullptr;
    void (*sizedColorGlyph)(void* context, CodePoints codePoints, SizedTile tile, AtlasGlyph* result) = nullptr;
    // 21. Draws a shaped glyph (by glyph id) into a new mono slot.
    bool (*rasterizeShapedIntoSlot)(void* context, std::uint32_t glyphId, FontFace face, std::uint32_t style,
                                    std::int32_t slot) = nullptr;
    // 22. to 26. The proportional face: strips, runs and glyphs; the unnamed values belong to the sheet.
    void (*proportionalStrip)(void* context, CodePoints codePoints, std::int32_t, std::uint8_t, float, FontFace,
                              std::uint32_t, std::uint32_t, std::int32_t, SizedTile,
                              ProportionalStrip* result) = nullptr;
    std::int32_t (*shapeProportionalRun)(void* context, CodePoints codePoints, FontFace face, std::uint32_t,
                                         ProportionalShapedGlyph* glyphs, std::int32_t capacity) = nullptr;
    ProportionalAtlasBinding (*proportionalAtlasBinding)(void* context) = nullptr;
    std::int32_t (*proportionalGlyph)(void* context, std::uint32_t codePoint, FontFace face, std::uint32_t,
                                      std::uint32_t, std::int32_t) = nullptr;
    std::int32_t (*proportionalSizedGlyph)(void* context, std::uint32_t codePoint, FontFace face, std::uint32_t,
                                           std::uint32_t, SizedTile, std::int32_t) = nullptr;
    // 27. and 28. An optional pre-shaping pass over the damaged rows before the walk.
    void (*preshapeLigatureRow)(void* context, std::span<const LigatureCell> cells, float cellWidth) = nullptr;
    void (*endLigaturePreshape)(void* context) = nullptr;
    // 29. Shapes one row into runs; a backend that shapes nothing zeroes every run's count.
    void (*shapeLigatureRow)(void* context, std::span<const LigatureCell> cells, float originX, float cellWidth,
                             GlyphPass pass, std::span<LigatureRun> runs) = nullptr;
    // 30. The rasterizer's primary-face pitch; only a proportional face allows letter layout.
    FontMetrics::FacePitch primaryFacePitch = FontMetrics::FacePitch::fixed;
    // 31. Shapes code points in the primary face; 0 for an empty span or a capacity below 1.
    std::int32_t (*shapePrimaryRun)(void* context, CodePoints codePoints, FontFace face, std::uint32_t,
                                    ProportionalShapedGlyph* glyphs, std::int32_t capacity) = nullptr;
};

static_assert(sizeof(GlyphBackend) == 32 * sizeof(void*), "a context, thirty callbacks and one byte");

// The members without which a build writes nothing: beginFrame, glyph, monoAtlasBinding and
// rasterizeIntoSlot.
constexpr bool hasRequiredMembers(const GlyphBackend& backend)
{
    return backend.beginFrame != nullptr && backend.glyph != nullptr && backend.monoAtlasBinding != nullptr
        && backend.rasterizeIntoSlot != nullptr;
}

// Keys the walk forms in the mono cache for soft-font glyphs: a backend's own keys must avoid them.
constexpr std::uint64_t softFontGlyphKey(std::uint32_t generation, std::uint32_t index)
{
    return 0x20000000u + std::uint64_t(generation % (1u << 22)) * 128u + index;
}

} // namespace Halcyrune::Rendering
