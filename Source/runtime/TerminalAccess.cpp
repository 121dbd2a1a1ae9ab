/*
 * Wraps the terminal's fields and free functions in small calls, so that the runtime need not know
 * how a Terminal is laid out. makeTerminal builds one and lendInterfaces then connects it to its
 * owner; the rest read state or make one narrow change. No function here takes a lock, so the
 * caller has to hold whatever guards the terminal.
 */
#include "runtime/TerminalAccess.h"

#include "osc/Notifications.h"
#include "osc/ProgramStatus.h"
#include "runtime/Services.h"
#include "runtime/TmuxControl.h"
#include "screen/LineStore.h"
#include "screen/Resize.h"
#include "vt/BytePipeline.h"
#include "vt/Clients.h"
#include "vt/Modes.h"
#include "vt/Mouse.h"
#include "vt/Resize.h"
#include "vt/Services.h"
#include "vt/Terminal.h"

#include <algorithm>

namespace Halcyrune::Runtime::TerminalAccess {

std::unique_ptr<Terminal> makeTerminal(std::uint32_t columns, std::uint32_t rows, Modes::ReflowMode reflow,
                                       bool scrollLanes)
{
    auto terminal = std::make_unique<Terminal>();
    // OSC strings reach their commands, DCS and APC strings pass the sequence gate, finished rows
    // meet the output triggers and tmux control mode is recognised.
    VT::useServices(*terminal, Runtime::services());
    terminal->scrollLaneEnabled = scrollLanes ? 1 : 0;
    terminal->bandLaneEnabled = scrollLanes ? 1 : 0;
    // resize clamps the size; a size beyond int is clamped the same way.
    const auto clampSide = [](std::uint32_t side) { return static_cast<int>(std::min<std::uint32_t>(side, 65535)); };
    // resize takes rows before columns, the reverse of makeTerminal's own parameters.
    resize(*terminal, clampSide(rows), clampSide(columns), reflow, Modes::AnchorMode::plain,
           Modes::ResizeUrgency::complete);
    return terminal;
}

// The terminal is given addresses, not ownership: both objects must stay alive for as long as it
// may use them.
void lendInterfaces(Terminal& terminal, EffectRoute& bellRoute, TerminalClock& readClock)
{
    installClient(terminal, &bellRoute);
    installClient(terminal, &readClock);
}

void answerRepliesHere(Terminal& terminal)
{
    terminal.replies.repliesAnsweredElsewhere = 0;
}

bool hasQueuedReplies(const Terminal& terminal)
{
    // Replies can wait in the queue or in the overflow, so both have to be empty before the answer
    // is no.
    return terminal.replies.replyQueueLength > 0 || terminal.replies.replyOverflow.length > 0;
}

void reportFocusChange(Terminal& terminal, bool focused)
{
    Modes::focusChanged(&terminal, focused ? 1 : 0);
}

void setFocusFlag(Terminal& terminal, bool focused)
{
    // Writes the flag alone, whereas reportFocusChange goes through the mode code.
    terminal.windowFocused = focused ? 1 : 0;
}

bool focused(const Terminal& terminal)
{
    return terminal.windowFocused != 0;
}

bool clearAttention(Terminal& terminal)
{
    return markAttentionSeen(terminal);
}

void showProcessExited(Terminal& terminal)
{
    // The message takes the same path as program output, so it moves the cursor and can scroll.
    // The leading line break sets it apart from an unfinished last line.
    VT::processBytes(&terminal, "\r\n[Process exited]\r\n");
    terminal.cursorVisible = 0;
}

void endTmuxControlMode(Terminal& terminal)
{
    Protocol::Tmux::endOfStream(terminal.tmuxClient);
}

std::uint32_t eraseGeneration(const Terminal& terminal)
{
    return static_cast<std::uint32_t>(terminal.eraseGeneration);
}

std::uint32_t activityGeneration(const Terminal& terminal)
{
    return terminal.activityGeneration;
}

std::uint32_t progressGeneration(const Terminal& terminal)
{
    return terminal.progressGeneration;
}

// activityChanged comes last so that it sees the activity finished and the contexts already
// cleared.
void endProgramActivity(Terminal& terminal)
{
    OSC::finishProgramActivity(terminal);
    terminal.contexts.open.clear();
    terminal.contexts.lastEnded.reset();
    OSC::activityChanged(terminal);
}

BellRequest takeBellRequest(Terminal& terminal)
{
    BellRequest request;
    if (!terminal.bellSeen)
        return request;
    // Taking the request consumes it: a second call returns an empty one until bellSeen is set
    // again, and several bells between two calls count as one. Focus is judged now, not when the
    // bell rang.
    terminal.bellSeen = 0;
    request.requested = true;
    request.unfocused = terminal.windowFocused == 0;
    request.urgent = terminal.bellIsUrgent != 0;
    request.raise = terminal.popOnBell != 0;
    return request;
}

MouseFlags mouseFlags(const Terminal& terminal)
{
    MouseFlags flags;
    flags.tracking = Mouse::tracksPointer(&terminal);
    // Any-event tracking includes button motion, so anyMotion implies motion.
    flags.motion = terminal.pointer.mouseButtonEvent != 0 || terminal.pointer.mouseAnyEvent != 0;
    flags.anyMotion = terminal.pointer.mouseAnyEvent != 0;
    flags.highlight = terminal.pointer.mouseHilite != 0;
    flags.sgrPixels = terminal.pointer.mouseSGRPixels != 0;
    return flags;
}

bool retireStaleTracking(Terminal& terminal, std::int32_t& ownerGroup, std::int32_t foregroundGroup,
                         bool foregroundIsShell)
{
    return Mouse::retireTrackingIfStale(&terminal, ownerGroup, foregroundGroup, foregroundIsShell);
}

Sizes sizes(const Terminal& terminal)
{
    Sizes sizes;
    sizes.columns = terminal.columns;
    sizes.rows = terminal.rows;
    // A negative count becomes 0 here; cast directly, -1 would turn into 4294967295 rows.
    sizes.historyRows = static_cast<std::uint32_t>(std::max(terminal.scrollbackCount, 0));
    sizes.historyRowsVisible = terminal.activeMode() == ScreenMode::primary ? sizes.historyRows : 0;
    sizes.historyLineCount = terminal.lineStore ? static_cast<std::uint64_t>(std::max(terminal.lineStore->count, 0)) : 0;
    sizes.historyAppendedTotal = terminal.lineStore ? terminal.lineStore->appendedTotal : 0;
    sizes.bufferRowEpoch = terminal.bufferRowEpoch;
    return sizes;
}

const void* gridRowStorage(const Terminal& terminal)
{
    // The address of the first row's cells, or null without a grid.
    return terminal.grid ? static_cast<const void*>(terminal.grid->cellStore[0]) : nullptr;
}

bool hasImagePlacements(const Terminal& terminal)
{
    return terminal.imagePlacementCount > 0;
}

std::optional<bool> foldColdScrollback(Terminal& terminal, int count)
{
    // An empty result means there is no line store, which keeps that case apart from a false
    // returned by foldColdBlocks.
    if (!terminal.lineStore)
        return std::nullopt;
    return terminal.lineStore->foldColdBlocks(count);
}

std::optional<Ticks> terminalNow(const Terminal& terminal)
{
    // The qualifier selects the function of the enclosing namespace instead of this one, which has
    // the same name and parameter.
    return Halcyrune::terminalNow(terminal);
}

} // namespace Halcyrune::Runtime::TerminalAccess
