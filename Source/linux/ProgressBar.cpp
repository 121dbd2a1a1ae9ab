/*
 * Tracks the progress that visible panes report and works out the rectangles to paint for it.
 * There are two paths: updateProgressBar runs per tick, moves the shared phase and asks for a
 * redraw, while progressScene takes a snapshot that drawProgressBar turns into paints. The phase
 * in the App joins them: the tick writes it and the scene copies it, so drawing twice between
 * ticks gives the same picture.
 */
#include "linux/ProgressBar.h"

#include <algorithm>

#include "linux/App.h"
#include "linux/VisiblePanes.h"
#include "osc/Notifications.h"

namespace Halcyrune::Linux {

namespace {

// Returns a copy, so the result can be used after the terminal read has ended.
PaneProgress progressOf(Terminal const* terminal)
{
    PaneProgress progress;
    getProgress(terminal, &progress.state, &progress.value);
    return progress;
}

Runtime::TerminalSession::StatusColors statusColorsOf(LinuxPane& pane)
{
    return pane.session ? pane.session->statusColors() : Runtime::defaultStatusColorSlots();
}

// Red is in the lowest byte: 0x0000FF is pure red and 0xFF0000 pure blue. The top byte is ignored
// and the colour is opaque.
Rendering::RGBA statusColor(Runtime::TerminalSession::StatusColors const& colors, int index)
{
    const std::uint32_t value = colors.colors[std::size_t(index)];
    return {float(value & 0xFF) / 255.0f, float((value >> 8) & 0xFF) / 255.0f, float((value >> 16) & 0xFF) / 255.0f,
        1.0f};
}

enum class BarRole : std::uint8_t { normal, dimmed, error };

// An error takes its status colour whether or not it was overridden. The other roles use theirs
// only when the pane overrode it, and otherwise the area's foreground, at 0.4 alpha when dimmed.
Rendering::RGBA roleColor(BarRole role, ProgressPaneView const& pane, Rendering::RGBA foreground)
{
    constexpr int errorColor = 0;
    constexpr int dimmedColor = 5;
    constexpr int normalColor = 6;
    if (role == BarRole::error)
        return statusColor(pane.colors, errorColor);
    const int index = role == BarRole::normal ? normalColor : dimmedColor;
    // One bit per colour index: 0x40 for the normal colour, 0x20 for the dimmed one.
    if (pane.colors.overridden & (1u << index))
        return statusColor(pane.colors, index);
    foreground.alpha = role == BarRole::normal ? 1.0f : 0.4f;
    return foreground;
}

} // namespace

// The phase moves one step per call however many panes are indeterminate, so their segments sweep
// together. From 0, 83 steps reach 0.996 and the 84th passes 1 and starts over at 0. With no
// indeterminate pane the phase stays where it was.
bool advanceProgress(std::span<PaneProgress const> panes, double& phase)
{
    const bool shown = std::any_of(panes.begin(), panes.end(), [](PaneProgress p) { return p.shown(); });
    if (!shown)
        return false;
    if (std::any_of(panes.begin(), panes.end(), [](PaneProgress p) { return p.is(ProgressState::indeterminate); })) {
        phase += progressPhaseStep;
        if (phase >= 1)
            phase = 0;
    }
    return true;
}

std::vector<PaneProgress> visibleProgress(App& application)
{
    std::vector<PaneProgress> progress;
    for (LinuxPane* pane : visiblePanes(application)) {
        PaneTerminalRead const read(*pane);
        if (read.terminal())
            progress.push_back(progressOf(read.terminal()));
    }
    return progress;
}

bool updateProgressBar()
{
    App& application = app();
    ViewHooks const& hooks = application.viewHooks;
    if (!hooks.showProgressArea)
        return false;
    const std::vector<PaneProgress> progress = visibleProgress(application);
    const bool shown = advanceProgress(progress, application.progressPhase);
    // Called with false as well, which is how the area is hidden once no pane reports progress.
    hooks.showProgressArea(shown);
    if (!shown)
        return false;
    if (hooks.redrawProgressArea)
        hooks.redrawProgressArea();
    return std::any_of(progress.begin(), progress.end(), [](PaneProgress p) { return p.is(ProgressState::indeterminate); });
}

std::vector<ProgressPaint> drawProgressBar(ProgressScene const& scene)
{
    std::vector<ProgressPaint> paints;
    // Counts all visible panes, not just those with progress, so a lone bar in an inactive pane is
    // still dimmed beside a pane that has none.
    const bool multi = scene.paneRecords > 1;
    for (ProgressPaneView const& pane : scene.panes) {
        if (!pane.progress.shown() || !pane.bounds)
            continue;
        // An error is tested first and so is not dimmed, even in an inactive window.
        const BarRole role = pane.progress.is(ProgressState::error) ? BarRole::error
            : !scene.windowActive || (multi && !pane.active)        ? BarRole::dimmed
                                                                    : BarRole::normal;
        const ProgressBounds& at = *pane.bounds;
        ProgressPaint paint;
        paint.clip = {at.x, at.y, at.width, progressBandHeight};
        paint.color = roleColor(role, pane, scene.foreground);
        if (role == BarRole::error) {
            paint.fill = paint.clip;
        } else if (pane.progress.is(ProgressState::indeterminate)) {
            // Enters at the left edge at phase 0 and has left at the right edge by phase 1.
            const double segment = progressSegmentShare * at.width;
            // At width 100 the segment is 30 wide: its left edge is at -30 for phase 0, at 35 for
            // 0.5 and at 100 for 1. The clip cuts off what lies outside the pane.
            paint.fill = {at.x + (segment + at.width) * scene.phase - segment, at.y, segment, progressBandHeight};
        } else {
            // The value is a byte and can be above 100; capped, it cannot run past the pane. 40
            // percent of width 200 fills 80.
            const double share = double(std::min<int>(pane.progress.value, 100)) / 100;
            paint.fill = {at.x, at.y, at.width * share, progressBandHeight};
        }
        // A bar at 0 percent has no width and gives no paint.
        if (paint.fill.width > 0)
            paints.push_back(paint);
    }
    return paints;
}

ProgressScene progressScene(App& application, Rendering::RGBA foreground)
{
    ProgressScene scene;
    ViewHooks const& hooks = application.viewHooks;
    scene.windowActive = hooks.windowIsActive && hooks.windowIsActive();
    scene.phase = application.progressPhase;
    scene.foreground = foreground;
    LinuxPane const* const active = activePane();
    for (LinuxPane* pane : visiblePanes(application)) {
        // Counted before the terminal is looked at, so a pane without one still counts towards
        // dimming.
        ++scene.paneRecords;
        PaneProgress progress;
        {
            // The read ends with this block, before the hook and the session are asked for bounds
            // and colours.
            PaneTerminalRead const read(*pane);
            if (!read.terminal())
                continue;
            progress = progressOf(read.terminal());
        }
        if (!progress.shown())
            continue;
        ProgressPaneView view;
        view.progress = progress;
        view.bounds = hooks.progressBounds ? hooks.progressBounds(*pane) : std::nullopt;
        view.active = pane == active;
        view.colors = statusColorsOf(*pane);
        scene.panes.push_back(view);
    }
    return scene;
}

} // namespace Halcyrune::Linux
