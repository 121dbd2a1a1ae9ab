/*
 * Produces the cells of the status row, either by copying what the host wrote or by formatting the
 * cursor position as text. The fill entry point checks its arguments once and then picks a helper
 * by display type; the helpers index the output unchecked and rely on that. The storage accessors
 * are separate and only wrap the terminal's own cells in a span.
 */
#include "rendering/StatusRow.h"

#include "vt/Terminal.h"

#include <algorithm>
#include <cstdio>

namespace Halcyrune::Rendering {

namespace {

void fillHostWritable(const Terminal& terminal, std::span<Cell> output, std::int32_t columns)
{
    for (std::int32_t column = 0; column < columns; ++column) {
        const Cell& cell = *statusCellAt(terminal, column);
        // A zero code point replaces the whole cell, so its other attributes are dropped too.
        output[static_cast<std::size_t>(column)] = cell.codePoint == 0 ? defaultBlankCell : cell;
    }
}

void fillIndicator(const Terminal& terminal, std::int32_t rows, std::span<Cell> output, std::int32_t columns)
{
    // Blanking the full width first matters because the loop below sets only code points and may
    // stop short of the last column.
    std::fill_n(output.begin(), columns, defaultBlankCell);
    const Screen::State* screen = terminal.activeScreen();
    const long long line = screen ? screen->cursorRow + 1LL : 1;
    const long long column = screen ? screen->cursorColumn + 1LL : 1;
    char text[80];
    const int length = std::snprintf(text, sizeof text, "Line %lld, Column %lld  (%dx%d)", line, column, columns, rows);
    const int shown = std::min({length, columns, static_cast<int>(sizeof text) - 1});
    for (int i = 0; i < shown; ++i)
        output[static_cast<std::size_t>(i)].codePoint = static_cast<std::uint8_t>(text[i]);
}

} // namespace

std::span<Cell> statusRow(Terminal& terminal)
{
    if (!terminal.statusRowCells)
        return {};
    return {terminal.statusRowCells, static_cast<std::size_t>(statusRowCellCount)};
}

std::span<const Cell> statusRow(const Terminal& terminal)
{
    if (!terminal.statusRowCells)
        return {};
    return {terminal.statusRowCells, static_cast<std::size_t>(statusRowCellCount)};
}

bool fillStatusRow(const Terminal* terminal, std::int32_t rows, std::int32_t columns, std::int32_t scrollOffset,
    std::span<Cell> output)
{
    // The status line belongs to the live screen only.
    if (scrollOffset != 0 || !terminal || rows <= 0 || columns <= 0
        || output.size() < static_cast<std::size_t>(columns))
        return false;
    switch (terminal->statusDisplayType) {
    case VT::StatusDisplay::hostWritable:
        fillHostWritable(*terminal, output, columns);
        return true;
    case VT::StatusDisplay::indicator:
        fillIndicator(*terminal, rows, output, columns);
        return true;
    case VT::StatusDisplay::none:
        break;
    }
    return false;
}

} // namespace Halcyrune::Rendering
