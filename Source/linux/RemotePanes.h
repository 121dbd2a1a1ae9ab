#pragma once

// Remote panes in the window: a session that shows a host pane through a Unix socket. The core that
// speaks to the host runs on the GTK main loop: its delayed steps are GLib timeouts, a descriptor
// watch feeds its channel, and what it reports becomes the pane's link banner ("Reconnecting — …")
// and consent dialogs. Main thread only.

#include "workspace/WorkspaceLayout.h"

#include <string>

namespace Halcyrune::Runtime {
class TerminalSession;
}

namespace Halcyrune::Linux {

// Gives the session (started without a pseudo-terminal) a core connected to the host behind the
// socket; its first host pane becomes the pane `pane`. False when the core cannot be made.
bool attachRemotePane(Runtime::TerminalSession& session, Session::Layout::PaneID pane, std::string const& socketPath);

// Shows the active pane's link banner over the pane area, or hides it.
void refreshLinkBanner();

} // namespace Halcyrune::Linux
