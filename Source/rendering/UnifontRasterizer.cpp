#include "rendering/UnifontRasterizer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "rendering/TilingCoverage.h"

namespace Halcyrune::Rendering {
namespace {

constexpr int glyphRows = 16;

// Each bitmap byte as the 8 coverage bytes it draws at its natural size.
constexpr std::array<std::array<std::uint8_t, 8>, 256> byteExpansions = [] {
    std::array<std::array<std::uint8_t, 8>, 256> table {};
    for (int value = 0; value < 256; ++value)
        for (int bit = 0; bit < 8; ++bit)
            table[value][bit] = (value & (0x80 >> bit)) ? 255 : 0;
    return table;
}();

// Where a glyph lands on the canvas: drawnWidth columns from x, column j taking source column
// j × glyphWidth / drawnWidth.
struct Placement {
    int x = 0;
    int drawnWidth = 0;
    int glyphWidth = 0;
};

// Writes bitmap rows (leftmost pixel in bit 15) scaled across the drawn width. The source column of every
// drawn column is worked out once per glyph, so a row costs one table read per pixel.
class RowPainter {
public:
    explicit RowPainter(const Placement& place) : place(place)
    {
        if (place.drawnWidth > int(columns.size()))
            return;
        // Stepping, not dividing: a division per column would cost more than drawing the glyph.
        int source = 0;
        int carry = 0;
        for (int j = 0; j < place.drawnWidth; ++j) {
            columns[std::size_t(j)] = std::uint8_t(source);
            carry += place.glyphWidth;
            while (carry >= place.drawnWidth) {
                carry -= place.drawnWidth;
                ++source;
            }
        }
        mapped = true;
    }

    void draw(std::uint16_t bits, std::uint8_t* row) const
    {
        std::uint8_t* out = row + place.x;
        std::uint8_t natural[16];
        std::memcpy(natural, byteExpansions[bits >> 8].data(), 8);
        std::memcpy(natural + 8, byteExpansions[bits & 0xFF].data(), 8);
        const int width = place.drawnWidth; // the stores below may alias any byte: keep it out of memory
        if (mapped) {
            const std::uint8_t* map = columns.data();
            for (int j = 0; j < width; ++j)
                out[j] = natural[map[j]];
            return;
        }
        // A drawing wider than the table steps through its source columns instead.
        int source = 0;
        int carry = 0;
        for (int j = 0; j < place.drawnWidth; ++j) {
            out[j] = natural[source];
            carry += place.glyphWidth;
            while (carry >= place.drawnWidth) {
                carry -= place.drawnWidth;
                ++source;
            }
        }
    }

private:
    Placement place;
    std::array<std::uint8_t, 1024> columns;
    bool mapped = false;
};

void drawNatural(const Unifont::Glyph& glyph, int x, int y, int canvasWidth, std::uint8_t* mask)
{
    const int bytesPerRow = glyph.width / 8;
    for (int row = 0; row < glyphRows; ++row) {
        std::uint8_t* out = mask + std::size_t(y + row) * canvasWidth + x;
        for (int b = 0; b < bytesPerRow; ++b)
            std::memcpy(out + 8 * b, byteExpansions[glyph.bitmap[row * bytesPerRow + b]].data(), 8);
    }
}

// Nearest-neighbour scaling into a dh-row box from canvas row y; a row that samples the same source row as
// the one above is a copy of it.
void drawScaled(const Unifont::Glyph& glyph, const Placement& place, int y, int drawnHeight, int canvasWidth,
                std::uint8_t* mask)
{
    const RowPainter painter(place);
    int source = 0; // i × 16 / drawnHeight, by stepping
    int carry = 0;
    int previous = -1;
    for (int i = 0; i < drawnHeight; ++i) {
        std::uint8_t* out = mask + std::size_t(y + i) * canvasWidth;
        if (source == previous)
            std::memcpy(out + place.x, out - canvasWidth + place.x, std::size_t(place.drawnWidth));
        else
            painter.draw(glyph.row(source), out);
        previous = source;
        carry += glyphRows;
        while (carry >= drawnHeight) {
            carry -= drawnHeight;
            ++source;
        }
    }
}

// The bitmap rows of the first and last ink, or {-1, -1} for a glyph without ink.
std::pair<int, int> inkedRows(const Unifont::Glyph& glyph)
{
    int first = -1;
    int last = -1;
    for (int row = 0; row < glyphRows; ++row) {
        if (glyph.row(row) == 0)
            continue;
        if (first < 0)
            first = row;
        last = row;
    }
    return {first, last};
}

// Places a tiling piece so that its ink meets the cell edges the piece reaches: anchored to the bottom edge,
// the top edge or the cell centre, and stretched over the cell when it reaches both edges or is taller than
// the cell.
void drawTilingPiece(std::uint32_t codePoint, const Unifont::Glyph& glyph, std::pair<int, int> ink, int scale,
                     const Placement& place, int cellHeight, int canvasHeight, int canvasWidth, std::uint8_t* mask)
{
    const std::uint32_t reach = tilingReach(codePoint);
    const bool reachesBoth = (reach & tilingReachesTop) && (reach & tilingReachesBottom);
    const bool middle = (reach & tilingMiddle) != 0;
    const double s = scale;
    const double ch = cellHeight;
    const int cellTop = (canvasHeight - cellHeight) / 2;
    const double below = canvasHeight - cellTop - cellHeight;

    const double inkHeight = double(ink.second - ink.first + 1) * s;
    double stretch = 1;
    if (!isMovedNotReshaped(codePoint) && ((reachesBoth && !middle) || inkHeight > ch))
        stretch = ch / inkHeight;
    const double under = (15 - ink.second) * s;
    double offset;
    if (middle)
        offset = ((ch - inkHeight * stretch) / 2 + below) / stretch - under;
    else if (reach & tilingReachesBottom)
        offset = below / stretch - under;
    else
        offset = (ch + below) / stretch - under - inkHeight;

    const RowPainter painter(place);
    for (int i = cellTop; i < cellTop + cellHeight; ++i) {
        const double fromBottom = (canvasHeight - i - 0.5) / stretch - offset;
        const double row = std::floor(glyphRows - fromBottom / s);
        if (row < 0 || row > glyphRows - 1)
            continue;
        painter.draw(glyph.row(int(row)), mask + std::size_t(i) * canvasWidth);
    }
}

} // namespace

FaceMetrics unifontFaceMetricsForScale(int scale, int lineSpacing)
{
    const double s = scale;
    FaceMetrics metrics;
    metrics.pixelSize = 16 * s;
    metrics.ascender = float(13.5 * s);
    metrics.descender = float(2.5 * s);
    metrics.halfLineSpacing = float(lineSpacing / 2);
    metrics.bracketAscent = float(std::max(0.0, 10.5 * s));
    metrics.bracketDescent = float(std::max(0.0, 1.5 * s));
    return metrics;
}

UnifontRasterizer::UnifontRasterizer(int scale, int lineSpacing, int tracking)
    : UnifontRasterizer(scale, lineSpacing, tracking, Unifont::Face::builtIn())
{
}

UnifontRasterizer::UnifontRasterizer(int scale, int lineSpacing, int tracking, const Unifont::Face& face)
    : face(&face), pixelScale(std::max(1, scale)), lineSpacing(std::max(0, lineSpacing)), tracking(tracking)
{
}

CellMetrics UnifontRasterizer::cellMetrics() const
{
    const double s = pixelScale;
    CellMetrics metrics;
    metrics.cellWidth = float(std::max(1.0, tracking + 8 * s));
    metrics.cellHeight = float(16 * s + lineSpacing);
    metrics.baseline = float(13.5 * s + (lineSpacing >> 1));
    metrics.underlineThickness = float(s);
    metrics.underlinePosition = float(2 * s);
    metrics.curlyThickness = float(s);
    metrics.strikeThickness = float(s);
    metrics.xHeight = float(8 * s);
    metrics.skipInkRadius = 1.0f;
    metrics.glyphRasterScale = 1.0f;
    metrics.deviceScale = float(s);
    metrics.stripRasterScale = 1.0f;
    metrics.underlineLift = float(0.5 * s);
    return metrics;
}

FaceMetrics UnifontRasterizer::faceMetrics() const { return unifontFaceMetricsForScale(pixelScale, lineSpacing); }

bool UnifontRasterizer::rasterizeGlyph(std::uint32_t codePoint, FontFace, std::uint32_t, int width, int height,
                                       std::uint8_t* mask)
{
    if (mask == nullptr || width <= 0 || height <= 0)
        return false;
    return rasterizeGlyphInCell(codePoint, width, height, width, height,
                                {mask, std::size_t(width) * std::size_t(height)});
}

bool UnifontRasterizer::rasterizeGlyphInCell(std::uint32_t codePoint, int cellWidth, int cellHeight,
                                             int canvasWidth, int canvasHeight, std::span<std::uint8_t> mask) const
{
    if (cellWidth <= 0 || cellHeight <= 0 || canvasWidth < cellWidth || canvasHeight < cellHeight ||
        mask.size() / std::size_t(canvasWidth) < std::size_t(canvasHeight))
        return false;
    std::memset(mask.data(), 0, std::size_t(canvasWidth) * std::size_t(canvasHeight));

    std::uint32_t drawn = codePoint;
    Unifont::Glyph glyph;
    if (const std::uint32_t donor = stemDonor(codePoint); donor != 0 && (glyph = face->lookup(donor)))
        drawn = donor;
    else
        glyph = face->lookup(codePoint);
    if (!glyph)
        return false;

    const std::int64_t naturalWidth = std::int64_t(glyph.width) * pixelScale;
    Placement place;
    place.glyphWidth = glyph.width;
    place.drawnWidth = int(std::min<std::int64_t>(cellWidth, naturalWidth));
    place.x = (canvasWidth - place.drawnWidth) / 2;

    const bool tiling = (tilingReach(codePoint) & tilingPiece) != 0;
    const auto ink = inkedRows(glyph);
    if (tiling && ink.first >= 0) {
        drawTilingPiece(codePoint, glyph, ink, pixelScale, place, cellHeight, canvasHeight, canvasWidth,
                        mask.data());
    } else {
        const int drawnHeight = int(std::min<std::int64_t>(cellHeight, std::int64_t(glyphRows) * pixelScale));
        const int y = (canvasHeight - drawnHeight) / 2;
        if (place.drawnWidth == glyph.width && drawnHeight == glyphRows)
            drawNatural(glyph, place.x, y, canvasWidth, mask.data());
        else
            drawScaled(glyph, place, y, drawnHeight, canvasWidth, mask.data());
    }
    if (tiling) {
        TilingCoverage coverage;
        coverage.mask = mask;
        coverage.stride = canvasWidth;
        coverage.rows = canvasHeight;
        coverage.x0 = std::clamp((canvasWidth - cellWidth) / 2, 0, canvasWidth);
        coverage.x1 = std::clamp(coverage.x0 + cellWidth, 0, canvasWidth);
        coverage.y0 = std::clamp((canvasHeight - cellHeight) / 2, 0, canvasHeight);
        coverage.y1 = std::clamp(coverage.y0 + cellHeight, 0, canvasHeight);
        coverage.finish(codePoint, drawn);
    }
    return true;
}

bool UnifontRasterizer::hasProportionalFace() const { return false; }

int UnifontRasterizer::shapeProportionalRun(std::span<const std::uint32_t>, FontFace,
                                            std::span<ProportionalShapedGlyph>)
{
    return 0;
}

bool UnifontRasterizer::rasteriseProportionalRun(std::span<const ProportionalShapedGlyph>, FontFace, int, int,
                                                 std::span<std::uint8_t> mask)
{
    std::fill(mask.begin(), mask.end(), std::uint8_t(0));
    return false;
}

bool UnifontRasterizer::rasteriseSizedProportionalRun(std::span<const ProportionalShapedGlyph>, FontFace,
                                                      const SizedMaster&, int, int, std::span<std::uint8_t> mask)
{
    std::fill(mask.begin(), mask.end(), std::uint8_t(0));
    return false;
}

} // namespace Halcyrune::Rendering
