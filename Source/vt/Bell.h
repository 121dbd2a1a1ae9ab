#pragma once

#include <cstdint>

namespace Halcyrune {

struct Terminal;

namespace PAL {
class ProcessFacts;
}

namespace Modes {
// 1 active; any other value inactive.
enum class PasswordPrompt : std::uint8_t { inactive = 0, active = 1 };
} // namespace Modes

// Records the bell for the next frame and the pane's attention, and passes it to the effect route.
void ringBell(Terminal& terminal);

// Turns password-prompt detection on or off; a null terminal does nothing.
void setPasswordDetect(Terminal* terminal, bool on);
// False for a null terminal.
bool passwordPromptActive(const Terminal* terminal);
// Re-evaluates the prompt after a chunk of output: from the line discipline when the pseudo-terminal
// reports canonical input, else from the text before the cursor.
void settlePasswordPrompt(Terminal& terminal, PAL::ProcessFacts* facts);

namespace VT {
// Sets the prompt state and tells the window about a change.
void setPasswordPromptActive(Terminal& terminal, Modes::PasswordPrompt prompt);
} // namespace VT

} // namespace Halcyrune
