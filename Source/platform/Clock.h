#pragma once

#include <cstdint>

namespace Halcyrune {

// Sixtieths of a second since an arbitrary origin; wraps, compare by unsigned subtraction.
using Ticks = std::uint32_t;

namespace PAL {

Ticks monotonicTicks();
// Microseconds of the monotonic clock; wraps about every 71.6 minutes.
std::uint32_t monotonicMicros();

// The conversions behind the two clocks, from a monotonic reading of s seconds and n nanoseconds.
constexpr Ticks ticksFromMonotonic(std::uint64_t seconds, std::uint64_t nanoseconds)
{
    // Rounds the sub-second part to the nearest sixtieth; never decreases across a second.
    return static_cast<Ticks>(seconds * 60u + (nanoseconds + 8'333'333u) / 16'666'666u);
}

constexpr std::uint32_t microsFromMonotonic(std::uint64_t seconds, std::uint64_t nanoseconds)
{
    return static_cast<std::uint32_t>(seconds * 1'000'000u + nanoseconds / 1000u);
}

} // namespace PAL
} // namespace Halcyrune
