#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Halcyrune::Runtime {

// What a pane runs.
struct LaunchCommand {
    std::vector<std::string> arguments; // program first; looked up on the search path without "/"
    std::string workingDirectory;       // empty or unusable: the home directory
    std::int32_t environmentMode = 0;   // how the child's environment is formed from ours
    // Low byte 0: argument zero and the title seed take the login form ("-" and the base name).
    std::int32_t keepProgramName = 0;
    std::int32_t suppressLoginRecord = 1; // 0: a login record is written for the pane
    std::int32_t recordedMode = 0;
    std::int32_t outputPaused = 0; // 1: the child's output is never drained
    std::optional<std::string> remoteTarget;
    std::vector<std::string> environment; // extra NAME=value entries

    // The program's base name without one leading "-"; empty without arguments.
    std::string displayShellName() const;
    // The name the pane shows before its program reports anything.
    std::string titleSeedName() const;
};

} // namespace Halcyrune::Runtime
