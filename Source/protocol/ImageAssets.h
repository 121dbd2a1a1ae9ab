#pragma once

// A host image named by its content: the digest, pixel format and size the client asks for and
// installs, and the bytes an image transfer holds while its pixels arrive.

#include "vt/ImageRecords.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace Halcyrune::Protocol::Sync {

inline constexpr std::uint32_t maxImageSide = 16384;
inline constexpr std::uint64_t maxImagePixelBytes = 0x4000000;
inline constexpr std::uint64_t imageDecompressionWindowBytes = 49304;

struct ImageAssetIdentity {
    std::uint64_t digestLow = 0;
    std::uint64_t digestHigh = 0;
    std::uint8_t bitsPerPixel = 0; // 24 or 32
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    // 24 or 32 bits, each side 1 to 16384, and at most 64 MiB of pixels.
    bool valid() const;
    // Width × height × bytes per pixel; meaningful for a valid identity only.
    std::uint64_t pixelBytes() const;

    friend bool operator==(const ImageAssetIdentity&, const ImageAssetIdentity&) = default;
};

struct ImageTransfer {
    std::vector<std::uint8_t> pixels; // the buffer the pixels assemble into; empty until made
    bool hasPixels = false;
    bool hasWindow = false; // a decompression window is allocated

    // The bytes a transfer of this identity will hold; none for an invalid identity.
    static std::optional<std::uint64_t> assemblyBytes(const ImageAssetIdentity& identity, std::uint8_t compression);
    std::uint64_t heldBytes() const;
};

// Both placements cover the same cells and pixels at the same depth on the same screen.
bool hasSamePlacementGeometry(const Image::TerminalImagePlacement& a, const Image::TerminalImagePlacement& b);

} // namespace Halcyrune::Protocol::Sync
