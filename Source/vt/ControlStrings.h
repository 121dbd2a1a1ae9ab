#pragma once

#include <cstdint>
#include <string_view>

namespace Halcyrune {

struct Terminal;

namespace VT {

// The largest OSC text: OSC 52 and OSC 1337 carry large payloads, every other OSC 65,536 bytes.
std::int32_t maxOSCBufferBytes(std::string_view text, std::uint8_t next);

// The string buffer of a new terminal (256 zeroed bytes; capacity 0 when memory is refused).
void allocateStringBuffer(Terminal& terminal);
// Frees the string, APC and sixel buffers.
void freeStringBuffers(Terminal& terminal);

} // namespace VT
} // namespace Halcyrune
