/*
 * Starts the active pane's session at the grid a self-test asks for, and only then takes the
 * terminal from its link's view.
 */
#include "selftests/SelfTestPane.h"

#include "linux/LinuxPane.h"
#include "runtime/LocalPaneLink.h"
#include "runtime/TerminalSession.h"

namespace Halcyrune::App {

Terminal* startTestPane(int rows, int columns)
{
    Linux::LinuxPane* const pane = Linux::activePane();
    if (!pane || !pane->session)
        return nullptr;
    pane->session->start(selfTestGrid(rows, columns));
    return pane->session->paneLink().view().terminal;
}

} // namespace Halcyrune::App
