/*
 * Turns the overlay inputs of a frame into a flat list of records in painting order.
 * assembleOverlays runs the emit functions over one shared OverlaySink, so the order of those
 * calls is the stacking order. Tiers given as column spans go through SpanPlacer first, which
 * settles clipping, double-sized lines and rows laid out letter by letter, so the quad builders
 * need only plain cell arithmetic. The inputs are held by reference and never changed, so they
 * must stay alive for the whole call.
 */
#include "rendering/Overlays.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "rendering/ColorResolution.h"
#include "rendering/CursorQuad.h"
#include "rendering/HighlightSpans.h"
#include "rendering/PasswordLock.h"
#include "rendering/PromptMarks.h"
#include "rendering/SearchPills.h"

namespace Halcyrune::Rendering {

namespace {

constexpr float guideAlpha = 0.3f;
constexpr int bracketQuadsPerRow = 6;
constexpr int lockQuads = 2;

// Appends records at index count, writing only those inside the span.
class OverlaySink {
public:
    explicit OverlaySink(std::span<OverlayInstance> out)
        : m_out(out)
    {
    }

    int count() const { return m_count; }

    void emit(const OverlayInstance& record)
    {
        // Counting goes on once the span is full, so a call with a short or empty span still
        // yields the number of records to make room for.
        if (std::size_t(m_count) < m_out.size())
            m_out[std::size_t(m_count)] = record;
        ++m_count;
    }

    void emit(const OverlayQuad& quad, float ringWidth) { emit(recordOf(quad, ringWidth)); }

    // The ring width comes from the caller and not from the quad: the veil, the guide and the span
    // tiers pass 0 and are filled, while prompt marks, the cursor and the lock pass the quad's
    // own.
    static OverlayInstance recordOf(const OverlayQuad& quad, float ringWidth)
    {
        OverlayInstance record;
        record.rectMin = {quad.x0, quad.y0};
        record.rectMax = {quad.x1, quad.y1};
        record.color = quad.color;
        record.cornerRadius = quad.cornerRadius;
        record.ringWidth = ringWidth;
        record.shape = shapeCode(OverlayShape::rectangle);
        return record;
    }

private:
    std::span<OverlayInstance> m_out;
    int m_count = 0;
};

RGBA unitColor(const PaletteRGB& color, float alpha)
{
    return {cursorChannel(color.red), cursorChannel(color.green), cursorChannel(color.blue), alpha};
}

// Scales 16 bits to 8, rounding to nearest by adding half the divisor first: 128 gives 0, 129
// gives 1 and 65535 gives 255. The largest product still fits 32 bits.
std::uint8_t narrowChannel(std::uint16_t channel)
{
    return std::uint8_t((std::uint32_t(channel) * 255u + 32768u) / 65535u);
}

// The focused pill's ring: the default background packed red high.
std::uint32_t packedRingColor(const TermPalette* palette)
{
    if (!palette)
        return 0;
    const PaletteRGB& color = palette->defaultBackground;
    return std::uint32_t(narrowChannel(color.red)) * 65536u + std::uint32_t(narrowChannel(color.green)) * 256u
        + narrowChannel(color.blue);
}

// Where the quad builders put a span horizontally: cell columns first to last at `cellWidth` from
// `originX`, which for a row laid out letter by letter is one cell exactly as wide as the letters.
struct SpanPlacement {
    int row = 0;
    int first = 0;
    int last = 0;
    float cellWidth = 0;
    float originX = 0;
};

// Settles where a span lands before any quad is built, so that each span tier treats clipping and
// unusual rows alike.
class SpanPlacer {
public:
    explicit SpanPlacer(const OverlayAssemblyInputs& inputs)
        : m_inputs(inputs)
    {
    }

    // Guards the indexing done by extent(): the row must lie in the grid, the table must hold rows
    // × columns extents and the row's flag must be set. Callers may pass a row they have not
    // checked.
    bool letterRow(int row) const
    {
        const OverlayAssemblyInputs& in = m_inputs;
        return in.columns > 0 && row >= 0 && row < in.rows
            && in.letterExtents.size() >= std::size_t(in.rows) * std::size_t(in.columns)
            && std::size_t(row) < in.letterRowFlags.size() && in.letterRowFlags[std::size_t(row)] != 0;
    }

    // Does no checking of its own: call it only where letterRow(row) holds, with a column from 0
    // to columns - 1. The table is stored row after row.
    const LetterExtent& extent(int row, int column) const
    {
        return m_inputs.letterExtents[std::size_t(row) * std::size_t(m_inputs.columns) + std::size_t(column)];
    }

    std::optional<SpanPlacement> place(const SelectionRowSpan& span) const
    {
        const OverlayAssemblyInputs& in = m_inputs;
        if (span.row < 0 || span.row >= in.rows)
            return std::nullopt;
        if (letterRow(span.row)) {
            const int first = std::clamp(span.firstColumn, 0, in.columns - 1);
            const int last = std::clamp(span.lastColumn, 0, in.columns - 1);
            if (last < first)
                return std::nullopt;
            const float x0 = extent(span.row, first).x;
            const float x1 = extent(span.row, last).x + extent(span.row, last).width;
            // Written as a negation so that a NaN extent is dropped along with a run of no width.
            if (!(x1 > x0))
                return std::nullopt;
            // The run becomes one cell at column 0, with the origin moved to its left edge, so the
            // builders' formula gives the same edges back. Letters from 30 to 75 with originX 10
            // become a cell 45 wide at 40, ending at 85.
            return SpanPlacement {span.row, 0, 0, x1 - x0, x0 + in.originX};
        }
        // A double-sized line holds half the columns, each twice as wide. With 80 columns of 10
        // pixels the last column is capped at 39, and column 3 starts 60 pixels from the origin.
        const int scale = in.lineAttributes && isDoubleSized(in.lineAttributes[span.row]) ? 2 : 1;
        const int first = std::max(span.firstColumn, 0);
        const int last = std::min(span.lastColumn, in.columns / scale - 1);
        if (last < first)
            return std::nullopt;
        return SpanPlacement {span.row, first, last, in.cellWidth * float(scale), in.originX};
    }

private:
    const OverlayAssemblyInputs& m_inputs;
};

void emitVeilAndGuide(const OverlayAssemblyInputs& in, OverlaySink& sink)
{
    if (in.veilAlpha > 0) {
        OverlayQuad veil;
        veil.x1 = in.frameWidth;
        veil.y1 = in.frameHeight;
        veil.color = unitColor(in.defaultTextColor, in.veilAlpha);
        sink.emit(veil, 0);
    }
    if (in.rightEdgeGuide && in.frameWidth > 0) {
        const float x = float(in.columns) * in.cellWidth + in.originX;
        // The guide needs more than one cell of free width to the right of the grid. With 80
        // columns of 10 pixels from originX 5, x is 805: a frame 815 wide gets no guide, one 816
        // wide does.
        if (in.cellWidth < in.frameWidth - x) {
            OverlayQuad guide;
            guide.x0 = x;
            // A line width of 0.4 rounds to 0 and is raised to 1, so the guide cannot vanish.
            guide.x1 = x + std::max(1.0f, std::round(in.guideLineWidth));
            guide.y1 = in.frameHeight;
            guide.color = unitColor(in.defaultTextColor, guideAlpha);
            sink.emit(guide, 0);
        }
    }
}

void emitSearchMatches(const OverlayAssemblyInputs& in, const SpanPlacer& placer, OverlaySink& sink)
{
    const FrameFaceMetrics& metrics = in.faceMetrics;
    // Worked out once and used for both kinds of match, so their pills share the same insets.
    const SearchPillInsets insets = searchPillInsets(in.cellHeight, in.referenceCellHeight, metrics.metricScale,
        metrics.face.ascender, metrics.face.halfLineSpacing, metrics.textHeightA, metrics.textHeightB);
    for (const SelectionRowSpan& span : in.otherSearchMatches) {
        const std::optional<SpanPlacement> p = placer.place(span);
        OverlayQuad quad;
        if (p
            && otherSearchMatchQuadAtVisibleRow(
                p->row, p->first, p->last, p->cellWidth, in.cellHeight, p->originX, in.originY, insets, quad))
            sink.emit(quad, 0);
    }
    // Returning here skips only the focused pill, which is why it has to stay the last part of
    // this function.
    if (!(in.focusedSearchMatchColor.alpha > 0))
        return;
    // Age and ring colour belong to the frame, not to a span, so a match that covers several rows
    // has the same scale on each.
    const float scale = focusedPillScale(in.focusedMatchAge);
    const std::uint32_t ring = packedRingColor(in.palette);
    for (const SelectionRowSpan& span : in.focusedSearchMatches) {
        const std::optional<SpanPlacement> p = placer.place(span);
        if (!p)
            continue;
        // The pill record takes pixel edges, so the placement is resolved here. On a letter row
        // first and last are both 0, and the same formula yields the run's edges.
        const float x0 = float(p->first) * p->cellWidth + p->originX;
        const float x1 = (float(p->last) + 1) * p->cellWidth + p->originX;
        const float rowTop = float(p->row) * in.cellHeight + in.originY;
        sink.emit(
            focusedSearchPillRecord(x0, x1, rowTop, in.cellHeight, insets, scale, in.focusedSearchMatchColor, ring));
    }
}

using SpanQuadBuilder = bool (*)(int, int, int, float, float, float, float, OverlayQuad&);

// The builder takes three ints and then four floats, so a swapped pair would still compile. No
// colour is passed; setting it is up to the builder, which can also answer false to leave the span
// out.
void emitSpans(const OverlayAssemblyInputs& in, const SpanPlacer& placer, std::span<const SelectionRowSpan> spans,
    SpanQuadBuilder build, OverlaySink& sink)
{
    for (const SelectionRowSpan& span : spans) {
        const std::optional<SpanPlacement> p = placer.place(span);
        OverlayQuad quad;
        if (p && build(p->row, p->first, p->last, p->cellWidth, in.cellHeight, p->originX, in.originY, quad))
            sink.emit(quad, 0);
    }
}

void emitSelection(const OverlayAssemblyInputs& in, const SpanPlacer& placer, OverlaySink& sink)
{
    // Placement is the only filter here, as cellSpanQuad cannot refuse a span. Note that it takes
    // the columns before the row, unlike the builders used by emitSpans.
    for (const SelectionRowSpan& span : in.selection)
        if (const std::optional<SpanPlacement> p = placer.place(span))
            sink.emit(cellSpanQuad(p->first, p->last, p->row, p->cellWidth, in.cellHeight, p->originX, in.originY,
                          in.selectionColor),
                0);
}

void emitPromptMarks(const OverlayAssemblyInputs& in, OverlaySink& sink)
{
    if (!in.rowMarks || !(in.faceMetrics.face.pixelSize > 0) || in.rows <= 0 || in.columns <= 0 || !in.palette)
        return;
    // The bitmap face is drawn at whole multiples of its own cell, so the cell is its own reference.
    const double reference = in.bitmapFace ? double(in.cellHeight) : double(in.referenceCellHeight);
    PromptMarkParameters parameters = promptMarkParametersForPadding(*in.palette, in.columns, in.rows, in.cellWidth,
        in.cellHeight, in.originX, in.originY, in.frameWidth, reference, in.faceMetrics.face);
    // Must come after the parameters are built, which would overwrite it, and before the geometry
    // is resolved from them. The bitmap face keeps the scale it was given.
    if (!in.bitmapFace && in.faceMetrics.metricScale > 0)
        parameters.metricScale = in.faceMetrics.metricScale;
    // Resolved once for the frame; only the row and the kind of mark differ between the calls in
    // the loop.
    const PromptMarkGeometry geometry = resolvePromptMarkGeometry(parameters);
    if (geometry.quadCount < 1)
        return;
    OverlayQuad quads[bracketQuadsPerRow];
    for (int row = 0; row < in.rows; ++row) {
        const std::uint8_t mark = in.rowMarks[row];
        if (!(mark & promptMarkBit))
            continue;
        const bool secondKind = (mark & secondKindMarkBit) != 0;
        const int count = buildPromptMarkBrackets(parameters, geometry, row, secondKind, quads);
        for (int i = 0; i < count; ++i) {
            // The second kind keeps the colour its builder chose, whatever the override says.
            if (!secondKind && in.promptMarkColor.alpha != 0)
                quads[i].color = in.promptMarkColor;
            sink.emit(quads[i], quads[i].ringWidth);
        }
    }
}

// Starts from the ordinary grid and, on a letter row, rewrites the parameters so that the letter
// under the cursor is the whole grid.
CursorQuadParameters cursorParameters(const OverlayAssemblyInputs& in, const SpanPlacer& placer)
{
    const CursorRenderState& cursor = in.cursor;
    CursorQuadParameters p
        = cursorQuadParameters(cursor, in.rows, in.columns, in.cellWidth, in.cellHeight, in.originX, in.originY);
    p.referenceCellHeight = in.referenceCellHeight;
    p.insetBase = in.cursorInsetBase;
    p.caretAspectRatio = in.caretAspectRatio;
    p.caretPixelGrid = in.caretPixelGrid;
    if (!placer.letterRow(cursor.row))
        return p;

    // One cell as wide as the letter under the cursor.
    const int last = in.columns - 1;
    float x = 0;
    float width = 0;
    if (cursor.fractionalPosition) {
        const float whole = std::floor(cursor.fractionalColumn);
        // The range is checked while the value is still a float, since converting one too large
        // for an int is undefined. In 80 columns 93.2 gives 79, 12.75 gives 12 and -0.5 gives 0.
        const int column = whole >= float(last) ? last : whole > 0 ? int(whole) : 0;
        const LetterExtent& letter = placer.extent(cursor.row, column);
        // The fraction moves the cursor across the letter's own width: column 12.75 over a letter
        // at x 100, 8 wide, gives 106.
        x = letter.x + (cursor.fractionalColumn - whole) * letter.width;
        width = letter.width;
    } else {
        const LetterExtent& letter = placer.extent(cursor.row, std::clamp(cursor.column, 0, last));
        x = letter.x;
        width = letter.width;
    }
    // The position now lies wholly in originX, so column, fraction and double width are cleared to
    // leave nothing to add to it.
    p.column = 0;
    p.columns = 1;
    p.widthInCells = 1;
    p.doubleWidth = false;
    p.fractionalColumn = 0;
    // A letter without width keeps the ordinary cell width.
    if (width > 0)
        p.cellWidth = width;
    p.originX = in.originX + x;
    return p;
}

// A snapped caret's opacity as the toolkit draws it: 16 bits, then the high byte.
float toolkitCaretAlpha(float alpha)
{
    // A NaN alpha fails this comparison as well and gives 0.
    if (!(alpha >= 0))
        return 0;
    // An alpha of 0.5 becomes 32768, whose high byte is 128, so the result is 128 / 255, about
    // 0.502. An alpha of 1 stays 1.
    return std::floor((std::min(alpha, 1.0f) * 65535 + 0.5f) / 256) / 255;
}

void emitCursor(const OverlayAssemblyInputs& in, const SpanPlacer& placer, OverlaySink& sink)
{
    const CursorRenderState& cursor = in.cursor;
    // A cursor on the status row is left out, as is one with a negative row.
    if (cursor.row < 0 || (in.statusRowPresent && cursor.row == in.rows - 1))
        return;
    OverlayQuad quad;
    if (!buildCursorQuad(cursorParameters(in, placer), quad))
        return;
    // The record is made by hand because its shape and alpha may still change; the sink stores a
    // copy.
    OverlayInstance record = OverlaySink::recordOf(quad, quad.ringWidth);
    if (in.caretPixelGrid >= 1 && cursor.shape == CursorShape::Bar && cursor.focused) {
        record.shape = shapeCode(OverlayShape::toolkitCaret);
        record.color.alpha = toolkitCaretAlpha(record.color.alpha);
    }
    sink.emit(record);
}

void emitPasswordLock(const OverlayAssemblyInputs& in, OverlaySink& sink)
{
    if (!in.passwordLockEnabled || !in.passwordEntry || !in.palette || in.columns < 1 || in.rows < 1)
        return;
    PasswordLockParameters parameters;
    parameters.columns = in.columns;
    parameters.rows = in.rows;
    parameters.cellWidth = in.cellWidth;
    parameters.cellHeight = in.cellHeight;
    parameters.originX = in.originX;
    parameters.originY = in.originY;
    parameters.cursorRow = in.cursor.row;
    parameters.cursorColumn = in.cursor.column;
    parameters.foreground = unitColor(in.palette->defaultForeground, 1);
    parameters.background = unitColor(in.palette->defaultBackground, 1);
    OverlayQuad quads[lockQuads];
    // Room for the lock is not tested here: an invalid geometry makes the builder answer 0, and
    // the loop does not run.
    const int count = buildPasswordLockQuads(parameters, resolvePasswordLockGeometry(parameters), quads);
    for (int i = 0; i < count; ++i)
        sink.emit(quads[i], quads[i].ringWidth);
}

} // namespace

int assembleOverlays(const OverlayAssemblyInputs& inputs, std::span<OverlayInstance> out)
{
    OverlaySink sink(out);
    const SpanPlacer placer(inputs);
    emitVeilAndGuide(inputs, sink);
    emitSearchMatches(inputs, placer, sink);
    emitSpans(inputs, placer, inputs.hiliteRegions, &hiliteRegionQuadAtVisibleRow, sink);
    emitSpans(inputs, placer, inputs.triggerHighlights, &triggerHighlightQuadAtVisibleRow, sink);
    emitSelection(inputs, placer, sink);
    emitPromptMarks(inputs, sink);
    emitCursor(inputs, placer, sink);
    emitPasswordLock(inputs, sink);
    return sink.count();
}

} // namespace Halcyrune::Rendering
