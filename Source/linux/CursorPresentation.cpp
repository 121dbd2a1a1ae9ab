/*
 * Decides which cursor a pane draws in a frame and how opaque its blink makes it.
 * resolvePresentedCursorOverlay computes the terminal's current cursor, then settles it against
 * the one held in the pane, so that brief moves and disappearances do not flicker. The hold and
 * hide deadlines live in LinuxPane in seconds of frame time, 0 meaning none, while the blink is
 * worked out afresh in microseconds from App's facts. The delay functions turn a deadline or the
 * next opacity change into a timer wait, and the due callbacks ask for a repaint.
 */
#include "linux/CursorPresentation.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>

#include "linux/App.h"
#include "linux/VisiblePanes.h"
#include "vt/Terminal.h"

namespace Halcyrune::Linux {

namespace {

// The same clock as the toolkit's monotonic time, so stamps taken by its event handlers compare.
std::int64_t monotonicMicroseconds()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Odd codes blink and even ones are steady, as in DECSCUSR; 0 stands for the configured cursor.
bool cursorStyleBlinks(Terminal const& terminal)
{
    int style = terminal.cursorStyle;
    if (style == 0) {
        style = VT::configuredCursorCode(terminal.configuredCursorShape, terminal.configuredCursorBlinks);
    }
    return style % 2 == 1;
}

// A whole blink cycle in milliseconds; 0 when the caret does not blink at all.
std::int64_t blinkPeriod(CaretBlinkFacts const& facts, Terminal const* terminal)
{
    // One missing condition keeps the caret steady, the configured blink setting included, so a
    // program that picks a blinking style cannot override it.
    if (!terminal || !cursorStyleBlinks(*terminal) || !terminal->configuredCursorBlinks || !terminal->windowFocused
        || !facts.windowActive || !facts.caretBlink)
        return 0;
    return terminal->cursorBlinkPeriod > 0 ? terminal->cursorBlinkPeriod : std::max(facts.caretBlinkTime, 0);
}

} // namespace

CaretBlinkFacts caretBlinkFacts(App const& application)
{
    CaretBlinkFacts facts;
    facts.windowActive = application.viewHooks.windowIsActive && application.viewHooks.windowIsActive();
    facts.caretBlink = application.caretBlink;
    facts.caretBlinkTime = application.caretBlinkTime;
    facts.caretBlinkTimeout = application.caretBlinkTimeout;
    facts.caretBlinkEpoch = application.caretBlinkEpoch;
    facts.lastCaretActivity = application.lastCaretActivity;
    return facts;
}

// A cycle has four equal quarters: full, fading out in eight steps, hidden, fading in. The result
// also carries the microseconds until the next change, from which caretBlinkTimerDelay takes its
// wait.
CaretPhase caretBlinkPhase(CaretBlinkFacts const& facts, Terminal const* terminal, std::int64_t now)
{
    const std::int64_t p = blinkPeriod(facts, terminal);
    if (p == 0)
        return {};
    // Time left before blinking stops for lack of activity. The waits below are capped at one
    // microsecond past it, because with exactly 0 left the caret still blinks.
    const std::int64_t remaining = std::int64_t(facts.caretBlinkTimeout) * 1'000'000 - (now - facts.lastCaretActivity);
    if (remaining < 0)
        return {};
    const std::int64_t quarter = 250 * p; // microseconds
    std::int64_t a = now - facts.caretBlinkEpoch;
    // An epoch still ahead counts as the full quarter, lengthened by the time until it comes.
    if (a < 0)
        return {std::min(remaining + 1, quarter - a), 1.0f};
    a %= 4 * quarter;
    // Integer edges: a time exactly at the end of the full or hidden quarter starts the next fade.
    if (a < quarter)
        return {std::min(remaining + 1, quarter - a), 1.0f};
    if (a >= 2 * quarter && a < 3 * quarter)
        return {std::min(remaining + 1, 3 * quarter - a), 0.0f};
    const bool fadingOut = a < 2 * quarter;
    const std::int64_t c = a - (fadingOut ? quarter : 3 * quarter);
    // With a period of 1200 ms a quarter is 300000 microseconds. At 400000 into the cycle c is
    // 100000 and step is 2, so the opacity is 6/8, or 0.75; the step ends at 112500, a wait of
    // 12500.
    const std::int64_t step = 8 * c / quarter;
    const float opacity = float(fadingOut ? 8 - step : step) * 0.125f;
    // Rounded up, as a wait rounded down could wake inside the same step.
    const std::int64_t stepEnd = (quarter * (step + 1) + 7) / 8;
    return {std::min(remaining + 1, std::max<std::int64_t>(1, stepEnd - c)), opacity};
}

CaretPhase caretBlinkPhase(Terminal const* terminal, std::int64_t now)
{
    return caretBlinkPhase(caretBlinkFacts(app()), terminal, now);
}

namespace {

CursorSampleKey sampleKey(Terminal const* terminal, int viewOffset, RasterContext const& context)
{
    CursorSampleKey key;
    if (!terminal)
        return key;
    key.rows = terminal->rows;
    key.columns = terminal->columns;
    key.viewOffset = viewOffset;
    key.cellWidth = std::max(context.cellWidth(), 1);
    key.cellHeight = std::max(context.cellHeight(), 1);
    key.gridWidth = key.columns * key.cellWidth;
    key.gridHeight = key.rows * key.cellHeight;
    key.activeScreen = terminal->activeScreenIndex;
    key.statusLine = viewOffset == 0 && terminal->statusDisplayType != VT::StatusDisplay::none;
    return key;
}

void forgetHeldCursor(LinuxPane& pane)
{
    pane.presentedCursorState = LinuxPane::initialPresentedCursor();
    pane.cursorHoldUntil = 0;
    pane.cursorHideAt = 0;
    pane.cursorHeld = false;
    pane.cursorSampleValid = false;
    pane.cursorPresenting = false;
}

Rendering::CursorRenderState noCursor()
{
    return Rendering::CursorRenderState {};
}

// The held cursor keeps its cell, shape and colours but follows the blink, the focus and the alpha.
Rendering::CursorRenderState presentHeld(LinuxPane& pane, Rendering::CursorRenderState const& current)
{
    pane.cursorPresenting = true;
    // A reference, so the refreshed values stay in the pane's held state as well. A fractional
    // position belongs to the current cell and would shift the held one.
    Rendering::CursorRenderState& held = pane.presentedCursorState;
    held.opacity = current.opacity;
    held.focused = current.focused;
    held.color.alpha = current.color.alpha;
    held.fractionalPosition = false;
    held.fractionalColumn = 0;
    held.columnOffset = 0;
    return held;
}

Rendering::CursorRenderState takeCurrent(LinuxPane& pane, Rendering::CursorRenderState const& current)
{
    pane.presentedCursorState = current;
    pane.cursorHeld = true;
    pane.cursorHoldUntil = 0;
    pane.cursorHideAt = 0;
    return current;
}

Rendering::CursorRenderState settleVisible(LinuxPane& pane, Rendering::CursorRenderState const& current,
    CursorFrame const& frame)
{
    pane.cursorHideAt = 0;
    const Rendering::CursorRenderState& held = pane.presentedCursorState;
    const bool moved = pane.cursorHeld && (held.row != current.row || held.column != current.column);
    // A move that answers what the user just sent is the echo they wait for: shown in this frame.
    const bool echo = pane.inputSentAt != 0 && frame.frameTime >= pane.inputSentAt
                      && frame.frameTime - pane.inputSentAt < echoWindowSeconds;
    if (!moved || echo)
        return takeCurrent(pane, current);
    // The first frame of a move sets the deadline, and further moves do not push it back. At 60 Hz
    // it is 16 ms on, so the next frame, 16.7 ms later, shows the new cell; a cursor back in its
    // old cell by then never seems to have moved.
    if (pane.cursorHoldUntil == 0) {
        pane.cursorHoldUntil = frame.frameTime + std::min(0.016, frame.interval);
        return presentHeld(pane, current);
    }
    if (frame.frameTime < pane.cursorHoldUntil)
        return presentHeld(pane, current);
    return takeCurrent(pane, current);
}

Rendering::CursorRenderState settleHidden(LinuxPane& pane, Rendering::CursorRenderState const& current,
    CursorFrame const& frame)
{
    pane.cursorHoldUntil = 0;
    if (!pane.cursorHeld)
        return noCursor();
    // A program that hides the cursor while it redraws and shows it again within 50 ms leaves no
    // gap, since settleVisible clears this deadline.
    if (pane.cursorHideAt == 0)
        pane.cursorHideAt = frame.frameTime + 0.05;
    if (frame.frameTime >= pane.cursorHideAt) {
        forgetHeldCursor(pane);
        return noCursor();
    }
    return presentHeld(pane, current);
}

} // namespace

CursorOverlay resolvePresentedCursorOverlay(LinuxPane& pane, Terminal const* terminal, RasterContext const& context,
    CursorFrame const& frame)
{
    CursorOverlay overlay;
    const Cursor::Appearance appearance = Cursor::resolveAppearance(terminal, frame.ticks);
    overlay.visible = terminal && terminal->cursorVisible ? 1 : 0;
    overlay.shape = appearance.shape;
    overlay.opacity = terminal ? caretBlinkPhase(frame.caret, terminal, frame.nowMicros).opacity : appearance.opacity;
    overlay.focused = terminal && terminal->windowFocused ? 1 : 0;

    // Filled as if visible, since a hidden cursor's cell, opacity and focus are still needed for
    // the checks below and for the held one.
    CursorOverlay shown = overlay;
    shown.visible = 1;
    Rendering::CursorRenderState current;
    context.fillCursorState(terminal, pane.viewOffset, &shown, current);

    const CursorSampleKey key = sampleKey(terminal, pane.viewOffset, context);
    const bool timeKnown = std::isfinite(frame.frameTime);
    // The held cell has meaning only on the same grid, view and screen, and its deadlines only
    // while frame time does not run backwards; otherwise it is forgotten.
    if (!timeKnown || (pane.cursorSampleValid && (key != pane.cursorSampleKey || pane.cursorSampledAt > frame.frameTime)))
        forgetHeldCursor(pane);
    pane.cursorSampleKey = key;
    pane.cursorSampleValid = true;
    pane.cursorPresenting = false;
    pane.cursorSampledAt = frame.frameTime;

    Rendering::CursorRenderState presented;
    const bool offGrid = current.row < 0 || current.row >= key.rows || current.column < 0 || current.column >= key.columns;
    if (offGrid || (key.statusLine && current.row == key.rows - 1)) {
        forgetHeldCursor(pane);
        presented = noCursor();
    } else if (!timeKnown || !(std::isfinite(frame.interval) && frame.interval > 0)) {
        forgetHeldCursor(pane);
        presented = overlay.visible ? takeCurrent(pane, current) : noCursor();
    } else {
        presented = overlay.visible ? settleVisible(pane, current, frame) : settleHidden(pane, current, frame);
    }

    // A held cursor's row may have changed since it was taken, so the line attribute comes from
    // the screen as it is now.
    if (terminal && presented.row >= 0 && presented.row < terminal->rows)
        presented.lineAttribute = terminal->activeScreen()->lineAttributeView[presented.row];
    overlay.state = presented;
    overlay.hasState = 1;
    return overlay;
}

CursorOverlay resolvePresentedCursorOverlay(LinuxPane& pane, double frameTime, double interval)
{
    App& application = app();
    PaneTerminalRead const read(pane);
    CursorFrame frame;
    frame.frameTime = frameTime;
    frame.interval = interval;
    frame.ticks = PAL::monotonicTicks();
    frame.nowMicros = monotonicMicroseconds();
    frame.caret = caretBlinkFacts(application);
    return resolvePresentedCursorOverlay(pane, read.terminal(), application.rasterContext, frame);
}

std::optional<std::uint32_t> cursorPresentationDelay(LinuxPane const& pane, double now)
{
    // At most one of the two is set, since each settle function clears the other's.
    const double due = pane.cursorHideAt != 0 ? pane.cursorHideAt : pane.cursorHoldUntil;
    if (due == 0)
        return std::nullopt;
    // Rounded up, so that the timer does not fire before the deadline: 37.5 ms left waits 38.
    const double milliseconds = std::ceil((due - now) * 1000);
    // A NaN falls through both bounds to the shortest wait.
    if (!(milliseconds > 1))
        return 1u;
    return std::uint32_t(std::min(milliseconds, 1000.0));
}

std::optional<std::uint32_t> caretBlinkTimerDelay(Terminal const* terminal, int viewOffset, bool windowShownAndActive,
    CaretPhase phase)
{
    if (!terminal || !terminal->cursorVisible || !windowShownAndActive || viewOffset != 0 || phase.untilChange <= 0)
        return std::nullopt;
    // Microseconds to milliseconds, rounded up for the same reason: 12500 gives 13. A longer wait
    // is cut to one minute.
    return std::uint32_t(std::min<std::int64_t>((phase.untilChange + 999) / 1000, 60'000));
}

bool onCursorPresentationDue(LinuxPane& pane)
{
    // Cleared before the hook runs, so that a timer id stored during the repaint request is not
    // wiped.
    pane.cursorPresentationTimer = 0;
    App& application = app();
    if (application.viewHooks.pictureIsMapped && application.viewHooks.pictureIsMapped(pane) && application.hooks.requestRepaint)
        application.hooks.requestRepaint();
    return false;
}

bool onCaretBlinkDue()
{
    App& application = app();
    application.caretBlinkTimer = 0;
    if (application.viewHooks.requestCaretBlinkRepaint)
        application.viewHooks.requestCaretBlinkRepaint();
    return false;
}

} // namespace Halcyrune::Linux
