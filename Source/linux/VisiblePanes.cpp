/*
 * Turns the active surface's pane tree into the application's own pane records, and opens one
 * pane's terminal for a short read. The layout supplies only keys, which panesById resolves. A
 * PaneTerminalRead must outlive every use of its pointer, since the model read scope ends with it.
 */
#include "linux/VisiblePanes.h"

#include "linux/App.h"
#include "runtime/LocalPaneLink.h"

namespace Halcyrune::Linux {

std::vector<LinuxPane*> visiblePanes(App& application)
{
    std::vector<LinuxPane*> panes;
    Runtime::WorkspaceSession const* const session = application.workspaceSession.get();
    if (!session || !session->workspace)
        return panes;
    Session::Layout::Workspace const& layout = *session->workspace;
    Panes::Tree const* const tree = layout.activePaneTree(layout.activeSurface());
    if (!tree)
        return panes;
    // A zoomed pane without a record falls through to the full list of leaves.
    if (Session::Layout::PaneID const zoomed = layout.zoomedPane(layout.activeSurface())) {
        const auto found = application.panesById.find(zoomed);
        if (found != application.panesById.end() && found->second)
            return {found->second};
    }
    Panes::forEachLeaf(*tree, tree->root(), [&](int slot) {
        const auto found = application.panesById.find(Session::Layout::PaneID(tree->node(slot)->paneKey));
        if (found != application.panesById.end() && found->second)
            panes.push_back(found->second);
    });
    return panes;
}

PaneTerminalRead::PaneTerminalRead(LinuxPane& pane)
{
    if (!pane.session)
        return;
    if (pane.session->ingestRunning())
        m_scope.emplace(*pane.session);
    m_terminal = pane.session->paneLink().view().terminal;
}

PaneTerminalRead::PaneTerminalRead(LinuxPane& pane, std::try_to_lock_t)
{
    if (!pane.session)
        return;
    // The scope is tried before the view is read, and a failed try leaves the terminal null.
    if (pane.session->ingestRunning() && !m_scope.emplace(*pane.session, std::try_to_lock).held())
        return;
    m_terminal = pane.session->paneLink().view().terminal;
}

} // namespace Halcyrune::Linux
