/*
 * Tests the ring of three images whose memory is handed to a consumer as dma-buf descriptors. A
 * frame drawn with an export requested claims a free slot and leaves behind a duplicated
 * descriptor and a release token; the slot stays held until that token comes back through
 * `releaseExportedFrame`. When no export is requested or none is possible, the pixels are read
 * back instead. A token carries the ring's generation, which changes whenever the ring is torn
 * down, so that late releases cannot touch a newer ring.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

#include "VulkanTestSupport.h"

using Halcyrune::Linux::VulkanRenderer;
using VulkanTest::drawClearFrame;
using VulkanTest::linesStartingWith;
using VulkanTest::slotPixel;

namespace {

constexpr float teal[3] = { 0.0f, 0.5f, 0.5f };
// Half intensity is 0.5 x 255 = 127.5, expected as 128; alpha is opaque.
constexpr std::array<uint8_t, 4> tealBytes { 0, 128, 128, 255 };
constexpr const char* ringFullLine = "halcyrune-linux: dma-buf ring full; this frame reads back";

// F_GETFD changes nothing and fails only for a number that is not open. A closed number that has
// since been given out again would also read as open.
bool isOpen(int fd)
{
    return ::fcntl(fd, F_GETFD) != -1;
}

// Keeps every descriptor that `exportFrame` receives and closes it in TearDown, so a test that
// stops early leaks none. The descriptors in the ring's own slots belong to the renderer and are
// not listed here.
class ExportRingTest : public VulkanTest::VulkanRendererTest {
protected:
    void SetUp() override
    {
        VulkanRendererTest::SetUp();
        // A skip or a fatal failure only returns from the base SetUp, so it has to be checked here
        // before the renderer is used.
        if (IsSkipped() || HasFatalFailure())
            return;
        // Done before the first export, because that export is what builds the slots.
        useLinearExportSlots();
    }

    void TearDown() override
    {
        for (int fd : takenDescriptors)
            ::close(fd);
        VulkanRendererTest::TearDown();
    }

    // One frame asking for an export; returns the exported frame, taking ownership of its descriptor.
    std::optional<VulkanRenderer::ExportedFrame> exportFrame(uint32_t width, uint32_t height)
    {
        // Five marker bytes fit neither outcome: an exported frame empties the buffer, and a
        // read-back fills it with whole pixels. A buffer left untouched therefore shows.
        pixels.assign(5, 1);
        // A request covers one frame, so it is made again on each call.
        // UnrequestedFramesReadBackAndLeaveTheRing draws after an export without asking again and
        // gets a read-back.
        renderer.exportRing.requested = true;
        EXPECT_TRUE(drawClearFrame(renderer, width, height, teal, pixels));
        std::optional<VulkanRenderer::ExportedFrame> frame = renderer.exportRing.frame;
        // Taken out as a consumer would, so that an old frame cannot be mistaken for the next
        // call's result.
        renderer.exportRing.frame.reset();
        if (frame)
            takenDescriptors.push_back(frame->fd);
        return frame;
    }

    // Equal handles before and after a frame suggest that the ring was kept. A driver may reuse
    // the value of a destroyed handle, so the tests look at the generation as well.
    std::array<VkImage, 3> slotImages() const
    {
        return { renderer.exportRing.slots[0].image, renderer.exportRing.slots[1].image,
            renderer.exportRing.slots[2].image };
    }

    std::array<bool, 3> heldSlots() const
    {
        return { renderer.exportSlotHeld(0), renderer.exportSlotHeld(1), renderer.exportSlotHeld(2) };
    }

    void expectRingEmpty() const
    {
        for (const VulkanRenderer::ExportSlot& slot : renderer.exportRing.slots) {
            EXPECT_EQ(slot.image, VK_NULL_HANDLE);
            EXPECT_EQ(slot.memory, VK_NULL_HANDLE);
            // The empty value is -1 because 0 is a valid descriptor.
            EXPECT_EQ(slot.fd, -1);
        }
        EXPECT_EQ(renderer.exportRing.width, 0u);
        EXPECT_EQ(renderer.exportRing.height, 0u);
    }

    // Checks that the last frame came back as pixels and was not exported. After `exportFrame` the
    // frame has already been taken out, so there the caller's own EXPECT_FALSE on the result is
    // what rules out an export.
    void expectReadBack(uint32_t width, uint32_t height) const
    {
        EXPECT_FALSE(renderer.exportRing.frame);
        ASSERT_EQ(pixels.size(), size_t { width } * height * 4);
        // Looking at the last pixel shows that the copy reached the end of the image.
        const size_t last = pixels.size() - 4;
        EXPECT_EQ((std::array<uint8_t, 4> { pixels[last], pixels[last + 1], pixels[last + 2], pixels[last + 3] }),
            tealBytes);
    }

    // A retained grid image of the target's size, as the frame recording makes them.
    void makeRetainedImage(uint32_t width, uint32_t height)
    {
        const VkImageCreateInfo info = Halcyrune::Linux::colorImageInfo(VK_FORMAT_R8G8B8A8_UNORM, width, height,
            VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT);
        auto& retained = renderer.retainedGrid.retainedImages[0];
        ASSERT_EQ(vkCreateImage(renderer.device.handle, &info, nullptr, &retained.image), VK_SUCCESS);
        VkMemoryRequirements needs;
        vkGetImageMemoryRequirements(renderer.device.handle, retained.image, &needs);
        const auto memoryType = Halcyrune::Linux::findMemoryType(renderer.device.physical, needs.memoryTypeBits,
            VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
        ASSERT_TRUE(memoryType);
        VkMemoryAllocateInfo allocation { VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO };
        allocation.allocationSize = needs.size;
        allocation.memoryTypeIndex = *memoryType;
        ASSERT_EQ(vkAllocateMemory(renderer.device.handle, &allocation, nullptr, &retained.memory), VK_SUCCESS);
        ASSERT_EQ(vkBindImageMemory(renderer.device.handle, retained.image, retained.memory, 0), VK_SUCCESS);
        // The size and the valid mark are set by hand so that `ensureTarget` finds a baseline it
        // has to drop. From here the image and its memory are the renderer's to destroy.
        renderer.retainedGrid.retainedWidth = static_cast<int32_t>(width);
        renderer.retainedGrid.retainedHeight = static_cast<int32_t>(height);
        renderer.retainedGrid.baselineValid = true;
    }

    std::vector<uint8_t> pixels;
    std::vector<int> takenDescriptors;
};

} // namespace

TEST_F(ExportRingTest, FirstExportBuildsTheRingAndNewSizesRebuildIt)
{
    const uint32_t generation = renderer.exportRing.generation.load();
    const auto first = exportFrame(800, 600);
    ASSERT_TRUE(first);
    // An exported frame leaves no pixels, so an empty buffer goes with a frame that was not read
    // back.
    EXPECT_TRUE(pixels.empty());
    EXPECT_EQ(renderer.exportRing.width, 800u);
    EXPECT_EQ(renderer.exportRing.height, 600u);
    // The ring was emptied once before it was built.
    const uint32_t built = renderer.exportRing.generation.load();
    EXPECT_EQ(built, generation + 1);
    for (const VulkanRenderer::ExportSlot& slot : renderer.exportRing.slots) {
        EXPECT_NE(slot.image, VK_NULL_HANDLE);
        EXPECT_GE(slot.fd, 0);
    }
    EXPECT_EQ(first->width, 800u);
    EXPECT_EQ(first->height, 600u);
    EXPECT_EQ(first->stride, renderer.exportRing.slots[0].rowPitch);
    // The driver may pad rows, so the stride is at least 800 x 4 = 3200 bytes and may be more.
    EXPECT_GE(first->stride, 800u * 4);
    EXPECT_EQ(first->offset, renderer.exportRing.slots[0].offset);
    // The upper 32 bits hold the generation and the lower 32 the slot, which is 0 here and adds
    // nothing.
    EXPECT_EQ(first->releaseToken, uint64_t { built } << 32);
    EXPECT_TRUE(isOpen(first->fd));
    // The frame carries a duplicate, so the taker can close it while the slot keeps its own.
    EXPECT_NE(first->fd, renderer.exportRing.slots[0].fd);
    EXPECT_EQ((heldSlots()), (std::array<bool, 3> { true, false, false }));
    EXPECT_EQ(slotPixel(renderer, 0, 0, 0), tealBytes);
    // The far corner comes out right only if the row pitch and offset are right as well.
    EXPECT_EQ(slotPixel(renderer, 0, 799, 599), tealBytes);

    // The same size again reuses the slots and claims the next free one.
    const auto images = slotImages();
    const auto second = exportFrame(800, 600);
    ASSERT_TRUE(second);
    EXPECT_EQ(slotImages(), images);
    EXPECT_EQ(renderer.exportRing.generation.load(), built);
    // The shift binds tighter than `|`, so this is slot 1 in the low half and the generation above
    // it.
    EXPECT_EQ(second->releaseToken, 1 | uint64_t { built } << 32);

    // One pixel wider: the old ring is torn down and three new slots are built.
    const auto third = exportFrame(801, 600);
    ASSERT_TRUE(third);
    EXPECT_EQ(renderer.exportRing.generation.load(), built + 1);
    EXPECT_EQ(renderer.exportRing.width, 801u);
    EXPECT_EQ(third->releaseToken, uint64_t { built + 1 } << 32);
    EXPECT_EQ((heldSlots()), (std::array<bool, 3> { true, false, false }));
    for (const VulkanRenderer::ExportSlot& slot : renderer.exportRing.slots)
        EXPECT_NE(slot.image, VK_NULL_HANDLE);
    EXPECT_EQ(slotPixel(renderer, 0, 800, 599), tealBytes);
    // The taker still owns the descriptors of the old ring's frames.
    EXPECT_TRUE(isOpen(first->fd));
}

TEST_F(ExportRingTest, ReleasesFreeOnlyTheirOwnSlotOfTheCurrentRing)
{
    // The change of height on the next export tears this ring down, so this token names slot 0 of
    // a generation that is gone.
    const auto stale = exportFrame(64, 48);
    ASSERT_TRUE(stale);
    const auto current = exportFrame(64, 40);
    ASSERT_TRUE(current);
    const auto next = exportFrame(64, 40);
    ASSERT_TRUE(next);
    ASSERT_EQ((heldSlots()), (std::array<bool, 3> { true, true, false }));

    const uint64_t generation = current->releaseToken >> 32;
    // Four tokens that must free nothing: slot 0 of the old ring, slot 3 just past the end, the
    // largest slot number that fits, and slot 2, which exists but is not held.
    for (const uint64_t token : { stale->releaseToken, uint64_t { 3 } | generation << 32,
             uint64_t { 0xffffffff } | generation << 32, uint64_t { 2 } | generation << 32 }) {
        renderer.releaseExportedFrame(token);
        EXPECT_EQ((heldSlots()), (std::array<bool, 3> { true, true, false })) << std::hex << token;
    }
    renderer.releaseExportedFrame(current->releaseToken);
    EXPECT_EQ((heldSlots()), (std::array<bool, 3> { false, true, false }));
    // A second release of the same token changes nothing, nor does it touch a descriptor.
    renderer.releaseExportedFrame(current->releaseToken);
    EXPECT_EQ((heldSlots()), (std::array<bool, 3> { false, true, false }));
    EXPECT_TRUE(isOpen(current->fd));
    EXPECT_TRUE(isOpen(renderer.exportRing.slots[0].fd));
    // The freed slot is the one the next frame claims.
    const auto reused = exportFrame(64, 40);
    ASSERT_TRUE(reused);
    // A token names a slot and a ring, not a frame, so using the slot again within the same ring
    // gives the same token.
    EXPECT_EQ(reused->releaseToken, current->releaseToken);
}

TEST_F(ExportRingTest, FullRingReadsBackAndSaysSoOnce)
{
    for (int frame = 0; frame < 3; ++frame)
        ASSERT_TRUE(exportFrame(40, 30));
    ::testing::internal::CaptureStderr();
    // All three slots are held, so this fourth frame falls back to a read-back; the fifth does so
    // too, but without a second message.
    EXPECT_FALSE(exportFrame(40, 30));
    expectReadBack(40, 30);
    EXPECT_FALSE(exportFrame(40, 30));
    expectReadBack(40, 30);
    const std::string output = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(linesStartingWith(output, "halcyrune-linux:"), std::vector<std::string> { ringFullLine });
    // A full ring is a passing state, so export stays on and resumes as soon as a slot is
    // released.
    EXPECT_TRUE(renderer.device.dmabufPresentation);

    // Builds the token of slot 1 by hand. With slots 0 and 2 still held, the next frame can claim
    // only that one.
    renderer.releaseExportedFrame(uint64_t { 1 } | uint64_t { renderer.exportRing.generation.load() } << 32);
    const auto freed = exportFrame(40, 30);
    ASSERT_TRUE(freed);
    EXPECT_EQ(freed->releaseToken & 0xffffffff, 1u);
}

TEST_F(ExportRingTest, RefusedMappingTurnsExportOffAndReadsBack)
{
    struct Probe {
        int calls = 0;
        uint64_t sizes[3] {};
    } probe;
    renderer.switches.importProbeContext = &probe;
    // The lambda captures nothing and reaches its state through the context pointer, so `probe`
    // has to outlive the frames drawn below.
    renderer.switches.importProbe = [](void* context, int32_t fd, uint64_t size) {
        auto& seen = *static_cast<Probe*>(context);
        seen.sizes[seen.calls] = size;
        // Accepts the first mapping and refuses the second, so the build fails partway and what it
        // had already made must be undone.
        return ++seen.calls != 2 && fd >= 0;
    };
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(exportFrame(32, 16));
    expectReadBack(32, 16);
    EXPECT_FALSE(exportFrame(32, 16));
    expectReadBack(32, 16);
    const std::string output = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(linesStartingWith(output, "halcyrune-linux:"),
        std::vector<std::string> {
            "halcyrune-linux: dma-buf presentation off: the export image could not be built (import mapping refused)" });
    // The count stays at 2 after the second frame: once refused, the ring is not tried again.
    EXPECT_EQ(probe.calls, 2);
    // At least 32 x 16 x 4 = 2048 bytes; the allocation may be larger through padding and
    // alignment.
    EXPECT_GE(probe.sizes[0], uint64_t { 32 } * 16 * 4);
    EXPECT_FALSE(renderer.device.dmabufPresentation);
    expectRingEmpty();
}

TEST_F(ExportRingTest, UnrequestedFramesReadBackAndLeaveTheRing)
{
    // Before any export: nothing is built for a read-back.
    pixels.clear();
    ASSERT_TRUE(drawClearFrame(renderer, 24, 12, teal, pixels));
    expectReadBack(24, 12);
    expectRingEmpty();

    const auto held = exportFrame(24, 12);
    ASSERT_TRUE(held);
    // Puts the taken frame back so that the next draw, which asks for no export, has one to clear.
    // Its descriptor is already listed for TearDown.
    renderer.exportRing.frame = held; // an exported frame nobody took
    const auto images = slotImages();
    const uint32_t generation = renderer.exportRing.generation.load();
    ASSERT_TRUE(drawClearFrame(renderer, 24, 12, teal, pixels));
    expectReadBack(24, 12);
    EXPECT_EQ(slotImages(), images);
    EXPECT_EQ(renderer.exportRing.generation.load(), generation);
    // A read-back frame neither claims a slot nor frees the one that the earlier export still
    // holds.
    EXPECT_EQ((heldSlots()), (std::array<bool, 3> { true, false, false }));
}

TEST_F(ExportRingTest, FailedDuplicateReadsTheFrameBackInstead)
{
    ASSERT_TRUE(exportFrame(20, 10));
    // Slot 1 is next; its descriptor cannot be duplicated.
    const int slotDescriptor = renderer.exportRing.slots[1].fd;
    // Duplicating -1 fails, which brings about the error without disturbing the real descriptor.
    renderer.exportRing.slots[1].fd = -1;
    EXPECT_FALSE(exportFrame(20, 10));
    // Put back so that the renderer still has it to close when the ring is torn down.
    renderer.exportRing.slots[1].fd = slotDescriptor;
    expectReadBack(20, 10);
    EXPECT_FALSE(renderer.device.dmabufPresentation);
    // Slot 1 must not stay held, since no token for it was handed out that could ever release it.
    EXPECT_EQ((heldSlots()), (std::array<bool, 3> { true, false, false }));
    // Later frames read back without touching the ring.
    EXPECT_FALSE(exportFrame(20, 10));
    expectReadBack(20, 10);
    EXPECT_EQ((heldSlots()), (std::array<bool, 3> { true, false, false }));
}

TEST_F(ExportRingTest, NewTargetSizeDropsTheRingAndRetainedImages)
{
    ASSERT_TRUE(exportFrame(48, 24));
    ASSERT_NO_FATAL_FAILURE(makeRetainedImage(48, 24));
    const VkImage retained = renderer.retainedGrid.retainedImages[0].image;
    const auto images = slotImages();
    const VkImage target = renderer.target.image;

    // Asking for the size already in use must keep the target, the retained image and the ring.
    ASSERT_TRUE(renderer.ensureTarget(48, 24));
    EXPECT_EQ(renderer.target.image, target);
    EXPECT_EQ(renderer.retainedGrid.retainedImages[0].image, retained);
    EXPECT_TRUE(renderer.retainedGrid.baselineValid);
    EXPECT_EQ(slotImages(), images);
    EXPECT_EQ((heldSlots()), (std::array<bool, 3> { true, false, false }));

    const uint32_t generation = renderer.exportRing.generation.load();
    // One row taller is enough to replace the target, and everything made for the old size goes
    // with it.
    ASSERT_TRUE(renderer.ensureTarget(48, 25));
    EXPECT_EQ(renderer.retainedGrid.retainedImages[0].image, VK_NULL_HANDLE);
    EXPECT_EQ(renderer.retainedGrid.retainedImages[0].memory, VK_NULL_HANDLE);
    EXPECT_EQ(renderer.retainedGrid.retainedWidth, 0);
    EXPECT_FALSE(renderer.retainedGrid.baselineValid);
    expectRingEmpty();
    // Tearing the ring down advances the generation even though no new ring is built yet, so
    // tokens from the old one are stale at once.
    EXPECT_EQ(renderer.exportRing.generation.load(), generation + 1);
    EXPECT_EQ((heldSlots()), (std::array<bool, 3> { false, false, false }));
    // 48 x 25 x 4 = 4800 bytes, the new height included.
    EXPECT_EQ(renderer.target.readbackSize, uint64_t { 48 } * 25 * 4);
}

TEST_F(ExportRingTest, ReleasesRacingRebuildsNeverFreeTheNewRing)
{
    // Each frame alternates the size, so each one tears the ring down and claims slot 0 of a new one,
    // while another thread releases the previous frame's token, now stale, as a compositor would.
    std::atomic<uint64_t> mailbox { 0 };
    // Counts finished releases, which lets the drawing thread wait until a token it posted has
    // been dealt with.
    std::atomic<int> released { 0 };
    std::atomic<bool> done { false };
    std::thread compositor([&] {
        int seen = 0;
        while (!done.load()) {
            // Takes the token and empties the mailbox in one atomic step, so each token is
            // released once.
            const uint64_t token = mailbox.exchange(0);
            if (token == 0) {
                std::this_thread::yield();
                continue;
            }
            // Clears the marker bit to give back the original token, whose own bit 63 is zero
            // while the generation is below 2^31.
            renderer.releaseExportedFrame(token & ~(uint64_t { 1 } << 63));
            // Stored only after the release has returned, so a thread that sees the new count
            // knows the call is over.
            released.store(++seen);
        }
    });

    constexpr int frames = 300;
    // Failures are counted rather than asserted: ASSERT would return while the thread is still
    // joinable, and destroying it then ends the program.
    int failures = 0;
    for (int frame = 0; frame < frames && failures == 0; ++frame) {
        // Widths alternate between 8 and 9, so no frame can reuse the ring before it.
        const auto exported = exportFrame(8 + frame % 2, 8);
        if (!exported) {
            ++failures;
            break;
        }
        // Frame 0 has no earlier token. At frame n, n tokens have been posted, so the wait below
        // is for n releases. Waiting also means that the mailbox is empty before the next token is
        // stored.
        if (frame > 0) {
            // The release of the previous frame overlaps this frame's rebuild; once it is done, the
            // slot this frame claimed must still be held.
            while (released.load() < frame)
                std::this_thread::yield();
            if (!renderer.exportSlotHeld(0))
                ++failures;
        }
        // Bit 63 keeps a token of slot 0 from reading as an empty mailbox.
        mailbox.store(exported->releaseToken | uint64_t { 1 } << 63);
        ::close(exported->fd);
        // The descriptor was closed just above, so TearDown must not close its number again, which
        // may by then belong to something else.
        takenDescriptors.pop_back();
    }
    done.store(true);
    // The thread uses the renderer and this function's locals, so it has to end before either goes
    // away.
    compositor.join();
    EXPECT_EQ(failures, 0);
}
