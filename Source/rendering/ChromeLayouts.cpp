/*
 * Lays out the command palette and the hint toast as small cell canvases, each with the grid cell
 * it belongs on. Both entry points return an empty layout when there is nothing to show or no
 * room; otherwise they size the canvas, fill it, draw the border and write the text. That order
 * matters, since the palette's separator is copied from the finished top border and row text goes
 * over the selection fill. Text too long for the palette is cut, while a toast that does not fit
 * is dropped whole.
 */
#include "rendering/ChromeLayouts.h"

#include "text/UTF8.h"
#include "text/Width.h"

#include <algorithm>
#include <cstdint>

namespace Halcyrune::Rendering {

namespace {

// The palette is never wider than this many grid columns, less its margin of 4.
constexpr std::int32_t beamMaximumColumns = 68;
constexpr std::int32_t beamMinimumColumns = 28;

// Takes colours as 0xRRGGBB and ignores the top byte. The directColor markers are what make
// resolveCell use the RGB values instead of palette entries.
Pen chromePen(std::uint32_t foreground, std::uint32_t background)
{
    const auto rgb = [](std::uint32_t colour) {
        return RGB {std::uint8_t(colour >> 16), std::uint8_t(colour >> 8), std::uint8_t(colour)};
    };
    Pen pen = defaultPen;
    pen.foreground = directColor;
    pen.background = directColor;
    pen.foregroundRGB = rgb(foreground);
    pen.backgroundRGB = rgb(background);
    return pen;
}

struct ChromePens {
    Pen text;
    Pen border;
    Pen dim;
    Pen accent;
    Pen selected;
    Pen selectedAccent;

    explicit ChromePens(const ChromeStyle& style)
        : text(chromePen(style.text, style.surface))
        , border(chromePen(style.border, style.surface))
        , dim(chromePen(style.dimText, style.surface))
        , accent(chromePen(style.accent, style.surface))
        , selected(chromePen(style.textOnAccent, style.accentFill))
        , selectedAccent(chromePen(style.accent, style.accentFill))
    {
    }
};

// The longest prefix of at most `limit` bytes that does not end inside a multi-byte character.
std::string_view cutToBytes(std::string_view text, std::int64_t limit)
{
    if (limit <= 0)
        return {};
    if (static_cast<std::uint64_t>(limit) >= text.size())
        return text;
    const auto byteAt = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    const auto length = static_cast<std::size_t>(limit);
    // Back over the continuation bytes before the cut to the lead byte of their character, if any.
    std::size_t lead = length;
    // Three steps back are enough because a UTF-8 character has at most four bytes.
    while (lead > 0 && length - lead < 3 && (byteAt(lead) & 0xC0) == 0x80)
        --lead;
    if (lead == length || byteAt(lead) < 0xC0)
        return text.substr(0, length);
    // The character is dropped only if it crosses the cut. For the bytes 61 C3 A9 and a limit of
    // 2, lead is 1 and the sequence 2, so 1 + 2 > 2 and one byte is kept.
    const std::size_t sequence = byteAt(lead) >= 0xF0 ? 4 : byteAt(lead) >= 0xE0 ? 3 : 2;
    return text.substr(0, lead + sequence > length ? lead : length);
}

// Recolours the cell and, for a wide character, its continuation, keeping the character.
void recolour(CellCanvas& canvas, std::int32_t row, std::int32_t column, const Pen& pen)
{
    // These bits say how the cell pairs with its neighbour, not how it looks, so they must outlive
    // the pen change; losing them would split a wide character.
    constexpr auto multicellBits = static_cast<std::uint16_t>(VT::Attribute::multicellLead)
        | static_cast<std::uint16_t>(VT::Attribute::multicellContinuation);
    const auto take = [&](Cell* cell) {
        const auto kept = static_cast<std::uint16_t>(cell->pen.flags.raw() & multicellBits);
        cell->pen = pen;
        cell->pen.flags = AttributeSet::fromRaw(static_cast<std::uint16_t>(pen.flags.raw() | kept));
    };
    Cell* cell = canvas.at(row, column);
    if (!cell)
        return;
    take(cell);
    if (cell->pen.flags.contains(VT::Attribute::multicellLead))
        if (Cell* continuation = canvas.at(row, column + 1))
            take(continuation);
}

struct BeamColumns {
    std::int32_t width; // canvas columns
    std::int32_t indent; // where row labels start
    std::int32_t inner; // columns inside the box's left edge
};

// Header (drill title, " › ", query and caret) on row 1 and the separator on row 2.
void drawBeamHeader(
    CellCanvas& canvas, const CommandPalette::BeamState& state, const ChromePens& pens, std::int32_t width)
{
    std::int32_t queryColumn = 2;
    if (!state.drillTitle.empty()) {
        // Half the inside at most, so a long title cannot crowd out the query: at width 64 the
        // title gets 30 bytes and the query starts no further than column 35.
        const std::string_view title = cutToBytes(state.drillTitle, (width - 4) / 2);
        const std::int32_t titleColumns = textColumns(title);
        drawText(canvas, 1, 2, title, pens.accent);
        drawText(canvas, 1, 2 + titleColumns, " \u203A ", pens.dim);
        queryColumn = titleColumns + 5;
    }
    // A byte limit stands in for a column limit, as a wide character needs at least three UTF-8
    // bytes for its two cells. It keeps the caret, drawn just after the query, no further right
    // than column width - 2, inside the border.
    const std::string_view query = cutToBytes(state.query, width - 2 - queryColumn);
    drawText(canvas, 1, queryColumn, query, pens.text);
    fill(canvas, {1, queryColumn + textColumns(query), 1, 1}, pens.accent);

    // Needs the box already drawn. The cells are dereferenced unchecked, which holds because the
    // palette canvas has at least four rows.
    for (std::int32_t column = 1; column <= width - 2; ++column)
        *canvas.at(2, column) = *canvas.at(0, column);
    drawText(canvas, 2, 0, "\u251C", pens.border);
    drawText(canvas, 2, width - 1, "\u2524", pens.border);
}

void drawBeamRow(CellCanvas& canvas, std::int32_t row, const CommandPalette::BeamRow& item, bool selected,
    const ChromePens& pens, const BeamColumns& geometry)
{
    const Pen& accent = selected ? pens.selectedAccent : pens.accent;
    if (selected)
        fill(canvas, {row, 1, geometry.inner, 1}, pens.selected);
    if (item.current)
        drawText(canvas, row, 2, "\u2713", accent);

    const std::int32_t room = geometry.inner - geometry.indent;
    const std::string_view label = cutToBytes(item.label, room);
    drawText(canvas, row, geometry.indent, label, selected ? pens.selected : pens.text);
    for (const std::int32_t position : item.matched) {
        if (position < 0)
            continue;
        // Positions count code points, so a wide character earlier in the label moves the match
        // one cell further right than its index.
        const std::int32_t offset = columnOfCodePoint(label, position);
        if (offset >= 0 && offset < geometry.inner - geometry.indent)
            recolour(canvas, row, geometry.indent + offset, accent);
    }

    if (item.detail.empty())
        return;
    const std::string_view detail = cutToBytes(item.detail, (geometry.width - 4) / 2);
    const std::int32_t detailColumn = geometry.inner - textColumns(detail);
    // The detail gives way to the label rather than overwrite it.
    const std::int32_t labelEnd = geometry.indent + (room >= 1 ? textColumns(label) : 0);
    // Strictly less leaves at least one blank cell between the two. With inner 62 and a detail of
    // 10 columns, detailColumn is 52, so a labelEnd of 51 keeps the detail and one of 52 loses it.
    if (labelEnd < detailColumn)
        drawText(canvas, row, detailColumn, detail, selected ? pens.selected : pens.dim);
}

} // namespace

// The placement points into the layout's canvas, so the layout must stay alive and in place while
// the placement is in use.
ChromePlacement placementOf(const ChromeLayout& layout)
{
    return {&layout.canvas, layout.row, layout.column};
}

ChromeLayout layoutBeam(
    const CommandPalette::BeamState& state, const ChromeStyle& style, std::int32_t rows, std::int32_t columns)
{
    ChromeLayout layout;
    if (rows <= 0 || columns <= 0 || !state.open)
        return layout;
    const std::int32_t chromeRows = state.message.empty() ? 4 : 5;
    if (rows <= chromeRows || columns < beamMinimumColumns)
        return layout;

    const auto itemCount = static_cast<std::int64_t>(state.rows.size());
    // On 24 rows with 40 items and no message this is min(40, 12, 20) = 12, giving a canvas of 16
    // rows placed on row min(8, 4) = 4.
    const std::int32_t itemRows
        = static_cast<std::int32_t>(std::min<std::int64_t>(itemCount, std::min(rows / 2, rows - chromeRows)));
    const std::int32_t canvasRows = chromeRows + itemRows;
    const std::int32_t width = std::min(columns, beamMaximumColumns) - 4;
    layout.row = std::min(rows - canvasRows, rows / 6);
    layout.column = (columns - width) / 2;
    layout.listRows = itemRows;

    CellCanvas& canvas = layout.canvas;
    canvas.resizeAndBlank(canvasRows, width);
    const ChromePens pens(style);
    fill(canvas, {0, 0, width, canvasRows}, pens.text);
    drawBox(canvas, {0, 0, width, canvasRows}, BoxStyle::rounded, pens.border);
    drawBeamHeader(canvas, state, pens, width);

    // Drilled lists indent labels to 4, which frees column 2 for the check mark.
    const BeamColumns geometry {width, state.drillTitle.empty() ? 2 : 4, width - 2};
    // The inner max keeps the upper bound from dropping below the lower one when the list is
    // empty, which std::clamp does not allow.
    const std::int64_t first = std::clamp<std::int64_t>(state.scrollTop, 0, std::max<std::int64_t>(itemCount - 1, 0));
    for (std::int32_t i = 0; i < itemRows && first + i < itemCount; ++i) {
        const std::int64_t index = first + i;
        drawBeamRow(
            canvas, 3 + i, state.rows[static_cast<std::size_t>(index)], index == state.selected, pens, geometry);
    }

    if (!state.message.empty())
        drawText(canvas, canvasRows - 2, 2, cutToBytes(state.message, width - 4), pens.dim);
    return layout;
}

namespace {

// Columns of the toast's text: ASCII and code points below U+00A1 take 1, others their East Asian
// width with ambiguous ones narrow, and a byte that does not decode 1.
std::int64_t toastColumns(std::string_view text)
{
    std::int64_t columns = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        if (static_cast<std::uint8_t>(text[at]) < 0x80) {
            ++columns;
            ++at;
            continue;
        }
        std::uint32_t codePoints[16];
        int consumed = 0;
        const int decoded = Unicode::utf8DecodeRun(text.substr(at), codePoints, consumed);
        // Stepping over one byte guarantees progress on malformed text.
        if (decoded == 0 || consumed == 0) {
            ++columns;
            ++at;
            continue;
        }
        for (int i = 0; i < decoded; ++i) {
            const std::uint32_t codePoint = codePoints[i];
            const int widthClass = codePoint < 0xA1 ? 1 : Unicode::widthByte(codePoint) & 3;
            columns += widthClass == 3 ? 1 : widthClass;
        }
        at += static_cast<std::size_t>(consumed);
    }
    return columns;
}

} // namespace

ChromeLayout layoutHintToast(std::string_view text, const ChromeStyle& style, std::int32_t rows, std::int32_t columns)
{
    ChromeLayout layout;
    if (rows <= 0 || columns <= 0 || text.empty())
        return layout;
    const std::int64_t textWidth = toastColumns(text);
    // The comparison is made in 64 bits, so the narrowing of the width below cannot overflow.
    if (rows <= 2 || columns < textWidth + 4)
        return layout;

    // Two border cells and a blank on either side of the text.
    const auto width = static_cast<std::int32_t>(textWidth + 4);
    CellCanvas& canvas = layout.canvas;
    canvas.resizeAndBlank(3, width);
    const ChromePens pens(style);
    fill(canvas, {0, 0, width, 3}, pens.text);
    drawBox(canvas, {0, 0, width, 3}, BoxStyle::rounded, pens.border);
    drawText(canvas, 1, 2, text, pens.text);
    // The bottom-right corner, one cell in from the edges when there is room.
    layout.row = rows - 3 - (rows > 3 ? 1 : 0);
    layout.column = columns - width - (columns > width ? 1 : 0);
    return layout;
}

} // namespace Halcyrune::Rendering
