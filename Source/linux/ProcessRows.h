#pragma once

// The process inspector's text: the processes running in the active pane's pseudo-terminal, one a
// row, marked as the tab labels mark them.
//
// Main thread only.

#include <cstdint>
#include <string>

#include "platform/ProcessRecord.h"

namespace Halcyrune::PAL {
class ProcessFacts;
}

namespace Halcyrune::Linux {

inline constexpr std::int32_t inspectorProcessLimit = 128;

// "# " or "$ " before the shell (as root or not), "• " before a program closing would interrupt,
// then the name, the pid in parentheses and " (zombie)" for a zombie.
std::string formatProcessRow(PAL::Process::Record const& record);

// The rows of the pane's process tree in the order gathered; "No session" without a pseudo-terminal,
// "No running processes" for an empty tree.
std::string inspectorText(PAL::ProcessFacts* facts);

// Fills the inspector's label for the active pane.
void refreshInspector();

} // namespace Halcyrune::Linux
