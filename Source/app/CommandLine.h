#pragma once

#include <cstdio>

namespace Halcyrune::App {

// Runs the command line to completion and returns the exit status: applies the leading
// "--config PATH" pairs, then runs the mode named by the next argument, or the application when it
// names none. Without a mode, "--help" or "-h" prints the usage text instead, and an argument that is
// no window option ends the run with status 2. Results go to `out`, diagnostics to `err`.
int runCommandLine(int argc, const char* const* argv, std::FILE* out, std::FILE* err);

// The application window, given the arguments that stand before "-e" or "--", which have been read by
// then: the toolkit is handed only the program's name. Returns the exit status.
int runApplication(int argumentCount, const char* const* argv, std::FILE* err);

// True when `argument` is exactly one of the command-line mode options.
bool isModeOption(const char* argument);

} // namespace Halcyrune::App
