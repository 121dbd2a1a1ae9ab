#pragma once

#include <cstdio>

namespace Halcyrune::App {

// Runs the command line to completion and returns the exit status. Results go to `out`,
// diagnostics to `err`.
int runCommandLine(int argc, const char* const* argv, std::FILE* out, std::FILE* err);

// True when `argument` is exactly one of the command-line mode options.
bool isModeOption(const char* argument);

} // namespace Halcyrune::App
