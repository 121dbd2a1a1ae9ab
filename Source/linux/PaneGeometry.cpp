/*
 * Compares the sizes measured for a pane with those last recorded in `pane.publishedGeometry` and
 * sends the session's link what differs. A new cell, grid or surface size goes out as pixel
 * geometry. A change that leaves the grid alone then ends with the window size, while a new grid
 * goes out as a viewport, with the selection and scroll position noted before it and adjusted
 * after it. Model read scopes are held in short stretches and released before the link is called.
 */
#include "linux/PaneGeometry.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

#include "linux/App.h"
#include "runtime/LocalPaneLink.h"
#include "runtime/TerminalSession.h"
#include "selection/Tracking.h"
#include "vt/Terminal.h"
#include "vt/WindowOperations.h"

namespace Halcyrune::Linux {

namespace {

using Size = std::array<std::int32_t, 2>;

// Works in 64 bits so that the products of grid and cell are limited before they are narrowed:
// 70000 becomes 65535, and a negative size 0.
Size clamped(std::int64_t width, std::int64_t height)
{
    return {static_cast<std::int32_t>(std::clamp<std::int64_t>(width, 0, 65535)),
        static_cast<std::int32_t>(std::clamp<std::int64_t>(height, 0, 65535))};
}

} // namespace

bool publishPanePixelGeometry(LinuxPane& pane)
{
    Runtime::TerminalSession* const session = pane.session;
    if (!session)
        return false;
    Session::PaneLink& link = session->paneLink();
    Terminal* const terminal = link.view().terminal;
    if (!terminal)
        return false;

    App& application = app();
    std::int64_t const cellWidth = application.rasterContext.cellWidth();
    std::int64_t const cellHeight = application.rasterContext.cellHeight();
    // The lock is needed for plain reads only while an ingest thread may parse into the terminal.
    std::optional<Runtime::TerminalSession::ModelReadScope> scope;
    if (session->ingestRunning())
        scope.emplace(*session);
    // The pane's grid is what the frame clock measured of its picture; the terminal follows it.
    std::int32_t const columns = pane.columns;
    std::int32_t const rows = pane.rows;
    // Taken before the resize, so that the selection check at the end can compare it with the
    // terminal as the resize left it.
    std::uint32_t const generation = static_cast<std::uint32_t>(terminal->bufferRowEpoch);
    scope.reset();
    {
        Runtime::TerminalSession::ModelReadScope const hold(*session);
        // Must run before `setViewport`; `viewportAfterResize` below relies on what is noted here.
        Selection::noteViewportBeforeResize(pane.selection, *terminal, pane.viewOffset);
    }
    if (columns < 1 || rows < 1)
        return false;

    Size const cell = clamped(cellWidth, cellHeight);
    Size const gridPixels = clamped(columns * cellWidth, rows * cellHeight);
    Size surface = gridPixels;
    if (application.hooks.surfacePixels) {
        if (std::optional<Size> const picture = application.hooks.surfacePixels(pane))
            surface = clamped((*picture)[0], (*picture)[1]);
    }

    PublishedGeometry& published = pane.publishedGeometry;
    bool const gridChanged = !published.windowSizePublished || published.publishedGrid != Size {columns, rows};
    bool const geometryChanged = !published.geometryPublished || published.publishedCell != cell
        || published.publishedGridPixels != gridPixels || published.publishedSurfacePixels != surface;
    // With 80 × 24 cells of 10 × 20 pixels and a surface of 805 × 490, the window is 805 × 490 in
    // this mode and 800 × 480 otherwise.
    bool const wholeSurface = terminal->fullscreenContentMode && surface[0] >= 1 && surface[1] >= 1;
    Size const windowPixels = wholeSurface ? surface : gridPixels;
    // The window's pixels are compared on their own because a switch of `fullscreenContentMode`
    // can change them while grid and geometry stay.
    if (!gridChanged && !geometryChanged && windowPixels == published.publishedWindowPixels)
        return false;
    published = {{columns, rows}, true, cell, gridPixels, surface, true, windowPixels};

    if (geometryChanged)
        link.setPixelGeometry(PixelGeometry {cell[0], cell[1], gridPixels[0], gridPixels[1], surface[0], surface[1]});
    if (!gridChanged) {
        link.setWindowSize(columns, rows, windowPixels[0], windowPixels[1]);
        return true;
    }
    link.setViewport(Session::PaneViewport {rows, columns, windowPixels[0], windowPixels[1]});
    {
        Runtime::TerminalSession::ModelReadScope const hold(*session);
        pane.viewOffset = Selection::viewportAfterResize(pane.selection, *terminal, pane.viewOffset);
    }
    if (session->ingestRunning())
        scope.emplace(*session);
    bool const dropped = Selection::dropSelectionAcrossResize(pane.selection.selection, generation, *terminal);
    scope.reset();
    if (dropped && application.hooks.requestRepaint)
        application.hooks.requestRepaint();
    return true;
}

} // namespace Halcyrune::Linux
