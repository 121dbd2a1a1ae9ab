#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gpu/VulkanRenderer.h"

namespace VulkanTest {

using Halcyrune::Linux::VulkanRenderer;

// Why this process cannot get a Vulkan device with a graphics queue, asked of the loader directly so
// that a renderer fault fails its test instead of skipping it; nothing when there is one.
std::optional<std::string> missingDeviceReason();

// A slot builder for drivers without dma-buf export: an ordinary linear image in host-visible memory,
// and a descriptor from memfd_create of the allocation's size standing in for the exported one.
std::optional<std::string_view> buildLinearExportSlot(VulkanRenderer& renderer, VulkanRenderer::ExportSlot& slot,
    uint32_t width, uint32_t height, VkDeviceSize& allocationSize);

// Draws one frame the way the frame recording ends every frame: the target cleared to a colour, then
// both halves of the output stage around the submit.
bool drawClearFrame(VulkanRenderer& renderer, uint32_t width, uint32_t height, const float rgb[3],
    std::vector<uint8_t>& pixels);

// The pixel at (x, y) of an exported slot, read through the slot's own memory with its row pitch.
std::array<uint8_t, 4> slotPixel(VulkanRenderer& renderer, uint32_t slot, uint32_t x, uint32_t y);

// The whole of a sampled image, which must sit in SHADER_READ_ONLY_OPTIMAL (as every upload leaves it):
// copied into a buffer of its own through a command buffer of its own, waited for and mapped. Rows are
// tightly packed, bytesPerPixel a pixel; empty when any step fails. The image is left as it was found.
std::vector<uint8_t> readBackImage(VulkanRenderer& renderer, VkImage image, uint32_t width, uint32_t height,
    uint32_t bytesPerPixel);

// Lines of `text` that begin with `prefix`.
std::vector<std::string> linesStartingWith(const std::string& text, std::string_view prefix);

// A renderer brought up on the test device; skips when there is none and shuts it down afterwards.
class VulkanRendererTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The export ring run for real on slots from buildLinearExportSlot, with dma-buf presentation
    // forced on.
    void useLinearExportSlots();

    VulkanRenderer renderer;
    std::string initOutput; // what init wrote on standard error
};

} // namespace VulkanTest
