#pragma once

#include <cstdint>

namespace Halcyrune::Protocol::Tmux {

enum class Mode : std::uint8_t {
    inactive = 0,
    control = 1,
    replyBlock = 2, // inside a command reply, between %begin and %end or %error
};

// Where the reader stands inside a control-mode line.
enum class PayloadState : std::uint8_t {
    none = 0,       // collecting the line
    expectPane = 1, // after "%output " or "%extended-output "
    paneId = 2,
    skipping = 3,   // %extended-output: up to the ":"
    afterColon = 4,
    payload = 5,
    escape = 6,     // after a backslash in the payload
};

// The tmux control-mode client a terminal carries. The session runtime drives it; the byte
// pipeline only asks whether it is engaged and hands it the bytes while it is.
struct TmuxClient {
    static constexpr int lineCapacity = 8191;

    // While either is set the host's bytes pass through the client; control mode is detected only
    // when both are. Nothing sets them yet.
    bool enabled = false;
    bool detect = false;
    Mode mode = Mode::inactive;
    char line[lineCapacity + 1] = {};
    std::int32_t lineLength = 0;
    std::int32_t currentPane = 0; // the pane whose output is being read
    std::int32_t blockDepth = 0;
    std::uint8_t introducerMatch = 0; // bytes of ESC P 1 0 0 0 p held back so far
    std::uint8_t beginMatch = 0;      // bytes of "%begin " held back at a line start
    bool lineStart = false;           // the last byte passed on was LF, or none was
    bool escapePending = false;
    bool exiting = false;
    bool keepAfterExit = false;
    PayloadState payloadState = PayloadState::none;
    PayloadState escapeReturn = PayloadState::payload; // where an escape goes back to
    bool extendedOutput = false;
    std::int32_t payloadPane = 0;
    std::uint16_t octalValue = 0;
    std::uint8_t octalDigits = 0;
};

inline void init(TmuxClient& client)
{
    client = TmuxClient {};
    client.lineStart = true;
}

inline bool engaged(const TmuxClient& client)
{
    return client.enabled || client.detect;
}

inline bool isActive(const TmuxClient& client)
{
    return client.mode != Mode::inactive;
}

} // namespace Halcyrune::Protocol::Tmux
