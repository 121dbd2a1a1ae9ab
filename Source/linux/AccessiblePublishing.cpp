// The window publishes the active pane to its accessible terminal: from the frame clock and at
// activation, a snapshot at most every 0.1 s, and the last one of a burst by a timer.

#include <gtk/gtk.h>

#include <algorithm>

#include "linux/AccessibleTerminal.h"
#include "linux/App.h"
#include "linux/VisiblePanes.h"
#include "linux/Window.h"

namespace Halcyrune::Linux {

namespace {

gboolean onAccessiblePublishDue(void*)
{
    // The source ends with this call, so its id is cleared first: left set, it would pass for an
    // armed timer and keep the throttle from arming another.
    app().accessiblePublishTimer = 0;
    publishAccessibleTerminalNow();
    return G_SOURCE_REMOVE;
}

} // namespace

void publishAccessibleTerminal()
{
    App& application = app();
    if (!application.accessibleTerminal)
        return;
    Accessibility::throttlePublish(application.loopClock.seconds(), application.lastAccessiblePublish,
        application.accessiblePublishTimer, publishAccessibleTerminalNow,
        [] { return g_timeout_add(100, onAccessiblePublishDue, nullptr); });
}

void publishAccessibleTerminalNow()
{
    App& application = app();
    LinuxPane* const pane = activePane();
    if (!application.accessibleTerminal || !pane || !pane->picture)
        return;
    // Stamped before the bounds are known, so an attempt that fails below still starts a new
    // interval.
    application.lastAccessiblePublish = application.loopClock.seconds();
    graphene_rect_t bounds;
    if (!gtk_widget_compute_bounds(pane->picture, application.accessibleTerminal, &bounds))
        return;
    // The snapshot has to be taken with the pane's model held, so the read comes first and stays
    // in scope until the function returns.
    PaneTerminalRead const read(*pane);
    Accessibility::Snapshot snapshot
        = Accessibility::snapshot(read.terminal(), pane->viewOffset, &pane->selection.selection);
    // Present offsets and cell sizes are divided by this to reach widget units; the floor of 1
    // rules out a division by zero. A cell 18 wide at scale 2 and present scale 1 becomes 9.
    float const scale = static_cast<float>(std::max(application.deviceScale, 1));
    Rendering::Point<float> const origin {
        bounds.origin.x + pane->presentOffsetX / scale, bounds.origin.y + pane->presentOffsetY / scale};
    Rendering::Size<float> const cellSize {
        static_cast<float>(application.rasterContext.cellWidth()) / scale * pane->presentScale,
        static_cast<float>(application.rasterContext.cellHeight()) / scale * pane->presentScale};
    Accessibility::updateTerminal(application.accessibleTerminal, std::move(snapshot), origin, cellSize);
}

} // namespace Halcyrune::Linux
