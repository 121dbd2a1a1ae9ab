#pragma once

// A frame read back from either renderer: RGBA rows, four bytes a pixel.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace Halcyrune::FrameChecks {

using Pixel = std::array<std::uint8_t, 4>;

struct Picture {
    std::vector<std::uint8_t> pixels;
    int width = 0;
    int height = 0;

    Pixel at(int x, int y) const
    {
        const std::size_t i = (std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4;
        return {pixels[i], pixels[i + 1], pixels[i + 2], pixels[i + 3]};
    }
};

} // namespace Halcyrune::FrameChecks
