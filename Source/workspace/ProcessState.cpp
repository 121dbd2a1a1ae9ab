/*
 * Folds events into a pane's process state and picks the names a title surface shows. An event's
 * kind selects what to replace; a text is replaced only when it differs, and that result drives
 * the change count and the change time. Choosing names is separate and stateless: it returns views
 * into the caller's texts, in an order of precedence that depends on the surface.
 */
#include "workspace/ProcessState.h"

namespace Halcyrune::Session {

namespace {

// Rewrites a text only when it differs, so an equal text keeps its storage.
bool replaceIfDifferent(std::string& stored, const std::string& incoming)
{
    if (stored == incoming)
        return false;
    stored = incoming;
    return true;
}

bool sameRemoteTarget(const PAL::Process::RemoteTarget& a, const PAL::Process::RemoteTarget& b)
{
    return a.kind == b.kind && a.target == b.target && a.user == b.user && a.program == b.program;
}

bool applyForegroundSample(ProcessState& state, const ProcessEvent& event)
{
    // Stored even when every text is equal, and not counted as a change: a repeated sample moves
    // the sample time while the change count stands still.
    state.sampleTime = event.ticks;
    state.processGroup = event.processGroup;
    bool changed = replaceIfDifferent(state.foregroundName, event.foregroundName);
    // The compound assignment evaluates its right side even when changed is already true; a
    // short-circuiting || would leave the later texts stale.
    changed |= replaceIfDifferent(state.workingDirectory, event.workingDirectory);
    changed |= replaceIfDifferent(state.processName, event.processName);
    changed |= replaceIfDifferent(state.commandLine, event.commandLine);
    if (!sameRemoteTarget(state.remoteTarget, event.remoteTarget)) {
        state.remoteTarget = event.remoteTarget;
        changed = true;
    }
    return changed;
}

} // namespace

bool applyProcessEvent(ProcessState& state, const ProcessEvent& event)
{
    bool changed = false;
    switch (event.kind) {
    case ProcessEventKind::launchName:
        changed = replaceIfDifferent(state.launchName, event.text);
        break;
    case ProcessEventKind::foregroundSample:
        changed = applyForegroundSample(state, event);
        break;
    case ProcessEventKind::firstFurtherText:
        changed = replaceIfDifferent(state.furtherTexts[0], event.text);
        break;
    case ProcessEventKind::secondFurtherText:
        changed = replaceIfDifferent(state.furtherTexts[1], event.text);
        break;
    default:
        return false;
    }
    if (!changed)
        return false;
    ++state.changeCount;
    state.changeTime = event.ticks;
    return true;
}

ResolvedTitleNames resolveTitleNames(const TitleNames& names, TitleSurface surface)
{
    if (surface == TitleSurface::tab && !names.tabLabel.empty())
        return {{}, names.tabLabel, true};
    if (surface == TitleSurface::pane) {
        if (!names.paneLabel.empty())
            return {names.paneLabel, {}, false};
        return {{}, names.title, false};
    }
    // Windows and tabs share this step, so a tab without its own label shows the window label even
    // when it has a tab title.
    if (!names.windowLabel.empty())
        return {{}, names.windowLabel, true};
    if (surface == TitleSurface::tab && !names.tabTitle.empty())
        return {{}, names.tabTitle, false};
    return {{}, names.title, false};
}

} // namespace Halcyrune::Session
