#pragma once

// The progress bar: a 3-pixel band along the top edge of every visible pane whose program reports
// progress, determinate (a bar over the reported share), indeterminate (a segment sweeping across)
// or an error (the whole width), coloured from the pane's status colours. The window's drawing area
// paints what drawProgressBar describes; everything else here is plain state.
//
// Main thread only.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "linux/ViewHooks.h"
#include "rendering/FrameVectors.h"
#include "runtime/TerminalSession.h"

namespace Halcyrune::Linux {

struct App;
struct LinuxPane;

// The state byte a program reports; any value not named here is a determinate bar.
enum class ProgressState : std::uint8_t {
    none = 0,
    error = 2,
    indeterminate = 3,
};

struct PaneProgress {
    std::uint8_t state = 0;
    std::uint8_t value = 0; // percent

    bool shown() const { return state != std::uint8_t(ProgressState::none); }
    bool is(ProgressState wanted) const { return state == std::uint8_t(wanted); }
};

inline constexpr double progressBandHeight = 3;
inline constexpr double progressPhaseStep = 0.012;
inline constexpr double progressSegmentShare = 0.3;

// Whether the progress area is to be shown; an indeterminate pane advances the phase one step.
bool advanceProgress(std::span<PaneProgress const> panes, double& phase);

// The progress of every visible pane that has a terminal.
std::vector<PaneProgress> visibleProgress(App& application);

// Shows or hides the progress area, advances the phase and asks the area to draw again. True while
// an indeterminate segment moves: the phase only advances on these calls, so the frame clock has to
// keep ticking for it even when nothing else asks for frames.
bool updateProgressBar();

// One visible pane as the drawing sees it.
struct ProgressPaneView {
    PaneProgress progress;
    std::optional<ProgressBounds> bounds; // none: no picture, or it cannot be placed
    bool active = false;                  // the focused pane of the active tab
    Runtime::TerminalSession::StatusColors colors;
};

struct ProgressScene {
    std::vector<ProgressPaneView> panes;
    int paneRecords = 0; // visible panes with a record, a terminal or not
    bool windowActive = false;
    double phase = 0;
    Rendering::RGBA foreground; // the progress area's own colour
};

struct ProgressRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    friend bool operator==(ProgressRect const&, ProgressRect const&) = default;
};

// Fill `fill` with `color`, clipped to `clip`.
struct ProgressPaint {
    ProgressRect clip;
    ProgressRect fill;
    Rendering::RGBA color;
};

std::vector<ProgressPaint> drawProgressBar(ProgressScene const& scene);

// The scene of the visible panes now, for an area whose colour is `foreground`.
ProgressScene progressScene(App& application, Rendering::RGBA foreground);

} // namespace Halcyrune::Linux
