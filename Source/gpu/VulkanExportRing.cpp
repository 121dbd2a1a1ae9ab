/*
 * Hands finished frames out as dma-buf descriptors through a small ring of exportable images, or
 * copies their pixels to the read-back buffer when that is not possible. recordFrameOutput
 * consumes a one-shot request, rebuilds the ring if the size changed, claims a free slot and
 * records the copy; after the submission has been waited for, finishFrameOutput publishes the
 * frame for takeExportedFrame. The slot stays claimed until its token reaches
 * releaseExportedFrame. A busy entry is 0 when free and otherwise carries the claiming generation,
 * so tokens from a destroyed ring match nothing.
 */
#include "gpu/VulkanRenderer.h"
#include "gpu/VulkanHandles.h"

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <limits>
#include <sys/mman.h>
#include <unistd.h>

#include "platform/Log.h"

namespace Halcyrune::Linux {

namespace {

// Lies just above the 32-bit generation, so a claim differs from 0, the free value, even in
// generation 0. Generation 5 gives 0x100000005.
constexpr uint64_t claimedBit = uint64_t { 1 } << 32;

uint64_t claimedIn(uint32_t generation)
{
    return claimedBit | generation;
}

// The compositor imports the descriptor by mapping it; a descriptor that cannot be mapped here would
// only fail later, inside GTK, with the frame already lost.
bool descriptorMaps(int fd, uint64_t size)
{
    void* mapping = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    if (mapping == MAP_FAILED)
        return false;
    return ::munmap(mapping, size) == 0;
}

VkSubresourceLayout colourLayout(VkDevice device, VkImage image)
{
    const VkImageSubresource subresource { VK_IMAGE_ASPECT_COLOR_BIT, 0, 0 };
    VkSubresourceLayout layout {};
    vkGetImageSubresourceLayout(device, image, &subresource, &layout);
    return layout;
}

} // namespace

// Returns nothing on success, otherwise a label for the step that failed. Whatever was made before
// the failure stays in the slot, and rebuildExportRing has destroyExportSlots free it.
std::optional<std::string_view> VulkanRenderer::buildDmabufExportSlot(VulkanRenderer& renderer, ExportSlot& slot,
    uint32_t width, uint32_t height, VkDeviceSize& allocationSize)
{
    const VkDevice device = renderer.device.handle;

    VkExternalMemoryImageCreateInfo external { VK_STRUCTURE_TYPE_EXTERNAL_MEMORY_IMAGE_CREATE_INFO };
    external.handleTypes = VK_EXTERNAL_MEMORY_HANDLE_TYPE_DMA_BUF_BIT_EXT;
    VkImageCreateInfo imageInfo = exportSlotImageInfo(width, height);
    imageInfo.pNext = &external;
    if (vkCreateImage(device, &imageInfo, nullptr, &slot.image) != VK_SUCCESS) {
        // Vulkan does not define the output handle after a failure, so null tells the cleanup that
        // there is no image.
        slot.image = VK_NULL_HANDLE;
        return "step 1";
    }

    VkMemoryRequirements needs;
    vkGetImageMemoryRequirements(device, slot.image, &needs);
    std::optional<uint32_t> memoryType = findMemoryType(renderer.device.physical, needs.memoryTypeBits,
        VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
    // Device-local memory is only a preference: with no such type among the allowed bits, one with
    // any properties will do.
    if (!memoryType)
        memoryType = findMemoryType(renderer.device.physical, needs.memoryTypeBits, 0);
    if (!memoryType)
        return "step 2";

    VkExportMemoryAllocateInfo exportInfo { VK_STRUCTURE_TYPE_EXPORT_MEMORY_ALLOCATE_INFO };
    exportInfo.handleTypes = VK_EXTERNAL_MEMORY_HANDLE_TYPE_DMA_BUF_BIT_EXT;
    VkMemoryDedicatedAllocateInfo dedicated { VK_STRUCTURE_TYPE_MEMORY_DEDICATED_ALLOCATE_INFO };
    // The chain runs allocation, dedicated, export. The memory belongs to this one image, which
    // some drivers demand before they export it.
    dedicated.pNext = &exportInfo;
    dedicated.image = slot.image;
    VkMemoryAllocateInfo allocation { VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO };
    allocation.pNext = &dedicated;
    allocation.allocationSize = needs.size;
    allocation.memoryTypeIndex = *memoryType;
    if (vkAllocateMemory(device, &allocation, nullptr, &slot.memory) != VK_SUCCESS) {
        slot.memory = VK_NULL_HANDLE;
        return "step 3";
    }
    allocationSize = needs.size;

    if (vkBindImageMemory(device, slot.image, slot.memory, 0) != VK_SUCCESS)
        return "step 4";

    VkMemoryGetFdInfoKHR fdInfo { VK_STRUCTURE_TYPE_MEMORY_GET_FD_INFO_KHR };
    fdInfo.memory = slot.memory;
    fdInfo.handleType = VK_EXTERNAL_MEMORY_HANDLE_TYPE_DMA_BUF_BIT_EXT;
    int fd = -1;
    // The entry point belongs to an extension and may be null. The descriptor reaches slot.fd only
    // on success, so cleanup closes nothing that was not obtained.
    if (!renderer.device.getMemoryFd || renderer.device.getMemoryFd(device, &fdInfo, &fd) != VK_SUCCESS || fd < 0)
        return "step 5";
    slot.fd = fd;

    const VkSubresourceLayout layout = colourLayout(device, slot.image);
    slot.rowPitch = static_cast<uint32_t>(layout.rowPitch);
    slot.offset = static_cast<uint32_t>(layout.offset);
    return std::nullopt;
}

// Frames already handed out carry duplicates of the descriptors, which keep the dma-buf alive by
// themselves; closing slot.fd drops only the ring's own reference.
void VulkanRenderer::destroyExportSlots()
{
    // First, so that every token handed out for the old ring stops matching.
    exportRing.generation.fetch_add(1);
    for (uint32_t index = 0; index < exportSlotCount; ++index) {
        ExportSlot& slot = exportRing.slots[index];
        if (slot.fd >= 0)
            ::close(slot.fd);
        destroyHandle(device.handle, slot.image, vkDestroyImage);
        destroyHandle(device.handle, slot.memory, vkFreeMemory);
        slot = ExportSlot {};
        exportRing.busy[index].store(0);
    }
    exportRing.width = 0;
    exportRing.height = 0;
}

std::optional<VulkanRenderer::ExportedFrame> VulkanRenderer::takeExportedFrame()
{
    std::optional<ExportedFrame> frame = std::move(exportRing.frame);
    // Moving from an optional leaves it engaged, so without the reset a second call would hand out
    // the same frame again.
    exportRing.frame.reset();
    return frame;
}

void VulkanRenderer::releaseExportedFrame(uint64_t token)
{
    const uint64_t slot = token & 0xffffffffu;
    const auto generation = static_cast<uint32_t>(token >> 32);
    if (slot >= exportSlotCount)
        return;
    // The slot is freed only if it is still claimed in the token's generation. Token
    // 0x0000000500000002 names slot 2 and expects 0x100000005 there; after a rebuild the
    // generation is 6 and the late release changes nothing.
    uint64_t expected = claimedIn(generation);
    exportRing.busy[slot].compare_exchange_strong(expected, 0);
}

bool VulkanRenderer::exportSlotHeld(uint32_t slot) const
{
    return slot < exportSlotCount && exportRing.busy[slot].load() != 0;
}

// All or nothing: if one slot cannot be built or mapped, the whole ring is destroyed and dma-buf
// presentation goes off, so later frames read back instead of trying again.
bool VulkanRenderer::rebuildExportRing(uint32_t width, uint32_t height)
{
    // An empty ring has handed out no token of the current generation: emptying it again would only
    // spend a generation.
    const bool empty = std::all_of(exportRing.slots.begin(), exportRing.slots.end(), [](const ExportSlot& slot) {
        return slot.image == VK_NULL_HANDLE && slot.memory == VK_NULL_HANDLE && slot.fd < 0;
    });
    if (!empty)
        destroyExportSlots();
    for (ExportSlot& slot : exportRing.slots) {
        VkDeviceSize allocationSize = 0;
        std::optional<std::string_view> failure
            = switches.exportSlotBuilder(*this, slot, width, height, allocationSize);
        if (!failure) {
            const bool maps = switches.importProbe
                ? switches.importProbe(switches.importProbeContext, slot.fd, allocationSize)
                : descriptorMaps(slot.fd, allocationSize);
            if (!maps)
                failure = "import mapping refused";
        }
        if (failure) {
            PAL::logLine(stderr, "halcyrune-linux: dma-buf presentation off: the export image could not be built ({})",
                *failure);
            destroyExportSlots();
            device.dmabufPresentation = false;
            return false;
        }
    }
    // Recorded only once all slots stand, because recordFrameOutput takes a matching size as a
    // sign of a complete ring.
    exportRing.width = width;
    exportRing.height = height;
    return true;
}

std::optional<uint32_t> VulkanRenderer::claimExportSlot()
{
    const uint64_t claim = claimedIn(exportRing.generation.load());
    for (uint32_t index = 0; index < exportSlotCount; ++index) {
        // Set afresh for each slot, since a failed exchange overwrites it with the value found;
        // carried over, it could match and steal a held slot.
        uint64_t expected = 0;
        if (exportRing.busy[index].compare_exchange_strong(expected, claim))
            return index;
    }
    return std::nullopt;
}

void VulkanRenderer::recordExportCopy(const ExportSlot& slot, uint32_t width, uint32_t height)
{
    // The undefined old layout discards what the slot held, which is fine because the copy covers
    // the whole image.
    const VkImageMemoryBarrier opening = colorImageBarrier(slot.image, VK_IMAGE_LAYOUT_UNDEFINED,
        VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0, VK_ACCESS_TRANSFER_WRITE_BIT);
    vkCmdPipelineBarrier(device.commandBuffer, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0,
        0, nullptr, 0, nullptr, 1, &opening);

    VkImageCopy region {};
    region.srcSubresource = { VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1 };
    region.dstSubresource = { VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1 };
    region.extent = { width, height, 1 };
    vkCmdCopyImage(device.commandBuffer, target.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, slot.image,
        VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);

    // Makes the copied pixels available to readers outside this command buffer and leaves the
    // image in the general layout.
    const VkImageMemoryBarrier closing = colorImageBarrier(slot.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
        VK_IMAGE_LAYOUT_GENERAL, VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_MEMORY_READ_BIT);
    vkCmdPipelineBarrier(device.commandBuffer, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 0,
        nullptr, 0, nullptr, 1, &closing);
}

VulkanRenderer::FrameOutput VulkanRenderer::recordFrameOutput(uint32_t width, uint32_t height)
{
    retainedGrid.targetHoldsLastFrame = false;
    return recordFrameOutput(width, height, TargetRows { 0, height });
}

VulkanRenderer::FrameOutput VulkanRenderer::recordFrameOutput(uint32_t width, uint32_t height, TargetRows rows)
{
    const bool requested = exportRing.requested;
    // Cleared whether or not the export succeeds, so a request covers one frame. A frame nobody
    // took is dropped here as well.
    exportRing.requested = false;
    exportRing.frame.reset();

    if (device.dmabufPresentation && requested) {
        // Slot 0 can speak for the ring because a rebuild completes all slots or none. A ring of
        // 800x600 serves an 800x600 frame as it is, while 801x600 rebuilds it.
        const bool ringReady = (exportRing.width == width && exportRing.height == height
            && exportRing.slots[0].image != VK_NULL_HANDLE)
            || rebuildExportRing(width, height);
        if (ringReady) {
            if (const std::optional<uint32_t> slot = claimExportSlot()) {
                recordExportCopy(exportRing.slots[*slot], width, height);
                return { *slot };
            }
            if (!exportRing.fullLogged) {
                exportRing.fullLogged = true;
                PAL::logLine(stderr, "halcyrune-linux: dma-buf ring full; this frame reads back");
            }
        }
    }
    recordReadbackCopy(width, rows);
    return {};
}

// Reuses the frame's command buffer, which must no longer be pending; renderGrid gets here only
// after waiting for the queue.
bool VulkanRenderer::readBackTarget(uint32_t width, uint32_t height)
{
    if (vkResetCommandBuffer(device.commandBuffer, 0) != VK_SUCCESS)
        return false;
    VkCommandBufferBeginInfo begin { VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO };
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    if (vkBeginCommandBuffer(device.commandBuffer, &begin) != VK_SUCCESS)
        return false;
    recordReadbackCopy(width, height);
    return vkEndCommandBuffer(device.commandBuffer) == VK_SUCCESS && submitAndWait();
}

bool VulkanRenderer::finishFrameOutput(const FrameOutput& output, uint32_t width, uint32_t height,
    std::vector<uint8_t>& pixels, TargetRows changed, const FrameTarget& into)
{
    if (output.exportSlot) {
        const uint32_t slot = *output.exportSlot;
        // The consumer gets its own close-on-exec descriptor, and the slot keeps the original for
        // later frames.
        const int duplicate = ::fcntl(exportRing.slots[slot].fd, F_DUPFD_CLOEXEC, 0);
        if (duplicate >= 0) {
            ExportedFrame frame;
            frame.fd = duplicate;
            frame.width = width;
            frame.height = height;
            frame.stride = exportRing.slots[slot].rowPitch;
            frame.offset = exportRing.slots[slot].offset;
            // Slot in the low half, generation in the high half, as releaseExportedFrame takes it
            // apart. The generation is the one claimed under, since nothing rebuilds the ring
            // between claim and finish in renderGrid.
            frame.releaseToken = slot | (uint64_t { exportRing.generation.load() } << 32);
            exportRing.frame = frame;
            if (into.beforeDrawingOver)
                into.beforeDrawingOver({ 0, std::numeric_limits<int32_t>::max() });
            // Empty pixels go with an exported frame, whose content is reached through the
            // descriptor.
            pixels.clear();
            return true;
        }
        // Failing the frame here would give up the GPU renderer for the run over a descriptor: the
        // target still holds the frame, so hand it over as bytes and stop exporting.
        exportRing.busy[slot].store(0);
        device.dmabufPresentation = false;
        if (!readBackTarget(width, height))
            return false;
        return copyReadback(pixels, into);
    }
    return copyReadback(pixels, width, changed, into);
}

} // namespace Halcyrune::Linux
