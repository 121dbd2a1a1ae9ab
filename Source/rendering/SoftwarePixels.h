#pragma once

// The byte arithmetic the software compositors share: channel conversion, the rounded blend and the clamp
// that keeps far-away coordinates inside integer range.

#include <cstdint>

namespace Halcyrune::Rendering::SoftwarePixels {

// Coordinates beyond this are far outside any frame or atlas; clamping them keeps the integer arithmetic
// (the 1/64-pixel products of the filter included) defined.
inline constexpr float farAway = 1 << 20;

// A float channel as a byte: 0 at or below 0 (and for NaN), 255 at or above 1.
inline std::uint8_t toByte(float channel)
{
    if (!(channel > 0))
        return 0;
    if (channel >= 1)
        return 255;
    return std::uint8_t(int(channel * 255 + 0.5f));
}

// The rounded weighted mean of a and b with b's weight k out of 255.
inline std::uint8_t mix(unsigned a, unsigned b, unsigned k)
{
    return std::uint8_t((a * (255 - k) + b * k + 127) / 255);
}

inline float bounded(float value)
{
    if (!(value > -farAway))
        return -farAway;
    return value < farAway ? value : farAway;
}

} // namespace Halcyrune::Rendering::SoftwarePixels
