#pragma once

// What the output loop asks of the window and of the clock. The window fills the hooks while it
// lives; an empty hook stands for a missing widget, and its step is skipped. Tests replace the clock.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Clock.h"
#include "runtime/TerminalSession.h"

namespace Halcyrune::Linux {

struct LinuxPane;

// A hold of a pane's model, empty when none is held.
using ModelScope = std::optional<Runtime::TerminalSession::ModelReadScope>;

// Why a repaint is asked for: content, input or geometry stamps the request time, which keeps the
// frame clock ticking; a caret blink step does not. The active pane's output is content that the
// processor may draw in the rows it changed alone.
enum class RepaintCause : std::uint8_t {
    content = 0,
    caretBlink = 1,
    output = 2,
};

struct LoopHooks {
    // The pane area is mapped, so a tick callback can be installed on it.
    std::function<bool()> paneAreaMapped;
    // Installs the frame-clock tick callback on the pane area and returns its id; removes one.
    std::function<std::uint32_t()> installTick;
    std::function<void(std::uint32_t)> removeTick;
    // Logical pixels of the pane area and of a pane's picture; none without the widget.
    std::function<std::optional<std::array<double, 2>>()> paneAreaSize;
    std::function<std::optional<std::array<double, 2>>(LinuxPane&)> pictureSize;
    // Draws the pane into its picture. `scope` is the tick's hold of the pane's model, which the drawing
    // may give back early; null when the tick holds none for this pane.
    std::function<void(LinuxPane&, ModelScope* scope)> drawPane;
    // The display's beep, and the toolkit's error bell on the window.
    std::function<void()> displayBeep;
    std::function<void()> errorBell;
    std::function<void()> presentWindow;
    // Makes the window wider (or, below 0, narrower) by the logical pixels given.
    std::function<void(double)> widenWindow;
    std::function<void(std::string const&)> setWindowTitle;
    // Writes the text to the system clipboard.
    std::function<void(std::string const&)> copyToClipboard;
    // Shows the pointer over the active picture by its cursor name.
    std::function<void(std::string_view)> setPointerShape;
};

// The clocks the output loop reads: monotonic seconds, microseconds and sixtieths.
struct LoopClock {
    std::function<double()> seconds;
    std::function<std::int64_t()> microseconds;
    std::function<Ticks()> ticks;
};
LoopClock monotonicLoopClock();

} // namespace Halcyrune::Linux
