#pragma once

#include <cstdint>

namespace Halcyrune {

struct Terminal;

namespace VT {

// The code point a character takes through the character set invoked for it.
std::uint32_t resolveCodePoint(Terminal& terminal, std::uint32_t codePoint);

} // namespace VT
} // namespace Halcyrune
