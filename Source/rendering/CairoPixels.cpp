#include "rendering/CairoPixels.h"

#include <bit>
#include <cstring>

namespace Halcyrune::Rendering {

namespace {

// In 16 bits, which is enough (at most 65152 + 254 + 1) and lets the loop work on twice the lanes.
std::uint16_t premultiplied(std::uint16_t channel, std::uint16_t alpha)
{
    const std::uint16_t scaled = std::uint16_t(channel * alpha + 127);
    return std::uint16_t((scaled + (scaled >> 8) + 1) >> 8);
}

// Each pixel is read whole before its word is written, so `argb` may be the pixels themselves.
void premultiplyRun(const std::uint8_t* rgba, std::uint32_t* argb, std::size_t count)
{
    for (std::size_t at = 0; at < count; ++at) {
        const std::uint8_t* const pixel = rgba + at * 4;
        const std::uint16_t alpha = pixel[3];
        const std::uint32_t word = std::uint32_t(alpha) << 24 | std::uint32_t(premultiplied(pixel[0], alpha)) << 16
                                   | std::uint32_t(premultiplied(pixel[1], alpha)) << 8 | premultiplied(pixel[2], alpha);
        std::memcpy(argb + at, &word, 4);
    }
}

// Pixels taken a run at a time: long enough for vector code, short enough that one translucent pixel
// sends few opaque ones down the slow road.
constexpr std::size_t opaqueRunPixels = 64;

// Whether every pixel of the run is opaque; the RGBA bytes are read as little-endian words.
bool opaqueRun(const std::uint8_t* rgba)
{
    std::uint32_t alphas = 0xff000000u;
    for (std::size_t at = 0; at < opaqueRunPixels; ++at) {
        std::uint32_t word;
        std::memcpy(&word, rgba + at * 4, 4);
        alphas &= word;
    }
    return alphas == 0xff000000u;
}

// Premultiplying by an alpha of 255 changes nothing, so an opaque run only swaps red and blue.
void swapOpaqueRun(const std::uint8_t* rgba, std::uint32_t* argb)
{
    for (std::size_t at = 0; at < opaqueRunPixels; ++at) {
        std::uint32_t word;
        std::memcpy(&word, rgba + at * 4, 4);
        word = (word & 0xff00ff00u) | (word & 0xffu) << 16 | (word >> 16 & 0xffu);
        std::memcpy(argb + at, &word, 4);
    }
}

} // namespace

void premultiplyForCairo(const std::uint8_t* rgba, std::uint32_t* argb, std::size_t count)
{
    std::size_t at = 0;
    if constexpr (std::endian::native == std::endian::little) {
        for (; at + opaqueRunPixels <= count; at += opaqueRunPixels) {
            if (opaqueRun(rgba + at * 4))
                swapOpaqueRun(rgba + at * 4, argb + at);
            else
                premultiplyRun(rgba + at * 4, argb + at, opaqueRunPixels);
        }
    }
    premultiplyRun(rgba + at * 4, argb + at, count - at);
}

void convertToCairo(std::span<std::uint8_t> pixels)
{
    // Each word is written where its pixel was read, after the read.
    premultiplyForCairo(pixels.data(), reinterpret_cast<std::uint32_t*>(pixels.data()), pixels.size() / 4);
}

} // namespace Halcyrune::Rendering
