// Image textures: the upload of one image (with its mip chain when it is drawn filtered) through a
// staging buffer, and the per-frame sync of a terminal's textures with its image slots.

#include "gpu/VulkanImageTextures.h"
#include "gpu/VulkanHandles.h"

#include <algorithm>
#include <cstring>

#include "gpu/VulkanRenderer.h"
#include "gpu/VulkanSampledImage.h"
#include "media/ImageDraw.h"

namespace Halcyrune::Linux {

namespace {

constexpr uint32_t texturePoolSets = 33; // 32 terminal images and the background

// Holds the transfer source of one upload. It has no destructor, so the code that declares one
// must call destroy on each path, also after a partial failure, when the memory may still be
// empty.
struct StagingBuffer {
    VkBuffer buffer = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;

    void destroy(VkDevice device)
    {
        destroyHandle(device, buffer, vkDestroyBuffer);
        destroyHandle(device, memory, vkFreeMemory);
    }
};

// A failure leaves whatever was already created in staging, and the caller's destroy releases it.
// An empty span is not handled here: Vulkan does not allow a buffer of size zero.
bool fillStaging(const VulkanUploadDevice& gpu, std::span<const uint8_t> bytes, StagingBuffer& staging)
{
    if (!createHostBuffer(gpu, bytes.size(), VK_BUFFER_USAGE_TRANSFER_SRC_BIT, staging.buffer, staging.memory))
        return false;
    void* mapped = nullptr;
    if (vkMapMemory(gpu.device, staging.memory, 0, VK_WHOLE_SIZE, 0, &mapped) != VK_SUCCESS)
        return false;
    std::memcpy(mapped, bytes.data(), bytes.size());
    // No flush is needed before the unmap, because createHostBuffer asks for host-coherent memory.
    vkUnmapMemory(gpu.device, staging.memory);
    return true;
}

// The levels of a texture, tightly packed one after another, with a copy region for each.
struct LevelChain {
    std::vector<uint8_t> bytes;
    // One region for each mip level, in level order, so its size also serves as the level count
    // for the image and its barriers.
    std::vector<VkBufferImageCopy> regions;
};

// Widens the pixels to four bytes each and, when chain is set, derives each smaller level from the
// one before it. The parameters width and height are reused as the size of the current level while
// the loop runs.
LevelChain buildLevels(const uint8_t* pixels, int32_t width, int32_t height, int32_t bitsPerPixel, bool chain)
{
    LevelChain levels;
    const size_t count = size_t(width) * size_t(height);
    levels.bytes.resize(count * 4);
    if (bitsPerPixel == 32) {
        std::memcpy(levels.bytes.data(), pixels, count * 4);
    } else {
        // A value other than 32 is read as three bytes per pixel, and the added fourth byte makes
        // the texel opaque. Pixel 2, for example, goes from source bytes 6 to 8 to output bytes 8
        // to 11.
        for (size_t i = 0; i < count; ++i) {
            std::memcpy(levels.bytes.data() + i * 4, pixels + i * 3, 3);
            levels.bytes[i * 4 + 3] = 255;
        }
    }
    const auto region = [](size_t offset, uint32_t level, int32_t w, int32_t h) {
        VkBufferImageCopy copy {};
        // The row length and image height of the copy stay zero, which tells Vulkan that the rows
        // in the buffer are tightly packed.
        copy.bufferOffset = offset;
        copy.imageSubresource = { VK_IMAGE_ASPECT_COLOR_BIT, level, 0, 1 };
        copy.imageExtent = { uint32_t(w), uint32_t(h), 1 };
        return copy;
    };
    levels.regions.push_back(region(0, 0, width, height));
    if (!chain)
        return levels;
    // Runs before the first downsampling, so that level 1 is computed from the adjusted texels. A
    // texture without a chain has returned above and keeps its pixels as they came.
    Image::bleedIntoTransparentTexels(levels.bytes.data(), width, height);
    const int total = Image::imageMipLevelCount(width, height);
    size_t offset = 0;
    for (int level = 1; level < total; ++level) {
        // Halves and rounds down, but never below one, so a narrow image goes on shrinking along
        // its other side. A 5 by 3 image is followed by 2 by 1 and then 1 by 1.
        const int32_t nextWidth = width < 2 ? 1 : width / 2;
        const int32_t nextHeight = height < 2 ? 1 : height / 2;
        // The next level starts right after the current one. For 5 by 3, level 0 takes 60 bytes,
        // level 1 starts at 60 and takes 8, and level 2 starts at 68.
        const size_t nextOffset = offset + size_t(width) * size_t(height) * 4;
        levels.bytes.resize(nextOffset + size_t(nextWidth) * size_t(nextHeight) * 4);
        // Both pointers are taken after the resize, which may have moved the bytes. A pointer kept
        // from before it could dangle.
        Image::downsampleImageMipLevel(levels.bytes.data() + offset, width, height, levels.bytes.data() + nextOffset);
        Image::bleedIntoTransparentTexels(levels.bytes.data() + nextOffset, nextWidth, nextHeight);
        levels.regions.push_back(region(nextOffset, uint32_t(level), nextWidth, nextHeight));
        offset = nextOffset;
        width = nextWidth;
        height = nextHeight;
    }
    return levels;
}

// Creates image, memory, view and sampler from the size already stored in texture. On failure the
// objects made so far stay in texture, with the failed handle set to null, so the caller must pass
// it to destroyTexture.
bool createTextureImage(const VulkanUploadDevice& gpu, VulkanImageTextures::Texture& texture, uint32_t levelCount)
{
    VkImageCreateInfo info = colorImageInfo(VK_FORMAT_R8G8B8A8_UNORM, uint32_t(texture.width),
        uint32_t(texture.height), VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT);
    info.mipLevels = levelCount;
    if (vkCreateImage(gpu.device, &info, nullptr, &texture.image) != VK_SUCCESS) {
        texture.image = VK_NULL_HANDLE;
        return false;
    }
    VkMemoryRequirements needs;
    vkGetImageMemoryRequirements(gpu.device, texture.image, &needs);
    const std::optional<uint32_t> type
        = findMemoryType(gpu.physicalDevice, needs.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
    if (!type)
        return false;
    VkMemoryAllocateInfo allocation { VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO };
    allocation.allocationSize = needs.size;
    allocation.memoryTypeIndex = *type;
    if (vkAllocateMemory(gpu.device, &allocation, nullptr, &texture.memory) != VK_SUCCESS) {
        texture.memory = VK_NULL_HANDLE;
        return false;
    }
    // The memory has to be bound before the view is created, since Vulkan does not allow a view of
    // an image without memory.
    if (vkBindImageMemory(gpu.device, texture.image, texture.memory, 0) != VK_SUCCESS)
        return false;
    VkImageViewCreateInfo view { VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO };
    view.image = texture.image;
    view.viewType = VK_IMAGE_VIEW_TYPE_2D;
    view.format = VK_FORMAT_R8G8B8A8_UNORM;
    view.subresourceRange = { VK_IMAGE_ASPECT_COLOR_BIT, 0, levelCount, 0, 1 };
    if (vkCreateImageView(gpu.device, &view, nullptr, &texture.view) != VK_SUCCESS) {
        texture.view = VK_NULL_HANDLE;
        return false;
    }
    // The shaders fetch texels themselves, with the processor's arithmetic; the sampler filters nothing.
    VkSamplerCreateInfo sampler { VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO };
    sampler.magFilter = VK_FILTER_NEAREST;
    sampler.minFilter = VK_FILTER_NEAREST;
    sampler.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
    sampler.addressModeU = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    sampler.addressModeV = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    sampler.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    sampler.minLod = 0;
    sampler.maxLod = 0;
    if (vkCreateSampler(gpu.device, &sampler, nullptr, &texture.sampler) != VK_SUCCESS) {
        texture.sampler = VK_NULL_HANDLE;
        return false;
    }
    return true;
}

// Copies all levels in one submission. The caller destroys the staging buffer as soon as this
// returns, so the commands must have finished by then.
bool recordAndWait(const VulkanUploadDevice& gpu, const VulkanImageTextures::Texture& texture, VkBuffer staging,
    std::span<const VkBufferImageCopy> regions)
{
    return submitOneShot(gpu.device, gpu.queue, gpu.commandPool, [&](VkCommandBuffer commands) {
        // The undefined old layout lets the driver discard the contents, which is fine because the
        // copy below fills each level completely.
        VkImageMemoryBarrier barrier = colorImageBarrier(texture.image, VK_IMAGE_LAYOUT_UNDEFINED,
            VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0, VK_ACCESS_TRANSFER_WRITE_BIT);
        // The barrier has to cover all the levels that the copy writes. A level left out would
        // still be in the undefined layout when the copy reaches it.
        barrier.subresourceRange.levelCount = uint32_t(regions.size());
        vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0,
            nullptr, 0, nullptr, 1, &barrier);
        vkCmdCopyBufferToImage(commands, staging, texture.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
            uint32_t(regions.size()), regions.data());
        barrier = colorImageBarrier(texture.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
            VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_SHADER_READ_BIT);
        barrier.subresourceRange.levelCount = uint32_t(regions.size());
        // Makes the copied texels visible to fragment shaders and leaves the image in the layout
        // that describe writes into the descriptor.
        vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, 0, 0,
            nullptr, 0, nullptr, 1, &barrier);
        return true;
    });
}

// Tells whether a slot can be uploaded without reading past its pixels.
bool drawable(const Image::TerminalImage& image)
{
    if (image.used != 1 || !image.pixels || image.width == 0 || image.height == 0)
        return false;
    // Computed in 64 bits so that large sizes do not wrap. A 10 by 10 image needs 400 bytes with
    // format 32 and 300 with another format, and a longer buffer is accepted too.
    const uint64_t needed = uint64_t(image.width) * image.height * (image.format == 32 ? 4u : 3u);
    return image.byteCount >= needed;
}

} // namespace

// Creates a buffer bound to memory that the processor can map. A failure after vkCreateBuffer
// leaves the handles made so far in buffer and memory for the caller to release;
// ensureRecordBuffer does so on its next call, as its capacity is still zero.
bool createHostBuffer(const VulkanUploadDevice& gpu, VkDeviceSize size, VkBufferUsageFlags usage, VkBuffer& buffer,
    VkDeviceMemory& memory)
{
    VkBufferCreateInfo info { VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO };
    info.size = size;
    info.usage = usage;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    if (vkCreateBuffer(gpu.device, &info, nullptr, &buffer) != VK_SUCCESS) {
        buffer = VK_NULL_HANDLE;
        return false;
    }
    VkMemoryRequirements needs;
    vkGetBufferMemoryRequirements(gpu.device, buffer, &needs);
    const std::optional<uint32_t> type = findMemoryType(gpu.physicalDevice, needs.memoryTypeBits,
        VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
    if (!type)
        return false;
    VkMemoryAllocateInfo allocation { VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO };
    allocation.allocationSize = needs.size;
    allocation.memoryTypeIndex = *type;
    if (vkAllocateMemory(gpu.device, &allocation, nullptr, &memory) != VK_SUCCESS) {
        memory = VK_NULL_HANDLE;
        return false;
    }
    return vkBindBufferMemory(gpu.device, buffer, memory, 0) == VK_SUCCESS;
}

uint64_t imageContentSignature(const Image::TerminalImage& image)
{
    // Format takes bits 0 to 7, the low twelve bits of currentFrame take 8 to 19, height starts at
    // 20 and width at 40. Frame 2 with format 32, for example, gives 544 in the low twenty bits.
    const uint64_t shape = (uint64_t(image.width) << 40) | (uint64_t(image.height) << 20)
        | ((uint64_t(image.currentFrame) << 8) & 0xFFF00) | uint64_t(image.format & 0xFF);
    // The multiplier is odd, so different stamps give different 64-bit products, and two stamps of
    // the same shape cannot produce the same signature.
    return shape ^ (image.frameStamp * 0x9E3779B97F4A7C15ull);
}

bool VulkanImageTextures::create(VkDevice device, VkDescriptorSetLayout layout)
{
    samplerLayout = layout;
    const VkDescriptorPoolSize size { VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, texturePoolSets };
    VkDescriptorPoolCreateInfo info { VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO };
    // Needed because destroyTexture returns sets one at a time. Without this flag
    // vkFreeDescriptorSets may not be used on the pool.
    info.flags = VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT;
    info.maxSets = texturePoolSets;
    info.poolSizeCount = 1;
    info.pPoolSizes = &size;
    if (vkCreateDescriptorPool(device, &info, nullptr, &pool) != VK_SUCCESS) {
        pool = VK_NULL_HANDLE;
        return false;
    }
    return true;
}

// Does not wait for the device, so the caller must make sure that no submitted work still uses
// these textures.
void VulkanImageTextures::destroy(VkDevice device)
{
    for (Texture& texture : list)
        destroyTexture(device, texture);
    list.clear();
    destroyTexture(device, backdrop);
    backdrop = {};
    backgroundGeneration = 0;
    // The pool goes after the textures, because destroyTexture hands their descriptor sets back to
    // it.
    destroyHandle(device, pool, vkDestroyDescriptorPool);
    samplerLayout = VK_NULL_HANDLE;
}

// Copes with a partly built texture, since empty handles are skipped, and may be called twice. It
// resets handles only: the id, size and ready flag keep their values, so callers drop or overwrite
// the entry afterwards.
void VulkanImageTextures::destroyTexture(VkDevice device, Texture& texture)
{
    if (texture.descriptor != VK_NULL_HANDLE && pool != VK_NULL_HANDLE)
        vkFreeDescriptorSets(device, pool, 1, &texture.descriptor);
    texture.descriptor = VK_NULL_HANDLE;
    destroyHandle(device, texture.sampler, vkDestroySampler);
    destroyHandle(device, texture.view, vkDestroyImageView);
    // The view goes before its image, and the image before the memory bound to it.
    destroyHandle(device, texture.image, vkDestroyImage);
    destroyHandle(device, texture.memory, vkFreeMemory);
}

// Uploads a whole image in one go, used for mip chains and the backdrop. When it returns false,
// texture may hold some objects, which sync and syncBackdrop release with destroyTexture.
bool VulkanImageTextures::uploadPixels(const VulkanUploadDevice& gpu, uint32_t id, const uint8_t* pixels,
    int32_t width, int32_t height, int32_t bitsPerPixel, Levels levels, Texture& texture)
{
    if (!pixels || width < 1 || height < 1)
        return false;
    texture.id = id;
    texture.width = width;
    texture.height = height;
    texture.mipmapped = levels == Levels::chain;
    const LevelChain chain = buildLevels(pixels, width, height, bitsPerPixel, texture.mipmapped);
    if (!createTextureImage(gpu, texture, uint32_t(chain.regions.size())))
        return false;
    StagingBuffer staging;
    const bool uploaded = fillStaging(gpu, chain.bytes, staging)
        && recordAndWait(gpu, texture, staging.buffer, chain.regions);
    // Runs after success and failure alike, before the result is tested, so that no return path
    // leaks the staging memory.
    staging.destroy(gpu.device);
    if (!uploaded)
        return false;
    if (!describe(gpu.device, texture))
        return false;
    texture.rowsUploaded = height;
    // Set only after upload and descriptor have both succeeded, because descriptorFor hands out
    // the set on the strength of this flag.
    texture.ready = true;
    ++uploads;
    return true;
}

// Allocates a set from the pool and points it at the view and sampler, which must exist already.
// The layout named here is the one the image must be in when it is drawn, not necessarily now.
bool VulkanImageTextures::describe(VkDevice device, Texture& texture)
{
    VkDescriptorSetAllocateInfo allocation { VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO };
    allocation.descriptorPool = pool;
    allocation.descriptorSetCount = 1;
    allocation.pSetLayouts = &samplerLayout;
    if (vkAllocateDescriptorSets(device, &allocation, &texture.descriptor) != VK_SUCCESS) {
        texture.descriptor = VK_NULL_HANDLE;
        return false;
    }
    const VkDescriptorImageInfo image { texture.sampler, texture.view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL };
    VkWriteDescriptorSet write { VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET };
    write.dstSet = texture.descriptor;
    write.dstBinding = 0;
    write.descriptorCount = 1;
    write.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    write.pImageInfo = &image;
    vkUpdateDescriptorSets(device, 1, &write, 0, nullptr);
    return true;
}

// Prepares a single-level texture that uploadBands then fills over one or more calls. Its
// descriptor can be written before any rows arrive, because ready stays false and keeps it from
// being drawn.
bool VulkanImageTextures::beginBands(const VulkanUploadDevice& gpu, const Image::TerminalImage& image,
    Texture& texture)
{
    texture.id = image.id;
    texture.width = image.width;
    texture.height = image.height;
    texture.mipmapped = false;
    texture.rowsUploaded = 0;
    texture.ready = false;
    return createTextureImage(gpu, texture, 1) && describe(gpu.device, texture);
}

// The next band of rows, as many as the budget allows but at least one; the first band moves the image
// to a transfer layout and the last to the shaders' layout.
bool VulkanImageTextures::uploadBands(const VulkanUploadDevice& gpu, const Image::TerminalImage& image,
    Texture& texture, uint64_t& budget)
{
    const uint64_t rowBytes = uint64_t(texture.width) * 4;
    const int32_t left = texture.height - texture.rowsUploaded;
    // With 100 texels a row is 400 bytes, so a budget of 1000 gives two rows. A budget under 400
    // still gives one, so a wide image always advances. There must be at least one row left, or
    // the clamp bounds would cross.
    const int32_t rows = int32_t(std::clamp<uint64_t>(budget / rowBytes, 1, uint64_t(left)));
    const int32_t first = texture.rowsUploaded;
    const bool last = rows == left;
    StagingBuffer staging;
    bool uploaded = createHostBuffer(gpu, rows * rowBytes, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, staging.buffer,
        staging.memory);
    void* mapped = nullptr;
    if (uploaded)
        uploaded = vkMapMemory(gpu.device, staging.memory, 0, VK_WHOLE_SIZE, 0, &mapped) == VK_SUCCESS;
    if (uploaded) {
        const size_t texels = size_t(texture.width) * size_t(rows);
        const size_t bytesPerPixel = image.format == 32 ? 4 : 3;
        // The source is addressed in its own pixel size, while the staging buffer holds only this
        // band and starts at zero.
        const uint8_t* from = image.pixels + size_t(first) * size_t(texture.width) * bytesPerPixel;
        auto* to = static_cast<uint8_t*>(mapped);
        if (bytesPerPixel == 4) {
            std::memcpy(to, from, texels * 4);
        } else {
            for (size_t i = 0; i < texels; ++i) {
                std::memcpy(to + i * 4, from + i * 3, 3);
                to[i * 4 + 3] = 255;
            }
        }
        vkUnmapMemory(gpu.device, staging.memory);
        uploaded = submitOneShot(gpu.device, gpu.queue, gpu.commandPool, [&](VkCommandBuffer commands) {
            // Only the first band may start from the undefined layout: doing so later would let
            // the driver discard rows already copied. Between bands the image stays in the
            // transfer layout.
            if (first == 0) {
                const VkImageMemoryBarrier opening = colorImageBarrier(texture.image, VK_IMAGE_LAYOUT_UNDEFINED,
                    VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0, VK_ACCESS_TRANSFER_WRITE_BIT);
                vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0,
                    0, nullptr, 0, nullptr, 1, &opening);
            }
            VkBufferImageCopy copy {};
            copy.imageSubresource = { VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1 };
            copy.imageOffset = { 0, first, 0 };
            copy.imageExtent = { uint32_t(texture.width), uint32_t(rows), 1 };
            vkCmdCopyBufferToImage(commands, staging.buffer, texture.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1,
                &copy);
            if (last) {
                const VkImageMemoryBarrier closing = colorImageBarrier(texture.image,
                    VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                    VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_SHADER_READ_BIT);
                vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT,
                    0, 0, nullptr, 0, nullptr, 1, &closing);
            }
            return true;
        });
    }
    staging.destroy(gpu.device);
    if (!uploaded)
        return false;
    // Advanced only after success, so a failed band is sent again if a later sync keeps the
    // texture.
    texture.rowsUploaded += rows;
    // The forced minimum of one row can cost more than is left, so the subtraction stops at zero
    // instead of wrapping to a huge budget.
    budget -= std::min(budget, uint64_t(rows) * rowBytes);
    if (last) {
        texture.ready = true;
        ++uploads;
    }
    return true;
}

// Lets several removals share one device wait. With an idle queue it does not wait at all.
void VulkanImageTextures::waitOnce(VkDevice device, QueueState state, bool& waited)
{
    if (state == QueueState::busy && !waited)
        vkDeviceWaitIdle(device);
    waited = true;
}

// Works in three steps: drop textures that no longer match a slot, continue those partly uploaded,
// then start the missing ones while the budget lasts. A false return leaves the finished textures
// in the list.
bool VulkanImageTextures::sync(const VulkanUploadDevice& gpu, const Image::TerminalImage* images, int32_t count,
    QueueState state, std::span<const uint32_t> mipmappedIds)
{
    if (!images)
        count = 0;
    const std::span<const Image::TerminalImage> slots(images, size_t(std::max(count, 0)));
    const auto wantsChain = [&](uint32_t id) { return std::ranges::find(mipmappedIds, id) != mipmappedIds.end(); };
    bool waited = false;
    std::erase_if(list, [&](Texture& texture) {
        const auto image = std::ranges::find_if(
            slots, [&](const Image::TerminalImage& slot) { return drawable(slot) && slot.id == texture.id; });
        // A texture with a chain is kept when filtering is no longer asked for, but one without a
        // chain is rebuilt once it is. A changed signature also drops a texture still arriving, so
        // bands of two different contents are not mixed.
        const bool keep = image != slots.end() && imageContentSignature(*image) == texture.signature
            && (texture.mipmapped || !wantsChain(texture.id));
        if (!keep) {
            // Must come before the destruction, as commands still on a busy queue may read this
            // texture.
            waitOnce(gpu.device, state, waited);
            destroyTexture(gpu.device, texture);
        }
        return !keep;
    });
    // Each texture still in the list matched a slot in the step above, so the lookup for it below
    // finds one and can be dereferenced.
    const auto slotOf = [&](uint32_t id) {
        return std::ranges::find_if(slots, [&](const Image::TerminalImage& slot) { return slot.id == id; });
    };
    uint64_t budget = uploadBytesPerSync;
    pending = false;
    // Pictures already arriving go on first, so that each is drawn as soon as it can be.
    for (Texture& texture : list) {
        if (texture.ready)
            continue;
        // Pending is worked out afresh on each call and records that some picture still needs
        // another sync.
        if (budget == 0) {
            pending = true;
            continue;
        }
        if (!uploadBands(gpu, *slotOf(texture.id), texture, budget))
            return false;
        pending = pending || !texture.ready;
    }
    for (const Image::TerminalImage& image : slots) {
        if (!drawable(image) || std::ranges::any_of(list, [&](const Texture& texture) { return texture.id == image.id; }))
            continue;
        Texture texture;
        const bool chain = wantsChain(image.id);
        // A mip chain (a third more than its first level) is built and uploaded whole: one larger than what
        // is left of the budget waits for a call that has uploaded nothing else.
        const uint64_t chainBytes = uint64_t(image.width) * image.height * 4 * 4 / 3;
        if (budget == 0 || (chain && chainBytes > budget && budget < uploadBytesPerSync)) {
            pending = true;
            continue;
        }
        const bool started = chain
            ? uploadPixels(gpu, image.id, image.pixels, image.width, image.height, image.format, Levels::chain, texture)
            : beginBands(gpu, image, texture) && uploadBands(gpu, image, texture, budget);
        if (!started) {
            // The texture is not in the list yet, so nothing else would release its handles.
            destroyTexture(gpu.device, texture);
            return false;
        }
        if (chain)
            budget -= std::min(budget, chainBytes);
        // Stored for partly uploaded textures as well, so that the next sync recognises the same
        // content and carries on from rowsUploaded.
        texture.signature = imageContentSignature(image);
        pending = pending || !texture.ready;
        list.push_back(texture);
    }
    return true;
}

// Replaces the backdrop as a whole, outside the budget of sync. Missing pixels, or a byte count
// that does not match the size exactly, remove the old backdrop and still count as success.
bool VulkanImageTextures::syncBackdrop(const VulkanUploadDevice& gpu, const Rendering::BackgroundImagePixels* pixels,
    uint64_t generation, QueueState state)
{
    const bool valid = pixels && pixels->width > 0 && pixels->height > 0
        && pixels->rgba.size() == uint64_t(pixels->width) * uint64_t(pixels->height) * 4;
    const bool exists = backdrop.image != VK_NULL_HANDLE;
    // Comparing existence as well as generation matters after a failed upload: the generation is
    // already recorded, but the backdrop is empty while the pixels are valid, so the next call
    // tries again.
    if (generation == backgroundGeneration && exists == valid)
        return true;
    if (exists) {
        bool waited = false;
        waitOnce(gpu.device, state, waited);
        destroyTexture(gpu.device, backdrop);
        backdrop = {};
    }
    backgroundGeneration = generation;
    if (!valid)
        return true;
    // The id 0 is only a filler here: the backdrop is kept outside the list, so descriptorFor does
    // not find it.
    if (!uploadPixels(gpu, 0, pixels->rgba.data(), pixels->width, pixels->height, 32, Levels::single, backdrop)) {
        destroyTexture(gpu.device, backdrop);
        backdrop = {};
        return false;
    }
    return true;
}

// Gives null both for an unknown id and for a picture whose rows are still arriving. The image
// pass skips such records, so a picture appears only once it is complete.
VkDescriptorSet VulkanImageTextures::descriptorFor(uint32_t id) const
{
    for (const Texture& texture : list)
        if (texture.id == id)
            return texture.ready ? texture.descriptor : VK_NULL_HANDLE;
    return VK_NULL_HANDLE;
}

// The terminal pointer serves as a key and is not dereferenced. The result belongs to the entry
// and holds until that entry is evicted, released or destroyed; it is null when the descriptor
// pool cannot be created.
VulkanImageTextures* VulkanTerminalTextures::texturesFor(VkDevice device, const void* terminal,
    VkDescriptorSetLayout samplerLayout)
{
    // Counts calls rather than time. Of entries last used at 4, 9 and 7, the one at 4 is evicted
    // first.
    ++clock;
    for (Entry& entry : entries) {
        if (entry.terminal == terminal) {
            entry.lastUse = clock;
            return entry.textures.get();
        }
    }
    if (entries.size() >= keptTerminals) {
        // The frames before have all been waited for: the least recently drawn terminal's textures go.
        const auto oldest = std::ranges::min_element(entries, {}, &Entry::lastUse);
        // The Vulkan objects are destroyed explicitly first, since this call needs the device,
        // which the entry does not store.
        oldest->textures->destroy(device);
        entries.erase(oldest);
    }
    auto textures = std::make_unique<VulkanImageTextures>();
    if (!textures->create(device, samplerLayout))
        return nullptr;
    entries.push_back({ terminal, clock, std::move(textures) });
    return entries.back().textures.get();
}

// Does nothing for a terminal without an entry. It does not wait, so the queue must have finished
// with the textures.
void VulkanTerminalTextures::release(VkDevice device, const void* terminal)
{
    std::erase_if(entries, [&](Entry& entry) {
        if (entry.terminal != terminal)
            return false;
        entry.textures->destroy(device);
        return true;
    });
}

bool VulkanTerminalTextures::uploading() const
{
    return std::ranges::any_of(entries, [](const Entry& entry) { return entry.textures->uploading(); });
}

void VulkanTerminalTextures::destroy(VkDevice device)
{
    for (Entry& entry : entries)
        entry.textures->destroy(device);
    entries.clear();
}

} // namespace Halcyrune::Linux
