#pragma once

// A decoder for baseline TIFF files as programs send them inline: uncompressed, chunky, 8-bit RGB or
// RGBA in strips, first directory only. It writes RGBA into the caller's buffer and allocates nothing;
// every offset and size is checked in 64-bit arithmetic against the data.

#include <cstdint>
#include <optional>
#include <span>

namespace Halcyrune::Image::TIFF {

enum class ByteOrder : std::uint8_t { littleEndian = 0, bigEndian = 1 };

// One directory entry, its value field as the file holds it.
struct Entry {
    std::uint16_t tag = 0;
    std::uint16_t type = 0;
    std::uint32_t count = 0;
    std::uint8_t value[4] = {};
};

enum class DecodeError : std::uint8_t {
    none = 0,
    notTIFF = 1,
    truncated = 2,
    unsupported = 3,
    outputTooSmall = 4,
    badSize = 5,
};

struct DecodeResult {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint8_t* pixels = nullptr; // the start of the output, RGBA rows top to bottom
    std::uint64_t byteCount = 0;
    DecodeError error = DecodeError::none;
};

// The largest side decode accepts.
inline constexpr std::uint32_t largestSide = 32767;

// At least 8 bytes starting "II" with 42 little-endian, or "MM" with 42 big-endian.
bool isTIFF(std::span<const std::uint8_t> bytes);

DecodeResult decode(std::span<const std::uint8_t> bytes, std::span<std::uint8_t> output);

// Element index of a SHORT (3) or LONG (4) array entry, from the value field when the array fits
// there, else from the data at the entry's offset; nothing for other types or out of bounds.
std::optional<std::uint32_t> readArrayElem(std::span<const std::uint8_t> bytes, ByteOrder order, const Entry& entry,
                                           std::uint32_t index);

} // namespace Halcyrune::Image::TIFF
