#pragma once

#include <climits>
#include <cstdint>
#include <span>
#include <vector>

#include <vulkan/vulkan.h>

#include "gpu/AtlasDirtySlots.h"
#include "gpu/VulkanCoverageSheet.h"
#include "rendering/GlyphBackend.h"
#include "rendering/ZeroedBytes.h"
#include "rendering/GlyphRasterizer.h"
#include "rendering/GlyphSlotCache.h"
#include "rendering/GlyphSlotGeometry.h"
#include "rendering/SizedWindows.h"
#include "rendering/UnifontRasterizer.h"

namespace Halcyrune::Rendering {
class LigatureSheet;
class ProportionalGlyphSheet;
}

namespace Halcyrune::Linux {

class VulkanColorGlyphAtlas;

// The slot rows a mono atlas wants for a screen of `requestedSlots` cells: twice the cells, at least 4096
// and at most 65535 slots, in rows of 32; 128 rows when nothing is asked.
uint32_t monoAtlasWantedRows(int32_t requestedSlots);

// The slot grid of a mono atlas within the device's largest image side. A slot larger than that side
// leaves the wanted grid (32 columns) with `fitsDevice` false; a fitting grid never reaches 65536 slots.
struct MonoAtlasGrid {
    uint32_t columns = 32;
    uint32_t rows = 0;
    bool fitsDevice = false;
};
MonoAtlasGrid monoAtlasGrid(int32_t slotWidth, int32_t slotHeight, int32_t maxDimension, int32_t requestedSlots);

// The keys of the mono atlas's own glyphs. Narrow glyphs keep the code point above bit 8, wide ones sit
// at 0x60000000, clusters at 0x80000000 and sized windows at 0xA0000000, clear of one another and of the
// cell walk's soft-font keys.
uint32_t monoGlyphKey(uint32_t codePoint, Rendering::FontFace face, uint32_t variant, uint32_t style);
uint32_t monoFontGlyphKey(uint32_t codePoint, Rendering::FontFace face);
uint32_t monoWideGlyphKey(uint32_t codePoint, Rendering::FontFace face);
uint32_t monoClusterKey(std::span<const uint32_t> codePoints, Rendering::FontFace face, uint32_t style);

// The GPU renderer's atlas of 8-bit glyph coverage: a grid of equal slots in a processor-side R8 image,
// mirrored into a coverage sheet by uploading only the slot rows written since the last upload. Slots are
// given to glyph keys by a least-recently-used slot cache, and a glyph is drawn into its slot the first
// time the cell walk asks for its key. The atlas also fills the glyph backend through which the walk
// reaches it and its companions: the colour atlas, the sheet of ligature runs, and the proportional face's
// strip sheet and glyph sheet. Main thread only.
class VulkanGlyphAtlas {
public:
    static constexpr int32_t wholeAtlas = AtlasDirtySlots::wholeAtlas;

    // Where a sized window is drawn: a narrow canvas of the ink width with the glyph's origin at the
    // horizontal margin, or a double-width canvas of two cells with the origin at 0.
    enum class SizedWindowCanvas : uint8_t { narrow = 0, doubleWidth = 1 };

    // A layout that does not fit the device keeps no slots and no image: such an atlas can never be
    // uploaded, and its image would be larger than any device takes.
    VulkanGlyphAtlas(int32_t cellWidth, int32_t cellHeight, Rendering::GlyphRasterizer& rasterizer,
        int32_t maxDimension, int32_t requestedSlots);
    // At the rasterizer's rounded cell size.
    VulkanGlyphAtlas(Rendering::GlyphRasterizer& rasterizer, int32_t maxDimension, int32_t requestedSlots);
    // Over the atlas's own built-in bitmap face.
    VulkanGlyphAtlas(int32_t cellWidth, int32_t cellHeight, int32_t maxDimension, int32_t requestedSlots);
    VulkanGlyphAtlas(const VulkanGlyphAtlas&) = delete;
    VulkanGlyphAtlas& operator=(const VulkanGlyphAtlas&) = delete;

    // Whether this atlas still serves a screen of `requestedSlots` cells: true as well when the layout
    // that screen wants would not fit the device, since rebuilding could not help.
    bool holdsScreen(int32_t requestedSlots, int32_t maxDimension) const;

    // The coverage sheet of the atlas's size; false when the layout does not fit the device.
    bool create(VkDevice device, VkPhysicalDevice physicalDevice, VkQueue queue, uint32_t queueFamily,
        VkCommandPool commandPool);
    void destroy(VkDevice device);

    // Draws the code point `width` pixels wide into the slot, clearing the slot when the rasterizer fails,
    // and measures its ink.
    void rasterizeInto(int32_t slot, int32_t width, uint32_t codePoint, Rendering::FontFace face);
    // Stores coverage made elsewhere, exactly slot width × slot height bytes; anything else is refused.
    bool stageMonoCoverage(int32_t slot, std::span<const uint8_t> coverage);
    // Draws the part of a scaled glyph that one sized-text tile shows; `weight` and `phase` go to the
    // window cutter as they came.
    void rasteriseSizedWindowInto(SizedWindowCanvas canvas, int32_t slot, uint32_t codePoint,
        Rendering::FontFace face, uint32_t weight, uint32_t phase, Rendering::SizedTile tile);
    // The slot of a key, drawn when fresh; keys whose top three bits are 011 are double-width glyphs.
    Rendering::AtlasGlyph faultGlyph(uint32_t key, uint32_t codePoint, Rendering::FontFace face);

    Rendering::MonoAtlasBinding bindMonoAtlas();
    // The table of callbacks over this atlas and its attached companions. The atlas must stay where it is
    // while the table is in use.
    Rendering::GlyphBackend glyphBackend();
    // Null detaches. A colour atlas without colour glyphs is never offered to the walk.
    void attachColorAtlas(VulkanColorGlyphAtlas* atlas) { colorAtlas = atlas; }
    // Null detaches. Rows are shaped into runs only while the attached sheet is usable.
    void attachLigatureSheet(Rendering::LigatureSheet* sheet) { ligatureSheet = sheet; }
    // Null detaches. Proportional runs are drawn as strips only while the strip sheet is usable and has a
    // proportional face, and glyph by glyph only while the glyph sheet is usable.
    void attachStripSheet(Rendering::LigatureSheet* sheet) { stripSheet = sheet; }
    void attachProportionalSheet(Rendering::ProportionalGlyphSheet* sheet) { proportionalSheet = sheet; }

    // Records the dirty band (all of it until the sheet was first uploaded) into the frame's command
    // buffer; nothing when no slot was written.
    bool recordUpload(VkDevice device, VkCommandBuffer commandBuffer);
    // After the frame's queue wait: confirms a recorded upload and empties the dirty range.
    void didUpload();

    // The pixel rows the next upload would copy (0 rows for nothing).
    using Band = AtlasBand;
    Band dirtyBand() const;

    int32_t cellWidth() const { return cellSize.width; }
    int32_t cellHeight() const { return cellSize.height; }
    int32_t marginX() const { return margin.width; }
    int32_t marginY() const { return margin.height; }
    int32_t inkWidth() const { return narrowWidth; }
    int32_t slotWidth() const { return slotSize.width; }
    int32_t slotHeight() const { return slotSize.height; }
    uint32_t columns() const { return grid.columns; }
    uint32_t rows() const { return grid.rows; }
    bool fitsDevice() const { return grid.fitsDevice; }
    int32_t slotCount() const { return slots; }
    int32_t atlasWidth() const { return atlasSize.width; }
    int32_t atlasHeight() const { return atlasSize.height; }
    int32_t dirtyFirst() const { return dirty.first; }
    int32_t dirtyLast() const { return dirty.last; }
    std::span<const uint8_t> pixels() const { return image; }
    // Per slot: the ink in slot pixels (left, top, right, bottom); all zero without ink, (1, 1, -1, -1)
    // when never measured.
    const std::vector<Rendering::AtlasRect>& inkBoxes() const { return ink; }
    Rendering::GlyphSlotCache& slotCache() { return cache; }
    const Rendering::GlyphSlotGeometry& geometry() const { return slotGeometry; }
    Rendering::GlyphRasterizer& glyphRasterizer() const { return *rasterizer; }
    const VulkanCoverageSheet& coverageSheet() const { return sheet; }

private:
    struct Size {
        int32_t width = 0;
        int32_t height = 0;
    };
    struct Backend;

    VulkanGlyphAtlas(int32_t cellWidth, int32_t cellHeight, Rendering::GlyphRasterizer* rasterizer,
        int32_t maxDimension, int32_t requestedSlots);

    bool holdsSlot(int32_t slot) const { return slot >= 0 && slot < slots; }
    size_t slotOffset(int32_t slot) const;
    // Copies `width` bytes a row from `source` into the slot (zero beyond), or clears it when null.
    void writeSlot(int32_t slot, const uint8_t* source, int32_t width);
    // The ink of `width` × slot height bytes of coverage, grown by a pixel on each side.
    void measureInk(int32_t slot, const uint8_t* coverage, int32_t width);
    void noteWritten(int32_t slot);
    Rendering::AtlasGlyph narrowPlacement(int32_t slot) const;
    Rendering::AtlasGlyph widePlacement(int32_t slot) const;
    Rendering::AtlasGlyph faultCluster(std::span<const uint32_t> codePoints, Rendering::FontFace face,
        uint32_t variant, uint32_t style);
    Rendering::AtlasGlyph faultSizedWindow(SizedWindowCanvas canvas, uint32_t codePoint, Rendering::FontFace face,
        uint32_t weight, uint32_t phase, Rendering::SizedTile tile);
    bool colorAtlasUsable() const;
    bool ligatureSheetUsable() const;
    bool stripSheetUsable() const;
    bool proportionalSheetUsable() const;

    Size cellSize;
    VulkanColorGlyphAtlas* colorAtlas = nullptr;
    Rendering::LigatureSheet* ligatureSheet = nullptr;
    Rendering::LigatureSheet* stripSheet = nullptr;
    Rendering::ProportionalGlyphSheet* proportionalSheet = nullptr;
    Rendering::UnifontRasterizer builtinFace;
    Rendering::GlyphRasterizer* rasterizer;
    Size margin;
    int32_t narrowWidth = 0;
    Size slotSize;
    MonoAtlasGrid grid;
    int32_t slots = 0;
    Size atlasSize;
    Rendering::GlyphSlotCache cache { 0, 0, 1 };
    Rendering::GlyphSlotGeometry slotGeometry;
    Rendering::ZeroedBytes image;
    std::vector<uint8_t> scratch;
    std::vector<Rendering::AtlasRect> ink;
    std::vector<uint8_t> sizedScratch;
    std::vector<uint32_t> verificationWords;
    AtlasDirtySlots dirty;
    int32_t highestWritten = -1; // the highest slot ever written, for the first upload
    VulkanCoverageSheet sheet;
};

} // namespace Halcyrune::Linux
