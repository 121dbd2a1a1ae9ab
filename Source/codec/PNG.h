#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "codec/Zlib.h"

namespace Halcyrune::Codec::PNG {

inline constexpr std::array<std::uint8_t, 8> signature = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

enum class DecodeStatus : std::uint8_t {
    ok = 0,
    notPNG = 1,
    badChunk = 2,
    badHeader = 3,
    unsupported = 4,
    outputTooSmall = 5,
    decoderFailed = 6,
    badFilter = 7,
    badStructure = 8,
    truncated = 9,
};

struct DecodeResult {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t bitDepth = 0;
    std::uint32_t colourType = 0;
    std::uint32_t channels = 0;
    std::uint8_t* pixels = nullptr;
    std::uint64_t byteCount = 0;
    DecodeStatus status = DecodeStatus::ok;
};

// Callers size the output for the worst image the limits allow: 64 MiB of pixels and the work area.
inline constexpr std::size_t worstCaseOutputSize = 134'221'824;

// Decodes an 8-bit truecolour (RGB) or truecolour-with-alpha (RGBA) PNG into the start of output, rows top
// to bottom with no gaps. The output must also have room after the pixels for the filtered image data.
// Chunk CRCs and the image's Adler-32 are not verified; ancillary and unknown chunks are skipped.
DecodeResult decode(std::span<const std::uint8_t> png, std::span<std::uint8_t> output, Zlib::Inflater& inflater);

// The largest picture decodeImage gives: sides below 32,768 pixels and 64 MiB of decoded pixels.
inline constexpr std::uint32_t imageSideLimit = 32'768;
inline constexpr std::uint64_t imagePixelByteLimit = 64ull << 20;

// Decodes any PNG the library reads (palette, grey, grey with alpha, 1 to 16 bits, interlaced) into the
// start of output: 8-bit truecolour stays RGB (3 channels), everything else comes out as RGBA8 with its
// transparency applied. bitDepth and colourType are the file's. Needs no room beyond the pixels. Chunk
// CRCs and the Adler-32 are not verified.
DecodeResult decodeImage(std::span<const std::uint8_t> png, std::span<std::uint8_t> output);

// What decodeImage would give for a file, read from its header alone: the sides and the bytes of the
// pixels. All zero when the file does not start with a PNG signature and header, or when the picture is
// past the limits above; nothing past the header is looked at, so a file may still fail to decode.
struct ImageSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint64_t byteCount = 0;
};
ImageSize imageSizeOf(std::span<const std::uint8_t> png);

} // namespace Halcyrune::Codec::PNG
