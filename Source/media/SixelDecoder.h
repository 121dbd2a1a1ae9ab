#pragma once

// The sixel data language (the part of DCS P1;P2;P3 q ... ST after the q): colour registers with their
// default palette and the HLS and RGB introducers, repeats, bands and raster attributes. Measuring
// walks the payload without painting, so that the caller sizes its buffers once and refuses what is too
// large; decoding paints an index per pixel into the caller's buffers. Nothing here allocates.

#include <cstdint>
#include <span>
#include <string_view>

namespace Halcyrune::Image::Sixel {

// The decode result: the size painted (or declared), the index buffer's row stride, the registers as
// the payload left them, and the aspect ratio of the raster attributes.
struct Image {
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::uint16_t stride = 0;
    std::uint8_t palette[256][3] = {};
    std::uint8_t* indices = nullptr;
    std::uint8_t* opacity = nullptr;
    std::uint8_t truncated = 0;
    std::uint16_t aspectNumerator = 0;
    std::uint16_t aspectDenominator = 0;
};

struct Measurement {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int64_t count = 0; // sixel columns painted, repeats counted
};

struct DecoderState {
    std::uint8_t* indices = nullptr;
    std::uint8_t* opacity = nullptr;
    std::int32_t capacityWidth = 0;
    std::int32_t capacityHeight = 0;
    Image* out = nullptr;
    std::int32_t x = 0;
    std::int32_t y = 0; // top row of the band, a multiple of 6
    std::uint8_t color = 0;
    std::int32_t rowsUsed = 0;
    std::int32_t widest = 0;
    bool overflow = false;
};

inline constexpr std::int32_t largestParameter = 16777216;

Measurement measurePayload(std::string_view payload, std::int32_t capacityWidth, std::int32_t capacityHeight);
// 0, or -2 when out or indices is missing or a capacity is 0.
int decode(std::string_view payload, std::uint8_t* indices, std::uint16_t capacityWidth,
           std::uint16_t capacityHeight, Image* out, std::uint8_t* opacity, std::span<const std::uint8_t> palette);
void defaultPalette(std::span<std::uint8_t, 768> out);

int parseParameters(const char*& cursor, const char* end, std::int32_t* out, int maximum);
void emitSextet(DecoderState& state, std::uint8_t bits, std::int32_t count);
void hlsPercentToRGB(std::int32_t hue, std::int32_t lightness, std::int32_t saturation, std::uint8_t* out);

} // namespace Halcyrune::Image::Sixel
