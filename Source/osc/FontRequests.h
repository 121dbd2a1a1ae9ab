#pragma once

// OSC 50 (the font: a face, a size or step, a query, or the cursor shape) and OSC 7770 / 7777 (the font
// size: set, step, back to the configured size, or a query). Changes go to the window when the terminal
// has one, else into the terminal's queue of font requests, which the front end applies.

#include <cstdint>
#include <string_view>

namespace Halcyrune {

struct Terminal;

namespace OSC {

void handleFont(Terminal& terminal, std::string_view text);
void handleFontSize(Terminal& terminal, std::string_view text);
void handleFontAndWindowSize(Terminal& terminal, std::string_view text);
void applyMinttyFontSize(Terminal& terminal, std::int32_t number, std::string_view text);

// A point size: an optional sign, digits with at most one ".", anything after them ignored ("12pt" is
// 12). False without a digit or for a value that is not finite.
bool readPointSize(std::string_view text, double& out);

// Hands the change to the window, or queues it; true when it was taken.
bool requestFontChange(Terminal& terminal, std::string_view face, double size, double step);

} // namespace OSC
} // namespace Halcyrune
