#pragma once

// Everything the runtime reads or writes in its Terminal, in one place: the rest of the runtime
// calls these and the core's own functions, never the record's fields.

#include "platform/Clock.h"
#include "text/CellGrid.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

namespace Halcyrune {

struct Terminal;
class EffectRoute;
class TerminalClock;

namespace PAL {
class ProcessFacts;
}

namespace Runtime::TerminalAccess {

// A fresh terminal of the given size (the first resize reports in band when asked for), with the
// deferred-scroll lanes on when scrollLanes is set.
std::unique_ptr<Terminal> makeTerminal(std::uint32_t columns, std::uint32_t rows, Modes::ReflowMode reflow,
                                       bool scrollLanes);

// Lends the runtime's bell route and read clock; each is counted once however often this runs.
void lendInterfaces(Terminal& terminal, EffectRoute& bellRoute, TerminalClock& readClock);

// From now on the terminal's replies go to the child.
void answerRepliesHere(Terminal& terminal);
bool hasQueuedReplies(const Terminal& terminal);

// The pane's focus: with a report to a program that asked for focus events, or silently.
void reportFocusChange(Terminal& terminal, bool focused);
void setFocusFlag(Terminal& terminal, bool focused);
bool focused(const Terminal& terminal);
// Clears the bell and notification attention marks and advances the attention count; true when
// one was set.
bool clearAttention(Terminal& terminal);

// Writes the exit notice on a line of its own and hides the cursor.
void showProcessExited(Terminal& terminal);
// The child's output ended: tmux control mode, when it was on, ends with it.
void endTmuxControlMode(Terminal& terminal);
// The child is gone: its unfinished statuses and its context records go, and whoever follows the
// program activity looks again.
void endProgramActivity(Terminal& terminal);

std::uint32_t eraseGeneration(const Terminal& terminal);
std::uint32_t activityGeneration(const Terminal& terminal);
std::uint32_t progressGeneration(const Terminal& terminal);

struct BellRequest {
    bool requested = false;
    bool unfocused = false;
    bool urgent = false; // private mode 1042
    bool raise = false;  // private mode 1043
};
// The bell rung since the last call, clearing the request.
BellRequest takeBellRequest(Terminal& terminal);

struct MouseFlags {
    bool tracking = false;   // X10, normal, highlight, button-event or any-event tracking
    bool motion = false;     // button-event or any-event tracking
    bool anyMotion = false;
    bool highlight = false;
    bool sgrPixels = false;  // private mode 1016
};
MouseFlags mouseFlags(const Terminal& terminal);
// Switches tracking off that a program left on when the shell is back in front; true when it did.
bool retireStaleTracking(Terminal& terminal, std::int32_t& ownerGroup, std::int32_t foregroundGroup,
                         bool foregroundIsShell);

struct Sizes {
    std::int32_t columns = 0;
    std::int32_t rows = 0;
    std::uint32_t historyRows = 0;
    std::uint32_t historyRowsVisible = 0; // 0 while the alternate screen is active
    std::uint64_t historyLineCount = 0;
    // What following output needs to keep a scrolled-back view on its lines.
    std::uint64_t historyAppendedTotal = 0; // rows ever appended to the history
    std::int32_t bufferRowEpoch = 0;        // advances when the history's rows are renumbered
};
Sizes sizes(const Terminal& terminal);

// Identifies the grid's row storage; changes when the grid's rows are replaced.
const void* gridRowStorage(const Terminal& terminal);
bool hasImagePlacements(const Terminal& terminal);

// Folds up to count cold scrollback blocks; none without a scrollback store, else whether foldable
// blocks remain.
std::optional<bool> foldColdScrollback(Terminal& terminal, int count);

// The terminal's clock, else the platform clock; none without either.
std::optional<Ticks> terminalNow(const Terminal& terminal);

} // namespace Runtime::TerminalAccess
} // namespace Halcyrune
