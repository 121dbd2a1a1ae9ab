#pragma once

// Terminal images on the graphics device: one sampled RGBA texture per image, each with a descriptor set
// of its own, uploaded when the image arrives or its content changes and destroyed when it leaves. Each
// terminal keeps its own set of textures, so that one renderer drawing every pane never drops one pane's
// pictures for another's.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include <vulkan/vulkan.h>

#include "rendering/ChromeGeometry.h"
#include "rendering/InstanceRecords.h"
#include "vt/ImageRecords.h"

namespace Halcyrune::Linux {

// One image piece as the image pipeline reads it, per instance: the destination rectangle in frame
// pixels, the source rectangle as fractions of the image, the image's size in pixels, and two flags as
// floats (the quad is visible; it is drawn filtered).
struct ImageDrawRecord {
    float left = 0;
    float top = 0;
    float right = 0;
    float bottom = 0;
    float sourceLeft = 0;
    float sourceTop = 0;
    float sourceRight = 0;
    float sourceBottom = 0;
    float imageWidth = 0;
    float imageHeight = 0;
    float visible = 0;
    float smooth = 0;
};
static_assert(sizeof(ImageDrawRecord) == 48);

inline constexpr std::array<Rendering::InstanceAttribute, 7> imageRecordLayout { {
    { 0, offsetof(ImageDrawRecord, left), 2 },
    { 1, offsetof(ImageDrawRecord, right), 2 },
    { 2, offsetof(ImageDrawRecord, sourceLeft), 2 },
    { 3, offsetof(ImageDrawRecord, sourceRight), 2 },
    { 4, offsetof(ImageDrawRecord, imageWidth), 2 },
    { 5, offsetof(ImageDrawRecord, visible), 1 },
    { 6, offsetof(ImageDrawRecord, smooth), 1 },
} };

// What a texture upload and a sync need of the device.
struct VulkanUploadDevice {
    VkDevice device = VK_NULL_HANDLE;
    VkPhysicalDevice physicalDevice = VK_NULL_HANDLE;
    VkQueue queue = VK_NULL_HANDLE;
    VkCommandPool commandPool = VK_NULL_HANDLE;
};

// A buffer of `size` bytes in the first host-visible, host-coherent memory type, bound. What was made
// before a failure stays in the handles for the caller to destroy.
bool createHostBuffer(const VulkanUploadDevice& gpu, VkDeviceSize size, VkBufferUsageFlags usage, VkBuffer& buffer,
    VkDeviceMemory& memory);

// The content signature of an image: its shape, frame and format, mixed with its change counter.
uint64_t imageContentSignature(const Image::TerminalImage& image);

class VulkanImageTextures {
public:
    struct Texture {
        uint32_t id = 0;
        int32_t width = 0;
        int32_t height = 0;
        uint64_t signature = 0;
        bool mipmapped = false;
        // Rows of level 0 on the device so far; a texture is drawn once all have arrived.
        int32_t rowsUploaded = 0;
        bool ready = false;
        VkImage image = VK_NULL_HANDLE;
        VkDeviceMemory memory = VK_NULL_HANDLE;
        VkImageView view = VK_NULL_HANDLE;
        VkSampler sampler = VK_NULL_HANDLE;
        VkDescriptorSet descriptor = VK_NULL_HANDLE;
    };

    // 1 asks for a full mip chain, anything else for one level.
    enum class Levels : uint8_t { single = 0, chain = 1 };
    // Whether earlier GPU work may still read the textures: destroying one then waits for the device.
    enum class QueueState : uint8_t { idle = 0, busy = 1 };

    // Keeps the sampler set layout (borrowed) and makes the pool of 33 sets.
    bool create(VkDevice device, VkDescriptorSetLayout samplerLayout);
    bool created() const { return pool != VK_NULL_HANDLE; }
    void destroy(VkDevice device);
    void destroyTexture(VkDevice device, Texture& texture);
    bool uploadPixels(const VulkanUploadDevice& gpu, uint32_t id, const uint8_t* pixels, int32_t width,
        int32_t height, int32_t bitsPerPixel, Levels levels, Texture& texture);
    // Brings the textures in line with the terminal's image slots: keeps those whose image is unchanged,
    // replaces the changed, drops the gone and uploads the new, at most `uploadBytesPerSync` of pixels a
    // call: a large picture arrives in bands of rows over several frames, and is drawn once whole.
    // False when an upload failed.
    bool sync(const VulkanUploadDevice& gpu, const Image::TerminalImage* images, int32_t count, QueueState state,
        std::span<const uint32_t> mipmappedIds);
    // The texture's set once all of it is on the device; null before, or without such a texture.
    VkDescriptorSet descriptorFor(uint32_t id) const;
    // Some picture's upload waits for a later call of sync.
    bool uploading() const { return pending; }
    static constexpr uint64_t uploadBytesPerSync = 8u << 20;
    // Brings the background picture's texture in line with the render context's picture and generation:
    // kept while both stand, replaced when the generation moves, dropped for no whole picture. False
    // when an upload failed.
    bool syncBackdrop(const VulkanUploadDevice& gpu, const Rendering::BackgroundImagePixels* pixels,
        uint64_t generation, QueueState state);
    VkDescriptorSet backdropDescriptor() const { return backdrop.descriptor; }
    const std::vector<Texture>& textures() const { return list; }
    // How many textures were uploaded over the object's life (tests read it).
    uint64_t uploadCount() const { return uploads; }

private:
    void waitOnce(VkDevice device, QueueState state, bool& waited);
    bool describe(VkDevice device, Texture& texture);
    bool beginBands(const VulkanUploadDevice& gpu, const Image::TerminalImage& image, Texture& texture);
    bool uploadBands(const VulkanUploadDevice& gpu, const Image::TerminalImage& image, Texture& texture,
        uint64_t& budget);

    VkDescriptorSetLayout samplerLayout = VK_NULL_HANDLE;
    VkDescriptorPool pool = VK_NULL_HANDLE;
    std::vector<Texture> list;
    Texture backdrop;
    uint64_t backgroundGeneration = 0;
    uint64_t uploads = 0;
    bool pending = false;
};

// The textures of every terminal drawn lately, keyed by the terminal. A terminal not drawn for a while
// gives its textures back when room is needed for another.
class VulkanTerminalTextures {
public:
    static constexpr size_t keptTerminals = 8;

    // The textures of `terminal`, made (with their pool) on first use; null when the pool could not be made.
    VulkanImageTextures* texturesFor(VkDevice device, const void* terminal, VkDescriptorSetLayout samplerLayout);
    // Drops the textures of a terminal that has no images left.
    void release(VkDevice device, const void* terminal);
    void destroy(VkDevice device);
    size_t terminalCount() const { return entries.size(); }
    // Some terminal's picture is still arriving: another frame should follow.
    bool uploading() const;

private:
    struct Entry {
        const void* terminal = nullptr;
        uint64_t lastUse = 0;
        std::unique_ptr<VulkanImageTextures> textures;
    };
    std::vector<Entry> entries;
    uint64_t clock = 0;
};

} // namespace Halcyrune::Linux
