#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "VulkanTestSupport.h"
#include "gpu/VulkanCoverageSheet.h"

using Halcyrune::Linux::VulkanCoverageSheet;
using VulkanTest::readBackImage;
using VulkanTest::VulkanRendererTest;

namespace {

// A host image whose every byte depends on its place and on `seed`, so a row copied to the wrong place or
// from the wrong image shows.
std::vector<uint8_t> patterned(int width, int height, int seed)
{
    std::vector<uint8_t> pixels(size_t(width) * size_t(height));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            pixels[size_t(y) * size_t(width) + size_t(x)] = uint8_t(seed + x * 3 + y * 7);
    }
    return pixels;
}

std::vector<uint8_t> rows(const std::vector<uint8_t>& pixels, int width, int first, int count)
{
    return { pixels.begin() + ptrdiff_t(first) * width, pixels.begin() + ptrdiff_t(first + count) * width };
}

// Records one band into the renderer's command buffer and submits it; the result of recordUpload.
bool recordAndSubmit(VulkanTest::VulkanRenderer& renderer, VulkanCoverageSheet& sheet,
    const std::vector<uint8_t>& pixels, int firstRow, int rowCount)
{
    VkCommandBufferBeginInfo begin { VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO };
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    EXPECT_EQ(vkResetCommandBuffer(renderer.device.commandBuffer, 0), VK_SUCCESS);
    EXPECT_EQ(vkBeginCommandBuffer(renderer.device.commandBuffer, &begin), VK_SUCCESS);
    const bool recorded = sheet.recordUpload(renderer.device.handle, renderer.device.commandBuffer, pixels, firstRow,
        rowCount);
    EXPECT_EQ(vkEndCommandBuffer(renderer.device.commandBuffer), VK_SUCCESS);
    VkSubmitInfo submit { VK_STRUCTURE_TYPE_SUBMIT_INFO };
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &renderer.device.commandBuffer;
    EXPECT_EQ(vkQueueSubmit(renderer.device.queue, 1, &submit, VK_NULL_HANDLE), VK_SUCCESS);
    EXPECT_EQ(vkQueueWaitIdle(renderer.device.queue), VK_SUCCESS);
    return recorded;
}

} // namespace

TEST(VulkanCoverageSheet, AnEmptySizeIsRefusedBeforeAnyVulkanCall)
{
    // Without a device any Vulkan call would crash, so returning false proves none was made.
    for (const auto& [width, height] : { std::pair { 0, 16 }, std::pair { 16, 0 }, std::pair { -4, 16 } }) {
        VulkanCoverageSheet sheet;
        EXPECT_FALSE(sheet.create(VK_NULL_HANDLE, VK_NULL_HANDLE, width, height)) << width << " x " << height;
        EXPECT_EQ(sheet.image(), VK_NULL_HANDLE);
        EXPECT_FALSE(sheet.recordUpload(VK_NULL_HANDLE, VK_NULL_HANDLE, {}, 0, 1));
    }
}

// The sheet under test is one the renderer owns, so that shutdown must destroy it for the validation run
// to stay clean.
TEST_F(VulkanRendererTest, SheetBandsReplaceOnlyTheirRowsAndARemadeSheetStartsOver)
{
    VulkanCoverageSheet& sheet = renderer.caches.ligatureSheetImage;
    ASSERT_TRUE(sheet.create(renderer.device.handle, renderer.device.physical, 64, 64));
    EXPECT_EQ(sheet.gpu.stagingSize, 64u * 64u);
    const std::vector<uint8_t> a = patterned(64, 64, 1);
    const std::vector<uint8_t> b = patterned(64, 64, 101);
    ASSERT_TRUE(sheet.upload(renderer.device.handle, renderer.device.queue, renderer.device.commandPool, a));
    EXPECT_TRUE(sheet.uploaded);
    ASSERT_TRUE(sheet.upload(renderer.device.handle, renderer.device.queue, renderer.device.commandPool, b, 32, 16));

    const std::vector<uint8_t> seen = readBackImage(renderer, sheet.image(), 64, 64, 1);
    ASSERT_EQ(seen.size(), a.size());
    EXPECT_EQ(rows(seen, 64, 0, 32), rows(a, 64, 0, 32));
    EXPECT_EQ(rows(seen, 64, 32, 16), rows(b, 64, 32, 16));
    EXPECT_EQ(rows(seen, 64, 48, 16), rows(a, 64, 48, 16));

    // A remade sheet has lost its contents: its first upload must discard them (from UNDEFINED) rather
    // than claim a layout the new image never had.
    sheet.destroy(renderer.device.handle);
    EXPECT_EQ(sheet.image(), VK_NULL_HANDLE);
    EXPECT_FALSE(sheet.uploaded);
    ASSERT_TRUE(sheet.create(renderer.device.handle, renderer.device.physical, 32, 16));
    const std::vector<uint8_t> c = patterned(32, 16, 55);
    ASSERT_TRUE(recordAndSubmit(renderer, sheet, c, 0, 16));
    EXPECT_TRUE(sheet.uploadPending);
    sheet.didUpload();
    EXPECT_TRUE(sheet.uploaded);
    EXPECT_EQ(readBackImage(renderer, sheet.image(), 32, 16, 1), c);
}

TEST_F(VulkanRendererTest, SheetRefusesBandsOutsideItAndRecordsNothingForNoRows)
{
    VulkanCoverageSheet& sheet = renderer.caches.proportionalStripSheetImage;
    ASSERT_TRUE(sheet.create(renderer.device.handle, renderer.device.physical, 16, 8));
    const std::vector<uint8_t> pixels = patterned(16, 8, 9);
    const std::vector<uint8_t> short_(pixels.begin(), pixels.end() - 1);
    struct Case {
        const char* name;
        const std::vector<uint8_t>& pixels;
        int firstRow;
        int rowCount;
        bool accepted;
    };
    const Case cases[] = {
        { "no rows", pixels, 0, 0, true },
        { "no rows past the end", pixels, 99, 0, true },
        { "first row at the height", pixels, 8, 1, false },
        { "band running past the end", pixels, 4, 5, false },
        { "negative first row", pixels, -1, 2, false },
        { "span one byte short", short_, 0, 8, false },
    };
    for (const Case& c : cases) {
        // A refused band, or one with no rows, leaves nothing to confirm.
        EXPECT_EQ(recordAndSubmit(renderer, sheet, c.pixels, c.firstRow, c.rowCount), c.accepted) << c.name;
        EXPECT_FALSE(sheet.uploadPending) << c.name;
        sheet.didUpload();
        EXPECT_FALSE(sheet.uploaded) << c.name;
    }

    // A refusal after a recorded band takes its pending mark away as well.
    ASSERT_TRUE(recordAndSubmit(renderer, sheet, pixels, 0, 8));
    EXPECT_FALSE(sheet.recordUpload(renderer.device.handle, renderer.device.commandBuffer, short_, 0, 8));
    sheet.didUpload();
    EXPECT_FALSE(sheet.uploaded);

    ASSERT_TRUE(recordAndSubmit(renderer, sheet, pixels, 0, 8));
    sheet.didUpload();
    EXPECT_EQ(readBackImage(renderer, sheet.image(), 16, 8, 1), pixels);
}
