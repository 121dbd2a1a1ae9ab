/*
 * Defines the wire layout of the image and sound-sample messages. Each message has one template
 * that names its fields in order, and its encoder and decoder both go through the shared field
 * helpers, so writing and reading follow the same layout. Reordering the calls in a template
 * changes the format for both directions.
 */
#include "protocol/HostImageMessages.h"

#include "protocol/ContentHashes.h"
#include "protocol/WireFields.h"

namespace Halcyrune::Protocol::Sync {

// The digest covers the pixel bytes alone, so depth and size are kept beside it: a 2 by 8 and a 4
// by 4 image at 8 bits can hold the same 16 bytes, yet they get different identities.
ImageAssetIdentity identityOfPixels(std::span<const std::uint8_t> pixels, std::uint8_t bitsPerPixel,
                                    std::uint32_t width, std::uint32_t height)
{
    const ID128 digest = digestOf(pixels);
    return {digest.low, digest.high, bitsPerPixel, width, height};
}

template<typename V>
void identityFields(V& v, FieldsOf<V, ImageAssetIdentity>& identity)
{
    v.le64(identity.digestLow, identity.digestHigh);
    v.raw(identity.bitsPerPixel);
    v.var(identity.width);
    v.var(identity.height);
}

// The placement's slot fields are the reader's: it is in use, and its image is the one numbered.
template<typename V>
void placementFields(V& v, FieldsOf<V, HostPlacement>& placement)
{
    v.var(placement.number);
    auto& p = placement.placement;
    v.implied(p.used, 1);
    v.implied(p.imageId, placement.number);
    v.var(p.placementId);
    v.raw(p.hasPlacementId);
    v.var(p.column);
    v.zig(p.row);
    // The order of this list is the order on the wire.
    for (auto* field : {&p.columns, &p.rows, &p.offsetX, &p.offsetY, &p.cropX, &p.cropY, &p.cropWidth,
                        &p.cropHeight, &p.pixelWidth, &p.pixelHeight})
        v.var(*field);
    v.zig(p.z);
    v.raw(p.cursorPolicy);
    v.raw(p.screen);
}

template<typename V>
void fields(V& v, FieldsOf<V, ImagesMessage>& m)
{
    v.list(m.bindings, imageBindingLimit, [&](auto& binding) {
        v.var(binding.number);
        identityFields(v, binding.identity);
    });
    v.list(m.placements, Image::placementCapacity, [&](auto& placement) { placementFields(v, placement); });
}

template<typename V>
void fields(V& v, FieldsOf<V, ImageDataMessage>& m)
{
    identityFields(v, m.identity);
    v.var(m.transfer);
    // Zero is not accepted as a transfer number, here or in a sample.
    v.require(m.transfer != 0);
    // The second argument is the highest value accepted, so 0 and 1 pass and 2 is refused.
    v.raw(m.compression, ImageDataCompression::zlib);
}

template<typename V>
void fields(V& v, FieldsOf<V, SampleMessage>& m)
{
    v.raw(m.slot);
    v.le32(m.identity.word, m.identity.sampleCount);
    v.bytes(m.identity.digest);
    v.var(m.transfer);
    v.require(m.transfer != 0);
}

// The field templates above are visible only in this source file, so the message bodies that need
// them are instantiated here.
template struct MessageBody<ImagesMessage>;
template struct MessageBody<ImageDataMessage>;
template struct MessageBody<SampleMessage>;

void encode(std::vector<std::uint8_t>& out, const ImagesMessage& message) { encodeFields(out, message); }
std::optional<ImagesMessage> decodeImages(std::span<const std::uint8_t> body) { return decodeFields<ImagesMessage>(body); }

void encode(std::vector<std::uint8_t>& out, const ImageDataMessage& message) { encodeFields(out, message); }

std::optional<ImageDataMessage> decodeImageData(std::span<const std::uint8_t> body)
{
    return decodeFields<ImageDataMessage>(body);
}

void encode(std::vector<std::uint8_t>& out, const SampleMessage& message) { encodeFields(out, message); }
std::optional<SampleMessage> decodeSample(std::span<const std::uint8_t> body) { return decodeFields<SampleMessage>(body); }

} // namespace Halcyrune::Protocol::Sync
