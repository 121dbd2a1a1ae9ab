// The proportional face's two sheets on the graphics processor: the strip sheet (whole runs shaped into
// slots) and the glyph sheet (single glyphs at eight subpixel phases). Both live on the processor, are
// mirrored into coverage sheets made with the frame's other sheets, and go up in the frames that draw
// from them: the glyph sheet by its dirty rows, the strip sheet whole.

#include <algorithm>

#include "gpu/VulkanRenderer.h"
#include "platform/Log.h"
#include "rendering/GlyphSlotSize.h"

namespace Halcyrune::Linux {

void VulkanRenderer::buildProportionalSheets(int32_t maxDimension)
{
    const bool sheetFace = sheetRasterizer && sheetRasterizer->hasProportionalFace();
    Rendering::GlyphRasterizer* source = sheetFace ? sheetRasterizer : &caches.monoAtlas->glyphRasterizer();
    const Rendering::GlyphSlotSize slot = Rendering::computeGlyphSlot(source->glyphOverhang());
    const int32_t padX = std::max(0, slot.horizontalPadding);
    const int32_t padY = std::max(0, slot.verticalPadding);
    if (!caches.proportionalStripSheet && sheetFace)
        caches.proportionalStripSheet.emplace(cellWidth, cellHeight, padX, padY, sheetRasterizer);
    if (!caches.proportionalGlyphSheet)
        caches.proportionalGlyphSheet.emplace(cellWidth, cellHeight, padX, padY, source, maxDimension);
}

bool VulkanRenderer::createProportionalSheetImages()
{
    if (caches.proportionalGlyphSheet && caches.proportionalGlyphSheet->usable()
        && !caches.proportionalGlyphSheetImage.create(device.handle, device.physical,
            caches.proportionalGlyphSheet->sheetWidth(),
            caches.proportionalGlyphSheet->sheetHeight())) {
        PAL::logLine(stderr, "vulkan: the proportional glyph sheet's image could not be created");
        return false;
    }
    if (caches.proportionalStripSheet && caches.proportionalStripSheet->usable()
        && !caches.proportionalStripSheetImage.create(device.handle, device.physical,
            caches.proportionalStripSheet->sheetWidth(),
            caches.proportionalStripSheet->sheetHeight())) {
        PAL::logLine(stderr, "vulkan: the proportional strip sheet's image could not be created");
        return false;
    }
    return true;
}

bool VulkanRenderer::drawsProportionalGlyphs() const
{
    return caches.proportionalGlyphSheet && caches.proportionalGlyphSheet->usable()
        && caches.proportionalGlyphSheetImage.view() != VK_NULL_HANDLE;
}

bool VulkanRenderer::drawsProportionalStrips() const
{
    return caches.proportionalStripSheet && caches.proportionalStripSheet->usable()
        && caches.proportionalStripSheet->hasProportionalFace()
        && caches.proportionalStripSheetImage.view() != VK_NULL_HANDLE;
}

bool VulkanRenderer::writeProportionalGridSets()
{
    if (drawsProportionalGlyphs() && !grid.proportionalGlyphSetWritten && !writeGridSet(GridSet::proportionalGlyph))
        return false;
    return !drawsProportionalStrips() || grid.proportionalStripSetWritten || writeGridSet(GridSet::proportionalStrip);
}

bool VulkanRenderer::recordProportionalUploads()
{
    // The frame's descriptors name both images from the first frame on, so each is moved to shader reads
    // then; its rows go up only in frames that draw from it. A sheet whose rows were never uploaded keeps
    // all of them dirty, so its first real upload covers the whole image.
    if (drawsProportionalGlyphs()) {
        const Rendering::ProportionalGlyphSheet::DirtyRows rows = caches.proportionalGlyphSheet->dirtyRows();
        if (lastFrame.lastProportionalGlyphCount > 0 && rows.count > 0) {
            if (!caches.proportionalGlyphSheetImage.recordUpload(
                    device.handle, device.commandBuffer, caches.proportionalGlyphSheet->pixels(), rows.first,
                        rows.count))
                return false;
        } else if (!caches.proportionalGlyphSheetImage.uploaded
            && !caches.proportionalGlyphSheetImage.recordUnfilled(device.commandBuffer)) {
            return false;
        }
    }
    if (drawsProportionalStrips()) {
        const std::span<const uint8_t> pixels = caches.proportionalStripSheet->pixels();
        if (lastFrame.lastProportionalStripCount > 0 && !pixels.empty()
            && (caches.proportionalStripSheet->dirty() || !caches.proportionalStripSheetImage.uploaded)) {
            if (!caches.proportionalStripSheetImage.recordUpload(
                    device.handle, device.commandBuffer, pixels, 0, caches.proportionalStripSheet->sheetHeight()))
                return false;
        } else if (!caches.proportionalStripSheetImage.uploaded
            && !caches.proportionalStripSheetImage.recordUnfilled(device.commandBuffer)) {
            return false;
        }
    }
    return true;
}

void VulkanRenderer::confirmProportionalUploads()
{
    // Only an upload of real rows empties a sheet's dirty record; an unfilled image's move does not.
    const bool glyphsWentUp = caches.proportionalGlyphSheetImage.uploadPending
        && lastFrame.lastProportionalGlyphCount > 0;
    const bool stripsWentUp = caches.proportionalStripSheetImage.uploadPending
        && lastFrame.lastProportionalStripCount > 0;
    caches.proportionalGlyphSheetImage.didUpload();
    caches.proportionalStripSheetImage.didUpload();
    if (glyphsWentUp)
        caches.proportionalGlyphSheet->didUpload();
    if (stripsWentUp)
        caches.proportionalStripSheet->markUploaded();
}

} // namespace Halcyrune::Linux
