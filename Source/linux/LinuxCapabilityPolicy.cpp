/*
 * Answers capability requests by origin, from fixed bit masks and one packed word of configured
 * decisions. setProgramDecisions replaces that word in a single atomic store, and check reads it
 * with one load, so a request sees the three classes from the same configuration.
 */
#include "linux/LinuxCapabilityPolicy.h"

#include <cstdint>

namespace Halcyrune::Linux {

namespace {

// The number must be below 64 for the shift to be defined, so check compares it with
// lastCapability before using a mask.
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

// A program's requests that its own settings decide further on.
constexpr std::uint64_t settledBySettings
    = bit(Capability::writeClipboard) | bit(Capability::postNotification) | bit(Capability::readClipboard);

constexpr unsigned lastCapability = static_cast<unsigned>(Capability::reportExtensionStatus);

// The byte of a packed decision set for a capability's class, by its tier.
unsigned decisionShift(Capability capability)
{
    switch (tierOf(capability)) {
    case 0:
        return 8; // host_escaping
    case 1:
        return 16; // read_exfiltration
    default:
        return 0; // informational
    }
}

std::uint32_t packedDecision(std::optional<std::uint8_t> decision)
{
    // A missing or out-of-range decision becomes 3, which sends check to its built-in answer.
    return decision && *decision <= 2 ? *decision : 3;
}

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
        if (number > lastCapability)
            return CapabilityDecision::deny;
        // With 0x030103 stored, a tier 0 capability shifts by 8 and reads 1, which allows it; a
        // tier 1 capability reads 3 and falls through.
        std::uint32_t const configured
            = (m_programDecisions.load(std::memory_order_relaxed) >> decisionShift(capability)) & 0xff;
        // A configured answer comes before the settings exemption, so a configured denial also
        // stops requests that the settings would otherwise decide.
        if (configured != 3)
            return configured == 1 ? CapabilityDecision::allow : CapabilityDecision::deny;
        if (settledBySettings & bit(capability))
            return CapabilityDecision::allow;
        // Unconfigured tiers 0 and 1, and those above 4, are denied.
        std::uint8_t const tier = tierOf(capability);
        return tier >= 2 && tier <= 4 ? CapabilityDecision::allow : CapabilityDecision::deny;
    }
    }
    return CapabilityDecision::deny;
}

void LinuxCapabilityPolicy::setProgramDecisions(Preferences::CapabilityDecisions const& decisions)
{
    // Relaxed order is enough because the word publishes no other data.
    m_programDecisions.store(packedDecision(decisions.informational) | packedDecision(decisions.hostEscaping) << 8
            | packedDecision(decisions.readExfiltration) << 16,
        std::memory_order_relaxed);
}

} // namespace Halcyrune::Linux
