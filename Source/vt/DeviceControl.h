#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace Halcyrune {

struct Terminal;

namespace VT {

// DCS handlers: each reads the header from the parser and the payload from the string buffer (or
// the sixel payload buffer).
void dcsH_sixel(Terminal& terminal);
void dcsH_decdld(Terminal& terminal);
void dcsH_decudk(Terminal& terminal);
void dcsH_decaupss(Terminal& terminal);
void dcsH_decrsts(Terminal& terminal);
void dcsH_decrqss(Terminal& terminal);
void dcsH_decrsps(Terminal& terminal);
void dcsH_xtgetxres(Terminal& terminal);
void dcsH_xtsettcap(Terminal& terminal);
void dcsH_xtgettcap(Terminal& terminal);
void dcsH_sampleUpload(Terminal& terminal);

// A DCS without a handler: a "tmux;" string has its doubled escapes undone and is parsed as host
// output, at most four levels deep; anything else is dropped.
void dcsPassthrough(Terminal& terminal);

// Clears the final byte, the header and the parameters.
void dcsStateReset(Terminal& terminal);
// Frees the sixel payload, clears the header and leaves a DCS state for ground. A null terminal is
// ignored.
void resetSixelAccumulator(Terminal* terminal);
// Drops every queued sixel job without placing it. A null terminal is ignored.
void discardPendingSixelDecodes(Terminal* terminal);
// Places a decoded sixel image, unless its terminal was reset or destroyed since.
void sixelDecodeCompletion(void* job);

// The byte sink of tmux control mode: pane output goes to the terminal that shows the pane.
void tmuxDeliver(void* context, std::uint8_t byte);

// A new soft-font serial, never 0, so renderers notice every download.
std::int32_t nextSoftFontSerial();

// The bytes the key a terminfo key name stands for sends now; 0 when the name is not such a key or
// the value does not fit.
std::int32_t xtgettcapKeyValue(const Terminal& terminal, std::string_view name, std::span<char> output);

} // namespace VT
} // namespace Halcyrune
