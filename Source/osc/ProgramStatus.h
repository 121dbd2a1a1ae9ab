#pragma once

// Program statuses (OSC 7501): what the programs in a pane say they are doing, kept for the
// activity labels and the peers of the Sync protocol; and context records (OSC 3008): the nested
// execution contexts a pane runs in.

#include "vt/ShellIntegrationState.h"

#include <string_view>

namespace Halcyrune {

struct Terminal;

namespace OSC {

void handleProgramStatus(Terminal& terminal, std::string_view payload);
// Parses and applies one OSC 7501 payload; true when the store changed.
bool applyProgramStatus(ProgramStatusStore& store, std::string_view payload);
// Statuses of unfinished work (working or blocked) end: the shell shows its prompt again.
void finishProgramActivity(Terminal& terminal);
void activityChanged(Terminal& terminal);

// Every field rule of a status (an empty id included), as the wire needs them.
bool validProgramStatus(const ProgramStatus& status);
bool validProgramStatus(const ProgramStatusView& status);

void handleContext(Terminal& terminal, std::string_view payload);
bool applyContext(ContextState& state, std::string_view payload);

void oscH_programStatus(Terminal& terminal, std::string_view text);
void oscH_context(Terminal& terminal, std::string_view text);

} // namespace OSC
} // namespace Halcyrune
