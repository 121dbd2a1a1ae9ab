/*
 * Keeps colour glyphs in a grid of equal square slots, drawn first in processor memory and then
 * copied to a Vulkan image. A glyph is rasterised into a scratch square, copied into its slot, and
 * the slot marked in two ranges: `dirty`, cleared when an upload is confirmed, and `written`,
 * which is not cleared here. recordUpload records the copy of the marked rows and didUpload
 * confirms it afterwards; upload does both in one submission. Destroying the image drops the
 * confirmation, so a new one receives everything written so far.
 */
#include "gpu/VulkanColorGlyphAtlas.h"

#include <algorithm>
#include <cstring>

#include "gpu/GlyphKeyHash.h"

namespace Halcyrune::Linux {

namespace {

constexpr int32_t largestAtlasSide = 4096;
constexpr int32_t wantedSlots = 2070;
constexpr int32_t mostColumns = 46;

int32_t ceilDivide(int32_t value, int32_t divisor) { return (value + divisor - 1) / divisor; }

int32_t colorSlotsPowerOfTwoAtLeast(int64_t value)
{
    int32_t power = 1;
    while (power < value)
        power *= 2;
    return power;
}

} // namespace

// Aims at 2070 slots, 46 columns by 45 rows, within 4096 pixels a side. Slots of 64 pixels reach
// it (64 would fit per side); slots of 128 fit only 32 per side, giving 32 by 32, or 1024 slots. A
// request of 5000 is cut to 4096 and leaves a single slot.
ColorAtlasGrid colorAtlasGrid(bool hasColor, int32_t requestedSlotSize)
{
    if (!hasColor || requestedSlotSize <= 0)
        return {};
    // A slot larger than the whole atlas may be would make an image no device takes, of gigabytes on the
    // processor side: such a glyph gets the one largest slot instead.
    const int32_t slotSize = std::min(requestedSlotSize, largestAtlasSide);
    const int32_t fit = largestAtlasSide / slotSize;
    const int32_t firstColumns = std::min(fit, mostColumns);
    const int32_t rows = std::min(ceilDivide(wantedSlots, firstColumns), fit);
    const int32_t columns = std::min(ceilDivide(wantedSlots, rows), fit);
    return { slotSize, columns, rows, rows * columns };
}

// The initialisers build on one another: the grid needs colorGlyphs, and the cache and both pixel
// buffers need the grid. The cache's table has at least twice as many entries as slots, rounded up
// to a power of two: 2070 slots give 8192. Only a pointer to the rasteriser is kept, so it must
// outlive the atlas.
VulkanColorGlyphAtlas::VulkanColorGlyphAtlas(Rendering::GlyphRasterizer& source, int32_t requestedSlotSize)
    : rasterizer(&source)
    , colorGlyphs(source.hasColorGlyphs())
    , grid(colorAtlasGrid(colorGlyphs, requestedSlotSize))
    , slotCache(grid.slotCount, colorSlotsPowerOfTwoAtLeast(2 * int64_t { grid.slotCount }), grid.columns)
    , image(size_t(atlasWidth()) * size_t(atlasHeight()) * 4)
    , scratch(size_t(grid.slotSize) * size_t(grid.slotSize) * 4)
{
}

bool VulkanColorGlyphAtlas::create(VkDevice device, VkPhysicalDevice physicalDevice)
{
    destroy(device);
    return gpu.create(device, physicalDevice, VK_FORMAT_R8G8B8A8_UNORM, static_cast<uint32_t>(atlasWidth()),
        static_cast<uint32_t>(atlasHeight()), 4);
}

void VulkanColorGlyphAtlas::destroy(VkDevice device)
{
    gpu.destroy(device);
    confirmed = false;
    pending = false;
    // The next image starts without contents, so nothing counts as uploaded any more.
    dirty.markWhole();
}

Rendering::ColorAtlasBinding VulkanColorGlyphAtlas::bindColorAtlas()
{
    return { &slotCache, grid.columns, grid.rows, grid.slotSize, grid.slotCount };
}

void VulkanColorGlyphAtlas::writeSlot(int32_t slot, bool fromScratch)
{
    const size_t side = size_t(grid.slotSize);
    const size_t rowBytes = side * 4;
    const size_t pitch = size_t(atlasWidth()) * 4;
    // Slots run row by row: with 46 columns of 64 pixels, slot 47 is row 1, column 1, so its
    // origin lies 64 pixel rows down and 256 bytes in.
    uint8_t* origin = image.data() + size_t(slot / grid.columns) * side * pitch + size_t(slot % grid.columns) * rowBytes;
    for (size_t y = 0; y < side; ++y) {
        if (fromScratch)
            std::memcpy(origin + y * pitch, scratch.data() + y * rowBytes, rowBytes);
        else
            std::memset(origin + y * pitch, 0, rowBytes);
    }
}

// False means only a slot out of range. A cluster that cannot be drawn still succeeds with its
// slot zeroed, so that a reused slot does not show the glyph it held before.
bool VulkanColorGlyphAtlas::rasteriseColorGlyph(const uint32_t* codePoints, int32_t count, int32_t slot)
{
    if (slot < 0 || slot >= grid.slotCount)
        return false;
    const bool drawn = count > 0 && codePoints != nullptr && colorGlyphs
        && rasterizer->rasterizeColorCluster(codePoints, count, grid.slotSize, scratch.data());
    writeSlot(slot, drawn);
    dirty.widen(slot);
    written.widen(slot);
    return true;
}

Rendering::AtlasGlyph VulkanColorGlyphAtlas::sizedColorGlyph(std::span<const uint32_t> codePoints,
    Rendering::SizedTile tile)
{
    const bool scaled = tile.scale() >= 2 || tile.hasFraction();
    if (codePoints.empty() || codePoints.size() > size_t(maximumSizedCluster) || !colorGlyphs || !scaled)
        return {};

    // The tile's whole word joins the code points, so that two tiles of one cluster never share a slot.
    verificationWords.assign(codePoints.begin(), codePoints.end());
    verificationWords.push_back(uint32_t(tile.word));
    verificationWords.push_back(uint32_t(tile.word >> 32));
    GlyphKeyHash hash;
    hash.addWords(codePoints);
    hash.addWord(uint32_t(tile.word));
    hash.addWord(uint32_t(tile.word >> 32));
    // Bit 30 is set and bit 31 clear, leaving 30 bits of hash. Different clusters can therefore
    // share a key, which is why the full words go along for verification.
    const uint32_t key = 0x40000000u | (hash.value & 0x3FFFFFFFu);

    bool fresh = false;
    const int32_t slot = slotCache.slotForKeyVerified(key, verificationWords, &fresh);
    if (slot < 0)
        return {};
    if (fresh) {
        if (!Rendering::rasteriseSizedColorWindow(*rasterizer, codePoints, tile, grid.slotSize, sizedScratch,
                scratch)) {
            // Without this the key would stay tied to a slot its glyph was never written to, and a
            // later request would find it no longer fresh.
            slotCache.forgetKeyAtSlot(key, slot);
            return {};
        }
        writeSlot(slot, true);
        dirty.widen(slot);
        written.widen(slot);
    }
    const float side = float(grid.slotSize);
    const float x = side * float(slot % grid.columns);
    const float y = side * float(slot / grid.columns);
    return Rendering::atlasGlyphAt({ x, y, x + side, y + side });
}

// Until an upload is confirmed the image holds nothing, so the band covers every slot written, not
// just those marked since.
VulkanColorGlyphAtlas::Band VulkanColorGlyphAtlas::dirtyBand() const
{
    if (!confirmed)
        return writtenBand();
    return dirty.band(confirmed, grid.slotSize, grid.columns, atlasHeight());
}

VulkanColorGlyphAtlas::Band VulkanColorGlyphAtlas::writtenBand() const
{
    return written.band(true, grid.slotSize, grid.columns, atlasHeight());
}

// True with nothing recorded means the image is up to date; `pending` tells didUpload whether
// commands were in fact recorded.
bool VulkanColorGlyphAtlas::recordUpload(VkDevice device, VkCommandBuffer commandBuffer)
{
    pending = false;
    if (!gpu.canUpload())
        return false;
    if (confirmed && dirty.empty())
        return true;
    const Band band = dirtyBand();
    if (band.rowCount <= 0 && !confirmed) {
        // Nothing written yet: the image only changes layout, and neither its memory nor the staging
        // memory is touched.
        gpu.recordUnfilled(commandBuffer);
        pending = true;
        return true;
    }
    if (band.rowCount <= 0) {
        dirty.clear();
        return true;
    }
    if (!gpu.recordBand(device, commandBuffer, image.data(), size_t(atlasWidth()) * 4, uint32_t(atlasWidth()),
            uint32_t(band.firstRow), uint32_t(band.rowCount), confirmed))
        return false;
    pending = true;
    return true;
}

// Call once the recorded commands have been carried out. It clears every dirty mark, so a slot
// drawn between recordUpload and this call would lose its mark without being sent.
void VulkanColorGlyphAtlas::didUpload()
{
    if (pending) {
        confirmed = true;
        pending = false;
        dirty.clear();
    }
}

bool VulkanColorGlyphAtlas::upload(VkDevice device, VkQueue queue, VkCommandPool commandPool)
{
    if (confirmed && dirty.empty())
        return true;
    const bool done = submitOneShot(device, queue, commandPool,
        [&](VkCommandBuffer commandBuffer) { return recordUpload(device, commandBuffer); });
    if (!done)
        return false;
    didUpload();
    return true;
}

} // namespace Halcyrune::Linux
