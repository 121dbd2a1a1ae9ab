#pragma once

// OSC 8: the link the text printed next carries.

#include <string_view>

namespace Halcyrune {

struct Terminal;

namespace OSC {

// Opens a link (parameters ";" URI) or, with an empty URI or no ";", closes it.
void handleHyperlink(Terminal& terminal, std::string_view payload);

void oscH_hyperlink(Terminal& terminal, std::string_view text);

} // namespace OSC
} // namespace Halcyrune
