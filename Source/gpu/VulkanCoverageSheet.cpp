/*
 * Fills a sampled R8 image from host bytes in two steps: a record call marks an upload pending,
 * and `didUpload` turns that into `uploaded` once the submission has completed. The blocking
 * `upload` overloads run both steps themselves, while the record functions leave the second to the
 * caller. `uploaded` is handed to the band copy and closes the two first-time paths, so it must be
 * confirmed before the next recording.
 */
#include "gpu/VulkanCoverageSheet.h"

#include <algorithm>

namespace Halcyrune::Linux {

bool VulkanCoverageSheet::create(VkDevice device, VkPhysicalDevice physicalDevice, int32_t newWidth,
    int32_t newHeight)
{
    // Checked before `destroy`, so a refused size leaves an existing sheet as it was.
    if (newWidth <= 0 || newHeight <= 0)
        return false;
    // A sheet made again must not leave its old objects behind.
    destroy(device);
    width = newWidth;
    height = newHeight;
    return gpu.create(device, physicalDevice, VK_FORMAT_R8_UNORM, static_cast<uint32_t>(width),
        static_cast<uint32_t>(height), 1);
}

void VulkanCoverageSheet::destroy(VkDevice device)
{
    gpu.destroy(device);
    uploaded = false;
    uploadPending = false;
}

bool VulkanCoverageSheet::upload(VkDevice device, VkQueue queue, VkCommandPool commandPool,
    std::span<const uint8_t> pixels)
{
    return upload(device, queue, commandPool, pixels, 0, height);
}

bool VulkanCoverageSheet::upload(VkDevice device, VkQueue queue, VkCommandPool commandPool,
    std::span<const uint8_t> pixels, int32_t firstRow, int32_t rowCount)
{
    if (!gpu.canUpload())
        return false;
    if (rowCount <= 0)
        return true;
    const bool done = submitOneShot(device, queue, commandPool, [&](VkCommandBuffer commandBuffer) {
        return recordUpload(device, commandBuffer, pixels, firstRow, rowCount);
    });
    if (!done)
        return false;
    didUpload();
    return true;
}

bool VulkanCoverageSheet::recordUpload(VkDevice device, VkCommandBuffer commandBuffer,
    std::span<const uint8_t> pixels, int32_t firstRow, int32_t rowCount)
{
    // Cleared first, so that an early return leaves nothing for `didUpload` to confirm.
    uploadPending = false;
    if (!gpu.canUpload())
        return false;
    if (rowCount < 1)
        return true;
    // Subtracting avoids the overflow `firstRow + rowCount` could have: at height 100, row 90
    // leaves 10, so 11 rows are refused.
    if (firstRow < 0 || firstRow > height || height - firstRow < rowCount || pixels.size() != gpu.stagingSize)
        return false;
    if (!gpu.recordBand(device, commandBuffer, pixels.data(), static_cast<size_t>(width),
            static_cast<uint32_t>(width), static_cast<uint32_t>(firstRow), static_cast<uint32_t>(rowCount), uploaded))
        return false;
    uploadPending = true;
    return true;
}

bool VulkanCoverageSheet::recordFirstUpload(VkDevice device, VkCommandBuffer commandBuffer,
    std::span<const uint8_t> pixels, int32_t writtenRows)
{
    uploadPending = false;
    if (!gpu.canUpload() || uploaded || pixels.size() != gpu.stagingSize)
        return false;
    // The clamp keeps the copy inside the sheet: 120 written rows at height 100 become 100, and a
    // negative count becomes 0.
    if (!gpu.recordFirstFill(device, commandBuffer, pixels.data(), static_cast<size_t>(width),
            static_cast<uint32_t>(width), static_cast<uint32_t>(std::clamp(writtenRows, 0, height)),
            static_cast<uint32_t>(height)))
        return false;
    uploadPending = true;
    return true;
}

bool VulkanCoverageSheet::recordUnfilled(VkCommandBuffer commandBuffer)
{
    uploadPending = false;
    if (!gpu.canUpload() || uploaded)
        return false;
    gpu.recordUnfilled(commandBuffer);
    uploadPending = true;
    return true;
}

void VulkanCoverageSheet::didUpload()
{
    if (uploadPending) {
        uploaded = true;
        uploadPending = false;
    }
}

} // namespace Halcyrune::Linux
