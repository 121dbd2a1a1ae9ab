// Cell records joined into runs before a frame is drawn: the walk writes one record per cell, and a
// software rasteriser pays for every instance whatever its size, so a row of one colour costs as much
// as a row of text unless its cells go down as one quad.

#include <cmath>
#include <cstring>

#include "gpu/VulkanRenderer.h"

namespace Halcyrune::Linux {

namespace {

// Floats this far from zero hold whole numbers exactly, so sums of cell columns and widths round alike
// however they are grouped.
constexpr float exactWholeLimit = 16777216.0f;

bool whole(float value)
{
    return std::fabs(value) < exactWholeLimit && std::trunc(value) == value;
}

// A fill of whole cells: no cut glyph, and edges on the cell grid.
bool plainWholeCells(const Rendering::CellInstance& record)
{
    return !(record.coverageEnd.x > record.coverageOrigin.x) && whole(record.column)
        && whole(record.widthInCells) && record.widthInCells > 0;
}

// Whether `next` continues `run` on its row in the same fill: the pixels of both are then the pixels of
// one quad over both. The ink of a plain fill is never drawn, so only the fill colour must agree.
bool continues(const Rendering::CellInstance& run, const Rendering::CellInstance& next)
{
    return plainWholeCells(run) && plainWholeCells(next) && run.row == next.row
        && next.column == run.column + run.widthInCells && whole(run.widthInCells + next.widthInCells)
        && std::memcmp(&run.backgroundColor, &next.backgroundColor, sizeof run.backgroundColor) == 0;
}

} // namespace

size_t joinCellRuns(std::span<Rendering::CellInstance> records)
{
    if (records.empty())
        return 0;
    size_t kept = 0;
    for (size_t i = 1; i < records.size(); ++i) {
        Rendering::CellInstance& run = records[kept];
        if (continues(run, records[i])) {
            run.widthInCells += records[i].widthInCells;
            continue;
        }
        records[++kept] = records[i];
    }
    return kept + 1;
}

} // namespace Halcyrune::Linux
