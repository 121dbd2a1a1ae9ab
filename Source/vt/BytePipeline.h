#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace Halcyrune {

struct Terminal;

namespace PAL {
class ProcessFacts;
}

namespace VT {

// Everything the host writes enters here: logged, converted from a legacy input encoding, parsed,
// then the bookkeeping that follows output. Sequences and characters may be split across calls at
// any byte. A null terminal is ignored. The facts of the pane's pseudo-terminal, when given, settle
// the password-prompt state after the bytes.
void processBytes(Terminal* terminal, std::string_view bytes, PAL::ProcessFacts* facts = nullptr);

// The UTF-8 driver: feeds the span to the parser until its end, or until a byte switches the input
// encoding (the caller goes on in the new one). Returns the bytes consumed.
std::int32_t processBytesWithGraphicCapture(Terminal& terminal, std::span<const std::uint8_t> bytes);

// Completions of image decodes finished on other threads, for callers outside the pipeline.
void drainAsyncDecodes(Terminal& terminal);

} // namespace VT
} // namespace Halcyrune
