#include "rendering/SoftwareRenderer.h"

#include <array>
#include <cstring>

#include "codec/PNG.h"
#include "codec/Zlib.h"

namespace Halcyrune::Rendering {

namespace {

constexpr std::array<std::uint32_t, 256> crcTable = [] {
    std::array<std::uint32_t, 256> table {};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}();

static_assert(crcTable[1] == 0x77073096u && crcTable[255] == 0x2D02EF8Du);

std::uint32_t crc32(std::uint32_t crc, std::span<const std::uint8_t> bytes)
{
    for (std::uint8_t byte : bytes)
        crc = crcTable[(crc ^ byte) & 0xFF] ^ (crc >> 8);
    return crc;
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(std::uint8_t(value >> shift));
}

void writeChunk(std::vector<std::uint8_t>& out, const char (&type)[5], std::span<const std::uint8_t> data)
{
    put32(out, std::uint32_t(data.size()));
    const std::size_t typeAt = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    const std::uint32_t crc = crc32(0xFFFFFFFFu, {out.data() + typeAt, out.size() - typeAt}) ^ 0xFFFFFFFFu;
    put32(out, crc);
}

} // namespace

std::vector<std::uint8_t> encodePNG(std::span<const std::uint8_t> rgba, std::int32_t width, std::int32_t height)
{
    if (width <= 0 || height <= 0)
        return {};
    const std::size_t rowBytes = std::size_t(width) * 4;
    if (rgba.size() / rowBytes != std::size_t(height) || rgba.size() % rowBytes != 0)
        return {};

    std::vector<std::uint8_t> header;
    put32(header, std::uint32_t(width));
    put32(header, std::uint32_t(height));
    header.insert(header.end(), {8, 6, 0, 0, 0});

    std::vector<std::uint8_t> filtered(std::size_t(height) * (rowBytes + 1));
    for (std::size_t row = 0; row < std::size_t(height); ++row) {
        std::uint8_t* out = filtered.data() + row * (rowBytes + 1);
        out[0] = 0; // no filter
        std::memcpy(out + 1, rgba.data() + row * rowBytes, rowBytes);
    }
    const std::vector<std::uint8_t> compressed = Codec::Zlib::compress(filtered);

    std::vector<std::uint8_t> png(Codec::PNG::signature.begin(), Codec::PNG::signature.end());
    png.reserve(8 + 25 + 12 + compressed.size() + 12);
    writeChunk(png, "IHDR", header);
    writeChunk(png, "IDAT", compressed);
    writeChunk(png, "IEND", {});
    return png;
}

} // namespace Halcyrune::Rendering
