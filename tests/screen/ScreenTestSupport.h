#pragma once

// Builders for rows of cells used by the screen tests.

#include <string_view>
#include <vector>

#include "text/Cell.h"

namespace Halcyrune::ScreenTest {

inline Cell cellOf(char32_t codePoint, const Pen& pen = defaultPen)
{
    Cell cell = defaultBlankCell;
    cell.codePoint = static_cast<std::uint32_t>(codePoint);
    cell.pen = pen;
    return cell;
}

inline Pen penWithForeground(std::uint16_t colour)
{
    Pen pen = defaultPen;
    pen.foreground = colour;
    return pen;
}

// A row of `columns` cells holding `text` (one code point per cell) in `pen`, the rest blank.
inline std::vector<Cell> textRow(std::u32string_view text, int columns, const Pen& pen = defaultPen)
{
    std::vector<Cell> row(static_cast<std::size_t>(columns), defaultBlankCell);
    for (std::size_t i = 0; i < text.size() && i < row.size(); ++i)
        row[i] = cellOf(text[i], pen);
    return row;
}

// The lead and continuation cells of a wide character.
inline void putWide(std::vector<Cell>& row, std::size_t column, char32_t codePoint, const Pen& pen = defaultPen)
{
    Cell lead = cellOf(codePoint, pen);
    lead.pen.flags.insert(VT::Attribute::multicellLead);
    Cell continuation = lead;
    continuation.codePoint = 0;
    continuation.pen.flags.remove(VT::Attribute::multicellLead);
    continuation.pen.flags.insert(VT::Attribute::multicellContinuation);
    row[column] = lead;
    row[column + 1] = continuation;
}

} // namespace Halcyrune::ScreenTest
