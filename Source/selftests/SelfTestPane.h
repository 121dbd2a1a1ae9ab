#pragma once

// The test pane as the self-tests start it: its session started at a grid of their own, its terminal
// taken from the pane link's view.

#include "runtime/TerminalRuntime.h"

namespace Halcyrune {
struct Terminal;
}

namespace Halcyrune::App {

// Rows and columns with the start flags every self-test uses: deferred line feeds on, nothing else.
inline Runtime::RuntimeInitParameters selfTestGrid(int rows, int columns)
{
    Runtime::RuntimeInitParameters parameters;
    parameters.rows = static_cast<std::uint32_t>(rows);
    parameters.columns = static_cast<std::uint32_t>(columns);
    parameters.scrollLanes = true;
    return parameters;
}

// Starts the test pane's session (only the first start makes the terminal) and returns its terminal;
// null when there is no test pane, no session or no terminal.
Terminal* startTestPane(int rows = 24, int columns = 80);

} // namespace Halcyrune::App
