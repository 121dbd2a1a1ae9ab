#pragma once

// Decorations of a pane's tab that the program in the pane sets: a status indicator with a short text
// (OSC 21337), a tab colour set one component at a time (OSC 6 ; 1 ; bg) and a badge text.

#include <cstdint>
#include <optional>
#include <string_view>

namespace Halcyrune {

struct Terminal;

namespace OSC {

void handleOSC21337(Terminal& terminal, std::string_view payload);
// OSC 6 after its "1;bg;".
void handleTabColor(Terminal& terminal, std::string_view payload);
// The badge as base64 text; an empty text clears it.
void handleBadgeFormat(Terminal& terminal, std::string_view encoded);

void oscH_tabStatus(Terminal& terminal, std::string_view text);

} // namespace OSC

// Colours leave packed as 0xFF000000 | blue << 16 | green << 8 | red.
std::optional<std::uint32_t> tabStatusColor(const Terminal* terminal);
std::string_view tabStatusText(const Terminal* terminal);
std::optional<std::uint32_t> tabColor(const Terminal* terminal);
std::string_view badgeText(const Terminal* terminal);

} // namespace Halcyrune
