#include "runtime/TerminalSession.h"

#include "runtime/RemotePaneLink.h"

// The workspace verbs a front end may ask of the program on the far side of a pane. A local pane's
// session holds no tmux control stream and no remote parts, so each verb sends nothing and says so;
// the front end then changes its own workspace. A remote pane's session passes a workspace intent on
// to its core, which asks the host.

namespace Halcyrune::Runtime {

void TerminalSession::sendTmuxCommandLine(std::string_view)
{
}

TerminalSession::VerbRequest TerminalSession::requestRemoteWorkspaceVerb(PaneVerb)
{
    // A remote pane's window shows the one host pane it is bound to, and its core keeps no model of
    // the host's workspace to name a place in: a pane split or zoomed on the host would change nothing
    // the user sees. The front end keeps doing the work on its own workspace.
    return VerbRequest::notSent;
}

bool TerminalSession::sendRemoteWorkspaceVerb(Session::WorkspaceIntent intent)
{
    if (!m_remoteLink)
        return false;
    const bool asked = m_remoteLink->core().sendWorkspaceVerb(std::move(intent)) != 0;
    m_remoteLink->pump();
    return asked;
}

} // namespace Halcyrune::Runtime
