#pragma once

// Remote panes in the window: a session that shows a host pane through a Unix socket. The core that
// speaks to the host runs on the GTK main loop: its delayed steps are GLib timeouts, a descriptor
// watch feeds its channel, and what it reports becomes the pane's link banner ("Reconnecting — …")
// and consent dialogs. Main thread only.

#include "protocol/ID128.h"
#include "workspace/PaneTree.h"
#include "workspace/WorkspaceLayout.h"

#include <string>
#include <vector>

namespace Halcyrune::Runtime {
class TerminalSession;
}

namespace Halcyrune::Linux {

struct LinuxPane;

// Gives the session (started without a pseudo-terminal) a core connected to the host behind the
// socket; its first host pane becomes the pane `pane`. False when the core cannot be made.
bool attachRemotePane(Runtime::TerminalSession& session, Session::Layout::PaneID pane, std::string const& socketPath);

// A pane beside `anchor` (which it focuses first) showing another host pane of the workspace whose
// connection the remote pane session `holder` holds; 0 when none could be made.
Session::Layout::PaneID openRemoteFollowerPane(Session::Layout::PaneID anchor, Panes::Orientation orientation,
                                               Runtime::TerminalSession& holder, Protocol::Sync::ID128 hostPane);
// Closes a pane whose host pane went, unless it is the last of its tab.
void closeMirroredPane(Session::Layout::PaneID id);

// Shows the active pane's link banner over the pane area, or hides it.
void refreshLinkBanner();

// Asks the host of the active pane for its sessions; the palette opens on them when the host answers.
// Nothing for a local pane.
void askHostSessions();
// The palette's choice among the listed sessions: the pane here that shows it takes the focus.
void pickHostSession(int index);
// Files dropped or pasted onto a remote pane go to its host, one after another, and the path each lands
// at is pasted into the pane as a dropped file's path is; false when the pane is not one that can.
bool pasteFilesIntoRemotePane(LinuxPane& pane, std::vector<std::string> const& paths);

} // namespace Halcyrune::Linux
