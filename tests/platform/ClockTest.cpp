/*
 * Checks the conversion of monotonic time to sixtieth-second ticks and to microseconds at its
 * rounding and wrapping edges, then reads the live clocks twice.
 */
#include <gtest/gtest.h>

#include "platform/Clock.h"

using namespace Halcyrune;

TEST(Clock, TicksRoundToTheNearestSixtieth)
{
    struct Case {
        std::uint64_t seconds, nanoseconds;
        Ticks expected;
    };
    // Ten seconds are 600 ticks, and 8'333'333 ns is the first remainder that counts as one more.
    const Case cases[] = {
        {10, 991'666'667, 660}, // the end of a second rounds up to the next second's first tick
        {10, 8'333'332, 600},
        {10, 8'333'333, 601},
        {0, 0, 0},
        {10, 999'999'999, 660},
        {71'582'789, 0, static_cast<Ticks>(71'582'789ull * 60)}, // wraps in 32 bits
    };
    for (const Case& c : cases)
        EXPECT_EQ(PAL::ticksFromMonotonic(c.seconds, c.nanoseconds), c.expected) << c.seconds << "s " << c.nanoseconds;
}

TEST(Clock, MicrosecondsWrapIn32Bits)
{
    // Nanoseconds are cut off, not rounded: 1'999 ns adds one microsecond.
    EXPECT_EQ(PAL::microsFromMonotonic(1, 1'999), 1'000'001u);
    EXPECT_EQ(PAL::microsFromMonotonic(4295, 0), static_cast<std::uint32_t>(4'295'000'000ull));
}

TEST(Clock, LiveClocksDoNotGoBackwards)
{
    const Ticks t0 = PAL::monotonicTicks();
    const std::uint32_t m0 = PAL::monotonicMicros();
    const Ticks t1 = PAL::monotonicTicks();
    const std::uint32_t m1 = PAL::monotonicMicros();
    // The unsigned difference survives a wrap between the readings, while a step backwards becomes
    // a huge number and fails.
    EXPECT_LT(static_cast<Ticks>(t1 - t0), 60u);
    EXPECT_LT(static_cast<std::uint32_t>(m1 - m0), 1'000'000u);
}
