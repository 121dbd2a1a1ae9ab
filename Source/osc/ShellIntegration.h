#pragma once

// Shell-integration marks (OSC 133 and OSC 633): where prompts, command input and command output
// begin and when a command ends, recorded as row marks, as the pen's semantic role and as facts of
// the terminal (exit status, the open commands, the command line).

#include <cstdint>
#include <string_view>

namespace Halcyrune {

struct Terminal;

namespace OSC {

// The pen's semantic role: what the text printed from now on is.
enum class SemanticRole : std::uint16_t {
    output = 0,
    prompt = 1,
    input = 2,
};

void handleOSC133(Terminal& terminal, std::string_view payload);
void handleOSC633(Terminal& terminal, std::string_view payload);

// ORs the bits into the cursor row's mark; nothing on the alternate screen or without a grid.
void setPromptMark(Terminal& terminal, std::uint8_t bits);
// A prompt starts here: the shell reports prompts, program activity is over, and (on the primary
// screen) the cursor row becomes the pending prompt row.
void recordPendingPromptMark(Terminal& terminal);
// The foreground process is the shell again: for shells that report no prompts, activity is over.
void foregroundReturnedToShell(Terminal& terminal);

// Ends the innermost open command with an exit status (-1 unknown).
void completeShellCommand(Terminal& terminal, std::int32_t status);
// Starts a fresh line unless the cursor already stands at the start of one.
void freshPromptLine(Terminal& terminal);
void setCommandLineFromOSC633E(Terminal& terminal, std::string_view text);
void handleOSC633Property(Terminal& terminal, std::string_view text);
// Stores the command line, cut to 8192 bytes at a character boundary.
void setCommandLineString(Terminal& terminal, std::string_view text);

void oscH_shellIntegration(Terminal& terminal, std::string_view text);
void oscH_vscodeShellIntegration(Terminal& terminal, std::string_view text);

} // namespace OSC
} // namespace Halcyrune
