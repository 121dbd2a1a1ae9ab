#include "gpu/VulkanRenderer.h"
#include "gpu/VulkanHandles.h"
#include "platform/LibraryPages.h"

#include <dlfcn.h>

#include <cstring>
#include <limits>
#include <string>

namespace Halcyrune::Linux {

void VulkanRenderer::destroyTargetViews()
{
    destroyHandle(device.handle, target.imageFramebuffer, vkDestroyFramebuffer);
    destroyHandle(device.handle, target.gridFramebuffer, vkDestroyFramebuffer);
    destroyHandle(device.handle, target.gridView, vkDestroyImageView);
    target.inputAttachmentWritten = false;
    target.gridFramebufferWidth = 0;
    target.gridFramebufferHeight = 0;
}

namespace {

void destroyRetainedImage(VkDevice device, VulkanRetainedImage& retained)
{
    // The input set stays, to name the next view of this image.
    retained.inputSetWritten = false;
    destroyHandle(device, retained.framebuffer, vkDestroyFramebuffer);
    destroyHandle(device, retained.view, vkDestroyImageView);
    destroyHandle(device, retained.image, vkDestroyImage);
    destroyHandle(device, retained.memory, vkFreeMemory);
}

} // namespace

void VulkanRenderer::destroyRetainedGridImages()
{
    forgetCaretSteps();
    for (VulkanRetainedImage& retained : retainedGrid.retainedImages)
        destroyRetainedImage(device.handle, retained);
    retainedGrid.retainedWidth = 0;
    retainedGrid.retainedHeight = 0;
    retainedGrid.baselineValid = false;
}

void VulkanRenderer::destroyTarget()
{
    destroyExportSlots();
    destroyReadbackBuffer();
    destroyHandle(device.handle, target.image, vkDestroyImage);
    destroyHandle(device.handle, target.memory, vkFreeMemory);
    target.width = 0;
    target.height = 0;
}

void VulkanRenderer::destroyReadbackBuffer()
{
    if (target.readbackMapped) {
        vkUnmapMemory(device.handle, target.readbackMemory);
        target.readbackMapped = nullptr;
    }
    destroyHandle(device.handle, target.readbackBuffer, vkDestroyBuffer);
    destroyHandle(device.handle, target.readbackMemory, vkFreeMemory);
    target.readbackSize = 0;
}

bool VulkanRenderer::releaseIdleMemory()
{
    // A frame in flight is handed back from the buffer by the next call.
    if (device.handle == VK_NULL_HANDLE || pacing.frameInFlight || target.readbackBuffer == VK_NULL_HANDLE)
        return false;
    destroyReadbackBuffer();
    // A new buffer holds no frame for the next call to hand back.
    pacing.lastFrameHeavy = false;
    forgetCaretSteps();
    // The retained image a scroll moves rows into holds nothing the next frame reads.
    destroyRetainedImage(device.handle, retainedGrid.retainedImages[size_t(1 - retainedGrid.currentRetained)]);
    releaseIdleLibraryPages();
    return true;
}

namespace {

// The file name of the library whose code runs the device's commands: the driver, or the first layer
// above it.
std::string commandLibraryName(VkDevice device)
{
    Dl_info info {};
    PFN_vkVoidFunction const submit = vkGetDeviceProcAddr(device, "vkQueueSubmit");
    if (!submit || dladdr(reinterpret_cast<void const*>(submit), &info) == 0 || !info.dli_fname)
        return {};
    std::string_view const path = info.dli_fname;
    return std::string(path.substr(path.rfind('/') + 1));
}

} // namespace

void VulkanRenderer::releaseIdleLibraryPages() const
{
    // The shader compiler of a driver that draws on the processor (lavapipe's LLVM, and the solver it
    // loads) runs only while pipelines are made and first drawn with, yet the tens of megabytes of its
    // code that start-up ran stay resident in the window. The loader also keeps every installed driver it
    // asked for devices, with what their start-up touched. Frames like those already drawn run none of it;
    // what is given up comes back from the file should it run again.
    std::string const driver = commandLibraryName(device.handle);
    (void)PAL::releaseLibraryPages([&](std::string_view file) {
        std::string_view const name = file.substr(file.rfind('/') + 1);
        return PAL::namesLibrary(name, "libLLVM") || PAL::namesLibrary(name, "libz3")
            || (name.starts_with("libvulkan_") && name != driver);
    });
}

bool VulkanRenderer::ensureTarget(uint32_t width, uint32_t height)
{
    if (width == target.width && height == target.height && target.image != VK_NULL_HANDLE)
        return ensureReadbackBuffer();
    if (device.handle == VK_NULL_HANDLE || width > device.maxTargetWidth || height > device.maxTargetHeight)
        return false;

    destroyTarget();
    destroyTargetViews();
    destroyRetainedGridImages();

    VkImageCreateInfo const imageInfo = colorImageInfo(VK_FORMAT_R8G8B8A8_UNORM, width, height,
        VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT
            | VK_IMAGE_USAGE_INPUT_ATTACHMENT_BIT);
    if (vkCreateImage(device.handle, &imageInfo, nullptr, &target.image) != VK_SUCCESS) {
        target.image = VK_NULL_HANDLE;
        return false;
    }

    VkMemoryRequirements imageNeeds;
    vkGetImageMemoryRequirements(device.handle, target.image, &imageNeeds);
    const std::optional<uint32_t> imageType = findMemoryType(device.physical, imageNeeds.memoryTypeBits,
        VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
    if (!imageType)
        return false;
    VkMemoryAllocateInfo imageAllocation { VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO };
    imageAllocation.allocationSize = imageNeeds.size;
    imageAllocation.memoryTypeIndex = *imageType;
    if (vkAllocateMemory(device.handle, &imageAllocation, nullptr, &target.memory) != VK_SUCCESS) {
        target.memory = VK_NULL_HANDLE;
        return false;
    }
    if (vkBindImageMemory(device.handle, target.image, target.memory, 0) != VK_SUCCESS)
        return false;
    target.width = width;
    target.height = height;
    if (ensureReadbackBuffer())
        return true;
    destroyTarget();
    return false;
}

// The buffer the target is read back into, at the target's size. An idle window lets it go; the next
// frame makes it again and copies its own rows into it, and a read of the whole buffer first copies the
// whole target.
bool VulkanRenderer::ensureReadbackBuffer()
{
    if (target.readbackMapped)
        return true;
    destroyReadbackBuffer();
    const uint32_t width = target.width;
    const uint32_t height = target.height;
    target.readbackSize = uint64_t { width } * height * 4;
    VkBufferCreateInfo bufferInfo { VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO };
    bufferInfo.size = target.readbackSize;
    bufferInfo.usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    bufferInfo.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    if (vkCreateBuffer(device.handle, &bufferInfo, nullptr, &target.readbackBuffer) != VK_SUCCESS) {
        target.readbackBuffer = VK_NULL_HANDLE;
        return false;
    }

    // Host-cached memory first: the processor reads every byte of it each frame.
    VkMemoryRequirements bufferNeeds;
    vkGetBufferMemoryRequirements(device.handle, target.readbackBuffer, &bufferNeeds);
    constexpr VkMemoryPropertyFlags visible = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
    constexpr VkMemoryPropertyFlags coherent = VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    constexpr VkMemoryPropertyFlags cached = VK_MEMORY_PROPERTY_HOST_CACHED_BIT;
    const struct {
        VkMemoryPropertyFlags flags;
        bool coherent;
    } preferences[] = { { visible | coherent | cached, true }, { visible | cached, false }, { visible | coherent, true } };
    std::optional<uint32_t> bufferType;
    for (const auto& preference : preferences) {
        bufferType = findMemoryType(device.physical, bufferNeeds.memoryTypeBits, preference.flags);
        if (bufferType) {
            target.readbackCoherent = preference.coherent;
            break;
        }
    }
    if (!bufferType)
        return false;

    VkMemoryAllocateInfo bufferAllocation { VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO };
    bufferAllocation.allocationSize = bufferNeeds.size;
    bufferAllocation.memoryTypeIndex = *bufferType;
    if (vkAllocateMemory(device.handle, &bufferAllocation, nullptr, &target.readbackMemory) != VK_SUCCESS) {
        target.readbackMemory = VK_NULL_HANDLE;
        return false;
    }
    if (vkBindBufferMemory(device.handle, target.readbackBuffer, target.readbackMemory, 0) != VK_SUCCESS)
        return false;
    void* mapped = nullptr;
    if (vkMapMemory(device.handle, target.readbackMemory, 0, VK_WHOLE_SIZE, 0, &mapped) != VK_SUCCESS)
        return false;
    target.readbackMapped = static_cast<uint8_t*>(mapped);
    target.readbackWhole = false;
    return true;
}

void VulkanRenderer::recordReadbackCopy(uint32_t width, uint32_t height)
{
    recordReadbackCopy(width, TargetRows { 0, height });
}

void VulkanRenderer::recordReadbackCopy(uint32_t width, TargetRows rows)
{
    ++lastFrame.readbackWrites;
    if (rows.top == 0 && rows.bottom >= target.height)
        target.readbackWhole = true;
    if (rows.bottom > rows.top) {
        VkBufferImageCopy region {};
        region.bufferOffset = VkDeviceSize(rows.top) * width * 4;
        region.bufferRowLength = 0;
        region.bufferImageHeight = 0;
        region.imageSubresource = { VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1 };
        region.imageOffset = { 0, int32_t(rows.top), 0 };
        region.imageExtent = { width, rows.bottom - rows.top, 1 };
        vkCmdCopyImageToBuffer(device.commandBuffer, target.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
            target.readbackBuffer, 1,
            &region);
    }

    // Waiting for the queue orders the copy before the processor reads, but only a barrier into the
    // host domain makes its writes visible there.
    VkBufferMemoryBarrier toHost { VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER };
    toHost.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    toHost.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
    toHost.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    toHost.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    toHost.buffer = target.readbackBuffer;
    toHost.offset = 0;
    toHost.size = VK_WHOLE_SIZE;
    vkCmdPipelineBarrier(device.commandBuffer, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 0,
        nullptr,
        1, &toHost, 0, nullptr);
}

bool VulkanRenderer::submitAndWait()
{
    VkSubmitInfo submit { VK_STRUCTURE_TYPE_SUBMIT_INFO };
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &device.commandBuffer;
    if (vkQueueSubmit(device.queue, 1, &submit, VK_NULL_HANDLE) != VK_SUCCESS)
        return false;
    return vkQueueWaitIdle(device.queue) == VK_SUCCESS;
}

namespace {

// Read-back rows as the caller keeps them: RGBA as they are, or converted to cairo's words on the way.
void copyReadbackRows(const uint8_t* from, uint8_t* to, uint64_t bytes, Rendering::FramePixelFormat format)
{
    if (format == Rendering::FramePixelFormat::cairo)
        Rendering::premultiplyForCairo(from, reinterpret_cast<uint32_t*>(to), size_t(bytes / 4));
    else
        std::memcpy(to, from, size_t(bytes));
}

} // namespace

bool VulkanRenderer::copyReadback(std::vector<uint8_t>& pixels, const FrameTarget& into)
{
    if (!target.readbackMapped)
        return false;
    // A buffer made since the window was idle holds only the rows copied into it since: the target,
    // which holds the frame, goes into it whole first.
    if (!target.readbackWhole && !readBackTarget(target.width, target.height))
        return false;
    if (!target.readbackCoherent) {
        VkMappedMemoryRange range { VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE };
        range.memory = target.readbackMemory;
        range.offset = 0;
        range.size = VK_WHOLE_SIZE;
        if (vkInvalidateMappedMemoryRanges(device.handle, 1, &range) != VK_SUCCESS)
            return false;
    }
    if (into.beforeDrawingOver)
        into.beforeDrawingOver({ 0, std::numeric_limits<int32_t>::max() });
    pixels.resize(size_t(target.readbackSize));
    copyReadbackRows(target.readbackMapped, pixels.data(), target.readbackSize, into.format);
    lastFrame.copiedRows = { 0, target.height };
    return true;
}

bool VulkanRenderer::copyReadback(std::vector<uint8_t>& pixels, uint32_t width, TargetRows rows, const FrameTarget& into)
{
    const uint64_t rowBytes = uint64_t(width) * 4;
    const bool partial = target.readbackMapped && target.readbackCoherent && pixels.size() == target.readbackSize
        && rows.bottom >= rows.top && uint64_t(rows.bottom) * rowBytes <= target.readbackSize;
    if (!partial)
        return copyReadback(pixels, into);
    if (into.beforeDrawingOver && rows.bottom > rows.top)
        into.beforeDrawingOver({ int32_t(rows.top), int32_t(rows.bottom) });
    // Told of every row, the target may have given the vector other bytes.
    if (pixels.size() != target.readbackSize)
        return copyReadback(pixels, into);
    copyReadbackRows(target.readbackMapped + rows.top * rowBytes, pixels.data() + rows.top * rowBytes,
        (rows.bottom - rows.top) * rowBytes, into.format);
    lastFrame.copiedRows = rows;
    return true;
}

} // namespace Halcyrune::Linux
