/*
 * Draws single instance records into an RGBA8 frame and answers hit tests on its rows. The
 * compositors follow one course: narrow the record's floats, refuse a frame span that is too
 * short, clip to the frame, map each remaining pixel's centre to a source texel, and blend by that
 * texel's value. They are const and keep nothing between calls, so the pixels are the only thing
 * they change, and where ink is mixed with what is already there the order of calls shows. The hit
 * tests use a row's letter extents when it has them and fall back to even cells otherwise.
 */
#include "rendering/SoftwareRenderer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "rendering/CellInstanceBuilder.h"
#include "rendering/LetterLayout.h"
#include "rendering/SoftwarePixels.h"

namespace Halcyrune::Rendering {

namespace {

using SoftwarePixels::bounded;
using SoftwarePixels::mix;
using SoftwarePixels::toByte;

// A colour in the frame's byte order. Converting once per instance keeps the float work out of the
// pixel loops.
struct Bytes {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    std::uint8_t alpha = 0;
};

Bytes bytesOf(const RGBA& color)
{
    return {toByte(color.red), toByte(color.green), toByte(color.blue), toByte(color.alpha)};
}

// Halves go away from zero, so 4.5 becomes 5 and -4.5 becomes -5.
int roundedPixel(float value) { return int(std::lround(bounded(value))); }

int truncatedPixel(float value) { return int(bounded(value)); }

// An index into an image of `limit` texels along one axis, from a position that may lie anywhere.
int clampedIndex(float position, int limit)
{
    // Written as a negation so that NaN lands on 0 together with the negatives. Both bounds are
    // tested in float before the cast, because casting a float beyond int's range is undefined.
    // With limit 10, 3.8 gives 3 and 9.7 gives 9. The limit must be at least 1, since 0 would
    // yield index -1.
    if (!(position >= 0))
        return 0;
    return position < float(limit - 1) ? int(position) : limit - 1;
}

// Coverage k of ink over a ground pixel.
inline void blendInk(std::uint8_t* pixel, const Bytes& ground, const Bytes& ink, unsigned k)
{
    pixel[0] = mix(ground.red, ink.red, k);
    pixel[1] = mix(ground.green, ink.green, k);
    pixel[2] = mix(ground.blue, ink.blue, k);
    // Alpha moves towards 255 and not towards ink.alpha, which is never read here: the ink's own
    // transparency has no effect on the result.
    pixel[3] = mix(ground.alpha, 255, k);
}

// A row of glyph coverage over the instance's ground; a pixel without coverage keeps what it has. Most
// of a glyph's box is empty, so eight texels of nothing are passed over in one test.
void blendCoverageRow(std::uint8_t* pixel, const std::uint8_t* texels, int count, const Bytes& ground, const Bytes& ink)
{
    int j = 0;
    for (; j + 8 <= count; j += 8) {
        std::uint64_t eight;
        // memcpy reads the eight bytes without needing aligned texels. The word is only compared
        // with zero, so byte order does not matter.
        std::memcpy(&eight, texels + j, sizeof eight);
        if (eight == 0)
            continue;
        for (int t = j; t < j + 8; ++t)
            if (const unsigned k = texels[t])
                blendInk(pixel + std::size_t(t) * 4, ground, ink, k);
    }
    // The remainder that does not fill a group of eight: for a count of 21 the loop above stops at
    // 16 and this one takes the last five. Reading eight here would run past the row. A count of
    // zero or less passes through both loops without drawing.
    for (; j < count; ++j)
        if (const unsigned k = texels[j])
            blendInk(pixel + std::size_t(j) * 4, ground, ink, k);
}

// Draws one pixel of ink over the chosen ground. Zero coverage returns first, so the instance's
// ground colour is never laid down where the glyph has no ink.
inline void drawCoverage(std::uint8_t* pixel, const Bytes& ground, const Bytes& ink, unsigned k,
    SoftwareRenderer::InkGround source)
{
    if (k == 0)
        return;
    if (source == SoftwareRenderer::InkGround::Destination)
        blendInk(pixel, {pixel[0], pixel[1], pixel[2], pixel[3]}, ink, k);
    else
        blendInk(pixel, ground, ink, k);
}

// The most column indices a compositor works out ahead in a table on the stack. Wider spans get
// the same index from the same lambda, once per pixel, so the limit affects speed and not the
// picture.
constexpr std::size_t columnTableSize = 512;

} // namespace

void SoftwareRenderer::composite(const CellInstance& instance, Point origin, std::span<std::uint8_t> pixels,
    std::int32_t width, std::int32_t height, std::int32_t rowScale, CellPaint paint) const
{
    // In 64 bits: a far-away row times a tall cell does not fit an int.
    const std::int64_t farX0 = std::int64_t(origin.x) + roundedPixel(float(cellWidth) * instance.column);
    // The right edge is rounded from its own position instead of adding a rounded width to the
    // left edge, so neighbours meet without gap or overlap. With cellWidth 9, a cell at column 0.5
    // of width 1 spans round(4.5) = 5 to round(13.5) = 14, and the cell at column 1.5 starts at
    // 14.
    const std::int64_t farX1
        = std::int64_t(origin.x) + roundedPixel(float(cellWidth) * (instance.column + instance.widthInCells));
    // The row loses its fraction before it is multiplied, so cells start only at whole multiples
    // of cellHeight below the origin.
    const std::int64_t farY0 = std::int64_t(origin.y) + std::int64_t(truncatedPixel(instance.row)) * cellHeight;
    // Clamping happens in 64 bits before the narrowing to int. A cell wholly outside the frame
    // collapses to an empty range, which the test below turns away. The frame's width and height
    // must not be negative, as std::clamp needs ordered bounds.
    const int left = int(std::clamp<std::int64_t>(farX0, 0, width));
    const int right = int(std::clamp<std::int64_t>(farX1, 0, width));
    const int top = int(std::clamp<std::int64_t>(farY0, 0, height));
    const int bottom = int(std::clamp<std::int64_t>(farY0 + cellHeight, 0, height));
    // One check of the whole frame's size stands in for bounds checks in the loops, which then
    // stay within the clipped rectangle.
    if (left >= right || top >= bottom || pixels.size() < std::size_t(width) * std::size_t(height) * 4)
        return;
    const float u0 = bounded(instance.coverageOrigin.x);
    const float v0 = bounded(instance.coverageOrigin.y);
    const float u1 = bounded(instance.coverageEnd.x);
    const float v1 = bounded(instance.coverageEnd.y);
    // A coverage rectangle without width means the cell has no glyph cut into it: InkOnly then has
    // nothing to draw, and Masked comes down to the plain fill.
    const bool cut = u1 > u0;
    if (paint == CellPaint::InkOnly && !cut)
        return;
    const Bytes base = bytesOf(instance.backgroundColor);
    const auto rowAt = [&](int y) { return pixels.data() + (std::size_t(y) * std::size_t(width)) * 4; };
    if (paint == CellPaint::BaseOnly || !cut) {
        // Packing the bytes through memcpy keeps them in R, G, B, A order on any byte order while
        // each pixel is stored in one move. The fill replaces the pixel, alpha included, without
        // blending.
        const std::uint8_t bytes[4] = {base.red, base.green, base.blue, base.alpha};
        std::uint32_t word;
        std::memcpy(&word, bytes, 4);
        for (int y = top; y < bottom; ++y) {
            std::uint8_t* pixel = rowAt(y) + std::size_t(left) * 4;
            for (int x = left; x < right; ++x, pixel += 4)
                std::memcpy(pixel, &word, 4);
        }
        return;
    }
    // The threshold grows with rowScale: at scale 1 a width of 2 reads the wide atlas, while at
    // scale 2 a width of 2 is below 3 and still reads the mono atlas.
    const Atlas& atlas = instance.widthInCells > 1.5f * float(rowScale) ? wideAtlas : monoAtlas;
    if (atlas.pixels.empty() || atlas.pitch <= 0 || atlas.height <= 0)
        return;
    const Bytes ink = bytesOf(instance.coverageColor);
    // The full width before clipping, so a cell cut off by the frame's edge shows part of its
    // glyph and not a squeezed whole one.
    const float runWidth = float(farX1 - farX0);
    // Samples at the pixel's centre. For a run 10 pixels wide over texels 20 to 25, pixel 3 gives
    // 3.5 / 10 * 5 + 20 = 21.75, so column 21.
    const auto atlasColumn = [&](std::int64_t i) {
        return clampedIndex((float(i) + 0.5f) / runWidth * (u1 - u0) + u0, atlas.pitch);
    };
    int table[columnTableSize];
    // The table is indexed from farX0 and not from the clipped left edge, so it is the unclipped
    // width that has to fit.
    const bool tabled = farX1 - farX0 <= std::int64_t(columnTableSize);
    if (tabled)
        for (std::int64_t i = left - farX0; i < right - farX0; ++i)
            table[i] = atlasColumn(i);
    for (int y = top; y < bottom; ++y) {
        const int atlasRow
            = clampedIndex((float(y - farY0) + 0.5f) / float(cellHeight) * (v1 - v0) + v0, atlas.height);
        const std::uint8_t* coverage = atlas.pixels.data() + std::size_t(atlasRow) * std::size_t(atlas.pitch);
        std::uint8_t* pixel = rowAt(y) + std::size_t(left) * 4;
        for (int x = left; x < right; ++x, pixel += 4) {
            const unsigned k = coverage[tabled ? table[x - farX0] : atlasColumn(x - farX0)];
            // Masked writes every pixel, and zero coverage lays down the background. InkOnly
            // leaves such pixels alone and uses the present pixel as the ground elsewhere.
            if (paint == CellPaint::Masked) {
                pixel[0] = mix(base.red, ink.red, k);
                pixel[1] = mix(base.green, ink.green, k);
                pixel[2] = mix(base.blue, ink.blue, k);
                pixel[3] = mix(base.alpha, 255, k);
            } else if (k != 0) {
                blendInk(pixel, {pixel[0], pixel[1], pixel[2], pixel[3]}, ink, k);
            }
        }
    }
}

// Takes one of three paths: a straight copy of coverage when the quad has the size of its atlas
// rectangle, nearest texels when crispEdges is set, and otherwise a bilinear mix in whole 1/64
// steps. The copy is tried first, so crispEdges matters only to scaled glyphs.
void SoftwareRenderer::compositeGlyph(const GlyphInstance& instance, const Atlas& atlas,
    std::span<std::uint8_t> pixels, std::int32_t width, std::int32_t height, InkGround ground) const
{
    const float u0 = bounded(instance.atlasOrigin.x);
    const float v0 = bounded(instance.atlasOrigin.y);
    const float u1 = bounded(instance.atlasEnd.x);
    const float v1 = bounded(instance.atlasEnd.y);
    if (!(u0 < u1) || atlas.pixels.empty() || atlas.pitch <= 0 || atlas.height <= 0
        || pixels.size() < std::size_t(width) * std::size_t(height) * 4)
        return;
    const Bytes ink = bytesOf(instance.inkColor);
    const Bytes groundColor = bytesOf(instance.groundColor);
    const float x = bounded(instance.position.x);
    const float y = bounded(instance.position.y);
    const float w = bounded(instance.size.x);
    const float h = bounded(instance.size.y);
    const auto texel = [&](int column, int row) -> unsigned {
        return atlas.pixels[std::size_t(row) * std::size_t(atlas.pitch) + std::size_t(column)];
    };
    const auto pixelAt = [&](int px, int py) {
        return pixels.data() + (std::size_t(py) * std::size_t(width) + std::size_t(px)) * 4;
    };

    // Sizes within a thousandth count as equal, which absorbs float error in the atlas
    // coordinates. The quad's position is then truncated to a whole pixel, while the atlas origin
    // is rounded to the nearest texel.
    if (std::fabs((u1 - u0) - w) < 0.001f && std::fabs((v1 - v0) - h) < 0.001f) {
        const int ix = int(x);
        const int iy = int(y);
        const int sourceColumn = int(u0 + 0.5f);
        const int sourceRow = int(v0 + 0.5f);
        // Clips in glyph columns: at ix -3 drawing starts with column 3, which falls on pixel 0,
        // and at ix 95 in a frame 100 wide it ends before column 5.
        const int firstJ = std::max(0, -ix);
        const int endJ = std::min(int(w), width - ix);
        // Columns inside the atlas need no clamping, which is the case for every glyph of a slot.
        const bool inside = sourceColumn + firstJ >= 0 && sourceColumn + endJ <= atlas.pitch;
        for (int i = std::max(0, -iy); i < std::min(int(h), height - iy); ++i) {
            const int row = std::clamp(sourceRow + i, 0, atlas.height - 1);
            const std::uint8_t* coverage = atlas.pixels.data() + std::size_t(row) * std::size_t(atlas.pitch);
            std::uint8_t* pixel = pixelAt(ix + firstJ, iy + i);
            // The fast row reads its texels directly and mixes with one fixed ground, so it serves
            // only when no column needs clamping and the ground is not the destination.
            if (inside && ground == InkGround::InstanceColor) {
                blendCoverageRow(pixel, coverage + sourceColumn + firstJ, endJ - firstJ, groundColor, ink);
                continue;
            }
            for (int j = firstJ; j < endJ; ++j, pixel += 4) {
                const int column = inside ? sourceColumn + j : std::clamp(sourceColumn + j, 0, atlas.pitch - 1);
                drawCoverage(pixel, groundColor, ink, coverage[column], ground);
            }
        }
        return;
    }
    // Both sizes are divisors below.
    if (!(w > 0) || !(h > 0))
        return;
    // These bounds take in every pixel the quad touches; the centre tests in the loops then
    // decide. With x 2.6 and w 3 the range is 2 to 5, and pixel 2 drops out because its centre 2.5
    // lies before 2.6.
    const int left = std::max(int(std::floor(x)), 0);
    const int right = std::min(int(std::ceil(x + w)), width);
    const int top = std::max(int(std::floor(y)), 0);
    const int bottom = std::min(int(std::ceil(y + h)), height);
    // The glyph's own texels; a texel outside the atlas reads as 0.
    const int firstColumn = int(std::floor(u0));
    // The end is exclusive: u1 of 24 makes column 23 the last.
    const int lastColumn = int(std::ceil(u1)) - 1;
    const int firstRow = int(std::floor(v0));
    const int lastRow = int(std::ceil(v1)) - 1;
    // Clamps to the glyph's own rectangle first, so filtering at an edge repeats the edge texel
    // and does not pick up ink from a neighbouring slot.
    const auto sample = [&](int column, int row) -> unsigned {
        column = std::clamp(column, firstColumn, lastColumn);
        row = std::clamp(row, firstRow, lastRow);
        if (column < 0 || row < 0 || column >= atlas.pitch || row >= atlas.height)
            return 0;
        return texel(column, row);
    };
    if (crispEdges) {
        for (int py = top; py < bottom; ++py) {
            const float cy = float(py) + 0.5f;
            if (cy < y || cy >= y + h)
                continue;
            const int row = int(std::floor((cy - y) / h * (v1 - v0) + v0));
            for (int px = left; px < right; ++px) {
                const float cx = float(px) + 0.5f;
                if (cx < x || cx >= x + w)
                    continue;
                const int column = int(std::floor((cx - x) / w * (u1 - u0) + u0));
                drawCoverage(pixelAt(px, py), groundColor, ink, sample(column, row), ground);
            }
        }
        return;
    }
    // Rounds to the nearest 1/64, so 1.25 becomes 80. From here on the arithmetic is in integers
    // and float rounding no longer enters the mix.
    const auto fixed = [](float q) { return std::int64_t(std::floor(double(q) * 64 + 0.5)); };
    const std::int64_t x64 = fixed(x);
    const std::int64_t y64 = fixed(y);
    const std::int64_t width64 = fixed(w);
    const std::int64_t height64 = fixed(h);
    const std::int64_t u064 = fixed(u0);
    const std::int64_t v064 = fixed(v0);
    const std::int64_t sourceWidth64 = fixed(u1 - u0);
    const std::int64_t sourceHeight64 = fixed(v1 - v0);
    // A size under 1/128 pixel rounds to 0 here although it passed the test above, and it would
    // divide by zero.
    if (width64 < 1 || height64 < 1)
        return;
    for (int py = top; py < bottom; ++py) {
        const std::int64_t cy = std::int64_t(py) * 64 + 32;
        if (cy < y64 || cy >= y64 + height64)
            continue;
        // Texel centres lie at 32/64, so taking off 32 makes a hit on a centre give the next texel
        // no weight. At double size from origin 0, pixel 0 gives 16 - 32 = -16.
        const std::int64_t sy = (cy - y64) * sourceHeight64 / height64 + v064 - 32;
        // The shift rounds down for negatives too: -16 gives row -1 with fraction 48, and sample
        // clamps row -1 to the first row. Division would round towards zero and break the pairing
        // with the fraction.
        const int row = int(sy >> 6);
        const unsigned fy = unsigned(sy & 63);
        for (int px = left; px < right; ++px) {
            const std::int64_t cx = std::int64_t(px) * 64 + 32;
            if (cx < x64 || cx >= x64 + width64)
                continue;
            const std::int64_t sx = (cx - x64) * sourceWidth64 / width64 + u064 - 32;
            const int column = int(sx >> 6);
            const unsigned fx = unsigned(sx & 63);
            const unsigned top2 = sample(column, row) * (64 - fx) + sample(column + 1, row) * fx;
            const unsigned bottom2 = sample(column, row + 1) * (64 - fx) + sample(column + 1, row + 1) * fx;
            // The weights multiply to 64 * 64 = 4096, hence the shift by 12, and 2048 rounds to
            // nearest. With 0 above, 255 below and fy 16 the sum is 261120 + 2048, which gives 64.
            const unsigned k = std::min(255u, (top2 * (64 - fy) + bottom2 * fy + 2048) >> 12);
            drawCoverage(pixelAt(px, py), groundColor, ink, k, ground);
        }
    }
}

// Blends by each texel's own alpha over what is already drawn. The instance's ink and ground
// colours are not used, so whatever should lie beneath has to be drawn first.
void SoftwareRenderer::compositeColorGlyph(
    const GlyphInstance& instance, std::span<std::uint8_t> pixels, std::int32_t width, std::int32_t height) const
{
    const float u0 = bounded(instance.atlasOrigin.x);
    const float v0 = bounded(instance.atlasOrigin.y);
    const float u1 = bounded(instance.atlasEnd.x);
    const float v1 = bounded(instance.atlasEnd.y);
    if (!(u0 < u1) || !hasColorGlyphs || colorAtlas.pixels.empty()
        || pixels.size() < std::size_t(width) * std::size_t(height) * 4)
        return;
    // A glyph at x 0 or y 0 (the top-left cell without padding) is drawn like any other.
    const float x = bounded(instance.position.x);
    const float y = bounded(instance.position.y);
    const int ix = int(x);
    const int iy = int(y);
    const int iw = int(bounded(instance.size.x));
    const int ih = int(bounded(instance.size.y));
    if (iw <= 0 || ih <= 0)
        return;
    // The scale uses the fractional size although only whole pixels are covered: a width of 10.5
    // draws 10 pixels, each stepping 1/10.5 of the texel span.
    const float w = instance.size.x;
    const float h = instance.size.y;
    const int left = std::max(ix, 0);
    const int right = int(std::min<std::int64_t>(std::int64_t(ix) + iw, width));
    const int top = std::max(iy, 0);
    const int bottom = int(std::min<std::int64_t>(std::int64_t(iy) + ih, height));
    if (left >= right || top >= bottom)
        return;
    const auto atlasColumn = [&](int px) {
        return clampedIndex((float(px) + 0.5f - x) * (u1 - u0) / w + u0, colorAtlas.pitch);
    };
    int table[columnTableSize];
    // This table is indexed from the clipped left edge, so the visible width is what has to fit,
    // unlike the one in composite.
    const bool tabled = right - left <= int(columnTableSize);
    if (tabled)
        for (int px = left; px < right; ++px)
            table[px - left] = atlasColumn(px);
    for (int py = top; py < bottom; ++py) {
        const int row = clampedIndex((float(py) + 0.5f - y) * (v1 - v0) / h + v0, colorAtlas.height);
        const std::uint8_t* source = colorAtlas.pixels.data() + std::size_t(row) * std::size_t(colorAtlas.pitch) * 4;
        std::uint8_t* pixel = pixels.data() + (std::size_t(py) * std::size_t(width) + std::size_t(left)) * 4;
        for (int px = left; px < right; ++px, pixel += 4) {
            const std::uint8_t* texel = source + std::size_t(tabled ? table[px - left] : atlasColumn(px)) * 4;
            const unsigned a = texel[3];
            if (a == 0)
                continue;
            pixel[0] = mix(pixel[0], texel[0], a);
            pixel[1] = mix(pixel[1], texel[1], a);
            pixel[2] = mix(pixel[2], texel[2], a);
            // Alpha adds up and stops at 255: 200 under a texel of 100 gives 255, not a wrapped
            // 44.
            pixel[3] = std::uint8_t(std::min(255u, pixel[3] + a));
        }
    }
}

// Places the quad on whole pixels with position and size truncated, and picks one sheet texel per
// pixel with no filtering, even when the sizes differ.
void SoftwareRenderer::compositeLigatureGlyph(const GlyphInstance& instance, const CoverageImage& sheet,
    std::span<std::uint8_t> pixels, std::int32_t width, std::int32_t height, InkGround ground) const
{
    const float u0 = bounded(instance.atlasOrigin.x);
    const float v0 = bounded(instance.atlasOrigin.y);
    const float u1 = bounded(instance.atlasEnd.x);
    const float v1 = bounded(instance.atlasEnd.y);
    if (!(u0 < u1) || !sheet.pixels || sheet.width <= 0 || sheet.height <= 0
        || pixels.size() < std::size_t(width) * std::size_t(height) * 4)
        return;
    const int ix = int(bounded(instance.position.x));
    const int iy = int(bounded(instance.position.y));
    const int iw = int(bounded(instance.size.x));
    const int ih = int(bounded(instance.size.y));
    // Sheet rows per frame pixel. The fallback of 1 avoids dividing by a zero size.
    const float rowStep = instance.size.y > 0 ? (v1 - v0) / instance.size.y : 1;
    const float columnStep = instance.size.x > 0 ? (u1 - u0) / instance.size.x : 1;
    const Bytes ink = bytesOf(instance.inkColor);
    const Bytes groundColor = bytesOf(instance.groundColor);
    const int firstColumn = std::max(0, -ix);
    const int endColumn = std::min(iw, width - ix);
    if (endColumn <= firstColumn)
        return;
    // Start and offset become whole numbers separately. From u0 40, column 3 reads 40 + 3 = 43 at
    // step 1, and 40 + trunc(1.75) = 41 at step 0.5.
    const auto sheetColumn = [&](int j) {
        return clampedIndex(float(int(u0 + 0.5f)) + std::trunc(bounded((float(j) + 0.5f) * columnStep)), sheet.width);
    };
    // Quads of glyphs and strips are a few cells wide: their sheet columns are worked out once, not per row.
    std::array<int, columnTableSize> columns;
    const bool tabled = endColumn - firstColumn <= int(columnTableSize);
    if (tabled)
        for (int j = firstColumn; j < endColumn; ++j)
            columns[std::size_t(j - firstColumn)] = sheetColumn(j);
    for (int i = std::max(0, -iy); i < ih && iy + i < height; ++i) {
        // At a step of exactly 1 the rows count up from the rounded start, so none is repeated or
        // skipped inside the sheet. Otherwise the pixel's centre is mapped: step 2 from v0 10 puts
        // row 1 at 13.
        const int row = rowStep == 1 ? std::clamp(int(v0 + 0.5f) + i, 0, sheet.height - 1)
                                     : clampedIndex(std::floor((float(i) + 0.5f) * rowStep + v0), sheet.height);
        const std::uint8_t* sheetRow = sheet.pixels + std::size_t(row) * std::size_t(sheet.width);
        std::uint8_t* pixel = pixels.data() + (std::size_t(iy + i) * std::size_t(width) + std::size_t(ix + firstColumn)) * 4;
        for (int j = firstColumn; j < endColumn; ++j, pixel += 4)
            drawCoverage(pixel, groundColor, ink,
                sheetRow[std::size_t(tabled ? columns[std::size_t(j - firstColumn)] : sheetColumn(j))], ground);
    }
}

// Shares the ligature path whole, so a change to placement or clipping there changes proportional
// glyphs as well.
void SoftwareRenderer::compositeProportionalGlyph(const GlyphInstance& instance, const CoverageImage& sheet,
    std::span<std::uint8_t> pixels, std::int32_t width, std::int32_t height, InkGround ground) const
{
    compositeLigatureGlyph(instance, sheet, pixels, width, height, ground);
}

// An empty span tells the hit tests to fall back to even cells. The size test asks for the
// complete row: row 2 of 80 columns needs 240 extents. The span points into letterExtents and must
// not be kept across a change to that vector.
std::span<const LetterExtent> SoftwareRenderer::rowLetters(std::int32_t row) const
{
    if (row < 0 || std::size_t(row) >= rowHasLetters.size() || rowHasLetters[std::size_t(row)] == 0
        || letterColumns <= 0 || (std::size_t(row) + 1) * std::size_t(letterColumns) > letterExtents.size())
        return {};
    return {letterExtents.data() + std::size_t(row) * std::size_t(letterColumns), std::size_t(letterColumns)};
}

std::int32_t SoftwareRenderer::columnAt(std::int32_t row, double x) const
{
    const std::span<const LetterExtent> letters = rowLetters(row);
    if (!letters.empty())
        return letterColumnAt(letters, x);
    if (cellWidth > 0 && letterColumns > 0) {
        // Clamped as a double before the cast, so far-off positions cannot overflow. With
        // cellWidth 10 and 80 columns, 37 gives column 3 and 5000 gives 79; negatives and NaN give
        // 0.
        const double column = std::floor(x / double(cellWidth));
        if (!(column > 0))
            return 0;
        return column >= double(letterColumns - 1) ? letterColumns - 1 : std::int32_t(column);
    }
    return 0;
}

double SoftwareRenderer::xInCellsAt(std::int32_t row, double x) const
{
    const std::span<const LetterExtent> letters = rowLetters(row);
    if (!letters.empty())
        return letterXInCells(letters, x);
    if (cellWidth > 0) {
        const double cells = x / double(cellWidth);
        if (!(cells > 0))
            return 0;
        // The upper bound is the column count and not the last column, because the right edge of
        // the last cell is a valid position: with cellWidth 10 and 80 columns, 37 gives 3.7 and
        // 5000 gives 80.
        return std::min(cells, double(std::max(0, letterColumns)));
    }
    return 0;
}

} // namespace Halcyrune::Rendering
