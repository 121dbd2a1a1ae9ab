#pragma once

// The host images installed into one replica terminal: which host image each binding names, the host's
// placements of them, and what was installed in each terminal slot and placement, so that the images
// can follow their pane to another terminal and the terminal's placements can be rebuilt from the
// host's list. Also the connection's slots for image transfers in progress and images asked for.

#include "protocol/ImageAssets.h"
#include "vt/ImageRecords.h"

#include <array>
#include <cstdint>
#include <optional>

namespace Halcyrune {
struct Terminal;
}

namespace Halcyrune::Protocol::Sync {

inline constexpr std::size_t imageBindingLimit = Image::imageSlotCount;
inline constexpr std::size_t imageTransferSlotCount = 32;
inline constexpr std::size_t imageWantSlotCount = 32;
// The most bytes that receiving work may hold at once: pixel buffers, effects and samples together.
inline constexpr std::uint64_t inFlightByteCeiling = 0x4800005;

struct ImageBinding {
    std::uint32_t number = 0; // the host's image number, also the terminal slot's image id
    ImageAssetIdentity identity;
};

struct HostPlacement {
    std::uint32_t number = 0;
    Image::TerminalImagePlacement placement;
};

// What was installed into one terminal image slot.
struct ImageSlotRecord {
    ImageAssetIdentity identity;
    const std::uint8_t* pixels = nullptr;
    std::uint64_t signature = 0;
};

// The pixel data a slot shows: its displayed frame's, else its base pixels.
const std::uint8_t* displayedPixels(const Image::TerminalImage& slot);
// Changes whenever the slot's size, format, displayed frame or byte count does.
std::uint64_t slotSignature(const Image::TerminalImage& slot);

class ImageReplica {
public:
    explicit ImageReplica(Terminal* target = nullptr) : terminal(target) {}

    // Some slot shows the binding's image, installed from its asset and unchanged since.
    bool holds(const ImageBinding& binding) const;
    // The pixel bytes still missing for the bindings of this asset; none when no binding names it.
    std::optional<std::uint64_t> bytesToInstall(const ImageAssetIdentity& identity) const;
    // The images, records and host lists go to the target's terminal; this replica is left empty.
    void moveTo(ImageReplica& target);
    // The terminal's placements rebuilt from the host's, for the images it holds.
    void installPlacements();
    // Records slot `index` of the terminal as holding the asset, as installed now.
    void noteInstalled(int index, const ImageAssetIdentity& identity);
    // Records the terminal's placements as installed now.
    void notePlacements();

    Terminal* terminal = nullptr;
    std::array<ImageBinding, imageBindingLimit> bindings {};
    std::size_t bindingCount = 0;
    std::array<HostPlacement, Image::placementCapacity> hostPlacements {};
    std::size_t hostPlacementCount = 0;
    std::array<ImageSlotRecord, Image::imageSlotCount> slotRecords {};
    std::array<Image::TerminalImagePlacement, Image::placementCapacity> placementRecords {};

private:
    int slotHolding(const ImageBinding& binding) const; // -1: none
    void clearRecords();
};

// One transfer of a pane's image in progress, and the bytes reserved for it in its terminal.
struct ImageTransferSlot {
    std::uint32_t pane = 0;
    std::uint32_t transfer = 0;
    ImageAssetIdentity identity;
    Terminal* target = nullptr;
    std::uint64_t reserved = 0;
    std::optional<ImageTransfer> assembly;
};

struct ImageWantSlot {
    std::uint32_t pane = 0;
    ImageAssetIdentity identity;
};

// The process-wide image budget every connection shares, and an account that connections add to.
struct SharedImageBudget {
    std::uint64_t limit = 0;
    std::uint64_t used = 0;
};

struct SharedByteAccount {
    std::uint64_t bytes = 0;
};

} // namespace Halcyrune::Protocol::Sync
