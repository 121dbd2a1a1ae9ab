/*
 * Carries out the ED and EL erases on the active screen's grid. The mode selects column and row
 * spans around the cursor, both ends included, so modes 0 and 1 both take the cell under the
 * cursor. eraseColumns then writes the erase cell over each span, or does nothing without a grid.
 * The cursor stays put, and unknown modes change nothing.
 */
#include "screen/Erase.h"

#include "vt/Terminal.h"

namespace Halcyrune::Screen {

namespace {

// The cell erasing writes: blank, in the pen's colours.
Cell eraseBlank(const Terminal& terminal)
{
    // Starting from the default blank keeps the pen's other fields out of the erased cells; only
    // the two colours and their RGB values are copied.
    Cell blank = defaultBlankCell;
    const Pen& pen = terminal.activeScreen->pen;
    blank.pen.foreground = pen.foreground;
    blank.pen.background = pen.background;
    blank.pen.foregroundRGB = pen.foregroundRGB;
    blank.pen.backgroundRGB = pen.backgroundRGB;
    return blank;
}

void eraseColumns(Terminal& terminal, int row, int first, int last)
{
    if (terminal.grid)
        terminal.grid->eraseRowRange(row, first, last, eraseBlank(terminal));
}

} // namespace

void eraseInLine(Terminal& terminal, int mode)
{
    const State& screen = *terminal.activeScreen;
    switch (mode) {
    case 0: eraseColumns(terminal, screen.cursorRow, screen.cursorColumn, terminal.columns - 1); break;
    case 1: eraseColumns(terminal, screen.cursorRow, 0, screen.cursorColumn); break;
    case 2: eraseColumns(terminal, screen.cursorRow, 0, terminal.columns - 1); break;
    default: break;
    }
}

void eraseInDisplay(Terminal& terminal, int mode)
{
    const State& screen = *terminal.activeScreen;
    switch (mode) {
    case 0:
        eraseInLine(terminal, 0);
        // With the cursor in row 5 of 24, eraseInLine has taken the rest of row 5 and this loop
        // takes rows 6 to 23.
        for (int row = screen.cursorRow + 1; row < terminal.rows; ++row)
            eraseColumns(terminal, row, 0, terminal.columns - 1);
        break;
    case 1:
        for (int row = 0; row < screen.cursorRow; ++row)
            eraseColumns(terminal, row, 0, terminal.columns - 1);
        eraseInLine(terminal, 1);
        break;
    case 2:
        for (int row = 0; row < terminal.rows; ++row)
            eraseColumns(terminal, row, 0, terminal.columns - 1);
        break;
    default: break;
    }
}

} // namespace Halcyrune::Screen
