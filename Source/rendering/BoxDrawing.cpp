/*
 * Turns a code point into drawing primitives in cell fractions, and answers simple queries about
 * the same characters. Decomposition empties the caller's glyph, finds the code point's family by
 * binary search and hands both to that family's function, which appends primitives. Some functions
 * compute them from masks, edge bytes or arithmetic on the code point; the others copy them from a
 * shared pool. The families' bounds are what keep the table indices in range, so those functions
 * are meant to be reached only through that search.
 */
#include "rendering/BoxDrawing.h"

#include <algorithm>
#include <iterator>

#include "rendering/BoxDrawingTables.h"
#include "rendering/BoxGeometry.h"

namespace Halcyrune::Rendering::BoxDrawing {
namespace {

// Sextant rows and wedge corners share these constants, so edges at the same height get the same
// float.
constexpr float third = 1.0f / 3.0f;
constexpr float twoThirds = 2.0f / 3.0f;

Primitive rectangle(float x0, float y0, float x1, float y1)
{
    Primitive p;
    p.kind = PrimitiveKind::rectangle;
    p.points = {x0, y0, x1, y1, 0, 0};
    return p;
}

Primitive triangle(float x0, float y0, float x1, float y1, float x2, float y2)
{
    Primitive p;
    p.kind = PrimitiveKind::triangle;
    p.points = {x0, y0, x1, y1, x2, y2};
    return p;
}

Primitive arm(Side side, StrokeWeight weight, std::uint8_t dashCount = 0, float reach = 0)
{
    Primitive p;
    p.kind = PrimitiveKind::arm;
    p.side = side;
    p.weight = weight;
    p.dashCount = dashCount;
    p.reach = reach;
    return p;
}

// A weight byte is one more than its StrokeWeight, because 0 has to mean no arm. A packed value of
// 0x0201 gives byte 1 for up and 2 for down, so a light arm up, a heavy arm down and nothing to
// the sides.
void emitEdges(Glyph* glyph, Edges edges, std::uint8_t dashCount)
{
    for (Side side : {Side::up, Side::down, Side::left, Side::right}) {
        const std::uint8_t weight = edges.weightByte(side);
        if (weight != 0)
            glyph->append(arm(side, StrokeWeight(weight - 1), dashCount));
    }
}

// Every set bit of a grid mask, in ascending order, as the rectangle of its sub-cell.
void fillGrid(Glyph* glyph, std::uint32_t mask, int rows, const float* rowEdges)
{
    // Needs rows + 1 entries in rowEdges; bits from 2 * rows upward are ignored. With three rows,
    // bit 5 is column 1 of row 2 and fills x 0.5 to 1, y 2/3 to 1.
    for (int bit = 0; bit < 2 * rows; ++bit) {
        if ((mask >> bit & 1) == 0)
            continue;
        const int column = bit % 2;
        const int row = bit / 2;
        glyph->append(rectangle(column * 0.5f, rowEdges[row], (column + 1) * 0.5f, rowEdges[row + 1]));
    }
}

// The outline of a wedge's sample mask, walked from the top-left corner down the left edge, along the
// bottom, up the right edge and back along the top, split into a fan of triangles from its first point.
// A sample between two set neighbours on a straight edge adds no corner and is left out.
void fillMosaic(Glyph* glyph, std::uint16_t samples)
{
    // Rows 0 to 3 and columns 0 to 2. The two interior samples, column 1 of rows 1 and 2, are
    // never read, since only the border shapes the outline.
    const auto set = [samples](int row, int column) { return (samples >> (3 * row + column) & 1) != 0; };
    struct Corner {
        float x;
        float y;
    };
    // One slot for each add call below, so a new call needs a larger array. Even ten corners make
    // only eight triangles, which fit in a glyph.
    Corner points[10];
    int n = 0;
    const auto add = [&](bool present, float x, float y) {
        if (present)
            points[n++] = {x, y};
    };
    add(set(0, 0), 0, 0);
    // The four cell corners are added whenever set, because the outline turns there; the points
    // between them need this neighbour test.
    add(set(1, 0) && !(set(0, 0) && set(2, 0)), 0, third);
    add(set(2, 0) && !(set(1, 0) && set(3, 0)), 0, twoThirds);
    add(set(3, 0), 0, 1);
    add(set(3, 1) && !(set(3, 0) && set(3, 2)), 0.5f, 1);
    add(set(3, 2), 1, 1);
    add(set(2, 2) && !(set(3, 2) && set(1, 2)), 1, twoThirds);
    add(set(1, 2) && !(set(2, 2) && set(0, 2)), 1, third);
    add(set(0, 2), 1, 0);
    add(set(0, 1) && !(set(0, 0) && set(0, 2)), 0.5f, 0);
    // n corners give n - 2 triangles, and fewer than three give none. With only bits 6, 9 and 10
    // set, the corners are (0, 2/3), (0, 1) and (0.5, 1), which make a single triangle.
    for (int i = 1; i + 1 < n; ++i)
        glyph->append(triangle(points[0].x, points[0].y, points[i].x, points[i].y, points[i + 1].x, points[i + 1].y));
}

// Copies a code point's primitives from the generated pool.
void appendFromTable(Glyph* glyph, std::uint32_t codePoint)
{
    const auto& ranges = Tables::primitiveRanges;
    // Finds the first range starting after the code point, so the range before it is the only one
    // that can hold it. This relies on the ranges being sorted and disjoint.
    const auto range = std::upper_bound(ranges.begin(), ranges.end(), codePoint,
        [](std::uint32_t c, const Tables::PrimitiveRange& r) { return c < r.first; });
    if (range == ranges.begin())
        return;
    const Tables::PrimitiveRange& r = *std::prev(range);
    // The code point lies in a gap between ranges. The glyph stays empty, which decompose reports
    // as 0.
    if (codePoint > r.last)
        return;
    // Runs are consecutive within a range: if a range starts at 0x2580 with firstRun 6, then
    // 0x2584 uses run 10.
    const Tables::PrimitiveRun run = Tables::primitiveRuns[r.firstRun + (codePoint - r.first)];
    for (std::uint16_t i = 0; i < run.count; ++i) {
        const Tables::TablePrimitive& t = Tables::primitivePool[run.first + i];
        // Weight, dash count and reach keep their defaults, so a stroke from the pool is always
        // light.
        Primitive p;
        p.kind = t.kind;
        p.side = t.side;
        p.polarity = t.polarity;
        p.alpha = t.alpha;
        p.points = t.points;
        glyph->append(p);
    }
}

void decomposeTerminalGraphics(std::uint32_t codePoint, Glyph* glyph)
{
    appendFromTable(glyph, codePoint);
}

void decomposeBoxDrawing(std::uint32_t codePoint, Glyph* glyph)
{
    // Dashes, arcs and diagonals must be handled before the edge table, which holds 0 for them.
    if (isDash(codePoint)) {
        // Light and heavy, horizontal then vertical, in groups of four: 3 dashes, 4 dashes, 2 dashes.
        const std::uint32_t index = codePoint >= 0x254C ? codePoint - 0x254C : (codePoint - 0x2504) % 4;
        // The 0x254C test comes first because those code points also pass the 0x2508 test. 0x2509
        // gets 4 dashes and index 1, heavy horizontal; 0x254E gets 2 dashes and index 2, light
        // vertical.
        const std::uint8_t dashes = codePoint >= 0x254C ? 2 : codePoint >= 0x2508 ? 4 : 3;
        const StrokeWeight weight = index % 2 == 0 ? StrokeWeight::light : StrokeWeight::heavy;
        const bool horizontal = index < 2;
        glyph->append(arm(horizontal ? Side::left : Side::up, weight, dashes));
        glyph->append(arm(horizontal ? Side::right : Side::down, weight, dashes));
        return;
    }
    if (codePoint >= 0x256D && codePoint <= 0x2570) {
        // In code point order the arms go right and down, left and down, left and up, right and
        // up.
        static constexpr float towards[4][2] = {{1, 1}, {0, 1}, {0, 0}, {1, 0}};
        Primitive p;
        p.kind = PrimitiveKind::arc;
        p.points = {towards[codePoint - 0x256D][0], towards[codePoint - 0x256D][1], 0.5f, 0, 0, 0};
        glyph->append(p);
        return;
    }
    if (codePoint >= 0x2571 && codePoint <= 0x2573) {
        Primitive rising;
        rising.kind = PrimitiveKind::line;
        rising.points = {0, 1, 1, 0, 0, 0};
        Primitive falling = rising;
        falling.points = {0, 0, 1, 1, 0, 0};
        // 0x2571 is the rising stroke alone, 0x2572 the falling one alone, and 0x2573 passes both
        // tests and gets the two.
        if (codePoint != 0x2572)
            glyph->append(rising);
        if (codePoint != 0x2571)
            glyph->append(falling);
        return;
    }
    emitEdges(glyph, Tables::boxEdgeTable[codePoint - 0x2500], 0);
}

void decomposeBlockElement(std::uint32_t codePoint, Glyph* glyph)
{
    appendFromTable(glyph, codePoint);
}
void decomposeBlackTriangle(std::uint32_t codePoint, Glyph* glyph)
{
    appendFromTable(glyph, codePoint);
}
void decomposePowerline(std::uint32_t codePoint, Glyph* glyph)
{
    appendFromTable(glyph, codePoint);
}

void decomposeOctant(std::uint32_t codePoint, Glyph* glyph)
{
    static constexpr float quarters[5] = {0, 0.25f, 0.5f, 0.75f, 1};
    // Four rows need five edges. The family ends at 0x1CDE5, index 229, the last entry of the mask
    // table.
    fillGrid(glyph, Tables::octantMasks[codePoint - 0x1CD00], 4, quarters);
}

void decomposeSextant(std::uint32_t codePoint, Glyph* glyph)
{
    static constexpr float thirds[4] = {0, third, twoThirds, 1};
    fillGrid(glyph, Tables::sextantMasks[codePoint - 0x1FB00], 3, thirds);
}

void decomposeWedge(std::uint32_t codePoint, Glyph* glyph)
{
    // Sample masks exist only up to 0x1FB67; the rest of the family comes from the pool.
    if (codePoint <= 0x1FB67)
        fillMosaic(glyph, Tables::wedgeSampleMasks[codePoint - 0x1FB3C]);
    else
        appendFromTable(glyph, codePoint);
}

void decomposeLegacyBlock(std::uint32_t codePoint, Glyph* glyph)
{
    appendFromTable(glyph, codePoint);
}
void decomposeLegacyShade(std::uint32_t codePoint, Glyph* glyph)
{
    appendFromTable(glyph, codePoint);
}

void decomposeLegacyDiagonal(std::uint32_t codePoint, Glyph* glyph)
{
    if (codePoint == 0x1FBAF) {
        // A horizontal line crossed by a short vertical stroke: half-length arms up and down.
        glyph->append(arm(Side::left, StrokeWeight::light));
        glyph->append(arm(Side::right, StrokeWeight::light));
        glyph->append(arm(Side::up, StrokeWeight::light, 0, 0.5f));
        glyph->append(arm(Side::down, StrokeWeight::light, 0, 0.5f));
        return;
    }
    appendFromTable(glyph, codePoint);
}

// An inclusive range and the function that draws it. The function may subtract its base and index
// a table unchecked, because decompose calls it only for code points within the range.
struct Family {
    std::uint32_t first;
    std::uint32_t last;
    void (*decompose)(std::uint32_t, Glyph*);
};

// A function listed for several ranges cannot index from a single base. The lists in covers and
// prefersProcedural are separate, so a range added here may have to be added there too.
constexpr Family families[] = {
    {0x23B8, 0x23BD, decomposeTerminalGraphics},
    {0x2500, 0x257F, decomposeBoxDrawing},
    {0x2580, 0x259F, decomposeBlockElement},
    {0x25E2, 0x25E5, decomposeBlackTriangle},
    {0xE0B0, 0xE0BF, decomposePowerline},
    {0x1CD00, 0x1CDE5, decomposeOctant},
    {0x1FB00, 0x1FB3B, decomposeSextant},
    {0x1FB3C, 0x1FB6F, decomposeWedge},
    {0x1FB70, 0x1FB8B, decomposeLegacyBlock},
    {0x1FB8C, 0x1FB9F, decomposeLegacyShade},
    {0x1FBA0, 0x1FBAF, decomposeLegacyDiagonal},
    {0x1FBCE, 0x1FBCF, decomposeLegacyBlock},
    {0x1FBD0, 0x1FBDF, decomposeLegacyDiagonal},
    {0x1FBE4, 0x1FBE7, decomposeLegacyBlock},
};

// Checked at compile time because the search in decompose gives wrong answers on unsorted or
// overlapping ranges. Ranges may touch, as 0x257F and 0x2580 do.
constexpr bool familiesInOrder()
{
    for (std::size_t i = 0; i < std::size(families); ++i) {
        if (families[i].last < families[i].first)
            return false;
        if (i > 0 && families[i].first <= families[i - 1].last)
            return false;
    }
    return true;
}
static_assert(familiesInOrder(), "the families must be sorted and disjoint");

} // namespace

std::uint32_t decompose(std::uint32_t codePoint, Glyph* glyph)
{
    // Only the count is reset, so a glyph can be reused but entries past the count are stale. The
    // glyph must not be null.
    glyph->count = 0;
    const auto family = std::upper_bound(std::begin(families), std::end(families), codePoint,
        [](std::uint32_t c, const Family& f) { return c < f.first; });
    if (family == std::begin(families))
        return 0;
    const Family& f = *std::prev(family);
    // For 0x2600 the search steps back to the family 0x25E2 to 0x25E5, whose end lies below it, so
    // the answer is 0.
    if (codePoint > f.last)
        return 0;
    f.decompose(codePoint, glyph);
    return glyph->count;
}

bool covers(std::uint32_t codePoint)
{
    // Answered without decomposing, so each code point in these ranges must really have
    // primitives.
    if ((codePoint >= 0x2500 && codePoint <= 0x259F) || (codePoint >= 0x25E2 && codePoint <= 0x25E5)
        || (codePoint >= 0x1CD00 && codePoint <= 0x1CDE5))
        return true;
    // Ranges only partly described: drawable where the decomposition knows the code point.
    constexpr std::uint32_t partial[][2] = {
        {0x23B8, 0x23CC},
        {0xE0A0, 0xE0A3},
        {0xE0B0, 0xE0C8},
        {0xE0CA, 0xE0CA},
        {0xE0CC, 0xE0D2},
        {0xE0D4, 0xE0D4},
        {0xE0D6, 0xE0D7},
        {0x1FB00, 0x1FBFF},
    };
    for (const auto& range : partial) {
        if (codePoint >= range[0] && codePoint <= range[1]) {
            // Decomposes into a scratch glyph just for the count. 0xE0A0 is listed above but
            // belongs to no family, so it yields false.
            Glyph glyph;
            return decompose(codePoint, &glyph) > 0;
        }
    }
    return false;
}

bool powerlineShape(std::uint32_t codePoint, PowerlineShape* shape)
{
    // The analytic table also holds the black triangles, so without this check 0x25E2 would be
    // accepted as a separator.
    if (codePoint < 0xE0B0 || codePoint > 0xE0BF) {
        *shape = {};
        return false;
    }
    return analyticCellShape(codePoint, shape);
}

// Sextants read the same masks as decomposeSextant, so the grid reported here matches the
// rectangles drawn.
bool mosaicMaskForCodePoint(std::uint32_t codePoint, MosaicMask* mask)
{
    if (codePoint >= 0x1FB00 && codePoint <= 0x1FB3B) {
        *mask = {Tables::sextantMasks[codePoint - 0x1FB00], 2, 3};
        return true;
    }
    if (codePoint >= 0x2596 && codePoint <= 0x259F) {
        *mask = {Tables::quadrantMasks[codePoint - 0x2596], 2, 2};
        return true;
    }
    *mask = {};
    return false;
}

} // namespace Halcyrune::Rendering::BoxDrawing
