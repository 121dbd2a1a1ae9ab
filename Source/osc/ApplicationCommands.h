#pragma once

// OSC 1337: a family of application commands, each a name usually followed by "=" and an argument:
// the cell-size and variable reports, user variables, badge, working directory, remote host, prompt
// mark, inline images, focus and attention, cursor shape, colour preset and a clipboard copy. The
// handler recognises the command, checks its permission and hands the work to whoever owns it.

#include <string_view>

namespace Halcyrune {

struct Terminal;

namespace OSC {

void handleOSC1337(Terminal& terminal, std::string_view text);

// The text after "SetUserVar=": name "=" base64 value; stores, replaces or (empty value) deletes.
void setUserVariable(Terminal& terminal, std::string_view text);

void oscH_iTerm2(Terminal& terminal, std::string_view text);

} // namespace OSC
} // namespace Halcyrune
