#pragma once

// Which build each side of a Sync connection runs, which of two builds is the older, and the sentence
// that explains a connection refused because the builds differ.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Halcyrune::Protocol::Sync {

struct PeerBuild {
    bool known = false;
    std::uint16_t generation = 0; // 0: not stated
    std::string appVersion;

    friend bool operator==(const PeerBuild&, const PeerBuild&) = default;
};

PeerBuild localPeerBuild();

// major.minor.patch[.build] → the four numbers (build 0 when absent).
std::optional<std::array<std::uint32_t, 4>> parseAppVersion(std::string_view text);

enum class OlderSide : std::uint8_t {
    undecided = 0,
    second = 1,
    first = 2,
};
OlderSide olderSideOfBuilds(const PeerBuild& first, const PeerBuild& second);

} // namespace Halcyrune::Protocol::Sync

namespace Halcyrune::Session {

enum class DeviceKind : std::uint8_t {
    mac = 1,
    iPhone = 2,
    iPad = 3,
    computer = 4,
    browser = 5,
};

struct UpdateFacts {
    Protocol::Sync::PeerBuild localBuild;
    Protocol::Sync::PeerBuild hostBuild;
    std::string hostName;
    std::uint8_t deviceKind = 0; // a DeviceKind, any other value a device
    std::string deviceName;
    bool hostOnThisDevice = false;
};

// " (version)", or nothing when the version is empty.
std::string buildFacts(const Protocol::Sync::PeerBuild& build);

std::string versionRefusalSentence(const UpdateFacts& facts);

} // namespace Halcyrune::Session
