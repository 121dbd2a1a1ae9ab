/*
 * Acts on the mode flags that need more than a stored value: focus reports, frames withheld during
 * synchronized output, the idle display, input decoding and scrolling turned into cursor keys.
 * Callers pass in the current tick count; nothing here reads a clock. Two timers live in Terminal:
 * syncHoldStart for a withheld frame, and lastActivity with displayIdleArmed for the idle display.
 * The functions that tell how long remains change nothing, while shouldWithholdFrame and advance
 * move the state on.
 */
#include "vt/Modes.h"

#include "vt/Parser.h"
#include "vt/Replies.h"
#include "vt/Terminal.h"

#include <algorithm>
#include <cstring>

namespace Halcyrune::Modes {

namespace {

void redrawWholeGrid(Terminal& terminal)
{
    if (terminal.grid)
        terminal.grid->requestFullRedraw();
}

// A change of the display-idle state: captured frames must be painted again.
void noteDisplayIdleChange(Terminal& terminal)
{
    ++terminal.processedGeneration;
    if (terminal.grid)
        terminal.grid->invalidateShadow();
}

void wakeDisplay(Terminal& terminal)
{
    terminal.displayIdle = false;
    noteDisplayIdleChange(terminal);
}

// Ticks from start to now, negative while now is before start (the clock wrapped).
std::int32_t ticksSince(Ticks start, Ticks now)
{
    return static_cast<std::int32_t>(now - start);
}

} // namespace

void focusChanged(Terminal* terminal, int state)
{
    if (!terminal)
        return;
    // Any state but 1 counts as unfocused. The flag is stored even without focus reporting,
    // because bellWantsNotification reads it.
    const bool focused = state == 1;
    terminal->windowFocused = focused;
    if (terminal->focusReporting)
        respond(*terminal, Capability::reportState, focused ? "\x1b[I" : "\x1b[O");
}

bool bellWantsNotification(const Terminal* terminal)
{
    return terminal && !terminal->windowFocused;
}

bool shouldSnapToTail(const Terminal* terminal, SnapTrigger trigger)
{
    if (!terminal)
        return false;
    return (trigger == SnapTrigger::output ? terminal->snapOnOutput : terminal->snapOnKey) != 0;
}

namespace SyncOutput {

bool isActive(const Terminal* terminal)
{
    return terminal && terminal->synchronizedOutput;
}

bool shouldWithholdFrame(Terminal* terminal, Ticks now)
{
    if (!terminal || !terminal->synchronizedOutput)
        return false;
    Terminal& t = *terminal;
    // Zero means the hold is not timed yet, so the clock starts with the first frame asked about.
    // A tick count of 0 is stored as 1 to stay distinct.
    if (t.syncHoldStart == 0)
        t.syncHoldStart = now != 0 ? now : 1;
    const std::int32_t elapsed = ticksSince(t.syncHoldStart, now);
    if (elapsed < static_cast<std::int32_t>(holdLimit))
        return true;
    // The program never ended it: show what there is and stop holding.
    t.synchronizedOutput = false;
    t.syncHoldStart = 0;
    redrawWholeGrid(t);
    return false;
}

Ticks ticksUntilHoldExpires(const Terminal* terminal, Ticks now)
{
    if (!terminal || !terminal->synchronizedOutput)
        return 0;
    const Ticks start = terminal->syncHoldStart;
    const std::int32_t elapsed = start == 0 ? 0 : std::max(ticksSince(start, now), 0);
    // An expired hold gives 1, because 0 already means that nothing is held.
    return elapsed >= static_cast<std::int32_t>(holdLimit) ? 1 : holdLimit - static_cast<Ticks>(elapsed);
}

} // namespace SyncOutput

namespace DisplayIdle {

void noteInput(Terminal* terminal, Ticks now)
{
    if (!terminal)
        return;
    terminal->lastActivity = now;
    terminal->displayIdleArmed = true;
    if (terminal->displayIdle)
        wakeDisplay(*terminal);
}

bool advance(Terminal* terminal, Ticks now)
{
    if (!terminal)
        return false;
    Terminal& t = *terminal;
    if (!t.displayIdleEnabled) {
        if (!t.displayIdle)
            return false;
        // Switching the mode off while idle counts as activity and wakes the display.
        t.lastActivity = now;
        wakeDisplay(t);
        return true;
    }
    // An unarmed timer only starts counting here, so a stale lastActivity cannot idle the display
    // at once.
    if (!t.displayIdleArmed) {
        t.displayIdleArmed = true;
        t.lastActivity = now;
        return false;
    }
    if (t.displayIdle || now - t.lastActivity < idleAfter)
        return false;
    t.displayIdle = true;
    noteDisplayIdleChange(t);
    return true;
}

std::optional<Ticks> ticksUntilDeadline(const Terminal* terminal, Ticks now)
{
    // No value means there is no deadline to wait for; 0 means it has been reached.
    if (!terminal || !terminal->displayIdleEnabled || terminal->displayIdle)
        return std::nullopt;
    if (!terminal->displayIdleArmed)
        return idleAfter;
    const Ticks elapsed = now - terminal->lastActivity;
    return elapsed >= idleAfter ? 0 : idleAfter - elapsed;
}

} // namespace DisplayIdle

void setInputEncoding(Terminal* terminal, Unicode::Encoding encoding)
{
    if (!terminal)
        return;
    Unicode::encReset(terminal->inputDecoder, encoding);
    VT::resetUTF8Decoder(*terminal);
}

void setInvalidUTF8Policy(Terminal* terminal, std::uint8_t policy)
{
    // Numbers above 2 are ignored and leave the policy as it was.
    if (terminal && policy <= 2)
        terminal->invalidUTF8Policy = static_cast<Unicode::InvalidUTF8Policy>(policy);
}

Unicode::InvalidUTF8Policy invalidUTF8Policy(const Terminal* terminal)
{
    return terminal ? terminal->invalidUTF8Policy : Unicode::InvalidUTF8Policy::Replacement;
}

void setEmulation(Terminal* terminal, VT::Emulation emulation)
{
    if (!terminal)
        return;
    terminal->parser.emulation = emulation;
    // Both legacy fields start over, so nothing half read under the previous emulation carries
    // into the new one.
    terminal->parser.legacyParserState = 0;
    terminal->parser.legacyRowByte = 0;
}

bool alternateScrollActive(const Terminal* terminal)
{
    return terminal && terminal->activeMode() == ScreenMode::alternate && terminal->alternateScroll;
}

int alternateScrollBurst(bool applicationCursorKeys, int direction, int count, std::span<char> buffer)
{
    if (count <= 0 || buffer.size() < 3)
        return 0;
    // Only whole three-byte keys are written, with no terminator: count 5 and an 8-byte buffer
    // give 2 keys and a result of 6.
    const int bursts = std::min<std::size_t>(static_cast<std::size_t>(count), buffer.size() / 3);
    const char key[3] = {'\x1b', applicationCursorKeys ? 'O' : '[', direction == 1 ? 'A' : 'B'};
    for (int i = 0; i < bursts; ++i)
        std::memcpy(buffer.data() + 3 * i, key, sizeof key);
    return 3 * bursts;
}

} // namespace Halcyrune::Modes
