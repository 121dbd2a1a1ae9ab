#pragma once

// The built-in proportional face as quadratic outlines, for the sizes the strikes do not cover. The
// outlines travel in the executable as one zlib stream, inflated and parsed once, on first use; a glyph is
// scan-converted on demand by accumulating the signed area its edges cover in each pixel.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "rendering/ProportionalFaceData.h"
#include "rendering/ProportionalStrike.h"

namespace Halcyrune::Rendering {

// The compressed outlines embedded in the executable; empty when the embedded stream has the wrong length.
std::span<const std::uint8_t> proportionalOutlineCompressed();

namespace ProportionalOutline {

using Face = ProportionalStrike::Face;
using LoadState = ProportionalStrike::LoadState;

struct GlyphRecord {
    std::uint32_t codePoint = 0;
    std::uint32_t firstContourEnd = 0;
    std::uint32_t firstPoint = 0;
    std::uint16_t contourCount = 0;
    std::uint16_t pointCount = 0;
};

// One face's outlines in font units, y upwards.
struct FaceOutlines {
    int unitsPerEm = 0;
    std::vector<GlyphRecord> glyphs; // by code point
    std::vector<std::uint16_t> contourEnds; // the index of each contour's last point within its glyph
    std::vector<std::int16_t> coordinates; // x, y per point
    std::vector<std::uint8_t> onCurve; // 1 on the curve, 0 a quadratic control point

    const GlyphRecord* find(std::uint32_t codePoint) const;
};

// Reads the sections of an inflated outline blob into the two faces; a face byte of 2 or more ends the
// data. False, with both faces emptied, when a count or a record runs past the end, a contour end does not
// lie inside its glyph's points, or a glyph count is negative.
bool load(std::span<const std::uint8_t> blob, std::optional<FaceOutlines> (&faces)[2]);

// A point in pixels, x to the right and y downwards.
struct Point {
    double x = 0;
    double y = 0;
};

// Signed coverage of edges over width × height pixels, each row width + 2 floats so that an edge at the
// right edge still has cells to write into. Summing a row from the left gives each pixel's coverage.
class Accumulator {
public:
    Accumulator() = default;
    Accumulator(int width, int height) { reset(width, height); }

    // Zeroes the grid at a new size, keeping the storage it had.
    void reset(int width, int height);
    // Gives the storage back when it holds more than this many cells, leaving an empty grid.
    void release(std::size_t keep);
    void line(Point p0, Point p1);
    void quadratic(Point p0, Point control, Point p2);

    int width() const { return columns; }
    int height() const { return rows; }
    // One row's accumulated cells, width + 2 of them.
    std::span<const float> row(int y) const
    {
        return {cells.data() + std::size_t(y) * std::size_t(columns + 2), std::size_t(columns + 2)};
    }

private:
    int columns = 0;
    int rows = 0;
    std::vector<float> cells;
};

// Both faces' outlines over a compressed stream, loaded once, on the first query, from whichever thread
// asks first; a stream that does not inflate to exactly the expected length or does not parse leaves every
// outline missing for good.
class OutlineSet {
public:
    OutlineSet(std::span<const std::uint8_t> stream, std::size_t inflatedLength);
    OutlineSet(const OutlineSet&) = delete;
    OutlineSet& operator=(const OutlineSet&) = delete;

    LoadState state() const;
    // Null after a failed load or without a section of the face.
    const FaceOutlines* outlines(Face face) const;

    // The outlines of the embedded stream, shared by the whole process; not loaded until asked.
    static const OutlineSet& builtIn();

    // Draws the glyph into a width × height mask, keeping the larger coverage of each pixel: point (x, y)
    // lands at (x × x scale × s + pen x + slant × y × s, baseline y − y × s) with s = pixels per em / units per
    // em. A glyph without points draws nothing and succeeds. False for an empty or too small mask, pixels
    // per em not above 0, a missing glyph or face, or a drawing more than 4095 pixels across either way.
    bool rasterise(Face face, std::uint32_t codePoint, double pixelsPerEm, double xScale, double penX,
                   double baselineY, int width, int height, std::span<std::uint8_t> mask, double slant) const;

private:
    void inflateAndLoad() const;

    std::span<const std::uint8_t> stream;
    std::size_t inflatedLength;
    mutable std::once_flag once;
    mutable LoadState loadState = LoadState::notLoaded;
    mutable std::optional<FaceOutlines> faces[2];
};

// The built-in outlines, loaded by the time it answers.
const OutlineSet& outlineSet();

// OutlineSet::rasterise over the built-in outlines.
bool rasterise(Face face, std::uint32_t codePoint, double pixelsPerEm, double xScale, double penX,
               double baselineY, int width, int height, std::span<std::uint8_t> mask, double slant);

} // namespace ProportionalOutline
} // namespace Halcyrune::Rendering
