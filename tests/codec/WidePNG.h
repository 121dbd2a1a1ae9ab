/*
 * Puts a complete PNG together in a byte vector: greyRow lays down the signature and passes IHDR,
 * the compressed row and an empty IEND to putChunk, which adds each one's length and CRC.
 */
#pragma once

// A one-row, 1-bit grey PNG of any width, written with zlib: wider than ImageMagick's own limits let it
// write, for the decoder's side limit.

#include <zlib.h>

#include <cstdint>
#include <string_view>
#include <vector>

namespace WidePNG {

inline void putChunk(std::vector<std::uint8_t>& png, std::string_view type, const std::vector<std::uint8_t>& data)
{
    const auto put32 = [&](std::uint32_t value) {
        for (int shift = 24; shift >= 0; shift -= 8)
            png.push_back(static_cast<std::uint8_t>(value >> shift));
    };
    put32(static_cast<std::uint32_t>(data.size()));
    // An index stays valid when the inserts reallocate. The CRC starts at the type, leaving out
    // the length.
    const std::size_t typeAt = png.size();
    png.insert(png.end(), type.begin(), type.end());
    png.insert(png.end(), data.begin(), data.end());
    put32(static_cast<std::uint32_t>(crc32(0, png.data() + typeAt, static_cast<uInt>(data.size() + 4))));
}

inline std::vector<std::uint8_t> greyRow(std::uint32_t width)
{
    std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    std::vector<std::uint8_t> header = {std::uint8_t(width >> 24), std::uint8_t(width >> 16), std::uint8_t(width >> 8),
                                        std::uint8_t(width), 0, 0, 0, 1, 1, 0, 0, 0, 0};
    putChunk(png, "IHDR", header);
    // One filter byte, then eight pixels to a byte, rounded up: a width of 9 takes 1 + 2 bytes.
    const std::vector<std::uint8_t> row(1 + (width + 7) / 8, 0);
    uLongf length = compressBound(static_cast<uLong>(row.size()));
    std::vector<std::uint8_t> data(length);
    compress2(data.data(), &length, row.data(), static_cast<uLong>(row.size()), 9);
    // compressBound gave an upper limit; compress2 has replaced it with the size really written.
    data.resize(length);
    putChunk(png, "IDAT", data);
    putChunk(png, "IEND", {});
    return png;
}

} // namespace WidePNG
