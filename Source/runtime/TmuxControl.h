#pragma once

// tmux control mode: recognises it in a child's output, takes the control lines out of the byte
// stream and hands the pane output they carry to a sink; wraps keys and replies into send-keys
// commands, and builds the commands for splitting, focusing, zooming and closing tmux panes.

#include "vt/TmuxClient.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace Halcyrune {

struct Terminal;

namespace PAL {
class Stream;
}

namespace Protocol::Tmux {

// Receives each byte for the parser: passed-through output while inactive, the current pane's
// output in control mode.
using ByteSink = void (*)(void* context, std::uint8_t byte);
// Takes a run of plain pane output at once.
using RunSink = void (*)(void* context, std::span<const std::uint8_t> bytes);

void feedInput(TmuxClient& client, std::uint8_t byte, void* context, ByteSink sink);
void feedInputBytes(TmuxClient& client, std::span<const std::uint8_t> bytes, void* context, ByteSink sink,
                    RunSink runSink);
// One complete control-mode line (a trailing LF, then CR, is removed first).
void processLine(TmuxClient& client, std::string_view line);
// The child's output ended: control mode ends as with ST.
void endOfStream(TmuxClient& client);

// The bytes as send-keys lines for the pane (copied unchanged when the client is not active); the
// count written, 0 when nothing was given or it does not fit.
std::size_t wrapKeyForPane(const TmuxClient* client, std::int32_t pane, std::span<const char> bytes,
                           std::span<char> output);
// Sends the terminal's queued replies to the pane while the client is active.
void flushPaneReplies(Terminal& terminal, const TmuxClient& client, std::int32_t pane, PAL::Stream& stream);

enum class SplitDirection : std::uint8_t {
    horizontal = 0, // -h
    vertical = 1,   // -v
};

// Command texts without their line end.
std::string splitWindow(std::int32_t pane, SplitDirection direction);
std::string selectPane(std::int32_t pane);
std::string killPane(std::int32_t pane);
std::string zoomPane(std::int32_t pane);

} // namespace Protocol::Tmux
} // namespace Halcyrune
