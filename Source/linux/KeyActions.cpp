// The actions key bindings name, and the front-end operations the built-in shortcuts share with them.
// All act on the active pane, on the GTK main thread.

#include <gtk/gtk.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "linux/App.h"
#include "linux/ClipboardReads.h"
#include "linux/Fonts.h"
#include "linux/KeyInput.h"
#include "linux/LinuxClipboardClient.h"
#include "linux/OutputLoop.h"
#include "linux/Palette.h"
#include "linux/RemotePanes.h"
#include "linux/Window.h"
#include "preferences/LiveStore.h"
#include "runtime/LocalPaneLink.h"
#include "runtime/TerminalSession.h"
#include "screen/HistoryClearing.h"
#include "screen/RowViews.h"
#include "selection/Session.h"
#include "text/RowMeta.h"
#include "vt/Terminal.h"

namespace Halcyrune::Linux {

namespace {

using Input::ActionKind;

// Limits in points for every size that passes through clampedZoomPoints.
constexpr double smallestZoomPoints = 6;
constexpr double largestZoomPoints = 96;

Terminal* viewTerminal(LinuxPane& pane)
{
    // Null without a session, or when the session's view has no terminal, so callers test the
    // result before they use it.
    return pane.session ? pane.session->paneLink().view().terminal : nullptr;
}

// A screen less one row; panes of one or two rows move one.
int pageRows(LinuxPane const& pane)
{
    // 24 rows move 23, so one row stays in sight; 3 rows move 2, and 2, 1 or 0 rows move 1.
    return (pane.rows < 3 ? 2 : pane.rows) - 1;
}

using ClearFunction = std::function<void(Terminal&, SelectionState*, Screen::ClearedCallback const&,
                                         Screen::ReplyCallback const&)>;

// Runs a clear under the model lock; its redraw request goes to the program after the lock is left.
void userClear(ClearFunction const& clear)
{
    LinuxPane* const pane = activePane();
    if (!pane || !pane->session)
        return;
    // Declared outside the locked block so that the collected bytes are still there once the lock
    // is gone.
    std::string reply;
    {
        Runtime::TerminalSession::ModelReadScope scope(*pane->session);
        Terminal* const terminal = viewTerminal(*pane);
        if (!terminal)
            return;
        // The reply callback holds a reference to a local, so the clear must finish with it before
        // returning. The other callback puts the view back at the live bottom, as the offset
        // counted rows that may be gone.
        clear(*terminal, &pane->selection.selection, [pane] { pane->viewOffset = 0; },
              [&reply](std::span<std::uint8_t const> bytes) { reply.append(bytes.begin(), bytes.end()); });
    }
    if (!reply.empty())
        queueBytesForPane(*pane, reply);
    requestRepaint(repaintForContent);
}

void clearScreenAction()
{
    userClear([](Terminal& terminal, SelectionState* selection, Screen::ClearedCallback const& cleared,
                 Screen::ReplyCallback const& reply) {
        Screen::clearScreen(&terminal, Screen::ClearBoundary::prompt, selection, cleared, reply);
    });
}

void clearScrollbackAction()
{
    // Doesn't go through userClear because this clear takes no reply callback and so has nothing
    // to queue afterwards.
    LinuxPane* const pane = activePane();
    if (!pane || !pane->session)
        return;
    {
        Runtime::TerminalSession::ModelReadScope scope(*pane->session);
        if (Terminal* const terminal = viewTerminal(*pane))
            Screen::clearScrollback(terminal, &pane->selection.selection, [pane] { pane->viewOffset = 0; });
    }
    requestRepaint(repaintForContent);
}

void sendAndSnap(LinuxPane& pane, std::string_view bytes)
{
    // An empty payload leaves the view where it is instead of snapping it to the bottom.
    if (bytes.empty())
        return;
    queueBytesForPane(pane, bytes);
    pane.viewOffset = 0;
    requestRepaint(repaintForContent);
}

void runMacro(LinuxPane& pane, std::string const& name)
{
    // The first macro with the name decides, even if its body doesn't decode; then nothing is
    // sent. An unknown name does nothing.
    for (Preferences::MacroEntry const& macro : Preferences::values().macros) {
        if (macro.name != name)
            continue;
        std::string bytes;
        if (Input::decodeSendPayload(macro.body, bytes))
            sendAndSnap(pane, bytes);
        return;
    }
}

void scrollView(LinuxPane& pane, ActionKind kind)
{
    // viewOffset counts rows up from the live bottom, so scrolling up adds to it. The steps may
    // overshoot either end; the clamp after the switch corrects that before the repaint.
    switch (kind) {
    case ActionKind::scrollLineUp: ++pane.viewOffset; break;
    case ActionKind::scrollLineDown: --pane.viewOffset; break;
    case ActionKind::scrollPageUp: pane.viewOffset += pageRows(pane); break;
    case ActionKind::scrollPageDown: pane.viewOffset -= pageRows(pane); break;
    // Stands for as far up as possible and relies on the clamp below to become a real offset.
    case ActionKind::scrollToTop: pane.viewOffset = INT_MAX; break;
    default: pane.viewOffset = 0; break;
    }
    clampViewOffset(pane);
    requestRepaint(repaintForContent);
}

// A prompt the shell marked where it starts (OSC 133 A), or the row of a command whose output began: a
// shell that marks only its prompts' starts has prompts to jump to all the same.
bool isPromptRow(Terminal const& terminal, int row)
{
    return (Screen::rowMark(&terminal, row) & (RowMark::promptStart | RowMark::commandRow)) != 0;
}

// The view offset that shows the prompt row as the second row, with one row of context above it.
int viewOffsetForPrompt(int history, int row)
{
    // Rows count from the oldest history row, 0. With 100 history rows, row 40 gives offset 61:
    // the view starts at row 39 and the prompt is second. Row 0 gives 100 and has no row above it.
    // Row 105 lies below the first live row and gives 0.
    return row > history ? 0 : std::min(history - row + 1, history);
}

// The prompt row the jump lands on; -1 for none.
int findPrompt(Terminal const& terminal, LinuxPane const& pane, int direction)
{
    int const history = Screen::historyRowCount(terminal);
    int const rows = pane.rows;
    // Index of the first row in view: 100 history rows at offset 30 put row 70 at the top.
    int const top = history - pane.viewOffset;
    int const last = pane.promptJumpRow;
    // The last jump's row serves as the starting point only while it is in view and still a
    // prompt. After a scroll or a clear, the search starts from the view's edge instead.
    bool const current = last >= top && last < top + rows && isPromptRow(terminal, last);
    // Without a current prompt the search starts at the bottom row in view. With 100 history rows,
    // 24 rows and offset 0 that is row 123; a prompt there would keep offset 0 and is passed over,
    // while one at row 60 gives offset 41.
    if (direction < 0) {
        // Going up passes over prompts that would leave the view where it is, such as the live prompt at the
        // bottom of the screen: every step shows an earlier prompt.
        for (int row = std::min((current ? last : top + rows) - 1, history + rows - 1); row >= 0; --row)
            if (isPromptRow(terminal, row) && viewOffsetForPrompt(history, row) != pane.viewOffset)
                return row;
        return -1;
    }
    // Going down starts just past the current prompt, or at the top row in view, and takes the
    // first prompt found, even one already visible.
    for (int row = current ? last + 1 : std::max(top, 0); row < history + rows; ++row)
        if (isPromptRow(terminal, row))
            return row;
    return -1;
}

void errorBell()
{
    if (GtkWidget* const window = app().window)
        gtk_widget_error_bell(window);
}

} // namespace

void clampViewOffset(LinuxPane& pane)
{
    // Only the active pane is clamped; for another pane the offset stays as it was set.
    if (&pane == activePane())
        clampActivePaneViewOffset(viewTerminal(pane));
}

void executeBindingAction(Input::BindingAction const& action)
{
    // May be null, so the cases that dereference it check first. Clearing and selecting look the
    // active pane up themselves.
    LinuxPane* const pane = activePane();
    App& application = app();
    switch (action.kind) {
    case ActionKind::send:
        if (pane)
            sendAndSnap(*pane, action.payload);
        return;
    case ActionKind::copy: PAL::clipboardSetText(selectionText()); return;
    case ActionKind::paste:
        if (application.window)
            pasteClipboard(gtk_widget_get_clipboard(application.window), ClipboardBuffer::clipboard);
        return;
    case ActionKind::scrollLineUp:
    case ActionKind::scrollLineDown:
    case ActionKind::scrollPageUp:
    case ActionKind::scrollPageDown:
    case ActionKind::scrollToTop:
    case ActionKind::scrollToBottom:
        if (pane)
            scrollView(*pane, action.kind);
        return;
    case ActionKind::newTab: newTab(); return;
    case ActionKind::closeTab: closeFocusedPaneUX(); return;
    case ActionKind::nextTab: switchTabRelative(1); return;
    case ActionKind::previousTab: switchTabRelative(-1); return;
    // Steps of one point from the size in effect; applyFontZoom applies the limits, to a reset as
    // well.
    case ActionKind::increaseFontSize: applyFontZoom(application.fontSize + 1); return;
    case ActionKind::decreaseFontSize: applyFontZoom(application.fontSize - 1); return;
    case ActionKind::resetFontSize: applyFontZoom(application.configuredFontSize); return;
    case ActionKind::toggleFullscreen: toggleFullscreen(); return;
    case ActionKind::clearScrollback: clearScrollbackAction(); return;
    case ActionKind::clearScreen: clearScreenAction(); return;
    case ActionKind::clear: clearBufferAction(); return;
    case ActionKind::selectAll: selectAll(); return;
    case ActionKind::macro:
        if (pane)
            runMacro(*pane, action.name);
        return;
    case ActionKind::toggleBeam: toggleBeamPalette(); return;
    case ActionKind::zoomPane: toggleZoomUX(); return;
    case ActionKind::hostSessions: askHostSessions(); return;
    // Commands are the palette's; a binding runs none.
    case ActionKind::command:
    case ActionKind::newWindow:
    case ActionKind::none: return;
    }
}

void toggleFullscreen()
{
    App& application = app();
    // The flag flips even when there is no window to change, so it records the wanted state.
    application.fullscreen = !application.fullscreen;
    if (!application.window)
        return;
    if (application.fullscreen)
        gtk_window_fullscreen(GTK_WINDOW(application.window));
    else
        gtk_window_unfullscreen(GTK_WINDOW(application.window));
}

void selectAll()
{
    LinuxPane* const pane = activePane();
    if (!pane || !pane->session)
        return;
    {
        Runtime::TerminalSession::ModelReadScope scope(*pane->session);
        // The selection is made from the terminal's text, so it has to happen inside the read
        // scope.
        if (Terminal* const terminal = viewTerminal(*pane))
            Selection::selectAllText(pane->selection, *terminal);
    }
    requestRepaint(repaintForContent);
}

void clearBufferAction()
{
    userClear([](Terminal& terminal, SelectionState* selection, Screen::ClearedCallback const& cleared,
                 Screen::ReplyCallback const& reply) { Screen::clearBuffer(&terminal, selection, cleared, reply); });
}

void clearToPreviousPrompt()
{
    userClear([](Terminal& terminal, SelectionState* selection, Screen::ClearedCallback const& cleared,
                 Screen::ReplyCallback const& reply) {
        Screen::clearToPreviousMark(&terminal, selection, cleared, reply);
    });
}

void jumpToPrompt(int direction)
{
    LinuxPane* const pane = activePane();
    if (!pane || !pane->session)
        return;
    // Held to the end of the function, so the history count, the row found and the offset worked
    // out from them describe the same screen.
    Runtime::TerminalSession::ModelReadScope scope(*pane->session);
    Terminal* const terminal = viewTerminal(*pane);
    if (!terminal)
        return;
    // Already at the live bottom, there is nothing further down to show.
    if (direction > 0 && pane->viewOffset == 0) {
        errorBell();
        return;
    }
    int const history = Screen::historyRowCount(*terminal);
    int const found = findPrompt(*terminal, *pane, direction);
    if (found >= 0) {
        // Remembered so that the next jump moves on. After landing on row 40 the view starts at
        // row 39; a jump down begins at 41, where a search from the top of the view would find 40
        // again.
        pane->promptJumpRow = found;
        // One row of context above the prompt.
        pane->viewOffset = viewOffsetForPrompt(history, found);
    } else if (direction > 0) {
        // With no later prompt, a jump down ends at the live bottom and forgets the row, so the
        // next jump up starts from the view's bottom.
        pane->promptJumpRow = -1;
        pane->viewOffset = 0;
    } else {
        // No earlier prompt: the view and the remembered row stay as they are.
        errorBell();
        return;
    }
    requestRepaint(repaintForContent);
}

double clampedZoomPoints(double points)
{
    // 4 becomes 6 and 100 becomes 96. NaN would pass straight through, which is why applyFontZoom
    // rejects it beforehand.
    return std::clamp(points, smallestZoomPoints, largestZoomPoints);
}

void applyFontZoom(double points)
{
    App& application = app();
    if (application.forceUnifont || !std::isfinite(points))
        return;
    double const zoomed = clampedZoomPoints(points);
    // Compared after clamping, so another increase at 96 points gives 96 again and skips the font
    // rebuild.
    if (zoomed == application.fontSize)
        return;
    // The whole-number size is rounded, so 12.5 is stored here as 13 while fontSize keeps 12.5.
    // Both are set before the rebuild, which is passed no size.
    application.fontPoints = static_cast<int>(std::lround(zoomed));
    application.fontSize = zoomed;
    // Every stored font setting carries over: only the size changes.
    rebuildFreeTypeAtCurrentSize();
    applyFontMode();
    recordFontsInEffect();
}

} // namespace Halcyrune::Linux
