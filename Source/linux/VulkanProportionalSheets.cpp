// The proportional face's two sheets on the graphics processor: the strip sheet (whole runs shaped into
// slots) and the glyph sheet (single glyphs at eight subpixel phases). Both live on the processor, are
// mirrored into coverage sheets made with the frame's other sheets, and go up in the frames that draw
// from them: the glyph sheet by its dirty rows, the strip sheet whole.

#include <algorithm>

#include "linux/VulkanRenderer.h"
#include "platform/Log.h"
#include "rendering/GlyphSlotSize.h"

namespace Halcyrune::Linux {

void VulkanRenderer::buildProportionalSheets(int32_t maxDimension)
{
    const bool sheetFace = sheetRasterizer && sheetRasterizer->hasProportionalFace();
    Rendering::GlyphRasterizer* source = sheetFace ? sheetRasterizer : &monoAtlas->glyphRasterizer();
    const Rendering::GlyphSlotSize slot = Rendering::computeGlyphSlot(source->glyphOverhang());
    const int32_t padX = std::max(0, slot.horizontalPadding);
    const int32_t padY = std::max(0, slot.verticalPadding);
    if (!proportionalStripSheet && sheetFace)
        proportionalStripSheet.emplace(cellWidth, cellHeight, padX, padY, sheetRasterizer);
    if (!proportionalGlyphSheet)
        proportionalGlyphSheet.emplace(cellWidth, cellHeight, padX, padY, source, maxDimension);
}

bool VulkanRenderer::createProportionalSheetImages()
{
    if (proportionalGlyphSheet && proportionalGlyphSheet->usable()
        && !proportionalGlyphSheetImage.create(device, physicalDevice, proportionalGlyphSheet->sheetWidth(),
            proportionalGlyphSheet->sheetHeight())) {
        PAL::logLine(stderr, "vulkan: the proportional glyph sheet's image could not be created");
        return false;
    }
    if (proportionalStripSheet && proportionalStripSheet->usable()
        && !proportionalStripSheetImage.create(device, physicalDevice, proportionalStripSheet->sheetWidth(),
            proportionalStripSheet->sheetHeight())) {
        PAL::logLine(stderr, "vulkan: the proportional strip sheet's image could not be created");
        return false;
    }
    return true;
}

bool VulkanRenderer::drawsProportionalGlyphs() const
{
    return proportionalGlyphSheet && proportionalGlyphSheet->usable()
        && proportionalGlyphSheetImage.view() != VK_NULL_HANDLE;
}

bool VulkanRenderer::drawsProportionalStrips() const
{
    return proportionalStripSheet && proportionalStripSheet->usable() && proportionalStripSheet->hasProportionalFace()
        && proportionalStripSheetImage.view() != VK_NULL_HANDLE;
}

bool VulkanRenderer::writeProportionalGridSets()
{
    if (drawsProportionalGlyphs() && !proportionalGlyphGridSetWritten && !writeGridSet(GridSet::proportionalGlyph))
        return false;
    return !drawsProportionalStrips() || proportionalStripGridSetWritten || writeGridSet(GridSet::proportionalStrip);
}

bool VulkanRenderer::recordProportionalUploads()
{
    // The frame's descriptors name both images from the first frame on, so each is moved to shader reads
    // then; its rows go up only in frames that draw from it. A sheet whose rows were never uploaded keeps
    // all of them dirty, so its first real upload covers the whole image.
    if (drawsProportionalGlyphs()) {
        const Rendering::ProportionalGlyphSheet::DirtyRows rows = proportionalGlyphSheet->dirtyRows();
        if (lastFrame.lastProportionalGlyphCount > 0 && rows.count > 0) {
            if (!proportionalGlyphSheetImage.recordUpload(
                    device, commandBuffer, proportionalGlyphSheet->pixels(), rows.first, rows.count))
                return false;
        } else if (!proportionalGlyphSheetImage.uploaded
            && !proportionalGlyphSheetImage.recordUnfilled(commandBuffer)) {
            return false;
        }
    }
    if (drawsProportionalStrips()) {
        const std::span<const uint8_t> pixels = proportionalStripSheet->pixels();
        if (lastFrame.lastProportionalStripCount > 0 && !pixels.empty()
            && (proportionalStripSheet->dirty() || !proportionalStripSheetImage.uploaded)) {
            if (!proportionalStripSheetImage.recordUpload(
                    device, commandBuffer, pixels, 0, proportionalStripSheet->sheetHeight()))
                return false;
        } else if (!proportionalStripSheetImage.uploaded
            && !proportionalStripSheetImage.recordUnfilled(commandBuffer)) {
            return false;
        }
    }
    return true;
}

void VulkanRenderer::confirmProportionalUploads()
{
    // Only an upload of real rows empties a sheet's dirty record; an unfilled image's move does not.
    const bool glyphsWentUp = proportionalGlyphSheetImage.uploadPending && lastFrame.lastProportionalGlyphCount > 0;
    const bool stripsWentUp = proportionalStripSheetImage.uploadPending && lastFrame.lastProportionalStripCount > 0;
    proportionalGlyphSheetImage.didUpload();
    proportionalStripSheetImage.didUpload();
    if (glyphsWentUp)
        proportionalGlyphSheet->didUpload();
    if (stripsWentUp)
        proportionalStripSheet->markUploaded();
}

} // namespace Halcyrune::Linux
