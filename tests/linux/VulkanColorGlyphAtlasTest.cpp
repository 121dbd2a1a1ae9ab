#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "FakeGlyphSources.h"
#include "VulkanTestSupport.h"
#include "gpu/VulkanColorGlyphAtlas.h"

using Halcyrune::Linux::colorAtlasGrid;
using Halcyrune::Linux::VulkanColorGlyphAtlas;
using Halcyrune::Rendering::AtlasGlyph;
using Halcyrune::Rendering::SizedTile;
using VulkanTest::readBackImage;
using VulkanTest::SquareColorFace;
using VulkanTest::VulkanRendererTest;

namespace {

// The RGBA texel at (x, y) as one little-endian word, as SquareColorFace::squareColour gives it.
uint32_t texel(const VulkanColorGlyphAtlas& atlas, int x, int y)
{
    uint32_t value = 0;
    std::memcpy(&value, atlas.pixels().data() + (size_t(y) * size_t(atlas.atlasWidth()) + size_t(x)) * 4, 4);
    return value;
}

// Whether every texel of the slot holds `value`.
bool slotHolds(const VulkanColorGlyphAtlas& atlas, int slot, uint32_t value)
{
    const int x0 = slot % atlas.columns() * atlas.slotSize();
    const int y0 = slot / atlas.columns() * atlas.slotSize();
    for (int y = y0; y < y0 + atlas.slotSize(); ++y) {
        for (int x = x0; x < x0 + atlas.slotSize(); ++x) {
            if (texel(atlas, x, y) != value)
                return false;
        }
    }
    return true;
}

bool allZero(std::span<const uint8_t> bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](uint8_t byte) { return byte == 0; });
}

} // namespace

TEST(VulkanColorGlyphAtlasSizing, SquareSlotsFillUpTo2070WithinTheLargestSide)
{
    const struct {
        bool colour;
        int requested;
        int slotSize;
        int columns;
        int rows;
    } cases[] = {
        { true, 64, 64, 46, 45 },
        { true, 89, 89, 46, 45 },
        { true, 90, 90, 45, 45 },
        { true, 128, 128, 32, 32 },
        { true, 4096, 4096, 1, 1 },
        // A slot beyond the largest side is cut to it rather than making an atlas of gigabytes.
        { true, 5000, 4096, 1, 1 },
        { true, 0, 1, 1, 1 },
        { false, 64, 1, 1, 1 },
        { false, 4096, 1, 1, 1 },
    };
    for (const auto& c : cases) {
        const auto grid = colorAtlasGrid(c.colour, c.requested);
        const std::string label = std::to_string(c.requested) + (c.colour ? " colour" : " plain");
        EXPECT_EQ(grid.slotSize, c.slotSize) << label;
        EXPECT_EQ(grid.columns, c.columns) << label;
        EXPECT_EQ(grid.rows, c.rows) << label;
        EXPECT_EQ(grid.slotCount, c.columns * c.rows) << label;
    }

    SquareColorFace colour;
    VulkanColorGlyphAtlas atlas(colour, 64);
    EXPECT_EQ(atlas.slotCount(), 2070);
    EXPECT_EQ(atlas.atlasWidth(), 2944);
    EXPECT_EQ(atlas.atlasHeight(), 2880);
    EXPECT_EQ(atlas.pixels().size(), size_t(2944) * 2880 * 4);
    EXPECT_GE(atlas.slots().hashCapacity(), 2 * 2070);
    EXPECT_EQ(atlas.slots().slotCount(), 2070);

    SquareColorFace plain(false);
    VulkanColorGlyphAtlas single(plain, 64);
    EXPECT_FALSE(single.hasColor());
    EXPECT_EQ(single.slotCount(), 1);
    EXPECT_EQ(single.pixels().size(), 4u);
}

TEST(VulkanColorGlyphAtlasGlyphs, SlotsAreFilledClearedOrRefused)
{
    SquareColorFace face;
    VulkanColorGlyphAtlas atlas(face, 8); // 46 columns of 8 × 8
    const uint32_t smile[] = { 0x1F600 };
    const uint32_t family[] = { 0x1F468, 0x200D, 0x1F469 };

    ASSERT_TRUE(atlas.rasteriseColorGlyph(smile, 1, 0));
    ASSERT_TRUE(atlas.rasteriseColorGlyph(family, 3, 47));
    EXPECT_TRUE(slotHolds(atlas, 0, SquareColorFace::squareColour(0x1F600, 1)));
    EXPECT_TRUE(slotHolds(atlas, 47, SquareColorFace::squareColour(0x1F468, 3)));
    EXPECT_TRUE(slotHolds(atlas, 1, 0));
    EXPECT_TRUE(slotHolds(atlas, 46, 0));

    // Outside the atlas: refused, nothing written or marked.
    const std::vector<uint8_t> before(atlas.pixels().begin(), atlas.pixels().end());
    const int32_t dirtyFirst = atlas.dirtyFirst();
    const int32_t dirtyLast = atlas.dirtyLast();
    EXPECT_FALSE(atlas.rasteriseColorGlyph(smile, 1, atlas.slotCount()));
    EXPECT_FALSE(atlas.rasteriseColorGlyph(smile, 1, -1));
    EXPECT_TRUE(std::ranges::equal(atlas.pixels(), before));
    EXPECT_EQ(atlas.dirtyFirst(), dirtyFirst);
    EXPECT_EQ(atlas.dirtyLast(), dirtyLast);

    // No code points, or a glyph the face cannot draw: the slot is cleared.
    EXPECT_TRUE(atlas.rasteriseColorGlyph(smile, 0, 0));
    EXPECT_TRUE(slotHolds(atlas, 0, 0));
    const uint32_t unknown[] = { '?' };
    EXPECT_TRUE(atlas.rasteriseColorGlyph(unknown, 1, 47));
    EXPECT_TRUE(allZero(atlas.pixels()));
}

TEST(VulkanColorGlyphAtlasGlyphs, SizedColourTilesGetVerifiedSlotsOfTheirOwn)
{
    SquareColorFace face;
    VulkanColorGlyphAtlas atlas(face, 8);
    const uint32_t smile[] = { 0x1F600 };
    const std::vector<uint32_t> tooMany(17, 0x1F600);
    const std::vector<uint32_t> sixteen(16, 0x1F600);

    EXPECT_FALSE(atlas.sizedColorGlyph(tooMany, SizedTile::make(2, 0, 0, 1)).present);
    EXPECT_FALSE(atlas.sizedColorGlyph({}, SizedTile::make(2, 0, 0, 1)).present);
    EXPECT_FALSE(atlas.sizedColorGlyph(smile, SizedTile::make(1, 0, 0, 1)).present);
    EXPECT_FALSE(atlas.sizedColorGlyph(smile, SizedTile::make(0, 0, 0, 2)).present);
    EXPECT_EQ(face.colorDraws, 0);
    EXPECT_TRUE(atlas.sizedColorGlyph(sixteen, SizedTile::make(2, 0, 0, 1)).present);

    const AtlasGlyph first = atlas.sizedColorGlyph(smile, SizedTile::make(2, 0, 0, 1));
    const AtlasGlyph second = atlas.sizedColorGlyph(smile, SizedTile::make(2, 0, 1, 1));
    const AtlasGlyph half = atlas.sizedColorGlyph(smile, SizedTile::make(1, 0, 0, 1, 1, 2));
    ASSERT_TRUE(first.present && second.present && half.present);
    EXPECT_NE(first, second);
    EXPECT_NE(first, half);
    EXPECT_EQ(first.u1 - first.u0, 8);
    EXPECT_EQ(first.v1 - first.v0, 8);
    const int drawn = face.colorDraws;
    EXPECT_EQ(atlas.sizedColorGlyph(smile, SizedTile::make(2, 0, 1, 1)), second);
    EXPECT_EQ(face.colorDraws, drawn);

    // A failed drawing is forgotten, so the next frame asks the face again.
    const uint32_t unknown[] = { '?' };
    EXPECT_FALSE(atlas.sizedColorGlyph(unknown, SizedTile::make(2, 0, 0, 1)).present);
    EXPECT_FALSE(atlas.sizedColorGlyph(unknown, SizedTile::make(2, 0, 0, 1)).present);
    EXPECT_EQ(face.colorDraws, drawn + 2);

    SquareColorFace plain(false);
    VulkanColorGlyphAtlas colourless(plain, 8);
    EXPECT_FALSE(colourless.sizedColorGlyph(smile, SizedTile::make(2, 0, 0, 1)).present);
}

namespace {

std::vector<uint8_t> readBackAtlas(VulkanTest::VulkanRenderer& renderer, const VulkanColorGlyphAtlas& atlas)
{
    return readBackImage(renderer, atlas.gpuImage().image, uint32_t(atlas.atlasWidth()),
        uint32_t(atlas.atlasHeight()), 4);
}

// Whether rows [firstRow, firstRow + rowCount) of two RGBA images of `width` pixels agree.
bool sameRows(std::span<const uint8_t> read, std::span<const uint8_t> host, int32_t width, int32_t firstRow,
    int32_t rowCount)
{
    const size_t from = size_t(firstRow) * size_t(width) * 4;
    const size_t bytes = size_t(rowCount) * size_t(width) * 4;
    if (read.size() < from + bytes || host.size() < from + bytes)
        return false;
    return std::ranges::equal(read.subspan(from, bytes), host.subspan(from, bytes));
}

} // namespace

// The atlas is the renderer's own, so shutdown has to destroy it for the validation run to pass.
TEST_F(VulkanRendererTest, ColourAtlasUploadsTheWrittenRowsFirstThenTheDirtySlotRows)
{
    SquareColorFace face;
    VulkanColorGlyphAtlas& atlas = renderer.caches.colorAtlas.emplace(face, 20); // 46 × 45 slots of 20
    ASSERT_TRUE(atlas.create(renderer.device.handle, renderer.device.physical));
    const uint32_t smile[] = { 0x1F600 };
    const uint32_t flag[] = { 0x1F1EB, 0x1F1F7 };
    ASSERT_TRUE(atlas.rasteriseColorGlyph(smile, 1, 0));
    ASSERT_TRUE(atlas.rasteriseColorGlyph(flag, 2, 47));

    // The first upload sends the two slot rows written so far; the rows below are never sampled before a
    // glyph is written there, and stay out of memory.
    EXPECT_EQ(atlas.dirtyBand().firstRow, 0);
    EXPECT_EQ(atlas.dirtyBand().rowCount, 40);
    ASSERT_TRUE(atlas.upload(renderer.device.handle, renderer.device.queue, renderer.device.commandPool));
    EXPECT_TRUE(atlas.uploaded());
    EXPECT_TRUE(sameRows(readBackAtlas(renderer, atlas), atlas.pixels(), atlas.atlasWidth(), 0, 40));

    // Right after an upload nothing is recorded.
    EXPECT_TRUE(atlas.recordUpload(renderer.device.handle, renderer.device.commandBuffer));
    EXPECT_FALSE(atlas.uploadPending());
    EXPECT_TRUE(atlas.upload(renderer.device.handle, renderer.device.queue, renderer.device.commandPool));

    // A glyph in the third slot row sends that row alone, over what the image already holds.
    ASSERT_TRUE(atlas.rasteriseColorGlyph(smile, 1, 100));
    EXPECT_EQ(atlas.dirtyBand().firstRow, 40);
    EXPECT_EQ(atlas.dirtyBand().rowCount, 20);
    VkCommandBufferBeginInfo begin { VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO };
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    ASSERT_EQ(vkResetCommandBuffer(renderer.device.commandBuffer, 0), VK_SUCCESS);
    ASSERT_EQ(vkBeginCommandBuffer(renderer.device.commandBuffer, &begin), VK_SUCCESS);
    ASSERT_TRUE(atlas.recordUpload(renderer.device.handle, renderer.device.commandBuffer));
    EXPECT_TRUE(atlas.uploadPending());
    ASSERT_EQ(vkEndCommandBuffer(renderer.device.commandBuffer), VK_SUCCESS);
    VkSubmitInfo submit { VK_STRUCTURE_TYPE_SUBMIT_INFO };
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &renderer.device.commandBuffer;
    ASSERT_EQ(vkQueueSubmit(renderer.device.queue, 1, &submit, VK_NULL_HANDLE), VK_SUCCESS);
    ASSERT_EQ(vkQueueWaitIdle(renderer.device.queue), VK_SUCCESS);
    atlas.didUpload();
    EXPECT_EQ(atlas.dirtyLast(), -1);
    EXPECT_TRUE(sameRows(readBackAtlas(renderer, atlas), atlas.pixels(), atlas.atlasWidth(), 0, 60));

    // Remade, the atlas sends every slot row written since it was built again, from scratch.
    atlas.destroy(renderer.device.handle);
    EXPECT_FALSE(atlas.uploaded());
    ASSERT_TRUE(atlas.create(renderer.device.handle, renderer.device.physical));
    EXPECT_EQ(atlas.dirtyBand().firstRow, 0);
    EXPECT_EQ(atlas.dirtyBand().rowCount, 60);
    ASSERT_TRUE(atlas.upload(renderer.device.handle, renderer.device.queue, renderer.device.commandPool));
    EXPECT_TRUE(sameRows(readBackAtlas(renderer, atlas), atlas.pixels(), atlas.atlasWidth(), 0, 60));
}

// An atlas nothing was drawn into yet goes up as a change of layout alone, and the first glyph after it
// goes up as its own slot row over that.
TEST_F(VulkanRendererTest, ColourAtlasWithNothingWrittenUploadsNoRows)
{
    SquareColorFace face;
    VulkanColorGlyphAtlas& atlas = renderer.caches.colorAtlas.emplace(face, 20);
    ASSERT_TRUE(atlas.create(renderer.device.handle, renderer.device.physical));
    EXPECT_EQ(atlas.dirtyBand().rowCount, 0);
    ASSERT_TRUE(atlas.upload(renderer.device.handle, renderer.device.queue, renderer.device.commandPool));
    EXPECT_TRUE(atlas.uploaded());
    EXPECT_EQ(atlas.dirtyLast(), -1);

    const uint32_t smile[] = { 0x1F600 };
    ASSERT_TRUE(atlas.rasteriseColorGlyph(smile, 1, 93));
    EXPECT_EQ(atlas.dirtyBand().firstRow, 40);
    EXPECT_EQ(atlas.dirtyBand().rowCount, 20);
    ASSERT_TRUE(atlas.upload(renderer.device.handle, renderer.device.queue, renderer.device.commandPool));
    EXPECT_TRUE(sameRows(readBackAtlas(renderer, atlas), atlas.pixels(), atlas.atlasWidth(), 40, 20));
}
