#pragma once

// The pixels of a PNG the program wrote, for tests that check what a user would see in it.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/ProgramRun.h"
#include "codec/PNG.h"

namespace PngPicture {

using Pixel = std::array<std::uint8_t, 4>;

struct Picture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;

    Pixel at(std::uint32_t x, std::uint32_t y) const
    {
        const std::size_t i = (std::size_t(y) * width + x) * 4;
        return {rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]};
    }
    // Whether any pixel of the rectangle has the colour (alpha aside).
    bool holds(std::uint32_t x0, std::uint32_t y0, std::uint32_t w, std::uint32_t h, Pixel colour) const
    {
        for (std::uint32_t y = y0; y < y0 + h; ++y) {
            for (std::uint32_t x = x0; x < x0 + w; ++x) {
                const Pixel p = at(x, y);
                if (p[0] == colour[0] && p[1] == colour[1] && p[2] == colour[2])
                    return true;
            }
        }
        return false;
    }
    // How many pixels of the rectangle have exactly the colour.
    int count(std::uint32_t x0, std::uint32_t y0, std::uint32_t w, std::uint32_t h, Pixel colour) const
    {
        int found = 0;
        for (std::uint32_t y = y0; y < y0 + h; ++y)
            for (std::uint32_t x = x0; x < x0 + w; ++x)
                found += at(x, y) == colour ? 1 : 0;
        return found;
    }
};

// The file's RGBA pixels; none when it is missing or not a PNG of four channels.
inline std::optional<Picture> read(const std::filesystem::path& path)
{
    const std::string bytes = ProgramRun::slurp(path);
    if (bytes.size() < 24)
        return std::nullopt;
    const auto bigEndian = [&](std::size_t offset) {
        return std::uint32_t(std::uint8_t(bytes[offset])) << 24 | std::uint32_t(std::uint8_t(bytes[offset + 1])) << 16
            | std::uint32_t(std::uint8_t(bytes[offset + 2])) << 8 | std::uint32_t(std::uint8_t(bytes[offset + 3]));
    };
    // Room for the pixels and, after them, the filtered rows the decoder works in.
    const std::uint64_t pixels = std::uint64_t(bigEndian(16)) * bigEndian(20) * 4;
    if (pixels > Halcyrune::Codec::PNG::worstCaseOutputSize)
        return std::nullopt;
    std::vector<std::uint8_t> output(pixels * 2 + bigEndian(20) + 16);
    auto inflater = std::make_unique<Halcyrune::Codec::Zlib::Inflater>();
    const auto decoded = Halcyrune::Codec::PNG::decode(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), output, *inflater);
    if (decoded.status != Halcyrune::Codec::PNG::DecodeStatus::ok || decoded.channels != 4)
        return std::nullopt;
    return Picture {decoded.width, decoded.height, {decoded.pixels, decoded.pixels + decoded.byteCount}};
}

} // namespace PngPicture
