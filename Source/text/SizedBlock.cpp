/*
 * Works out how many columns a grapheme cluster takes and whether it shows as emoji, and writes
 * multi-cell blocks into a grid. gridGraphemeAt finds the end of a cluster and leaves the
 * measuring to clusterPresentation, which starts from baseColumns. writeSizedBlock is independent
 * of them: its caller supplies the width and height.
 */
#include "text/SizedBlock.h"

#include "text/CellGrid.h"
#include "text/GraphemeBreak.h"

namespace Halcyrune::Screen {

namespace {

constexpr std::uint32_t variationText = 0xFE0E;
constexpr std::uint32_t variationEmoji = 0xFE0F;
constexpr std::uint32_t combiningKeycap = 0x20E3;
constexpr std::uint8_t extendedPictographic = 0x80;

constexpr std::uint16_t cellOnlyFlags = static_cast<std::uint16_t>(VT::Attribute::multicellLead)
                                        | static_cast<std::uint16_t>(VT::Attribute::multicellContinuation);

} // namespace

int baseColumns(std::uint32_t codePoint, Unicode::Width::AmbiguousWidth ambiguous)
{
    if (codePoint < 0xA1)
        return 1;
    const int widthClass = Unicode::widthByte(codePoint) & 3;
    // Class 3 marks ambiguous width, and the setting's numeric value is used directly as the
    // column count.
    if (widthClass == 3)
        return static_cast<int>(ambiguous);
    return widthClass;
}

// An empty cluster yields the defaults, one column and no emoji.
GridGrapheme clusterPresentation(std::span<const std::uint32_t> cluster, Unicode::Width::AmbiguousWidth ambiguous)
{
    GridGrapheme result;
    result.end = cluster.size();
    if (cluster.empty())
        return result;
    const std::uint32_t base = cluster[0];
    int width = baseColumns(base, ambiguous);
    bool emoji = Unicode::Width::isEmojiPresentation(base);
    if (cluster.size() > 1) {
        if (base >= 0xA9 && (Unicode::unicodePropsOf(base) & extendedPictographic) != 0) {
            for (std::size_t i = 1; i < cluster.size(); ++i) {
                if (cluster[i] == variationEmoji) {
                    emoji = true;
                    width = 2;
                } else if (cluster[i] == variationText) {
                    // The text selector changes the presentation but leaves the width alone, so a
                    // base that is two columns wide stays so.
                    emoji = false;
                }
            }
        } else if (Unicode::isKeycapBase(base)) {
            for (std::size_t i = 1; i < cluster.size(); ++i)
                if (cluster[i] == combiningKeycap) {
                    emoji = true;
                    width = 2;
                }
        }
    }
    // A base of width 0, such as a lone combining mark, still takes one column.
    result.columns = width >= 2 ? 2 : 1;
    result.emoji = emoji;
    return result;
}

GridGrapheme gridGraphemeAt(std::span<const std::uint32_t> text, std::size_t index,
                            Unicode::Width::AmbiguousWidth ambiguous)
{
    Unicode::GraphemeState state;
    Unicode::graphemeStateReset(state, text[index]);
    std::size_t end = index + 1;
    while (end < text.size() && Unicode::graphemeExtends(state, text[end - 1], text[end]))
        ++end;
    GridGrapheme result = clusterPresentation(text.subspan(index, end - index), ambiguous);
    // clusterPresentation counts from the start of its subspan, so both ends are set again as
    // positions in text. A cluster of two at index 5 ends at 7, not 2.
    result.start = index;
    result.end = end;
    return result;
}

bool writeSizedBlock(CellGrid& grid, int row, int column, int width, int height, std::uint32_t codePoint,
                     const Pen& pen, std::uint32_t slot, const Cell& blank, std::uint16_t linkID)
{
    // The sums are made in long long so that large arguments cannot overflow int, and the limit on
    // width keeps the row inside the band array.
    if (row < 0 || column < 0 || width < 2 || height <= 0 || width > maximumGridColumns
        || static_cast<long long>(row) + height > grid.rowCount
        || static_cast<long long>(column) + width > grid.columnCount)
        return false;
    Cell lead {codePoint, pen, 0, linkID, 0};
    // Multicell bits in the caller's pen are removed, so each cell ends up with exactly one of the
    // two.
    lead.pen.flags = AttributeSet::fromRaw(static_cast<std::uint16_t>(pen.flags.raw() & ~cellOnlyFlags));
    PenFields::textSizeSlot.set(lead.pen.sizing, slot);
    // Copied after the slot is set but before the lead bit, so continuation cells share the slot
    // without being marked as leads.
    Cell continuation = lead;
    continuation.codePoint = 0;
    lead.pen.flags.insert(VT::Attribute::multicellLead);
    continuation.pen.flags.insert(VT::Attribute::multicellContinuation);

    Cell band[maximumGridColumns];
    for (int b = 0; b < height; ++b) {
        // The bands differ only in this number. The field has three bits, which hold bands 0 to 7.
        PenFields::blockRow.set(lead.pen.face, static_cast<unsigned>(b));
        PenFields::blockRow.set(continuation.pen.face, static_cast<unsigned>(b));
        band[0] = lead;
        fillCells(band + 1, width - 1, continuation);
        grid.writeRunRow(row + b, column, RowView(band, static_cast<std::size_t>(width)), blank);
    }
    return true;
}

} // namespace Halcyrune::Screen
