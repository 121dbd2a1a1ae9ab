/*
 * Decodes PNGs into RGB or RGBA pixels by handing the file to spng, and works out the size of that
 * output from the header alone. decodeWithLibrary sets the limits before reading the header,
 * checks the output size, then decodes; decodeImage wraps it and clears the pixel fields on
 * failure. imageSizeOf applies the same channel rule and limits without the library, so a buffer
 * can be sized before decoding.
 */
#include "codec/PNG.h"

#include <algorithm>
#include <cstring>

#include <spng.h>

// Every PNG the library reads, for the image protocols: clients write palette, grey and 16-bit files as
// often as truecolour ones.

namespace Halcyrune::Codec::PNG {

namespace {

// Frees the context on every return path of decodeWithLibrary.
struct ImageContext {
    spng_ctx* context;
    ~ImageContext() { spng_ctx_free(context); }
};

DecodeStatus statusOfImageError(int error)
{
    switch (error) {
    case SPNG_EFILTER: return DecodeStatus::badFilter;
    case SPNG_EIDAT_TOO_SHORT:
    case SPNG_EOF:
    case SPNG_IO_EOF: return DecodeStatus::truncated;
    case SPNG_EWIDTH:
    case SPNG_EHEIGHT:
    case SPNG_EUSER_WIDTH:
    case SPNG_EUSER_HEIGHT:
    case SPNG_EBIT_DEPTH:
    case SPNG_ECOLOR_TYPE:
    case SPNG_ECOMPRESSION_METHOD:
    case SPNG_EFILTER_METHOD:
    case SPNG_EINTERLACE_METHOD: return DecodeStatus::badHeader;
    default: return DecodeStatus::decoderFailed;
    }
}

// The limits must be set before spng_get_ihdr, which is where an oversized side is reported. The
// library takes the largest allowed side, hence the minus one for an exclusive limit.
DecodeStatus decodeWithLibrary(DecodeResult& result, std::span<const std::uint8_t> png, std::span<std::uint8_t> output)
{
    if (png.size() < 8 || !std::equal(signature.begin(), signature.end(), png.begin()))
        return DecodeStatus::notPNG;
    ImageContext owner {spng_ctx_new(SPNG_CTX_IGNORE_ADLER32)};
    spng_ctx* context = owner.context;
    if (!context || spng_set_crc_action(context, SPNG_CRC_USE, SPNG_CRC_USE) != 0
        || spng_set_image_limits(context, imageSideLimit - 1, imageSideLimit - 1) != 0
        || spng_set_chunk_limits(context, imagePixelByteLimit, imagePixelByteLimit) != 0
        || spng_set_png_buffer(context, png.data(), png.size()) != 0)
        return DecodeStatus::decoderFailed;

    spng_ihdr header {};
    // A side over the limit is reported as unsupported, since the header itself may be well
    // formed.
    if (const int error = spng_get_ihdr(context, &header))
        return error == SPNG_EUSER_WIDTH || error == SPNG_EUSER_HEIGHT ? DecodeStatus::unsupported
                                                                         : statusOfImageError(error);
    result.width = header.width;
    result.height = header.height;
    result.bitDepth = header.bit_depth;
    result.colourType = header.color_type;
    // 8-bit truecolour stays RGB and is decoded without the transparency flag; every other kind
    // gets an alpha channel.
    const bool truecolour8 = header.color_type == SPNG_COLOR_TYPE_TRUECOLOR && header.bit_depth == 8;
    result.channels = truecolour8 ? 3 : 4;
    const std::uint64_t pixelBytes = std::uint64_t(header.width) * header.height * result.channels;
    // An RGBA image of 4,096 by 4,096 is exactly 64 MiB and passes; one more row does not.
    if (pixelBytes > imagePixelByteLimit)
        return DecodeStatus::unsupported;
    if (output.size() < pixelBytes)
        return DecodeStatus::outputTooSmall;
    const int format = truecolour8 ? SPNG_FMT_RGB8 : SPNG_FMT_RGBA8;
    std::size_t decodedSize = 0;
    // The library's own size must match the one checked against the output, or it could write a
    // different number of bytes.
    if (spng_decoded_image_size(context, format, &decodedSize) != 0 || decodedSize != pixelBytes)
        return DecodeStatus::decoderFailed;
    if (const int error = spng_decode_image(context, output.data(), decodedSize, format, truecolour8 ? 0 : SPNG_DECODE_TRNS))
        return statusOfImageError(error);
    result.pixels = output.data();
    result.byteCount = pixelBytes;
    return DecodeStatus::ok;
}

} // namespace

DecodeResult decodeImage(std::span<const std::uint8_t> png, std::span<std::uint8_t> output)
{
    DecodeResult result;
    result.status = decodeWithLibrary(result, png, output);
    // Dimensions and header fields already read are kept on failure; only the pixel fields are
    // cleared.
    if (result.status != DecodeStatus::ok) {
        result.pixels = nullptr;
        result.byteCount = 0;
    }
    return result;
}

ImageSize imageSizeOf(std::span<const std::uint8_t> png)
{
    // 33 bytes are the signature (8) and a full IHDR chunk: length, type, 13 data bytes and CRC.
    // That puts the type at 12, width at 16, height at 20, bit depth at 24 and colour type at 25.
    if (png.size() < 33 || !std::equal(signature.begin(), signature.end(), png.begin())
        || std::memcmp(png.data() + 12, "IHDR", 4) != 0)
        return {};
    const auto bigEndian32 = [&](std::size_t at) {
        return std::uint32_t(png[at]) << 24 | std::uint32_t(png[at + 1]) << 16 | std::uint32_t(png[at + 2]) << 8
               | png[at + 3];
    };
    const std::uint32_t width = bigEndian32(16);
    const std::uint32_t height = bigEndian32(20);
    // 8-bit truecolour stays three channels; every other kind comes out as RGBA.
    const bool truecolour8 = png[24] == 8 && png[25] == 2;
    // A 640 by 480 palette image gives 640 * 480 * 4 = 1,228,800 bytes; as 8-bit truecolour it
    // gives 921,600.
    const std::uint64_t byteCount = std::uint64_t(width) * height * (truecolour8 ? 3 : 4);
    if (width == 0 || height == 0 || width >= imageSideLimit || height >= imageSideLimit
        || byteCount > imagePixelByteLimit)
        return {};
    return {width, height, byteCount};
}

} // namespace Halcyrune::Codec::PNG
