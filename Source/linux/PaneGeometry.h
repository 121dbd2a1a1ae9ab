#pragma once

// A pane tells its terminal and session how large it is: the grid in cells, and the cell, grid and
// surface sizes in device pixels that pixel reports and sized text are computed from. Only what changed
// since the last publication is sent.

namespace Halcyrune::Linux {

struct LinuxPane;

// Publishes the pane's pixel geometry; whether anything was sent. A pane without a session or terminal,
// or without a cell of grid, sends nothing.
bool publishPanePixelGeometry(LinuxPane& pane);

} // namespace Halcyrune::Linux
