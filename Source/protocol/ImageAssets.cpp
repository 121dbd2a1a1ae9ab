/*
 * Settles whether an image's claimed size is acceptable and how many bytes its transfer will
 * occupy, and compares placements by geometry alone.
 */
#include "protocol/ImageAssets.h"

#include <tuple>

namespace Halcyrune::Protocol::Sync {

bool ImageAssetIdentity::valid() const
{
    if (bitsPerPixel != 24 && bitsPerPixel != 32)
        return false;
    if (width < 1 || width > maxImageSide || height < 1 || height > maxImageSide)
        return false;
    // The side checks above keep this from dividing by zero. At 32 bits the limit is 16777216
    // pixels, so an image 16384 wide may be at most 1024 high.
    return height <= (maxImagePixelBytes / (bitsPerPixel / 8)) / width;
}

std::uint64_t ImageAssetIdentity::pixelBytes() const
{
    return std::uint64_t {width} * height * (bitsPerPixel / 8);
}

std::optional<std::uint64_t> ImageTransfer::assemblyBytes(const ImageAssetIdentity& identity, std::uint8_t compression)
{
    if (!identity.valid())
        return std::nullopt;
    // Compression 1 needs the window beside the pixels: a 100 by 100 image at 32 bits takes 40000
    // bytes plain and 89304 compressed.
    return identity.pixelBytes() + (compression == 1 ? imageDecompressionWindowBytes : 0);
}

std::uint64_t ImageTransfer::heldBytes() const
{
    if (!hasPixels)
        return 0;
    return pixels.size() + (hasWindow ? imageDecompressionWindowBytes : 0);
}

bool hasSamePlacementGeometry(const Image::TerminalImagePlacement& a, const Image::TerminalImagePlacement& b)
{
    const auto geometry = [](const Image::TerminalImagePlacement& p) {
        return std::tuple(p.column, p.row, p.columns, p.rows, p.offsetX, p.offsetY, p.cropX, p.cropY, p.cropWidth,
                          p.cropHeight, p.pixelWidth, p.pixelHeight, p.z, p.screen);
    };
    return geometry(a) == geometry(b);
}

} // namespace Halcyrune::Protocol::Sync
