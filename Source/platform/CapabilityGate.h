#pragma once

#include <cstdint>
#include <string_view>

namespace Halcyrune::PAL {

// The capability a graphics transmission needs to read a file or a shared-memory object.
inline constexpr std::uint32_t fileReadCapability = 38;

// What the platform asks of the terminal's capability policy. The policy itself belongs to the
// terminal core above this layer, which implements this interface or adapts its policy to it.
class CapabilityChecker {
public:
    virtual ~CapabilityChecker() = default;
    // The decision for a request from origin; 1 allows, any other value refuses.
    virtual int check(std::uint32_t capability, std::uint8_t origin, std::string_view detail) = 0;
};

// A terminal's side of a capability check: its policy (null when none is installed, which refuses
// everything) and where its requests come from, passed unchanged to every check.
struct CapabilityGate {
    CapabilityChecker* policy = nullptr;
    std::uint8_t origin = 0;
};

inline bool capabilityAllowed(const CapabilityGate& gate, std::uint32_t capability, std::string_view detail)
{
    return gate.policy && gate.policy->check(capability, gate.origin, detail) == 1;
}

} // namespace Halcyrune::PAL
