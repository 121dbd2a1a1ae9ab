/*
 * Moves what the terminal has noted since the last drain into the drain outcome and into events,
 * and passes clipboard answers and the end of tmux control mode or program activity back to the
 * terminal. Marks are cleared and counters remembered as they are read, so a second pass without
 * new reports signals nothing.
 */
#include "runtime/TerminalRuntime.h"

#include "osc/Clipboard.h"
#include "runtime/TerminalAccess.h"
#include "vt/Terminal.h"

#include <utility>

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
    if (std::exchange(terminal.fontRequestsPending, false))
        outcome.fontChanged = true;
    if (takeDirectoryMark(terminal)) {
        outcome.directoryChanged = true;
        emit(EventKind::directoryChanged, 0);
        // Looking at the host only here is enough, because markExpiry raises the directory mark
        // for a dropped host as well.
        if (noteReportedHost())
            outcome.factsChanged = true;
    }
    const std::uint32_t progress = TerminalAccess::progressGeneration(terminal);
    // Several changes between two drains make one event: with 4 seen and 7 now, one is emitted and
    // 7 is remembered.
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
    // The caller must have a terminal; the two functions below do nothing without one.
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
