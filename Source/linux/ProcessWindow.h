#pragma once

// The process inspector's window: a small window listing the processes of the active pane, made the
// first time it is asked for and afterwards only shown and hidden.

namespace Halcyrune::Linux {

// Shows the inspector (made on first use, filled at once) or hides it when it is showing.
void toggleProcessInspector();

} // namespace Halcyrune::Linux
