#include "runtime/TerminalRuntime.h"

#include "osc/Clipboard.h"
#include "runtime/TerminalAccess.h"

// What programs report about themselves (titles, directories, progress, activity, clipboard
// reads, tmux control mode) on its way from the terminal to the session.

namespace Halcyrune::Runtime {

void TerminalRuntime::takeChangeMarks(DrainOutcome& outcome)
{
    Terminal& terminal = *m_terminal;
    if (takeTitleMark(terminal)) {
        outcome.titleChanged = true;
        ++titleGeneration;
    }
    // Font requests are not kept by the terminal yet: fontChanged stays clear.
    if (takeDirectoryMark(terminal)) {
        outcome.directoryChanged = true;
        emit(EventKind::directoryChanged, 0);
        if (noteReportedHost())
            outcome.factsChanged = true;
    }
    const std::uint32_t progress = TerminalAccess::progressGeneration(terminal);
    if (progress != progressSeen) {
        progressSeen = progress;
        emit(EventKind::progressChanged, 0);
    }
    const std::uint32_t activity = TerminalAccess::activityGeneration(terminal);
    if (activity != activitySeen) {
        activitySeen = activity;
        emit(EventKind::programActivity, 0);
    }
}

void TerminalRuntime::answerClipboardRead(std::string_view tag, bool allowed)
{
    OSC::completeClipboardReadQuery(*m_terminal, tag,
                                    allowed ? OSC::ClipboardReadDecision::allowed : OSC::ClipboardReadDecision::refused);
}

void TerminalRuntime::endTmuxControlMode()
{
    if (m_terminal)
        TerminalAccess::endTmuxControlMode(*m_terminal);
}

void TerminalRuntime::endProgramActivityAtExit()
{
    if (m_terminal)
        TerminalAccess::endProgramActivity(*m_terminal);
}

} // namespace Halcyrune::Runtime
