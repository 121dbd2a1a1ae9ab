/*
 * Keeps one terminal's image placements in step with the host's list. An image counts as held only
 * while its slot still matches the record made when it was installed, and that test drives both
 * the count of missing bytes and the choice of placements. Installing clears the terminal's
 * placements and rebuilds them from the host list, the bindings and the records, so these must be
 * current first. Moving to another replica carries the images over if the target's budget allows,
 * then rebuilds the placements there.
 */
#include "protocol/ImageReplica.h"

#include "media/ImageStore.h"
#include "text/CellGrid.h"
#include "vt/Terminal.h"

#include <algorithm>
#include <utility>

namespace Halcyrune::Protocol::Sync {

namespace {

std::uint64_t imageByteLimit(const Terminal& terminal)
{
    // A negative budget counts as zero, since a plain cast would turn it into a huge limit.
    return static_cast<std::uint64_t>(std::max<std::int64_t>(terminal.imageByteBudget, 0));
}

// The placement fields apart from the image they show.
bool samePlacementFields(const Image::TerminalImagePlacement& a, const Image::TerminalImagePlacement& b)
{
    return hasSamePlacementGeometry(a, b) && a.placementId == b.placementId && a.hasPlacementId == b.hasPlacementId
        && a.cursorPolicy == b.cursorPolicy;
}

// Whether the store could hold this placement of this image in this terminal: in use and naming the
// image, on one of the two screens, starting inside the screen's columns and above its bottom, not
// yet scrolled out of the history, and offset less than a cell when the cell size is known. Frame
// building trusts installed placements, so a host placement outside these is not installed.
bool placementFits(const Terminal& terminal, const Image::TerminalImage& image, const Image::TerminalImagePlacement& entry)
{
    if (entry.used != 1 || entry.imageId != image.id || entry.screen > 1)
        return false;
    if (entry.column >= terminal.columns || entry.row >= terminal.rows)
        return false;
    // Rows above the screen are negative. With a scrollback limit of 100, a three-row placement at
    // row -103 ends at -100 and is refused, while one at -102 still has a row in reach.
    if (entry.row + Image::placementRowExtent(terminal, entry) <= -terminal.scrollbackLimit)
        return false;
    const VT::PixelSize cell = terminal.windowFacts.cellPixelSize;
    if ((cell.width > 0 && entry.offsetX >= cell.width) || (cell.height > 0 && entry.offsetY >= cell.height))
        return false;
    return true;
}

} // namespace

const std::uint8_t* displayedPixels(const Image::TerminalImage& slot)
{
    const unsigned shown = slot.currentFrame;
    // Both bounds are tested before the frame is indexed; a frame that is absent or has no pixels
    // falls back to the base picture.
    if (shown < Image::framesPerImage && shown < slot.frameCount && slot.frames[shown].present == 1
        && slot.frames[shown].pixels)
        return slot.frames[shown].pixels;
    return slot.pixels;
}

std::uint64_t slotSignature(const Image::TerminalImage& slot)
{
    // Packs the format into bits 0 to 7, the frame into 8 to 19, the height from 20 and the width
    // from 40. Sides of at most 16384 need 15 bits, so the fields do not overlap.
    const std::uint64_t shape = ((std::uint64_t {slot.currentFrame} << 8) & 0xFFF00) | (std::uint64_t {slot.width} << 40)
                              | (std::uint64_t {slot.height} << 20) | (slot.format & 0xFF);
    // The multiplier is odd, so different byte counts give different products even after wrapping,
    // and a change of byte count alone always changes the result.
    return shape ^ (std::uint64_t {slot.byteCount} * 0x9E3779B97F4A7C15ull);
}

int ImageReplica::slotHolding(const ImageBinding& binding) const
{
    if (!terminal)
        return -1;
    for (int k = 0; k < Image::imageSlotCount; ++k) {
        const Image::TerminalImage& slot = terminal->imageSlots[k];
        const ImageSlotRecord& record = slotRecords[static_cast<std::size_t>(k)];
        // The recorded pixel address is only compared, never read, so it may outlive its buffer.
        // Any mismatch means the slot was reused or altered since it was recorded, and the image
        // then counts as missing.
        if (slot.used == 1 && slot.id == binding.number && record.identity == binding.identity
            && displayedPixels(slot) == record.pixels && slotSignature(slot) == record.signature)
            return k;
    }
    return -1;
}

bool ImageReplica::holds(const ImageBinding& binding) const { return slotHolding(binding) >= 0; }

std::optional<std::uint64_t> ImageReplica::bytesToInstall(const ImageAssetIdentity& identity) const
{
    if (!identity.valid() || bindingCount == 0)
        return std::nullopt;
    std::optional<std::uint64_t> missing;
    for (std::size_t b = 0; b < bindingCount; ++b) {
        if (!(bindings[b].identity == identity))
            continue;
        // Each binding needs its own copy, even of the same asset. Two bindings of a 20000-byte
        // image with one held give 20000; with both held the result is 0, which differs from the
        // empty result for an asset no binding names.
        missing = missing.value_or(0) + (holds(bindings[b]) ? 0 : identity.pixelBytes());
    }
    return missing;
}

void ImageReplica::clearRecords()
{
    slotRecords = {};
    placementRecords = {};
}

void ImageReplica::moveTo(ImageReplica& target)
{
    // Moving onto itself would otherwise wipe the lists at the end.
    if (&target == this)
        return;
    if (terminal && target.terminal) {
        // When the target's budget cannot take everything, both terminals drop their images and
        // records rather than keep a part. The bindings still move, so the images then count as
        // missing.
        if (imageByteLimit(*target.terminal) < Image::totalBytes(terminal)) {
            Image::disposeAllImages(*terminal);
            Image::disposeAllImages(*target.terminal);
            clearRecords();
            target.clearRecords();
        } else {
            Image::ContentKeeper keeper(*terminal);
            keeper.restoreInto(*target.terminal);
            // The records keep their slot indexes and pixel addresses, so an image still counts as
            // held only if the target's slot at the same index shows the same buffer.
            target.slotRecords = slotRecords;
            target.placementRecords = placementRecords;
            clearRecords();
        }
    }
    target.bindings = bindings;
    target.bindingCount = std::exchange(bindingCount, 0);
    target.hostPlacements = hostPlacements;
    target.hostPlacementCount = std::exchange(hostPlacementCount, 0);
    bindings = {};
    hostPlacements = {};
    // Runs last because it reads the bindings, host placements and records just handed over.
    target.installPlacements();
}

void ImageReplica::installPlacements()
{
    if (!terminal)
        return;
    Terminal& t = *terminal;
    std::fill(std::begin(t.imagePlacements), std::end(t.imagePlacements), Image::TerminalImagePlacement {});
    int installed = 0;
    const auto install = [&](const Image::TerminalImage& image, const Image::TerminalImagePlacement& entry) {
        // Each host placement installs at most one entry, and refused ones leave no gap, so the
        // used entries stay packed at the front.
        if (placementFits(t, image, entry))
            t.imagePlacements[installed++] = entry;
    };
    const auto bindingsEnd = bindings.begin() + static_cast<std::ptrdiff_t>(bindingCount);
    for (std::size_t p = 0; p < hostPlacementCount && bindingCount != 0; ++p) {
        const HostPlacement& host = hostPlacements[p];
        const auto binding = std::find_if(bindings.begin(), bindingsEnd,
                                          [&](const ImageBinding& b) { return b.number == host.number; });
        if (binding == bindingsEnd)
            continue;
        if (const int held = slotHolding(*binding); held >= 0) {
            install(t.imageSlots[held], host.placement);
            continue;
        }
        // The bound image is not held yet, so look at the slot with the binding's own index. If it
        // still shows an earlier picture, that picture's recorded placement stays up, provided the
        // host's placement has the same geometry, id and cursor policy. Otherwise nothing is shown
        // for this entry until the new image is installed.
        const Image::TerminalImage& slot = t.imageSlots[binding - bindings.begin()];
        if (slot.used != 1 || !slot.pixels)
            continue;
        const auto kept = std::find_if(placementRecords.begin(), placementRecords.end(), [&](const Image::TerminalImagePlacement& record) {
            return record.used == 1 && record.imageId == slot.id && samePlacementFields(record, host.placement);
        });
        if (kept != placementRecords.end())
            install(slot, *kept);
    }
    t.imagePlacementCount = installed;
    Image::syncAllMirrors(t);
    // Cells already drawn may show placements that were just removed or changed, so the whole grid
    // is redrawn.
    if (t.grid) {
        t.grid->requestFullRedraw();
        t.grid->invalidateShadow();
    }
}

// Call this after the slot has its final pixels and frame, because the address and signature are
// taken from it now. A later change to either makes the slot count as not held.
void ImageReplica::noteInstalled(int index, const ImageAssetIdentity& identity)
{
    if (!terminal || index < 0 || index >= Image::imageSlotCount)
        return;
    const Image::TerminalImage& slot = terminal->imageSlots[index];
    slotRecords[static_cast<std::size_t>(index)] = {identity, displayedPixels(slot), slotSignature(slot)};
}

void ImageReplica::notePlacements()
{
    // Copies unused entries too, so old records do not linger. Rebuilding the placements reads
    // this copy but does not refresh it.
    if (terminal)
        std::copy(std::begin(terminal->imagePlacements), std::end(terminal->imagePlacements), placementRecords.begin());
}

} // namespace Halcyrune::Protocol::Sync
