#pragma once

#include <cstdint>

namespace Halcyrune::Protocol::Tmux {

// The tmux control-mode client a terminal carries. The session runtime drives it; the byte
// pipeline only asks whether it is engaged and hands it the bytes while it is.
struct TmuxClient {
    // Both must be set for a DCS 1000 p introducer to start control mode; either one routes the
    // host's bytes through the client.
    std::uint8_t detectionEnabled[2] = {};
    std::uint32_t controlModeActive = 0;
    std::int32_t state = 0;
    std::int32_t currentPane = 0; // the pane whose output line is being read
    std::uint8_t firstUse = 0;
};

inline void init(TmuxClient& client)
{
    client = TmuxClient {};
    client.firstUse = 1;
}

inline bool engaged(const TmuxClient& client)
{
    return client.detectionEnabled[0] != 0 || client.detectionEnabled[1] != 0;
}

} // namespace Halcyrune::Protocol::Tmux
