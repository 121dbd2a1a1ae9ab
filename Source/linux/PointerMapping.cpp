// Where a pointer position falls: in the frame's device pixels, in a cell, in a reported pixel; and the
// pointer fact that carries it to the pane's session.

#include <gdk/gdk.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "linux/App.h"
#include "linux/PointerInput.h"
#include "gpu/VulkanRenderer.h"
#include "runtime/TerminalSession.h"
#include "vt/Terminal.h"
#include "vt/WindowOperations.h"

namespace Halcyrune::Linux {

namespace {

// Without an active pane the scale and offsets keep FramePlacement's defaults, so callers get a
// placement either way.
FramePlacement activePlacement()
{
    App const& application = app();
    FramePlacement placement;
    // A device scale of 0 would send every pointer position to the same frame point, so 1 is the
    // least taken.
    placement.deviceScale = std::max(application.deviceScale, 1);
    if (LinuxPane const* pane = activePane()) {
        placement.presentScale = pane->presentScale;
        placement.offsetX = pane->presentOffsetX;
        placement.offsetY = pane->presentOffsetY;
    }
    return placement;
}

} // namespace

// The x is in the frame's device pixels, as cellAtPoint passes it on from framePointAt. The Vulkan
// renderer answers once it is both present and ready, and the raster context answers until then.
std::int32_t columnAt(std::int32_t row, double x)
{
    App const& application = app();
    if (application.vulkanReady && application.vulkan)
        return application.vulkan->columnAt(row, x);
    return application.rasterContext.columnAt(row, x);
}

// Chooses the renderer by the same test as columnAt, so the fractional position and the column
// come from the same source.
double xInCellsAt(std::int32_t row, double x)
{
    App const& application = app();
    if (application.vulkanReady && application.vulkan)
        return application.vulkan->xInCellsAt(row, x);
    return application.rasterContext.xInCellsAt(row, x);
}

// Buttons 4 to 7, like every number not listed, come out as other.
Input::PointerButton pointerButtonForGdk(unsigned gdkButton)
{
    using Input::PointerButton;
    switch (gdkButton) {
    case 1:
        return PointerButton::left;
    case 2:
        return PointerButton::middle;
    case 3:
        return PointerButton::right;
    case 8:
        return PointerButton::button8;
    case 9:
        return PointerButton::button9;
    case 10:
        return PointerButton::button10;
    case 11:
        return PointerButton::button11;
    default:
        return PointerButton::other;
    }
}

// The flags are given by position, so their order has to match PointerModifiers: shift, alt,
// control, super.
PointerModifiers pointerModifiers(unsigned state)
{
    return {(state & GDK_SHIFT_MASK) != 0, (state & GDK_ALT_MASK) != 0, (state & GDK_CONTROL_MASK) != 0,
            (state & GDK_SUPER_MASK) != 0};
}

// The bits run opposite to GDK's numbering: button 1 gives 4, button 2 gives 2, button 3 gives 1.
// Buttons 1 and 3 held together give 5.
std::int64_t heldButtonMask(unsigned state)
{
    return ((state & GDK_BUTTON1_MASK) ? 4 : 0) + ((state & GDK_BUTTON2_MASK) ? 2 : 0)
           + ((state & GDK_BUTTON3_MASK) ? 1 : 0);
}

// Undoes the placement: widget units become device pixels, then the offset is taken off and the
// scale divided out. With device scale 2, offset 10 and present scale 0.5, an x of 30 gives (60 -
// 10) / 0.5 = 100. The result may be negative or past the frame's end; the callers clamp it.
DevicePoint framePointAt(FramePlacement const& placement, double x, double y)
{
    // A frame not drawn yet has no scale; it is taken as placed one to one.
    float const scale = placement.presentScale > 0 ? placement.presentScale : 1.0f;
    float const deviceScale = static_cast<float>(placement.deviceScale);
    return {(static_cast<float>(x) * deviceScale - placement.offsetX) / scale,
            (static_cast<float>(y) * deviceScale - placement.offsetY) / scale};
}

// The row is settled first because the column lookup depends on it. A row or column count of 0 or
// less means the size is not known, and that axis then has no upper limit. With cells 20 high, a y
// of 45 is row 2, and a y of -5 floors to -1 and is raised to row 0.
CellPosition cellForFramePoint(DevicePoint point, CellMapping const& mapping)
{
    // A cell size of 0 would divide by zero below.
    int const cellWidth = std::max(mapping.cellWidth, 1);
    int const cellHeight = std::max(mapping.cellHeight, 1);
    // Clamped while still a double, because converting a value outside the integer's range is
    // undefined.
    auto const clampToInt = [](double value) {
        return static_cast<std::int32_t>(std::clamp(value, 0.0, double(std::numeric_limits<std::int32_t>::max())));
    };
    CellPosition cell;
    cell.row = clampToInt(std::floor(point.y / float(cellHeight)));
    if (mapping.rows > 0)
        cell.row = std::min(cell.row, mapping.rows - 1);
    if (mapping.columns <= 0) {
        cell.column = clampToInt(std::floor(point.x / float(cellWidth)));
        return cell;
    }
    std::int32_t const column = mapping.columnAt ? mapping.columnAt(cell.row, point.x)
                                                 : clampToInt(std::floor(point.x / float(cellWidth)));
    // The lookup may answer with a column outside the grid, so its result is held to the grid too.
    cell.column = std::clamp(column, 0, mapping.columns - 1);
    return cell;
}

CellPosition cellAtPoint(double x, double y)
{
    App& application = app();
    CellMapping mapping;
    mapping.cellWidth = application.rasterContext.cellWidth();
    mapping.cellHeight = application.rasterContext.cellHeight();
    mapping.columnAt = [](std::int32_t row, double pointX) { return columnAt(row, pointX); };
    DevicePoint const point = framePointAt(activePlacement(), x, y);
    LinuxPane* const pane = activePane();
    if (!pane || !pane->session)
        return cellForFramePoint(point, mapping);
    // The scope lasts until the return, so the terminal's size and the mapping that uses it belong
    // to one read of the model.
    Runtime::TerminalSession::ModelReadScope scope(*pane->session);
    if (Terminal const* const terminal = pane->session->terminal()) {
        mapping.rows = terminal->rows;
        // At least 1, since cellForFramePoint would take 0 columns as an unknown width and leave
        // the column unbounded.
        mapping.columns = std::max(terminal->columns, 1);
    }
    return cellForFramePoint(point, mapping);
}

// Pixels are counted from 1: a frame x of 12.7 floors to 12 and is reported as 13, and anything
// left of the frame is reported as 1. The cap of 1e9 keeps the conversion to an integer in range.
PixelPosition devicePixelAtPoint(double x, double y)
{
    DevicePoint const point = framePointAt(activePlacement(), x, y);
    auto const pixel = [](float value) {
        return static_cast<std::int64_t>(std::clamp(std::floor(double(value)), 0.0, 1e9)) + 1;
    };
    PixelPosition position {pixel(point.x), pixel(point.y)};
    LinuxPane* const pane = activePane();
    if (!pane || !pane->session)
        return position;
    Runtime::TerminalSession::ModelReadScope scope(*pane->session);
    if (Terminal const* const terminal = pane->session->terminal()) {
        auto const [width, height] = reportedTextAreaPixels(*terminal);
        // A reported size of 0 or less leaves that axis without this limit, rather than forcing
        // the position to 0.
        if (width > 0)
            position.x = std::min<std::int64_t>(position.x, width);
        if (height > 0)
            position.y = std::min<std::int64_t>(position.y, height);
    }
    return position;
}

Input::PointerFact pointerFactFor(PointerEvent const& event)
{
    Input::PointerFact fact;
    fact.kind = event.kind;
    fact.button = event.button;
    fact.row = event.cell.row;
    fact.column = event.cell.column;
    // Pixels from devicePixelAtPoint start at 1, so -1 cannot be confused with one of them.
    fact.pixelX = event.pixel ? event.pixel->x : -1;
    fact.pixelY = event.pixel ? event.pixel->y : -1;
    fact.columnPosition = event.columnPosition;
    // The event's row position is not filled in here; NaN equals no number, so it cannot pass for
    // a real one.
    fact.rowPosition = std::numeric_limits<double>::quiet_NaN();
    PointerModifiers const modifiers = pointerModifiers(event.state);
    fact.shift = modifiers.shift;
    fact.alt = modifiers.alt;
    fact.control = modifiers.control;
    fact.super = modifiers.super;
    fact.clickCount = event.pressCount > 0 ? event.pressCount : 1;
    fact.viewportOffset = event.viewOffset;
    // Set for a drag alone: a press names a button too, but it is not motion.
    fact.buttonHeld = event.kind == Input::PointerFact::Kind::motion && event.button != Input::PointerButton::none;
    fact.locatorModifiers = static_cast<std::uint32_t>(heldButtonMask(event.state));
    fact.hintAllowed = true;
    return fact;
}

} // namespace Halcyrune::Linux
