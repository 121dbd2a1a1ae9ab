#include "runtime/TerminalSession.h"

// The workspace verbs a front end may ask of the program on the far side of a pane. A local pane's
// session holds no tmux control stream and no remote parts, so each verb sends nothing and says so;
// the front end then changes its own workspace.

namespace Halcyrune::Runtime {

void TerminalSession::sendTmuxCommandLine(std::string_view)
{
}

TerminalSession::VerbRequest TerminalSession::requestRemoteWorkspaceVerb(PaneVerb)
{
    return VerbRequest::notSent;
}

bool TerminalSession::sendRemoteWorkspaceVerb(Session::WorkspaceIntent)
{
    return false;
}

} // namespace Halcyrune::Runtime
