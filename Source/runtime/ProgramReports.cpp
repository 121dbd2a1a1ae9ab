#include "runtime/TerminalRuntime.h"

#include "runtime/TerminalAccess.h"

// What programs report about themselves (titles, directories, progress, activity, clipboard
// reads, tmux control mode) as far as the terminal core carries it so far.

namespace Halcyrune::Runtime {

void TerminalRuntime::takeChangeMarks(DrainOutcome&)
{
    const std::uint32_t activity = TerminalAccess::activityGeneration(*borrowTermForRender());
    if (activity != activitySeen) {
        activitySeen = activity;
        emit(EventKind::programActivity, 0);
    }
}

void TerminalRuntime::answerClipboardRead(std::string_view, bool) {}

void TerminalRuntime::endTmuxControlMode()
{
    if (m_terminal)
        TerminalAccess::endTmuxControlMode(*m_terminal);
}

void TerminalRuntime::endProgramActivityAtExit() {}

} // namespace Halcyrune::Runtime
