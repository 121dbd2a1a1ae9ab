#pragma once

// What the host reports back about a client's attachment: the welcome a connection receives (which
// session it joined, and per held pane whether it lives on and how much of its input was written),
// and the ranges of a pane's input numbers that the host acknowledged. The receiving half fills both.

#include "protocol/ID128.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace Halcyrune::Protocol::Sync {

inline constexpr std::uint8_t welcomePaneEnded = 2;

struct WelcomePane {
    ID128 pane;
    std::uint8_t state = 0; // welcomePaneEnded: the host ended the pane
    std::optional<std::uint64_t> written; // the highest input number the host wrote
};

struct Welcome {
    ID128 session;
    std::optional<ID128> previousSession; // the identity the session had before the host restarted
    std::vector<WelcomePane> panes;
};

// Input numbers after `start` up to and including `end`, done with by the host.
struct InputAckRange {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
};

} // namespace Halcyrune::Protocol::Sync
