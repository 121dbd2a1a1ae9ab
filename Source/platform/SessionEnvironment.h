#pragma once

#include <array>
#include <string_view>

// The environment rules of a pane's child. They belong to the workspace layer but live here, with
// their lowest user, the spawner, which comes before that layer.
namespace Halcyrune::Session {

// Variables that other terminal emulators and multiplexers set; a child of ours must not inherit
// them, or programs would believe they run inside that terminal.
extern const std::array<std::string_view, 32> enclosingTerminalEnvironmentNames;

bool isEnclosingTerminalEnvironmentName(std::string_view name);

// True for an environment entry (NAME=value) that carries one of our own credentials.
bool isCredentialEnvironmentEntry(std::string_view entry);

} // namespace Halcyrune::Session
