#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

namespace Halcyrune {

struct Terminal;

namespace VT {

// The limit the measurement is asked to respect, and the largest image a sixel may make.
inline constexpr std::int32_t sixelMeasureLimit = 16385;
inline constexpr std::int32_t largestSixelSide = 16384;
inline constexpr std::int64_t largestSixelPixels = 16777216;

// What measuring a sixel payload finds: the larger of the raster attributes' size and the painted
// bands, each at least 1 and at most the limit, and the sixel columns painted, repeats counted.
struct SixelMeasurement {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int64_t paintedColumns = 0;
};

// What the decoder leaves besides the pixels: its final colour registers, the raster attributes'
// aspect ratio (0 when the payload gave none) and the size it decoded, which the measured size (the
// index buffer's stride and height) only bounds.
struct SixelDecoderState {
    std::uint8_t registers[256][3] = {};
    std::int32_t aspectNumerator = 0;
    std::int32_t aspectDenominator = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
};

// Decodes a payload into a colour register per pixel (the service of that name, vt/Services.h).
using SixelDecoder = std::int32_t (*)(std::string_view payload, std::span<std::uint8_t> indices, std::int32_t width,
                                      std::int32_t height, SixelDecoderState& state, std::uint8_t* painted,
                                      const std::uint8_t (*sharedRegisters)[3]);

// One sixel image from the end of its DCS to its placement. Its decode, which may run without the
// model lock, reads only the job: the terminal is touched again only by the placement.
struct SixelDecodeJob {
    Terminal* terminal = nullptr;
    SixelDecoder decode = nullptr;
    std::int32_t generation = 0;
    std::unique_ptr<char[]> payload;
    std::int32_t payloadLength = 0;
    std::uint16_t startRow = 0; // the cursor when the DCS header ended
    std::uint16_t startColumn = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::uint8_t p1 = 0;
    std::uint8_t p2 = 0;
    std::uint8_t p3 = 0;
    bool displayMode = false;      // DECSDM
    bool cursorRight = false;      // mode 8452
    bool privateRegisters = false; // mode 1070
    std::uint8_t sharedRegisters[256][3] = {};
    SixelDecoderState decoder;
    std::unique_ptr<std::uint8_t[]> indices; // a register per pixel, then with P2 = 1 a painted flag per pixel
    std::int32_t status = 0;                 // 0 decoded
    // The picture painted from the indices, RGBA, and its size; null when there is nothing to place.
    std::unique_ptr<std::uint8_t[]> pixels;
    std::int64_t pixelWidth = 0;
    std::int64_t pixelHeight = 0;
};

} // namespace VT
} // namespace Halcyrune
