#pragma once

// Readers that turn canvas cells into text, so that tests compare what a user would see.

#include "rendering/CellCanvas.h"
#include "text/UTF8.h"

#include <cstring>
#include <string>

namespace Halcyrune::Testing {

// A row of a canvas as UTF-8: blanks as ' ', the continuation halves of wide characters left out,
// a cell's second code point after its first.
inline std::string canvasRowText(const Rendering::CellCanvas& canvas, int row)
{
    std::string text;
    for (int column = 0; column < canvas.columns; ++column) {
        const Cell* cell = canvas.at(row, column);
        if (!cell || cell->pen.flags.contains(VT::Attribute::multicellContinuation))
            continue;
        if (cell->codePoint == 0)
            text += ' ';
        else
            Unicode::appendUTF8(text, cell->codePoint);
        if (hasExtraCodePoint(*cell))
            Unicode::appendUTF8(text, cell->extraCodePoint);
    }
    return text;
}

inline std::string canvasText(const Rendering::CellCanvas& canvas)
{
    std::string text;
    for (int row = 0; row < canvas.rows; ++row)
        text += canvasRowText(canvas, row) + "\n";
    return text;
}

inline bool samePens(const Pen& a, const Pen& b)
{
    return std::memcmp(&a, &b, sizeof(Pen)) == 0;
}

// A pen in direct colour, as chrome draws with.
inline Pen directPen(std::uint32_t foreground, std::uint32_t background)
{
    Pen pen = defaultPen;
    pen.foreground = directColor;
    pen.background = directColor;
    pen.foregroundRGB = {std::uint8_t(foreground >> 16), std::uint8_t(foreground >> 8), std::uint8_t(foreground)};
    pen.backgroundRGB = {std::uint8_t(background >> 16), std::uint8_t(background >> 8), std::uint8_t(background)};
    return pen;
}

} // namespace Halcyrune::Testing
