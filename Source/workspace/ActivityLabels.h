#pragma once

// The short activity label and text a pane's program statuses give its titles and tab labels
// ("make: Working 42% — Compiling"), and the cleaning of program-supplied text before it is shown.

#include "vt/ShellIntegrationState.h"
#include "workspace/PaneFacts.h"

#include <string>
#include <string_view>

namespace Halcyrune::App {

std::string programActivityLabel(const OSC::ProgramStatusStore& store);
// The label of a pane known through its status records (a remote pane).
std::string programActivityLabel(const Protocol::Sync::StatusRecords& records);
std::string programActivityText(const OSC::ProgramStatusStore& store);
// The well-formed, visible code points of a text: controls and invisible formatting characters go.
std::string visibleActivityText(std::string_view text);

} // namespace Halcyrune::App
