/*
 * Turns a text-size request and the place of one cell into the numbers its block is drawn from:
 * the rows it spans, its top-left corner in pixels, the fraction its text shrinks to and the shift
 * that aligns the shrunk text.
 */
#include "rendering/SizedBlockGeometry.h"

#include <algorithm>

#include "rendering/FrameRecords.h"

namespace Halcyrune::Rendering {

namespace {

constexpr std::uint8_t alignEnd = 1; // right, or bottom
constexpr std::uint8_t alignCentre = 2;

float alignmentFactor(std::uint8_t alignment)
{
    return alignment == alignEnd ? 1.0f : alignment == alignCentre ? 0.5f : 0.0f;
}

} // namespace

float sizedFraction(const TextSizeSpec& sizeRecord)
{
    if (sizeRecord.numerator == 0 || sizeRecord.numerator >= sizeRecord.denominator)
        return 1;
    return float(sizeRecord.numerator) / float(sizeRecord.denominator);
}

float horizontalAlignmentFactor(const TextSizeSpec& sizeRecord)
{
    return alignmentFactor(sizeRecord.horizontalAlign);
}

float verticalAlignmentFactor(const TextSizeSpec& sizeRecord)
{
    return alignmentFactor(sizeRecord.verticalAlign);
}

SizedBlockGeometry sizedBlockGeometry(const BuildInputs& inputs, const TextSizeSpec& sizeRecord, const SizedBlockPlace& place)
{
    const CellMetrics& metrics = inputs.cellMetrics;
    SizedBlockGeometry block;
    block.scale = std::max<std::int32_t>(sizeRecord.scale, 1);
    // A stored row outside the block is pulled to its nearest row. The scale was raised to at
    // least 1 above, so the upper bound is never below 0, which clamp needs.
    block.rowInBlock = std::clamp(place.sizedRunRow, 0, block.scale - 1);
    block.vertical = float(block.scale);
    // Normal-sized text on a double-height line is a block of the line's two rows.
    const bool doubleHeight = isDoubleHeight(place.lineAttribute);
    if (block.scale == 1 && doubleHeight) {
        block.vertical = 2;
        block.rowInBlock = place.lineAttribute == LineAttribute::doubleHeightBottom ? 1 : 0;
    }
    block.firstRow = place.row - block.rowInBlock;
    block.origin = {float(place.column) * metrics.cellWidth + inputs.gridOrigin.x,
        float(block.firstRow) * metrics.cellHeight + inputs.gridOrigin.y};
    block.scaleFactor = sizedFraction(sizeRecord);
    const float room = 1 - block.scaleFactor;
    // The room left by the fraction is shared out by the alignment: four cells of 10 pixels at 1/2
    // leave 20 pixels, so end alignment shifts by 20, centre by 10 and the default by 0.
    block.offset = {place.widthCells * metrics.cellWidth * room * horizontalAlignmentFactor(sizeRecord),
        float(block.scale) * metrics.cellHeight * room * verticalAlignmentFactor(sizeRecord)};
    block.decorationStretch = float(block.scale) * place.horizontalScale;
    return block;
}

} // namespace Halcyrune::Rendering
