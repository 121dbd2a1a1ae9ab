#include "vt/Terminal.h"

#include "screen/Hyperlinks.h"

#include <new>

namespace Halcyrune {

Terminal::Terminal()
{
    for (int column = 8; column < columns; column += 8)
        tabStops.set(static_cast<std::size_t>(column));
    grid.reset(new (std::nothrow) CellGrid);
    if (grid)
        grid->init(rows, columns);
    Attributes::Hyperlinks::reset(*this);
    screens[0] = Screen::initialState(rows, columns, grid.get(), ScreenMode::primary);
    screens[1] = Screen::initialState(rows, columns, grid.get(), ScreenMode::alternate);
}

Terminal::~Terminal()
{
    if (grid)
        grid->freeBuffers();
}

} // namespace Halcyrune
