/*
 * Cleans up the drawn coverage of stacked bracket and integral pieces so that neighbouring cells
 * join. A sorted table maps code points to flag bits that tell which cell edges a piece continues
 * through. TilingCoverage applies them in place to one mask: finish first settles a borrowed donor
 * drawing into a plain stem, then stretches by the requested code point's own flags. Strokes grow
 * by copying rows, not by resampling.
 */
#include "rendering/TilingCoverage.h"

#include <algorithm>
#include <cstring>

namespace Halcyrune::Rendering {
namespace {

struct Reach {
    std::uint32_t codePoint;
    std::uint32_t reach;
};

// tilingPiece is in each combination, so a listed code point never yields 0, the answer for an
// unlisted one.
constexpr std::uint32_t bottom = tilingPiece | tilingReachesBottom;
constexpr std::uint32_t top = tilingPiece | tilingReachesTop;
constexpr std::uint32_t both = tilingPiece | tilingReachesTop | tilingReachesBottom;
constexpr std::uint32_t middle = both | tilingMiddle;

constexpr Reach reaches[] = {
    {0x2320, bottom}, {0x2321, top},    {0x239B, bottom}, {0x239C, both},   {0x239D, top},    {0x239E, bottom},
    {0x239F, both},   {0x23A0, top},    {0x23A1, bottom}, {0x23A2, both},   {0x23A3, top},    {0x23A4, bottom},
    {0x23A5, both},   {0x23A6, top},    {0x23A7, bottom}, {0x23A8, middle}, {0x23A9, top},    {0x23AA, both},
    {0x23AB, bottom}, {0x23AC, middle}, {0x23AD, top},    {0x23AE, both},   {0x23B0, bottom}, {0x23B1, top},
    {0x23B2, bottom}, {0x23B3, top},    {0x23B7, top},    {0x23B8, both},   {0x23B9, both},   {0x23D0, both},
    {0x2E59, bottom}, {0x2E5A, bottom}, {0x2E5B, top},    {0x2E5C, top},
};

constexpr bool sortedByCodePoint(std::span<const Reach> table)
{
    // Starting at 1 lets an empty table pass, and >= rejects duplicates too.
    for (std::size_t i = 1; i < table.size(); ++i)
        if (table[i - 1].codePoint >= table[i].codePoint)
            return false;
    return true;
}
// An entry out of order would silently never be found.
static_assert(sortedByCodePoint(reaches));

bool hasInk(const std::uint8_t* row, int x0, int x1)
{
    for (int x = x0; x < x1; ++x)
        if (row[x] >= 128)
            return true;
    return false;
}

unsigned coverageSum(const std::uint8_t* row, int x0, int x1)
{
    unsigned sum = 0;
    for (int x = x0; x < x1; ++x)
        sum += row[x];
    return sum;
}

} // namespace

std::uint32_t tilingReach(std::uint32_t codePoint)
{
    const auto* found = std::lower_bound(std::begin(reaches), std::end(reaches), codePoint,
                                         [](const Reach& entry, std::uint32_t c) { return entry.codePoint < c; });
    // The search gives the first entry not below the code point, so 0x23B4 lands on 0x23B7 and
    // must be compared again.
    return found != std::end(reaches) && found->codePoint == codePoint ? found->reach : 0;
}

std::uint32_t stemDonor(std::uint32_t codePoint)
{
    switch (codePoint) {
    case 0x239C: return 0x239B;
    case 0x239F: return 0x239E;
    case 0x23A2: return 0x23A1;
    case 0x23A5: return 0x23A4;
    case 0x23AE: return 0x2320;
    // 0x2502 is not in the reach table, so finish has to look for its stem row itself.
    case 0x23D0: return 0x2502;
    default: return 0;
    }
}

bool isMovedNotReshaped(std::uint32_t codePoint)
{
    return (codePoint >= 0x23B0 && codePoint <= 0x23B3) || codePoint == 0x23B7 ||
           (codePoint >= 0x2E59 && codePoint <= 0x2E5C);
}

bool TilingCoverage::usable() const
{
    // The signs are tested before the conversions to size_t, and the product is taken in size_t so
    // that it cannot overflow int.
    return stride > 0 && rows > 0 && mask.size() >= std::size_t(stride) * std::size_t(rows) && 0 <= x0 &&
           x0 < x1 && x1 <= stride && 0 <= y0 && y0 < y1 && y1 <= rows;
}

void TilingCoverage::finish(std::uint32_t codePoint, std::uint32_t drawn)
{
    if (drawn != codePoint) {
        stretch(drawn);
        const std::uint32_t reach = tilingReach(drawn);
        // The row is taken where the donor's stem runs out of the cell; -1 makes fillFromStemRow
        // search from the bottom edge.
        fillFromStemRow((reach & tilingReachesBottom) ? y1 - 1 : (reach & tilingPiece) ? y0 : -1);
    }
    stretch(codePoint);
}

void TilingCoverage::stretch(std::uint32_t codePoint)
{
    const std::uint32_t reach = tilingReach(codePoint);
    if (!(reach & tilingPiece) || !usable())
        return;
    const auto clearColumns = [&](int from, int to) {
        for (int y = from; y < to; ++y)
            std::memset(mask.data() + std::size_t(y) * stride + x0, 0, std::size_t(x1 - x0));
    };
    if (reach & tilingReachesTop)
        clearColumns(0, y0);
    if (reach & tilingReachesBottom)
        clearColumns(y1, rows);
    // The clearing above applies to moved pieces as well; only the copying of strokes is skipped.
    if (isMovedNotReshaped(codePoint) || y1 - y0 < 3)
        return;
    if (reach & tilingReachesTop)
        extendEdge(TilingEdge::top);
    if (reach & tilingReachesBottom)
        extendEdge(TilingEdge::bottom);
}

bool TilingCoverage::fillFromStemRow(int row)
{
    if (!usable())
        return false;
    if (row < y0 || row >= y1)
        row = strongerEdgeRow(TilingEdge::bottom);
    if (row < 0)
        return false;
    const std::uint8_t* stem = mask.data() + std::size_t(row) * stride;
    // The source row is skipped because memcpy must not copy a row onto itself. Whole strides are
    // copied, including columns beside the cell.
    for (int y = y0; y < y1; ++y)
        if (y != row)
            std::memcpy(mask.data() + std::size_t(y) * stride, stem, std::size_t(stride));
    return true;
}

void TilingCoverage::extendEdge(TilingEdge edge)
{
    const int from = strongerEdgeRow(edge);
    if (from < 0)
        return;
    const std::uint8_t* source = mask.data() + std::size_t(from) * stride + x0;
    const int edgeRow = edge == TilingEdge::top ? y0 : y1 - 1;
    const int step = edge == TilingEdge::top ? -1 : 1;
    // With y0 = 0 and a source row of 2, rows 1 and 0 are overwritten; a source already on the
    // edge copies nothing.
    for (int y = from + step; y != edgeRow + step; y += step)
        std::memcpy(mask.data() + std::size_t(y) * stride + x0, source, std::size_t(x1 - x0));
}

int TilingCoverage::strongerEdgeRow(TilingEdge edge) const
{
    if (!usable())
        return -1;
    const int step = edge == TilingEdge::top ? 1 : -1;
    const int first = edge == TilingEdge::top ? y0 : y1 - 1;
    const auto rowAt = [&](int y) { return mask.data() + std::size_t(y) * stride; };
    for (int y = first; y >= y0 && y < y1; y += step) {
        if (!hasInk(rowAt(y), x0, x1))
            continue;
        // A faint, half-covered outermost row gives way to a fuller one behind it: sums of 140 and
        // 255 choose the second. Only one row further is tried.
        const int next = y + step;
        if (next >= y0 && next < y1 && hasInk(rowAt(next), x0, x1) &&
            coverageSum(rowAt(next), x0, x1) > coverageSum(rowAt(y), x0, x1))
            return next;
        return y;
    }
    return -1;
}

} // namespace Halcyrune::Rendering
