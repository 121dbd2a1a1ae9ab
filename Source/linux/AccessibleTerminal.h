#pragma once

// The screen reader's view of the active pane: one widget of the window, laid over the pane area, that
// draws nothing and takes no pointer events. It holds the snapshot last given to it (`current`) and the
// one last announced to assistive technology (`published`); changes are announced at most every 0.2 s,
// and the last change of a burst always is. The announcements themselves and the clock go through
// hooks, which the widget fills with the toolkit's and tests with their own.

#include <pango/pango.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "linux/AccessibleSnapshot.h"

typedef struct _GtkWidget GtkWidget;

namespace Halcyrune::Linux::Accessibility {

inline constexpr double announcementInterval = 0.2; // seconds

struct AnnounceHooks {
    std::function<double()> seconds; // monotonic
    // Arms a one-shot timer that calls notifyDue; returns its id. Removes one.
    std::function<std::uint32_t(std::uint32_t milliseconds)> armTimer;
    std::function<void(std::uint32_t)> removeTimer;
    // Characters `start` to `end` of the published text went; while this runs the queries answer from
    // `published`.
    std::function<void(std::uint32_t start, std::uint32_t end)> textRemoved;
    // Characters `start` to `end` of the current text came in their place.
    std::function<void(std::uint32_t start, std::uint32_t end)> textInserted;
    std::function<void()> caretMoved;
    std::function<void()> selectionMoved;
};

struct AccessibleState {
    Snapshot current;
    Snapshot published;
    CellPlacement placement;
    double lastNotify = 0;
    bool notifyPending = false;
    std::vector<PangoLogAttr> logAttributes; // of current's text; emptied whenever it changes
    std::uint32_t notifyTimer = 0;
    bool servingPublished = false;
    AnnounceHooks hooks;

    // The snapshot the queries answer from.
    const Snapshot& served() const { return servingPublished ? published : current; }
};

// Takes a new snapshot; announces a change of text, caret or selection at once, or when the interval
// since the last announcement has passed. A change of geometry alone is stored, not announced.
void updateTerminal(AccessibleState& state, Snapshot snapshot, Rendering::Point<float> origin,
    Rendering::Size<float> cellSize);
// The deferred announcement is due.
void notifyDue(AccessibleState& state);
// Announces how `current` differs from `published` (the span between their common beginning and
// common end, removed and inserted), then publishes it.
void notifyChanges(AccessibleState& state);

// The widget, of the type "HalcyruneAccessibleTerminal".
GtkWidget* createTerminal();
// The widget's state; null for any other widget.
AccessibleState* stateOf(GtkWidget* widget);
void updateTerminal(GtkWidget* widget, Snapshot snapshot, Rendering::Point<float> origin, Rendering::Size<float> cellSize);

// The publishing throttle of the window: a snapshot at most every 0.1 s, the last change of a burst
// published by a timer.
inline constexpr double publishInterval = 0.1; // seconds
// Publishes now when the interval has passed since the last publication (publishing sets it), else
// arms the timer unless it is armed (0 when not).
void throttlePublish(double now, double lastPublish, std::uint32_t& timer, const std::function<void()>& publishNow,
    const std::function<std::uint32_t()>& armTimer);

} // namespace Halcyrune::Linux::Accessibility
