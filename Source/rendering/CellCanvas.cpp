/*
 * Draws text, boxes and fills into a small grid of cells and copies the result onto a larger one.
 * A canvas gets its size from resizeAndBlank, the drawing functions then write through
 * CellCanvas::at, which refuses positions off the grid, and composite copies the cells to their
 * destination. Drawing and measuring text share forEachCodePoint and columnsOf, so they agree on
 * what a character is and how wide it is. Positions are worked out in 64 bits wherever a sum could
 * leave the 32-bit range.
 */
#include "rendering/CellCanvas.h"

#include "text/UTF8.h"
#include "text/Width.h"

#include <algorithm>
#include <cstdint>

namespace Halcyrune::Rendering {

namespace {

constexpr std::uint32_t replacementCharacter = 0xFFFD;

// Calls visit(code point) for each character of the text, U+FFFD for each malformed sequence,
// until visit returns false. Returns false when it was stopped.
template <typename Visit> bool forEachCodePoint(std::string_view text, Visit&& visit)
{
    Unicode::UTF8Decoder decoder;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<std::uint8_t>(text[i]);
        // A byte that breaks off a sequence is not taken: it starts the next character.
        const bool breaksSequence = decoder.remaining != 0 && (byte < decoder.nextLow || byte > decoder.nextHigh);
        std::uint32_t codePoint = 0;
        // The break had to be detected before this call, because feeding the byte can change the
        // decoder's expected range and remaining count.
        const std::uint8_t status = Unicode::utf8Feed(decoder, byte, codePoint);
        if (status == 0)
            continue;
        if (status == 2) {
            if (!visit(replacementCharacter))
                return false;
            if (!breaksSequence)
                continue;
            // The breaking byte is fed a second time, now as a start. In the bytes E2 41, the cut
            // sequence gives U+FFFD and 41 then gives the letter A. A byte that opens a new
            // sequence stays pending, and one that is malformed by itself gets its own U+FFFD.
            if (Unicode::utf8Feed(decoder, byte, codePoint) != 1) {
                if (decoder.remaining == 0 && !visit(replacementCharacter))
                    return false;
                continue;
            }
        }
        if (!visit(codePoint))
            return false;
    }
    // A sequence cut short by the end of the text.
    if (decoder.remaining != 0)
        return visit(replacementCharacter);
    return true;
}

int columnsOf(std::uint32_t codePoint)
{
    // Characters of ambiguous width count as narrow, so the layout does not depend on the
    // terminal's setting.
    return Unicode::Width::forCodePoint(codePoint, Unicode::Width::AmbiguousWidth::Narrow);
}

Cell cellOf(std::uint32_t codePoint, const Pen& pen)
{
    // Starting from an empty cell clears the other fields too, so a combining character in the
    // cell being replaced does not survive.
    Cell cell {};
    cell.codePoint = codePoint;
    cell.pen = pen;
    return cell;
}

struct BoxGlyphs {
    std::uint32_t horizontal;
    std::uint32_t vertical;
    std::uint32_t topLeft;
    std::uint32_t topRight;
    std::uint32_t bottomLeft;
    std::uint32_t bottomRight;
};

BoxGlyphs boxGlyphs(BoxStyle style)
{
    switch (style) {
    case BoxStyle::heavy:
        return {0x2501, 0x2503, 0x250F, 0x2513, 0x2517, 0x251B};
    case BoxStyle::doubleLine:
        return {0x2550, 0x2551, 0x2554, 0x2557, 0x255A, 0x255D};
    case BoxStyle::rounded:
        return {0x2500, 0x2502, 0x256D, 0x256E, 0x2570, 0x256F};
    case BoxStyle::light:
        break;
    }
    // The light style ends up here, as would a value outside the enumeration.
    return {0x2500, 0x2502, 0x250C, 0x2510, 0x2514, 0x2518};
}

// Large positions are rejected before the narrowing cast, which could wrap them onto the canvas.
// Negative ones go on to at, which answers null for them.
void put(CellCanvas& canvas, std::int64_t row, std::int64_t column, const Cell& cell)
{
    if (row < canvas.rows && column < canvas.columns)
        if (Cell* target = canvas.at(static_cast<std::int32_t>(row), static_cast<std::int32_t>(column)))
            *target = cell;
}

} // namespace

// Nothing of the old content is kept, even when the size stays the same. Negative sizes count as 0
// and give an empty canvas.
void CellCanvas::resizeAndBlank(std::int32_t newRows, std::int32_t newColumns)
{
    rows = std::max(newRows, 0);
    columns = std::max(newColumns, 0);
    cells.assign(static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns), Cell {});
}

Cell* CellCanvas::at(std::int32_t row, std::int32_t column)
{
    // The const overload holds the only bounds check. Casting const away is valid because this
    // canvas is not const here.
    return const_cast<Cell*>(static_cast<const CellCanvas&>(*this).at(row, column));
}

const Cell* CellCanvas::at(std::int32_t row, std::int32_t column) const
{
    if (row < 0 || column < 0 || row >= rows || column >= columns)
        return nullptr;
    const std::size_t index
        = static_cast<std::size_t>(row) * static_cast<std::size_t>(columns) + static_cast<std::size_t>(column);
    // The index is also held against the stored cells, in case they are fewer than rows and
    // columns claim.
    return index < cells.size() ? &cells[index] : nullptr;
}

void fill(CellCanvas& canvas, GridRect rect, const Pen& pen)
{
    if (rect.rows <= 0 || rect.columns <= 0)
        return;
    // 64-bit ends: a rect far off the canvas must not wrap around onto it.
    const std::int64_t top = std::max<std::int64_t>(rect.row, 0);
    // The end is exclusive: row -2 with 5 rows fills rows 0 to 2. For a rect wholly off the canvas
    // the end is not past the start, and the loops do not run.
    const std::int64_t bottom = std::min<std::int64_t>(std::int64_t {rect.row} + rect.rows, canvas.rows);
    const std::int64_t left = std::max<std::int64_t>(rect.column, 0);
    const std::int64_t right = std::min<std::int64_t>(std::int64_t {rect.column} + rect.columns, canvas.columns);
    const Cell blank = cellOf(0, pen);
    for (std::int64_t row = top; row < bottom; ++row)
        for (std::int64_t column = left; column < right; ++column)
            put(canvas, row, column, blank);
}

// True means that all of the text was drawn. Drawing stops at the first character that does not
// fit whole, and those before it stay on the canvas. A negative column is not clipped: the first
// character with a width already ends the drawing.
bool drawText(CellCanvas& canvas, std::int32_t row, std::int32_t column, std::string_view text, const Pen& pen)
{
    if (row < 0 || row >= canvas.rows)
        return text.empty();
    std::int64_t at = column;
    // Points into the canvas's cells, which stay in place because nothing resizes the canvas
    // during the drawing.
    Cell* last = nullptr;
    return forEachCodePoint(text, [&](std::uint32_t codePoint) {
        const int width = columnsOf(codePoint);
        // A zero-width character takes no column. One with no character before it, or a second one
        // on the same cell, is dropped without making the call fail.
        if (width == 0) {
            // One combining character fits in the cell itself; a cluster store is more than chrome needs.
            if (last && !hasExtraCodePoint(*last)) {
                last->extraCodePoint = codePoint;
                last->textRef = static_cast<std::uint16_t>(last->textRef | textRefExtraCodePoint);
            }
            return true;
        }
        // A wide character is not split at the edge: with 80 columns, width 2 at column 79 would
        // end at 81 and stops the text.
        if (at < 0 || at + width > canvas.columns)
            return false;
        Cell* lead = canvas.at(row, static_cast<std::int32_t>(at));
        if (!lead)
            return false;
        *lead = cellOf(codePoint, pen);
        // The right half becomes a cell of its own with code point 0, replacing whatever stood
        // there. Both halves are marked so that they can be told from single cells.
        if (width == 2) {
            lead->pen.flags.insert(VT::Attribute::multicellLead);
            Cell continuation = cellOf(0, pen);
            continuation.pen.flags.insert(VT::Attribute::multicellContinuation);
            put(canvas, row, at + 1, continuation);
        }
        last = lead;
        at += width;
        return true;
    });
}

// Adds up the same widths by which drawText advances, so malformed bytes count as U+FFFD and
// combining characters add nothing.
std::int32_t textColumns(std::string_view text)
{
    std::int32_t columns = 0;
    forEachCodePoint(text, [&](std::uint32_t codePoint) {
        columns += columnsOf(codePoint);
        return true;
    });
    return columns;
}

// Finds the column of the code point at a zero-based index. A combining character answers with the
// cell of the character it follows, or -1 if there is none. Past the end, each missing code point
// counts as one column: after a wide and a narrow character, index 2 gives 3 and index 4 gives 3 +
// 4 - 2 = 5.
std::int32_t columnOfCodePoint(std::string_view text, std::int32_t index)
{
    std::int32_t seen = 0;
    std::int32_t column = 0;
    std::int32_t lastCell = -1;
    std::int32_t found = -1;
    // The visitor stops the walk only at the wanted index, so a walk that was stopped means the
    // index lies inside the text.
    const bool inside = !forEachCodePoint(text, [&](std::uint32_t codePoint) {
        const int width = columnsOf(codePoint);
        if (width > 0) {
            lastCell = column;
            column += width;
        }
        // Zero-width characters are counted here as well, since the index is in code points, not
        // columns.
        if (seen++ == index) {
            found = lastCell;
            return false;
        }
        return true;
    });
    if (inside)
        return found;
    if (index < 0)
        return -1;
    // Summed in 64 bits and capped, because wide characters can push a large index past the 32-bit
    // range.
    return static_cast<std::int32_t>(std::min<std::int64_t>(std::int64_t {column} + index - seen, INT32_MAX));
}

void drawBox(CellCanvas& canvas, GridRect rect, BoxStyle style, const Pen& pen)
{
    if (rect.columns <= 0 || rect.rows <= 0)
        return;
    const BoxGlyphs glyphs = boxGlyphs(style);
    const std::int64_t top = rect.row;
    const std::int64_t left = rect.column;
    // Edges are inclusive: a box at row 2 with 3 rows has its bottom at row 4.
    const std::int64_t bottom = top + rect.rows - 1;
    const std::int64_t right = left + rect.columns - 1;
    // Off-canvas parts are clipped first so that a huge rect costs no more than the canvas.
    const std::int64_t firstColumn = std::max<std::int64_t>(left + 1, 0);
    const std::int64_t lastColumn = std::min<std::int64_t>(right - 1, std::int64_t {canvas.columns} - 1);
    const std::int64_t firstRow = std::max<std::int64_t>(top + 1, 0);
    const std::int64_t lastRow = std::min<std::int64_t>(bottom - 1, std::int64_t {canvas.rows} - 1);

    // The sides leave out the corner cells, which are written last.
    const Cell horizontal = cellOf(glyphs.horizontal, pen);
    for (std::int64_t column = firstColumn; column <= lastColumn; ++column) {
        put(canvas, top, column, horizontal);
        if (rect.rows > 1)
            put(canvas, bottom, column, horizontal);
    }
    const Cell vertical = cellOf(glyphs.vertical, pen);
    for (std::int64_t row = firstRow; row <= lastRow; ++row) {
        put(canvas, row, left, vertical);
        if (rect.columns > 1)
            put(canvas, row, right, vertical);
    }
    // A box one cell thin shows its top-left corner at every corner; later corners overwrite earlier
    // ones in the same cell.
    const bool oneRow = rect.rows == 1;
    const bool oneColumn = rect.columns == 1;
    put(canvas, top, left, cellOf(glyphs.topLeft, pen));
    put(canvas, top, right, cellOf(oneColumn ? glyphs.topLeft : glyphs.topRight, pen));
    put(canvas, bottom, left, cellOf(oneRow ? glyphs.topLeft : glyphs.bottomLeft, pen));
    // Being last matters for thin boxes: in one row of five columns the right end first gets the
    // top-right glyph, and this write turns it into the top-left one.
    put(canvas, bottom, right, cellOf(oneRow || oneColumn ? glyphs.topLeft : glyphs.bottomRight, pen));
}

// Blank cells are copied as well, so the canvas hides what lies under it. Parts that fall outside
// the destination are skipped.
void composite(std::span<Cell> destination, std::int32_t rows, std::int32_t columns, const CellCanvas& canvas,
    std::int32_t row, std::int32_t column)
{
    if (rows <= 0 || columns <= 0 || destination.empty())
        return;
    for (std::int32_t i = 0; i < canvas.rows; ++i) {
        const std::int64_t targetRow = std::int64_t {row} + i;
        if (targetRow < 0 || targetRow >= rows)
            continue;
        for (std::int32_t j = 0; j < canvas.columns; ++j) {
            const std::int64_t targetColumn = std::int64_t {column} + j;
            if (targetColumn < 0 || targetColumn >= columns)
                continue;
            const std::size_t index = static_cast<std::size_t>(targetRow) * static_cast<std::size_t>(columns)
                + static_cast<std::size_t>(targetColumn);
            const Cell* cell = canvas.at(i, j);
            // A destination shorter than its stated size keeps the cells it has.
            if (cell && index < destination.size())
                destination[index] = *cell;
        }
    }
}

bool hasDrawnChrome(std::span<const ChromePlacement> placements)
{
    // A placement may have no canvas, so the pointer is tested before its rows are read.
    return std::any_of(placements.begin(), placements.end(),
        [](const ChromePlacement& placement) { return placement.canvas && placement.canvas->rows > 0; });
}

} // namespace Halcyrune::Rendering
