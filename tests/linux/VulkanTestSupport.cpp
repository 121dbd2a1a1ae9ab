/*
 * Gives the renderer tests a live Vulkan device and ways to look at what the renderer produced.
 * The fixture asks the loader for a usable device, skips the test when there is none, and
 * otherwise starts the renderer that the helpers take by reference. A test can switch the export
 * slots to host-visible linear images, push a cleared frame through the renderer's output stage,
 * and then read pixels back from a slot or a sampled image. The helpers that record commands use
 * the renderer's own queue, so they are meant to run one after another.
 */
#include "VulkanTestSupport.h"

#include <sys/mman.h>
#include <cstring>
#include <utility>

#include "gpu/VulkanSampledImage.h"
#include <unistd.h>

namespace VulkanTest {

// Works on a short-lived instance of its own. The answer starts as a failure text and is cleared
// when a graphics queue family turns up, so a failed enumeration or an empty device list leaves
// the text standing.
std::optional<std::string> missingDeviceReason()
{
    VkApplicationInfo application { VK_STRUCTURE_TYPE_APPLICATION_INFO };
    application.apiVersion = VK_API_VERSION_1_1;
    VkInstanceCreateInfo info { VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO };
    info.pApplicationInfo = &application;
    VkInstance instance = VK_NULL_HANDLE;
    if (const VkResult result = vkCreateInstance(&info, nullptr, &instance); result != VK_SUCCESS)
        return "no Vulkan instance (vkCreateInstance returned " + std::to_string(result) + ")";
    std::optional<std::string> reason = "no Vulkan device with a graphics queue";
    uint32_t count = 0;
    // The first call only counts; the second fills a vector of that size. The queue families below
    // are read the same way.
    if (vkEnumeratePhysicalDevices(instance, &count, nullptr) == VK_SUCCESS && count > 0) {
        std::vector<VkPhysicalDevice> devices(count);
        vkEnumeratePhysicalDevices(instance, &count, devices.data());
        for (VkPhysicalDevice device : devices) {
            uint32_t families = 0;
            vkGetPhysicalDeviceQueueFamilyProperties(device, &families, nullptr);
            std::vector<VkQueueFamilyProperties> properties(families);
            vkGetPhysicalDeviceQueueFamilyProperties(device, &families, properties.data());
            for (const VkQueueFamilyProperties& family : properties) {
                // A family can have other capabilities beside graphics, so the one bit is tested
                // instead of the whole value.
                if (family.queueFlags & VK_QUEUE_GRAPHICS_BIT)
                    reason.reset();
            }
        }
    }
    vkDestroyInstance(instance, nullptr);
    return reason;
}

// Builds in dependency order: image, memory, binding, descriptor, row layout. Nothing is returned
// on success, the failed step's name otherwise. A failure releases nothing here: what was made so
// far stays in the slot for its owner to release.
std::optional<std::string_view> buildLinearExportSlot(VulkanRenderer& renderer, VulkanRenderer::ExportSlot& slot,
    uint32_t width, uint32_t height, VkDeviceSize& allocationSize)
{
    const VkImageCreateInfo imageInfo = Halcyrune::Linux::exportSlotImageInfo(width, height);
    if (vkCreateImage(renderer.device.handle, &imageInfo, nullptr, &slot.image) != VK_SUCCESS) {
        // Vulkan does not promise a usable handle after a failed create, so the slot is put back
        // to null.
        slot.image = VK_NULL_HANDLE;
        return "step 1";
    }
    VkMemoryRequirements needs;
    // The size can exceed width × height × 4 because of row padding and alignment, so the
    // allocation, the reported size and the descriptor's length all take it from here.
    vkGetImageMemoryRequirements(renderer.device.handle, slot.image, &needs);
    // Host-visible, so that a test can look at what the frame copied into the slot.
    const std::optional<uint32_t> memoryType = Halcyrune::Linux::findMemoryType(renderer.device.physical,
        needs.memoryTypeBits, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
    if (!memoryType)
        return "step 2";
    VkMemoryAllocateInfo allocation { VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO };
    allocation.allocationSize = needs.size;
    allocation.memoryTypeIndex = *memoryType;
    if (vkAllocateMemory(renderer.device.handle, &allocation, nullptr, &slot.memory) != VK_SUCCESS) {
        slot.memory = VK_NULL_HANDLE;
        return "step 3";
    }
    // Written only once the memory exists; the earlier failures leave the caller's value as it
    // was.
    allocationSize = needs.size;
    if (vkBindImageMemory(renderer.device.handle, slot.image, slot.memory, 0) != VK_SUCCESS)
        return "step 4";
    // The file has memory of its own: what the GPU writes to the image does not appear in it.
    const int fd = ::memfd_create("halcyrune-export-slot", MFD_CLOEXEC);
    if (fd < 0)
        return "step 5";
    // Stored before the resize, so that a failing ftruncate still leaves the descriptor in the
    // slot.
    slot.fd = fd;
    if (::ftruncate(fd, static_cast<off_t>(needs.size)) != 0)
        return "step 5";
    // Vulkan defines a row layout that the host can use for a linear image. The pitch may be
    // larger than width × 4, which is why readers must use the stored value.
    const VkImageSubresource subresource { VK_IMAGE_ASPECT_COLOR_BIT, 0, 0 };
    VkSubresourceLayout layout {};
    vkGetImageSubresourceLayout(renderer.device.handle, slot.image, &subresource, &layout);
    slot.rowPitch = static_cast<uint32_t>(layout.rowPitch);
    slot.offset = static_cast<uint32_t>(layout.offset);
    return std::nullopt;
}

bool drawClearFrame(VulkanRenderer& renderer, uint32_t width, uint32_t height, const float rgb[3],
    std::vector<uint8_t>& pixels)
{
    // Must come first: the commands below name the target's image, which has to exist at this
    // size.
    if (!renderer.ensureTarget(width, height))
        return false;
    VkCommandBuffer commands = renderer.device.commandBuffer;
    if (vkResetCommandBuffer(commands, 0) != VK_SUCCESS)
        return false;
    VkCommandBufferBeginInfo begin { VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO };
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    if (vkBeginCommandBuffer(commands, &begin) != VK_SUCCESS)
        return false;
    VkImageMemoryBarrier barrier { VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER };
    barrier.dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    // An undefined old layout lets the driver drop the previous contents, which is fine because
    // the clear overwrites the whole image.
    barrier.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    barrier.newLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
    barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.image = renderer.target.image;
    barrier.subresourceRange = { VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1 };
    vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0,
        nullptr, 0, nullptr, 1, &barrier);
    const VkClearColorValue colour { { rgb[0], rgb[1], rgb[2], 1.0f } };
    vkCmdClearColorImage(commands, renderer.target.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &colour, 1,
        &barrier.subresourceRange);
    // Makes the clear's writes visible to later transfer reads and moves the target to the layout
    // a copy reads from, before the output stage is recorded.
    barrier.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    barrier.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
    barrier.oldLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
    barrier.newLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
    vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0,
        nullptr, 0, nullptr, 1, &barrier);

    // Recorded before the command buffer ends; the returned value links this half to
    // finishFrameOutput, which runs after the GPU is done.
    const VulkanRenderer::FrameOutput output = renderer.recordFrameOutput(width, height);
    if (vkEndCommandBuffer(commands) != VK_SUCCESS)
        return false;
    VkSubmitInfo submit { VK_STRUCTURE_TYPE_SUBMIT_INFO };
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &commands;
    // No fence is passed, so waiting for the idle queue is what guarantees the frame is complete
    // before its output is read.
    if (vkQueueSubmit(renderer.device.queue, 1, &submit, VK_NULL_HANDLE) != VK_SUCCESS
        || vkQueueWaitIdle(renderer.device.queue) != VK_SUCCESS)
        return false;
    return renderer.finishFrameOutput(output, width, height, pixels);
}

// Returns four zero bytes when the memory cannot be mapped, which looks the same as a transparent
// black pixel.
std::array<uint8_t, 4> slotPixel(VulkanRenderer& renderer, uint32_t slot, uint32_t x, uint32_t y)
{
    const VulkanRenderer::ExportSlot& exported = renderer.exportRing.slots[slot];
    void* mapped = nullptr;
    std::array<uint8_t, 4> pixel {};
    if (vkMapMemory(renderer.device.handle, exported.memory, 0, VK_WHOLE_SIZE, 0, &mapped) != VK_SUCCESS)
        return pixel;
    // With an offset of 0 and a row pitch of 256, pixel (3, 2) starts at byte 2 × 256 + 3 × 4 =
    // 524.
    const auto* bytes = static_cast<const uint8_t*>(mapped) + exported.offset + size_t { y } * exported.rowPitch + x * 4;
    std::copy(bytes, bytes + 4, pixel.begin());
    vkUnmapMemory(renderer.device.handle, exported.memory);
    return pixel;
}

std::vector<uint8_t> readBackImage(VulkanRenderer& renderer, VkImage image, uint32_t width, uint32_t height,
    uint32_t bytesPerPixel)
{
    VkDevice device = renderer.device.handle;
    // Widened before multiplying, so large images do not overflow 32 bits. A 10 by 19 image of 4
    // bytes a pixel takes 760 bytes.
    const VkDeviceSize size = VkDeviceSize { width } * height * bytesPerPixel;
    VkBufferCreateInfo bufferInfo { VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO };
    bufferInfo.size = size;
    bufferInfo.usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    bufferInfo.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    VkBuffer buffer = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    std::vector<uint8_t> pixels;
    // Captures by reference, so it sees the handles as they are when it is called and skips those
    // still null.
    const auto release = [&] {
        if (buffer != VK_NULL_HANDLE)
            vkDestroyBuffer(device, buffer, nullptr);
        if (memory != VK_NULL_HANDLE)
            vkFreeMemory(device, memory, nullptr);
    };
    if (vkCreateBuffer(device, &bufferInfo, nullptr, &buffer) != VK_SUCCESS) {
        buffer = VK_NULL_HANDLE;
        return {};
    }
    VkMemoryRequirements needs;
    vkGetBufferMemoryRequirements(device, buffer, &needs);
    const std::optional<uint32_t> memoryType = Halcyrune::Linux::findMemoryType(renderer.device.physical,
        needs.memoryTypeBits, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
    VkMemoryAllocateInfo allocation { VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO };
    allocation.allocationSize = needs.size;
    // The 0 only fills the field: without a memory type the next condition fails before the
    // allocation is tried.
    allocation.memoryTypeIndex = memoryType.value_or(0);
    if (!memoryType || vkAllocateMemory(device, &allocation, nullptr, &memory) != VK_SUCCESS) {
        memory = VK_NULL_HANDLE;
        release();
        return {};
    }
    if (vkBindBufferMemory(device, buffer, memory, 0) != VK_SUCCESS) {
        release();
        return {};
    }

    const bool copied = Halcyrune::Linux::submitOneShot(device, renderer.device.queue, renderer.device.commandPool,
        [&](VkCommandBuffer commands) {
            VkImageMemoryBarrier barrier { VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER };
            barrier.srcAccessMask = VK_ACCESS_SHADER_READ_BIT;
            barrier.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
            // The old layout must match the image's real one, or its contents are not guaranteed
            // to survive the transition.
            barrier.oldLayout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
            barrier.newLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
            barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
            barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
            barrier.image = image;
            barrier.subresourceRange = { VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1 };
            vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0,
                0, nullptr, 0, nullptr, 1, &barrier);
            // The zeroed row length and image height tell Vulkan that the buffer's rows are
            // tightly packed.
            VkBufferImageCopy region {};
            region.imageSubresource = { VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1 };
            region.imageExtent = { width, height, 1 };
            vkCmdCopyImageToBuffer(commands, image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, buffer, 1, &region);
            // Coherent memory still needs this dependency: it makes the copy's writes available to
            // the host once the submission has finished.
            VkBufferMemoryBarrier toHost { VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER };
            toHost.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
            toHost.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
            toHost.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
            toHost.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
            toHost.buffer = buffer;
            toHost.size = VK_WHOLE_SIZE;
            vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 0, nullptr,
                1, &toHost, 0, nullptr);
            // Swapping the layouts turns the first barrier round, returning the image to shader
            // reading.
            std::swap(barrier.oldLayout, barrier.newLayout);
            barrier.srcAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
            barrier.dstAccessMask = VK_ACCESS_SHADER_READ_BIT;
            vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, 0,
                0, nullptr, 0, nullptr, 1, &barrier);
            return true;
        });
    void* mapped = nullptr;
    // Only the requested size is copied out; the allocation itself may be larger.
    if (copied && vkMapMemory(device, memory, 0, size, 0, &mapped) == VK_SUCCESS) {
        const auto* bytes = static_cast<const uint8_t*>(mapped);
        pixels.assign(bytes, bytes + size);
        vkUnmapMemory(device, memory);
    }
    release();
    return pixels;
}

std::vector<std::string> linesStartingWith(const std::string& text, std::string_view prefix)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        // A last line without a newline ends at the text's end. "a\n\nb" gives "a", "" and "b",
        // while a final newline adds no empty line.
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        // A line shorter than the prefix compares unequal, and an empty prefix matches every line.
        if (line.compare(0, prefix.size(), prefix) == 0)
            lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

// The skip returns from here before the renderer is touched, and GoogleTest then leaves out the
// test body.
void VulkanRendererTest::SetUp()
{
    if (const std::optional<std::string> reason = missingDeviceReason())
        GTEST_SKIP() << *reason;
    ::testing::internal::CaptureStderr();
    const bool ready = renderer.init();
    // Collected before the assertion, so capturing has ended and the text can explain a failed
    // start.
    initOutput = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ready) << initOutput;
}

// GoogleTest runs this after a skip or a failed init too, so shutdown has to cope with a renderer
// that never came up.
void VulkanRendererTest::TearDown()
{
    renderer.shutdown();
}

// Only sets the builder and the flag; no slot is made until the renderer calls the builder.
void VulkanRendererTest::useLinearExportSlots()
{
    renderer.switches.exportSlotBuilder = buildLinearExportSlot;
    renderer.device.dmabufPresentation = true;
}

} // namespace VulkanTest
