/*
 * Draws instance records over chosen pixels with one pipeline and hands the frame back as bytes
 * for comparison. The constructor sets up what the draws share: a view of the renderer's target, a
 * framebuffer for each of two render passes, and a descriptor set with five images. draw() copies
 * the ground into the target, runs one render pass and copies the target into a buffer the host
 * can read. The target belongs to the renderer, and its old pixels are replaced by the ground
 * before drawing.
 */
#include "GridCanvas.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace VulkanTest {

using Halcyrune::Linux::findMemoryType;
using Halcyrune::Linux::submitOneShot;

// Each failing step returns at once and leaves `made` false, which ready() reports and draw()
// checks. Handles not reached yet keep their null values, so the destructor can take down a
// half-built canvas.
GridCanvas::GridCanvas(VulkanRenderer& renderer, uint32_t width, uint32_t height)
    : renderer(renderer)
    , width(width)
    , height(height)
{
    VkDevice device = renderer.device.handle;
    if (!renderer.ensureTarget(width, height) || renderer.grid.renderPass == VK_NULL_HANDLE
        || renderer.imagePass.renderPass == VK_NULL_HANDLE)
        return;
    VkImageViewCreateInfo viewInfo { VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO };
    viewInfo.image = renderer.target.image;
    viewInfo.viewType = VK_IMAGE_VIEW_TYPE_2D;
    viewInfo.format = VK_FORMAT_R8G8B8A8_UNORM;
    viewInfo.subresourceRange = { VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1 };
    if (vkCreateImageView(device, &viewInfo, nullptr, &view) != VK_SUCCESS)
        return;
    VkFramebufferCreateInfo framebufferInfo { VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO };
    framebufferInfo.attachmentCount = 1;
    framebufferInfo.pAttachments = &view;
    framebufferInfo.width = width;
    framebufferInfo.height = height;
    framebufferInfo.layers = 1;
    framebufferInfo.renderPass = renderer.grid.loadRenderPass;
    if (vkCreateFramebuffer(device, &framebufferInfo, nullptr, &gridFramebuffer) != VK_SUCCESS)
        return;
    framebufferInfo.renderPass = renderer.imagePass.renderPass;
    if (vkCreateFramebuffer(device, &framebufferInfo, nullptr, &imageFramebuffer) != VK_SUCCESS)
        return;

    const VkDescriptorPoolSize size { VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 5 };
    VkDescriptorPoolCreateInfo poolInfo { VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO };
    poolInfo.maxSets = 1;
    poolInfo.poolSizeCount = 1;
    poolInfo.pPoolSizes = &size;
    if (vkCreateDescriptorPool(device, &poolInfo, nullptr, &pool) != VK_SUCCESS)
        return;
    VkDescriptorSetAllocateInfo allocation { VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO };
    allocation.descriptorPool = pool;
    allocation.descriptorSetCount = 1;
    allocation.pSetLayouts = &renderer.grid.setLayout;
    if (vkAllocateDescriptorSets(device, &allocation, &set) != VK_SUCCESS)
        return;

    // An input attachment needs no sampler. The layout is GENERAL because the image pass reads the
    // frame and also writes to it, so draw() must put the target in that layout first. The set is
    // the renderer's, so a second canvas on the same renderer would point it at its own view.
    const VkDescriptorImageInfo frame { VK_NULL_HANDLE, view, VK_IMAGE_LAYOUT_GENERAL };
    VkWriteDescriptorSet write { VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET };
    write.dstSet = renderer.imagePass.inputAttachmentSet;
    write.descriptorCount = 1;
    write.descriptorType = VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT;
    write.pImageInfo = &frame;
    vkUpdateDescriptorSets(device, 1, &write, 0, nullptr);

    // Every binding starts with a 1 × 1 image of its own, so that a set is complete before a test fills it.
    const uint8_t blank[4] = {};
    // Binding 1 is RGBA and the other four hold one byte a texel, so the span is cut to 4 bytes or
    // 1 to match the size check in bindImage().
    for (uint32_t binding = 0; binding < 5; ++binding) {
        if (!bindImage(binding, 1, 1, std::span<const uint8_t>(blank, binding == 1 ? 4 : 1), binding == 1 ? 4 : 1))
            return;
    }
    made = true;
}

GridCanvas::~GridCanvas()
{
    // The set goes with its pool, and the framebuffers go before the view they refer to.
    // `borrowedSet` is left alone, as the canvas does not own it.
    VkDevice device = renderer.device.handle;
    for (Halcyrune::Linux::VulkanSampledImage& image : images)
        image.destroy(device);
    if (pool != VK_NULL_HANDLE)
        vkDestroyDescriptorPool(device, pool, nullptr);
    if (imageFramebuffer != VK_NULL_HANDLE)
        vkDestroyFramebuffer(device, imageFramebuffer, nullptr);
    if (gridFramebuffer != VK_NULL_HANDLE)
        vkDestroyFramebuffer(device, gridFramebuffer, nullptr);
    if (view != VK_NULL_HANDLE)
        vkDestroyImageView(device, view, nullptr);
}

bool GridCanvas::bindImage(uint32_t binding, uint32_t imageWidth, uint32_t imageHeight,
    std::span<const uint8_t> bytes, uint32_t bytesPerPixel)
{
    VkDevice device = renderer.device.handle;
    // `binding` must be 0 to 4, as it indexes the array directly. The old image goes before
    // anything is checked, so after a false return the binding has no usable image until a later
    // call succeeds.
    Halcyrune::Linux::VulkanSampledImage& image = images[binding];
    image.destroy(device);
    // Any value but 4 selects one channel, so callers pass 1 or 4. The byte count must match
    // exactly: a 2 × 3 image takes 24 bytes as RGBA and 6 as coverage.
    const VkFormat format = bytesPerPixel == 4 ? VK_FORMAT_R8G8B8A8_UNORM : VK_FORMAT_R8_UNORM;
    if (bytes.size() != size_t(imageWidth) * imageHeight * bytesPerPixel
        || !image.create(device, renderer.device.physical, format, imageWidth, imageHeight, bytesPerPixel))
        return false;
    const bool uploaded = submitOneShot(device, renderer.device.queue, renderer.device.commandPool,
        [&](VkCommandBuffer commands) {
        return image.recordBand(device, commands, bytes.data(), size_t(imageWidth) * bytesPerPixel, imageWidth, 0,
            imageHeight, false);
    });
    if (!uploaded)
        return false;
    // Written after the upload has gone through, so the set is not pointed at an image whose
    // upload failed. The layout named here is the one the image must be in when a draw samples it.
    const VkDescriptorImageInfo info { image.sampler, image.view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL };
    VkWriteDescriptorSet write { VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET };
    write.dstSet = set;
    write.dstBinding = binding;
    write.descriptorCount = 1;
    write.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    write.pImageInfo = &info;
    vkUpdateDescriptorSets(device, 1, &write, 0, nullptr);
    return true;
}

// Expects an empty `buffer`. On failure it leaves in place whatever was made up to then, and the
// caller hands the same object to destroyBuffer(). Failed handles are set to null so that the
// cleanup skips them.
bool GridCanvas::makeBuffer(Buffer& buffer, VkDeviceSize size, VkBufferUsageFlags usage)
{
    VkDevice device = renderer.device.handle;
    VkBufferCreateInfo info { VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO };
    info.size = size;
    info.usage = usage;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    if (vkCreateBuffer(device, &info, nullptr, &buffer.buffer) != VK_SUCCESS) {
        buffer.buffer = VK_NULL_HANDLE;
        return false;
    }
    VkMemoryRequirements needs;
    vkGetBufferMemoryRequirements(device, buffer.buffer, &needs);
    const std::optional<uint32_t> type = findMemoryType(renderer.device.physical, needs.memoryTypeBits,
        VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
    VkMemoryAllocateInfo allocation { VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO };
    allocation.allocationSize = needs.size;
    // The 0 just fills the field when no type fits: the test below then stops before
    // vkAllocateMemory.
    allocation.memoryTypeIndex = type.value_or(0);
    if (!type || vkAllocateMemory(device, &allocation, nullptr, &buffer.memory) != VK_SUCCESS) {
        buffer.memory = VK_NULL_HANDLE;
        return false;
    }
    return vkBindBufferMemory(device, buffer.buffer, buffer.memory, 0) == VK_SUCCESS;
}

void GridCanvas::destroyBuffer(Buffer& buffer)
{
    if (buffer.buffer != VK_NULL_HANDLE)
        vkDestroyBuffer(renderer.device.handle, buffer.buffer, nullptr);
    if (buffer.memory != VK_NULL_HANDLE)
        vkFreeMemory(renderer.device.handle, buffer.memory, nullptr);
    buffer = {};
}

// Returns width × height × 4 bytes, or an empty vector when an argument does not fit or a step
// fails. `records` must hold at least stride × count bytes, which cannot be checked from here.
std::vector<uint8_t> GridCanvas::draw(VkPipeline pipeline, const void* records, size_t stride, uint32_t count,
    const std::vector<uint8_t>& ground, const GridPushConstants& constants, std::optional<float> sheetSampling)
{
    VkDevice device = renderer.device.handle;
    const VkDeviceSize frameBytes = VkDeviceSize { width } * height * 4;
    if (!made || pipeline == VK_NULL_HANDLE || ground.size() != frameBytes || count == 0)
        return {};
    // The overlay is known by its handle alone. Any other pipeline takes the grid route, with that
    // route's pass, layout and set.
    const bool overlay = pipeline == renderer.grid.overlayPipeline;
    Buffer staging;
    Buffer instances;
    Buffer readback;
    std::vector<uint8_t> result;
    const auto fill = [&](Buffer& buffer, const void* bytes, size_t size) {
        void* mapped = nullptr;
        if (vkMapMemory(device, buffer.memory, 0, size, 0, &mapped) != VK_SUCCESS)
            return false;
        std::memcpy(mapped, bytes, size);
        vkUnmapMemory(device, buffer.memory);
        return true;
    };
    // The chain stops at the first failure and fills buffers after all three exist. Those not
    // reached stay null, which destroyBuffer() accepts.
    const bool buffers = makeBuffer(staging, frameBytes, VK_BUFFER_USAGE_TRANSFER_SRC_BIT)
        && makeBuffer(instances, stride * count, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT)
        && makeBuffer(readback, frameBytes, VK_BUFFER_USAGE_TRANSFER_DST_BIT) && fill(staging, ground.data(), frameBytes)
        && fill(instances, records, stride * count);
    if (!buffers) {
        destroyBuffer(staging);
        destroyBuffer(instances);
        destroyBuffer(readback);
        return {};
    }

    const auto barrier = [&](VkCommandBuffer commands, VkImageLayout from, VkImageLayout to, VkAccessFlags fromAccess,
                             VkAccessFlags toAccess, VkPipelineStageFlags fromStage, VkPipelineStageFlags toStage) {
        VkImageMemoryBarrier change { VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER };
        change.srcAccessMask = fromAccess;
        change.dstAccessMask = toAccess;
        change.oldLayout = from;
        change.newLayout = to;
        change.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        change.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        change.image = renderer.target.image;
        change.subresourceRange = { VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1 };
        vkCmdPipelineBarrier(commands, fromStage, toStage, 0, 0, nullptr, 0, nullptr, 1, &change);
    };
    const bool drawn = submitOneShot(device, renderer.device.queue, renderer.device.commandPool,
        [&](VkCommandBuffer commands) {
        // UNDEFINED lets the driver drop the target's old pixels, which costs nothing here because
        // the copy writes the full width × height.
        barrier(commands, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0,
            VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
        // bufferRowLength and bufferImageHeight stay 0, which Vulkan reads as tightly packed rows.
        // The same region serves the copy back, so the result is laid out like `ground`.
        VkBufferImageCopy region {};
        region.imageSubresource = { VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1 };
        region.imageExtent = { width, height, 1 };
        vkCmdCopyBufferToImage(commands, staging.buffer, renderer.target.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1,
            &region);
        // The overlay reads the frame while drawing on it and needs GENERAL. The grid route goes
        // to TRANSFER_SRC_OPTIMAL already here and has no barrier after its pass, so
        // `loadRenderPass` must start from that layout and leave the target in it for the copy
        // back.
        if (overlay)
            barrier(commands, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_GENERAL, VK_ACCESS_TRANSFER_WRITE_BIT,
                VK_ACCESS_INPUT_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_READ_BIT
                    | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
                VK_PIPELINE_STAGE_TRANSFER_BIT,
                VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT | VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT);
        else
            barrier(commands, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_TRANSFER_READ_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
                VK_PIPELINE_STAGE_TRANSFER_BIT);

        VkRenderPassBeginInfo begin { VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO };
        begin.renderPass = overlay ? renderer.imagePass.renderPass : renderer.grid.loadRenderPass;
        begin.framebuffer = overlay ? imageFramebuffer : gridFramebuffer;
        begin.renderArea = { { 0, 0 }, { width, height } };
        vkCmdBeginRenderPass(commands, &begin, VK_SUBPASS_CONTENTS_INLINE);
        const VkViewport viewport { 0, 0, float(width), float(height), 0, 1 };
        const VkRect2D scissor { { 0, 0 }, { width, height } };
        vkCmdSetViewport(commands, 0, 1, &viewport);
        vkCmdSetScissor(commands, 0, 1, &scissor);
        vkCmdBindPipeline(commands, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
        const VkPipelineLayout layout = overlay ? renderer.grid.overlayLayout : renderer.grid.layout;
        const VkDescriptorSet bound
            = overlay ? renderer.imagePass.inputAttachmentSet : (borrowedSet != VK_NULL_HANDLE ? borrowedSet : set);
        vkCmdBindDescriptorSets(commands, VK_PIPELINE_BIND_POINT_GRAPHICS, layout, 0, 1, &bound, 0, nullptr);
        vkCmdPushConstants(commands, layout, VK_SHADER_STAGE_VERTEX_BIT, 0, sizeof constants, &constants);
        // Overwrites 4 bytes of the block just pushed and leaves the others as they were. Pushed
        // first, it would be lost under the whole block.
        if (sheetSampling)
            vkCmdPushConstants(commands, layout, VK_SHADER_STAGE_VERTEX_BIT, offsetof(GridPushConstants, sheetSampling),
                sizeof(float), &*sheetSampling);
        const VkDeviceSize offset = 0;
        vkCmdBindVertexBuffers(commands, 0, 1, &instances.buffer, &offset);
        // One instance per record, six vertices each and no index buffer: 3 records run 18
        // vertices.
        vkCmdDraw(commands, 6, count, 0, 0);
        vkCmdEndRenderPass(commands);

        if (overlay)
            barrier(commands, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, VK_ACCESS_TRANSFER_READ_BIT,
                VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
        vkCmdCopyImageToBuffer(commands, renderer.target.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, readback.buffer, 1,
            &region);
        // Coherent memory saves the invalidate, but the copy's writes still have to be made
        // visible to the host before they are read through the mapping.
        VkBufferMemoryBarrier toHost { VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER };
        toHost.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
        toHost.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
        toHost.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        toHost.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        toHost.buffer = readback.buffer;
        toHost.size = VK_WHOLE_SIZE;
        vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 0, nullptr, 1,
            &toHost, 0, nullptr);
        return true;
    });
    void* mapped = nullptr;
    // Reading here, and destroying the buffers below, rests on the GPU being finished when
    // submitOneShot() returns. A failed submission or map leaves `result` empty.
    if (drawn && vkMapMemory(device, readback.memory, 0, frameBytes, 0, &mapped) == VK_SUCCESS) {
        const auto* bytes = static_cast<const uint8_t*>(mapped);
        result.assign(bytes, bytes + frameBytes);
        vkUnmapMemory(device, readback.memory);
    }
    destroyBuffer(staging);
    destroyBuffer(instances);
    destroyBuffer(readback);
    return result;
}

FrameDifference compareFrames(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, uint32_t width)
{
    FrameDifference difference;
    // Two bytes differ by 255 at most, so 256 marks a size mismatch as worse than any difference
    // between pixels.
    if (a.size() != b.size()) {
        difference.largest = 256;
        return difference;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        const int delta = std::abs(int(a[i]) - int(b[i]));
        // Strictly greater keeps the first of equal differences, and identical frames keep the
        // position at -1. With width 4, byte 45 lies in pixel 11: x 3, y 2, channel 1.
        if (delta > difference.largest) {
            difference.largest = delta;
            difference.x = int(i / 4 % width);
            difference.y = int(i / 4 / width);
            difference.channel = int(i % 4);
        }
    }
    return difference;
}

} // namespace VulkanTest
