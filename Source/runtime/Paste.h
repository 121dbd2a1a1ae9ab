#pragma once

// What a paste from the clipboard sends to the child: line ends folded, control bytes that could
// make the text act as commands removed, embedded paste markers defused, and the framing the child
// asked for. Also the word splitting of a trigger's command line.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Halcyrune::Input {

// Private mode 2004: the child frames pastes. Any value but off also keeps every byte.
enum class BracketedPaste : std::int32_t {
    off = 0,
    on = 1,
};

struct PasteOptions {
    bool literalNext = false;  // private mode 2005: every byte behind 0x16, no control filter
    bool keepLineEnds = false; // private mode 2006
};

std::string wrapPaste(std::string_view text, BracketedPaste bracketed, PasteOptions options);

// Words separated by blanks (space, TAB, LF, VT, FF, CR); no quoting and no escapes.
std::vector<std::string> splitCommandWords(std::string_view text);

} // namespace Halcyrune::Input
