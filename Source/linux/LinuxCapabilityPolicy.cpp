#include "linux/LinuxCapabilityPolicy.h"

#include <cstdint>

namespace Halcyrune::Linux {

namespace {

constexpr std::uint64_t bit(Capability capability)
{
    return std::uint64_t {1} << static_cast<unsigned>(capability);
}

// What a prompted origin may not do: effects outside the terminal and sensitive reads.
constexpr std::uint64_t refusedWhenPrompted = bit(Capability::triggerCommand) | bit(Capability::defineUserKeys)
    | bit(Capability::setUserVariable) | bit(Capability::writeClipboard) | bit(Capability::postNotification)
    | bit(Capability::reserved14) | bit(Capability::requestAttention) | bit(Capability::stealFocus)
    | bit(Capability::changeWindow) | bit(Capability::setDisplayPower) | bit(Capability::playSound)
    | bit(Capability::reportTitle) | bit(Capability::reportChecksum) | bit(Capability::answerback)
    | bit(Capability::readClipboard) | bit(Capability::readFiles);

constexpr unsigned lastCapability = static_cast<unsigned>(Capability::reportExtensionStatus);

} // namespace

CapabilityDecision LinuxCapabilityPolicy::check(Capability capability, CapabilityOrigin origin, std::string_view)
{
    unsigned const number = static_cast<unsigned>(capability);
    switch (origin) {
    case CapabilityOrigin::trusted:
        return CapabilityDecision::allow;
    case CapabilityOrigin::prompted:
        if (number > lastCapability || (refusedWhenPrompted & bit(capability)))
            return CapabilityDecision::deny;
        return CapabilityDecision::allow;
    case CapabilityOrigin::childProgram: {
        if (capability == Capability::writeClipboard || capability == Capability::postNotification)
            return CapabilityDecision::deny;
        std::uint8_t const tier = tierOf(capability);
        return tier >= 2 && tier <= 4 ? CapabilityDecision::allow : CapabilityDecision::deny;
    }
    }
    return CapabilityDecision::deny;
}

} // namespace Halcyrune::Linux
