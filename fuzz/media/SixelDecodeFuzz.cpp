#include "media/SixelDecoder.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

// Sixel data measured and then decoded into buffers of the measured size, as the sixel handler does:
// the decode stays inside its buffers, and what it paints lies within the measured size.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    namespace Sixel = Halcyrune::Image::Sixel;
    if (size < 1)
        return 0;
    // The first byte picks a small capacity so that the buffers stay small and truncation is reached.
    const std::int32_t limit = 1 + (data[0] & 0x7F) * 4;
    const std::string_view payload(reinterpret_cast<const char*>(data + 1), size - 1);
    const Sixel::Measurement measured = Sixel::measurePayload(payload, limit, limit);
    if (measured.width < 1 || measured.width > limit || measured.height < 1 || measured.height > limit
        || measured.count < 0) {
        std::fprintf(stderr, "measured %dx%d of at most %d\n", measured.width, measured.height, limit);
        std::abort();
    }
    const std::size_t area = std::size_t(measured.width) * std::size_t(measured.height);
    std::vector<std::uint8_t> indices(area);
    std::vector<std::uint8_t> opacity(area);
    Sixel::Image image;
    if (Sixel::decode(payload, indices.data(), std::uint16_t(measured.width), std::uint16_t(measured.height), &image,
            opacity.data(), {})
        != 0)
        std::abort();
    if (image.width > measured.width || image.height > measured.height || image.stride != measured.width) {
        std::fprintf(stderr, "decoded %ux%u beyond the measured %dx%d\n", image.width, image.height, measured.width,
            measured.height);
        std::abort();
    }
    // Nothing is painted below the decoded height, nor right of the painted width without raster attributes.
    for (std::size_t row = image.height; row < std::size_t(measured.height); ++row)
        for (std::size_t column = 0; column < std::size_t(measured.width); ++column)
            if (opacity[row * std::size_t(measured.width) + column] != 0 && payload.find('"') == std::string_view::npos)
                std::abort();
    return 0;
}
