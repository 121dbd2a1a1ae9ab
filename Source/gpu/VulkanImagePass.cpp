// Terminal images in a GPU frame: the pieces resolved from the capture's image slots and placements, the
// textures of the pane's terminal brought up to date, the draw records written, and the passes that draw
// them under the text (between the cell grounds and the cells' ink) and above it.

#include <algorithm>
#include <cstring>

#include "gpu/VulkanGridFrame.h"
#include "gpu/VulkanHandles.h"
#include "gpu/VulkanRenderer.h"
#include "rendering/ImageQuads.h"

namespace Halcyrune::Linux {

void VulkanRenderer::resolveFrameImages(GridFrame& frame, const Rendering::BuildInputs& inputs)
{
    frame.imageQuadCount = 0;
    frame.imageQuadsBelow = 0;
    scratch.imageQuads.clear();
    if (!inputs.images || inputs.imageCount <= 0)
        return;
    scratch.imageQuads.resize(Image::placementCapacity);
    const int resolved = Rendering::resolveCapturedImageQuads(
        inputs, { float(cellWidth), float(cellHeight) }, { 0, 0 }, scratch.imageQuads);
    scratch.imageQuads.resize(size_t(std::max(resolved, 0)));
    frame.imageQuadsBelow = Image::orderImageQuadsForDrawing(scratch.imageQuads);
    frame.imageQuadCount = int32_t(scratch.imageQuads.size());
}

namespace {

const Image::TerminalImage* drawnSlot(const Rendering::BuildInputs& inputs, uint32_t id)
{
    for (int32_t i = 0; i < inputs.imageCount; ++i) {
        const Image::TerminalImage& image = inputs.images[i];
        if (image.used == 1 && image.id == id)
            return image.width != 0 && image.height != 0 ? &image : nullptr;
    }
    return nullptr;
}

bool ensureRecordBuffer(VulkanRenderer& renderer, uint64_t records)
{
    if (renderer.imageRecordBuffer != VK_NULL_HANDLE && renderer.imageRecordCapacity >= records)
        return true;
    destroyHandle(renderer.device.handle, renderer.imageRecordBuffer, vkDestroyBuffer);
    destroyHandle(renderer.device.handle, renderer.imageRecordMemory, vkFreeMemory);
    renderer.imageRecordCapacity = 0;
    const VulkanUploadDevice gpu { renderer.device.handle, renderer.device.physical, VK_NULL_HANDLE, VK_NULL_HANDLE };
    if (!createHostBuffer(gpu, records * sizeof(ImageDrawRecord), VK_BUFFER_USAGE_VERTEX_BUFFER_BIT,
            renderer.imageRecordBuffer, renderer.imageRecordMemory))
        return false;
    renderer.imageRecordCapacity = records;
    return true;
}

} // namespace

bool VulkanRenderer::prepareImageRecords(GridFrame& frame, const Terminal* terminal,
    const Rendering::BuildInputs& inputs)
{
    frame.imageRecordCount = 0;
    frame.imageRecordsBelow = 0;
    frame.imageTextures = nullptr;
    scratch.imageRecords.clear();
    scratch.imageRecordIds.clear();
    if (frame.imageQuadCount <= 0) {
        // A terminal that draws no picture now keeps no textures: those scrolled away are uploaded
        // again if they come back, and the device's memory follows what is in view.
        imageTextures.release(device.handle, terminal);
        return true;
    }
    if (!ensureImagePipeline())
        return false;
    VulkanImageTextures* textures = imageTextures.texturesFor(device.handle, terminal, imagePass.samplerSetLayout);
    if (!textures)
        return false;
    std::array<uint32_t, Image::placementCapacity> mipmapped {};
    size_t mipmappedCount = 0;
    for (const Image::ImageQuad& quad : scratch.imageQuads)
        if (quad.filtered && mipmappedCount < mipmapped.size())
            mipmapped[mipmappedCount++] = quad.imageId;
    // Every frame before this one has been waited for: nothing on the queue reads the textures.
    const VulkanUploadDevice gpu { device.handle, device.physical, device.queue, device.commandPool };
    if (!textures->sync(gpu, inputs.images, inputs.imageCount, VulkanImageTextures::QueueState::idle,
            { mipmapped.data(), mipmappedCount }))
        return false;
    frame.imageTextures = textures;
    for (size_t i = 0; i < scratch.imageQuads.size(); ++i) {
        const Image::ImageQuad& quad = scratch.imageQuads[i];
        const Image::TerminalImage* image = drawnSlot(inputs, quad.imageId);
        if (textures->descriptorFor(quad.imageId) == VK_NULL_HANDLE || !image)
            continue;
        ImageDrawRecord record;
        record.left = quad.left;
        record.top = quad.top;
        record.right = quad.right;
        record.bottom = quad.bottom;
        record.sourceLeft = quad.srcLeft;
        record.sourceTop = quad.srcTop;
        record.sourceRight = quad.srcRight;
        record.sourceBottom = quad.srcBottom;
        record.imageWidth = float(image->width);
        record.imageHeight = float(image->height);
        record.visible = quad.valid ? 1.0f : 0.0f;
        record.smooth = quad.filtered ? 1.0f : 0.0f;
        scratch.imageRecords.push_back(record);
        scratch.imageRecordIds.push_back(quad.imageId);
        if (quad.z < 0)
            ++frame.imageRecordsBelow;
    }
    if (scratch.imageRecords.empty())
        return true;
    if (!ensureRecordBuffer(*this, scratch.imageRecords.size()))
        return false;
    void* mapped = nullptr;
    const VkDeviceSize bytes = scratch.imageRecords.size() * sizeof(ImageDrawRecord);
    if (vkMapMemory(device.handle, imageRecordMemory, 0, VK_WHOLE_SIZE, 0, &mapped) != VK_SUCCESS)
        return false;
    std::memcpy(mapped, scratch.imageRecords.data(), bytes);
    vkUnmapMemory(device.handle, imageRecordMemory);
    frame.imageRecordCount = uint32_t(scratch.imageRecords.size());
    return true;
}

void VulkanRenderer::beginTargetPass(const GridFrame& frame)
{
    const VkImageMemoryBarrier opening = colorImageBarrier(target.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
        VK_IMAGE_LAYOUT_GENERAL, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
        VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT | VK_ACCESS_INPUT_ATTACHMENT_READ_BIT);
    vkCmdPipelineBarrier(device.commandBuffer, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
        VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT | VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, 0, 0, nullptr, 0,
        nullptr, 1, &opening);
    beginPass(imagePass.renderPass, target.imageFramebuffer, frame);
}

void VulkanRenderer::recordReadAfterWrite(VkImage image)
{
    const VkImageMemoryBarrier between = colorImageBarrier(image, VK_IMAGE_LAYOUT_GENERAL,
        VK_IMAGE_LAYOUT_GENERAL, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, VK_ACCESS_INPUT_ATTACHMENT_READ_BIT);
    vkCmdPipelineBarrier(device.commandBuffer, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
        VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, VK_DEPENDENCY_BY_REGION_BIT, 0, nullptr, 0, nullptr, 1, &between);
}

void VulkanRenderer::endTargetPass()
{
    vkCmdEndRenderPass(device.commandBuffer);
    const VkImageMemoryBarrier closing = colorImageBarrier(target.image, VK_IMAGE_LAYOUT_GENERAL,
        VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, VK_ACCESS_TRANSFER_READ_BIT);
    vkCmdPipelineBarrier(device.commandBuffer, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
        VK_PIPELINE_STAGE_TRANSFER_BIT,
        0, 0, nullptr, 0, nullptr, 1, &closing);
}

void VulkanRenderer::recordImagePass(const GridFrame& frame, uint32_t first, uint32_t end)
{
    if (first >= end || !frame.imageTextures)
        return;
    beginTargetPass(frame);
    pushGridConstants(imagePass.layout, frame);
    vkCmdBindPipeline(device.commandBuffer, VK_PIPELINE_BIND_POINT_GRAPHICS, imagePass.pipeline);
    const VkDeviceSize offset = 0;
    vkCmdBindVertexBuffers(device.commandBuffer, 0, 1, &imageRecordBuffer, &offset);
    vkCmdBindDescriptorSets(device.commandBuffer, VK_PIPELINE_BIND_POINT_GRAPHICS, imagePass.layout, 1, 1,
        &imagePass.inputAttachmentSet, 0, nullptr);
    bool drawn = false;
    for (uint32_t record = first; record < end; ++record) {
        // A texture gone since the records were written is skipped: a null set is never bound.
        const VkDescriptorSet texture = frame.imageTextures->descriptorFor(scratch.imageRecordIds[record]);
        if (texture == VK_NULL_HANDLE)
            continue;
        // Each piece blends over what the one before it wrote.
        if (drawn)
            recordReadAfterWrite(target.image);
        vkCmdBindDescriptorSets(device.commandBuffer, VK_PIPELINE_BIND_POINT_GRAPHICS, imagePass.layout, 0, 1, &texture,
            0, nullptr);
        vkCmdDraw(device.commandBuffer, 6, 1, 0, record);
        drawn = true;
    }
    endTargetPass();
}

// A whole frame with images: under the text the grid pass draws only the cell grounds and box fills, the
// images below follow, and a second pass draws the cells' ink and the glyphs over them; then the images
// above, then the records above the text (the cursor's cell).
void VulkanRenderer::recordGridWithImages(const GridFrame& frame)
{
    using GridPaint = GridFrame::GridPaint;
    const uint32_t below = frame.imageRecordsBelow;
    const bool straight = !frame.imagesUsable || frame.straight;
    const VkFramebuffer framebuffer = straight
        ? target.gridFramebuffer
        : retainedGrid.retainedImages[size_t(retainedGrid.currentRetained)].framebuffer;
    recordGridPass(grid.renderPass, framebuffer, uint8_t(below > 0 ? GridPaint::baseBeneath : GridPaint::normal), frame,
        GridLayers::lower);
    if (!straight)
        recordRetainedToTarget(frame);
    if (below > 0) {
        recordImagePass(frame, 0, below);
        recordGridPass(grid.loadRenderPass, target.gridFramebuffer, uint8_t(GridPaint::overImages), frame,
            GridLayers::lower);
    }
    recordImagePass(frame, below, frame.imageRecordCount);
    if (frame.ranges.anyUpper)
        recordGridPass(grid.loadRenderPass, target.gridFramebuffer, uint8_t(GridPaint::normal), frame,
            GridLayers::upper);
}

} // namespace Halcyrune::Linux
