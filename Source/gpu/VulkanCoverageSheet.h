#pragma once

#include <cstdint>
#include <span>

#include <vulkan/vulkan.h>

#include "gpu/VulkanSampledImage.h"

namespace Halcyrune::Linux {

// The GPU side of an 8-bit coverage atlas: a sampled R8 image filled from a processor-side byte image
// (`width` bytes a row, rows top to bottom, owned by the sheet's owner) by copying bands of whole rows. A
// sheet knows nothing of glyphs; its owner decides which rows changed.
//
// One staging buffer serves every upload, so at most one upload of a sheet may be recorded per submission,
// and that submission must have completed before the next is recorded.
struct VulkanCoverageSheet {
    int32_t width = 0;
    int32_t height = 0;
    VulkanSampledImage gpu;
    bool uploaded = false;      // an upload was confirmed: the image sits in SHADER_READ_ONLY_OPTIMAL
    bool uploadPending = false; // an upload was recorded and not yet confirmed

    // False for an empty size before any Vulkan call. Objects a failure leaves stay for `destroy`.
    bool create(VkDevice device, VkPhysicalDevice physicalDevice, int32_t width, int32_t height);
    // Back to empty, forgetting the upload state; the size stays.
    void destroy(VkDevice device);

    // Every row, or a band, through a command buffer of its own, waited for before returning.
    bool upload(VkDevice device, VkQueue queue, VkCommandPool commandPool, std::span<const uint8_t> pixels);
    bool upload(VkDevice device, VkQueue queue, VkCommandPool commandPool, std::span<const uint8_t> pixels,
        int32_t firstRow, int32_t rowCount);

    // Records the band into the caller's command buffer. No rows is success with nothing recorded; a band
    // outside the sheet or a host image of the wrong size is refused. Either way nothing is pending then.
    bool recordUpload(VkDevice device, VkCommandBuffer commandBuffer, std::span<const uint8_t> pixels,
        int32_t firstRow, int32_t rowCount);
    // For a sheet nothing has been drawn into yet: records the image's move to shader reads without copying
    // its blank rows, pending like an upload. The first upload after it must then cover every row a draw
    // reads. False before the image exists.
    bool recordUnfilled(VkCommandBuffer commandBuffer);
    // The first upload of a sheet whose host rows from `writtenRows` on are blank: those are cleared on
    // the device instead of copied. Refused as `recordUpload` refuses, and once the sheet was uploaded.
    bool recordFirstUpload(VkDevice device, VkCommandBuffer commandBuffer, std::span<const uint8_t> pixels,
        int32_t writtenRows);
    // Confirms a recorded upload once the caller's submission has completed.
    void didUpload();

    VkImage image() const { return gpu.image; }
    VkImageView view() const { return gpu.view; }
    VkSampler sampler() const { return gpu.sampler; }
};

} // namespace Halcyrune::Linux
