/*
 * Decodes a compressed set of quadratic glyph outlines and scan-converts single glyphs into 8-bit
 * coverage masks. The first query on a set inflates and parses its stream behind a once flag;
 * later queries read the parsed faces. Drawing scales a glyph's points into pixels, walks its
 * contours into a grid of signed area, then sums each grid row from the left and merges the result
 * into the mask. The grid and the point list belong to the thread and are refilled for each glyph
 * with something to draw.
 */
#include "rendering/ProportionalOutline.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "codec/Wire.h"
#include "codec/Zlib.h"

namespace Halcyrune::Rendering::ProportionalOutline {
namespace {

using Protocol::Sync::WireReader;

constexpr std::size_t sectionHeaderSize = 7;
constexpr std::size_t glyphHeaderSize = 6;
constexpr std::size_t bytesPerPoint = 5; // i16 x, i16 y, u8 flag
// Wider or taller drawings are refused: no glyph of a terminal is that large, and the grid would be huge.
constexpr double largestSpan = 4095;
// A curve is never cut into more lines than a drawing has pixels across.
constexpr int mostCurveLines = 4096;
// A thread keeps at most this many grid cells between glyphs; a larger drawing's grid is given back.
constexpr std::size_t keptGridCells = std::size_t(1) << 20;

bool readGlyph(WireReader& in, FaceOutlines& face)
{
    GlyphRecord glyph;
    glyph.codePoint = in.u16();
    glyph.contourCount = in.u16();
    glyph.pointCount = in.u16();
    // The whole record is measured before anything is appended: 1 contour and 4 points need 2 + 20
    // = 22 bytes.
    if (!in.ok || in.remaining() < std::size_t(glyph.contourCount) * 2 + std::size_t(glyph.pointCount) * bytesPerPoint)
        return false;
    // Both starts are taken before this glyph's entries are appended, so they index its first
    // entries in the arrays shared by the face.
    glyph.firstContourEnd = std::uint32_t(face.contourEnds.size());
    glyph.firstPoint = std::uint32_t(face.onCurve.size());
    // Starting from -1 allows a first contour of one point, ending at 0. Ends must then rise
    // strictly, and a glyph without points cannot have a contour.
    int previous = -1;
    for (int c = 0; c < glyph.contourCount; ++c) {
        const int end = in.u16();
        // Ends out of order or past the points would make a contour walk outside its glyph.
        if (end <= previous || end >= glyph.pointCount)
            return false;
        face.contourEnds.push_back(std::uint16_t(end));
        previous = end;
    }
    // Coordinates of all points come first and the flags follow as a block, so the two loops
    // cannot be merged.
    for (int p = 0; p < glyph.pointCount; ++p) {
        face.coordinates.push_back(std::int16_t(in.u16()));
        face.coordinates.push_back(std::int16_t(in.u16()));
    }
    for (int p = 0; p < glyph.pointCount; ++p)
        face.onCurve.push_back(in.u8() & 1);
    face.glyphs.push_back(glyph);
    return in.ok;
}

bool readSection(WireReader& in, FaceOutlines& face)
{
    face.unitsPerEm = in.u16();
    const auto count = std::int32_t(in.u32());
    // The product is taken in 64 bits, and the bytes left bound the reserve below: 60 remaining
    // bytes allow at most 10 glyphs.
    if (count < 0 || std::uint64_t(count) * glyphHeaderSize > in.remaining())
        return false;
    face.glyphs.reserve(std::size_t(count));
    for (std::int32_t g = 0; g < count; ++g)
        if (!readGlyph(in, face))
            return false;
    // find() searches by halves and needs this order. Stability makes the earliest record of a
    // repeated code point the one it finds.
    std::stable_sort(face.glyphs.begin(), face.glyphs.end(),
                     [](const GlyphRecord& a, const GlyphRecord& b) { return a.codePoint < b.codePoint; });
    return true;
}

// Floor and ceiling of values well inside the int range, without a library call (they run once a row
// of every edge).
int floorOf(double v)
{
    // The conversion cuts towards zero, so -0.5 becomes 0 and the comparison lowers it to -1.
    const int i = int(v);
    return i - (v < i ? 1 : 0);
}

int ceilOf(double v)
{
    const int i = int(v);
    return i + (v > i ? 1 : 0);
}

Point midpoint(Point a, Point b) { return {(a.x + b.x) / 2, (a.y + b.y) / 2}; }

// Walks one closed contour from its first on-curve point (or, when it has none, from the middle of its
// first two points): lines between on-curve points, a curve through each control point, and an implied
// on-curve point between two control points in a row.
void drawContour(Accumulator& grid, std::span<const Point> points, std::span<const std::uint8_t> onCurve)
{
    const std::size_t count = points.size();
    if (count < 2)
        return;
    std::size_t first = 0;
    while (first < count && !onCurve[first])
        ++first;
    Point start;
    std::size_t next;
    if (first < count) {
        start = points[first];
        next = first + 1;
    } else {
        // The walk then starts at point 1 and comes round to point 0 last, whose curve is closed
        // after the loop.
        start = midpoint(points[0], points[1]);
        next = 1;
    }
    Point current = start;
    const Point* pending = nullptr;
    for (std::size_t step = 0; step < count; ++step) {
        const std::size_t i = (next + step) % count;
        const Point& point = points[i];
        if (onCurve[i]) {
            if (pending != nullptr)
                grid.quadratic(current, *pending, point);
            else
                grid.line(current, point);
            current = point;
            pending = nullptr;
        } else {
            if (pending != nullptr) {
                const Point between = midpoint(*pending, point);
                grid.quadratic(current, *pending, between);
                current = between;
            }
            pending = &point;
        }
    }
    // A contour that started on a point has already returned to it in the last step, so this adds
    // a line of no height. One made of control points alone still has point 0 pending and needs
    // this curve to close.
    if (pending != nullptr)
        grid.quadratic(current, *pending, start);
    else
        grid.line(current, start);
}

// Per-thread working memory of the rasteriser, kept between glyphs.
struct Scratch {
    Accumulator grid;
    std::vector<Point> points;
};

thread_local Scratch scratch;

} // namespace

const GlyphRecord* FaceOutlines::find(std::uint32_t codePoint) const
{
    const auto found = std::lower_bound(glyphs.begin(), glyphs.end(), codePoint,
                                        [](const GlyphRecord& g, std::uint32_t c) { return g.codePoint < c; });
    return found != glyphs.end() && found->codePoint == codePoint ? &*found : nullptr;
}

bool load(std::span<const std::uint8_t> blob, std::optional<FaceOutlines> (&faces)[2])
{
    for (auto& face : faces)
        face.reset();
    WireReader in(blob);
    while (in.remaining() >= sectionHeaderSize) {
        const int faceNumber = in.u8();
        // Stopping here still succeeds with the faces read so far. A second section for the same
        // face replaces the first.
        if (faceNumber >= 2)
            break;
        FaceOutlines face;
        if (!readSection(in, face)) {
            for (auto& f : faces)
                f.reset();
            return false;
        }
        faces[faceNumber] = std::move(face);
    }
    return true;
}

void Accumulator::reset(int width, int height)
{
    columns = std::max(0, width);
    rows = std::max(0, height);
    cells.assign(std::size_t(columns + 2) * std::size_t(rows), 0.0f);
}

void Accumulator::release(std::size_t keep)
{
    if (cells.capacity() <= keep)
        return;
    cells = {};
    columns = 0;
    rows = 0;
}

// Spreads an edge over the rows it crosses so that a running sum along a row gives the area to the
// edge's right. Downward edges add and upward ones subtract, which cancels the sum past a shape's
// far side. A downward edge at x = 2.25 over a full row adds 0.75 to cell 2 and 0.25 to cell 3, so
// the sums read 0.75 and then 1.
void Accumulator::line(Point p0, Point p1)
{
    if (!std::isfinite(p0.x) || !std::isfinite(p0.y) || !std::isfinite(p1.x) || !std::isfinite(p1.y))
        return;
    if (p0.y == p1.y)
        return; // a horizontal edge covers no area
    const double direction = p0.y < p1.y ? 1.0 : -1.0;
    const Point top = p0.y < p1.y ? p0 : p1;
    const Point bottom = p0.y < p1.y ? p1 : p0;
    const double slope = (bottom.x - top.x) / (bottom.y - top.y);
    // Clamping comes before the conversion to int, so a far-off end cannot overflow it.
    const int firstRow = std::max(0, floorOf(std::clamp(top.y, -1.0, double(rows))));
    const int endRow = std::min(rows, ceilOf(std::clamp(bottom.y, -1.0, double(rows))));
    const double right = columns;
    const std::size_t stride = std::size_t(columns) + 2;

    // An edge starting above the grid is moved along its slope to y = 0: from (2, -3) with slope
    // 0.5 it enters at x = 3.5.
    double x = top.y < 0 ? top.x - slope * top.y : top.x;
    for (int y = firstRow; y < endRow; ++y) {
        const double height = std::min(bottom.y, y + 1.0) - std::max(top.y, double(y));
        const double dy = direction * height;
        const double xNext = x + slope * height;
        // Written so that a position lost to overflow (not a number) lands in column 0.
        const double x0 = std::max(0.0, std::min(std::min(x, xNext), right));
        // Positions are clamped, not dropped: an edge left of the grid puts its height in column 0
        // and still covers the pixels to its right. One past the right side falls in the two spare
        // cells.
        const double x1 = std::max(0.0, std::min(std::max(x, xNext), right));
        float* cell = cells.data() + std::size_t(y) * stride;
        const int first = floorOf(x0);
        const double x0Floor = first;
        const int last = ceilOf(x1);
        const double x1Ceil = last;
        if (last <= first + 1) {
            // Inside one column: split by where the edge's middle lies.
            const double m = (x0 + x1) / 2 - x0Floor;
            cell[first] += float(dy * (1 - m));
            cell[first + 1] += float(dy * m);
        } else {
            // An edge crossing several columns leaves a triangle in the first and last and even
            // steps between. For dy = 1 from x = 0.5 to 2.5 the cells get 0.0625, 0.4375, 0.4375
            // and 0.0625, which add up to 1.
            const double s = 1 / (x1 - x0);
            const double f0 = x0 - x0Floor;
            const double a0 = s / 2 * (1 - f0) * (1 - f0);
            const double am = s / 2 * (x1 - x1Ceil + 1) * (x1 - x1Ceil + 1);
            cell[first] += float(dy * a0);
            if (last == first + 2) {
                cell[first + 1] += float(dy * (1 - a0 - am));
            } else {
                const double a1 = s * (1.5 - f0);
                cell[first + 1] += float(dy * (a1 - a0));
                for (int column = first + 2; column <= last - 2; ++column)
                    cell[column] += float(dy * s);
                const double a2 = a1 + (last - first - 3) * s;
                cell[last - 1] += float(dy * (1 - a2 - am));
            }
            cell[last] += float(dy * am);
        }
        // The unclamped position is carried on, so an edge that leaves the grid sideways returns
        // at the right place.
        x = xNext;
    }
}

void Accumulator::quadratic(Point p0, Point control, Point p2)
{
    const double devX = p0.x - 2 * control.x + p2.x;
    const double devY = p0.y - 2 * control.y + p2.y;
    const double deviation = devX * devX + devY * devY;
    // A curve strays from its chord by at most a quarter of this vector's length, here about 0.14
    // pixel, so a line will do. The negated test also sends a deviation that is not a number this
    // way, before it can reach the count.
    if (!(deviation >= 0.333)) {
        line(p0, p2);
        return;
    }
    // The flattening error falls with the square of the line count, so a fourth root of the deviation
    // keeps it under a fraction of a pixel.
    const int count = int(std::min(double(mostCurveLines - 1), std::sqrt(std::sqrt(3 * deviation)))) + 1;
    // A deviation 20 pixels long gives 3 × 400 = 1200, whose fourth root is about 5.9, hence 6
    // lines. The last step has t = 1 and ends at p2.
    Point previous = p0;
    for (int k = 1; k <= count; ++k) {
        const double t = double(k) / count;
        const double u = 1 - t;
        const Point point = {u * u * p0.x + 2 * t * u * control.x + t * t * p2.x,
                             u * u * p0.y + 2 * t * u * control.y + t * t * p2.y};
        line(previous, point);
        previous = point;
    }
}

OutlineSet::OutlineSet(std::span<const std::uint8_t> stream, std::size_t inflatedLength)
    : stream(stream), inflatedLength(inflatedLength)
{
}

void OutlineSet::inflateAndLoad() const
{
    // Set first, so that each early return below leaves the set failed.
    loadState = LoadState::failed;
    try {
        std::vector<std::uint8_t> blob(inflatedLength);
        if (stream.empty() || !Codec::Zlib::inflateExact(stream, blob) || !load(blob, faces))
            return;
    } catch (const std::bad_alloc&) {
        // Memory may run out after one face was stored, so both are emptied. An exception leaving
        // call_once would also keep the flag unset and repeat the load on the next query.
        for (auto& face : faces)
            face.reset();
        return;
    }
    loadState = LoadState::loaded;
}

LoadState OutlineSet::state() const
{
    // Threads that arrive during the load wait here, and then read the finished state.
    std::call_once(once, [this] { inflateAndLoad(); });
    return loadState;
}

const FaceOutlines* OutlineSet::outlines(Face face) const
{
    const int index = int(face);
    if (index < 0 || index > 1 || state() != LoadState::loaded || !faces[index])
        return nullptr;
    return &*faces[index];
}

bool OutlineSet::rasterise(Face face, std::uint32_t codePoint, double pixelsPerEm, double xScale, double penX,
                           double baselineY, int width, int height, std::span<std::uint8_t> mask,
                           double slant) const
{
    // Dividing the mask size avoids a width × height product that could overflow. The negated
    // comparison also refuses a size that is not a number.
    if (width < 1 || height < 1 || !(pixelsPerEm > 0) || mask.size() / std::size_t(width) < std::size_t(height))
        return false;
    const FaceOutlines* set = outlines(face);
    if (set == nullptr || set->unitsPerEm <= 0)
        return false;
    const GlyphRecord* glyph = set->find(codePoint);
    if (glyph == nullptr)
        return false;
    if (glyph->pointCount == 0)
        return true;

    const double scale = pixelsPerEm / set->unitsPerEm;
    std::vector<Point>& points = scratch.points;
    points.resize(glyph->pointCount);
    double minX = INFINITY, maxX = -INFINITY, minY = INFINITY, maxY = -INFINITY;
    for (std::size_t p = 0; p < glyph->pointCount; ++p) {
        const double x = set->coordinates[2 * (glyph->firstPoint + p)];
        const double y = set->coordinates[2 * (glyph->firstPoint + p) + 1];
        // Font y points up and mask y down, hence the subtraction. At 20 pixels per em and 1000
        // units, y = 500 lands 10 pixels above the baseline, and a slant of 0.2 moves it 2 pixels
        // right.
        points[p] = {x * xScale * scale + penX + slant * y * scale, baselineY - y * scale};
        minX = std::min(minX, points[p].x);
        maxX = std::max(maxX, points[p].x);
        minY = std::min(minY, points[p].y);
        maxY = std::max(maxY, points[p].y);
    }
    const double left = std::floor(minX), right = std::ceil(maxX);
    const double top = std::floor(minY), bottom = std::ceil(maxY);
    // Written as a negation so that bounds that are not numbers are refused too.
    if (!(right - left <= largestSpan && bottom - top <= largestSpan))
        return false;

    // Rows are independent, so only the mask's rows are accumulated; columns keep the drawing's whole
    // width, since cutting an edge at a side of the grid would change how its area falls in the columns.
    const int x0 = int(left);
    const int y0 = int(std::max(top, 0.0));
    const int y1 = int(std::min(bottom, double(height)));
    if (y0 >= y1 || right <= 0 || left >= width)
        return true;
    Accumulator& grid = scratch.grid;
    grid.reset(int(right - left) + 1, y1 - y0 + 1);
    for (Point& point : points) {
        point.x -= x0;
        point.y -= y0;
    }

    const std::uint16_t* ends = set->contourEnds.data() + glyph->firstContourEnd;
    const std::uint8_t* onCurve = set->onCurve.data() + glyph->firstPoint;
    std::size_t begin = 0;
    for (int c = 0; c < glyph->contourCount; ++c) {
        // The stored end is the contour's last point, so one past it closes the range and begins
        // the next contour.
        const std::size_t end = std::size_t(ends[c]) + 1;
        drawContour(grid, std::span(points).subspan(begin, end - begin), {onCurve + begin, end - begin});
        begin = end;
    }

    const int firstColumn = std::max(0, x0);
    const int endColumn = int(std::min(right, double(width)));
    for (int y = y0; y < y1; ++y) {
        const std::span<const float> cells = grid.row(y - y0);
        std::uint8_t* out = mask.data() + std::size_t(y) * std::size_t(width);
        float sum = 0;
        // Columns left of the mask are not drawn but must be summed, since edges there open
        // coverage that continues into pixel 0.
        for (int x = x0; x < firstColumn; ++x)
            sum += cells[std::size_t(x - x0)];
        for (int x = firstColumn; x < endColumn; ++x) {
            sum += cells[std::size_t(x - x0)];
            // The absolute value makes the contours' direction irrelevant, and the cap holds
            // overlapping contours to full coverage. A sum of -0.5 gives 127.5 + 0.5 = 128.
            const auto coverage = std::uint8_t(std::min(std::fabs(sum), 1.0f) * 255.0f + 0.5f);
            out[x] = std::max(out[x], coverage);
        }
    }
    grid.release(keptGridCells);
    return true;
}

const OutlineSet& OutlineSet::builtIn()
{
    // Construction only stores the span and length; inflating waits for the first query.
    static const OutlineSet set(proportionalOutlineCompressed(), ProportionalFaceData::outlineInflatedLength);
    return set;
}

const OutlineSet& outlineSet()
{
    const OutlineSet& set = OutlineSet::builtIn();
    // The answer is ignored: after a failed load rasterise() finds no outlines and returns false.
    set.state();
    return set;
}

bool rasterise(Face face, std::uint32_t codePoint, double pixelsPerEm, double xScale, double penX,
               double baselineY, int width, int height, std::span<std::uint8_t> mask, double slant)
{
    return outlineSet().rasterise(face, codePoint, pixelsPerEm, xScale, penX, baselineY, width, height, mask,
                                  slant);
}

} // namespace Halcyrune::Rendering::ProportionalOutline
