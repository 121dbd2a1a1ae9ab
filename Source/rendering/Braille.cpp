#include "rendering/Braille.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace Halcyrune::Rendering {
namespace {

// Indexed by the style's value.
constexpr std::array<std::string_view, 7> styleNames {
    "regular",
    "outline-6",
    "outline-8",
    "pinpoint-6",
    "pinpoint-8",
    "square",
    "raster",
};
static_assert(std::size_t(BrailleStyle::Raster) + 1 == styleNames.size());

bool isOutline(BrailleStyle style)
{
    return style == BrailleStyle::Outline6 || style == BrailleStyle::Outline8;
}
bool isPinpoint(BrailleStyle style)
{
    return style == BrailleStyle::Pinpoint6 || style == BrailleStyle::Pinpoint8;
}
bool marksBlankDots(BrailleStyle style)
{
    return isOutline(style) || isPinpoint(style);
}
bool hasEightDots(BrailleStyle style)
{
    return style == BrailleStyle::Outline8 || style == BrailleStyle::Pinpoint8;
}
bool isRound(BrailleStyle style)
{
    return style != BrailleStyle::Square && style != BrailleStyle::Raster;
}

// The side of a square dot: three quarters of the smaller pitch for the square style, half the column
// pitch for the others, never more than the smaller pitch and at least a pixel.
float dotSize(const BrailleLattice& lattice)
{
    const float columnPitch = lattice.cellWidth * 0.5f;
    const float rowPitch = lattice.cellHeight * 0.25f;
    const float pitch = std::min(columnPitch, rowPitch);
    const float wanted
        = lattice.style == BrailleStyle::Square ? std::round(0.75f * pitch) : std::round(0.5f * columnPitch);
    return std::max(1.0f, std::min(std::floor(pitch), wanted));
}

// Snaps x to the nearest (or the next lower) of `steps` positions per pixel.
float snapToSubpixel(float x, int steps, bool truncate)
{
    if (steps < 1)
        return x;
    const float whole = std::floor(x);
    const float fraction = (x - whole) * float(steps);
    const float k = truncate ? std::trunc(fraction) : std::round(fraction);
    if (k >= float(steps))
        return whole + 1 + (k - float(steps)) / float(steps);
    return whole + k / float(steps);
}

// Where the dots of a lattice go. A span is a dot's extent along one axis: the edges of its lattice
// square in the raster style, else its centre (the square's size is the placer's).
class DotPlacer {
public:
    struct Span {
        float from = 0;
        float to = 0;
    };

    explicit DotPlacer(const BrailleLattice& lattice)
        : lattice_(lattice)
        , columnPitch_(lattice.cellWidth / 2)
        , rowPitch_(lattice.cellHeight / 4)
        , raster_(lattice.style == BrailleStyle::Raster)
        , half_(raster_ ? 0 : dotSize(lattice) / 2)
    {
    }

    // Global dot positions in double, so that far cells do not overflow an int.
    Span column(int cellColumn, int dotColumn) const
    {
        const float column = float(2.0 * cellColumn + dotColumn);
        if (raster_)
            return {std::round(column * columnPitch_ + lattice_.originX),
                std::round((column + 1) * columnPitch_ + lattice_.originX)};
        const float centre = snapToSubpixel(
            (column + 0.5f) * columnPitch_ + lattice_.originX, lattice_.subpixelSteps, lattice_.subpixelFloor);
        return {centre, centre};
    }
    Span row(int cellRow, int dotRow) const
    {
        const float row = float(4.0 * cellRow + dotRow);
        if (raster_)
            return {
                std::round(row * rowPitch_ + lattice_.originY), std::round((row + 1) * rowPitch_ + lattice_.originY)};
        const float centre = (row + 0.5f) * rowPitch_ + lattice_.originY;
        return {centre, centre};
    }
    DotRect rect(Span column, Span row) const
    {
        return {column.from - half_, row.from - half_, column.to + half_, row.to + half_};
    }

private:
    const BrailleLattice& lattice_;
    float columnPitch_;
    float rowPitch_;
    bool raster_;
    float half_;
};

// The bit of a dot in the code point's low byte.
int dotBit(int dotColumn, int dotRow)
{
    return dotRow < 3 ? 3 * dotColumn + dotRow : 6 + dotColumn;
}

OverlayInstance dotRecord(DotRect rect, bool raised, BrailleStyle style, RGBA color)
{
    OverlayInstance record;
    record.color = color;
    const float height = rect.y1 - rect.y0;
    float radius = isRound(style) ? height / 2 : 0;
    if (!raised && isOutline(style))
        record.ringWidth = std::max(0.35f * radius, 0.5f);
    if (!raised && isPinpoint(style)) {
        const float inset = height / 3;
        rect = {rect.x0 + inset, rect.y0 + inset, rect.x1 - inset, rect.y1 - inset};
        radius = height / 6;
    }
    record.cornerRadius = radius;
    if (style == BrailleStyle::Raster) {
        record.rectMin = {rect.x0, rect.y0};
        record.rectMax = {rect.x1, rect.y1};
        return record;
    }
    // Exact bounds for the anti-aliased edge, a quad half a pixel larger to hold it.
    record.shape = shapeCode(OverlayShape::subRectangle);
    record.params0 = {rect.x0, rect.y0, rect.x1, rect.y1};
    record.rectMin = {rect.x0 - 0.5f, rect.y0 - 0.5f};
    record.rectMax = {rect.x1 + 0.5f, rect.y1 + 0.5f};
    return record;
}

} // namespace

BrailleStyle brailleStyleFromString(std::string_view text)
{
    for (std::size_t i = 0; i < styleNames.size(); ++i)
        if (styleNames[i] == text)
            return BrailleStyle(i);
    return BrailleStyle::Regular;
}

std::string_view brailleStyleToString(BrailleStyle style)
{
    const auto index = std::size_t(style);
    return index < styleNames.size() ? styleNames[index] : styleNames[0];
}

DotRect brailleDotRect(const BrailleLattice& lattice, int cellColumn, int cellRow, int dotColumn, int dotRow)
{
    if (!(lattice.cellWidth > 0) || !(lattice.cellHeight > 0))
        return {};
    const DotPlacer placer(lattice);
    return placer.rect(placer.column(cellColumn, dotColumn), placer.row(cellRow, dotRow));
}

int emitBrailleDots(std::uint32_t codePoint, const BrailleLattice& lattice, int cellColumn, int cellRow, RGBA color,
    OverlayInstance* out, int capacity)
{
    if (codePoint < 0x2800 || codePoint > 0x28FF || !(lattice.cellWidth > 0) || !(lattice.cellHeight > 0))
        return 0;
    const BrailleStyle style = lattice.style;
    const DotPlacer placer(lattice);
    // Each dot column and row is placed once for the cell's eight dots.
    DotPlacer::Span columns[2];
    DotPlacer::Span rows[4];
    for (int i = 0; i < 2; ++i)
        columns[i] = placer.column(cellColumn, i);
    for (int i = 0; i < 4; ++i)
        rows[i] = placer.row(cellRow, i);
    int count = 0;
    for (int dotColumn = 0; dotColumn < 2; ++dotColumn) {
        for (int dotRow = 0; dotRow < 4; ++dotRow) {
            const bool raised = (codePoint >> dotBit(dotColumn, dotRow) & 1) != 0;
            if (!raised && (!marksBlankDots(style) || (dotRow == 3 && !hasEightDots(style))))
                continue;
            const DotRect rect = placer.rect(columns[dotColumn], rows[dotRow]);
            if (!(rect.x1 > rect.x0) || !(rect.y1 > rect.y0))
                continue;
            if (out != nullptr && count < capacity)
                out[count] = dotRecord(rect, raised, style, color);
            ++count;
        }
    }
    return count;
}

BrailleLattice textAlignedBrailleLattice(BrailleLattice lattice, float anchor, float extent)
{
    if (!(extent > 0) || lattice.style == BrailleStyle::Raster || !(lattice.cellWidth > 0) || !(lattice.cellHeight > 0))
        return lattice;
    const float shift = std::round(anchor - extent * 0.5f - lattice.cellHeight * 0.5f);
    const float slack = std::max(0.0f, std::floor((std::floor(lattice.cellHeight * 0.25f) - dotSize(lattice)) * 0.5f));
    if (std::isfinite(shift))
        lattice.originY += std::clamp(shift, -slack, slack);
    return lattice;
}

} // namespace Halcyrune::Rendering
