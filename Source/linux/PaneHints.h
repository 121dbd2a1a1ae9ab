#pragma once

// The hint toast a pane shows in the corner of its grid: the way out of a pointer lock while the lock
// is fresh, the way to give it back while the program asks for a lock the user broke, or a timed hint the pointer code started (it lasts three seconds). One one-shot timer brings
// the frame after a timed hint ends.

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/Clock.h"

namespace Halcyrune {
struct Terminal;
}

namespace Halcyrune::Runtime {
class TerminalSession;
}

namespace Halcyrune::Linux {

struct App;

inline constexpr std::string_view pointerReleaseHint = "Hold Ctrl+Super to release the pointer";
inline constexpr std::string_view shiftDragHint = "Shift-drag to select text";
inline constexpr std::string_view pointerReclaimHint = "Click to let the program capture the pointer";

enum class HintKind : std::uint8_t { none = 0, pointerRelease = 1, shiftDrag = 2 };

// What the pane's pointer state says about hints.
struct HintFacts {
    bool lockActive = false;
    std::uint32_t lockState = 0; // 1 to 3 while the lock is fresh enough to explain itself
    std::uint8_t kind = 0;       // the timed hint's `HintKind`
    Ticks start = 0;             // when the timed hint started
    bool lockRefused = false;    // the program asks for the lock the user broke
};

struct HintChoice {
    std::string_view text; // empty: no hint
    // Milliseconds until the frame after the timed hint ends; none when no timer is wanted.
    std::optional<std::uint32_t> timerMilliseconds;
};

// Ticks the hint logic reads: HALCYRUNE_FAKE_TICKS as a decimal number when set (read on every call),
// else the monotonic clock.
Ticks hintTicks();

HintChoice chooseHint(HintFacts const& facts, Ticks now);

// The session's hint facts; the caller holds its model read scope.
HintFacts hintFacts(Runtime::TerminalSession const& session, Terminal const& terminal);

// The hint to draw now, and the timer armed for it: the application's hint timer is armed when the hint
// wants one and none is pending.
struct ShownHint {
    std::string_view text;
    std::optional<std::uint32_t> armedMilliseconds;
};
ShownHint showHint(App& application, HintFacts const& facts);
std::string_view layoutHintForFrame(Runtime::TerminalSession const& session, Terminal const& terminal);

// The hint timer's callback: clears `App::hintTimerArmed` and asks for a frame; removes itself.
int onHintTimer(void*);

} // namespace Halcyrune::Linux
