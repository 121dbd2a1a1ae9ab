/*
 * Replaces one cell of a proportional run by an ordinary cell showing a single code point. The
 * function walks left over continuation cells to the run's anchor, resolves the anchor's text and
 * picks the code point by the distance in columns.
 */
#include "rendering/ProportionalGridCells.h"

#include "rendering/SizedTextRun.h"
#include "text/TextStores.h"

namespace Halcyrune::Rendering {

namespace {

constexpr std::uint16_t bit(VT::Attribute attribute)
{
    return static_cast<std::uint16_t>(attribute);
}

unsigned textSizeSlotOf(const Cell& cell)
{
    return PenFields::textSizeSlot.get(cell.pen.sizing);
}

} // namespace

bool gridFaceCellOfProportionalRun(
    const BuildInputs& inputs, std::int64_t rowBase, std::int32_t column, const Cell& cell, Cell& out)
{
    const unsigned slot = textSizeSlotOf(cell);
    if (slot == 0 || !inputs.textSizes || !inputs.cells)
        return false;
    const TextSizeSpec* sizeRecord = inputs.textSizes->specOf(slot);
    if (!sizeRecord || sizeRecord->proportional == 0)
        return false;

    const Cell* row = inputs.cells + rowBase;
    std::int32_t anchorColumn = column;
    if (isMulticellContinuation(cell)) {
        // The loop tests the column before reading the cell, so a row that opens with continuation
        // cells ends at -1 without a read before its start.
        do
            --anchorColumn;
        while (anchorColumn >= 0 && isMulticellContinuation(row[anchorColumn]));
        // A run cut off at the row's start has no anchor to read its text from.
        if (anchorColumn < 0 || textSizeSlotOf(row[anchorColumn]) != slot)
            return false;
    }
    const Cell& anchor = anchorColumn == column ? cell : row[anchorColumn];
    const RunText text = resolveRunText(inputs, anchor);
    const std::uint32_t own = anchor.codePoint;
    // An anchor without resolved text counts as a run of one code point. The span then points at
    // the local `own`.
    const std::span<const std::uint32_t> codePoints = text.count > 0 ? text.codePoints : std::span(&own, 1);
    const auto offset = std::size_t(column - anchorColumn);

    out = cell;
    // With the anchor in column 4, column 6 has offset 2 and takes the third code point.
    out.codePoint = offset < codePoints.size() ? codePoints[offset] : 0;
    out.textRef = 0;
    out.pen.flags = AttributeSet::fromRaw(std::uint16_t(
        cell.pen.flags.raw() & ~(bit(VT::Attribute::multicellLead) | bit(VT::Attribute::multicellContinuation))));
    PenFields::textSizeSlot.set(out.pen.sizing, 0);
    return true;
}

} // namespace Halcyrune::Rendering
