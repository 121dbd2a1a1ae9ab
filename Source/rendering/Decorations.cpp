/*
 * Turns a cell's pen into the bands that draw its underlines, strike-through, overlines, frame and
 * ideogram marks, and appends them to the frame's decoration list. CellDecorator settles the
 * cell's box, strokes and colours in its constructor; emit() then describes the bands in unscaled
 * cell coordinates. pushDecoration places and scales a band that belongs to a block or
 * double-height line, and emitDecoration counts and stores the result with its skip-ink sources.
 * The frame's instance counts are shared state: BandEdgeCut remembers them when constructed and,
 * when destroyed, cuts the records appended since to a horizontal window.
 */
#include "rendering/Decorations.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "rendering/ColorResolution.h"

namespace Halcyrune::Rendering {

namespace {

// Underline styles of a pen.
enum class UnderlineStyle : std::uint8_t { none = 0, single = 1, doubled = 2, curly = 3, dotted = 4, dashed = 5 };

// The ideogram marks of a pen (SGR 60 to 64); the stress mark also answers the values above it.
enum class IdeogramMark : std::uint8_t {
    // These are the pen field's own values: ideogramMarkOf casts the field straight to this type,
    // so the numbering must not change.
    none = 0,
    underline = 1,
    doubleUnderline = 2,
    overline = 3,
    doubleOverline = 4,
    stressMark = 5,
};

// Curly underlines: the wave's least stroke, and its band height as a multiple of the stroke plus a margin.
constexpr float leastWaveStroke = 0.75f;
constexpr float waveBandPerStroke = 2.5f;
constexpr float waveBandMargin = 2;
constexpr float waveDrop = 0.75f; // of the device scale, below the underline position
// Dotted underlines: the least dot as a share of the cell width, and how far the dots sit below the line.
constexpr float leastDotShare = 0.225f;
// A share of the dot's size, not of the cell or the device scale.
constexpr float dotDrop = 0.2f;
constexpr float dashStroke = 1.3f; // dashed lines are drawn a little heavier than solid ones
constexpr float stressDotShare = 0.25f; // of the cell width

// The lowest bit of a kind tells pushDecoration that the pattern must be drawn whole by one row
// instead of being cut at row edges, so the numbering of DecorationKind carries meaning here.
bool odd(DecorationKind kind)
{
    return (std::uint8_t(kind) & 1) != 0;
}

// Asks the pen alone, by its flag or its style field; an underline that comes from a link is not
// part of the pen and does not count.
bool hasUnderline(const Pen& pen)
{
    return pen.flags.contains(VT::Attribute::underline) || PenFields::underlineStyle.get(pen.decoration) != 0;
}

UnderlineStyle underlineStyleOf(const Pen& pen)
{
    const unsigned style = PenFields::underlineStyle.get(pen.decoration);
    // A style in the field wins over the plain flag. Field values above dashed still give a line:
    // 6 becomes a single underline.
    if (style != 0)
        return style <= unsigned(UnderlineStyle::dashed) ? UnderlineStyle(style) : UnderlineStyle::single;
    return pen.flags.contains(VT::Attribute::underline) ? UnderlineStyle::single : UnderlineStyle::none;
}

IdeogramMark ideogramMarkOf(const Pen& pen)
{
    const unsigned mark = PenFields::ideogram.get(pen.decoration);
    // The comparison comes before the cast, so a field value above 5 never turns into an
    // enumerator that does not exist.
    return mark >= unsigned(IdeogramMark::stressMark) ? IdeogramMark::stressMark : IdeogramMark(mark);
}

// The metrics behind a curly underline, for diagnosing how thick waves come out on a display.
void logCurlyMetrics(float stroke, const CellMetrics& metrics, float underlineY, float band)
{
    char line[256];
    char* out = line;
    // One byte is held back so the closing newline fits even when the text fills the buffer.
    char* const end = line + sizeof line - 1;
    const auto text = [&](std::string_view part) {
        const std::size_t room = std::min<std::size_t>(part.size(), std::size_t(end - out));
        out = std::copy_n(part.data(), room, out);
    };
    const auto field = [&](std::string_view name, float value) {
        text(name);
        // When a number does not fit, to_chars returns `end`; the parts after it then copy
        // nothing, and the line is cut short instead of overrunning.
        out = std::to_chars(out, end, value).ptr;
    };
    text("metrics-log curly");
    field(" thickCurly=", stroke);
    field(" curlyThickness=", metrics.curlyThickness);
    field(" underlineThickness=", metrics.underlineThickness);
    field(" deviceScale=", metrics.deviceScale);
    field(" uy=", underlineY);
    field(" band=", band);
    field(" cellHeight=", metrics.cellHeight);
    *out++ = '\n';
    std::fwrite(line, 1, std::size_t(out - line), stderr);
}

// The row band a tap's rectangle is cut to: the rows the decoration band covers, as shares of the row band.
struct TapRows {
    // With sheetRect y = 100 and w = 120, shares 0.8 and 0.9 give the rows 116 to 118. Left at
    // zero, both ends fall on the rectangle's top.
    float t0 = 0;
    float t1 = 0;
    float v0(const SkipInkTap& tap) const { return tap.sheetRect.y + (tap.sheetRect.w - tap.sheetRect.y) * t0; }
    float v1(const SkipInkTap& tap) const { return tap.sheetRect.y + (tap.sheetRect.w - tap.sheetRect.y) * t1; }
};

// A neighbour's source: (u0, u1, v0, v1) and its clip, or nothing.
void neighbourInk(const SkipInkTap& tap, const TapRows& rows, Vec4& rect, Vec4& clip)
{
    // An absent neighbour leaves rect and clip as the caller's record was initialised.
    if (!tap.present)
        return;
    rect = {tap.sheetRect.x, tap.sheetRect.z, rows.v0(tap), rows.v1(tap)};
    clip = tap.clipRect;
}

// A tap cut to the part of its column a piece of band covers: the piece starts `from` columns into the
// column and is `share` of a column wide. The neighbours' ranges move with the piece across the edges.
void narrowTap(SkipInkTap& tap, float from, float share)
{
    if (!tap.present)
        return;
    // The width is taken before the left edge moves, and the right edge is measured from the moved
    // one: 10 to 20 with from 0.25 and share 0.5 becomes 12.5 to 17.5. For neighbours `from` may
    // lie outside 0 to 1, so the range may leave the tap's own column; the clip rectangle is not
    // changed.
    const float width = tap.sheetRect.z - tap.sheetRect.x;
    tap.sheetRect.x += from * width;
    tap.sheetRect.z = tap.sheetRect.x + share * width;
}

// The lines of one cell.
class CellDecorator {
public:
    // Keeps references to the frame and the cell, so both must outlive the decorator.
    CellDecorator(FrameContext& frame, const DecorationCell& cell)
        : m_frame(frame)
        , m_cell(cell)
        , m_pen(cell.cell->pen)
        , m_metrics(frame.inputs.cellMetrics)
        , m_output {frame.buffers.decorations, frame.counts, m_metrics.cellWidth, frame.skipInk.shape}
    {
        const BuildInputs& inputs = frame.inputs;
        const bool lead = m_pen.flags.contains(VT::Attribute::multicellLead);
        const std::int32_t drawnColumn = cell.column * cell.rowScale;
        float cells = float((lead ? 2 : 1) * cell.rowScale);
        // A doubled cell at the right edge is cut to the columns left: with 81 columns, cell 40 is
        // drawn from column 80 and keeps 1 of its 2 columns.
        if (cell.rowScale == 2)
            cells = std::min(cells, float(inputs.columns - drawnColumn));
        m_grid = {inputs.gridOrigin, m_metrics.cellWidth, m_metrics.cellHeight, inputs.rows, inputs.columns};
        m_x0 = (cell.letter ? cell.letter->x : float(drawnColumn) * m_metrics.cellWidth) + inputs.gridOrigin.x;
        m_rowTop = float(cell.row) * m_metrics.cellHeight + inputs.gridOrigin.y;
        m_rowBottom = m_rowTop + m_metrics.cellHeight;
        m_baselineY = m_rowTop + m_metrics.baseline;
        m_place = {cell.row, m_x0, cell.block};
        if (cell.block) {
            cells = cell.block->cells;
        } else if (isDoubleHeight(cell.lineAttribute)) {
            // Both halves of a double-height line draw the line at twice the size, each its own part.
            const bool bottomHalf = cell.lineAttribute == LineAttribute::doubleHeightBottom;
            // Both halves share the upper row as origin, so a bottom half on row 7 places its
            // lines from row 6 and the two parts meet.
            const std::int32_t firstRow = bottomHalf ? cell.row - 1 : cell.row;
            m_lineBlock.origin = {m_x0, float(firstRow) * m_metrics.cellHeight + inputs.gridOrigin.y};
            m_lineBlock.vertical = 2;
            // The cell's box is already two columns wide per cell, so stretch enlarges only what
            // has a width of its own: frame sides, the stress dot and the pattern period.
            m_lineBlock.stretch = 2;
            m_lineBlock.cells = cells;
            // Points into this object, so the decorator has to be used where it was built and not
            // copied.
            m_place.block = &m_lineBlock;
        }
        m_x1 = m_x0 + (cell.letter ? cell.letter->width : cells * m_metrics.cellWidth);
        // Lines under a shaped run follow its ink; waves and dots start on the cell grid all the same.
        m_lineX0 = m_x0;
        m_lineX1 = m_x1;
        m_patternX0 = m_x0;
        if (cell.ink.known && cell.ink.ofRun) {
            m_lineX0 = cell.ink.left;
            m_lineX1 = cell.ink.right;
            // Steps back from the cell's left edge in whole cells: with the cell at 100, cells 10
            // wide and ink starting at 97, the pattern starts at 90. Neighbouring pieces keep the
            // same phase this way.
            m_patternX0 = std::floor((cell.ink.left - m_x0) / m_metrics.cellWidth) * m_metrics.cellWidth + m_x0;
        }

        const bool bold = m_pen.flags.contains(VT::Attribute::bold);
        // The alternate thickness decides for the position too, so a bold pen never mixes one
        // set's thickness with the other's position.
        const bool alternate = bold && m_metrics.alternateUnderlineThickness > 0;
        m_thickness = std::max(1.0f, alternate ? m_metrics.alternateUnderlineThickness : m_metrics.underlineThickness);
        m_position = alternate ? m_metrics.alternateUnderlinePosition : m_metrics.underlinePosition;
        m_deviceScale = m_metrics.deviceScale;
        // Rounded up, so a thickness of 1.3 draws 2 whole pixels; m_thickness keeps the fraction
        // for the record.
        m_stroke = std::max(1.0f, std::ceil(m_thickness));
        // The gap is never thinner than the lines or than one unit of device scale, so double
        // lines stay apart; an unknown scale counts as 1.
        m_gap = std::max(m_stroke, m_deviceScale > 0 ? m_deviceScale : 1.0f);
        m_strikeThickness = bold && m_metrics.alternateStrikeThickness > 0 ? m_metrics.alternateStrikeThickness
                                                                           : m_metrics.strikeThickness;
        m_underlineColor = underlineColor();
        // Glyphs are drawn at phase 0 wherever letters are laid out, so their taps are looked up as on the
        // grid, under the keys the glyphs were drawn with.
        m_tapRow = {cell.row, std::size_t(cell.row) * std::size_t(inputs.columns), cell.rowScale == 2, cell.style,
            nullptr, frame.rowRuns, frame.runTaps, frame.runClaims};
        // Has to come after the block is settled above, because a cell placed in a block is not
        // split.
        m_split = splitsPerColumn();
    }

    // Records are appended in this order, underlines first. The attributes are independent of each
    // other, so one cell may yield all of them.
    void emit()
    {
        underline();
        if (m_pen.flags.contains(VT::Attribute::strike))
            strikethrough();
        if (m_pen.flags.contains(VT::Attribute::overline))
            push({DecorationSite::overline, m_lineX0, m_lineX1, std::round(m_rowTop), std::round(m_rowTop) + m_stroke,
                m_underlineColor, DecorationKind::solid, m_thickness});
        // Framed and encircled pens get the same rectangular box.
        if (m_pen.flags.containsAny(std::uint16_t(VT::Attribute::framed) | std::uint16_t(VT::Attribute::encircled)))
            frame();
        ideogramMarks();
    }

private:
    // The pen's underline colour, or the text's when the pen names none.
    RGBA underlineColor() const
    {
        // Codes from 256 up, other than directColor, name no colour. The cell's ownText is
        // preferred to its text colour when it is given.
        const unsigned code = PenFields::underlineColor.get(m_pen.underline);
        if (code != directColor && code >= 256)
            return m_cell.ownText ? *m_cell.ownText : m_cell.text;
        // Only palette indexes and direct colours get this far, so the empty fallback is a mere
        // filler. The result is packed red low, hence the shifts by 8 and 16 for green and blue.
        const std::uint32_t packed = resolveUnderlineColor(m_pen, m_frame.palette, {});
        return {unitFromByte(std::uint8_t(packed)), unitFromByte(std::uint8_t(packed >> 8)),
            unitFromByte(std::uint8_t(packed >> 16)),
            resolveUnderlineAlpha(m_pen, m_frame.inputs.paletteAlpha, m_cell.text.alpha, m_cell.opacity)};
    }

    // A double-width character drawn as one quad of the second atlas is underlined column by column, each
    // with its own column's ink.
    bool splitsPerColumn() const
    {
        // Blocks and doubled rows place their bands by scaling the whole cell, so the split is
        // kept to ordinary double-width cells, and to frames where skip-ink is on.
        if (!skipInkActive(m_frame) || m_place.block || m_cell.rowScale != 1
            || !m_pen.flags.contains(VT::Attribute::multicellLead))
            return false;
        const SlotGeometryValues& values = m_frame.inputs.slotGeometry;
        const bool wideQuad = m_frame.buffers.secondAtlasGlyphs.supplied() && values.wideSlotWidth > 0
            && values.fallbackWindowWidth > 0;
        // Emoji drawn in colour are left out of the split and go through the whole-cell path.
        const bool colored = m_pen.flags.contains(VT::Attribute::emojiPresentation) && m_frame.features.colorGlyphs;
        return wideQuad && !colored;
    }

    void push(const DecorationBand& band, const SkipInkTaps* taps = nullptr)
    {
        // The row's top and the cell height are the reference for the band's heights; skip-ink
        // turns the band's y range into shares of them.
        pushDecoration(m_output, m_grid, m_place, band, m_rowTop, m_metrics.cellHeight, taps);
    }

    // Underlines take part in skip-ink: whole with the cell's taps, or a piece per column.
    void pushUnderline(const DecorationBand& band)
    {
        if (m_split) {
            pushCellDecoration(band);
            return;
        }
        // Looked up once and kept, so both lines of a double underline and an ideogram underline
        // share one lookup. Taps without any ink are passed on as null, which leaves skip-ink off
        // in the record.
        if (!m_taps)
            m_taps = &skipInkTapsOfCell(m_frame, m_tapRow, m_cell.column, m_place.block != nullptr);
        push(band, m_taps->any() ? m_taps : nullptr);
    }

    // One piece of the band per column it crosses, each with its column's taps.
    void pushCellDecoration(const DecorationBand& band)
    {
        const float left = m_x0;
        const float width = m_metrics.cellWidth;
        // With the cell at 100 and columns 10 wide, a band from 103 to 117 covers columns 0 and 1
        // and splits into 103 to 110 and 110 to 117.
        const auto first = band.x0 > left ? std::int32_t(std::floor((band.x0 - left) / width)) : 0;
        // A band that reaches the cell's right edge is rounded to the nearest column count, and
        // gives at least one piece, so float error in the edge cannot add a sliver of a further
        // column.
        const auto last = band.x1 < m_x1
            ? std::int32_t(std::ceil((band.x1 - left) / width))
            : std::max<std::int32_t>(1, std::int32_t(std::lround((band.x1 - std::min(left, band.x0)) / width)));
        for (std::int32_t i = first; i < last; ++i) {
            const float columnLeft = float(i) * width + left;
            const float columnRight = columnLeft + width;
            DecorationBand piece = band;
            piece.x0 = std::max(columnLeft, band.x0);
            piece.x1 = std::min(columnRight, band.x1);
            if (piece.x0 >= piece.x1)
                continue;
            const std::int32_t column = m_cell.column + i;
            SkipInkTaps taps {skipInkTapAt(m_frame, m_tapRow, column - 1), skipInkTapAt(m_frame, m_tapRow, column),
                skipInkTapAt(m_frame, m_tapRow, column + 1)};
            if (piece.x0 > columnLeft || piece.x1 < columnRight) {
                const float from = (piece.x0 - columnLeft) / width;
                const float share = (piece.x1 - piece.x0) / width;
                narrowTap(taps.current, from, share);
                // The left source is the piece moved back by its own width, the right source the
                // piece moved on by it, each counted in the neighbour's own column. A piece from
                // 0.3 with share 0.7 reads 0.6 to 1.3 of the left column and 0 to 0.7 of the right
                // one.
                narrowTap(taps.left, from + 1 - share, share);
                narrowTap(taps.right, from - 1 + share, share);
            }
            push(piece, taps.any() ? &taps : nullptr);
        }
    }

    // Straight underlines sit on whole pixels, no lower than the row (and its overhang) allows.
    float straightTop(float underlineY, float stroke) const
    {
        // The larger of two roundings: at y 20.4 with a stroke of 1 and scale 2 they give 20 and
        // 21, so the line starts at 21. Without overhang the limit leaves at least the first pixel
        // of the stroke inside the row.
        return std::min(std::max(std::round(underlineY), std::round(underlineY - stroke / 2 + m_deviceScale / 2)),
            m_rowBottom - 1 + m_metrics.underlineOverhang);
    }

    void underline()
    {
        UnderlineStyle style = underlineStyleOf(m_pen);
        RGBA color = m_underlineColor;
        // A link's underline steps in where the pen has none, or replaces the pen's own when the
        // cell says so; style and colour change together.
        if (m_cell.linkUnderline != 0 && (m_cell.linkReplacesOwn || style == UnderlineStyle::none)) {
            style = m_cell.linkUnderline <= std::uint8_t(UnderlineStyle::dashed) ? UnderlineStyle(m_cell.linkUnderline)
                                                                                  : UnderlineStyle::single;
            color = m_cell.linkUnderlineColor;
        }
        if (style == UnderlineStyle::none)
            return;
        const float straightY = m_baselineY + m_position - m_metrics.underlineLift;
        // Waves and dots ignore the lift that raises straight lines.
        const float curvedY = m_baselineY + m_position;
        float x0 = m_lineX0;
        float x1 = m_lineX1;
        // Only the straight styles use the widened ends; waves and dots run from m_patternX0 to
        // m_lineX1.
        widenUnderInk(x0, x1);
        switch (style) {
        case UnderlineStyle::doubled: {
            // At y 20.4 with stroke 1 and scale 2, the upper line starts at 21; the gap is 2, so
            // the lower one starts at 24.
            const float top = std::max(std::round(straightY), std::round(straightY - m_stroke + m_deviceScale));
            pushUnderline({DecorationSite::doubleUnderline, x0, x1, top, top + m_stroke, color, DecorationKind::solid,
                m_thickness});
            const float lower = top + m_stroke + m_gap;
            pushUnderline({DecorationSite::doubleUnderlineLower, x0, x1, lower, lower + m_stroke, color,
                DecorationKind::solid, m_thickness});
            break;
        }
        case UnderlineStyle::curly: {
            const float curly = m_metrics.curlyThickness > 0 ? m_metrics.curlyThickness : m_metrics.underlineThickness;
            const float stroke = std::max(leastWaveStroke, curly);
            // The band is taller than the stroke to hold the wave's swing: a thickness of 0.5 is
            // raised to 0.75 and gets a band 3.875 tall, half of it on each side of the centre.
            const float band = waveBandPerStroke * stroke + waveBandMargin;
            const float centre = curvedY + waveDrop * m_deviceScale;
            if (m_cell.metricsLog && m_cell.metricsLog->enabled())
                logCurlyMetrics(stroke, m_metrics, curvedY, band);
            pushUnderline({DecorationSite::curlyUnderline, m_patternX0, m_lineX1, centre - band / 2,
                centre + band / 2, color, DecorationKind::wavy, stroke});
            break;
        }
        case UnderlineStyle::dotted: {
            // Cells 16 wide with thickness 1 give a dot of 3.6, whose centre lies 0.72 below the
            // underline position.
            const float dot = std::max(2 * m_thickness, leastDotShare * m_metrics.cellWidth);
            const float centre = curvedY + dotDrop * dot;
            pushUnderline({DecorationSite::dottedUnderline, m_patternX0, m_lineX1, centre - dot / 2,
                centre + dot / 2, color, DecorationKind::dotted, m_thickness});
            break;
        }
        case UnderlineStyle::dashed: {
            // Unlike m_stroke, this is not rounded up: a thickness of 1.5 gives a band 1.95 tall.
            const float stroke = std::max(1.0f, dashStroke * m_thickness);
            const float top = straightTop(straightY, stroke);
            pushUnderline({DecorationSite::dashedUnderline, x0, x1, top, top + stroke, color, DecorationKind::dashed,
                m_thickness});
            break;
        }
        default: {
            const float top = straightTop(straightY, m_stroke);
            pushUnderline(
                {DecorationSite::underline, x0, x1, top, top + m_stroke, color, DecorationKind::solid, m_thickness});
            break;
        }
        }
    }

    // Straight underlines reach under glyph ink that overhangs the cell, unless the neighbour it overhangs
    // is underlined itself.
    void widenUnderInk(float& x0, float& x1) const
    {
        const GlyphInkExtent& ink = m_cell.ink;
        if (!m_metrics.extendUnderlineUnderInk || !ink.known)
            return;
        // The tap row's base is the index of the row's first cell, so neighbours are found by grid
        // column.
        const Cell* row = m_frame.inputs.cells + m_tapRow.base;
        const std::int32_t column = m_cell.column;
        // Overhangs below half a pixel are ignored, and the outermost columns do not widen past
        // the grid. With the cell at 100 and ink from 99.3, the line starts at 99, a whole pixel
        // that covers the ink.
        if (m_x0 - ink.left >= 0.5f && column >= 1 && !hasUnderline(row[column - 1].pen))
            x0 = std::floor(ink.left);
        if (ink.right - m_x1 >= 0.5f && column + 1 < m_frame.inputs.columns && !hasUnderline(row[column + 1].pen))
            x1 = std::ceil(ink.right);
    }

    void strikethrough()
    {
        const float stroke = std::max(1.0f, std::ceil(std::max(1.0f, m_strikeThickness)));
        // Centred half the x-height above the baseline: baseline 30, x-height 12 and stroke 2 give
        // 23 to 25.
        const float top = std::round(m_baselineY - m_metrics.xHeight / 2 - stroke / 2);
        push({DecorationSite::strikethrough, m_lineX0, m_lineX1, top, top + stroke, m_cell.text, DecorationKind::solid,
            m_thickness});
    }

    // Every framed cell draws all four edges of its own box.
    void frame()
    {
        const float left = std::round(m_x0);
        const float right = std::round(m_x1);
        const float top = std::round(m_rowTop);
        const float bottom = std::round(m_rowBottom);
        const RGBA& color = m_underlineColor;
        const DecorationKind solid = DecorationKind::solid;
        push({DecorationSite::frameTop, m_x0, m_x1, top, top + m_stroke, color, solid, m_thickness});
        push({DecorationSite::frameBottom, m_x0, m_x1, bottom - m_stroke, bottom, color, solid, m_thickness});
        // The sides carry sites of their own because pushDecoration must widen each one inwards
        // from its edge when the box is scaled.
        push({DecorationSite::frameLeft, left, left + m_stroke, top, bottom, color, solid, m_stroke});
        push({DecorationSite::frameRight, right - m_stroke, right, top, bottom, color, solid, m_stroke});
    }

    void ideogramMarks()
    {
        const IdeogramMark mark = ideogramMarkOf(m_pen);
        const RGBA& color = m_underlineColor;
        const DecorationKind solid = DecorationKind::solid;
        switch (mark) {
        case IdeogramMark::underline:
        case IdeogramMark::doubleUnderline: {
            const float underlineY = m_baselineY + m_position - m_metrics.underlineLift;
            // Placed like a straight underline, but limited by the full stroke instead of one
            // pixel, so without overhang the upper line stays wholly inside the row.
            const float top
                = std::min(std::max(std::round(underlineY), std::round(underlineY - m_stroke / 2 + m_deviceScale / 2)),
                    m_rowBottom - m_stroke + m_metrics.underlineOverhang);
            pushUnderline({DecorationSite::ideogramUnderline, m_x0, m_x1, top, top + m_stroke, color, solid, m_stroke});
            if (mark == IdeogramMark::doubleUnderline) {
                const float lower = top + m_stroke + m_gap;
                pushUnderline({DecorationSite::ideogramUnderlineLower, m_x0, m_x1, lower, lower + m_stroke, color,
                    solid, m_stroke});
            }
            break;
        }
        case IdeogramMark::overline:
        case IdeogramMark::doubleOverline: {
            const float top = std::round(m_rowTop);
            push({DecorationSite::ideogramOverline, m_x0, m_x1, top, top + m_stroke, color, solid, m_stroke});
            if (mark == IdeogramMark::doubleOverline) {
                const float lower = top + m_stroke + m_gap;
                push({DecorationSite::ideogramOverlineLower, m_x0, m_x1, lower, lower + m_stroke, color, solid,
                    m_stroke});
            }
            break;
        }
        case IdeogramMark::stressMark: {
            // A square of a quarter of the cell's width, at least two device units: cells 20 wide
            // at scale 2 give a dot of 5. It takes the text's colour, not the underline's.
            const float dot = std::max(std::round(stressDotShare * m_metrics.cellWidth), 2 * m_deviceScale);
            const float centre = std::round((m_x0 + m_x1) / 2);
            const float top = std::round(m_rowTop);
            push({DecorationSite::stressMark, centre - dot / 2, centre + dot / 2, top, top + dot, m_cell.text, solid,
                dot});
            break;
        }
        case IdeogramMark::none:
            break;
        }
    }

    // Members are initialised in the order they are declared. m_output reads m_metrics, and m_pen
    // and m_metrics read what the constructor was given, so m_metrics must stay above m_output.
    FrameContext& m_frame;
    const DecorationCell& m_cell;
    const Pen& m_pen;
    const CellMetrics& m_metrics;
    DecorationOutput m_output;
    DecorationGrid m_grid;
    DecorationPlace m_place;
    DecorationBlock m_lineBlock;
    SkipInkRow m_tapRow;
    const SkipInkTaps* m_taps = nullptr; // fetched with the first underline
    bool m_split = false;
    float m_x0 = 0; // the cell's box
    float m_x1 = 0;
    float m_lineX0 = 0; // what underlines, strike-through and overlines span
    float m_lineX1 = 0;
    float m_patternX0 = 0; // where curly and dotted underlines start
    float m_rowTop = 0;
    float m_rowBottom = 0;
    float m_baselineY = 0;
    float m_thickness = 1; // of underlines
    float m_position = 0; // of underlines, below the baseline
    float m_stroke = 1; // the underline thickness in whole pixels
    float m_gap = 1; // between the lines of double lines
    float m_deviceScale = 0;
    float m_strikeThickness = 0;
    RGBA m_underlineColor;
};

// Cuts the horizontal range [x, x + width] to the window; answers the part kept as shares of the range.
struct KeptShare {
    float from = 0;
    float to = 1;
};

// Cutting 10 to 30 by a window from 15 to 25 leaves 15 to 25 and the shares 0.25 to 0.75. A range
// wholly outside ends with width 0 and two equal shares, so whatever is cut along with it is empty
// as well.
KeptShare cutRange(float& x, float& width, const BandWindow& window)
{
    const float left = std::max(window.left, x);
    const float right = std::max(left, std::min(window.right, x + width));
    KeptShare kept;
    if (width > 0) {
        kept.from = (left - x) / width;
        kept.to = (right - x) / width;
    }
    x = left;
    width = right - left;
    return kept;
}

template <typename Record, typename Clip>
void clipAppended(const InstanceList<Record>& list, std::uint64_t armed, std::uint64_t count, Clip&& clip)
{
    if (!list.records)
        return;
    // A count may exceed the capacity, because records that found no room are counted too; the
    // loop must stop at what was really stored.
    const std::uint64_t end = std::min<std::uint64_t>(count, list.capacity);
    for (std::uint64_t i = armed; i < end; ++i)
        clip(list.records[i]);
}

void clipGlyph(GlyphInstance& glyph, const BandWindow& window)
{
    const KeptShare kept = cutRange(glyph.position.x, glyph.size.x, window);
    const float u0 = glyph.atlasOrigin.x;
    const float span = glyph.atlasEnd.x - u0;
    // The atlas range is cut by the same shares as the quad, so the visible part of the glyph
    // keeps its scale: u 0 to 40 with shares 0.25 to 0.75 becomes 10 to 30.
    glyph.atlasOrigin.x = u0 + span * kept.from;
    glyph.atlasEnd.x = u0 + span * kept.to;
}

void clipRectangle(Vec2& min, Vec2& max, const BandWindow& window)
{
    min.x = std::max(window.left, min.x);
    // The right edge never falls below the left one, so a rectangle outside the window collapses
    // to zero width and does not turn inside out.
    max.x = std::max(min.x, std::min(window.right, max.x));
}

void clipCell(CellInstance& cell, const BandWindow& window)
{
    // Cells are stored in columns, the window in pixels: the range is converted, cut and converted
    // back.
    float x = cell.column * window.columnWidth + window.originX;
    float width = cell.widthInCells * window.columnWidth;
    const KeptShare kept = cutRange(x, width, window);
    // Written as a negation so that a width that is not a number also counts as empty.
    if (!(width > 0)) {
        cell.widthInCells = 0;
        return;
    }
    cell.column = (x - window.originX) / window.columnWidth;
    cell.widthInCells = width / window.columnWidth;
    // An empty coverage range is left alone; any other is cut by the shares of the cell that were
    // kept.
    if (cell.coverageOrigin.x < cell.coverageEnd.x) {
        const float u0 = cell.coverageOrigin.x;
        const float span = cell.coverageEnd.x - u0;
        cell.coverageOrigin.x = u0 + span * kept.from;
        cell.coverageEnd.x = u0 + span * kept.to;
    }
}

} // namespace

// Returns the stored record so the caller can adjust it, or null when there was no room for it.
DecorationInstance* emitDecoration(
    const DecorationOutput& output, const DecorationBand& band, float refY, float refHeight, const SkipInkTaps* taps)
{
    InstanceCounts& counts = output.counts;
    // Site and count are noted before the room is checked, so the count tells how many records the
    // frame wanted even when the list is missing or full.
    counts.decorationSites.insert(band.site);
    const std::uint64_t index = counts.decorations++;
    if (!output.list.records || index >= output.list.capacity)
        return nullptr;
    // Built whole and stored once: the list is often mapped memory.
    DecorationInstance record;
    record.bandMin = {band.x0, band.y0};
    record.bandMax = {band.x1, band.y1};
    record.color = band.color;
    record.style = float(std::uint8_t(band.kind));
    record.period = output.period;
    record.thickness = band.thickness;
    if (taps) {
        record.skipInk = 1;
        TapRows rows;
        if (refHeight > 0) {
            const float mid = (band.y0 + band.y1) / 2;
            // Bands thinner than a pixel still look for ink over a full pixel. With a reference
            // from 100 and 20 high, a band from 116 to 118 gives the shares 0.8 and 0.9.
            const float half = std::max((band.y1 - band.y0) / 2, 0.5f);
            rows = {(mid - half - refY) / refHeight, (mid + half - refY) / refHeight};
        }
        const SkipInkTap& current = taps->current;
        // Order is (u0, v0, u1, v1) here, while the neighbours' rectangles are (u0, u1, v0, v1).
        record.inkRect = {current.sheetRect.x, rows.v0(current), current.sheetRect.z, rows.v1(current)};
        record.tapStep = output.tapShape.step;
        record.tapRadius = output.tapShape.radius;
        // Three sheet numbers in one float, base 8: current 1, left 2 and right 3 give 1 + 16 +
        // 192 = 209. This can be taken apart only while each sheet is below 8.
        record.inkSheets = float(current.sheet + 8 * taps->left.sheet + 64 * taps->right.sheet);
        record.inkClip = current.clipRect;
        neighbourInk(taps->left, rows, record.leftInkRect, record.leftInkClip);
        neighbourInk(taps->right, rows, record.rightInkRect, record.rightInkClip);
    }
    DecorationInstance& written = output.list.records[index];
    written = record;
    return &written;
}

// Without a block the band is already in its final place. With one, its offsets from cellX0 and
// the row's top are scaled and laid out from the block's rounded corner.
void pushDecoration(const DecorationOutput& output, const DecorationGrid& grid, const DecorationPlace& place,
    const DecorationBand& band, float refY, float refHeight, const SkipInkTaps* taps)
{
    if (!place.block) {
        if (band.x0 < band.x1 && band.y0 < band.y1)
            emitDecoration(output, band, refY, refHeight, taps);
        return;
    }
    const DecorationBlock& block = *place.block;
    const float rowTop = float(place.row) * grid.cellHeight + grid.origin.y;
    const float scale = block.scale;
    const float vertical = block.vertical * scale;
    const float blockLeft = std::round(block.origin.x + block.offset.x);
    const float left = blockLeft + (band.x0 - place.cellX0) * scale;
    const float right = blockLeft + (band.x1 - place.cellX0) * scale;
    // The size of bands whose width is a stroke or a dot: a frame side of 2 with stretch 2 and
    // scale 1 becomes 4. Other bands use only their scaled ends.
    const float width = (band.x1 - band.x0) * block.stretch * scale;
    DecorationBand placed = band;
    switch (band.site) {
    case DecorationSite::frameLeft:
        placed.x0 = left;
        placed.x1 = left + width;
        break;
    case DecorationSite::frameRight:
        placed.x0 = right - width;
        placed.x1 = right;
        break;
    case DecorationSite::stressMark:
        placed.x0 = (left + right) / 2 - width / 2;
        placed.x1 = (left + right) / 2 + width / 2;
        break;
    default:
        placed.x0 = left;
        placed.x1 = right;
        break;
    }
    // Scaled bands may run past the last column, so they end at the grid's right edge.
    placed.x1 = std::min(placed.x1, float(grid.columns) * grid.cellWidth + grid.origin.x);
    const float blockTop = std::round(block.origin.y + block.offset.y);
    placed.y0 = blockTop + (band.y0 - rowTop) * vertical;
    placed.y1 = blockTop + (band.y1 - rowTop) * vertical;
    if (odd(band.kind)) {
        // Dots and waves would not join across rows: the row holding the band's middle draws all of it.
        const auto firstRow = std::int32_t(std::floor((block.origin.y - grid.origin.y) / grid.cellHeight));
        const auto middleRow
            = std::int32_t(std::floor(((placed.y0 + placed.y1) / 2 - grid.origin.y) / grid.cellHeight));
        // The middle row is held between the block's first and last row inside the grid, so
        // exactly one row of the block passes the test below even when the band's middle falls
        // outside it.
        const std::int32_t lastRow = std::min(firstRow + std::int32_t(block.vertical), grid.rows) - 1;
        if (std::min(std::max({middleRow, firstRow, 0}), lastRow) != place.row)
            return;
    } else {
        // Each row draws only its own part. In a double-height line from 100 with rows 20 high, an
        // underline 16 to 18 below the cell's top lands at 132 to 136: the lower row keeps it, and
        // for the upper row nothing is left.
        placed.y0 = std::max(placed.y0, rowTop);
        placed.y1 = std::min(placed.y1, rowTop + grid.cellHeight);
    }
    if (!(placed.x0 < placed.x1 && placed.y0 < placed.y1))
        return;
    placed.thickness = band.thickness * vertical;
    // The reference is scaled like the band, so skip-ink finds the same shares of the glyph as at
    // normal size. The period is scaled afterwards, because emitDecoration fills in the unscaled
    // one.
    if (DecorationInstance* record = emitDecoration(output, placed, blockTop, refHeight * vertical, taps))
        record->period *= block.stretch * scale;
}

bool MetricsLogSwitch::enabled()
{
    // A negative state means the environment has not been asked yet. Relaxed order is enough: the
    // flag guards no other data, and threads that ask at the same time each store their own
    // answer.
    std::int8_t state = m_state.load(std::memory_order_relaxed);
    if (state < 0) {
        // Being set is what counts, even to an empty value. The answer is kept, so later changes
        // to the variable are not noticed by this switch.
        state = std::getenv("HALCYRUNE_METRICS_LOG") != nullptr ? 1 : 0;
        m_state.store(state, std::memory_order_relaxed);
    }
    return state == 1;
}

void emitCellDecorations(FrameContext& frame, const DecorationCell& cell)
{
    CellDecorator(frame, cell).emit();
}

// Copies the counts as they stand, which marks the records already in the lists as not to be
// touched. The buffers and the live counts are held by pointer and must outlive this object.
BandEdgeCut::BandEdgeCut(const InstanceBuffers& buffers, InstanceCounts& counts, const BandWindow& window)
    : m_buffers(&buffers)
    , m_counts(&counts)
    , m_armedCounts(counts)
    , m_window(window)
{
}

// The cut happens at the end of the scope, so the object must be destroyed before records for any
// other window are appended.
BandEdgeCut::~BandEdgeCut()
{
    if (!m_buffers || !m_counts)
        return;
    const InstanceBuffers& buffers = *m_buffers;
    const InstanceCounts& now = *m_counts;
    const InstanceCounts& armed = m_armedCounts;
    const BandWindow& window = m_window;
    // Only horizontal extents change, and no record is removed: one wholly outside the window
    // stays in its list with zero width, so indexes and counts remain valid.
    clipAppended(buffers.cells, armed.cells, now.cells, [&](CellInstance& cell) { clipCell(cell, window); });
    const auto glyphs = [&](GlyphInstance& glyph) { clipGlyph(glyph, window); };
    clipAppended(buffers.primaryGlyphs, armed.primaryGlyphs, now.primaryGlyphs, glyphs);
    clipAppended(buffers.secondAtlasGlyphs, armed.secondAtlasGlyphs, now.secondAtlasGlyphs, glyphs);
    clipAppended(buffers.proportionalGlyphs, armed.proportionalGlyphs, now.proportionalGlyphs, glyphs);
    clipAppended(buffers.firstLigatureGlyphs, armed.firstLigatureGlyphs, now.firstLigatureGlyphs, glyphs);
    clipAppended(buffers.colorGlyphs, armed.colorGlyphs, now.colorGlyphs, glyphs);
    clipAppended(buffers.secondLigatureGlyphs, armed.secondLigatureGlyphs, now.secondLigatureGlyphs, glyphs);
    clipAppended(buffers.sizedGlyphs, armed.sizedGlyphs, now.sizedGlyphs, glyphs);
    clipAppended(buffers.decorations, armed.decorations, now.decorations,
        [&](DecorationInstance& band) { clipRectangle(band.bandMin, band.bandMax, window); });
    const auto rectangles = [&](OverlayInstance& overlay) { clipRectangle(overlay.rectMin, overlay.rectMax, window); };
    clipAppended(buffers.overlays, armed.overlays, now.overlays, rectangles);
    clipAppended(buffers.boxFills, armed.boxFills, now.boxFills, rectangles);
}

} // namespace Halcyrune::Rendering
