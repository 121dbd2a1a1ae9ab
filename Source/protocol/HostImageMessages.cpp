#include "protocol/HostImageMessages.h"

#include "codec/Wire.h"
#include "protocol/ContentHashes.h"

#include <limits>

namespace Halcyrune::Protocol::Sync {

namespace HostImageMessagesDetail {

template<typename Record>
std::optional<Record> complete(const WireReader& reader, Record&& record)
{
    if (!reader.ok || !reader.atEnd())
        return std::nullopt;
    return std::forward<Record>(record);
}

template<typename Field>
Field bounded(WireReader& reader)
{
    const std::uint64_t value = reader.varint();
    if (value > std::numeric_limits<Field>::max())
        reader.ok = false;
    return static_cast<Field>(value);
}

template<typename Field>
Field boundedSigned(WireReader& reader)
{
    const std::int64_t value = reader.svarint();
    if (value < std::numeric_limits<Field>::min() || value > std::numeric_limits<Field>::max())
        reader.ok = false;
    return static_cast<Field>(value);
}

void writeIdentity(WireWriter& writer, const ImageAssetIdentity& identity)
{
    writer.u64(identity.digestLow);
    writer.u64(identity.digestHigh);
    writer.u8(identity.bitsPerPixel);
    writer.varint(identity.width);
    writer.varint(identity.height);
}

ImageAssetIdentity readIdentity(WireReader& reader)
{
    ImageAssetIdentity identity;
    identity.digestLow = reader.u64();
    identity.digestHigh = reader.u64();
    identity.bitsPerPixel = reader.u8();
    identity.width = bounded<std::uint32_t>(reader);
    identity.height = bounded<std::uint32_t>(reader);
    return identity;
}

void writePlacement(WireWriter& writer, const Image::TerminalImagePlacement& p)
{
    writer.varint(p.placementId);
    writer.u8(p.hasPlacementId);
    writer.varint(p.column);
    writer.svarint(p.row);
    for (const std::uint16_t field : {p.columns, p.rows, p.offsetX, p.offsetY, p.cropX, p.cropY, p.cropWidth,
                                      p.cropHeight, p.pixelWidth, p.pixelHeight})
        writer.varint(field);
    writer.svarint(p.z);
    writer.u8(p.cursorPolicy);
    writer.u8(p.screen);
}

Image::TerminalImagePlacement readPlacement(WireReader& reader, std::uint32_t number)
{
    Image::TerminalImagePlacement p;
    p.used = 1;
    p.imageId = number;
    p.placementId = bounded<std::uint32_t>(reader);
    p.hasPlacementId = reader.u8();
    p.column = bounded<std::uint16_t>(reader);
    p.row = boundedSigned<std::int16_t>(reader);
    for (std::uint16_t* field : {&p.columns, &p.rows, &p.offsetX, &p.offsetY, &p.cropX, &p.cropY, &p.cropWidth,
                                 &p.cropHeight, &p.pixelWidth, &p.pixelHeight})
        *field = bounded<std::uint16_t>(reader);
    p.z = boundedSigned<std::int32_t>(reader);
    p.cursorPolicy = reader.u8();
    p.screen = reader.u8();
    return p;
}

} // namespace HostImageMessagesDetail

void encode(std::vector<std::uint8_t>& out, const ImagesMessage& message)
{
    WireWriter writer {&out};
    writer.varint(message.bindings.size());
    for (const ImageBinding& binding : message.bindings) {
        writer.varint(binding.number);
        HostImageMessagesDetail::writeIdentity(writer, binding.identity);
    }
    writer.varint(message.placements.size());
    for (const HostPlacement& placement : message.placements) {
        writer.varint(placement.number);
        HostImageMessagesDetail::writePlacement(writer, placement.placement);
    }
}

std::optional<ImagesMessage> decodeImages(std::span<const std::uint8_t> body)
{
    using namespace HostImageMessagesDetail;
    WireReader reader(body);
    ImagesMessage message;
    const std::uint64_t bindings = reader.varint();
    if (bindings > imageBindingLimit)
        return std::nullopt;
    for (std::uint64_t i = 0; i < bindings && reader.ok; ++i) {
        ImageBinding& binding = message.bindings.emplace_back();
        binding.number = bounded<std::uint32_t>(reader);
        binding.identity = readIdentity(reader);
    }
    const std::uint64_t placements = reader.varint();
    if (placements > Image::placementCapacity)
        return std::nullopt;
    for (std::uint64_t i = 0; i < placements && reader.ok; ++i) {
        HostPlacement& placement = message.placements.emplace_back();
        placement.number = bounded<std::uint32_t>(reader);
        placement.placement = readPlacement(reader, placement.number);
    }
    return complete(reader, std::move(message));
}

void encode(std::vector<std::uint8_t>& out, const ImageDataMessage& message)
{
    WireWriter writer {&out};
    HostImageMessagesDetail::writeIdentity(writer, message.identity);
    writer.varint(message.transfer);
    writer.u8(message.compression);
}

std::optional<ImageDataMessage> decodeImageData(std::span<const std::uint8_t> body)
{
    using namespace HostImageMessagesDetail;
    WireReader reader(body);
    ImageDataMessage message;
    message.identity = readIdentity(reader);
    message.transfer = bounded<std::uint32_t>(reader);
    message.compression = reader.u8();
    if (message.transfer == 0 || message.compression > ImageDataCompression::zlib)
        return std::nullopt;
    return complete(reader, std::move(message));
}

void encode(std::vector<std::uint8_t>& out, const SampleMessage& message)
{
    WireWriter writer {&out};
    writer.u8(message.slot);
    writer.u32(message.identity.word);
    writer.u32(message.identity.sampleCount);
    writer.bytes(message.identity.digest);
    writer.varint(message.transfer);
}

std::optional<SampleMessage> decodeSample(std::span<const std::uint8_t> body)
{
    WireReader reader(body);
    SampleMessage message;
    message.slot = reader.u8();
    message.identity.word = reader.u32();
    message.identity.sampleCount = reader.u32();
    for (std::uint8_t& byte : message.identity.digest)
        byte = reader.u8();
    message.transfer = HostImageMessagesDetail::bounded<std::uint32_t>(reader);
    if (message.transfer == 0)
        return std::nullopt;
    return HostImageMessagesDetail::complete(reader, std::move(message));
}

ImageAssetIdentity identityOfPixels(std::span<const std::uint8_t> pixels, std::uint8_t bitsPerPixel,
                                    std::uint32_t width, std::uint32_t height)
{
    const ID128 digest = digestOf(pixels);
    return {digest.low, digest.high, bitsPerPixel, width, height};
}

} // namespace Halcyrune::Protocol::Sync
