#pragma once

// What the cursor presentation, the progress bar, the process inspector and the pane banners ask of
// the window. Each hook is empty until the window fills it; an empty hook stands for a missing widget
// (no window, no progress area, no inspector label, no application), so the decisions run the same
// without one.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace Halcyrune::Linux {

struct LinuxPane;

// A desktop notification ready to send: it replaces any earlier one sent under the same id.
struct PaneBanner {
    std::string id;
    std::string title;
    std::optional<std::string> body; // none: the notification has no body
};

// A pane picture's place in the progress area's coordinates.
struct ProgressBounds {
    double x = 0;
    double y = 0;
    double width = 0;
};

struct ViewHooks {
    // The window exists and has the keyboard focus; empty or false without a window.
    std::function<bool()> windowIsActive;
    // The window exists and is mapped.
    std::function<bool()> windowIsMapped;
    // The pane's picture exists and is mapped.
    std::function<bool(LinuxPane&)> pictureIsMapped;
    // A repaint for a caret blink step, which does not count as a content change.
    std::function<void()> requestCaretBlinkRepaint;

    // The progress area: shown or hidden, and asked to draw again. Empty: there is no progress area.
    std::function<void(bool shown)> showProgressArea;
    std::function<void()> redrawProgressArea;
    // The pane's picture in the progress area; none when it has no picture or it cannot be placed.
    std::function<std::optional<ProgressBounds>(LinuxPane&)> progressBounds;

    // Empty: the inspector has no label yet.
    std::function<void(std::string const&)> setInspectorText;

    // Empty: there is no application to send through.
    std::function<void(PaneBanner const&)> sendBanner;
    // The tab strip's label of a tab, from its focused pane and its 1-based position.
    std::function<std::string(LinuxPane& focused, int position)> tabLabel;
};

} // namespace Halcyrune::Linux
