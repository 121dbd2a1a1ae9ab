#pragma once

#include <cstdint>
#include <string_view>

namespace Halcyrune {

struct Terminal;

namespace PAL {
class ProcessFacts;
}

namespace VT {

class WaitingDecodes;

// The most the session runtime hands the pipeline per call while it holds the model lock.
inline constexpr std::int32_t maximumBytesPerCall = 4096;

// Everything the host writes enters here: logged, converted from a legacy input encoding, parsed,
// then the bookkeeping that follows output. Sequences and characters may be split across calls at
// any byte. A null terminal is ignored. The facts of the pane's pseudo-terminal, when given, settle
// the password-prompt state after the bytes.
void processBytes(Terminal* terminal, std::string_view bytes, PAL::ProcessFacts* facts = nullptr);

// The same, stopping right after the byte that switches synchronized output off (*syncCleared is
// then set) or once 128 or more reply bytes wait, so that the caller can publish a coherent frame
// or write the replies first. Returns the bytes consumed; the caller feeds the rest later. A null
// terminal consumes nothing.
// With a list of waiting decodes, a picture's decode is left in it rather than run, and the call stops
// right after the sequence that left it: the caller runs the decodes without the model lock, then
// completes them with completeWaitingDecodes before it feeds the rest.
std::int32_t processBytesUpToSyncClear(Terminal* terminal, std::string_view bytes, bool* syncCleared,
                                       PAL::ProcessFacts* facts = nullptr, WaitingDecodes* waiting = nullptr);

// Stores and places the pictures of the waiting decodes, in the order they came, with the bookkeeping
// that follows output; under the model lock.
void completeWaitingDecodes(Terminal& terminal, WaitingDecodes& waiting);

// Completions of image decodes finished on other threads, for callers outside the pipeline.
void drainAsyncDecodes(Terminal& terminal);

} // namespace VT
} // namespace Halcyrune
