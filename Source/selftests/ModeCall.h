#pragma once

#include <cstdio>
#include <span>

// What every command-line mode is handed: the command line's arguments and the two streams it
// reports on. The self-tests below the application and its own modes are written against it alike.

namespace Halcyrune::App {

struct ModeCall {
    char const* argument = nullptr; // the entry after the mode option, when there is one
    std::span<char const* const> arguments; // all after the program's name, up to "-e" or "--"
    std::FILE* out = stdout; // results and verdicts
    std::FILE* err = stderr; // diagnostics
};

using ModeRunner = int (*)(ModeCall const&);

} // namespace Halcyrune::App
