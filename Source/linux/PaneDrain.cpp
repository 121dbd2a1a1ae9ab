// How a pane's output reaches the main thread: the ingest thread's signal and the idle callback it
// posts, or, without an ingest thread, watches on the pseudo-terminal and the held-frame timer.

#include "linux/OutputLoop.h"

#include <glib-unix.h>
#include <glib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "linux/App.h"
#include "linux/Window.h"
#include "osc/PointerShape.h"
#include "platform/Log.h"
#include "runtime/TerminalSession.h"

namespace Halcyrune::Linux {

namespace {

using Runtime::TerminalSession;

// GLib dispatches lower numbers first, so at 120 reading a pane yields to sources at the default
// priority (0), such as the timers and the writable watch, yet still runs ahead of default idle
// work (200).
constexpr int ptyWatchPriority = 120;

// Zero means no source, so repeated calls do nothing. A callback that ends its own source must
// zero the stored id itself, or a later call here would remove an id that is already gone.
void removeSource(std::uint32_t& id)
{
    std::uint32_t const source = id;
    id = 0;
    if (source)
        g_source_remove(source);
}

gboolean heldFrameDue(gpointer pane)
{
    onHeldFrameDue(*static_cast<LinuxPane*>(pane));
    return G_SOURCE_REMOVE;
}

// Publishes a held frame once it is due and arms the timer for the next one; main-loop panes only.
void serviceHeldFrame(LinuxPane& pane)
{
    if (!pane.session || pane.ingestRunning)
        return;
    TerminalSession& session = *pane.session;
    Runtime::TerminalRuntime& runtime = session.runtime();
    std::optional<std::uint64_t> due = runtime.publishHeldFrameIfDue(session.drainHost());
    Runtime::TerminalRuntime::DisplayIdleService const idle = runtime.serviceDisplayIdle(session.drainHost());
    // The bit joins the session's event flags; drainPane takes those flags after this call, so a
    // picture published here goes out with the same delivery.
    if (idle.published)
        session.sink.word.fetch_or(TerminalSession::outputBit);
    if (idle.delay) {
        // The delay counts sixtieths of a second and becomes microseconds, rounded up: a delay of
        // 1 gives 1000059 / 60 = 16667.
        std::uint64_t const step = (std::uint64_t(*idle.delay) * 1'000'000 + 59) / 60;
        // One timer serves both waits, so the earlier one wins.
        due = due ? std::min(*due, step) : step;
    }
    if (!due)
        return;
    // Rounded up so that the timer does not fire before the frame is due: 16667 microseconds
    // become 17 milliseconds. A due time of 0 still waits 1, and the upper bound keeps the value
    // within a guint.
    std::uint64_t const milliseconds = std::clamp<std::uint64_t>((*due + 999) / 1000, 1,
        std::numeric_limits<std::uint32_t>::max());
    // The old id is overwritten here, so callers must have removed or cleared the previous timer.
    // The source holds a bare pane pointer, which removePaneSources must outrun before the pane
    // goes.
    pane.heldFrameTimer = g_timeout_add(guint(milliseconds), heldFrameDue, &pane);
}

gboolean ptyReadable(gint fd, GIOCondition condition, gpointer pane)
{
    return onPtyReadable(fd, unsigned(condition), static_cast<LinuxPane*>(pane)) ? G_SOURCE_CONTINUE
                                                                                   : G_SOURCE_REMOVE;
}

gboolean ptyWritable(gint fd, GIOCondition condition, gpointer pane)
{
    return onPTYWritable(fd, unsigned(condition), static_cast<LinuxPane*>(pane)) ? G_SOURCE_CONTINUE
                                                                                   : G_SOURCE_REMOVE;
}

gboolean ingestEventsDue(gpointer box)
{
    onIngestEventsDue(box);
    return G_SOURCE_REMOVE;
}

// GLib calls this when the idle source is destroyed, whether or not it ever ran, which balances
// the reference onIngestDrainSignal took.
void dropTokenReference(gpointer box)
{
    releaseToken(static_cast<PaneToken*>(box));
}

// The snapshot's part of the pane: its modes, its pointer reports and the pointer the application asked for.
void adoptSnapshot(LinuxPane& pane, Runtime::RuntimeSnapshot const& snapshot)
{
    pane.modes = snapshot.modes;
    pane.lastDrain.mouseTracking = snapshot.mouseTracking;
    pane.lastDrain.mouseMotion = snapshot.mouseMotion;
    pane.lastDrain.mouseAnyMotion = snapshot.mouseAnyMotion;
    pane.lastDrain.mouseHighlight = snapshot.mouseHighlight;
    pane.lastDrain.mouseSgrPixels = snapshot.mouseSgrPixels;
    App& application = app();
    if (&pane != activePane() || !application.activePicture || !snapshot.pointerShapeSet)
        return;
    // Without a hook the applied shape stays as it was, so a later snapshot tries again.
    if (snapshot.pointerShape == application.appliedPointerShape || !application.loopHooks.setPointerShape)
        return;
    application.loopHooks.setPointerShape(
        OSC::pointerShapeWireName(static_cast<PAL::MousePointerShape>(snapshot.pointerShape)));
    application.appliedPointerShape = snapshot.pointerShape;
}

} // namespace

Runtime::DrainOutcome drainPane(LinuxPane& pane)
{
    if (!pane.session)
        return {};
    TerminalSession& session = *pane.session;
    Runtime::DrainOutcome const outcome = session.runtime().drainAvailable(session.drainHost());
    if (!outcome.closed) {
        // New output may have moved the due time, so the old timer goes before another is armed.
        removeSource(pane.heldFrameTimer);
        serviceHeldFrame(pane);
    }
    pane.modes = outcome.modes;
    pane.lastDrain = outcome;
    applyPaneDelivery(pane, deliveryFromDrain(outcome, session.takeEventFlags()));
    return outcome;
}

// A null pane stands for the active one. The result tells whether the watch stays; it ends only
// when the drain reports the stream closed, by failure or otherwise.
bool onPtyReadable(int, unsigned, LinuxPane* pane)
{
    if (!pane)
        pane = activePane();
    if (!pane)
        return true;
    Runtime::DrainOutcome const outcome = drainPane(*pane);
    if (!outcome.closed)
        return true;
    if (outcome.failed)
        PAL::logLine(stderr, "halcyrune-linux: PTY read error (errno {}); closing", outcome.error);
    // The source goes when this returns; the close below must not remove it again.
    pane->ptyWatch = 0;
    paneChildEnded(*pane);
    return false;
}

bool onHeldFrameDue(LinuxPane& pane)
{
    // Cleared before the service, which may store the id of the next timer; clearing it afterwards
    // would lose that id.
    pane.heldFrameTimer = 0;
    serviceHeldFrame(pane);
    if (&pane == activePane())
        requestRepaint(RepaintCause::content);
    return false;
}

bool onPTYWritable(int, unsigned, LinuxPane* pane)
{
    if (pane && pane->session) {
        Runtime::TerminalRuntime& runtime = pane->session->runtime();
        if (runtime.ptyStream()) {
            runtime.drainPendingWrite();
            if (runtime.hasPendingWrite())
                return true;
        }
    }
    // Nothing is left to write, so the watch ends, and the zero lets watchPendingInput arm a new
    // one.
    if (pane)
        pane->writeWatch = 0;
    return false;
}

// Safe to repeat: an armed watch is kept. It is armed only while input is pending, since a
// writable descriptor would otherwise wake the loop again and again.
void watchPendingInput(LinuxPane& pane)
{
    if (pane.ingestRunning || pane.writeWatch || !pane.session)
        return;
    Runtime::TerminalRuntime& runtime = pane.session->runtime();
    int const fd = runtime.streamFileDescriptor();
    if (fd < 0 || !runtime.ptyStream() || !runtime.hasPendingWrite())
        return;
    pane.writeWatch = g_unix_fd_add(fd, G_IO_OUT, ptyWritable, &pane);
}

void LinuxPane::drainWanted()
{
    onIngestDrainSignal(*this);
}

void onIngestDrainSignal(LinuxPane& pane)
{
    PaneToken* const token = pane.token;
    // Each posted callback owns a reference, so the token is still there when it runs, even if its
    // pane has gone by then.
    retainToken(*token);
    g_idle_add_full(G_PRIORITY_DEFAULT, ingestEventsDue, token, dropTokenReference);
}

bool onIngestEventsDue(void* box)
{
    PaneToken const* const token = static_cast<PaneToken const*>(box);
    LinuxPane* const pane = token ? token->pane : nullptr;
    if (!pane || !pane->session)
        return false;
    App& application = app();
    TerminalSession& session = *pane->session;
    double const start = application.loopClock.seconds();
    // Taken before the snapshot is read: an event raised in between keeps its flag for a later
    // hop, whereas the other order could pair its flag with a snapshot from before it.
    std::uint32_t const flags = session.takeEventFlags();
    application.frameStatistics.flagsSeconds += application.loopClock.seconds() - start;

    Runtime::RuntimeSnapshot const snapshot = session.runtime().readSnapshot();
    TerminalSession::BellDetails const last = session.sink.lastBell();
    BellRecord const bell {last.value, last.raise, last.urgent, last.unfocused};
    // The exchange counts the bells since the last hop, while the details are those of the last
    // bell alone: three quick rings arrive as a count of 3 with one set of details.
    PaneDelivery delivery
        = deliveryFromSnapshot(snapshot, flags, bell, session.sink.bellsRung.exchange(0), pane->pointerModeSeen);
    // The lock may have been decided from the terminal itself, ahead of the snapshot that reported the
    // mode: a snapshot that disagrees with the lock asks again.
    if (snapshot.mousePointerMode != (application.pointerLocked && application.pointerLockPane == pane))
        delivery.pointerModeChanged = true;
    pane->pointerModeSeen = snapshot.mousePointerMode ? 1 : 0;
    adoptSnapshot(*pane, snapshot);
    applyPaneDelivery(*pane, delivery);
    ++application.frameStatistics.hopCount;
    application.frameStatistics.hopSeconds += application.loopClock.seconds() - start;
    // The pane is read from the token again because applying the delivery may have ended it.
    if (delivery.childExited && token->pane)
        paneChildEnded(*token->pane);
    return false;
}

void watchPaneOutput(LinuxPane& pane)
{
    if (!pane.session)
        return;
    // A remote pane's session is fed on the main loop from the host's bytes; what it reports (new
    // pictures, a bell the host rang) comes as an ingest thread's reports do.
    if (pane.ingestRunning || pane.session->remoteLink()) {
        if (app().application)
            pane.session->setDrainListener(&pane);
        return;
    }
    Runtime::TerminalRuntime& runtime = pane.session->runtime();
    int const fd = runtime.streamFileDescriptor();
    if (pane.ptyWatch || fd < 0 || !runtime.ptyStream())
        return;
    // Hang-up and error wake the watch too, so that the drain gets to see the stream's end.
    pane.ptyWatch = g_unix_fd_add_full(ptyWatchPriority, fd, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR),
        ptyReadable, &pane, nullptr);
}

// The sources armed in this file hold the bare pane, so this must run before it is destroyed. Idle
// callbacks already posted are not removed here; they find a null pane through their token.
void removePaneSources(LinuxPane& pane)
{
    removeSource(pane.ptyWatch);
    removeSource(pane.writeWatch);
    removeSource(pane.heldFrameTimer);
    removeSource(pane.cursorPresentationTimer);
}

} // namespace Halcyrune::Linux
