#pragma once

// Skip-ink: an underline is cut where glyph ink crosses it. Every underline record carries the ink sources
// ("taps") of its own column and of the columns either side, so that a descender spilling over a cell edge
// cuts the neighbour's line too. A tap is the texel rectangle of a column's glyph in the sheet it lives in,
// with the rectangle sampling has to stay inside. The walk keeps the taps of the last column it decorated:
// walking right, each column fetches only its new right neighbour.

#include <cstddef>
#include <cstdint>
#include <span>

#include "rendering/FrameRecords.h"
#include "rendering/GlyphBackend.h"
#include "rendering/InstanceRecords.h"

namespace Halcyrune::Rendering {

struct FrameContext;
struct LigatureRun;

// The ink source of one column; all zero when the column has none.
struct SkipInkTap {
    Vec4 sheetRect; // (u0, v0, u1, v1), texels of the glyph's ink in its sheet
    Vec4 clipRect; // (minU, minV, maxU, maxV): taps stay inside the glyph's slot or strip
    std::uint8_t present = 0;
    std::uint8_t sheet = 0; // a SkipInkSheet
    friend constexpr bool operator==(const SkipInkTap&, const SkipInkTap&) = default;
};

// Which sheet a tap samples, as the decoration record packs it.
namespace SkipInkSheet {
inline constexpr std::uint8_t primaryAtlas = 0;
inline constexpr std::uint8_t ligatureStrip = 2;
inline constexpr std::uint8_t wideAtlas = 4;
} // namespace SkipInkSheet

// The disc of taps every underline of a build is sampled with: its radius in taps and the texel step
// between taps.
struct SkipInkTapShape {
    float radius = 1;
    Vec2 step;
    friend constexpr bool operator==(const SkipInkTapShape&, const SkipInkTapShape&) = default;
};

// The disc grows with the metrics' skip-ink radius, up to 8 taps; an unusable radius samples one tap.
SkipInkTapShape skipInkTapShape(const CellMetrics& metrics);

// The taps of a column and of its two neighbours.
struct SkipInkTaps {
    SkipInkTap left; // column - 1
    SkipInkTap current;
    SkipInkTap right; // column + 1

    bool any() const { return left.present || current.present || right.present; }
};

// The skip-ink state of one walk.
struct SkipInkState {
    SkipInkTapShape shape;
    SkipInkTaps taps;
    std::int32_t row = -1;
    std::int32_t column = -2; // the column the taps were last fetched for; -2 none
};

// Brings the taps to `column` of `row`: one step right of the last column shifts them and fetches only
// the right neighbour, anything else fetches all three. `fetch(column)` gives one column's tap.
template <typename Fetch>
const SkipInkTaps& advanceSkipInkTaps(SkipInkState& state, std::int32_t row, std::int32_t column, Fetch&& fetch)
{
    SkipInkTaps& taps = state.taps;
    if (state.row == row && column == state.column + 1) {
        taps.left = taps.current;
        taps.current = taps.right;
        taps.right = fetch(column + 1);
    } else {
        taps.left = fetch(column - 1);
        taps.current = fetch(column);
        taps.right = fetch(column + 1);
    }
    state.row = row;
    state.column = column;
    return taps;
}

// The row a walk takes taps from.
struct SkipInkRow {
    std::int32_t row = 0;
    std::size_t base = 0; // index of the row's first cell in the inputs' cells
    bool doubleSize = false; // a double-width or double-height line
    std::uint32_t style = 0; // the style word of the decorated cell's glyph
    const LetterExtent* extents = nullptr; // the row's letter extents under letter layout, else null
    // The row's shaped runs, a column each; empty when it has none.
    std::span<const LigatureRun> runs;
    // Taps already known for some columns, with a claim byte per column; both empty when none are.
    std::span<const SkipInkTap> claimedTaps;
    std::span<const std::uint8_t> claims;
};

// The taps of a decorated cell (none when skip-ink is off or the mono atlas allocates no slots). A cell
// of a scaled block has only its own tap, and the next cell fetches all three again.
const SkipInkTaps& skipInkTapsOfCell(FrameContext& frame, const SkipInkRow& row, std::int32_t column, bool inBlock);

// Whether the frame cuts underlines at all: skip-ink is on and the walk allocates mono slots.
bool skipInkActive(const FrameContext& frame);

// The tap of one column of the row: a claimed tap, the image of the shaped run drawn over the column, the
// wide atlas's for double-width characters on
// single-size lines, else the glyph's mono slot. Columns outside the row have none.
SkipInkTap skipInkTapAt(const FrameContext& frame, const SkipInkRow& row, std::int32_t column);

// The column's part of the image of the shaped run drawn over it, in the ligature sheet, cut to the row
// band of the image's slot; the whole image bounds the taps.
SkipInkTap stripSkipInkTap(
    const BuildInputs& inputs, const LigatureRun& run, std::int32_t column, const CellMetrics& metrics);

// The mono slot of the column's glyph, allocated and drawn when it is not there yet. Blank, concealed,
// double-width and colour cells have none; a glyph that cannot be drawn leaves no key behind and no tap.
// Under letter layout (`extents` not null) the rectangle is the letter's part of the slot.
SkipInkTap resolveSkipInkTap(const BuildInputs& inputs, const GlyphBackend& backend, const MonoAtlasBinding& binding,
    std::size_t rowBase, std::int32_t column, std::uint32_t style, const LetterExtent* extents);

// The wide-atlas slot of a double-width character's lead column, narrowed to the lead's letter, under the
// key the walk draws wide glyphs with (`sheetSelector` is the mono binding's). Only under letter layout and
// with a backend that draws into wide slots itself; empty otherwise.
SkipInkTap wideSkipInkTap(const BuildInputs& inputs, const GlyphBackend& backend, const WideAtlasBinding& binding,
    std::uint8_t sheetSelector, std::uint32_t style, std::size_t rowBase, std::int32_t column,
    const LetterExtent* extents);

} // namespace Halcyrune::Rendering
