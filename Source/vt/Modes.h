#pragma once

#include "platform/Clock.h"
#include "text/LegacyEncodings.h"
#include "text/UTF8.h"
#include "vt/ModeNumbers.h"
#include "vt/ParserState.h"

#include <cstdint>
#include <optional>
#include <span>

namespace Halcyrune {

struct Terminal;

// The mode services the session runtime calls. Each accepts a null terminal and then does nothing
// (or answers false or 0).
namespace Modes {

enum class ModeChange : std::uint8_t {
    reset = 0,
    set = 1,
};

// What asks whether the view should jump to the newest output.
enum class SnapTrigger : std::uint8_t {
    output = 0,
    keyPress = 1,
};

// Whether a pane has the keyboard focus; any value but focused counts as not focused.
enum class FocusState : std::uint8_t {
    unfocused = 0,
    focused = 1,
};

// The pane gained (state 1) or lost focus; with focus reporting on, the program is told.
void focusChanged(Terminal* terminal, int state);
// A bell deserves a notification while the pane is not focused.
bool bellWantsNotification(const Terminal* terminal);
bool shouldSnapToTail(const Terminal* terminal, SnapTrigger trigger);

namespace SyncOutput {
// A program that never ends synchronized output holds the screen for at most this long.
inline constexpr Ticks holdLimit = 61;

bool isActive(const Terminal* terminal);
// Whether the frame due now is held back. The first call starts the hold; once it has lasted the
// limit, synchronized output is switched off and the frame goes out.
bool shouldWithholdFrame(Terminal* terminal, Ticks now);
// Ticks until the hold gives up: 0 when not holding, at least 1 while holding.
Ticks ticksUntilHoldExpires(const Terminal* terminal, Ticks now);
} // namespace SyncOutput

namespace DisplayIdle {
// Thirty minutes without input blank the display while mode 97 is set.
inline constexpr Ticks idleAfter = 108000;

// Input (or output) now: the clock restarts and an idle display wakes.
void noteInput(Terminal* terminal, Ticks now);
// The runtime's timer: true when the display went idle or woke.
bool advance(Terminal* terminal, Ticks now);
// Ticks until the display goes idle; none when it cannot (mode 97 reset) or already is.
std::optional<Ticks> ticksUntilDeadline(const Terminal* terminal, Ticks now);
} // namespace DisplayIdle

// The host's output is decoded from this encoding from now on.
void setInputEncoding(Terminal* terminal, Unicode::Encoding encoding);
// 0 shows U+FFFD for invalid UTF-8, 1 drops it, 2 shows the byte as Latin-1; other numbers are ignored.
void setInvalidUTF8Policy(Terminal* terminal, std::uint8_t policy);
Unicode::InvalidUTF8Policy invalidUTF8Policy(const Terminal* terminal);
// The emulation the byte pipeline follows; a legacy sequence half read is dropped.
void setEmulation(Terminal* terminal, VT::Emulation emulation);

// Wheel turns go to the program as cursor keys: on the alternate screen with mode 1007 on.
bool alternateScrollActive(const Terminal* terminal);
// Writes min(count, buffer / 3) cursor-up (direction 1) or cursor-down key sequences, in the
// application form when applicationCursorKeys is set. Returns the bytes written.
int alternateScrollBurst(bool applicationCursorKeys, int direction, int count, std::span<char> buffer);

} // namespace Modes

namespace VT {

// SM and RM for one ANSI mode, DECSET and DECRST for one DEC private mode. Numbers without a name
// are ignored.
void setANSIMode(Terminal& terminal, ANSIMode mode, Modes::ModeChange change);
void setPrivateMode(Terminal& terminal, PrivateMode mode, Modes::ModeChange change);

// The DECRQM answer, sent as its number.
enum class ModeReport : std::uint8_t {
    unknown = 0,
    set = 1,
    reset = 2,
    permanentlySet = 3,
    permanentlyReset = 4,
};
ModeReport decrqmANSIState(const Terminal& terminal, ANSIMode mode);
ModeReport decrqmDECState(const Terminal& terminal, PrivateMode mode);

// XTSAVE and XTRESTORE of one private mode.
void savePrivateMode(Terminal& terminal, PrivateMode mode);
void restorePrivateMode(Terminal& terminal, PrivateMode mode);

// DECSTR.
void softResetInternal(Terminal& terminal);

} // namespace VT
} // namespace Halcyrune
