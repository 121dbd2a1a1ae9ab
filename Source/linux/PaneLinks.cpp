// Links under the pointer in the active pane: which one a cell shows, what a click on it does, and the
// pointer shape over it.

#include <gtk/gtk.h>

#include <algorithm>
#include <array>

#include "linux/App.h"
#include "linux/LinkDispatch.h"
#include "linux/PointerInput.h"
#include "linux/Window.h"
#include "media/Tektronix.h"
#include "osc/PointerShape.h"
#include "preferences/Effective.h"
#include "preferences/LiveStore.h"
#include "runtime/TerminalSession.h"
#include "screen/Hyperlinks.h"
#include "screen/RowViews.h"
#include "vt/Mouse.h"
#include "vt/Terminal.h"

namespace Halcyrune::Linux {

namespace {

namespace LinkRun = Attributes::LinkRun;

// Bounds a link's text at 2047 bytes and its terminating null.
constexpr std::size_t scratchBytes = 2048;

// The view the pane shows: the live screen on the alternate screen or when scrolled below it.
int viewOf(Terminal const& terminal, std::int32_t viewOffset)
{
    return viewOffset < 0 ? 0 : Screen::resolvedViewOffset(&terminal, viewOffset);
}

// A position outside the terminal's grid gives a blank cell, so callers may pass a pointer's cell
// unchecked. The resolved row may also have no cells or be shorter than the grid, which gives a
// blank as well.
Cell cellOfView(Terminal const& terminal, std::int32_t viewOffset, std::int64_t row, std::int64_t column)
{
    if (row < 0 || row >= terminal.rows || column < 0 || column >= terminal.columns)
        return defaultBlankCell;
    Screen::ResolvedRow const resolved
        = Screen::resolveVisibleRow(&terminal, viewOf(terminal, viewOffset), static_cast<int>(row));
    if (!resolved.cells || column >= resolved.length)
        return defaultBlankCell;
    return resolved.cells[column];
}

// The row's characters across the pane's columns, unwritten cells as spaces.
std::vector<std::uint32_t> rowCodePoints(Terminal const& terminal, std::int32_t viewOffset, std::int64_t row,
                                         std::int32_t columns)
{
    // One entry per column, so that an index the matchers return is a column of the pane. Columns
    // the terminal does not have, as when the pane is wider for a moment, stay spaces.
    std::vector<std::uint32_t> codePoints(static_cast<std::size_t>(std::max(columns, 0)), U' ');
    for (std::int32_t column = 0; column < columns; ++column) {
        std::uint32_t const codePoint = cellOfView(terminal, viewOffset, row, column).codePoint;
        codePoints[static_cast<std::size_t>(column)] = codePoint ? codePoint : U' ';
    }
    return codePoints;
}

// A link declared on the cell wins over a URL written in the row's text. `uri` is set only when a
// link is found. The caller holds the session's model read scope, as the cells are read in place.
LinkAtCell linkOfTerminal(LinuxPane const& pane, Terminal const& terminal, std::int64_t row, std::int64_t column,
                          std::string& uri)
{
    Cell const cell = cellOfView(terminal, pane.viewOffset, row, column);
    if (cell.linkID) {
        char const* const text = Attributes::Hyperlinks::uri(&terminal, cell.linkID);
        // An id without a URI, or with an empty one, falls through to the search of the row's
        // text.
        if (text && *text) {
            uri.assign(text, std::min<std::size_t>(std::strlen(text), scratchBytes - 1));
            return LinkAtCell::hyperlink;
        }
    }
    // The bound is the pane's width, not the terminal's, because the row handed to the matcher is
    // that long.
    if (column < 0 || column >= pane.columns)
        return LinkAtCell::none;
    std::vector<std::uint32_t> const codePoints = rowCodePoints(terminal, pane.viewOffset, row, pane.columns);
    std::array<char, scratchBytes> found {};
    if (!LinkRun::urlMatchSpanAtColumn(codePoints.data(), pane.columns, static_cast<std::int32_t>(column), found))
        return LinkAtCell::none;
    uri = found.data();
    return LinkAtCell::written;
}

std::string shapeName(PAL::MousePointerShape shape)
{
    return std::string(OSC::pointerShapeWireName(shape));
}

// Every modifier must agree, held or not: a Control chord does not match while Control and Shift
// are down. An empty chord matches nothing, or it would match whenever no modifier is held.
bool chordHeldExactly(Input::ModifierChord const& chord, PointerModifiers const& modifiers)
{
    return !chord.empty() && bool(chord.shift) == modifiers.shift && bool(chord.alt) == modifiers.alt
           && bool(chord.control) == modifiers.control && bool(chord.super) == modifiers.super;
}

// An active link decides first, then the last shape on the current screen's own stack, then
// Tektronix mode. Only when none of these applies do the preferences' chords and the program's
// mouse tracking choose. The caller holds the model read scope.
PAL::MousePointerShape hoverShape(Terminal const& terminal, bool linkActive, PointerModifiers const& modifiers)
{
    using Shape = PAL::MousePointerShape;
    bool const alternate = terminal.activeMode() == ScreenMode::alternate;
    std::uint8_t const depth = alternate ? terminal.alternatePointerShapeCount : terminal.primaryPointerShapeCount;
    Shape const* const shapes = alternate ? terminal.alternatePointerShapes : terminal.primaryPointerShapes;
    if (terminal.tektronixMode || linkActive || depth > 0) {
        if (linkActive)
            return Shape::pointer;
        // `depth` counts the entries in use, so with two of them the shape is `shapes[1]`.
        if (depth > 0)
            return shapes[depth - 1];
        return terminal.tektronixMode && Tek::tekGINActive(terminal) ? Shape::crosshair : Shape::standard;
    }
    Input::PointerPolicy const policy = Input::pointerPolicyFromPreferences(Preferences::values());
    // Tested before mouse tracking, so the crosshair shows even while the program tracks the
    // pointer.
    if (chordHeldExactly(policy.blockSelectChord, modifiers))
        return Shape::crosshair;
    // Holding exactly the select chord takes the pointer back from a tracking program, and the
    // text shape shows it.
    bool const applicationOwns = Mouse::tracksPointer(&terminal) && !chordHeldExactly(policy.selectChord, modifiers);
    return applicationOwns ? Shape::standard : Shape::text;
}

// The span a link under the pointer is shown hovered over: every visible cell of a declared link's id,
// or the written URL's columns of its row.
RasterContext::LinkHover hoveredLinkSpan(LinuxPane const& pane, Terminal const& terminal, LinkAtCell kind,
                                         std::int64_t row, std::int64_t column)
{
    RasterContext::LinkHover hover;
    if (kind == LinkAtCell::hyperlink) {
        hover.terminal = &terminal;
        // The span reaches to the terminal's last row and column, and the id picks the cells
        // within it, so a link spread over several rows is highlighted as one.
        hover.linkId = cellOfView(terminal, pane.viewOffset, row, column).linkID;
        hover.lastRow = terminal.rows - 1;
        hover.lastColumn = terminal.columns - 1;
        return hover;
    }
    std::vector<std::uint32_t> const codePoints = rowCodePoints(terminal, pane.viewOffset, row, pane.columns);
    std::array<char, scratchBytes> found {};
    // The match is made a second time because `linkOfTerminal` reports the link's kind and text
    // but not its columns.
    auto const span
        = LinkRun::urlMatchSpanAtColumn(codePoints.data(), pane.columns, static_cast<std::int32_t>(column), found);
    if (!span)
        return hover;
    hover.terminal = &terminal;
    hover.firstRow = static_cast<std::int32_t>(row);
    hover.lastRow = hover.firstRow;
    hover.firstColumn = span->first;
    hover.lastColumn = span->last;
    return hover;
}

} // namespace

// Runs for pointer updates that often stay on the same link or on none, so an equal span returns
// before a repaint is asked for.
void showLinkHover(RasterContext::LinkHover const& hover)
{
    App& application = app();
    if (hover == application.rasterContext.linkHover())
        return;
    application.rasterContext.setLinkHover(hover);
    requestRepaint(0);
}

LinkAtCell linkURIAtCell(std::int64_t row, std::int64_t column, std::string& uri)
{
    LinuxPane* const pane = activePane();
    if (!pane || !pane->session)
        return LinkAtCell::none;
    // Held until the return. `uri` receives a copy of the text, so the caller can use it after the
    // scope ends.
    Runtime::TerminalSession::ModelReadScope scope(*pane->session);
    Terminal const* const terminal = pane->session->terminal();
    return terminal ? linkOfTerminal(*pane, *terminal, row, column, uri) : LinkAtCell::none;
}

LinkDispatch linkDispatchAtCell(std::int64_t row, std::int64_t column, unsigned state, int pressCount)
{
    // The second and third press of a multiple click dispatch nothing, so a double click on a link
    // does not open it twice.
    if (pressCount != 1)
        return {};
    std::string uri;
    LinkAtCell const kind = linkURIAtCell(row, column, uri);
    if (!linkIsActive(kind, uri, pointerModifiers(state).control))
        return {};
    return linkDispatchForURI(uri);
}

// Takes the column before the row, unlike the two functions above. A URL is tried before a path,
// so a URL's path part does not become the token by itself. A row outside the grid reads as
// spaces.
std::optional<LinkRun::ColumnSpan> smartTokenSpanAtCell(std::int32_t column, std::int32_t row)
{
    LinuxPane* const pane = activePane();
    if (!pane || !pane->session || column < 0 || column >= pane->columns)
        return std::nullopt;
    Runtime::TerminalSession::ModelReadScope scope(*pane->session);
    Terminal const* const terminal = pane->session->terminal();
    if (!terminal)
        return std::nullopt;
    std::vector<std::uint32_t> const codePoints = rowCodePoints(*terminal, pane->viewOffset, row, pane->columns);
    std::array<char, scratchBytes> scratch {};
    if (auto const url = LinkRun::urlMatchSpanAtColumn(codePoints.data(), pane->columns, column, scratch))
        return url;
    return LinkRun::pathMatchSpanAtColumn(codePoints.data(), pane->columns, column, scratch);
}

// Finds the link and the shape under one model read scope, then applies both after it is released.
// An inactive link leaves `hover` empty, which takes away the highlight shown before.
void updateHoverCursor(double x, double y, unsigned state)
{
    App& application = app();
    LinuxPane* const pane = activePane();
    if (!application.activePicture || !pane || !pane->session)
        return;
    PointerModifiers const modifiers = pointerModifiers(state);
    CellPosition const cell = cellAtPoint(x, y);
    PAL::MousePointerShape shape = PAL::MousePointerShape::standard;
    RasterContext::LinkHover hover;
    {
        Runtime::TerminalSession::ModelReadScope scope(*pane->session);
        Terminal const* const terminal = pane->session->terminal();
        if (!terminal)
            return;
        std::string uri;
        LinkAtCell const kind = linkOfTerminal(*pane, *terminal, cell.row, cell.column, uri);
        bool const active = linkIsActive(kind, uri, modifiers.control);
        if (active)
            hover = hoveredLinkSpan(*pane, *terminal, kind, cell.row, cell.column);
        // A pointer lock hides the pointer: the shape under it is the default one.
        if (!application.pointerLocked)
            shape = hoverShape(*terminal, active, modifiers);
    }
    // Comes before the shape test because the highlight can change while the shape does not, as
    // when the pointer moves from one active link straight to another.
    showLinkHover(hover);
    // Despite its name, `hoverOverLink` holds the shape last set on the picture; the cursor is set
    // again only when the shape differs.
    if (shape == application.hoverOverLink)
        return;
    gtk_widget_set_cursor_from_name(application.activePicture, shapeName(shape).c_str());
    application.hoverOverLink = shape;
}

void updateHoverCursorForControl(unsigned keyval, unsigned state, bool pressed)
{
    if (keyval != GDK_KEY_Control_L && keyval != GDK_KEY_Control_R)
        return;
    App const& application = app();
    // The last motion's point stands only while nothing took it and no button drags.
    if (!application.hoverValid || application.heldButton != Input::PointerButton::other || application.pointerLocked)
        return;
    // A key event's state describes the modifiers before the event: it lacks Control on the press
    // and still has it on the release. The bit is corrected here, so that a link under a resting
    // pointer reacts at once.
    unsigned const held = pressed ? state | GDK_CONTROL_MASK : state & ~unsigned(GDK_CONTROL_MASK);
    updateHoverCursor(application.hoverX, application.hoverY, held);
}

} // namespace Halcyrune::Linux
