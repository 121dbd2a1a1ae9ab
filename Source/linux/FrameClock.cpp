// The frame clock: repaint requests keep a tick running on the pane area; each tick sizes the grids,
// decides whether the active pane's frame may be shown and what blinks, and draws the visible panes.

#include "linux/OutputLoop.h"

#include <glib.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include "linux/App.h"
#include "linux/CursorPresentation.h"
#include "linux/LiveConfiguration.h"
#include "linux/PaneGeometry.h"
#include "linux/PointerLock.h"
#include "linux/ProgressBar.h"
#include "linux/VisiblePanes.h"
#include "linux/Window.h"
#include "media/ImageAnimation.h"
#include "media/ImageStore.h"
#include "preferences/CursorBlink.h"
#include "preferences/LiveStore.h"
#include "runtime/LocalPaneLink.h"
#include "runtime/TerminalSession.h"
#include "text/CellGrid.h"
#include "vt/BlinkScan.h"
#include "vt/Terminal.h"

namespace Halcyrune::Linux {

namespace {

using Runtime::TerminalSession;

// Logical pixels of a cell at the window's scale; 1 keeps a broken size from dividing by zero.
struct CellSize {
    double width = 1;
    double height = 1;
};

CellSize logicalCellSize(App const& application)
{
    double const scale = std::max(application.deviceScale, 1);
    return {application.rasterContext.cellWidth() / scale, application.rasterContext.cellHeight() / scale};
}

int cellsIn(double pixels, double cell)
{
    return cell > 0 ? static_cast<int>(std::floor(pixels / cell)) : 1;
}

void sizeWindowGrid(App& application, CellSize cell)
{
    if (!application.loopHooks.paneAreaSize)
        return;
    std::optional<std::array<double, 2>> const area = application.loopHooks.paneAreaSize();
    if (!area)
        return;
    std::array<double, 4> const margins = paneMargins(Preferences::values()); // left, right, top, bottom
    int const columns = cellsIn((*area)[0] - margins[0] - margins[1], cell.width);
    int const rows = cellsIn((*area)[1] - margins[2] - margins[3], cell.height);
    if (columns > 0 && rows > 0) {
        application.windowColumns = columns;
        application.windowRows = rows;
    }
}

void sizePaneGrid(App& application, LinuxPane& pane, CellSize cell)
{
    if (!application.loopHooks.pictureSize)
        return;
    std::optional<std::array<double, 2>> const picture = application.loopHooks.pictureSize(pane);
    if (!picture)
        return;
    double const scale = application.deviceScale;
    float const width = float((*picture)[0] * scale);
    float const height = float((*picture)[1] * scale);
    bool const drawnAtSize = width == pane.presentedWidth && height == pane.presentedHeight;
    bool const askedAtSize = width == pane.sizeAskedWidth && height == pane.sizeAskedHeight;
    if (!drawnAtSize && !askedAtSize) {
        pane.sizeAskedWidth = width;
        pane.sizeAskedHeight = height;
        requestRepaint(RepaintCause::content);
    }
    int const columns = cellsIn((*picture)[0], cell.width);
    int const rows = cellsIn((*picture)[1], cell.height);
    if (columns > 0 && rows > 0 && (columns != pane.columns || rows != pane.rows)) {
        pane.columns = columns;
        pane.rows = rows;
        requestRepaint(RepaintCause::content);
    }
    publishPanePixelGeometry(pane);
}

// Whether the active pane's frame is to be withheld: inside a synchronized update (at most 60 ticks,
// after which the update is ended and the grid redrawn whole), or while output keeps arriving right
// after the screen was erased.
bool frameWithheld(App& application, LinuxPane* pane)
{
    if (!pane || !pane->session)
        return false;
    TerminalSession& session = *pane->session;
    // Through the read scope, which tells the ingest thread that the frame waits, so that it hands the
    // model over at the end of its piece instead of taking it straight back.
    ModelScope scope;
    std::unique_lock<std::mutex> lock;
    if (session.ingestRunning())
        scope.emplace(session);
    else
        lock = std::unique_lock(session.drainHost().modelMutex);
    Terminal* const terminal = session.paneLink().view().terminal;
    return session.runtime().shouldWithholdPresentation(terminal, application.loopClock.ticks(),
        static_cast<std::uint32_t>(application.loopClock.microseconds()));
}

// Takes the active pane's read scope for the rest of the tick, the wait counted in the statistics.
void holdActivePane(App& application, LinuxPane* pane, ModelScope& scope)
{
    if (!pane || !pane->session || !pane->session->ingestRunning())
        return;
    double const start = application.loopClock.seconds();
    scope.emplace(*pane->session);
    double const waited = application.loopClock.seconds() - start;
    application.frameStatistics.holdSeconds += waited;
    application.frameStatistics.holdMaxSeconds = std::max(application.frameStatistics.holdMaxSeconds, waited);
}

Terminal* terminalOf(LinuxPane* pane)
{
    return pane && pane->session ? pane->session->paneLink().view().terminal : nullptr;
}

float caretOpacity(App& application, Terminal const* terminal)
{
    return terminal ? caretBlinkPhase(terminal, application.loopClock.microseconds()).opacity : 0.0f;
}

void checkCaret(App& application, LinuxPane* pane)
{
    if (!pane || pane->viewOffset != 0)
        return;
    Terminal const* const terminal = terminalOf(pane);
    float const opacity = caretOpacity(application, terminal);
    bool const shown = (terminal && terminal->cursorVisible) || pane->cursorPresenting;
    if (shown && opacity != pane->presentedCaretOpacity)
        requestRepaint(RepaintCause::caretBlink);
}

float blinkOpacity(std::uint32_t phase)
{
    float const opacity = Cursor::Blink::alphaAt(phase % 60);
    if (Cursor::Blink::s_animation.load() == 1)
        return opacity >= 0.5f ? 1.0f : 0.0f;
    return opacity;
}

// Whether blinking text looks different now than when it was last drawn, at the slow or fast rate.
bool textBlinkChanged(App& application, LinuxPane& pane, Ticks now)
{
    PaneTerminalRead const read(pane);
    Terminal* const terminal = read.terminal();
    if (!terminal || !terminal->grid || !terminal->grid->hasBlink)
        return false;
    if (pane.viewOffset <= 0 && !Rendering::anyCellBlinks(*terminal))
        return false;
    Ticks const drawn = application.blinkTick;
    return blinkOpacity(now) != blinkOpacity(drawn) || blinkOpacity(2 * now) != blinkOpacity(2 * drawn);
}

void removeSource(std::uint32_t& id)
{
    std::uint32_t const source = id;
    id = 0;
    if (source)
        g_source_remove(source);
}

gboolean onAnimationDue(void*)
{
    App& application = app();
    application.animationTimer = 0;
    keepFrameClockRunning();
    return G_SOURCE_REMOVE;
}

// Plays the pane's animations to `now`; the milliseconds until its next frame, none when nothing in view plays.
std::optional<std::uint32_t> playAnimations(LinuxPane& pane, std::int64_t now, bool& changed)
{
    PaneTerminalRead const read(pane);
    Terminal* const terminal = read.terminal();
    if (!terminal || !Image::anyAnimating(terminal)) {
        pane.animationClock = 0;
        return std::nullopt;
    }
    // Whole milliseconds are played; the rest waits for the next tick.
    std::int64_t const elapsed = pane.animationClock != 0 ? (now - pane.animationClock) / 1000 : 0;
    if (elapsed > 0 && Image::advanceAnimations(*terminal, pane.viewOffset, std::uint32_t(std::min<std::int64_t>(elapsed, 60'000))))
        changed = true;
    std::optional<std::uint32_t> const next = Image::nextAnimationStep(*terminal, pane.viewOffset);
    // An animation out of view or waiting for frames starts afresh when it plays again.
    pane.animationClock = !next ? 0 : pane.animationClock != 0 ? pane.animationClock + elapsed * 1000 : now;
    return next;
}

// Picture animations in view move on here; one timer wakes the clock for the soonest next frame, so an
// animation that is stopped or out of view costs no tick.
bool stepAnimations(App& application, std::vector<LinuxPane*> const& panes)
{
    removeSource(application.animationTimer);
    std::int64_t const now = application.loopClock.microseconds();
    bool changed = false;
    std::optional<std::uint32_t> soonest;
    for (LinuxPane* pane : panes)
        if (std::optional<std::uint32_t> const next = playAnimations(*pane, now, changed))
            soonest = std::min(soonest.value_or(*next), *next);
    if (soonest)
        application.animationTimer = g_timeout_add(std::max<std::uint32_t>(*soonest, 1), onAnimationDue, nullptr);
    return changed;
}

// What a frame of the pane would show of its terminal now; read under the pane's hold of its model.
LinuxPane::ScreenStamp screenStamp(LinuxPane const& pane, Terminal const* terminal)
{
    if (!terminal)
        return {};
    return {terminal, terminal->processedGeneration, terminal->paletteGeneration, terminal->rows, terminal->columns,
        pane.viewOffset};
}

// Whether the pane's last frame shows the screen as `terminal` holds it now.
bool drawnShows(LinuxPane const& pane, Terminal const* terminal)
{
    return pane.drawnScreen && *pane.drawnScreen == screenStamp(pane, terminal);
}

// Whether the pane's last frame already shows all its program wrote; false when that cannot be told
// without waiting for the ingest thread.
bool outputDrawn(LinuxPane& pane)
{
    if (!pane.drawnScreen)
        return false;
    PaneTerminalRead const read(pane, std::try_to_lock);
    return read.terminal() && drawnShows(pane, read.terminal());
}

// Output reported since the last tick asks for a frame only when it changed what the active pane shows.
void checkOutput(App& application, LinuxPane* pane)
{
    if (!std::exchange(application.outputRepaintPending, false) || !pane)
        return;
    if (!drawnShows(*pane, terminalOf(pane)))
        requestRepaint(RepaintCause::output);
}

gboolean onFramePainted(void*)
{
    app().accessiblePublishAfterPaint = 0;
    publishAccessibleTerminal();
    return G_SOURCE_REMOVE;
}

// The screen reader's copy of the screen is made once the frame that shows the change is painted: the
// toolkit paints the frame in the same dispatch as this tick, so a key's echo need not wait for the copy.
void publishAccessibleTerminalAfterPaint(App& application)
{
    if (application.accessiblePublishAfterPaint == 0)
        application.accessiblePublishAfterPaint = g_idle_add_full(G_PRIORITY_DEFAULT, onFramePainted, nullptr, nullptr);
}

// The active pane is drawn under the tick's hold of its model, which the drawing may give back early;
// so the caret's opacity is read first.
void drawVisiblePanes(App& application, std::vector<LinuxPane*> const& panes, LinuxPane* active, ModelScope& scope)
{
    // A step of the blinking caret changes nothing a screen reader is told.
    application.frameChanges = std::exchange(application.pendingChanges, FrameChanges::caretOnly);
    if (application.frameChanges != FrameChanges::caretOnly)
        publishAccessibleTerminalAfterPaint(application);
    if (active) {
        active->presentedCaretOpacity = caretOpacity(application, terminalOf(active));
        active->drawnScreen = screenStamp(*active, terminalOf(active));
    }
    // Cleared first, so that a pane asking while it is drawn (a frame still in flight, a bounce) is drawn
    // again at the next tick.
    application.repaintPending = false;
    if (application.loopHooks.drawPane)
        for (LinuxPane* pane : panes)
            application.loopHooks.drawPane(*pane, pane == active && scope ? &scope : nullptr);
    application.frameChanges = FrameChanges::any;
    application.blinkTick = application.loopClock.ticks();
}

// With HALCYRUNE_PERFLOG=frames the drawing is timed, and its frame waits for the paint that shows it.
void drawTimed(App& application, std::vector<LinuxPane*> const& panes, LinuxPane* active, ModelScope& scope,
    double tickStart)
{
    if (!perfLogFrames()) {
        drawVisiblePanes(application, panes, active, scope);
        return;
    }
    double const start = application.loopClock.seconds();
    double const processorStart = threadProcessorSeconds();
    drawVisiblePanes(application, panes, active, scope);
    application.frameDrawnAt = application.loopClock.seconds();
    application.frameDrawnProcessorAt = threadProcessorSeconds();
    application.framePainting = FrameTimeline {tickStart, application.frameDrawnAt - start,
        application.frameDrawnProcessorAt - processorStart, 0, 0};
}

} // namespace

LoopClock monotonicLoopClock()
{
    return {
        [] { return double(g_get_monotonic_time()) / 1'000'000; },
        [] { return std::int64_t(g_get_monotonic_time()); },
        [] { return PAL::monotonicTicks(); },
    };
}

void requestRepaint(RepaintCause cause)
{
    App& application = app();
    application.repaintPending = true;
    if (cause != RepaintCause::caretBlink) {
        application.pendingChanges = std::max(
            application.pendingChanges, cause == RepaintCause::output ? FrameChanges::output : FrameChanges::any);
        application.lastRepaintRequest.store(application.loopClock.seconds());
    }
    keepFrameClockRunning();
}

void requestOutputRepaint(LinuxPane& pane)
{
    // A report of output already drawn would start the clock for a tick that draws nothing, and the
    // toolkit would then hold the next frame back until a frame after that tick.
    if (outputDrawn(pane))
        return;
    // A pane beside the active one is drawn at the next tick with the rest.
    if (&pane != activePane()) {
        std::vector<LinuxPane*> const shown = visiblePanes(app());
        if (std::ranges::find(shown, &pane) != shown.end())
            requestRepaint(RepaintCause::content);
        return;
    }
    App& application = app();
    application.outputRepaintPending = true;
    application.lastRepaintRequest.store(application.loopClock.seconds());
    keepFrameClockRunning();
}

void keepFrameClockRunning()
{
    App& application = app();
    LoopHooks const& hooks = application.loopHooks;
    if (application.tickCallbackId != 0 || !hooks.installTick || !hooks.paneAreaMapped || !hooks.paneAreaMapped())
        return;
    application.tickRunning.store(true);
    application.tickCallbackId = hooks.installTick();
}

void requestRepaint(int cause)
{
    requestRepaint(cause == repaintForCaretBlink ? RepaintCause::caretBlink : RepaintCause::content);
}

void fitWindowToColumns(App& application, LinuxPane& pane, int columns)
{
    LoopHooks const& hooks = application.loopHooks;
    if (!hooks.pictureSize || !hooks.widenWindow || columns < 1)
        return;
    std::optional<std::array<double, 2>> const picture = hooks.pictureSize(pane);
    CellSize const cell = logicalCellSize(application);
    if (!picture || cellsIn((*picture)[0], cell.width) == columns)
        return;
    // The narrowest picture that holds the columns whole.
    hooks.widenWindow(std::ceil(columns * cell.width) - (*picture)[0]);
}

void remeasurePanes(App& application)
{
    CellSize const cell = logicalCellSize(application);
    sizeWindowGrid(application, cell);
    for (LinuxPane* pane : visiblePanes(application))
        sizePaneGrid(application, *pane, cell);
}

bool tickFrame(App& application)
{
    double const tickStart = application.loopClock.seconds();
    CellSize const cell = logicalCellSize(application);
    sizeWindowGrid(application, cell);
    std::vector<LinuxPane*> const panes = visiblePanes(application);
    for (LinuxPane* pane : panes)
        sizePaneGrid(application, *pane, cell);
    pointerLockFrameTick();

    LinuxPane* const active = activePane();
    bool const withheld = frameWithheld(application, active);
    ++application.frameStatistics.tickCount;
    if (withheld)
        ++application.frameStatistics.withheldCount;

    ModelScope scope;
    holdActivePane(application, active, scope);
    if (active) {
        std::int32_t const before = active->viewOffset;
        clampActivePaneViewOffset(terminalOf(active));
        if (active->viewOffset != before)
            requestRepaint(RepaintCause::content);
    }
    checkOutput(application, active);
    checkCaret(application, active);
    Ticks const now = application.loopClock.ticks();
    for (LinuxPane* pane : panes)
        if (textBlinkChanged(application, *pane, now))
            requestRepaint(RepaintCause::content);
    if (stepAnimations(application, panes))
        requestRepaint(RepaintCause::content);

    bool const draws = !withheld && application.repaintPending;
    if (draws)
        drawTimed(application, panes, active, scope, tickStart);

    // An indeterminate progress segment moves on ticks alone: it keeps the clock running, though
    // it asks for no pane to be drawn.
    bool const progressMoving = updateProgressBar();
    // A tick that drew all that was asked rests at once: a tick after it that draws nothing would still
    // count as a frame, and the toolkit would hold the next echo's frame back until a frame after that.
    bool const idle = draws || frameClockIdle(application, application.loopClock.seconds());
    if (application.repaintPending || application.outputRepaintPending || !idle || progressMoving)
        return true;
    application.tickRunning.store(false);
    application.tickCallbackId = 0;
    return false;
}

bool frameClockIdle(App const& application, double now)
{
    return now - application.lastRepaintRequest.load() >= application.tickIdleTimeout;
}

void clampActivePaneViewOffset(Terminal const* terminal)
{
    LinuxPane* const pane = activePane();
    if (!pane)
        return;
    PaneTerminalRead const read(*pane);
    if (pane->viewOffset < 0) {
        pane->viewOffset = 0;
        return;
    }
    std::int64_t const history = terminal ? std::int64_t(terminal->scrollbackCount) : 0;
    pane->viewOffset = std::int32_t(std::min<std::int64_t>(pane->viewOffset, std::max<std::int64_t>(history, 0)));
}

void stopFrameClock(App& application)
{
    removeSource(application.caretBlinkTimer);
    removeSource(application.accessiblePublishAfterPaint);
    removeSource(application.animationTimer);
    if (application.tickCallbackId && application.loopHooks.removeTick)
        application.loopHooks.removeTick(application.tickCallbackId);
    application.tickCallbackId = 0;
    application.tickRunning.store(false);
}

} // namespace Halcyrune::Linux
