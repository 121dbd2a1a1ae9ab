#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "gpu/VulkanRenderer.h"
#include "gpu/VulkanSampledImage.h"

namespace VulkanTest {

using Halcyrune::Linux::GridPushConstants;
using Halcyrune::Linux::VulkanRenderer;

// A small frame on the renderer's target into which a test draws hand-made instances with one pipeline
// over pixels it chose, and reads the result back. The grid pipelines read a descriptor set of the
// canvas's own with the five images it was given (same layout as the renderer's grid sets); the overlay
// pipeline reads the frame through the renderer's input-attachment set.
class GridCanvas {
public:
    // The renderer's grid pipelines, image render pass and overlay pipeline must stand.
    GridCanvas(VulkanRenderer& renderer, uint32_t width, uint32_t height);
    ~GridCanvas();
    GridCanvas(const GridCanvas&) = delete;
    GridCanvas& operator=(const GridCanvas&) = delete;

    bool ready() const { return made; }

    // An image at a binding of the canvas's set: 8-bit coverage, or RGBA (4 bytes a texel).
    bool bindImage(uint32_t binding, uint32_t width, uint32_t height, std::span<const uint8_t> bytes,
        uint32_t bytesPerPixel);

    // The grid pipelines read this set from now on instead of the canvas's own (null goes back to it).
    void useSet(VkDescriptorSet chosen) { borrowedSet = chosen; }

    // One draw of `count` records of `stride` bytes over `ground` (width × height × 4 bytes). The grid
    // pipelines run in the "load grid" pass with the canvas's set, the overlay pipeline in the image pass.
    // `sheetSampling`, when given, is pushed on its own (offset 20, 4 bytes) after the whole block.
    std::vector<uint8_t> draw(VkPipeline pipeline, const void* records, size_t stride, uint32_t count,
        const std::vector<uint8_t>& ground, const GridPushConstants& constants,
        std::optional<float> sheetSampling = std::nullopt);

private:
    struct Buffer {
        VkBuffer buffer = VK_NULL_HANDLE;
        VkDeviceMemory memory = VK_NULL_HANDLE;
    };
    bool makeBuffer(Buffer& buffer, VkDeviceSize size, VkBufferUsageFlags usage);
    void destroyBuffer(Buffer& buffer);

    VulkanRenderer& renderer;
    uint32_t width;
    uint32_t height;
    bool made = false;
    VkImageView view = VK_NULL_HANDLE;
    VkFramebuffer gridFramebuffer = VK_NULL_HANDLE;
    VkFramebuffer imageFramebuffer = VK_NULL_HANDLE;
    VkDescriptorPool pool = VK_NULL_HANDLE;
    VkDescriptorSet set = VK_NULL_HANDLE;
    VkDescriptorSet borrowedSet = VK_NULL_HANDLE;
    Halcyrune::Linux::VulkanSampledImage images[5];
};

// The largest difference of any byte of two frames of equal size (256 when the sizes differ), and where.
struct FrameDifference {
    int largest = 0;
    int x = -1;
    int y = -1;
    int channel = -1;
};
FrameDifference compareFrames(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, uint32_t width);

} // namespace VulkanTest
