#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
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

    // The user's login shell, with "-i" after it when asked for an interactive one.
    static LaunchCommand loginShell(bool interactive);
    // The interactive login shell in the directory, with a login record: the first pane of a window
    // that names no program.
    static LaunchCommand loginSession(std::string directory);
    // Runs the argument vector as given (no "-i").
    static LaunchCommand fromArguments(std::vector<std::string> arguments);

    // The program's base name without one leading "-"; empty without arguments.
    std::string displayShellName() const;
    // The name the pane shows before its program reports anything.
    std::string titleSeedName() const;
};

// The login shell's path: SHELL when it is not empty, else the user database's shell when it is not
// empty, else "/bin/zsh".
std::string chooseLoginShell(const char* shellVariable, std::string_view userDatabaseShell);
// The same for this process: its SHELL and its user's entry.
std::string loginShellPath();

// The process's command line as far as the first pane is concerned.
enum class LaunchStatus : std::int32_t {
    noProgram = 0,
    programNamed = 1,
    error = 2,
};

struct LaunchArguments {
    LaunchStatus status = LaunchStatus::noProgram;
    std::vector<std::string> program; // with programNamed: the program and its arguments, verbatim
    bool hold = false;                // "--hold" stood before the program option
    // "--attach SOCKET" stood before the program option: the first pane shows the host session
    // behind that Unix socket.
    std::optional<std::string> attachSocket;
    std::string error;                // with LaunchStatus::error: the message
    // The leading entries (the program's own name included) before the program option; all of them
    // when there is none. Only these are the toolkit's.
    std::int32_t applicationArgumentCount = 0;
};

// "-e" or "--" names the program to run; every entry after it is the program's, options included.
LaunchArguments parseLaunchArguments(int count, const char* const* arguments);

} // namespace Halcyrune::Runtime
