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

TerminalSession::VerbRequest TerminalSession::requestRemoteWorkspaceVerb(PaneVerb verb)
{
    if (!m_remoteLink)
        return VerbRequest::notSent;
    std::optional<Session::WorkspaceIntent> intent = m_remoteLink->verbIntent(verb);
    if (!intent || !sendRemoteWorkspaceVerb(std::move(*intent)))
        return VerbRequest::notSent;
    return VerbRequest::sent;
}

bool TerminalSession::sendRemoteWorkspaceVerb(Session::WorkspaceIntent intent)
{
    if (!m_remoteLink || !m_remoteLink->hasCore())
        return false;
    const bool asked = m_remoteLink->core().sendWorkspaceVerb(std::move(intent)) != 0;
    m_remoteLink->pump();
    return asked;
}

std::optional<Session::WorkspaceIntent> TerminalSession::RemotePaneLink::verbIntent(PaneVerb verb)
{
    using Kind = Session::WorkspaceIntentType;
    const std::optional<Protocol::Sync::ID128> pane = hasCore() ? hostPane() : std::nullopt;
    if (!pane)
        return std::nullopt;
    // A follower's pane is placed by its holder's copy of the workspace.
    const Session::WorkspaceMirror& mirror = isFollower() ? m_holder->m_mirror : m_mirror;
    switch (verb) {
    case PaneVerb::splitFirstOrientation: return mirror.intentFor(*pane, Kind::splitPane, 0);
    case PaneVerb::splitSecondOrientation: return mirror.intentFor(*pane, Kind::splitPane, 1);
    case PaneVerb::close: return mirror.intentFor(*pane, Kind::closePane);
    case PaneVerb::zoom: return mirror.intentFor(*pane, Kind::zoomPane);
    case PaneVerb::focus: return mirror.intentFor(*pane, Kind::focusPane);
    }
    return std::nullopt;
}

} // namespace Halcyrune::Runtime
