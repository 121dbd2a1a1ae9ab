#pragma once

// The operation registry: one constant row per operation that the control socket, the MCP tools, the
// hzy command line or a Sync connection offers, with its schemas, example, callers and access word.
// Inside this program it serves the Sync client, which looks methods up and checks parameters against
// their rows; the servers of the other surfaces live outside it.

#include "codec/JSON.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace Halcyrune::Protocol::Control {

// Who may call an operation (Operation::principals).
namespace Principal {
inline constexpr std::uint8_t person = 1;
inline constexpr std::uint8_t localProcess = 2;
inline constexpr std::uint8_t agent = 4;
} // namespace Principal

// The attached roles an operation admits (AccessWord::roles).
namespace Role {
inline constexpr std::uint8_t owner = 1;
inline constexpr std::uint8_t driver = 2;
inline constexpr std::uint8_t viewer = 4;
inline constexpr std::uint8_t agent = 8;
} // namespace Role

// AccessWord::scope holds one of these; AccessWord::commandLineScopes any set of them.
namespace Scope {
inline constexpr std::uint8_t observe = 1;
inline constexpr std::uint8_t drive = 2;
inline constexpr std::uint8_t control = 4;
inline constexpr std::uint8_t region = 8;
inline constexpr std::uint8_t newSession = 16;
inline constexpr std::uint8_t file = 32;
inline constexpr std::uint8_t manage = 64;
} // namespace Scope

enum class Target : std::uint8_t { pane = 0, host = 1, connection = 2 };
enum class Origin : std::uint8_t { any = 0, local = 1 };

struct AccessWord {
    std::uint8_t roles = 0;
    std::uint8_t scope = Scope::observe;
    Target target = Target::pane;
    Origin origin = Origin::any;
    std::uint32_t commandLineScopes = 0;
};

// Every text views constant bytes; an absent surface name is empty.
struct Operation {
    std::string_view name;
    std::string_view description;
    std::string_view params;
    std::string_view result;
    std::string_view example;
    std::uint8_t principals = 0;
    std::string_view controlMethod;
    std::uint8_t controlHandler = 0; // 1-8; 0 without a control method
    std::string_view commandLineVerb;
    std::string_view mcpTool;
    std::string_view syncMethod;
    AccessWord accessWord;
};

inline constexpr std::size_t operationCount = 100;

// The rows in index order.
std::span<const Operation, operationCount> operations();

// The row whose Sync method is exactly name, or null; an empty name finds nothing.
const Operation* findSyncMethod(std::string_view name);

// One of the registry's texts parsed; a text that does not parse gives an empty object.
Codec::JSON::Value parseRegistryJSON(std::string_view text);

// The words of the consent kinds (attach, terminate, capability, structure) and of the decisions
// (deny, once, session, always, unshown), indexed by their wire values.
namespace ConsentDetail {
inline constexpr std::array<std::string_view, 4> kinds = {"attach", "terminate", "capability", "structure"};
inline constexpr std::array<std::string_view, 5> decisions = {"deny", "once", "session", "always", "unshown"};
} // namespace ConsentDetail

} // namespace Halcyrune::Protocol::Control

namespace Halcyrune::Protocol::Sync {

// One grant of the host's management listing, as the result of host.management.list gives it.
struct ManagedGrant {
    std::string identifier;
    std::string capability;
    std::string origin;
    std::string identity;
    std::string lifetime;
    std::uint32_t session = 0;
    std::uint64_t grantedUnix = 0;
    std::string grantedBy;
};

} // namespace Halcyrune::Protocol::Sync
