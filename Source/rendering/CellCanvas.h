#pragma once

#include "text/Cell.h"

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace Halcyrune::Rendering {

// A small grid of cells on which chrome (the command palette, hint toasts) is laid out before the
// capture composites it into a frame's cells, so the cell walk draws it like terminal text.
struct CellCanvas {
    std::vector<Cell> cells; // row-major
    std::int32_t rows = 0;
    std::int32_t columns = 0;

    // Negative sizes count as 0; every cell becomes all zero bytes.
    void resizeAndBlank(std::int32_t rows, std::int32_t columns);
    // Null outside the canvas.
    Cell* at(std::int32_t row, std::int32_t column);
    const Cell* at(std::int32_t row, std::int32_t column) const;
};

struct GridRect {
    std::int32_t row = 0;
    std::int32_t column = 0;
    std::int32_t columns = 0; // width
    std::int32_t rows = 0; // height
};

// The line set of a box. Any value other than the named ones draws light lines.
enum class BoxStyle : std::uint8_t {
    light = 0,
    heavy = 1,
    doubleLine = 2,
    rounded = 3,
};

// Every cell of the rect that lies on the canvas becomes a blank (code point 0) in the pen.
void fill(CellCanvas& canvas, GridRect rect, const Pen& pen);

// Writes UTF-8 text from (row, column) on, one cell per narrow and two per wide character; a
// combining character joins the cell written before it as its second code point, and malformed bytes
// show U+FFFD. Stops at the first character that does not fit and returns false; true when all of
// the text was placed.
bool drawText(CellCanvas& canvas, std::int32_t row, std::int32_t column, std::string_view text, const Pen& pen);

// The number of columns drawText advances by for the whole text.
std::int32_t textColumns(std::string_view text);

// The column, counted from where drawText starts the text, of the cell that shows the code point at
// `index` (a combining character shows in the cell before it); -1 for a combining character with no
// cell before it. Indices past the text's last code point count on in the columns after the text.
std::int32_t columnOfCodePoint(std::string_view text, std::int32_t index);

// A frame of box-drawing characters along the edges of the rect; cells off the canvas are skipped
// and the inside is left as it is.
void drawBox(CellCanvas& canvas, GridRect rect, BoxStyle style, const Pen& pen);

// Copies every canvas cell (blanks included) onto the destination grid of rows x columns cells with
// the canvas's top-left cell at (row, column); cells that fall off any edge are skipped.
void composite(std::span<Cell> destination, std::int32_t rows, std::int32_t columns, const CellCanvas& canvas,
    std::int32_t row, std::int32_t column);

// A canvas placed on the grid of a captured frame. The canvas is the layout's; the frame only reads it.
struct ChromePlacement {
    const CellCanvas* canvas = nullptr;
    std::int32_t row = 0;
    std::int32_t column = 0;
};

// Whether some placement carries a canvas with at least one row.
bool hasDrawnChrome(std::span<const ChromePlacement> placements);

} // namespace Halcyrune::Rendering
