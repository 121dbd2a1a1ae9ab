#pragma once

// The road from a pane's session to the screen. A pane with an ingest thread signals from that thread;
// an idle callback on the main thread then takes the pane's events. A pane without one is drained by
// a watch on its pseudo-terminal. Either way the result is a PaneDelivery, applied to the pane: bell,
// title, queued requests, progress, search, pointer lock and a repaint request. Repaint requests keep
// a frame-clock tick running, which sizes the grids, decides what must be drawn and draws every
// visible pane of the active tab, until nothing asks for frames for a tenth of a second.
//
// Everything runs on the main thread except onIngestDrainSignal.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "linux/LoopHooks.h"
#include "runtime/Snapshot.h"
#include "runtime/TerminalRuntime.h"
#include "runtime/TriggerConfig.h"
#include "screen/HistoryClearing.h"

namespace Halcyrune {
struct Terminal;
}

namespace Halcyrune::Linux {

struct App;
struct LinuxPane;

// What one drain pass or one ingest wake-up reports of a pane. The bell bytes: bit 0 audible, bit 1
// visual; raise, urgent and notify are 0 or 1.
struct PaneDelivery {
    bool contentChanged = false;
    std::uint8_t bellStyle = 0;
    std::uint8_t bellRaise = 0;
    std::uint8_t bellUrgent = 0;
    std::uint8_t bellNotify = 0; // the terminal was unfocused when the bell rang
    std::uint32_t bellCount = 0;
    bool titleChanged = false;
    bool directoryReported = false;
    bool directoryChanged = false;
    bool progressChanged = false;
    bool activityChanged = false;
    bool searchChanged = false;
    bool pointerModeChanged = false;
    bool notificationsQueued = false;
    bool windowRequestsQueued = false;
    bool triggersQueued = false;
    bool dragDropQueued = false;
    bool fontRequestsQueued = false;
    bool childExited = false;
    Screen::HistoryFacts history;
};

// The bell the session recorded last.
struct BellRecord {
    std::uint8_t style = 0;
    bool raise = false;
    bool urgent = false;
    bool unfocused = false;
};

// From a main-loop drain pass and the event word taken after it.
PaneDelivery deliveryFromDrain(Runtime::DrainOutcome const& outcome, std::uint32_t flags);
// From an ingest wake-up: the event word, the published snapshot, the bell record (read when the
// bell bit is set) and the bells counted since the last wake-up.
PaneDelivery deliveryFromSnapshot(Runtime::RuntimeSnapshot const& snapshot, std::uint32_t flags,
    BellRecord const& bell, std::uint32_t bellCount, std::uint8_t pointerModeSeen);

// Main-loop mode ------------------------------------------------------------------------------------------

// Drains what the pane's pseudo-terminal holds, services a held frame and applies the delivery.
Runtime::DrainOutcome drainPane(LinuxPane& pane);
// The readable watch: false (remove it) once the stream closed, after closing the pane's tab.
bool onPtyReadable(int fd, unsigned condition, LinuxPane* pane);
// One-shot: a held frame of a main-loop pane is due.
bool onHeldFrameDue(LinuxPane& pane);
// The writable watch: flushes queued input; false once nothing stays queued.
bool onPTYWritable(int fd, unsigned condition, LinuxPane* pane);
// Installs the writable watch when written bytes stay queued for a pane without an ingest thread.
void watchPendingInput(LinuxPane& pane);

// Ingest mode ----------------------------------------------------------------------------------------------

// Ingest thread: posts onIngestEventsDue with a reference on the pane's token.
void onIngestDrainSignal(LinuxPane& pane);
// The posted idle callback; `box` holds the token. Always false (one-shot).
bool onIngestEventsDue(void* box);

// Binding ----------------------------------------------------------------------------------------------------

// Starts delivering the pane's output: the drain signal in the window's run when an ingest thread
// drains the pane, else the readable watch on its pseudo-terminal.
void watchPaneOutput(LinuxPane& pane);
// Removes the pane's watches and timers; the drain signal is the session's to drop.
void removePaneSources(LinuxPane& pane);

// Applying a delivery --------------------------------------------------------------------------------------

void applyPaneDelivery(LinuxPane& pane, PaneDelivery const& delivery);
void servicePaneQueues(LinuxPane& pane, PaneDelivery const& delivery);
// The window was laid out: a switch of the column mode that came before it is followed now.
void fitWaitingColumnModes(App& application);
void applyTriggerEffect(LinuxPane& pane, Runtime::TriggerEffect const& effect);
// Starts the program without a shell, its output thrown away; false (after a message naming `label`)
// when it cannot be started.
bool spawnWithoutShell(std::vector<std::string> const& arguments, std::string_view label);

// The frame clock ----------------------------------------------------------------------------------------

void requestRepaint(RepaintCause cause);
// A pane's program wrote: for the active pane, the next tick draws when its screen differs from its
// last frame; another pane in view is drawn at the next tick. A keystroke's echo is reported up to three times (as it is parsed, when its frame is
// published, in the pass's report); a report that finds its output already drawn starts no tick.
void requestOutputRepaint(LinuxPane& pane);
// Keeps the tick running without asking for the panes to be drawn (a moving progress segment).
void keepFrameClockRunning();
// One frame of the pane area's clock; false removes the callback.
bool tickFrame(App& application);
// Whether the clock may rest at `now` (monotonic seconds): no content repaint was asked for within the
// idle timeout.
bool frameClockIdle(App const& application, double now);
// The toolkit laid the window out again: the grids are measured as a tick measures them, so a pane
// whose picture changed size is redrawn at the next tick, whatever changed it.
void remeasurePanes(App& application);
// A program switched the pane's terminal to another width (DECCOLM): the window is widened or narrowed so
// that the pane shows that many columns, as xterm does.
void fitWindowToColumns(App& application, LinuxPane& pane, int columns);
// Keeps the active pane's view offset within its history.
void clampActivePaneViewOffset(Terminal const* terminal);
// The window went away from the screen: no tick and no caret timer run until it is back.
void stopFrameClock(App& application);

// Fills the App's loop hooks from the window (LoopWindow.cpp).
void installLoopHooks(App& application);

} // namespace Halcyrune::Linux
