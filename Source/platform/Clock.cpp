/*
 * Reads the monotonic clock afresh on every call and leaves scaling and wrapping to the header's
 * conversions.
 */
#include "platform/Clock.h"

#include <ctime>

namespace Halcyrune::PAL {

namespace {
timespec readMonotonic()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now;
}
} // namespace

Ticks monotonicTicks()
{
    const timespec now = readMonotonic();
    // For example, 1 s and 500,000,000 ns give 60 + 30 = 90 ticks.
    return ticksFromMonotonic(static_cast<std::uint64_t>(now.tv_sec), static_cast<std::uint64_t>(now.tv_nsec));
}

std::uint32_t monotonicMicros()
{
    const timespec now = readMonotonic();
    return microsFromMonotonic(static_cast<std::uint64_t>(now.tv_sec), static_cast<std::uint64_t>(now.tv_nsec));
}

} // namespace Halcyrune::PAL
