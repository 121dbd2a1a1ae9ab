#pragma once

// The host's image and sound-sample messages on a pane's channel: which images the pane shows and where
// (Images), the pixels of one image (ImageData) and the samples a later sound effect plays (Sample).
// The decoders check only the wire's bounds; whether the content makes sense for the pane (valid
// identities, placements that name a bound image and fit it, slot numbers) is the receiver's to judge.

#include "protocol/Effects.h"
#include "protocol/ImageReplica.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace Halcyrune::Protocol::Sync {

namespace HostKind {
inline constexpr std::uint8_t images = 50;
inline constexpr std::uint8_t imageData = 51;
inline constexpr std::uint8_t sample = 52;
} // namespace HostKind

constexpr bool isImageKind(std::uint8_t kind)
{
    return kind == HostKind::images || kind == HostKind::imageData || kind == HostKind::sample;
}

// How an ImageData's pixels travel.
namespace ImageDataCompression {
inline constexpr std::uint8_t none = 0;
inline constexpr std::uint8_t zlib = 1;
} // namespace ImageDataCompression

// The pane's images in full: every binding and every placement, replacing what was sent before.
struct ImagesMessage {
    std::vector<ImageBinding> bindings;       // at most imageBindingLimit
    std::vector<HostPlacement> placements;    // at most Image::placementCapacity
};

// The pixels of one image arrive as the bulk transfer named here, sent after this message.
struct ImageDataMessage {
    ImageAssetIdentity identity;
    std::uint32_t transfer = 0;
    std::uint8_t compression = ImageDataCompression::none;
};

// The 16-bit samples of sound slot `slot` (1 to 25) arrive as the bulk transfer named here.
struct SampleMessage {
    std::uint8_t slot = 0;
    SampleIdentity identity;
    std::uint32_t transfer = 0;
};

void encode(std::vector<std::uint8_t>& out, const ImagesMessage& message);
void encode(std::vector<std::uint8_t>& out, const ImageDataMessage& message);
void encode(std::vector<std::uint8_t>& out, const SampleMessage& message);
std::optional<ImagesMessage> decodeImages(std::span<const std::uint8_t> body);
std::optional<ImageDataMessage> decodeImageData(std::span<const std::uint8_t> body);
std::optional<SampleMessage> decodeSample(std::span<const std::uint8_t> body);

// The content digest an image's identity carries: over its pixel rows, top to bottom, unpadded.
ImageAssetIdentity identityOfPixels(std::span<const std::uint8_t> pixels, std::uint8_t bitsPerPixel,
                                    std::uint32_t width, std::uint32_t height);

} // namespace Halcyrune::Protocol::Sync
