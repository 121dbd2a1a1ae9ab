// The mono atlas's slot count against the screen it serves, and the coverage sheets' and colour atlas's
// uploads on a device of the test's own: whole and banded copies, refused ranges, and the rule that only
// the commit after a completed submission publishes an image's layout.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include <vulkan/vulkan.h>

#include "selftests/SelfTestModes.h"
#include "selftests/SelfTest.h"
#include "gpu/VulkanColorGlyphAtlas.h"
#include "gpu/VulkanCoverageSheet.h"
#include "gpu/VulkanGlyphAtlas.h"
#include "platform/Log.h"
#include "rendering/UnifontRasterizer.h"

namespace Halcyrune::App {

// Builds atlases that differ only in the number of screen cells and compares their slot counts. No
// device is created for it.
int runSmokeAtlasCapacity(ModeCall const&)
{
    CheckList checks("smoke-atlas-capacity");
    Rendering::UnifontRasterizer face(1, 0, 0);
    auto slotsFor = [&](int32_t screenCells) {
        // The atlas is a temporary that ends with this statement; only its slot count is kept.
        return Linux::VulkanGlyphAtlas(8, 16, face, 16384, screenCells).slotCount();
    };
    int32_t const unmeasured = slotsFor(0);
    checks.check(unmeasured > 0, "an atlas with no screen measurement still has slots");
    int32_t const measured = slotsFor(10000);
    // The text says what went wrong when the check fails, while the condition is what must hold.
    checks.check(measured > unmeasured, "a measured screen does not enlarge the atlas");
    // Growth alone would not do: 10000 cells can show 10000 different glyphs, so the count has to
    // reach that number.
    checks.check(measured >= 10000, "the atlas cannot hold one screenful, so a screen of distinct glyphs draws blanks");
    int32_t const larger = slotsFor(24000);
    checks.check(larger > measured, "a larger screen does not enlarge the atlas further");
    return checks.finish();
}

namespace {

// The test's own device: the first physical device and its first queue family that can transfer.
struct SheetDevice {
    // Null means not created. The destructor relies on it, so open may stop at any step and leave
    // the rest to be cleaned up.
    VkInstance instance = VK_NULL_HANDLE;
    // Owned by the instance, as the queue is by the device, so neither is destroyed on its own.
    VkPhysicalDevice physical = VK_NULL_HANDLE;
    VkDevice device = VK_NULL_HANDLE;
    VkQueue queue = VK_NULL_HANDLE;
    uint32_t family = 0;
    VkCommandPool pool = VK_NULL_HANDLE;

    // Destroys in the reverse order of creation, since the pool belongs to the device and the
    // device to the instance.
    ~SheetDevice()
    {
        if (pool)
            vkDestroyCommandPool(device, pool, nullptr);
        if (device)
            vkDestroyDevice(device, nullptr);
        if (instance)
            vkDestroyInstance(instance, nullptr);
    }

    // Nothing, or the reason of the SKIP line.
    char const* open()
    {
        VkApplicationInfo application {VK_STRUCTURE_TYPE_APPLICATION_INFO};
        application.apiVersion = VK_API_VERSION_1_1;
        VkInstanceCreateInfo instanceInfo {VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
        instanceInfo.pApplicationInfo = &application;
        if (vkCreateInstance(&instanceInfo, nullptr, &instance) != VK_SUCCESS) {
            // Put back to null so that the destructor doesn't act on whatever a failed call left
            // in the handle.
            instance = VK_NULL_HANDLE;
            return "no Vulkan instance";
        }
        // One entry is asked for, so a machine with several devices answers VK_INCOMPLETE. That
        // still fills in the first one and is accepted below.
        uint32_t count = 1;
        VkResult const listed = vkEnumeratePhysicalDevices(instance, &count, &physical);
        if ((listed != VK_SUCCESS && listed != VK_INCOMPLETE) || count == 0 || !physical)
            return "no Vulkan device";
        uint32_t families = 0;
        // The first call only gets the number of families, the second fills the array of that
        // size.
        vkGetPhysicalDeviceQueueFamilyProperties(physical, &families, nullptr);
        std::vector<VkQueueFamilyProperties> properties(families);
        vkGetPhysicalDeviceQueueFamilyProperties(physical, &families, properties.data());
        bool found = false;
        for (uint32_t i = 0; i < families && !found; ++i) {
            if (properties[i].queueFlags & VK_QUEUE_TRANSFER_BIT) {
                family = i;
                found = true;
            }
        }
        // The instance already exists here; the destructor releases it.
        if (!found)
            return "no transfer queue";
        float const priority = 1.0f;
        VkDeviceQueueCreateInfo queueInfo {VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
        queueInfo.queueFamilyIndex = family;
        // A single queue, which is why index 0 is the one fetched below.
        queueInfo.queueCount = 1;
        queueInfo.pQueuePriorities = &priority;
        VkDeviceCreateInfo deviceInfo {VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
        deviceInfo.queueCreateInfoCount = 1;
        deviceInfo.pQueueCreateInfos = &queueInfo;
        if (vkCreateDevice(physical, &deviceInfo, nullptr, &device) != VK_SUCCESS) {
            device = VK_NULL_HANDLE;
            return "no logical device";
        }
        vkGetDeviceQueue(device, family, 0, &queue);
        return nullptr;
    }

    // Separate from open, so a missing pool is a failed check while a missing device only skips
    // the test. Needs the device that open made.
    bool createPool()
    {
        VkCommandPoolCreateInfo poolInfo {VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
        // Lets a buffer be reset by itself, which begin does each time it reuses one.
        poolInfo.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
        poolInfo.queueFamilyIndex = family;
        if (vkCreateCommandPool(device, &poolInfo, nullptr, &pool) != VK_SUCCESS) {
            pool = VK_NULL_HANDLE;
            return false;
        }
        return true;
    }

    // Returns a null handle on failure, so callers test the handle. The caller frees the buffer to
    // the pool.
    VkCommandBuffer allocate() const
    {
        VkCommandBufferAllocateInfo info {VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
        info.commandPool = pool;
        info.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
        info.commandBufferCount = 1;
        VkCommandBuffer buffer = VK_NULL_HANDLE;
        return vkAllocateCommandBuffers(device, &info, &buffer) == VK_SUCCESS ? buffer : VK_NULL_HANDLE;
    }

    // Resetting first throws away anything recorded before, which is how a recording gets
    // abandoned in the batch test. The buffer must not be in use by the device, which
    // submitAndWait ensures by waiting.
    static bool begin(VkCommandBuffer buffer)
    {
        VkCommandBufferBeginInfo info {VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
        info.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
        return vkResetCommandBuffer(buffer, 0) == VK_SUCCESS && vkBeginCommandBuffer(buffer, &info) == VK_SUCCESS;
    }

    // Waits for the whole queue to go idle instead of using a fence. On true the work is complete,
    // so the buffer may be reset and the results read.
    bool submitAndWait(VkCommandBuffer buffer) const
    {
        VkSubmitInfo submit {VK_STRUCTURE_TYPE_SUBMIT_INFO};
        submit.commandBufferCount = 1;
        submit.pCommandBuffers = &buffer;
        return vkQueueSubmit(queue, 1, &submit, VK_NULL_HANDLE) == VK_SUCCESS && vkQueueWaitIdle(queue) == VK_SUCCESS;
    }

    // The image's pixels, copied out of SHADER_READ_ONLY_OPTIMAL and back.
    bool readBackSheet(VkImage image, uint32_t width, uint32_t height, uint32_t bytesPerPixel,
        std::vector<uint8_t>& out) const
    {
        // Widened before multiplying, so the product is formed in 64 bits.
        VkDeviceSize const size = VkDeviceSize(width) * height * bytesPerPixel;
        // The output has its full size, filled with zeros, even when the function fails later. Its
        // size alone therefore doesn't show success; the return value does.
        out.assign(size, 0);
        if (!image || size == 0)
            return false;
        VkBufferCreateInfo bufferInfo {VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
        bufferInfo.size = size;
        bufferInfo.usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT;
        bufferInfo.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
        VkBuffer buffer = VK_NULL_HANDLE;
        if (vkCreateBuffer(device, &bufferInfo, nullptr, &buffer) != VK_SUCCESS)
            return false;
        VkMemoryRequirements requirements;
        vkGetBufferMemoryRequirements(device, buffer, &requirements);
        VkPhysicalDeviceMemoryProperties memory;
        vkGetPhysicalDeviceMemoryProperties(physical, &memory);
        // Coherent memory needs no explicit invalidation before the host reads it.
        VkMemoryPropertyFlags const wanted
            = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
        uint32_t type = UINT32_MAX;
        for (uint32_t i = 0; i < memory.memoryTypeCount && type == UINT32_MAX; ++i) {
            // Bit i of memoryTypeBits says whether the buffer may live in memory type i. Both
            // wanted properties must be there, not just one, and the first match ends the loop.
            if ((requirements.memoryTypeBits & (1u << i)) && (memory.memoryTypes[i].propertyFlags & wanted) == wanted)
                type = i;
        }
        VkMemoryAllocateInfo allocation {VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
        allocation.allocationSize = requirements.size;
        allocation.memoryTypeIndex = type;
        VkDeviceMemory bufferMemory = VK_NULL_HANDLE;
        // The missing type is tested first, so the allocation is not attempted with an invalid
        // index. The buffer has no memory yet and is destroyed alone.
        if (type == UINT32_MAX || vkAllocateMemory(device, &allocation, nullptr, &bufferMemory) != VK_SUCCESS) {
            vkDestroyBuffer(device, buffer, nullptr);
            return false;
        }
        vkBindBufferMemory(device, buffer, bufferMemory, 0);

        VkCommandBuffer const commands = allocate();
        bool recorded = false;
        if (commands && begin(commands)) {
            VkImageMemoryBarrier barrier {VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
            barrier.srcAccessMask = VK_ACCESS_SHADER_READ_BIT;
            barrier.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
            // The image has to be in this layout already, so an upload must have completed before
            // a read back.
            barrier.oldLayout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
            barrier.newLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
            barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
            barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
            barrier.image = image;
            barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
            vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0,
                0, nullptr, 0, nullptr, 1, &barrier);
            // Zero row length and image height mean tightly packed rows, so the buffer matches a
            // mirror of width times bytes per pixel without padding.
            VkBufferImageCopy copy {};
            copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
            copy.imageExtent = {width, height, 1};
            vkCmdCopyImageToBuffer(commands, image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, buffer, 1, &copy);
            // Swapping the access masks and layouts turns the barrier around, which puts the image
            // back into the layout the next upload or read back expects.
            std::swap(barrier.srcAccessMask, barrier.dstAccessMask);
            std::swap(barrier.oldLayout, barrier.newLayout);
            vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, 0,
                0, nullptr, 0, nullptr, 1, &barrier);
            recorded = vkEndCommandBuffer(commands) == VK_SUCCESS && submitAndWait(commands);
        }
        if (commands)
            vkFreeCommandBuffers(device, pool, 1, &commands);
        void* mapped = nullptr;
        // Mapping is skipped unless the copy was submitted and finished, so stale buffer contents
        // are not taken for pixels.
        bool const read = recorded && vkMapMemory(device, bufferMemory, 0, size, 0, &mapped) == VK_SUCCESS;
        if (read) {
            std::memcpy(out.data(), mapped, size);
            vkUnmapMemory(device, bufferMemory);
        }
        vkDestroyBuffer(device, buffer, nullptr);
        vkFreeMemory(device, bufferMemory, nullptr);
        return read;
    }
};

// At one byte per pixel the sheet holds 96 * 64 = 6144 bytes, the size checked after the first
// read back.
constexpr int sheetWidth = 96;
constexpr int sheetHeight = 64;

// Row 1, column 2 gives 13 with shift 0 and 103 with shift 90. The two shifts differ by 90 modulo
// 256 at every position, so an old byte can't pass for a new one. Neighbouring rows differ by 7,
// which shows rows copied to the wrong place.
std::vector<uint8_t> sheetPattern(int shift)
{
    std::vector<uint8_t> pattern(std::size_t(sheetWidth) * sheetHeight);
    for (int r = 0; r < sheetHeight; ++r)
        for (int c = 0; c < sheetWidth; ++c)
            pattern[std::size_t(r) * sheetWidth + c] = uint8_t((7 * r + 3 * c + shift) % 256);
    return pattern;
}

// Whether a colour sheet read back from the device holds its mirror in the rows of the slots written so
// far; the other rows were never sent and hold whatever the device left there.
bool writtenColourRowsMatch(Linux::VulkanColorGlyphAtlas const& colour, std::vector<uint8_t> const& read)
{
    std::span<const uint8_t> const mirror = colour.pixels();
    // Tested before the subspans below, which are cut from both buffers with the same offsets.
    if (read.size() != mirror.size())
        return false;
    Linux::VulkanColorGlyphAtlas::Band const written = colour.writtenBand();
    // Four bytes per pixel, as in the read back of the colour sheet.
    size_t const pitch = size_t(colour.atlasWidth()) * 4;
    size_t const first = size_t(written.firstRow) * pitch;
    size_t const length = size_t(written.rowCount) * pitch;
    return std::ranges::equal(std::span(read).subspan(first, length), mirror.subspan(first, length));
}

// Recorded uploads of sheet B and the colour atlas, abandoned, replaced, and completed in one submission.
void checkBatchedUploads(SheetDevice const& gpu, CheckList& checks, std::vector<uint8_t> const& mirror)
{
    Linux::VulkanCoverageSheet sheet;
    Rendering::UnifontRasterizer face(1, 0, 0);
    Linux::VulkanColorGlyphAtlas colour(face, 16);
    // The single & evaluates both sides, so the second sheet is created even if the first fails.
    bool const created = sheet.create(gpu.device, gpu.physical, sheetWidth, sheetHeight)
        & colour.create(gpu.device, gpu.physical);
    checks.check(created, "batched sheets created");
    VkCommandBuffer const commands = gpu.allocate();
    checks.check(commands != VK_NULL_HANDLE, "batch command buffer allocated");
    if (commands && created) {
        // The steps run in a lambda so that an early return still reaches the freeing and
        // destroying below.
        [&] {
            // Reports the steps that can no longer run as failed, so a stop early in the sequence
            // shows up in their checks as well. The checks on uploaded add a failure only if the
            // flag is set.
            auto replacementFailed = [&] {
                checks.check(false, "empty replacement completed");
                if (sheet.uploaded)
                    checks.check(false, "empty replacement committed an abandoned copy");
                checks.check(false, "both sheet uploads recorded");
                if (sheet.uploaded)
                    checks.check(false, "batch recording published an incomplete image layout");
                checks.check(false, "both sheets completed in one submission");
            };
            // This recording is never ended or submitted; it exists to show that recording alone
            // leaves uploaded false.
            if (!SheetDevice::begin(commands) || !sheet.recordUpload(gpu.device, commands, mirror, 0, sheetHeight)) {
                checks.check(false, "discarded upload recorded");
                checks.check(!sheet.uploaded, "recording published an unsubmitted image layout");
                replacementFailed();
                return;
            }
            checks.check(!sheet.uploaded, "recording published an unsubmitted image layout");
            // The recording is abandoned: reset away and replaced by an empty one, which is submitted.
            if (!SheetDevice::begin(commands) || !sheet.recordUpload(gpu.device, commands, mirror, 0, 0)
                || vkEndCommandBuffer(commands) != VK_SUCCESS || !gpu.submitAndWait(commands)) {
                replacementFailed();
                return;
            }
            // Read before the commit, so the check below can tell a flag set too early from one
            // set by didUpload.
            bool const publishedBefore = sheet.uploaded;
            // The submitted buffer held no rows to copy. Committing it must not publish the layout
            // on the strength of the earlier recording, whose copy never ran.
            sheet.didUpload();
            checks.check(!publishedBefore && !sheet.uploaded, "empty replacement committed an abandoned copy");

            // Both sheets go into the same command buffer, so a single submission completes them.
            if (!SheetDevice::begin(commands) || !sheet.recordUpload(gpu.device, commands, mirror, 0, sheetHeight)
                || !colour.recordUpload(gpu.device, commands)) {
                checks.check(false, "both sheet uploads recorded");
                checks.check(!sheet.uploaded, "batch recording published an incomplete image layout");
                checks.check(false, "both sheets completed in one submission");
                return;
            }
            checks.check(!sheet.uploaded, "batch recording published an incomplete image layout");
            if (vkEndCommandBuffer(commands) != VK_SUCCESS || !gpu.submitAndWait(commands)) {
                checks.check(false, "both sheets completed in one submission");
                return;
            }
            // Waiting for the device is not enough to change the flag; the commit in the next step
            // has to do it.
            checks.check(!sheet.uploaded, "completion bypassed the upload commit");
            // Called only after submitAndWait succeeded, since the commit states that the copies
            // have run.
            sheet.didUpload();
            colour.didUpload();
            checks.check(sheet.uploaded, "completed upload did not publish its image layout");
            std::vector<uint8_t> read;
            // The whole mirror was recorded, so all rows are compared, unlike the colour atlas
            // below.
            checks.check(gpu.readBackSheet(sheet.image(), sheetWidth, sheetHeight, 1, read) && read == mirror,
                "batched coverage differs from its mirror");
            checks.check(gpu.readBackSheet(colour.gpuImage().image, uint32_t(colour.atlasWidth()),
                              uint32_t(colour.atlasHeight()), 4, read)
                    && writtenColourRowsMatch(colour, read),
                "batched color differs from its mirror");
        }();
    }
    // Reached on each path through the lambda. Sheets and buffer are released here, while the
    // device still exists.
    if (commands)
        vkFreeCommandBuffers(gpu.device, gpu.pool, 1, &commands);
    colour.destroy(gpu.device);
    sheet.destroy(gpu.device);
}

// Uploads the colour atlas once in full and once after a single glyph was drawn, then compares the
// rows written so far with the mirror.
void checkColourSheet(SheetDevice const& gpu, CheckList& checks)
{
    Rendering::UnifontRasterizer face(1, 0, 0);
    Linux::VulkanColorGlyphAtlas colour(face, 16);
    // A device that can't create the colour sheet skips this part with a log line instead of
    // failing the test.
    if (!colour.create(gpu.device, gpu.physical)) {
        PAL::logLine(stdout, "smoke-coverage-sheet: colour sheet not created (skipped)");
        colour.destroy(gpu.device);
        return;
    }
    checks.check(colour.slotSize() > 0 && colour.atlasWidth() > 0 && colour.atlasHeight() > 0,
        "the colour sheet reports an extent");
    checks.check(colour.upload(gpu.device, gpu.queue, gpu.pool), "the whole colour sheet uploaded");
    // A failed check does not stop the function, so a slot size of 0 has to be kept out of the
    // division.
    int32_t const perRow = colour.slotSize() > 0 ? colour.atlasWidth() / colour.slotSize() : 0;
    checks.check(perRow >= 1, "the colour sheet has a slot grid");
    uint32_t const smiling = 0x1F600;
    // Counted row by row, the slot lies past two full rows: with 4 slots per row it is slot 9. The
    // second upload thus has to carry rows away from the top of the sheet.
    colour.rasteriseColorGlyph(&smiling, 1, 2 * perRow + 1);
    checks.check(colour.upload(gpu.device, gpu.queue, gpu.pool), "the colour band uploaded");
    std::vector<uint8_t> read;
    if (!gpu.readBackSheet(
            colour.gpuImage().image, uint32_t(colour.atlasWidth()), uint32_t(colour.atlasHeight()), 4, read))
        checks.check(false, "the colour sheet read back");
    else
        checks.check(writtenColourRowsMatch(colour, read),
            "the colour sheet does not hold its mirror after a band upload");
    colour.destroy(gpu.device);
}

} // namespace

// Runs the whole-sheet copy, the band copy and the refused ranges in turn on one sheet, then hands
// over to the batched and colour checks, which make sheets of their own.
int runSmokeCoverageSheet(ModeCall const&)
{
    CheckList checks("smoke-coverage-sheet");
    // Declared before the sheet and closed by its destructor on return, so sheets must be
    // destroyed explicitly before that.
    SheetDevice gpu;
    // A machine without a usable device returns 0, the same as a pass, and the log line tells the
    // two apart.
    if (char const* const missing = gpu.open()) {
        PAL::logLine(stdout, "smoke-coverage-sheet: SKIP ({})", missing);
        return 0;
    }
    checks.check(gpu.createPool(), "command pool");

    Linux::VulkanCoverageSheet sheet;
    checks.check(sheet.create(gpu.device, gpu.physical, sheetWidth, sheetHeight), "sheet created");
    std::vector<uint8_t> mirror = sheetPattern(0);
    // Keeps the bytes of the first upload, which the rows outside the band must still show after
    // the second.
    std::vector<uint8_t> const first = mirror;
    checks.check(sheet.upload(gpu.device, gpu.queue, gpu.pool, mirror, 0, sheetHeight), "the whole sheet uploaded");
    std::vector<uint8_t> read;
    checks.check(gpu.readBackSheet(sheet.image(), sheetWidth, sheetHeight, 1, read), "the sheet read back");
    checks.check(read.size() == 6144 && read == mirror, "a whole-sheet upload did not leave the sheet holding the mirror");

    // The mirror changes in every row, but only rows 32 to 47 are sent. A copy that sent too much
    // would therefore show outside the band.
    mirror = sheetPattern(90);
    checks.check(sheet.upload(gpu.device, gpu.queue, gpu.pool, mirror, 32, 16), "the band uploaded");
    checks.check(
        gpu.readBackSheet(sheet.image(), sheetWidth, sheetHeight, 1, read), "the sheet read back after the band");
    // A read back of the wrong size makes both results false, and the loop below then doesn't
    // index into it.
    bool bandHolds = read.size() == mirror.size();
    bool outsideHolds = bandHolds;
    for (int r = 0; r < sheetHeight && read.size() == mirror.size(); ++r) {
        auto const row = std::span(read).subspan(std::size_t(r) * sheetWidth, sheetWidth);
        // The end is exclusive: 16 rows from row 32 stop before row 48.
        bool const inBand = r >= 32 && r < 48;
        std::vector<uint8_t> const& wanted = inBand ? mirror : first;
        bool const same = std::equal(row.begin(), row.end(), wanted.begin() + std::ptrdiff_t(r) * sheetWidth);
        (inBand ? bandHolds : outsideHolds) &= same;
    }
    checks.check(bandHolds, "the copied band does not hold the new bytes");
    checks.check(outsideHolds, "a band copy disturbed rows outside it");

    // Row 63 exists, but 63 + 16 = 79 is past the 64 rows, so the end of the range has to be
    // tested and not just its start.
    checks.check(!sheet.upload(gpu.device, gpu.queue, gpu.pool, mirror, 63, 16), "a range past the sheet was accepted");
    checks.check(!sheet.upload(gpu.device, gpu.queue, gpu.pool, mirror, -1, 16), "a negative first row was accepted");
    // No rows is a valid request that succeeds without work, unlike the two ranges before it.
    checks.check(sheet.upload(gpu.device, gpu.queue, gpu.pool, mirror, 0, 0), "an empty range was refused");

    // Both further parts allocate command buffers, so they are left out without a pool; the failed
    // pool check has already been recorded.
    if (gpu.pool)
        checkBatchedUploads(gpu, checks, mirror);
    sheet.destroy(gpu.device);
    if (gpu.pool)
        checkColourSheet(gpu, checks);
    return checks.finish();
}

} // namespace Halcyrune::App
