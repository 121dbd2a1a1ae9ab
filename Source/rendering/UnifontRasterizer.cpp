/*
 * Draws glyphs as 8-bit coverage, one to a cell or as whole proportional runs. The cell path looks
 * up a bitmap, samples it by nearest neighbour or anchors it as a tiling piece, and has
 * TilingCoverage finish the latter. Runs are shaped into advances first, then drawn from strikes
 * at small scales and from outlines at larger ones or at double width. Both run paths fall back to
 * the cell path through a per-thread scratch image, merged by maximum, and a run with a glyph that
 * cannot be drawn fails as a whole with a blank mask.
 */
#include "rendering/UnifontRasterizer.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

#include "rendering/TilingCoverage.h"

namespace Halcyrune::Rendering {
namespace {

constexpr int glyphRows = 16;

// Each bitmap byte as the 8 coverage bytes it draws at its natural size.
constexpr std::array<std::array<std::uint8_t, 8>, 256> byteExpansions = [] {
    // Bit 0 of the loop tests 0x80, the leftmost pixel, so 0xA0 becomes 255, 0, 255 and five
    // zeros.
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
        // A wider drawing leaves mapped false, and draw then steps through the columns for every
        // row.
        if (place.drawnWidth > int(columns.size()))
            return;
        // Stepping, not dividing: a division per column would cost more than drawing the glyph.
        int source = 0;
        // The carry holds the remainder of j × glyphWidth / drawnWidth. For 8 columns drawn across
        // 12, the sources run 0, 0, 1, 2, 2, 3 and so on.
        int carry = 0;
        for (int j = 0; j < place.drawnWidth; ++j) {
            columns[std::size_t(j)] = std::uint8_t(source);
            carry += place.glyphWidth;
            // A loop, because shrinking can pass several source columns at once: 16 columns drawn
            // in 5 take 0, 3, 6, 9 and 12.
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
        // Both bytes are expanded whatever the glyph's width. For width 8 the low byte is zero and
        // the source column stays below 8, so the second half is not read.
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
    // Left uninitialised: the constructor fills the first drawnWidth entries, and draw reads them
    // only when mapped is set. A byte is enough because source columns end at 15.
    std::array<std::uint8_t, 1024> columns;
    bool mapped = false;
};

void drawNatural(const Unifont::Glyph& glyph, int x, int y, int canvasWidth, std::uint8_t* mask)
{
    // Nothing is scaled or clipped here, so the caller must choose this path only when the drawn
    // size equals the bitmap's own size and fits the canvas.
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
    // No source row is -1, so the first row is always painted and the copy below always has a row
    // above it.
    int previous = -1;
    for (int i = 0; i < drawnHeight; ++i) {
        std::uint8_t* out = mask + std::size_t(y + i) * canvasWidth;
        if (source == previous)
            std::memcpy(out + place.x, out - canvasWidth + place.x, std::size_t(place.drawnWidth));
        else
            painter.draw(glyph.row(source), out);
        previous = source;
        carry += glyphRows;
        // A box lower than 16 rows skips source rows: at a height of 8 the rows 0, 2, 4 and so on
        // are drawn.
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
    // The reach comes from the requested code point, not from a donor whose bitmap may be in use.
    // An extension piece drawn from an end piece is therefore stretched over the whole cell. The
    // ink rows must be real ones; the caller keeps inkless glyphs away.
    const std::uint32_t reach = tilingReach(codePoint);
    const bool reachesBoth = (reach & tilingReachesTop) && (reach & tilingReachesBottom);
    const bool middle = (reach & tilingMiddle) != 0;
    const double s = scale;
    const double ch = cellHeight;
    const int cellTop = (canvasHeight - cellHeight) / 2;
    // Canvas rows under the cell. Positions are measured from the canvas bottom, so each anchor
    // has to include them: a canvas of 25 rows around a cell of 20 has 2 above and 3 below.
    const double below = canvasHeight - cellTop - cellHeight;

    const double inkHeight = double(ink.second - ink.first + 1) * s;
    double stretch = 1;
    // A middle piece also reaches both edges but keeps its proportions while it fits;
    // TilingCoverage extends its strokes to the edges afterwards. Moved pieces keep a factor of 1
    // even when they are taller than the cell.
    if (!isMovedNotReshaped(codePoint) && ((reachesBoth && !middle) || inkHeight > ch))
        stretch = ch / inkHeight;
    // Blank height between the last inked row and the bottom of the 16-row bitmap, in unstretched
    // pixels.
    const double under = (15 - ink.second) * s;
    // The offset is in unstretched pixels, so canvas distances are divided by the stretch. For a
    // top piece at scale 1 with ink in rows 0 to 9 and a cell and canvas of 20, under is 6 and the
    // offset is 20 - 6 - 10 = 4. Canvas row 0 then samples 16 - (19.5 - 4) = 0.5, which is bitmap
    // row 0, the first ink.
    double offset;
    if (middle)
        offset = ((ch - inkHeight * stretch) / 2 + below) / stretch - under;
    else if (reach & tilingReachesBottom)
        offset = below / stretch - under;
    else
        offset = (ch + below) / stretch - under - inkHeight;

    const RowPainter painter(place);
    for (int i = cellTop; i < cellTop + cellHeight; ++i) {
        // The half samples at the pixel's centre, which keeps the edge rows from rounding into the
        // neighbouring bitmap row.
        const double fromBottom = (canvasHeight - i - 0.5) / stretch - offset;
        const double row = std::floor(glyphRows - fromBottom / s);
        // Canvas rows beyond the bitmap stay as the caller cleared them.
        if (row < 0 || row > glyphRows - 1)
            continue;
        painter.draw(glyph.row(int(row)), mask + std::size_t(i) * canvasWidth);
    }
}

constexpr std::uint32_t replacementCharacter = 0xFFFD;

// Bold for the bold faces, regular for the others: the proportional face has no italic.
ProportionalStrike::Face strikeFaceFor(FontFace face)
{
    return isBold(face) ? ProportionalStrike::Face::bold : ProportionalStrike::Face::regular;
}

// Positions this far out cannot touch a mask, and their pixel arithmetic would overflow.
bool onCanvas(double position) { return std::fabs(position) < 1e9; }

// A borrowed image whose rows follow one another without padding.
struct Coverage {
    const std::uint8_t* bytes;
    int width;
    int height;
};

// Max-combines a coverage image into the mask with its top-left at (x, y), each pixel enlarged to
// xFactor × yFactor, clipped to the mask.
void blitMax(const Coverage& source, std::int64_t x, std::int64_t y, int xFactor, int yFactor, int width,
             int height, std::uint8_t* mask)
{
    // The source columns whose pixels reach into the mask.
    const std::int64_t firstColumn = x < 0 ? -x / xFactor : 0;
    // The division rounds up so that a column only partly inside still counts. With width 10, x =
    // 4 and a factor of 4 it gives (6 + 3) / 4 = 2, and the loop below cuts the second column off
    // at 10.
    const std::int64_t endColumn =
        width > x ? std::min<std::int64_t>(source.width, (width - x + xFactor - 1) / xFactor) : 0;
    for (int r = 0; r < source.height; ++r) {
        const std::uint8_t* in = source.bytes + std::size_t(r) * std::size_t(source.width);
        for (int i = 0; i < yFactor; ++i) {
            // Computed in 64 bits and tested row by row, so an image partly above or below the
            // mask loses just those rows.
            const std::int64_t outRow = y + std::int64_t(r) * yFactor + i;
            if (outRow < 0 || outRow >= height)
                continue;
            std::uint8_t* out = mask + outRow * width;
            for (std::int64_t k = firstColumn; k < endColumn; ++k) {
                const std::uint8_t value = in[k];
                if (value == 0)
                    continue;
                const std::int64_t left = x + k * xFactor;
                const std::int64_t right = std::min<std::int64_t>(width, left + xFactor);
                // Taking the maximum lets overlapping glyphs share pixels without one erasing the
                // other or the sum passing 255.
                for (std::int64_t column = std::max<std::int64_t>(0, left); column < right; ++column)
                    out[column] = std::max(out[column], value);
            }
        }
    }
}

// Bitmap glyphs drawn into proportional runs pass through here, one scratch per thread; a glyph larger
// than this many pixels is refused rather than allocated.
thread_local std::vector<std::uint8_t> bitmapScratch;
constexpr std::int64_t largestBitmapPixels = std::int64_t(1) << 26;

} // namespace

ProportionalStrikePair proportionalStrikePairForScale(int scale)
{
    // The two numbers multiply to the scale, and an even scale uses the larger strike so that it
    // is enlarged less: 3 gives {1, 3}, 4 gives {2, 2} and 6 gives {2, 3}.
    if (scale <= 1)
        return {1, 1};
    if (scale == 2)
        return {2, 1};
    return scale % 2 == 0 ? ProportionalStrikePair {2, scale / 2} : ProportionalStrikePair {1, scale};
}

FaceMetrics unifontFaceMetricsForScale(int scale, int lineSpacing)
{
    const double s = scale;
    FaceMetrics metrics;
    metrics.pixelSize = 16 * s;
    // Ascender and descender together make up the 16 bitmap rows; line spacing is kept apart from
    // them and halved as an integer, so 5 gives 2.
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
    : UnifontRasterizer(scale, lineSpacing, tracking, face, ProportionalStrike::StrikeSet::builtIn(),
                        ProportionalOutline::OutlineSet::builtIn())
{
}

UnifontRasterizer::UnifontRasterizer(int scale, int lineSpacing, int tracking, const Unifont::Face& face,
                                     const ProportionalStrike::StrikeSet& strikes,
                                     const ProportionalOutline::OutlineSet& outlines)
    : face(&face), strikes(&strikes), outlines(&outlines), pixelScale(std::max(1, scale)),
      lineSpacing(std::max(0, lineSpacing)), tracking(tracking)
{
}

CellMetrics UnifontRasterizer::cellMetrics() const
{
    const double s = pixelScale;
    CellMetrics metrics;
    // Negative tracking narrows the cell, but not below one pixel: scale 1 with tracking -10 would
    // be -2 and becomes 1.
    metrics.cellWidth = float(std::max(1.0, tracking + 8 * s));
    metrics.cellHeight = float(16 * s + lineSpacing);
    // Half the line spacing, rounded down, goes above the text and the rest below it. Scale 2 with
    // a spacing of 5 puts the baseline at 27 + 2 = 29.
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
    // Cell and canvas are the same here, so a tiling piece has no rows outside its cell.
    return rasterizeGlyphInCell(codePoint, width, height, width, height,
                                {mask, std::size_t(width) * std::size_t(height)});
}

bool UnifontRasterizer::rasterizeGlyphInCell(std::uint32_t codePoint, int cellWidth, int cellHeight,
                                             int canvasWidth, int canvasHeight, std::span<std::uint8_t> mask) const
{
    // The canvas width is known to be positive before it divides, and dividing the mask size
    // avoids a product that might overflow. A larger mask is accepted, but only the canvas part is
    // cleared.
    if (cellWidth <= 0 || cellHeight <= 0 || canvasWidth < cellWidth || canvasHeight < cellHeight ||
        mask.size() / std::size_t(canvasWidth) < std::size_t(canvasHeight))
        return false;
    std::memset(mask.data(), 0, std::size_t(canvasWidth) * std::size_t(canvasHeight));

    std::uint32_t drawn = codePoint;
    Unifont::Glyph glyph;
    // When the donor has no glyph, the piece's own bitmap is used and drawn stays equal to
    // codePoint, so finish only stretches and does not build a stem.
    if (const std::uint32_t donor = stemDonor(codePoint); donor != 0 && (glyph = face->lookup(donor)))
        drawn = donor;
    else
        glyph = face->lookup(codePoint);
    if (!glyph)
        return false;

    const std::int64_t naturalWidth = std::int64_t(glyph.width) * pixelScale;
    Placement place;
    place.glyphWidth = glyph.width;
    // A glyph wider than the cell is squeezed into it, while a narrower one keeps its size and is
    // centred. A 16-pixel glyph in an 8-pixel cell shows every second column.
    place.drawnWidth = int(std::min<std::int64_t>(cellWidth, naturalWidth));
    place.x = (canvasWidth - place.drawnWidth) / 2;

    const bool tiling = (tilingReach(codePoint) & tilingPiece) != 0;
    const auto ink = inkedRows(glyph);
    // Without ink there are no rows to anchor, so a blank tiling glyph takes the ordinary path.
    if (tiling && ink.first >= 0) {
        drawTilingPiece(codePoint, glyph, ink, pixelScale, place, cellHeight, canvasHeight, canvasWidth,
                        mask.data());
    } else {
        const int drawnHeight = int(std::min<std::int64_t>(cellHeight, std::int64_t(glyphRows) * pixelScale));
        const int y = (canvasHeight - drawnHeight) / 2;
        // At natural size in both directions each bitmap byte can be copied through the table,
        // without a column map.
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
        // The cell is centred with the same rounding as in the drawing above; otherwise the edges
        // found here would miss the strokes. A canvas of 12 columns around a cell of 8 gives x0 =
        // 2 and x1 = 10.
        coverage.x0 = std::clamp((canvasWidth - cellWidth) / 2, 0, canvasWidth);
        coverage.x1 = std::clamp(coverage.x0 + cellWidth, 0, canvasWidth);
        coverage.y0 = std::clamp((canvasHeight - cellHeight) / 2, 0, canvasHeight);
        coverage.y1 = std::clamp(coverage.y0 + cellHeight, 0, canvasHeight);
        coverage.finish(codePoint, drawn);
    }
    return true;
}

std::int32_t UnifontRasterizer::proportionalStripOverhangInPixels() const
{
    const ProportionalStrikePair pair = proportionalStrikePairForScale(pixelScale);
    // The strike counts its overhang in its own pixels, hence the multiplier.
    return pair.multiplier * strikes->overhangInPixels(pair.size);
}

bool UnifontRasterizer::hasProportionalFace() const { return true; }

int UnifontRasterizer::shapeProportionalRun(std::span<const std::uint32_t> codePoints, FontFace style,
                                            std::span<ProportionalShapedGlyph> glyphs)
{
    // Each code point fills one output slot, so the output must be at least as long as the input.
    // The upper limit keeps the returned count within int.
    if (codePoints.empty() || glyphs.size() < codePoints.size() || codePoints.size() > std::size_t(INT_MAX))
        return 0;
    const ProportionalStrikePair pair = proportionalStrikePairForScale(pixelScale);
    const ProportionalStrike::Face strikeFace = strikeFaceFor(style);
    for (std::size_t i = 0; i < codePoints.size(); ++i) {
        ProportionalShapedGlyph& glyph = glyphs[i];
        glyph = {};
        glyph.glyph = codePoints[i];
        // Indices past 65535 all report 65535 instead of wrapping round to early clusters.
        glyph.cluster = std::uint16_t(std::min<std::size_t>(i, 0xFFFF));
        const ProportionalStrike::Glyph strike = strikes->lookup(strikeFace, pair.size, codePoints[i], 0);
        if (strike.found) {
            int advance = strike.advance;
            // Kerning goes into the advance of the left glyph of a pair, so the last glyph has
            // none.
            if (i + 1 < codePoints.size())
                advance += strikes->kern(strikeFace, pair.size, codePoints[i], codePoints[i + 1]);
            // Strike advances are in 64ths of a pixel: 448 with a multiplier of 3 gives 7 × 3 = 21
            // mask pixels.
            glyph.advance = float(double(pair.multiplier) * advance / 64);
            continue;
        }
        // A modifier without a strike keeps the reset slot; it gets no replacement character, and
        // the drawing functions skip it.
        if (isClusterModifier(codePoints[i]))
            continue;
        Unifont::Glyph bitmap = face->lookup(codePoints[i]);
        // The substitute is written into the glyph itself, so drawing later shows what was
        // measured here. If the face lacks that one too, the width and the advance are 0.
        if (!bitmap) {
            glyph.glyph = replacementCharacter;
            bitmap = face->lookup(replacementCharacter);
        }
        glyph.advance = float(bitmap.width * pixelScale);
    }
    return int(codePoints.size());
}

// How a run is drawn from a strike: its size, the whole multiple every strike pixel is blown up to, the
// factor on the shaped advances, the baseline and cell top in the mask, and the factor on bitmap glyphs.
struct UnifontRasterizer::StrikeRun {
    int size = 1;
    int multiplier = 1;
    double advanceScale = 1;
    int baseline = 0;
    int cellTop = 0;
    int bitmapFactor = 1;
};

bool UnifontRasterizer::drawStrikeRun(std::span<const ProportionalShapedGlyph> glyphs, FontFace style,
                                      const StrikeRun& run, int width, int height,
                                      std::span<std::uint8_t> mask) const
{
    const int phases = strikes->phaseCount(run.size);
    if (phases <= 0)
        return false;
    const ProportionalStrike::Face strikeFace = strikeFaceFor(style);
    const int n = run.multiplier;
    double pen = 0;
    for (const ProportionalShapedGlyph& glyph : glyphs) {
        const double x = pen + glyph.xOffset;
        // The pen moves before any glyph is skipped, so an undrawn one still takes its space. The
        // offset shifts only the glyph itself.
        pen += glyph.advance * run.advanceScale;
        if (glyph.glyph == 0 || isClusterModifier(glyph.glyph) || !onCanvas(x) || !onCanvas(glyph.yOffset))
            continue;
        // The pen in strike pixels picks the phase; a phase that rounds up to the next pixel is that
        // pixel's phase 0.
        const double b = x / n;
        const double whole = std::floor(b);
        // With 4 phases and n = 1, x = 10.9 gives 0.9 × 4 = 3.6, rounded to 4. That becomes phase
        // 0 of pixel 11.
        int phase = int(std::lround((b - whole) * phases));
        int carry = 0;
        if (phase >= phases) {
            phase = 0;
            carry = 1;
        }
        const auto yShift = std::int64_t(std::lround(glyph.yOffset));
        const ProportionalStrike::Glyph strike = strikes->lookup(strikeFace, run.size, glyph.glyph, phase);
        if (strike.found) {
            // A found strike without coverage has nothing to draw and still counts as drawn.
            // Bearing and top are in strike pixels and are enlarged by n: baseline 40, top 9 and n
            // = 2 start the image at row 22.
            if (strike.coverage != nullptr)
                blitMax({strike.coverage, strike.width, strike.height},
                        std::int64_t(n) * (std::int64_t(whole) + strike.xBearing + carry),
                        run.baseline - yShift - std::int64_t(n) * strike.top, n, n, width, height, mask.data());
        } else if (!drawBitmapGlyph(glyph.glyph, std::floor(x), double(run.cellTop - yShift), run.bitmapFactor,
                                    run.bitmapFactor, width, height, mask.data())) {
            return false;
        }
    }
    return true;
}

bool UnifontRasterizer::drawBitmapGlyph(std::uint32_t codePoint, double x, double y, int xFactor, int yFactor,
                                        int width, int height, std::uint8_t* mask) const
{
    // The glyph is drawn at the face's own scale, as a cell of it would be, and enlarged by the factors.
    Unifont::Glyph glyph;
    // The donor is looked up here only to size the scratch cell; rasterizeGlyphInCell makes the
    // same choice again when it draws.
    if (const std::uint32_t donor = stemDonor(codePoint); donor == 0 || !(glyph = face->lookup(donor)))
        glyph = face->lookup(codePoint);
    if (!glyph)
        return false;
    const std::int64_t cellWidth = std::int64_t(glyph.width) * pixelScale;
    const std::int64_t cellHeight = std::int64_t(glyphRows) * pixelScale;
    // For a glyph 16 pixels wide the limit is reached at scale 512, where 8192 × 8192 is exactly
    // 2^26 and still passes.
    if (cellWidth * cellHeight > largestBitmapPixels)
        return false;
    std::vector<std::uint8_t>& scratch = bitmapScratch;
    // Old pixels may survive the resize, but rasterizeGlyphInCell clears the canvas before
    // drawing.
    scratch.resize(std::size_t(cellWidth * cellHeight));
    if (!rasterizeGlyphInCell(codePoint, int(cellWidth), int(cellHeight), int(cellWidth), int(cellHeight), scratch))
        return false;
    // A glyph too far out to be visible is still a success, so it does not fail the run.
    if (onCanvas(x) && onCanvas(y))
        blitMax({scratch.data(), int(cellWidth), int(cellHeight)}, std::int64_t(x), std::int64_t(y), xFactor, yFactor,
                width, height, mask);
    return true;
}

bool UnifontRasterizer::rasteriseProportionalRun(std::span<const ProportionalShapedGlyph> glyphs, FontFace style,
                                                 int width, int height, std::span<std::uint8_t> mask)
{
    if (width <= 0 || height <= 0 || mask.size() != std::size_t(width) * std::size_t(height))
        return false;
    const ProportionalStrikePair pair = proportionalStrikePairForScale(pixelScale);
    // The overhang matches proportionalStripOverhangInPixels, so the cell starts below the rows
    // reserved for tall glyphs, plus half the line spacing.
    const int cellTop = pair.multiplier * strikes->overhangInPixels(pair.size) + lineSpacing / 2;
    const int baseline = int(cellTop + 13.5 * pixelScale);
    // Strikes are drawn here only at scales 1 and 2, where the multiplier is 1. Larger scales use
    // outlines at 12 pixels per em for each unit of scale.
    if (pixelScale > 2)
        return drawOutlines(glyphs, style, 1, baseline, 12.0 * pixelScale, 1, 1, width, height, mask);

    std::fill(mask.begin(), mask.end(), std::uint8_t(0));
    StrikeRun run;
    run.size = pair.size;
    run.multiplier = pair.multiplier;
    run.baseline = baseline;
    run.cellTop = cellTop;
    if (drawStrikeRun(glyphs, style, run, width, height, mask))
        return true;
    // The failing glyph may come after others already drawn, so the partial run is wiped.
    std::fill(mask.begin(), mask.end(), std::uint8_t(0));
    return false;
}

bool UnifontRasterizer::rasteriseSizedProportionalRun(std::span<const ProportionalShapedGlyph> glyphs,
                                                      FontFace style, const SizedMaster& master, int width,
                                                      int height, std::span<std::uint8_t> mask)
{
    if (width <= 0 || height <= 0 || mask.size() != std::size_t(width) * std::size_t(height))
        return false;
    // A fraction of a size has no strike and no whole blow-up factor.
    if (master.denominator == 0 || master.numerator % master.denominator != 0)
        return false;
    // The division is exact after the check above: 6/2 gives 3, while 3/2 has already been
    // refused.
    const int whole = master.numerator / master.denominator;
    if (whole <= 1 && master.widthFactor == 1)
        return rasteriseProportionalRun(glyphs, style, width, height, mask);

    // A numerator of 0 reaches this point when the width factor is not 1, and is drawn at size 1.
    const int g = std::max(1, whole);
    const std::int64_t effective = std::int64_t(g) * pixelScale;
    const bool doubleWidth = master.widthFactor == 2;
    const ProportionalStrikePair pair = proportionalStrikePairForScale(pixelScale);
    const int cellTop = pair.multiplier * strikes->overhangInPixels(pair.size) + lineSpacing / 2;
    // The layout is enlarged before it is truncated, which keeps the half pixel: g = 2, scale 1
    // and a cell top of 3 give 2 × 16.5 = 33, not 2 × 16 = 32.
    const double baseline = std::trunc(g * (cellTop + 13.5 * pixelScale));
    // Double width cannot use a strike run, whose single multiplier enlarges both directions
    // alike.
    if (effective > 2 || doubleWidth) {
        const int across = doubleWidth ? 2 : 1;
        return drawOutlines(glyphs, style, across, baseline, 12.0 * double(effective), double(g) * across, g, width,
                            height, mask);
    }

    std::fill(mask.begin(), mask.end(), std::uint8_t(0));
    StrikeRun run;
    // The strike is chosen at the enlarged size and keeps a multiplier of 1. Size 2 text at scale
    // 1 thus uses the size 2 strike instead of doubled size 1 pixels.
    run.size = effective < 2 ? 1 : 2;
    // shapeProportionalRun measures at pixelScale, so its advances have to grow by g here, as do
    // the cell top and the bitmap glyphs.
    run.advanceScale = g;
    run.baseline = int(baseline);
    run.cellTop = g * cellTop;
    run.bitmapFactor = g;
    if (drawStrikeRun(glyphs, style, run, width, height, mask))
        return true;
    std::fill(mask.begin(), mask.end(), std::uint8_t(0));
    return false;
}

bool UnifontRasterizer::drawOutlines(std::span<const ProportionalShapedGlyph> glyphs, FontFace style,
                                     double xScale, double baseline, double pixelsPerEm, double advanceScale,
                                     int rowFactor, int width, int height, std::span<std::uint8_t> mask) const
{
    if (width <= 0 || height <= 0 || mask.size() != std::size_t(width) * std::size_t(height))
        return false;
    std::fill(mask.begin(), mask.end(), std::uint8_t(0));
    const ProportionalStrike::Face strikeFace = strikeFaceFor(style);
    // Bitmap glyphs hang from the cell top, as high above the baseline as the bitmaps' own baseline.
    const double cellTop = baseline - std::floor(13.5 * pixelScale * rowFactor);
    // Bitmap glyphs can only be enlarged by whole factors, so the horizontal scale is cut to an
    // integer of at least 1.
    const int across = std::max(1, int(xScale));
    double pen = 0;
    for (const ProportionalShapedGlyph& glyph : glyphs) {
        const double x = pen + glyph.xOffset;
        pen += glyph.advance * advanceScale;
        if (glyph.glyph == 0 || isClusterModifier(glyph.glyph))
            continue;
        // Outlines take the exact fractional position, and a bitmap is tried only when the outline
        // set does not draw the glyph.
        if (outlines->rasterise(strikeFace, glyph.glyph, pixelsPerEm, xScale, x, baseline - glyph.yOffset, width,
                                height, mask, 0))
            continue;
        // Bitmaps land on whole pixels, so x is floored and the vertical offset rounded. Their
        // width grows by both factors, their height by rowFactor alone.
        if (!drawBitmapGlyph(glyph.glyph, std::floor(x), cellTop - std::round(glyph.yOffset), rowFactor * across,
                             rowFactor, width, height, mask.data())) {
            std::fill(mask.begin(), mask.end(), std::uint8_t(0));
            return false;
        }
    }
    return true;
}

} // namespace Halcyrune::Rendering
