#pragma once

// The colour commands: xterm's OSC 4, 5, 10-19, 104, 105 and 110-119, kitty's OSC 21, the Linux
// console's palette forms and the colour stack's OSC 30001 and 30101.

#include "vt/TermPalette.h"

#include <string_view>

namespace Halcyrune {

struct Terminal;
struct ReplyBuilder;

namespace OSC {

void oscH_indexedColor(Terminal& terminal, std::string_view text);
void oscH_specialColor(Terminal& terminal, std::string_view text);
void oscH_defaultForeground(Terminal& terminal, std::string_view text);
void oscH_defaultBackground(Terminal& terminal, std::string_view text);
void oscH_cursorColor(Terminal& terminal, std::string_view text);
void oscH_mousePointerForeground(Terminal& terminal, std::string_view text);
void oscH_mousePointerBackground(Terminal& terminal, std::string_view text);
void oscH_tektronixForeground(Terminal& terminal, std::string_view text);
void oscH_tektronixBackground(Terminal& terminal, std::string_view text);
void oscH_selectionBackground(Terminal& terminal, std::string_view text);
void oscH_tektronixCursor(Terminal& terminal, std::string_view text);
void oscH_selectionForeground(Terminal& terminal, std::string_view text);
void handleKittyColors(Terminal& terminal, std::string_view text);
void oscH_resetIndexedColor(Terminal& terminal, std::string_view text);
void oscH_resetSpecialColor(Terminal& terminal, std::string_view text);
void oscH_resetDefaultForeground(Terminal& terminal, std::string_view text);
void oscH_resetDefaultBackground(Terminal& terminal, std::string_view text);
void oscH_resetCursorColor(Terminal& terminal, std::string_view text);
void oscH_resetMousePointerForeground(Terminal& terminal, std::string_view text);
void oscH_resetMousePointerBackground(Terminal& terminal, std::string_view text);
void oscH_resetTektronixForeground(Terminal& terminal, std::string_view text);
void oscH_resetTektronixBackground(Terminal& terminal, std::string_view text);
void oscH_resetSelectionBackground(Terminal& terminal, std::string_view text);
void oscH_resetTektronixCursor(Terminal& terminal, std::string_view text);
void oscH_resetSelectionForeground(Terminal& terminal, std::string_view text);
void oscH_pushColors(Terminal& terminal, std::string_view text);
void oscH_popColors(Terminal& terminal, std::string_view text);

// ESC ] P s hhhhhh and ESC ] R.
void dispatchFixedPalette(Terminal& terminal, std::string_view text);
// Indexed colours 0-255 and their tags back from the base palette (soft reset, OSC 104, ESC ] R).
void resetIndexedColors(Terminal& terminal);

// Appends rgb: and each channel as two hexadecimal digits when it is a byte twice, else four.
void kittyColorValue(ReplyBuilder& reply, const PaletteRGB& color);

} // namespace OSC
} // namespace Halcyrune
