#pragma once

// The atlas of single proportional-face glyphs, each drawn at one of eight subpixel phases into a slot
// two cells wide, and the measure of a text in the proportional face. The renderers own the sheet and
// upload its dirty rows; the cell walk reaches it through the binding.
//
// Used only on the thread that builds frames.

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>

#include "rendering/GlyphBackend.h"
#include "rendering/GlyphRasterizer.h"
#include "rendering/GlyphSlotCache.h"
#include "rendering/SizedWindows.h"
#include "text/FallibleVector.h"
#include "vt/ProportionalLayout.h"

namespace Halcyrune::Rendering {

class ProportionalGlyphSheet {
public:
    struct Plan {
        int columns = 1;
        int rows = 1;
        bool usable = false;
        int slotWidth = 1;
        int slotHeight = 1;
        int paddingX = 0;
        int paddingY = 0;
        friend bool operator==(const Plan&, const Plan&) = default;
    };

    // The rows [first, first + count) of the sheet to upload.
    struct DirtyRows {
        int first = 0;
        int count = 0;
        friend bool operator==(const DirtyRows&, const DirtyRows&) = default;
    };

    static constexpr int phaseCount = 8;
    static constexpr int wantedSlots = 8192;
    static constexpr int rendererSheetEdge = 2048;

    static Plan makePlan(int cellWidth, int cellHeight, int paddingX, int paddingY, GlyphRasterizer* rasterizer,
                         int sheetEdge);
    // The rasterizer is not owned.
    ProportionalGlyphSheet(int cellWidth, int cellHeight, int paddingX, int paddingY, GlyphRasterizer* rasterizer,
                           int sheetEdge);

    // Draws the glyph of a code point at phase (low 3 bits) eighths of a pixel into a slot.
    bool rasteriseGlyph(std::uint32_t codePoint, FontFace face, std::uint32_t unused, std::uint32_t phase, int slot);
    // The same for one tile row of a glyph enlarged by the tile's whole scale.
    bool rasteriseSizedGlyph(std::uint32_t codePoint, FontFace face, std::uint32_t unused, std::uint32_t phase,
                             SizedTile tile, int slot);
    int shapeRun(std::span<const std::uint32_t> codePoints, FontFace face,
                 std::span<ProportionalShapedGlyph> glyphs);

    DirtyRows dirtyRows() const;
    void didUpload();
    ProportionalAtlasBinding binding();

    bool usable() const { return m_usable; }
    const Plan& plan() const { return m_plan; }
    int sheetWidth() const { return m_sheetWidth; }
    int sheetHeight() const { return m_sheetHeight; }
    int glyphsDrawn() const { return m_glyphsDrawn; }
    std::span<const std::uint8_t> pixels() const { return {m_pixels.get(), m_pixelCount}; }
    GlyphSlotCache& slotCache() { return m_slots; }

private:
    bool placeScratch(int slot, std::span<const std::uint8_t> image);

    Plan m_plan;
    GlyphRasterizer* m_rasterizer = nullptr;
    GlyphSlotCache m_slots;
    int m_slotCount = 1;
    int m_sheetWidth = 0;
    int m_sheetHeight = 0;
    bool m_usable = false;
    int m_glyphsDrawn = 0;
    bool m_allDirty = true;
    int m_dirtyLow = -1; // lowest and highest slot drawn since the last upload; -1 none
    int m_dirtyHigh = -1;
    struct FreeBlock {
        void operator()(std::uint8_t* block) const { std::free(block); }
    };
    // Zeroed by the allocator: a sheet no run has drawn into keeps its pages untouched and costs no memory.
    std::unique_ptr<std::uint8_t[], FreeBlock> m_pixels;
    std::size_t m_pixelCount = 0;
    FallibleVector<std::uint8_t> m_scratch;
    FallibleVector<std::uint8_t> m_sizedScratch;
};

// The whole cells a text needs in the proportional face, laid out from the left: at least 1; 0 for an
// empty text or a non-positive cell width.
int proportionalRunCellsInFace(GlyphRasterizer* rasterizer, std::span<const std::uint32_t> codePoints,
                               float cellWidth);

} // namespace Halcyrune::Rendering
