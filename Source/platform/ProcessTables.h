#pragma once

#include <cstdint>
#include <span>
#include <string_view>

// The programs that command lines are recognised by. Option lists are texts: letters for short
// options that take a value, space-separated names for long ones.
namespace Halcyrune::PAL::Process {

// A wrapper that runs another program.
struct CommandPrefix {
    std::string_view name;
    std::string_view shortOptions;
    bool acceptsAssignments; // NAME=value words before the program
};

// A program (and subcommand) that opens a remote session.
struct RemoteShape {
    std::string_view program;
    std::string_view subcommands; // space-separated words that must follow, in order
    std::uint8_t kind;
    std::string_view shortOptions;
    std::string_view longOptions;
    char userOption;
    char targetOption;
    std::string_view targetLongOption;
    bool targetRequired;
    bool userAtHost; // user@host, also as a URL with a port
    bool devicePath; // the target must be a device under /dev/
};

// A program that runs a script or module named on its command line.
struct ScriptInterpreter {
    std::string_view name;
    std::string_view shortOptions;
    std::string_view longOptions;
    std::string_view inlineCodeOptions; // space-separated; a word beginning with one gives code inline
    bool moduleForm;                    // -m or --module names what runs
};

extern const std::span<const CommandPrefix> commandPrefixes;
extern const std::span<const ScriptInterpreter> scriptInterpreters;
extern const std::span<const RemoteShape> remoteShapes;

} // namespace Halcyrune::PAL::Process
