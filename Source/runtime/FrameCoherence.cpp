/*
 * Decides when the terminal's state may be taken as a frame, so that half-finished updates are
 * held back, though not indefinitely. The note methods record changes, pass ends and cursor
 * hiding; admit weighs them against the baselines of the last frame, and noteFrameTaken renews
 * those baselines and clears the pending change. After a refusal, microsecondsUntilAsk tells how
 * long to wait, so its conditions have to stay in step with those of admit.
 */
#include "runtime/FrameCoherence.h"

#include "vt/Modes.h"
#include "vt/Parser.h"
#include "vt/Terminal.h"

#include <algorithm>

namespace Halcyrune::Runtime {

namespace {

constexpr std::uint64_t tickMicroseconds = 16666;

// What coherence reads of the terminal: counters and modes, no cell.
struct View {
    bool cursorVisible = true;
    std::uint32_t hideCount = 0;
    bool syncActive = false;
    Ticks syncStart = 0;
    std::uint32_t syncEndCount = 0;
    std::int32_t rows = 0;
    std::int32_t columns = 0;
};

View viewOf(const Terminal& terminal)
{
    View view;
    view.cursorVisible = terminal.cursorVisible != 0;
    view.hideCount = terminal.cursorHideCount;
    view.syncActive = terminal.synchronizedOutput != 0;
    view.syncStart = terminal.syncHoldStart;
    view.syncEndCount = terminal.syncEndCount;
    view.rows = terminal.rows;
    view.columns = terminal.columns;
    return view;
}

// Differences that would be negative count as 0.
std::uint64_t since(std::uint64_t now, std::uint64_t then)
{
    return now > then ? now - then : 0;
}

// With start 1000 and span 500, 300 are left at 1200 and 0 at 1600.
std::uint64_t leftUntil(std::uint64_t now, std::uint64_t start, std::uint64_t span)
{
    return since(start + span, now);
}

} // namespace

bool atBoundary(const Terminal& terminal)
{
    return VT::isParserAtGround(&terminal);
}

// Only the first change since the last frame sets the time; later output must not push it forward,
// or steady output could postpone the hold limit forever.
void FrameCoherence::noteChange(std::uint64_t now)
{
    if (pending)
        return;
    pending = true;
    firstChangeMicroseconds = now;
}

void FrameCoherence::watchHiddenCursor(const Terminal& terminal, std::uint64_t now)
{
    const View view = viewOf(terminal);
    if (view.cursorVisible) {
        hiddenState = HiddenCursorHold::none;
        return;
    }
    // The hide count reveals a cursor that was shown and hidden again between two looks, which the
    // visibility flag alone would miss. It restarts the hold, even one that had run out.
    const bool hiddenAgain = hiddenState != HiddenCursorHold::none && view.hideCount != hideCountAtHold;
    // A cursor that was already hidden at the last frame, with no new hide since, starts no hold,
    // so programs that keep it hidden are not delayed.
    const bool newlyHidden
        = hiddenState == HiddenCursorHold::none && (cursorVisibleAtFrame || view.hideCount != hideCountAtFrame);
    if (!hiddenAgain && !newlyHidden)
        return;
    hiddenState = HiddenCursorHold::hidden;
    hiddenSinceMicroseconds = now;
    hideCountAtHold = view.hideCount;
}

void FrameCoherence::noteDrainPass(const Terminal& terminal, std::uint64_t now, PassEnd end)
{
    noteChange(now);
    const View view = viewOf(terminal);
    // The update ended without the program resetting the mode (its time limit, a reset).
    if (syncActiveSeen && !view.syncActive && view.syncEndCount == syncEndCountSeen)
        forced = true;
    lastPassEnd = end;
    lastPassMicroseconds = now;
    passNoted = true;
    // These are overwritten only after the comparison above, which needs the values from the
    // previous look.
    syncActiveSeen = view.syncActive;
    syncEndCountSeen = view.syncEndCount;
    watchHiddenCursor(terminal, now);
}

// Leaves the pass and synchronized-update records untouched, since the drain pass is still
// running.
void FrameCoherence::noteMidReadClose(const Terminal& terminal, std::uint64_t now)
{
    noteChange(now);
    watchHiddenCursor(terminal, now);
}

void FrameCoherence::noteHostChange(std::uint64_t now)
{
    noteChange(now);
}

// The tests run from strict to lenient: nothing pending, a synchronized update and frame pacing
// refuse outright; then a flood pass, a settled boundary and finally the hold limit can admit.
Admission FrameCoherence::admit(Terminal& terminal, std::uint64_t now, Ticks ticks, ReadReadiness readiness)
{
    const Admission refused {false, AdmitReason::quiet};
    if (!pending)
        return refused;
    watchHiddenCursor(terminal, now);
    // Moving to ranOut rather than none lifts the hold without letting the same hide start another
    // one.
    if (hiddenState == HiddenCursorHold::hidden && holdHiddenCursor
        && since(now, hiddenSinceMicroseconds) >= maxHoldMicroseconds) {
        hiddenState = HiddenCursorHold::ranOut;
        forced = true;
    }

    if (Modes::SyncOutput::shouldWithholdFrame(&terminal, ticks))
        return refused;
    const View view = viewOf(terminal);
    // The update is no longer withheld here, yet no regular end was counted since it was seen
    // active, so the frame is marked as forced.
    if (syncActiveSeen && view.syncEndCount == syncEndCountSeen)
        forced = true;

    // Comes before every admission, so even a new size or an overdue change waits for the frame
    // interval.
    if (paced && frameTaken && since(now, frameTakenMicroseconds) < frameIntervalMicroseconds)
        return refused;

    const bool geometry = !frameTaken || view.rows != rowsAtFrame || view.columns != columnsAtFrame;
    const bool boundary = atBoundary(terminal);

    // Under a flood, waiting for quiet would starve the display. A pass that used up its bytes
    // counts even while the cursor is hidden; one that ran out of time does not.
    const bool floodPass = passNoted
        && (lastPassEnd == PassEnd::byteBudget
            || (lastPassEnd == PassEnd::timeBudget && hiddenState != HiddenCursorHold::hidden));
    if (floodPass) {
        if (geometry)
            return {true, AdmitReason::sizeChanged};
        return {true, boundary && !forced ? AdmitReason::intervalOrFlood : AdmitReason::forced};
    }

    if (boundary && hiddenState != HiddenCursorHold::hidden) {
        // Quiet takes both an input with nothing ready and enough time since the last pass;
        // without a noted pass, the input alone decides.
        const bool quiet = readiness == ReadReadiness::nothingReady
            && (!passNoted || since(now, lastPassMicroseconds) >= quietMicroseconds);
        const bool updateEnded = view.syncEndCount != syncEndCountAtFrame;
        const bool old = since(now, firstChangeMicroseconds) >= frameIntervalMicroseconds;
        if (quiet || updateEnded || old) {
            if (geometry)
                return {true, AdmitReason::sizeChanged};
            if (forced)
                return {true, AdmitReason::forced};
            if (updateEnded)
                return {true, AdmitReason::syncUpdateEnded};
            return {true, quiet ? AdmitReason::quiet : AdmitReason::intervalOrFlood};
        }
    }

    // The last resort admits even in the middle of an escape sequence or with the cursor hidden.
    if (since(now, firstChangeMicroseconds) >= maxHoldMicroseconds)
        return {true, geometry ? AdmitReason::sizeChanged : AdmitReason::forced};
    return refused;
}

void FrameCoherence::noteFrameTaken(const Terminal& terminal, std::uint64_t now)
{
    const View view = viewOf(terminal);
    pending = false;
    // A time-budget end justifies one frame only; a byte-budget end stays in force until the next
    // pass replaces it.
    if (lastPassEnd == PassEnd::timeBudget)
        lastPassEnd = PassEnd::otherStop;
    frameTaken = true;
    forced = false;
    rowsAtFrame = view.rows;
    columnsAtFrame = view.columns;
    frameTakenMicroseconds = now;
    cursorVisibleAtFrame = view.cursorVisible;
    hideCountAtFrame = view.hideCount;
    syncEndCountAtFrame = view.syncEndCount;
    syncEndCountSeen = view.syncEndCount;
    syncActiveSeen = view.syncActive;
}

std::optional<std::uint64_t> FrameCoherence::microsecondsUntilAsk(const Terminal& terminal, std::uint64_t now,
                                                                  Ticks ticks) const
{
    if (!pending)
        return std::nullopt;
    const View view = viewOf(terminal);
    if (view.syncActive) {
        const Ticks limit = Modes::SyncOutput::holdLimit;
        // The signed difference treats a start ahead of the current ticks as no time elapsed. With
        // 3 ticks left the answer is 49998 microseconds; past the limit it is one tick, so the
        // caller keeps asking.
        const std::int32_t signedElapsed = static_cast<std::int32_t>(ticks - view.syncStart);
        const Ticks elapsed = view.syncStart == 0 || signedElapsed < 0 ? 0 : static_cast<Ticks>(signedElapsed);
        return elapsed < limit ? (limit - elapsed) * tickMicroseconds : tickMicroseconds;
    }

    const std::uint64_t base = leftUntil(now, firstChangeMicroseconds, maxHoldMicroseconds);
    std::uint64_t result = 0;
    const bool floodPass = passNoted
        && (lastPassEnd == PassEnd::byteBudget
            || (lastPassEnd == PassEnd::timeBudget && hiddenState != HiddenCursorHold::hidden));
    if (floodPass) {
        result = 0;
    } else if (!atBoundary(terminal) || hiddenState == HiddenCursorHold::hidden) {
        result = base;
        if (hiddenState == HiddenCursorHold::hidden && holdHiddenCursor)
            result = std::min(result, leftUntil(now, hiddenSinceMicroseconds, maxHoldMicroseconds));
    } else if (view.syncEndCount != syncEndCountAtFrame) {
        result = 0;
    } else {
        const std::uint64_t quietDeadline =
            passNoted ? std::min(base, leftUntil(now, lastPassMicroseconds, quietMicroseconds)) : 0;
        // The earlier deadline wins: with 5000 left of the frame interval, 300 of the quiet span
        // and 90000 of the hold, the answer is 300.
        result = std::min(leftUntil(now, firstChangeMicroseconds, frameIntervalMicroseconds), quietDeadline);
    }
    // Pacing can only lengthen the wait, because admit would refuse any earlier request.
    if (paced && frameTaken)
        result = std::max(result, leftUntil(now, frameTakenMicroseconds, frameIntervalMicroseconds));
    return result;
}

} // namespace Halcyrune::Runtime
