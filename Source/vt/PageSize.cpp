#include "vt/PageSize.h"
#include "vt/Resize.h"

#include "screen/Editing.h"
#include "screen/Resize.h"
#include "vt/Dispatch.h"
#include "vt/Parser.h"
#include "vt/Terminal.h"

#include <algorithm>

namespace Halcyrune::VT {

namespace {

constexpr int narrowColumns = 80;
constexpr int wideColumns = 132;
// DECCOLM keeps the screen only from the VT420 level up (and then only under DECNCSM).
constexpr std::uint8_t keepOnColumnChangeLevel = 65;
constexpr std::uint8_t decscppLevel = 63;
constexpr std::uint8_t decsnlsLevel = 64;

// A size the host asks for rewraps the screen and the newest lines at once and leaves the older
// history to the reflow a later window resize completes, as a live resize does: a program switching
// sizes must not make every switch cost the whole history.
void resizeTerminal(Terminal& terminal, int rows, int columns, Modes::ReflowMode reflow)
{
    resize(terminal, rows, columns, reflow, Modes::AnchorMode::plain, Modes::ResizeUrgency::live);
}

// Blanks columns from the new width on in every row of both screens, so that a later widening
// shows no old text; a wide character cut by the edge goes whole.
void clearBeyondWidth(Terminal& terminal, int width)
{
    CellGrid* grid = terminal.grid.get();
    if (!grid || width >= grid->columnCount)
        return;
    const int columns = grid->columnCount;
    Cell row[maximumGridColumns];
    for (ScreenMode screen : {ScreenMode::primary, ScreenMode::alternate}) {
        for (int r = 0; r < grid->rowCount; ++r) {
            grid->readRow(screen, r, row);
            int first = width;
            if (row[first].pen.flags.contains(Attribute::multicellContinuation) && first > 0)
                --first;
            std::fill(row + first, row + columns, defaultBlankCell);
            grid->setRowSpan(screen, r, 0, RowView(row, static_cast<std::size_t>(columns)));
        }
    }
}

} // namespace

void setColumnMode(Terminal& terminal, bool on)
{
    if (!terminal.allow80To132)
        return;
    const int columns = on ? wideColumns : narrowColumns;
    const bool clears = terminal.clearOnColumnChange || terminal.operatingLevel < keepOnColumnChangeLevel;
    // A switch that clears the screen keeps the lines as they are: rewrapping would bring lines back
    // from the scrollback onto the screen only for the clear to erase them, and would reflow the whole
    // scrollback on every switch.
    if (columns != terminal.columns)
        resizeTerminal(terminal, terminal.rows, columns, clears ? Modes::ReflowMode::keepLines : Modes::ReflowMode::rewrap);
    terminal.columnMode132 = on;
    Screen::State& screen = *terminal.activeScreen();
    screen.marginTop = 0;
    screen.marginBottom = terminal.rows - 1;
    screen.marginLeft = 0;
    screen.marginRight = terminal.columns - 1;
    terminal.leftRightMarginMode = false;
    if (clears) {
        // ED 2 also drops the image placements, rich-text overlays and row attributes.
        Screen::eraseInDisplay(terminal, 2);
    }
    screen.cursorRow = 0;
    screen.cursorColumn = 0;
    screen.pendingWrap = 0;
    if (WindowClient* window = effectClient(terminal, terminal.windowClient, Capability::changeWindow))
        window->setColumnMode(on);
}

void csiH_decsnls(Terminal& terminal, std::uint8_t)
{
    if (terminal.operatingLevel < decsnlsLevel)
        return;
    const std::int32_t rows = terminal.parser.csiParameters.count > 0 ? terminal.parser.csiParameters.values[0] : 0;
    if (rows <= 0)
        return;
    const int wanted = std::min(rows, maximumGridRows);
    if (wanted != terminal.rows)
        resizeTerminal(terminal, wanted, terminal.columns, Modes::ReflowMode::rewrap);
}

void csiH_decscpp(Terminal& terminal, std::uint8_t)
{
    if (terminal.operatingLevel < decscppLevel)
        return;
    const std::int32_t columns = parameterOr(terminal, 0, narrowColumns);
    if (columns != narrowColumns && columns != wideColumns)
        return;
    if (columns < terminal.columns)
        clearBeyondWidth(terminal, columns);
    if (columns != terminal.columns)
        resizeTerminal(terminal, terminal.rows, columns, Modes::ReflowMode::keepLines);
}

} // namespace Halcyrune::VT
