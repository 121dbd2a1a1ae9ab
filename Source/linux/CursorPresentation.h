#pragma once

// How the cursor looks in each frame of a pane: which cell it is presented at while it settles (a
// moved cursor keeps its old cell for at most one frame, a hidden one lingers 0.05 s, so fast output
// does not make it flicker), and the opacity of the toolkit-style blinking caret. Also when the two
// one-shot timers that keep both moving are due; the window installs the timers themselves.
//
// Main thread only. Times: frame times in monotonic seconds, caret times in monotonic microseconds.

#include <cstdint>
#include <optional>

#include "gpu/RasterContext.h"
#include "platform/Clock.h"

namespace Halcyrune {
struct Terminal;
}

namespace Halcyrune::Linux {

struct App;
struct LinuxPane;

// What the caret's blink depends on outside the terminal: the toolkit's settings, the activity
// stamps and whether the window is active.
struct CaretBlinkFacts {
    bool windowActive = false;
    bool caretBlink = true;
    int caretBlinkTime = 1200;  // milliseconds of a whole cycle, used when the terminal sets none
    int caretBlinkTimeout = 10; // seconds
    std::int64_t caretBlinkEpoch = 0;
    std::int64_t lastCaretActivity = 0;
};

CaretBlinkFacts caretBlinkFacts(App const& application);

struct CaretPhase {
    std::int64_t untilChange = -1; // microseconds until the opacity next changes; -1: never
    float opacity = 1.0f;
};

CaretPhase caretBlinkPhase(CaretBlinkFacts const& facts, Terminal const* terminal, std::int64_t now);
// The same with the application's facts.
CaretPhase caretBlinkPhase(Terminal const* terminal, std::int64_t now);

// One frame's clocks as the cursor settling reads them.
// A cursor that moves this soon after input went to the child moves at once: it is the input's echo,
// not output in progress that a held cursor keeps from flickering.
inline constexpr double echoWindowSeconds = 0.1;

struct CursorFrame {
    double frameTime = 0;        // seconds
    double interval = 1.0 / 60;  // seconds between frames
    Ticks ticks = 0;             // for the terminal's own cursor appearance
    std::int64_t nowMicros = 0;  // for the caret blink
    CaretBlinkFacts caret;
};

// The caller holds the pane's model read scope; terminal may be null.
CursorOverlay resolvePresentedCursorOverlay(LinuxPane& pane, Terminal const* terminal, RasterContext const& context,
    CursorFrame const& frame);
// The same for the pane's own terminal, under its read scope, with the application's clocks.
CursorOverlay resolvePresentedCursorOverlay(LinuxPane& pane, double frameTime, double interval);

// Milliseconds until the pane's presented cursor next needs a frame (1 to 1000); none while nothing
// is held or lingering.
std::optional<std::uint32_t> cursorPresentationDelay(LinuxPane const& pane, double now);

// Milliseconds until the caret's next blink step (at most 60 s): only while the cursor is shown on the
// live screen of a mapped, active window and the caret still blinks.
std::optional<std::uint32_t> caretBlinkTimerDelay(Terminal const* terminal, int viewOffset, bool windowShownAndActive,
    CaretPhase phase);

// The timers' one-shot callbacks; both return false (remove the source).
bool onCursorPresentationDue(LinuxPane& pane);
bool onCaretBlinkDue();

} // namespace Halcyrune::Linux
