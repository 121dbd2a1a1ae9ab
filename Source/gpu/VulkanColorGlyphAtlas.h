#pragma once

#include <climits>
#include <cstdint>
#include <span>
#include <vector>

#include <vulkan/vulkan.h>

#include "gpu/AtlasDirtySlots.h"
#include "gpu/VulkanSampledImage.h"
#include "rendering/GlyphBackend.h"
#include "rendering/ZeroedBytes.h"
#include "rendering/GlyphRasterizer.h"
#include "rendering/GlyphSlotCache.h"
#include "rendering/SizedWindows.h"

namespace Halcyrune::Linux {

// The square-slot grid of a colour atlas.
struct ColorAtlasGrid {
    int32_t slotSize = 1;
    int32_t columns = 1;
    int32_t rows = 1;
    int32_t slotCount = 1;
};

// Up to 2070 square slots (46 × 45) with each side of the atlas within 4096 pixels; a single 1 × 1 slot
// without colour glyphs or without a size.
ColorAtlasGrid colorAtlasGrid(bool hasColor, int32_t requestedSlotSize);

// Colour glyphs (emoji and other colour clusters) for the GPU renderer: square RGBA slots in a
// processor-side image, mirrored into a sampled R8G8B8A8 image by uploading the band of slot rows written
// since the last upload. A companion of the mono atlas, whose glyph backend routes the colour entries here.
// Main thread only.
class VulkanColorGlyphAtlas {
public:
    static constexpr int32_t wholeAtlas = AtlasDirtySlots::wholeAtlas;
    static constexpr int32_t maximumSizedCluster = 16;

    VulkanColorGlyphAtlas(Rendering::GlyphRasterizer& rasterizer, int32_t requestedSlotSize);
    VulkanColorGlyphAtlas(const VulkanColorGlyphAtlas&) = delete;
    VulkanColorGlyphAtlas& operator=(const VulkanColorGlyphAtlas&) = delete;

    // What was made before a failure stays for `destroy`.
    bool create(VkDevice device, VkPhysicalDevice physicalDevice);
    // Back to no GPU objects; the next upload covers the whole atlas again.
    void destroy(VkDevice device);

    Rendering::ColorAtlasBinding bindColorAtlas();
    // Draws the cluster into a slot the cell walk took from `slots`; a missing or failed glyph clears the
    // slot. False only for a slot outside the atlas, which is left alone.
    bool rasteriseColorGlyph(const uint32_t* codePoints, int32_t count, int32_t slot);
    // One tile of a scaled colour cluster, in its own verified slot; empty for a plain tile, no or too many
    // code points, or a failed drawing (whose key is forgotten so a later frame tries again).
    Rendering::AtlasGlyph sizedColorGlyph(std::span<const uint32_t> codePoints, Rendering::SizedTile tile);

    // Uploads through a command buffer of its own, waited for before returning.
    bool upload(VkDevice device, VkQueue queue, VkCommandPool commandPool);
    // Records the dirty band into the frame's command buffer. The first upload after `create` sends the
    // rows of every slot written so far and leaves the rest of the image unfilled: no draw samples a slot
    // before it is written, and an atlas of a prompt without emoji then takes no memory for its image.
    bool recordUpload(VkDevice device, VkCommandBuffer commandBuffer);
    // Confirms a recorded upload after the frame's queue wait.
    void didUpload();

    // The pixel rows the next upload would copy: the first row and the count (0 for nothing).
    using Band = AtlasBand;
    Band dirtyBand() const;
    // The rows of every slot written since construction: what the first upload after `create` sends.
    Band writtenBand() const;

    bool hasColor() const { return colorGlyphs; }
    int32_t slotSize() const { return grid.slotSize; }
    int32_t columns() const { return grid.columns; }
    int32_t rows() const { return grid.rows; }
    int32_t slotCount() const { return grid.slotCount; }
    int32_t atlasWidth() const { return grid.columns * grid.slotSize; }
    int32_t atlasHeight() const { return grid.rows * grid.slotSize; }
    std::span<const uint8_t> pixels() const { return image; }
    Rendering::GlyphSlotCache& slots() { return slotCache; }
    int32_t dirtyFirst() const { return dirty.first; }
    int32_t dirtyLast() const { return dirty.last; }
    bool uploaded() const { return confirmed; }
    bool uploadPending() const { return pending; }
    const VulkanSampledImage& gpuImage() const { return gpu; }

private:
    static AtlasDirtySlots emptySlots()
    {
        AtlasDirtySlots slots;
        slots.clear();
        return slots;
    }
    // Copies one slot's RGBA rows from `scratch`, or clears the slot.
    void writeSlot(int32_t slot, bool fromScratch);

    Rendering::GlyphRasterizer* rasterizer;
    bool colorGlyphs;
    AtlasDirtySlots dirty;
    // Every slot written since construction (the processor-side image keeps them across `destroy`).
    AtlasDirtySlots written = emptySlots();
    ColorAtlasGrid grid;
    Rendering::GlyphSlotCache slotCache;
    Rendering::ZeroedBytes image;
    std::vector<uint8_t> scratch;
    std::vector<uint8_t> sizedScratch;
    std::vector<uint32_t> verificationWords;
    VulkanSampledImage gpu;
    bool confirmed = false;
    bool pending = false;
};

} // namespace Halcyrune::Linux
