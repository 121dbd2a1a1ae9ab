#pragma once

// A row's cells as the ligature shaper sees them, and, per cell, where its piece of a shaped run lies in
// the ligature sheet. The cell walk distils each row into ligature cells, hands them to its backend's row
// shaper and draws every cell whose run entry has a cell count from the sheet instead of its own glyph.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "rendering/GlyphBackend.h"
#include "rendering/GlyphSlotCache.h"
#include "rendering/GlyphSlotGeometry.h"
#include "rendering/ShapedCellCache.h"
#include "text/Cell.h"

namespace Halcyrune::Rendering {

// One grid cell: the code point to shape (0 when the cell takes no part; a never-written cell is a space)
// and the pen's style word. Cells shape together only while their style words are equal.
struct LigatureCell {
    std::uint32_t codePoint = 0;
    std::uint32_t style = 0;
    std::uint32_t luminance = 0; // the walk's own word; shaping neither writes nor reads it
};

static_assert(sizeof(LigatureCell) == 12);

// The style word: what of the pen may change how a run of text is shaped or drawn.
namespace LigatureStyle {
inline constexpr std::uint32_t bold = 0x1;
inline constexpr int weightShift = 1; // 3 bits, SGR 1:N
inline constexpr std::uint32_t superscript = 0x10;
inline constexpr std::uint32_t subscript = 0x20;
inline constexpr int fontShift = 6; // 2 bits
inline constexpr std::uint32_t proportional = 0x100;
inline constexpr int textSizeSlotShift = 9; // 4 bits
inline constexpr int sizedRunRowShift = 13; // 3 bits
} // namespace LigatureStyle

std::uint32_t ligatureStyleWord(const Pen& pen);

// The weight a run is shaped and drawn with: 7 for bold text, else the configured weight.
constexpr std::uint32_t ligatureWeightCode(std::uint32_t style)
{
    return (style & LigatureStyle::bold) != 0 ? 7 : 0;
}

// The ASCII characters from which programming fonts make ligatures.
inline constexpr std::string_view ligatureProneCharacters = "!#%&*+-./:;<=>?@\\^_|~";
static_assert(ligatureProneCharacters.size() == 21);

inline constexpr std::array<bool, 128> ligatureProneTable = [] {
    std::array<bool, 128> table {};
    for (char c : ligatureProneCharacters)
        table[std::size_t(c)] = true;
    return table;
}();

constexpr bool isLigatureProne(std::uint32_t codePoint)
{
    return codePoint < ligatureProneTable.size() && ligatureProneTable[codePoint];
}

// Whether a row holds a character from which a ligature may start: one of the operator characters, or
// with printableAscii any of U+0021 to U+007E.
bool rowMayFormLigatures(std::span<const Cell> cells, LigatureTrigger trigger);

// A slot of the ligature sheet: its rectangle in sheet pixels, and whether the slot exists.
struct LigatureSlotRect {
    AtlasRect rect;
    bool valid = false;
    friend bool operator==(const LigatureSlotRect&, const LigatureSlotRect&) = default;
};

// Where one cell's piece of a shaped run lies. Every field but the cell count is meaningful only when the
// count is above 0; a count of 0 means the cell is drawn on its own.
struct LigatureRun {
    LigatureSlotRect slot;
    float drawnWidth = 0; // the run image's width in the slot: 2 × padding + the run's cells + 1, at most the slot
    float leftClip = 0; // the padding, when the image holds letters of the run's left context
    float rightClip = 0; // what lies right of the run's last cell, when the image holds right context
    float slotWidth = 0;
    OwnedInk ink; // this cell's ink in the image, from the slot's left edge
    bool hasInk = false;
    ShapedCell answer {0, 0, 1}; // the glyph that shaping gave this cell, when known
    bool hasAnswer = false;
    InkRows inkRows; // the rows of the slot holding ink
    std::int32_t firstColumn = 0;
    std::uint32_t cellCount = 0;
};

// Turns a row's cells into shaping input: printable ASCII keeps its code point, a never-written cell becomes
// a space, and everything that must keep its own glyph (italic, concealed, wide and sized cells, clusters,
// emoji presentation, other code points) becomes 0. Covers as many cells as both spans hold; a row without
// cells zeroes every output.
void distilLigatureRow(std::span<const Cell> cells, std::span<LigatureCell> out);

// The row shaper of a backend without a ligature sheet: no run is shaped.
void declineLigatureShaping(void* context, std::span<const LigatureCell> cells, float originX, float cellWidth,
    GlyphPass pass, std::span<LigatureRun> runs);

} // namespace Halcyrune::Rendering
