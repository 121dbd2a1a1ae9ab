#pragma once

#include <cstdint>
#include <string_view>

namespace Halcyrune {

struct Terminal;

namespace VT {

// The largest OSC text: OSC 52 and OSC 1337 carry large payloads, every other OSC 65,536 bytes.
std::int32_t maxOSCBufferBytes(std::string_view text, std::uint8_t next);

// Append the payload bytes data[start, end) up to the first byte that ends or interrupts the string,
// exactly as feeding them one by one would; they return the bytes consumed, 0 when the caller must
// feed the next byte to the parser instead.
std::int32_t appendOSCPayloadRun(Terminal& terminal, const std::uint8_t* data, std::int32_t start, std::int32_t end);
std::int32_t appendDCSPayloadRun(Terminal& terminal, const std::uint8_t* data, std::int32_t start, std::int32_t end);
std::int32_t appendAPCPayloadRun(Terminal& terminal, const std::uint8_t* data, std::int32_t start, std::int32_t end);

// The string buffer of a new terminal (256 zeroed bytes; capacity 0 when memory is refused).
void allocateStringBuffer(Terminal& terminal);
// Frees the string, APC and sixel buffers.
void freeStringBuffers(Terminal& terminal);

} // namespace VT
} // namespace Halcyrune
