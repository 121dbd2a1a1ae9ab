#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "linux/LinuxCapabilityPolicy.h"

using namespace Halcyrune;

TEST(LinuxCapabilityPolicy, EachOriginAllowsItsCapabilities)
{
    constexpr std::array allowedElsewhere
        = {2, 3, 4, 5, 7, 8, 9, 10, 12, 18, 21, 22, 23, 24, 25, 27, 29, 30, 31, 32, 33, 34, 36, 39, 40};
    Linux::LinuxCapabilityPolicy policy;
    for (int number = 0; number <= 41; ++number) {
        const auto capability = static_cast<Capability>(number);
        const bool expected
            = std::find(allowedElsewhere.begin(), allowedElsewhere.end(), number) != allowedElsewhere.end();
        EXPECT_EQ(policy.check(capability, CapabilityOrigin::trusted, {}), CapabilityDecision::allow) << number;
        for (auto origin : {CapabilityOrigin::prompted, CapabilityOrigin::childProgram}) {
            const CapabilityDecision decision = policy.check(capability, origin, {});
            if (number <= 40) {
                EXPECT_EQ(decision == CapabilityDecision::allow, expected) << number << " origin " << int(origin);
            }
        }
        EXPECT_EQ(policy.check(capability, static_cast<CapabilityOrigin>(3), {}), CapabilityDecision::deny) << number;
    }
    EXPECT_EQ(policy.check(static_cast<Capability>(41), CapabilityOrigin::prompted, {}), CapabilityDecision::deny);
}
