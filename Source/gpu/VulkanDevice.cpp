/*
 * Takes the renderer from nothing to a Vulkan device, queue, command pool and command buffer, and
 * tears it all down again from dependents to what they depend on. `init` stops at the first
 * failure and leaves what it made in `device`, where `shutdown` finds it by testing handles
 * against null. `renderClear`, `rebuildAtlas` and `shutdown` settle the frame in flight first,
 * because they reuse or destroy objects that frame may still be using. The free functions answer
 * questions about devices, memory and paths, or fill in Vulkan structures, and keep no state of
 * their own.
 */
#include "gpu/VulkanRenderer.h"
#include "gpu/VulkanHandles.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <dlfcn.h>
#include <link.h>
#endif

#include "platform/Log.h"

namespace Halcyrune::Linux {

namespace {

constexpr const char* externalMemoryFdExtension = "VK_KHR_external_memory_fd";
constexpr const char* externalMemoryDmabufExtension = "VK_EXT_external_memory_dma_buf";

// The whole name must match. An empty list, which `deviceExtensions` returns on failure, counts as
// offering nothing.
bool offersExtension(const std::vector<VkExtensionProperties>& offered, const char* name)
{
    for (const VkExtensionProperties& extension : offered) {
        if (std::strcmp(extension.extensionName, name) == 0)
            return true;
    }
    return false;
}

// Drivers keep what their first draw compiles in static data and never free it. Once the loader's
// dlclose unmaps that data, the leak checker of a sanitizer build finds the blocks unreferenced and
// reports them against the program; such a build keeps the drivers and layers mapped until exit.
void keepDriversMappedUnderLeakChecker()
{
#if defined(__SANITIZE_ADDRESS__)
    // Visits the shared objects loaded at this moment, so it has to run while the instance still
    // holds its drivers.
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void*) {
            const char* name = info->dlpi_name;
            if (name != nullptr && (std::strstr(name, "libvulkan_") || std::strstr(name, "libVkLayer_"))) {
                // `RTLD_NOLOAD` yields a handle only for a library that is already loaded, and
                // `RTLD_NODELETE` marks it as never to be unmapped. That mark outlasts the
                // `dlclose`, which merely gives back the reference taken here.
                if (void* handle = ::dlopen(name, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE))
                    ::dlclose(handle);
            }
            // Zero tells `dl_iterate_phdr` to go on to the next object.
            return 0;
        },
        nullptr);
#endif
}

std::vector<VkExtensionProperties> deviceExtensions(VkPhysicalDevice physicalDevice)
{
    uint32_t count = 0;
    if (vkEnumerateDeviceExtensionProperties(physicalDevice, nullptr, &count, nullptr) != VK_SUCCESS)
        return {};
    std::vector<VkExtensionProperties> extensions(count);
    // `VK_INCOMPLETE` is refused here too, so the result is either the full list or an empty one.
    if (vkEnumerateDeviceExtensionProperties(physicalDevice, nullptr, &count, extensions.data()) != VK_SUCCESS)
        return {};
    extensions.resize(count);
    return extensions;
}

std::optional<uint32_t> graphicsQueueFamily(VkPhysicalDevice physicalDevice)
{
    uint32_t count = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(physicalDevice, &count, nullptr);
    std::vector<VkQueueFamilyProperties> families(count);
    vkGetPhysicalDeviceQueueFamilyProperties(physicalDevice, &count, families.data());
    // Takes the lowest-numbered graphics family. Vulkan lets graphics queues do transfers as well,
    // so one queue serves the drawing, the clears and the copies.
    for (uint32_t index = 0; index < count; ++index) {
        if (families[index].queueFlags & VK_QUEUE_GRAPHICS_BIT)
            return index;
    }
    return std::nullopt;
}

struct DrawingDevice {
    VkPhysicalDevice physical = VK_NULL_HANDLE;
    uint32_t queueFamily = 0;
};

// The first device that can draw, one that draws on the processor (lavapipe) only where no other can.
std::optional<DrawingDevice> pickDrawingDevice(const std::vector<VkPhysicalDevice>& devices)
{
    // Remembers the first processor device while the search goes on. With a processor device
    // listed before a graphics card the card is returned; with two processor devices and nothing
    // else, the first of them is.
    std::optional<DrawingDevice> processor;
    for (VkPhysicalDevice candidate : devices) {
        const std::optional<uint32_t> family = graphicsQueueFamily(candidate);
        if (!family)
            continue;
        VkPhysicalDeviceProperties properties;
        vkGetPhysicalDeviceProperties(candidate, &properties);
        if (properties.deviceType != VK_PHYSICAL_DEVICE_TYPE_CPU)
            return DrawingDevice { candidate, *family };
        if (!processor)
            processor = DrawingDevice { candidate, *family };
    }
    return processor;
}

std::optional<std::string> executableLink()
{
    // `readlink` writes no terminator, so the string is built from the returned length.
    char buffer[4096];
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0)
        return std::nullopt;
    return std::string(buffer, static_cast<size_t>(length));
}

} // namespace

// The extensions are judged first, because `init` looks the function up only when both were
// enabled. Presentation needs both extensions, the function and no opt-out.
DmabufDecision decideDmabufPresentation(bool bothExtensions, bool noDmabufSet, bool getMemoryFdFound)
{
    if (!bothExtensions)
        return { false, "unavailable (no external-memory extensions)" };
    if (getMemoryFdFound && !noDmabufSet)
        return { true, "on" };
    return { false, "off (HALCYRUNE_LINUX_NO_DMABUF)" };
}

// Asks through a temporary instance of its own, so it needs no renderer and leaves none of its
// Vulkan objects behind. Devices without a graphics queue are left out, and a failure gives an
// empty list.
std::vector<DrawingDeviceSummary> drawingDevices()
{
    VkApplicationInfo application { VK_STRUCTURE_TYPE_APPLICATION_INFO };
    application.pApplicationName = "halcyrune-linux";
    application.apiVersion = VK_API_VERSION_1_1;
    VkInstanceCreateInfo instanceInfo { VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO };
    instanceInfo.pApplicationInfo = &application;
    VkInstance instance = VK_NULL_HANDLE;
    if (vkCreateInstance(&instanceInfo, nullptr, &instance) != VK_SUCCESS)
        return {};
    std::vector<DrawingDeviceSummary> summaries;
    uint32_t count = 0;
    if (vkEnumeratePhysicalDevices(instance, &count, nullptr) == VK_SUCCESS && count > 0) {
        std::vector<VkPhysicalDevice> devices(count);
        // `VK_INCOMPLETE` is a positive code, so this accepts a partial list and refuses real
        // errors, which are negative. The resize then drops entries that were not filled in.
        if (vkEnumeratePhysicalDevices(instance, &count, devices.data()) >= VK_SUCCESS) {
            devices.resize(count);
            for (VkPhysicalDevice candidate : devices) {
                if (!graphicsQueueFamily(candidate))
                    continue;
                VkPhysicalDeviceProperties properties;
                vkGetPhysicalDeviceProperties(candidate, &properties);
                summaries.push_back({ properties.deviceName, properties.deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU });
            }
        }
    }
    // Has to come before `vkDestroyInstance`, after which the loader may already have unmapped the
    // drivers.
    keepDriversMappedUnderLeakChecker();
    vkDestroyInstance(instance, nullptr);
    return summaries;
}

// Joins the link's directory and the name: `/opt/app/bin/tool` with `a.spv` gives
// `/opt/app/bin/a.spv`. Without a link, or with one that has no slash, the result is `./a.spv`,
// relative to the working directory. A link directly under the root, such as `/tool`, gives
// `/a.spv`.
std::string shaderPath(std::optional<std::string_view> link, std::string_view name)
{
    std::string_view directory = ".";
    if (link && !link->empty()) {
        const size_t slash = link->rfind('/');
        if (slash != std::string_view::npos)
            directory = link->substr(0, slash);
    }
    std::string path(directory);
    path += '/';
    path += name;
    return path;
}

// Returns the first type that the resource allows and that has every wanted property; extra
// properties do no harm. Bit n of `allowedTypes` stands for type n: with 0b0110 only types 1 and 2
// are considered, and if only type 2 has the wanted flags the result is 2. Callers must handle the
// empty result.
std::optional<uint32_t> findMemoryType(VkPhysicalDevice physicalDevice, uint32_t allowedTypes,
    VkMemoryPropertyFlags wanted)
{
    VkPhysicalDeviceMemoryProperties properties;
    vkGetPhysicalDeviceMemoryProperties(physicalDevice, &properties);
    for (uint32_t index = 0; index < properties.memoryTypeCount; ++index) {
        if ((allowedTypes & (1u << index)) && (properties.memoryTypes[index].propertyFlags & wanted) == wanted)
            return index;
    }
    return std::nullopt;
}

// One mip level and one layer match the range `colorImageBarrier` covers, so a single barrier
// moves the whole image.
VkImageCreateInfo colorImageInfo(VkFormat format, uint32_t width, uint32_t height, VkImageUsageFlags usage,
    VkImageTiling tiling)
{
    VkImageCreateInfo imageInfo { VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO };
    imageInfo.imageType = VK_IMAGE_TYPE_2D;
    imageInfo.format = format;
    imageInfo.extent = { width, height, 1 };
    imageInfo.mipLevels = 1;
    imageInfo.arrayLayers = 1;
    imageInfo.samples = VK_SAMPLE_COUNT_1_BIT;
    imageInfo.tiling = tiling;
    imageInfo.usage = usage;
    imageInfo.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    // An image made this way has no defined contents and needs a barrier to another layout before
    // its first use.
    imageInfo.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    return imageInfo;
}

// Transfer destination is the only usage, so pixels arrive by a transfer command and never by
// drawing into the image. Linear tiling lays the texels out row by row with a plain stride.
VkImageCreateInfo exportSlotImageInfo(uint32_t width, uint32_t height)
{
    return colorImageInfo(VK_FORMAT_R8G8B8A8_UNORM, width, height, VK_IMAGE_USAGE_TRANSFER_DST_BIT,
        VK_IMAGE_TILING_LINEAR);
}

// The caller still picks the pipeline stages, which have to support the access masks given here.
// Passing `VK_IMAGE_LAYOUT_UNDEFINED` as `from` allows the old contents to be discarded, so it
// suits only images about to be overwritten in full.
VkImageMemoryBarrier colorImageBarrier(VkImage image, VkImageLayout from, VkImageLayout to, VkAccessFlags source,
    VkAccessFlags destination)
{
    VkImageMemoryBarrier barrier { VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER };
    barrier.srcAccessMask = source;
    barrier.dstAccessMask = destination;
    barrier.oldLayout = from;
    barrier.newLayout = to;
    // Ignored families mean no ownership transfer, which fits images used by a single queue
    // family.
    barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.image = image;
    barrier.subresourceRange = { VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1 };
    return barrier;
}

// Stores only the address, so the rasterizer must outlive its use here. Glyph caches that already
// exist are not touched; `rebuildAtlas` is what drops them.
void VulkanRenderer::useRasterizer(Rendering::GlyphRasterizer& source)
{
    rasterizer = &source;
    sheetRasterizer = &source;
}

// Expects a renderer without Vulkan objects: a second call without `shutdown` between would
// overwrite the handles and lose what they refer to.
bool VulkanRenderer::init()
{
    VkApplicationInfo application { VK_STRUCTURE_TYPE_APPLICATION_INFO };
    application.pApplicationName = "halcyrune-linux";
    application.apiVersion = VK_API_VERSION_1_1;
    VkInstanceCreateInfo instanceInfo { VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO };
    instanceInfo.pApplicationInfo = &application;
    if (vkCreateInstance(&instanceInfo, nullptr, &device.instance) != VK_SUCCESS) {
        // A failed create call may leave its output undefined, and `shutdown` decides by this
        // handle what to destroy. The same reset follows the other create calls below.
        device.instance = VK_NULL_HANDLE;
        return false;
    }

    uint32_t deviceCount = 0;
    if (vkEnumeratePhysicalDevices(device.instance, &deviceCount, nullptr) != VK_SUCCESS || deviceCount == 0)
        return false;
    std::vector<VkPhysicalDevice> devices(deviceCount);
    if (vkEnumeratePhysicalDevices(device.instance, &deviceCount, devices.data()) < VK_SUCCESS)
        return false;
    devices.resize(deviceCount);
    const std::optional<DrawingDevice> chosen = pickDrawingDevice(devices);
    if (!chosen)
        return false;
    device.physical = chosen->physical;
    device.queueFamily = chosen->queueFamily;

    VkPhysicalDeviceProperties properties;
    vkGetPhysicalDeviceProperties(device.physical, &properties);
    // Reached with a processor device only when no other device can draw, since
    // `pickDrawingDevice` prefers the others. Keeping the name lets this refusal be told from a
    // plain failure; the instance stays for `shutdown`.
    if (properties.deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU && switches.declinesProcessorDevice) {
        device.declinedProcessorDevice = properties.deviceName;
        return false;
    }
    const VkPhysicalDeviceLimits& limits = properties.limits;
    // The target serves as image, framebuffer attachment and viewport, so the smallest of the
    // three limits decides: 16384, 8192 and 16384 give 8192.
    device.maxTargetWidth = std::min({ limits.maxImageDimension2D, limits.maxFramebufferWidth,
        limits.maxViewportDimensions[0] });
    device.maxTargetHeight = std::min({ limits.maxImageDimension2D, limits.maxFramebufferHeight,
        limits.maxViewportDimensions[1] });

    // `queueInfo` holds the address of this value, so it must live until `vkCreateDevice` has
    // returned.
    const float priority = 1.0f;
    VkDeviceQueueCreateInfo queueInfo { VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO };
    queueInfo.queueFamilyIndex = device.queueFamily;
    queueInfo.queueCount = 1;
    queueInfo.pQueuePriorities = &priority;

    const std::vector<VkExtensionProperties> offered = deviceExtensions(device.physical);
    const bool bothExtensions = offersExtension(offered, externalMemoryFdExtension)
        && offersExtension(offered, externalMemoryDmabufExtension);
    const char* const extensions[] = { externalMemoryFdExtension, externalMemoryDmabufExtension };
    VkDeviceCreateInfo deviceInfo { VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO };
    deviceInfo.queueCreateInfoCount = 1;
    deviceInfo.pQueueCreateInfos = &queueInfo;
    // Requested only as a pair: naming an extension the device does not offer would make
    // `vkCreateDevice` fail, and one of them alone is no use to the presentation decision.
    if (bothExtensions) {
        deviceInfo.enabledExtensionCount = 2;
        deviceInfo.ppEnabledExtensionNames = extensions;
    }
    if (vkCreateDevice(device.physical, &deviceInfo, nullptr, &device.handle) != VK_SUCCESS) {
        device.handle = VK_NULL_HANDLE;
        return false;
    }

    if (bothExtensions)
        device.getMemoryFd
            = reinterpret_cast<PFN_vkGetMemoryFdKHR>(vkGetDeviceProcAddr(device.handle, "vkGetMemoryFdKHR"));
    // The presence of the variable is what counts, so an empty value or `0` turns presentation off
    // as well.
    const DmabufDecision decision = decideDmabufPresentation(bothExtensions,
        std::getenv("HALCYRUNE_LINUX_NO_DMABUF") != nullptr, device.getMemoryFd != nullptr);
    // Without the extensions the flag is left as it stands (false on a fresh renderer).
    if (bothExtensions)
        device.dmabufPresentation = decision.presentation;
    // Every renderer (a window's, each private one a mode draws with) asks the same device the same
    // question: say the answer once, and again only if it changes.
    static std::mutex reportedLock;
    // Shared by the renderers of the process. It starts empty, so the first `init` to get here
    // reports its state.
    static std::string reportedState;
    {
        // Comparing and storing under one lock keeps two renderers starting together from both
        // reporting the same state.
        const std::lock_guard guard(reportedLock);
        if (reportedState != decision.state) {
            reportedState = decision.state;
            PAL::logLine(stderr, "halcyrune-linux: dma-buf presentation {}", decision.state);
        }
    }

    // Index 0 is valid because exactly one queue was requested from this family.
    vkGetDeviceQueue(device.handle, device.queueFamily, 0, &device.queue);

    VkCommandPoolCreateInfo poolInfo { VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO };
    // Without this flag a single command buffer may not be reset on its own, which `renderClear`
    // does before each recording.
    poolInfo.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    poolInfo.queueFamilyIndex = device.queueFamily;
    if (vkCreateCommandPool(device.handle, &poolInfo, nullptr, &device.commandPool) != VK_SUCCESS) {
        device.commandPool = VK_NULL_HANDLE;
        return false;
    }

    VkCommandBufferAllocateInfo bufferInfo { VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO };
    bufferInfo.commandPool = device.commandPool;
    bufferInfo.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    // One command buffer is reused for successive recordings, so an earlier submission must have
    // finished before it is reset.
    bufferInfo.commandBufferCount = 1;
    if (vkAllocateCommandBuffers(device.handle, &bufferInfo, &device.commandBuffer) != VK_SUCCESS) {
        device.commandBuffer = VK_NULL_HANDLE;
        return false;
    }
    return true;
}

// The GPU must be done with these buffers; `shutdown` settles the frame in flight before calling
// this. Each buffer goes before the memory bound to it, and the memory is unmapped before it is
// freed, so that `mapped` never outlives its mapping.
void VulkanRenderer::destroyInstanceBuffers()
{
    for (VulkanInstanceBuffer& instances : instanceBuffers) {
        destroyHandle(device.handle, instances.buffer, vkDestroyBuffer);
        if (instances.mapped) {
            vkUnmapMemory(device.handle, instances.memory);
            instances.mapped = nullptr;
        }
        destroyHandle(device.handle, instances.memory, vkFreeMemory);
        instances.capacity = 0;
    }
}

// Also cleans up after an `init` that stopped halfway, because the device, pool and instance are
// each tested before being destroyed. The outcome of the settling is ignored, as the teardown has
// to go on either way. Everything made from the device goes before the device, and the device
// before the instance.
void VulkanRenderer::shutdown()
{
    (void)settleFrameInFlight();
    if (device.handle != VK_NULL_HANDLE) {
        destroyInstanceBuffers();
        destroyHandle(device.handle, imageRecordBuffer, vkDestroyBuffer);
        destroyHandle(device.handle, imageRecordMemory, vkFreeMemory);
        imageRecordCapacity = 0;

        // The backdrop pipeline goes here once it exists; then the image textures, the image and overlay
        // pipelines and the image render pass, all drawing into the target's views destroyed next.
        destroyImagePipeline();

        destroyTargetViews();
        destroyRetainedGridImages();

        // The grid pipelines sample the sheets and atlases dropped next.
        destroyGridPipelines();

        dropGlyphCaches();

        destroyTarget();

        if (device.commandPool != VK_NULL_HANDLE) {
            // Frees the command buffer with it.
            vkDestroyCommandPool(device.handle, device.commandPool, nullptr);
            device.commandPool = VK_NULL_HANDLE;
            device.commandBuffer = VK_NULL_HANDLE;
        }
        vkDestroyDevice(device.handle, nullptr);
        device.handle = VK_NULL_HANDLE;
        // A queue belongs to its device and has no destroy call of its own, so clearing the handle
        // is enough.
        device.queue = VK_NULL_HANDLE;
    }
    if (device.instance != VK_NULL_HANDLE) {
        keepDriversMappedUnderLeakChecker();
        vkDestroyInstance(device.instance, nullptr);
        device.instance = VK_NULL_HANDLE;
    }
}

// Drops the glyph images and marks what was derived from them as stale, without building
// replacements itself. Settling the frame and idling the device come first, because Vulkan forbids
// destroying an image that a pending submission still uses.
void VulkanRenderer::rebuildAtlas()
{
    if (device.handle == VK_NULL_HANDLE)
        return;
    (void)settleFrameInFlight();
    (void)vkDeviceWaitIdle(device.handle);
    dropGlyphCaches();
    // The grid sets point at the sheets just dropped; each is written again by the next frame using it.
    grid.mainSetWritten = false;
    grid.proportionalGlyphSetWritten = false;
    grid.proportionalStripSetWritten = false;
    grid.ligatureSetWritten = false;
    // The frame the old glyphs were drawn into can no longer serve as a baseline, and the last frame's
    // glyph records point into the atlas just dropped.
    retainedGrid.baselineValid = false;
    lastFrame.lastGlyphCount = 0;
    lastFrame.lastProportionalGlyphCount = 0;
    lastFrame.lastProportionalStripCount = 0;
    lastFrame.lastLigatureCount = 0;
}

// Callers must have made sure that the GPU no longer uses these images. The GPU objects go first,
// while their owners still exist: an atlas needs the device handle to release them, and calling
// `reset` before `destroy` would lose the handles it holds.
void VulkanRenderer::dropGlyphCaches()
{
    forgetCaretSteps();
    caches.proportionalGlyphSheetImage.destroy(device.handle);
    caches.proportionalStripSheetImage.destroy(device.handle);
    caches.ligatureSheetImage.destroy(device.handle);
    // Either atlas may not exist yet, as when `shutdown` follows an early failure.
    if (caches.colorAtlas)
        caches.colorAtlas->destroy(device.handle);
    if (caches.monoAtlas)
        caches.monoAtlas->destroy(device.handle);
    caches.sheetsCreated = false;
    caches.ligatureSheet.reset();
    caches.proportionalStripSheet.reset();
    caches.proportionalGlyphSheet.reset();
    caches.colorAtlas.reset();
    caches.monoAtlas.reset();
}

// Fills the target with one opaque colour and reads it back, blocking until the GPU is done. The
// frame in flight is settled before anything else, because its command buffer and target are
// reused here. On false, `pixels` must not be taken for this clear.
bool VulkanRenderer::renderClear(uint32_t width, uint32_t height, float red, float green, float blue,
    std::vector<uint8_t>& pixels)
{
    if (!settleFrameInFlight() || device.handle == VK_NULL_HANDLE || width == 0 || height == 0
        || !ensureTarget(width, height))
        return false;
    // The clear overwrites the last frame in the target. The flag drops before recording starts,
    // so a later failure cannot leave it claiming a frame that is gone.
    retainedGrid.targetHoldsLastFrame = false;
    if (vkResetCommandBuffer(device.commandBuffer, 0) != VK_SUCCESS)
        return false;
    VkCommandBufferBeginInfo begin { VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO };
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    if (vkBeginCommandBuffer(device.commandBuffer, &begin) != VK_SUCCESS)
        return false;

    // The old contents may be discarded since the clear covers the whole image. With the previous
    // frame settled there is no earlier write to wait for, hence the empty source access and the
    // top-of-pipe stage.
    const VkImageMemoryBarrier opening = colorImageBarrier(target.image, VK_IMAGE_LAYOUT_UNDEFINED,
        VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0, VK_ACCESS_TRANSFER_WRITE_BIT);
    vkCmdPipelineBarrier(device.commandBuffer, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0,
        0, nullptr, 0, nullptr, 1, &opening);

    const VkClearColorValue colour { { red, green, blue, 1.0f } };
    // Borrows the barrier's range, so the area cleared is exactly the one whose layout was
    // changed.
    vkCmdClearColorImage(device.commandBuffer, target.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &colour, 1,
        &opening.subresourceRange);

    // Makes the clear's writes visible to the readback copy and moves the image to the layout for
    // transfer reads. Without it the copy could run before the clear has finished.
    const VkImageMemoryBarrier closing = colorImageBarrier(target.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
        VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_TRANSFER_READ_BIT);
    vkCmdPipelineBarrier(device.commandBuffer, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0,
        0, nullptr, 0, nullptr, 1, &closing);

    recordReadbackCopy(width, height);
    // The readback is touched only after a successful wait, since before that it may still hold
    // older pixels.
    if (vkEndCommandBuffer(device.commandBuffer) != VK_SUCCESS || !submitAndWait())
        return false;
    return copyReadback(pixels);
}

// The caller owns the returned module and has to destroy it. A missing device, an unreadable file
// and a refused module all give a null handle, with no message.
VkShaderModule VulkanRenderer::loadShader(const char* name) const
{
    if (device.handle == VK_NULL_HANDLE || name == nullptr)
        return VK_NULL_HANDLE;
    std::string path;
    // A configured directory is used alone: a shader missing there is not looked for beside the
    // executable.
    if (switches.shaderDirectory) {
        path = *switches.shaderDirectory + '/' + name;
    } else {
        const std::optional<std::string> link = executableLink();
        path = shaderPath(link ? std::optional<std::string_view>(*link) : std::nullopt, name);
    }

    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return VK_NULL_HANDLE;
    long size = -1;
    if (std::fseek(file, 0, SEEK_END) == 0)
        size = std::ftell(file);
    // SPIR-V is a stream of 32-bit words, so an empty file or a size that is no multiple of 4
    // cannot be a module. A failed seek or `ftell` leaves -1 and is caught here too.
    if (size < 1 || size % 4 != 0 || std::fseek(file, 0, SEEK_SET) != 0) {
        std::fclose(file);
        return VK_NULL_HANDLE;
    }
    // Reading into 32-bit words gives `pCode` the alignment it needs, which a byte buffer would
    // not promise.
    std::vector<uint32_t> words(static_cast<size_t>(size) / 4);
    const size_t read = std::fread(words.data(), 4, words.size(), file);
    std::fclose(file);
    if (read != words.size())
        return VK_NULL_HANDLE;

    VkShaderModuleCreateInfo moduleInfo { VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO };
    // Counted in bytes although `pCode` points to words: a 200-byte file gives 50 words and a
    // `codeSize` of 200.
    moduleInfo.codeSize = static_cast<size_t>(size);
    moduleInfo.pCode = words.data();
    VkShaderModule module = VK_NULL_HANDLE;
    if (vkCreateShaderModule(device.handle, &moduleInfo, nullptr, &module) != VK_SUCCESS)
        return VK_NULL_HANDLE;
    return module;
}

} // namespace Halcyrune::Linux
