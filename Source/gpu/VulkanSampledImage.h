#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include <vulkan/vulkan.h>

namespace Halcyrune::Linux {

// A sampled 2D image with its view and nearest-filtering sampler, and the host-visible staging buffer that
// bands of its rows travel through. The coverage sheets and the colour glyph atlas each own one. Handles
// are null until made and again after `destroy`.
struct VulkanSampledImage {
    VkImage image = VK_NULL_HANDLE;
    VkDeviceMemory imageMemory = VK_NULL_HANDLE;
    VkImageView view = VK_NULL_HANDLE;
    VkSampler sampler = VK_NULL_HANDLE;
    VkBuffer stagingBuffer = VK_NULL_HANDLE;
    VkDeviceMemory stagingMemory = VK_NULL_HANDLE;
    uint64_t stagingSize = 0;

    // One mip level and layer, optimal tiling, device-local; a staging buffer of width × height ×
    // bytesPerPixel bytes in host-visible, host-coherent memory. What was made before a failure stays for
    // `destroy`.
    bool create(VkDevice device, VkPhysicalDevice physicalDevice, VkFormat format, uint32_t width,
        uint32_t height, uint32_t bytesPerPixel);
    void destroy(VkDevice device);

    bool canUpload() const { return image != VK_NULL_HANDLE && stagingBuffer != VK_NULL_HANDLE; }

    // Copies rows [firstRow, firstRow + rowCount) of a tightly packed host image into the staging memory
    // and records the copy into the image, leaving it SHADER_READ_ONLY_OPTIMAL. The image is taken to be
    // SHADER_READ_ONLY_OPTIMAL when `uploaded`, else its contents are discarded (from UNDEFINED). The
    // caller has checked the band against the image; false only when the staging memory cannot be mapped.
    bool recordBand(VkDevice device, VkCommandBuffer commandBuffer, const uint8_t* pixels, size_t rowBytes,
        uint32_t width, uint32_t firstRow, uint32_t rowCount, bool uploaded);
    // Records the move of a fresh image (UNDEFINED) to SHADER_READ_ONLY_OPTIMAL without filling it, for an
    // image no draw samples before a later band has filled what it reads; neither the staging memory nor
    // the image's is touched.
    void recordUnfilled(VkCommandBuffer commandBuffer);
    // The first fill of a fresh image whose host rows from `writtenRows` on were never written: only the
    // rows above are staged and copied, and the rows under them are left unfilled (no draw samples them
    // before a later band has filled what it reads), leaving it SHADER_READ_ONLY_OPTIMAL. False only when
    // the staging memory cannot be mapped.
    bool recordFirstFill(VkDevice device, VkCommandBuffer commandBuffer, const uint8_t* pixels, size_t rowBytes,
        uint32_t width, uint32_t writtenRows, uint32_t height);
};

// Records `record` into a primary command buffer of its own from the pool, submits it without a fence and
// waits for the queue to go idle. The buffer is freed again unless the wait itself failed, when the GPU
// may still hold it (the pool's destruction frees it then).
bool submitOneShot(VkDevice device, VkQueue queue, VkCommandPool commandPool,
    const std::function<bool(VkCommandBuffer)>& record);

} // namespace Halcyrune::Linux
