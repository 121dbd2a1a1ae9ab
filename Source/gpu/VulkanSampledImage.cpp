/*
 * Builds an image that shaders sample and feeds it rows from host memory through one staging
 * buffer. Creation sizes that buffer for the whole image, so a band of any height fits. The
 * recording functions copy pixels into staging memory at once but only record the GPU's half of
 * the work, so those commands must finish before the next rows are staged, or the new bytes
 * replace the old. Each recording that succeeds ends with the image in SHADER_READ_ONLY_OPTIMAL,
 * the layout a later band starts from. The one-shot submit runs such commands and blocks until the
 * queue is idle.
 */
#include "gpu/VulkanSampledImage.h"
#include "gpu/VulkanHandles.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "gpu/VulkanRenderer.h"

namespace Halcyrune::Linux {

namespace {

// Only picks a memory type and allocates; the caller binds the result to its image or buffer.
// Returns false without touching `memory` when no type has the wanted properties.
bool allocateAndBind(VkDevice device, VkPhysicalDevice physicalDevice, const VkMemoryRequirements& needs,
    VkMemoryPropertyFlags wanted, VkDeviceMemory& memory)
{
    const std::optional<uint32_t> type = findMemoryType(physicalDevice, needs.memoryTypeBits, wanted);
    if (!type)
        return false;
    VkMemoryAllocateInfo allocation { VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO };
    // The size comes from the driver's requirements, which may exceed the plain pixel byte count
    // because of alignment and padding.
    allocation.allocationSize = needs.size;
    allocation.memoryTypeIndex = *type;
    if (vkAllocateMemory(device, &allocation, nullptr, &memory) != VK_SUCCESS) {
        // A failed call gives no usable handle, so null is put back to keep `destroy` from seeing
        // a stale value.
        memory = VK_NULL_HANDLE;
        return false;
    }
    return true;
}

void recordLayoutChange(VkCommandBuffer commandBuffer, VkImage image, VkImageLayout from, VkImageLayout to,
    VkAccessFlags fromAccess, VkAccessFlags toAccess, VkPipelineStageFlags fromStages, VkPipelineStageFlags toStages)
{
    const VkImageMemoryBarrier barrier = colorImageBarrier(image, from, to, fromAccess, toAccess);
    vkCmdPipelineBarrier(commandBuffer, fromStages, toStages, 0, 0, nullptr, 0, nullptr, 1, &barrier);
}

// Copies `bytes` of host rows to the start of the staging memory; false when it cannot be mapped.
bool stageSampledRows(VkDevice device, VkDeviceMemory stagingMemory, const uint8_t* source, size_t bytes)
{
    void* mapped = nullptr;
    // Maps from offset 0, so `bytes` must be above zero and no larger than the staging allocation.
    if (vkMapMemory(device, stagingMemory, 0, bytes, 0, &mapped) != VK_SUCCESS)
        return false;
    std::memcpy(mapped, source, bytes);
    // No flush is needed because the memory is host-coherent; submitting the commands after this
    // write makes it visible to the GPU.
    vkUnmapMemory(device, stagingMemory);
    return true;
}

// Records the copy of the staged rows into rows [firstRow, firstRow + rowCount) of an image in
// TRANSFER_DST_OPTIMAL.
void copyStagedSampledRows(VkCommandBuffer commandBuffer, VkBuffer stagingBuffer, VkImage image, uint32_t width,
    uint32_t firstRow, uint32_t rowCount)
{
    // The zeroed buffer row length and image height mean tightly packed rows, so each staged row
    // must be exactly `width` texels long.
    VkBufferImageCopy region {};
    region.imageSubresource = { VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1 };
    // Only the image side is offset; the buffer is read from byte 0. With firstRow 3 and rowCount
    // 2, the first staged row lands in image row 3 and the second in row 4.
    region.imageOffset = { 0, static_cast<int32_t>(firstRow), 0 };
    region.imageExtent = { width, rowCount, 1 };
    vkCmdCopyBufferToImage(commandBuffer, stagingBuffer, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
}

// Makes fragment shader reads wait for the copy and see its writes. Other shader stages are not
// covered by this barrier.
void releaseSampledImageToShaders(VkCommandBuffer commandBuffer, VkImage image)
{
    recordLayoutChange(commandBuffer, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
        VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_SHADER_READ_BIT,
        VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT);
}

} // namespace

bool VulkanSampledImage::create(VkDevice device, VkPhysicalDevice physicalDevice, VkFormat format, uint32_t width,
    uint32_t height, uint32_t bytesPerPixel)
{
    VkImageCreateInfo const imageInfo = colorImageInfo(format, width, height,
        VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT);
    if (vkCreateImage(device, &imageInfo, nullptr, &image) != VK_SUCCESS) {
        image = VK_NULL_HANDLE;
        return false;
    }
    VkMemoryRequirements imageNeeds;
    vkGetImageMemoryRequirements(device, image, &imageNeeds);
    // Memory has to be bound before the view is made, since Vulkan does not allow a view of an
    // image without backing memory.
    if (!allocateAndBind(device, physicalDevice, imageNeeds, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, imageMemory)
        || vkBindImageMemory(device, image, imageMemory, 0) != VK_SUCCESS)
        return false;

    VkImageViewCreateInfo viewInfo { VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO };
    viewInfo.image = image;
    viewInfo.viewType = VK_IMAGE_VIEW_TYPE_2D;
    viewInfo.format = format;
    viewInfo.subresourceRange = { VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1 };
    if (vkCreateImageView(device, &viewInfo, nullptr, &view) != VK_SUCCESS) {
        view = VK_NULL_HANDLE;
        return false;
    }

    VkSamplerCreateInfo samplerInfo { VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO };
    samplerInfo.magFilter = VK_FILTER_NEAREST;
    samplerInfo.minFilter = VK_FILTER_NEAREST;
    samplerInfo.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
    // Coordinates outside the image take the nearest edge texel, so the border colour set below
    // never shows.
    samplerInfo.addressModeU = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    samplerInfo.addressModeV = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    samplerInfo.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    samplerInfo.anisotropyEnable = VK_FALSE;
    samplerInfo.compareEnable = VK_FALSE;
    samplerInfo.minLod = 0.0f;
    samplerInfo.maxLod = 0.0f;
    samplerInfo.borderColor = VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK;
    samplerInfo.unnormalizedCoordinates = VK_FALSE;
    if (vkCreateSampler(device, &samplerInfo, nullptr, &sampler) != VK_SUCCESS) {
        sampler = VK_NULL_HANDLE;
        return false;
    }

    // Widening first keeps the product in 64 bits: 40000 × 40000 × 4 is 6,400,000,000, which would
    // wrap in 32 bits.
    stagingSize = uint64_t { width } * height * bytesPerPixel;
    VkBufferCreateInfo bufferInfo { VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO };
    bufferInfo.size = stagingSize;
    bufferInfo.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
    bufferInfo.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    if (vkCreateBuffer(device, &bufferInfo, nullptr, &stagingBuffer) != VK_SUCCESS) {
        stagingBuffer = VK_NULL_HANDLE;
        return false;
    }
    VkMemoryRequirements bufferNeeds;
    vkGetBufferMemoryRequirements(device, stagingBuffer, &bufferNeeds);
    return allocateAndBind(device, physicalDevice, bufferNeeds,
               VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT, stagingMemory)
        && vkBindBufferMemory(device, stagingBuffer, stagingMemory, 0) == VK_SUCCESS;
}

// The view goes before its image, and the buffer and image before the memory bound to them. The
// GPU must have finished with all of them.
void VulkanSampledImage::destroy(VkDevice device)
{
    destroyHandle(device, stagingBuffer, vkDestroyBuffer);
    destroyHandle(device, stagingMemory, vkFreeMemory);
    destroyHandle(device, sampler, vkDestroySampler);
    destroyHandle(device, view, vkDestroyImageView);
    destroyHandle(device, image, vkDestroyImage);
    destroyHandle(device, imageMemory, vkFreeMemory);
}

bool VulkanSampledImage::recordBand(VkDevice device, VkCommandBuffer commandBuffer, const uint8_t* pixels,
    size_t rowBytes, uint32_t width, uint32_t firstRow, uint32_t rowCount, bool uploaded)
{
    // `pixels` is the start of the whole host image, not of the band. With rowBytes 256, firstRow
    // 3 and rowCount 2, 512 bytes are taken from offset 768. Staging comes first, so a failed map
    // leaves nothing recorded.
    if (!stageSampledRows(device, stagingMemory, pixels + rowBytes * firstRow, rowBytes * rowCount))
        return false;

    // The first upload discards whatever the image held; later ones keep the rows outside the band.
    recordLayoutChange(commandBuffer, image,
        uploaded ? VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL : VK_IMAGE_LAYOUT_UNDEFINED,
        VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, uploaded ? VK_ACCESS_SHADER_READ_BIT : 0, VK_ACCESS_TRANSFER_WRITE_BIT,
        VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT | VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
    copyStagedSampledRows(commandBuffer, stagingBuffer, image, width, firstRow, rowCount);
    releaseSampledImageToShaders(commandBuffer, image);
    return true;
}

bool VulkanSampledImage::recordFirstFill(VkDevice device, VkCommandBuffer commandBuffer, const uint8_t* pixels,
    size_t rowBytes, uint32_t width, uint32_t writtenRows, uint32_t height)
{
    // Clamping keeps the copy inside the image and the staging buffer when the caller counts more
    // written rows than the image has.
    writtenRows = std::min(writtenRows, height);
    // The rows under the written ones are left as they are: clearing them would fault in the whole image
    // (megabytes with a software driver) for slots no draw samples before a later band has filled them.
    if (writtenRows == 0) {
        // A zero-byte map and a copy of zero height are both invalid in Vulkan, so an empty fill
        // only changes the layout.
        recordUnfilled(commandBuffer);
        return true;
    }
    if (!stageSampledRows(device, stagingMemory, pixels, rowBytes * writtenRows))
        return false;
    // Starting from UNDEFINED drops the old contents, so there is no earlier access to wait for
    // and the source mask is 0.
    recordLayoutChange(commandBuffer, image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0,
        VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
    copyStagedSampledRows(commandBuffer, stagingBuffer, image, width, 0, writtenRows);
    releaseSampledImageToShaders(commandBuffer, image);
    return true;
}

// The texels stay undefined, but the layout now matches what `recordBand` expects when `uploaded`
// is true.
void VulkanSampledImage::recordUnfilled(VkCommandBuffer commandBuffer)
{
    recordLayoutChange(commandBuffer, image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, 0,
        VK_ACCESS_SHADER_READ_BIT, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT);
}

bool submitOneShot(VkDevice device, VkQueue queue, VkCommandPool commandPool,
    const std::function<bool(VkCommandBuffer)>& record)
{
    VkCommandBufferAllocateInfo allocation { VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO };
    allocation.commandPool = commandPool;
    allocation.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    allocation.commandBufferCount = 1;
    VkCommandBuffer commandBuffer = VK_NULL_HANDLE;
    if (vkAllocateCommandBuffers(device, &allocation, &commandBuffer) != VK_SUCCESS)
        return false;
    VkCommandBufferBeginInfo begin { VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO };
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    VkSubmitInfo submit { VK_STRUCTURE_TYPE_SUBMIT_INFO };
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &commandBuffer;
    // The steps run in order and stop at the first failure, so a `record` that returns false
    // prevents the submit.
    if (vkBeginCommandBuffer(commandBuffer, &begin) != VK_SUCCESS || !record(commandBuffer)
        || vkEndCommandBuffer(commandBuffer) != VK_SUCCESS
        || vkQueueSubmit(queue, 1, &submit, VK_NULL_HANDLE) != VK_SUCCESS) {
        // Nothing reached the queue on this path, so the buffer can be freed at once.
        vkFreeCommandBuffers(device, commandPool, 1, &commandBuffer);
        return false;
    }
    // This waits for everything on the queue, not just this submission. After it succeeds, staging
    // memory the commands read may be written again.
    if (vkQueueWaitIdle(queue) != VK_SUCCESS)
        return false;
    vkFreeCommandBuffers(device, commandPool, 1, &commandBuffer);
    return true;
}

} // namespace Halcyrune::Linux
