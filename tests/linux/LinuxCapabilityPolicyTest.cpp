/*
 * Checks what the Linux capability policy answers for one capability, depending on who asks. The
 * first test sweeps the capability numbers 0 to 41 through a policy with its built-in answers,
 * once for each origin. The second gives a new policy configured decisions per case and asks as a
 * child program. In both, a trusted request is expected to be allowed, whatever the other origins
 * get.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "linux/LinuxCapabilityPolicy.h"

using namespace Halcyrune;

TEST(LinuxCapabilityPolicy, EachOriginAllowsItsCapabilities)
{
    // These are raw values of the Capability enumeration, so renumbering it means updating both
    // lists. Allowance is compared both ways: a listed number that is refused fails, and so does
    // an unlisted one that is allowed.
    constexpr std::array allowedWhenPrompted
        = {2, 3, 4, 5, 7, 8, 9, 10, 12, 18, 21, 22, 23, 24, 25, 27, 29, 30, 31, 32, 33, 34, 36, 39, 40};
    // A program's clipboard writes, reads and notifications are left to their own settings.
    constexpr std::array settledBySettings = {11, 13, 37};
    Linux::LinuxCapabilityPolicy policy;
    auto listed = [](auto const& list, int number) { return std::find(list.begin(), list.end(), number) != list.end(); };
    for (int number = 0; number <= 41; ++number) {
        const auto capability = static_cast<Capability>(number);
        EXPECT_EQ(policy.check(capability, CapabilityOrigin::trusted, {}), CapabilityDecision::allow) << number;
        // Comparing with allow first treats every other decision alike, so the test does not tell
        // a denial from a prompt here.
        EXPECT_EQ(policy.check(capability, CapabilityOrigin::prompted, {}) == CapabilityDecision::allow,
            listed(allowedWhenPrompted, number))
            << number;
        EXPECT_EQ(policy.check(capability, CapabilityOrigin::childProgram, {}) == CapabilityDecision::allow,
            listed(allowedWhenPrompted, number) || listed(settledBySettings, number))
            << number;
        // An origin with the raw value 3 is denied even what a trusted request gets.
        EXPECT_EQ(policy.check(capability, static_cast<CapabilityOrigin>(3), {}), CapabilityDecision::deny) << number;
    }
}

TEST(LinuxCapabilityPolicy, ConfiguredDecisionsReplaceTheBuiltInAnswersForAProgram)
{
    // 0 deny, 1 allow, 2 prompt: nothing asks the user, so a prompt refuses.
    struct Case {
        // Fields a row does not name keep their defaults, so the row with empty braces shows the
        // built-in answer that the later rows change.
        Preferences::CapabilityDecisions decisions;
        Capability capability;
        CapabilityDecision expected;
    } const cases[] = {
        {{}, Capability::reportTitle, CapabilityDecision::deny},
        {{.readExfiltration = 1}, Capability::reportTitle, CapabilityDecision::allow},
        {{.readExfiltration = 1}, Capability::defineUserKeys, CapabilityDecision::deny},
        {{.readExfiltration = 0}, Capability::readClipboard, CapabilityDecision::deny},
        {{.hostEscaping = 1}, Capability::defineUserKeys, CapabilityDecision::allow},
        {{.hostEscaping = 0}, Capability::writeClipboard, CapabilityDecision::deny},
        {{.hostEscaping = 2}, Capability::postNotification, CapabilityDecision::deny},
        {{.hostEscaping = 2}, Capability::reportSize, CapabilityDecision::allow},
        {{.informational = 0}, Capability::reportIdentity, CapabilityDecision::deny},
        {{.informational = 0}, Capability::changeColors, CapabilityDecision::deny},
        {{.informational = 0}, Capability::answerback, CapabilityDecision::deny},
    };
    for (Case const& test : cases) {
        // A policy per case keeps one row's decisions from reaching the next.
        Linux::LinuxCapabilityPolicy policy;
        policy.setProgramDecisions(test.decisions);
        EXPECT_EQ(policy.check(test.capability, CapabilityOrigin::childProgram, {}), test.expected)
            << static_cast<int>(test.capability);
        EXPECT_EQ(policy.check(test.capability, CapabilityOrigin::trusted, {}), CapabilityDecision::allow);
    }
}
