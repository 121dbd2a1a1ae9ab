#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace Halcyrune::PAL::Process {

enum RemoteKind : std::uint8_t {
    remoteKindNone = 0,
    remoteKindHost = 1,
    remoteKindContainer = 2,
    remoteKindVirtualMachine = 3,
    remoteKindSerialLine = 4,
};

// The remote session a command line opens, if any.
struct RemoteTarget {
    std::uint8_t kind = remoteKindNone;
    std::string target;  // may be empty for a kind that does not require one
    std::string user;    // the login user when the command line names one
    std::string program; // the program's basename as written, then its subcommand words
};

// Reads a command line (arguments joined by spaces) for ssh and its relatives, container shells,
// virtual machine consoles and serial lines, passing over wrappers such as sudo and env.
RemoteTarget remoteTargetForCommand(std::string_view arguments);

// The same answer without building strings: views into the arguments.
struct RemoteTargetView {
    std::uint8_t kind = remoteKindNone;
    std::string_view target;
    std::string_view user;
    std::string_view programWord;
    std::string_view subcommands[2];
};
RemoteTargetView remoteTargetViewForCommand(std::string_view arguments);

// One option word read against a program's options that take a value.
struct OptionRead {
    std::size_t consumed = 1;    // 1: the option word alone; 2: also the next word
    std::string_view value;      // empty when the option has none
    char shortOption = 0;        // the letter that took the value
    std::string_view longOption; // the long option's name without dashes
};

// shortOptions: letters of options that take a value; longOptions: space-separated names.
OptionRead readOption(std::span<const std::string_view> words, std::size_t index, std::string_view shortOptions,
                      std::string_view longOptions);

} // namespace Halcyrune::PAL::Process
