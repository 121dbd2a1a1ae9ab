#pragma once

#include "platform/Clock.h"

#include <cstdint>
#include <span>

namespace Halcyrune {

struct Terminal;

// The pointer reports a program asked for. The pointer router of the session runtime decides what
// happened and calls these to compose the bytes it sends; every function accepts a null terminal.
namespace Mouse {

enum class EventType : std::uint8_t {
    press = 0,
    release = 1,
    motion = 2,
};

// The button code the router passes when no button is held.
inline constexpr int noButton = 3;
// How long a hilite press waits for the program's answer.
inline constexpr Ticks hiliteAnswerWait = 24;

// Writes the report of one pointer event in the tracking mode and coordinate encoding in force.
// Row and column are 0-based cells; pixelX and pixelY are negative when unknown. Returns the bytes
// written, 0 when the event is not reported or its report does not fit.
int encodeReport(Terminal* terminal, EventType type, int button, int row, int column, int modifiers,
                 std::span<char> buffer, int pixelX, int pixelY);

// True while X10, normal, hilite, button-event or any-event tracking is on.
bool tracksPointer(const Terminal* terminal);

// Drops tracking that a program left on once the identity the runtime watches (value, e.g. the
// foreground process) changed: remembered holds the identity seen when tracking was first noticed.
// True when tracking was turned off.
bool retireTrackingIfStale(Terminal* terminal, std::int32_t& remembered, std::int32_t value, bool changed);

// A press under hilite tracking: the router waits (until hiliteDeadline) for the program's answer.
void beginHiliteAwait(Terminal* terminal, Ticks now);

// Forgets a hilite press: nothing awaited, no region started.
void clearHiliteState(Terminal& terminal);

namespace Locator {

// Form 0: ESC [ t with the end position; form 1: ESC [ T with all six values. Each value is sent
// as one byte, value + 32, after clamping to 1..223. Returns the bytes written, 0 when they do not fit.
int encodeHiliteEndReport(int startColumn, int startRow, int endColumn, int endRow, int mouseColumn, int mouseRow,
                          int form, std::span<char> buffer);

// A pointer event given to the DEC locator (row and column 1-based): stores the position and the
// button mask and writes the locator report the selected events ask for. Returns the bytes written.
int reportEvent(Terminal* terminal, EventType type, int button, int row, int column, int buttons,
                std::span<char> buffer);

// ESC [ event ; buttons ; row ; column ; page & w (the short form without a position); event 0 is
// ESC [ 0 & w. Returns the bytes written, 0 when they do not fit.
int encodeReport(int event, int buttons, int row, int column, int page, std::span<char> buffer);

// The locator's bit for a button: 4, 2, 1, 8 for left, middle, right and the fourth; 0 for others.
int buttonBit(int button);

// Soft reset: the locator off, its events, filter, last position and buttons cleared.
void reset(Terminal& terminal);

} // namespace Locator
} // namespace Mouse

// The pointer router's name for Mouse::encodeReport.
int encodeMouseReport(Terminal* terminal, Mouse::EventType type, int button, int row, int column, int modifiers,
                      std::span<char> buffer, int pixelX, int pixelY);

} // namespace Halcyrune
