/*
 * Decides whether a request may take effect outside its terminal. A capability's tier and the
 * request's origin give the default decision; a policy installed on the terminal replaces that
 * default entirely. Direct callers and the platform's gated reads both end in the same
 * defaultDecision when no policy is installed.
 */
#include "vt/Capabilities.h"

#include "vt/Terminal.h"

namespace Halcyrune {

namespace {

// Tiers of capabilities 2 to 40.
constexpr std::uint8_t tiers[39] = {3, 2, 2, 2, 0, 2, 2, 2, 2, 0, 4, 0, 0, 0, 0, 0, 2, 0, 0, 3,
                                    3, 3, 3, 3, 1, 3, 1, 3, 3, 3, 3, 3, 3, 0, 3, 1, 0, 4, 3};

// Stands in for a missing policy wherever a policy object is needed (the platform's gated reads).
class BuiltInPolicy final : public CapabilityPolicy {
public:
    using CapabilityPolicy::check;
    CapabilityDecision check(Capability capability, CapabilityOrigin origin, std::string_view) override
    {
        return defaultDecision(capability, origin);
    }
};

} // namespace

std::uint8_t tierOf(Capability capability)
{
    const auto value = static_cast<unsigned>(capability);
    // Values 0, 1 and above 40 fall outside the table and get tier 0, the strictest. For example,
    // reportTitle is 26 and reads tiers[24], which is 1.
    return value >= 2 && value <= 40 ? tiers[value - 2] : 0;
}

CapabilityDecision defaultDecision(Capability capability, CapabilityOrigin origin)
{
    const auto value = static_cast<unsigned>(capability);
    const bool permissiveTier = tierOf(capability) >= 2;
    switch (origin) {
    case CapabilityOrigin::trusted:
        return CapabilityDecision::allow;
    case CapabilityOrigin::prompted:
        return value >= 2 && value <= 40 && permissiveTier ? CapabilityDecision::allow : CapabilityDecision::ask;
    case CapabilityOrigin::childProgram:
        // Both are tier 0 and would be denied below, so this test has to come first to turn them
        // into an ask.
        if (capability == Capability::writeClipboard || capability == Capability::postNotification)
            return CapabilityDecision::ask;
        return permissiveTier ? CapabilityDecision::allow : CapabilityDecision::deny;
    }
    // Reached when the origin, cast from a stored number, matches no enumerator; such a request is
    // refused.
    return CapabilityDecision::deny;
}

CapabilityDecision decideCapability(const Terminal& terminal, Capability capability, std::string_view detail)
{
    const auto origin = static_cast<CapabilityOrigin>(terminal.capabilityOrigin);
    if (CapabilityPolicy* policy = terminal.capabilityPolicy.get())
        return policy->check(capability, origin, detail);
    return defaultDecision(capability, origin);
}

PAL::CapabilityGate capabilityGate(const Terminal& terminal)
{
    // The gate carries a plain pointer, so the fallback policy is static and outlives every gate
    // that refers to it.
    static BuiltInPolicy builtIn;
    CapabilityPolicy* policy = terminal.capabilityPolicy.get();
    return PAL::CapabilityGate {policy ? policy : &builtIn, terminal.capabilityOrigin};
}

} // namespace Halcyrune
