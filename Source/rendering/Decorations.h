#pragma once

// The lines a cell draws besides its glyph: the five underline styles, strike-through, overline, the frame
// of framed and encircled text, the ideogram lines and the stress mark. Each line is one band, a rectangle
// in frame pixels, written as a DecorationInstance with a colour and a drawing style; underlines also carry
// the ink of their column and its neighbours (SkipInk.h) so that the decoration pipeline cuts them where
// descenders pass through. The walk decorates a cell after its background and glyph.

#include <atomic>
#include <cstdint>
#include <limits>

#include "rendering/CellWalk.h"
#include "rendering/GlyphEmission.h"
#include "rendering/InstanceRecords.h"
#include "rendering/SkipInk.h"

namespace Halcyrune::Rendering {

// One line before it becomes a record.
struct DecorationBand {
    DecorationSite site = DecorationSite::underline;
    float x0 = 0;
    float x1 = 0;
    float y0 = 0;
    float y1 = 0;
    RGBA color;
    DecorationKind kind = DecorationKind::solid;
    float thickness = 0;
};

// Where records go, and what every record of a build shares.
struct DecorationOutput {
    InstanceList<DecorationInstance> list;
    InstanceCounts& counts;
    float period = 0; // the cell width: the base length of dots, dashes and waves
    SkipInkTapShape tapShape;
};

// Appends one record at the decoration count; it is written only below the capacity, but the count and
// the site set grow either way, so a caller can size its list and build again. With `taps` (a band that
// takes part in skip-ink, with at least one tap present) the record samples their ink over the part of
// the row band [refY, refY + refHeight], for which the glyphs were drawn, that the band covers. Answers
// the record written, or null.
DecorationInstance* emitDecoration(
    const DecorationOutput& output, const DecorationBand& band, float refY, float refHeight, const SkipInkTaps* taps);

// Cells that draw one glyph larger together (the two rows of a double-height line, a block of sized text):
// their decorations are placed in the block and scaled with the glyph.
struct DecorationBlock {
    Vec2 origin; // the block's top-left corner: its first column and its first row
    Vec2 offset; // where a glyph smaller than the block sits inside it
    float scale = 1; // the glyph's share of the block, 1 when it fills it
    float vertical = 1; // how many rows tall the block's glyph is drawn
    float stretch = 1; // how much wider than a cell's its decorations are drawn
    float cells = 1; // the block's width in cells
};

// The grid bands are placed on.
struct DecorationGrid {
    Vec2 origin;
    float cellWidth = 0;
    float cellHeight = 0;
    std::int32_t rows = 0;
    std::int32_t columns = 0;
};

// The cell a band belongs to.
struct DecorationPlace {
    std::int32_t row = 0; // the row being walked
    float cellX0 = 0; // the cell's left edge
    const DecorationBlock* block = nullptr;
};

// The walk's entry for every band: outside a block the band is emitted as it stands. Inside one it is
// moved and scaled into the block; dotted and wavy lines are drawn by one row of the block, solid and
// dashed ones by every row they cross, each its own slice. An empty band is not emitted.
void pushDecoration(const DecorationOutput& output, const DecorationGrid& grid, const DecorationPlace& place,
    const DecorationBand& band, float refY, float refHeight, const SkipInkTaps* taps);

// Whether curly underlines log the metrics behind them (HALCYRUNE_METRICS_LOG set): each form of the walk
// keeps its own switch, read from the environment the first time that form draws a curly underline.
class MetricsLogSwitch {
public:
    bool enabled();

private:
    std::atomic<std::int8_t> m_state {-1}; // -1 not read yet, else 0 or 1
};

// A decorated cell as the walk hands it over.
struct DecorationCell {
    const Cell* cell = nullptr;
    std::int32_t column = 0; // in the grid, before the row's scale
    std::int32_t row = 0;
    std::int32_t rowScale = 1; // 2 on double-width and double-height lines
    LineAttribute lineAttribute = LineAttribute::single;
    RGBA text; // the text colour with its alpha
    float opacity = 1; // the blink opacity, for underlines in a colour of their own
    std::uint32_t style = 0; // the style word of the cell's glyph
    GlyphInkExtent ink; // where the glyph's ink lies, when the glyph step measured it
    const DecorationBlock* block = nullptr; // the sized-text block the cell belongs to, if any
    const LetterExtent* letter = nullptr; // where a row laid out letter by letter places the cell, else null
    // A hyperlink's underline: its style (1 single to 5 dashed; 0 none) and colour. It replaces the cell's
    // own underline when `linkReplacesOwn` is set (a hovered link), else it is drawn only where the cell
    // has none of its own.
    std::uint8_t linkUnderline = 0;
    bool linkReplacesOwn = false;
    RGBA linkUnderlineColor;
    // The colour an own underline that follows the text takes: the text colour before a link recoloured
    // it; null for `text`.
    const RGBA* ownText = nullptr;
    MetricsLogSwitch* metricsLog = nullptr; // the walking form's; none logs nothing
};

// Whether a pen draws any line: an underline of some style, strike-through, overline, a frame or an
// ideogram mark. Concealed text draws none.
constexpr bool decorates(const Pen& pen)
{
    constexpr std::uint16_t lines = std::uint16_t(VT::Attribute::underline) | std::uint16_t(VT::Attribute::strike)
        | std::uint16_t(VT::Attribute::overline) | std::uint16_t(VT::Attribute::framed)
        | std::uint16_t(VT::Attribute::encircled);
    constexpr std::uint8_t marks = PenFields::underlineStyle.mask() | PenFields::ideogram.mask();
    return !pen.flags.contains(VT::Attribute::conceal)
        && (pen.flags.containsAny(lines) || (pen.decoration & marks) != 0);
}

// Emits every line of the cell.
void emitCellDecorations(FrameContext& frame, const DecorationCell& cell);

// The window a BandEdgeCut clips to: pixels, with the column grid of cell records.
struct BandWindow {
    float originX = 0; // where column 0 of cell records lies
    float columnWidth = 1; // the width of one column of cell records
    float left = -std::numeric_limits<float>::infinity();
    float right = std::numeric_limits<float>::infinity();
};

// Clips everything appended to the lists while it lives to the window's left and right edges: cells,
// glyph quads (with their atlas ranges in proportion), decorations, overlays and box fills. A guard made
// without lists is disarmed and does nothing.
class BandEdgeCut {
public:
    BandEdgeCut() = default;
    BandEdgeCut(const InstanceBuffers& buffers, InstanceCounts& counts, const BandWindow& window);
    ~BandEdgeCut();
    BandEdgeCut(const BandEdgeCut&) = delete;
    BandEdgeCut& operator=(const BandEdgeCut&) = delete;

private:
    const InstanceBuffers* m_buffers = nullptr;
    InstanceCounts* m_counts = nullptr;
    InstanceCounts m_armedCounts;
    BandWindow m_window;
};

} // namespace Halcyrune::Rendering
