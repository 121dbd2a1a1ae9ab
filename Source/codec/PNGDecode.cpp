/*
 * Decodes 8-bit RGB and RGBA PNGs in two passes. The pre-scan walks the chunks up to IEND, checks
 * their lengths and order, and records the header in DecodeResult. Then spng decodes the pixels
 * from a stream that holds only the signature and image chunks. The pre-scan must come first,
 * because the stream relies on the checked lengths and decodePixels relies on the recorded size
 * and channels. The pixel pointer is set only after a successful decode.
 */
#include "codec/PNG.h"

#include <algorithm>
#include <cstring>

#include <spng.h>

namespace Halcyrune::Codec::PNG {
namespace {

// Longer input is cut to this many bytes before the scan, so an IEND beyond it is not found.
constexpr std::size_t maximumInput = 2'147'483'647;
// Limit on the filtered data, which includes one filter byte for each row as well as the pixels.
constexpr std::uint64_t maximumFilteredSize = 64ull << 20;
// Exclusive limit: 32,767 is the longest side accepted.
constexpr std::uint32_t maximumSide = 32'768;

// The casts come before the shifts because a plain byte would be promoted to a signed int, where a
// shift by 24 can reach the sign bit.
std::uint32_t bigEndian32(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

// The array holds four letters and a terminator; only the letters are compared, as a chunk type
// has no terminator.
bool isType(const std::uint8_t* type, const char (&name)[5])
{
    return std::memcmp(type, name, 4) == 0;
}

bool isImageChunk(const std::uint8_t* type)
{
    return isType(type, "IHDR") || isType(type, "IDAT") || isType(type, "IEND");
}

// What the library reads: the signature and the image chunks (IHDR, IDAT, IEND) of an input whose chunk
// structure the pre-scan has checked. Every other chunk is left out, so that ancillary and unknown chunks
// are skipped however the library would have judged them, and the IDATs reach it consecutively.
struct ImageChunkSource {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    // Next byte to hand to the library.
    std::size_t position = 0;
    // End of the run being served, which is also where the next chunk header starts.
    std::size_t chunkEnd = 0;
    // Set once IEND has been chosen, so that nothing after it is served.
    bool ended = false;
};

// Called when the current run is used up. It skips other chunks and makes the next image chunk,
// from its length field to its CRC, the new run; false means that none is left.
bool advanceToImageChunk(ImageChunkSource& source)
{
    while (!source.ended && source.chunkEnd + 8 <= source.size) {
        const std::uint8_t* header = source.data + source.chunkEnd;
        // The 12 bytes are the length, type and CRC fields. A chunk at offset 33 with 5 data bytes
        // ends at 33 + 12 + 5 = 50.
        const std::size_t next = source.chunkEnd + 12 + bigEndian32(header);
        if (isImageChunk(header + 4)) {
            source.position = source.chunkEnd;
            source.chunkEnd = std::min(next, source.size);
            source.ended = isType(header + 4, "IEND");
            return true;
        }
        source.chunkEnd = next;
    }
    return false;
}

// Fills the whole request or reports end of input. One request may span several chunks, so the
// loop moves on whenever a run is used up.
int readImageChunks(spng_ctx*, void* user, void* destination, std::size_t length)
{
    auto& source = *static_cast<ImageChunkSource*>(user);
    auto* out = static_cast<std::uint8_t*>(destination);
    while (length > 0) {
        if (source.position == source.chunkEnd && !advanceToImageChunk(source))
            return SPNG_IO_EOF;
        const std::size_t count = std::min(length, source.chunkEnd - source.position);
        std::memcpy(out, source.data + source.position, count);
        source.position += count;
        out += count;
        length -= count;
    }
    return 0;
}

DecodeStatus statusOfLibraryError(int error)
{
    switch (error) {
    case SPNG_EFILTER: return DecodeStatus::badFilter;
    case SPNG_EIDAT_TOO_SHORT:
    case SPNG_EOF:
    case SPNG_IO_EOF: return DecodeStatus::truncated;
    default: return DecodeStatus::decoderFailed;
    }
}

// Frees the context on every return path of decodePixels.
struct ContextOwner {
    spng_ctx* context;
    ~ContextOwner() { spng_ctx_free(context); }
};

// Needs a result filled by readHeader, which has also checked that the output is large enough.
DecodeStatus decodePixels(DecodeResult& result, std::span<const std::uint8_t> png, std::span<std::uint8_t> output)
{
    // Neither the chunk CRCs nor the image's Adler-32 are verified: a damaged checksum over good data
    // still shows the image.
    ContextOwner owner {spng_ctx_new(SPNG_CTX_IGNORE_ADLER32)};
    spng_ctx* context = owner.context;
    if (!context || spng_set_crc_action(context, SPNG_CRC_USE, SPNG_CRC_USE) != 0)
        return DecodeStatus::decoderFailed;
    // The first run ends at 8, so the signature is served before any chunk is looked for.
    ImageChunkSource source {png.data(), png.size(), 0, 8, false};
    if (spng_set_png_stream(context, readImageChunks, &source) != 0)
        return DecodeStatus::decoderFailed;

    spng_ihdr header {};
    if (const int error = spng_get_ihdr(context, &header))
        return statusOfLibraryError(error);
    // The output was checked against the pre-scan's dimensions, so the library must agree with
    // them before it writes.
    if (header.width != result.width || header.height != result.height)
        return DecodeStatus::badHeader;

    const int format = result.channels == 3 ? SPNG_FMT_RGB8 : SPNG_FMT_RGBA8;
    const std::uint64_t pixelBytes = std::uint64_t(result.width) * result.height * result.channels;
    std::size_t decodedSize = 0;
    if (spng_decoded_image_size(context, format, &decodedSize) != 0 || decodedSize != pixelBytes)
        return DecodeStatus::decoderFailed;
    // Passing decodedSize instead of the full output size confines the library to the pixel area.
    if (const int error = spng_decode_image(context, output.data(), decodedSize, format, 0))
        return statusOfLibraryError(error);
    result.pixels = output.data();
    result.byteCount = pixelBytes;
    return DecodeStatus::ok;
}

// Checks one IHDR and records it; ok when the image is one this decoder takes and fits the output.
DecodeStatus readHeader(DecodeResult& result, const std::uint8_t* data, std::uint32_t length, std::size_t outputSize)
{
    // bitDepth is nonzero only after a header has been accepted, so this also rejects a second
    // IHDR.
    if (length != 13 || result.bitDepth != 0)
        return DecodeStatus::badHeader;
    result.width = bigEndian32(data);
    result.height = bigEndian32(data + 4);
    // Zero sides and sides of 2^31 or more are malformed; a side of 40,000 is well formed but over
    // the limit, and gets unsupported below.
    if (result.width == 0 || result.width >= 0x80000000u || result.height == 0 || result.height >= 0x80000000u)
        return DecodeStatus::badHeader;
    if (result.width >= maximumSide || result.height >= maximumSide)
        return DecodeStatus::unsupported;
    const std::uint8_t bitDepth = data[8];
    result.colourType = data[9];
    if (bitDepth != 8 || (result.colourType != 2 && result.colourType != 6))
        return DecodeStatus::unsupported;
    // These are the compression, filter and interlace methods, so interlaced images are refused
    // here.
    if (data[10] != 0 || data[11] != 0 || data[12] != 0)
        return DecodeStatus::unsupported;
    result.channels = result.colourType == 2 ? 3 : 4;
    // Each row carries one extra filter byte. A 100 by 50 RGB image has (300 + 1) * 50 = 15,050
    // filtered bytes and 15,000 pixel bytes, so the output must hold 30,050.
    const std::uint64_t filteredSize = (std::uint64_t(result.width) * result.channels + 1) * result.height;
    if (filteredSize > maximumFilteredSize)
        return DecodeStatus::unsupported;
    const std::uint64_t pixelBytes = std::uint64_t(result.width) * result.height * result.channels;
    if (outputSize < pixelBytes + filteredSize)
        return DecodeStatus::outputTooSmall;
    // Set last, because the pre-scan reads a nonzero bitDepth as proof of an accepted header.
    result.bitDepth = 8;
    return DecodeStatus::ok;
}

DecodeStatus prescanAndDecode(DecodeResult& result, std::span<const std::uint8_t> png, std::span<std::uint8_t> output,
                              Zlib::Inflater& inflater)
{
    if (png.size() < 8 || !std::equal(signature.begin(), signature.end(), png.begin()))
        return DecodeStatus::notPNG;
    if (output.empty())
        return DecodeStatus::outputTooSmall;
    if (png.size() < 16)
        return DecodeStatus::badStructure;

    bool sawData = false;
    std::size_t offset = 8;
    for (;;) {
        if (offset + 8 > png.size())
            return DecodeStatus::badStructure;
        const std::uint8_t* chunk = png.data() + offset;
        const std::uint32_t length = bigEndian32(chunk);
        // The sum is taken in 64 bits, and it includes the CRC. Past this check the whole chunk
        // lies inside the input, which readHeader and the chunk stream depend on.
        if (length & 0x80000000u || std::uint64_t(offset) + 12 + length > png.size())
            return DecodeStatus::badChunk;
        const std::uint8_t* type = chunk + 4;
        if (isType(type, "IHDR")) {
            if (const DecodeStatus status = readHeader(result, chunk + 8, length, output.size());
                status != DecodeStatus::ok)
                return status;
        } else if (isType(type, "IDAT")) {
            if (result.bitDepth == 0)
                return DecodeStatus::badStructure;
            sawData = true;
        } else if (isType(type, "IEND")) {
            if (result.bitDepth == 0)
                return DecodeStatus::badStructure;
            if (!sawData)
                return DecodeStatus::truncated;
            // The inflater does not decode here: only its storage is claimed, and only once the
            // pre-scan has passed.
            inflater.claimCodecStorage();
            // The input is cut right after IEND's CRC, so trailing bytes do not reach the library.
            return decodePixels(result, png.first(offset + 12 + length), output);
        }
        offset += 12 + std::size_t(length);
    }
}

} // namespace

DecodeResult decode(std::span<const std::uint8_t> png, std::span<std::uint8_t> output, Zlib::Inflater& inflater)
{
    DecodeResult result;
    result.status = prescanAndDecode(result, png.first(std::min(png.size(), maximumInput)), output, inflater);
    return result;
}

} // namespace Halcyrune::Codec::PNG
