/*
 * Reduces a row of terminal cells to the code points and style words that ligature shaping works
 * on. distilLigatureRow lets a cell through only if its flags allow it to share a glyph with its
 * neighbours, and packs the pen fields into one word with ligatureStyleWord, so that a run can be
 * cut by comparing two integers. rowMayFormLigatures tests the raw cells, and
 * declineLigatureShaping answers for a backend that shapes nothing.
 */
#include "rendering/LigatureRuns.h"

#include <algorithm>

namespace Halcyrune::Rendering {

namespace {

using VT::Attribute;

constexpr std::uint16_t flagBits(std::initializer_list<Attribute> attributes)
{
    std::uint16_t bits = 0;
    for (Attribute attribute : attributes)
        bits = static_cast<std::uint16_t>(bits | static_cast<std::uint16_t>(attribute));
    return bits;
}

// Cells that keep their own glyph even when they hold printable ASCII.
constexpr std::uint16_t ownGlyphFlags = flagBits({Attribute::italic, Attribute::conceal, Attribute::multicellLead,
    Attribute::multicellContinuation, Attribute::presentationOverride, Attribute::emojiPresentation});
// A never-written cell is a blank unless it belongs to a wide character or an emoji.
constexpr std::uint16_t ownBlankFlags
    = flagBits({Attribute::multicellLead, Attribute::multicellContinuation, Attribute::emojiPresentation});

static_assert(ownGlyphFlags == 0xF44 && ownBlankFlags == 0xB00);

} // namespace

std::uint32_t ligatureStyleWord(const Pen& pen)
{
    using namespace LigatureStyle;
    std::uint32_t style = pen.flags.contains(Attribute::bold) ? bold : 0;
    // The parts are joined with OR, so each field has to fit the bit width that LigatureStyle
    // gives it: weight 3 and font 1 make 0x6 | 0x40 = 0x46.
    style |= std::uint32_t(PenFields::weight.get(pen.sizing)) << weightShift;
    style |= PenFields::superscript.get(pen.decoration) != 0 ? superscript : 0;
    style |= PenFields::subscript.get(pen.decoration) != 0 ? subscript : 0;
    style |= std::uint32_t(PenFields::font.get(pen.face)) << fontShift;
    style |= PenFields::proportional.get(pen.face) != 0 ? proportional : 0;
    style |= std::uint32_t(PenFields::textSizeSlot.get(pen.sizing)) << textSizeSlotShift;
    style |= std::uint32_t(PenFields::blockRow.get(pen.face)) << sizedRunRowShift;
    return style;
}

void distilLigatureRow(std::span<const Cell> cells, std::span<LigatureCell> out)
{
    // Only a span without data blanks the whole row; otherwise outputs past the shorter span keep
    // what they held.
    if (cells.data() == nullptr) {
        for (LigatureCell& cell : out) {
            cell.codePoint = 0;
            cell.style = 0;
        }
        return;
    }
    const std::size_t count = std::min(cells.size(), out.size());
    for (std::size_t i = 0; i < count; ++i) {
        const Cell& cell = cells[i];
        const std::uint16_t flags = cell.pen.flags.raw();
        std::uint32_t codePoint = 0;
        // A cell with a textRef stays 0 whatever its codePoint holds, which keeps it out of runs
        // and ends a run before it.
        if (cell.textRef == 0) {
            if (cell.codePoint >= 32 && cell.codePoint <= 126 && (flags & ownGlyphFlags) == 0)
                codePoint = cell.codePoint;
            else if (cell.codePoint == 0 && (flags & ownBlankFlags) == 0)
                codePoint = ' ';
        }
        out[i].codePoint = codePoint;
        out[i].style = codePoint != 0 ? ligatureStyleWord(cell.pen) : 0;
    }
}

bool rowMayFormLigatures(std::span<const Cell> cells, LigatureTrigger trigger)
{
    // Flags and textRef are not looked at, so true only means that distilling the row may be
    // worthwhile.
    if (trigger == LigatureTrigger::printableAscii)
        return std::any_of(cells.begin(), cells.end(),
            [](const Cell& cell) { return cell.codePoint >= 0x21 && cell.codePoint <= 0x7E; });
    return std::any_of(cells.begin(), cells.end(), [](const Cell& cell) { return isLigatureProne(cell.codePoint); });
}

void declineLigatureShaping(void*, std::span<const LigatureCell>, float, float, GlyphPass, std::span<LigatureRun> runs)
{
    for (LigatureRun& run : runs)
        run.cellCount = 0;
}

} // namespace Halcyrune::Rendering
