/*
 * Puts a drawing layer in front of a wrapped glyph rasterizer, so that line and block glyphs meet
 * across cells and a missing character still leaves a mark. A single glyph is tried as a
 * procedural drawing or as a centred and stretched font glyph, then by the wrapped rasterizer,
 * then as a hollow box; the first success ends the search. Procedural drawing takes its stroke
 * weights from a profile, which is itself measured from stretched font glyphs, and stretching in
 * turn needs the centre shift. Both measurements are cached by cell size and dropped when the
 * wrapped rasterizer is replaced. Shaping, runs, colour and metrics are forwarded.
 */
#include "rendering/BoxRasterizer.h"

#include <algorithm>
#include <cstring>

#include "rendering/BoxDrawSink.h"
#include "rendering/EdgeStretch.h"
#include "text/Width.h"

namespace Halcyrune::Rendering {
namespace {

// The line whose vertical position stands for the whole family when the centre shift is measured.
constexpr std::uint32_t lightHorizontal = 0x2500;
// A pixel counts as ink from about half coverage, so faint antialiased rows beside a line do not
// pull its measured middle.
constexpr std::uint8_t inkThreshold = 128;

bool isBoxDrawingLine(std::uint32_t codePoint)
{
    return codePoint >= 0x2500 && codePoint <= 0x257F;
}

// A length in whole pixels, halves rounded up; 0 for one that is not a sane size.
int wholePixels(float length)
{
    // The bound keeps the cast to int in range. A NaN fails both comparisons and so also gives 0.
    // For example 17.5 becomes 18 and 17.4 becomes 17.
    constexpr float largest = 1 << 20;
    return length >= 0 && length < largest ? int(length + 0.5f) : 0;
}

Size<int> roundedCell(const CellMetrics& metrics)
{
    // A metric that is not usable becomes 0 here, which callers test for as a side below 1.
    return {wholePixels(metrics.cellWidth), wholePixels(metrics.cellHeight)};
}

// Characters that take a cell of their own and are meant to be seen: not controls, and not the marks and
// format characters of no width, which ride on the cell before them.
bool showsMissingGlyphBox(std::uint32_t codePoint)
{
    if (codePoint < 0x20 || (codePoint >= 0x7F && codePoint <= 0x9F))
        return false;
    // What is left below U+00A1 is printable ASCII and the no-break space, accepted without a
    // table lookup. Above that, the low two bits of the width byte hold the cell count, and 0
    // means no cell of its own.
    return codePoint < 0xA1 || (Unicode::Width::widthByte(codePoint) & 3) != 0;
}

// The hollow box a printed character that no face can draw shows instead: the outline of its cells (two
// for a wide character), the cell centred in the mask as the fonts draw it, strokes as thick as the
// underline.
bool drawMissingGlyphBox(std::uint32_t codePoint, const CellMetrics& metrics, Size<int> size, std::uint8_t* mask)
{
    const Size<int> cell = roundedCell(metrics);
    if (!showsMissingGlyphBox(codePoint) || cell.width < 1 || cell.height < 1)
        return false;
    const int cells = (Unicode::Width::widthByte(codePoint) & 3) == 2 ? 2 : 1;
    // Limited to the mask, so a wide character in a mask of one cell gets a narrower box instead
    // of writing past the row.
    const int width = std::min(size.width, cells * cell.width);
    const int height = std::min(size.height, cell.height);
    // Three pixels is the least that leaves a hole between two strokes of one pixel.
    if (width < 3 || height < 3)
        return false;
    const int x0 = (size.width - width) / 2;
    const int y0 = (size.height - height) / 2;
    // At most a quarter of the shorter side, so the box stays hollow: a 10 × 20 box with an
    // underline of 4 gets strokes of 2 and a hole 6 wide. The inner max keeps the upper bound from
    // falling below 1, since std::clamp requires ordered bounds.
    const int stroke = std::clamp(wholePixels(metrics.underlineThickness), 1, std::max(1, std::min(width, height) / 4));
    // Clears the whole mask, margins included, because earlier drawing attempts may have left
    // pixels in it.
    std::memset(mask, 0, std::size_t(size.width) * std::size_t(size.height));
    for (int y = y0; y < y0 + height; ++y) {
        std::uint8_t* row = mask + std::size_t(y) * std::size_t(size.width);
        const bool edgeRow = y < y0 + stroke || y >= y0 + height - stroke;
        for (int x = x0; x < x0 + width; ++x)
            if (edgeRow || x < x0 + stroke || x >= x0 + width - stroke)
                row[x] = 255;
    }
    return true;
}

} // namespace

BoxDrawingRasterizer::BoxDrawingRasterizer(GlyphRasterizer& wrapped, ShadeStyle shadeStyle)
    : wrapped_(&wrapped)
    , shadeStyle_(shadeStyle)
{
}

void BoxDrawingRasterizer::setWrapped(GlyphRasterizer& wrapped)
{
    // The caches are keyed by cell size, not by font, so a new font with the same cell size would
    // otherwise inherit the old one's shift and stroke weights.
    wrapped_ = &wrapped;
    centerShift_ = {};
    profile_ = {};
}

bool BoxDrawingRasterizer::rasterizeGlyph(
    std::uint32_t codePoint, FontFace face, std::uint32_t weight, int width, int height, std::uint8_t* mask)
{
    // With no usable mask the procedural steps and the box are skipped, and the wrapped rasterizer
    // alone decides the result.
    if (mask != nullptr && width > 0 && height > 0) {
        const Size<int> size {width, height};
        if (BoxDrawing::prefersProcedural(codePoint)) {
            if (rasterizeProcedural(codePoint, size, mask))
                return true;
        } else if (isBoxDrawingLine(codePoint)) {
            // The order matters: the font's own line is preferred, and procedural drawing runs
            // only when the font cannot supply the glyph.
            if (edgeStretchFontGlyph(codePoint, face, weight, size, mask) || rasterizeProcedural(codePoint, size, mask))
                return true;
        }
    }
    if (wrapped_->rasterizeGlyph(codePoint, face, weight, width, height, mask))
        return true;
    return mask != nullptr && width > 0 && height > 0
        && drawMissingGlyphBox(codePoint, wrapped_->cellMetrics(), {width, height}, mask);
}

bool BoxDrawingRasterizer::rasterizeProcedural(std::uint32_t codePoint, Size<int> size, std::uint8_t* mask)
{
    if (mask == nullptr || size.width <= 0 || size.height <= 0)
        return false;
    const Size<int> cell = roundedCell(wrapped_->cellMetrics());
    const FaceMetrics face = wrapped_->faceMetrics();
    const bool measurable = cell.width >= 1 && cell.height >= 1;
    // A cell that rounds to nothing cannot be measured: the cache is left alone and the drawing
    // below gets no profile.
    if (measurable && !(profile_.valid && profile_.cellSize == cell)) {
        // Measuring goes through edgeStretchFontGlyph and not rasterizeGlyph, so it cannot come
        // back into this method.
        profile_.profile = measureFontStrokeProfile(cell);
        profile_.cellSize = cell;
        profile_.valid = true;
    }
    const std::span<std::uint8_t> coverage(mask, std::size_t(size.width) * std::size_t(size.height));
    return rasterizeBoxGlyph(codePoint, size, cell, face.ascender + face.descender, coverage,
        measurable ? &profile_.profile : nullptr, shadeStyle_);
}

bool BoxDrawingRasterizer::edgeStretchFontGlyph(
    std::uint32_t codePoint, FontFace face, std::uint32_t weight, Size<int> size, std::uint8_t* mask)
{
    if (mask == nullptr || size.width <= 0 || size.height <= 0)
        return false;
    if (!wrapped_->rasterizeGlyph(codePoint, face, weight, size.width, size.height, mask))
        return false;
    // The wrapped rasterizer draws its cell centred in the mask.
    const Size<int> cell = roundedCell(wrapped_->cellMetrics());
    // Negative when the cell is larger than the mask: a cell of 10 in a mask of 8 spans -1 to 9.
    const int x0 = (size.width - cell.width) / 2;
    const int x1 = x0 + cell.width;
    const int y0 = (size.height - cell.height) / 2;
    const int y1 = y0 + cell.height;
    // May draw another glyph to measure the shift, but into its own scratch, so the glyph already
    // in the mask survives.
    const int shift = familyCenterShift(face, weight, size, x0, x1, y0, y1);
    translateScratchVertical(mask, size.width, size.height, shift);
    // Dashes reach no edge: they keep the font's own rhythm, which stretching would break at the cell edges.
    bool left = false;
    bool right = false;
    bool top = false;
    bool bottom = false;
    // When no edges are reported the glyph keeps its shift but is not stretched, and still counts
    // as drawn.
    if (boxReachEdges(codePoint, &left, &right, &top, &bottom))
        edgeStretchBoxScratch(mask, size.width, size.height, x0, x1, y0, y1, left, right, top, bottom);
    return true;
}

// The mask is exactly one cell here, so the font cell starts at 0 and has no margins.
BoxDrawing::BoxStrokeProfile BoxDrawingRasterizer::measureFontStrokeProfile(Size<int> size)
{
    BoxDrawing::BoxStrokeProfile profile;
    for (std::uint32_t codePoint : BoxDrawing::boxStrokeReferenceCodePoints()) {
        std::uint8_t* scratch = clearedScratch(measureScratch_, size);
        // The size is the same for every reference glyph, so no later one could succeed either.
        if (scratch == nullptr)
            break;
        if (edgeStretchFontGlyph(codePoint, FontFace::regular, 0, size, scratch)) {
            const std::span<const std::uint8_t> coverage(scratch, std::size_t(size.width) * std::size_t(size.height));
            BoxDrawing::foldBoxReferenceScan(&profile, codePoint, coverage, size.width, size.height);
        }
    }
    return profile;
}

int BoxDrawingRasterizer::familyCenterShift(
    FontFace face, std::uint32_t weight, Size<int> size, int x0, int x1, int y0, int y1)
{
    // Face and weight are not part of the key: the first measurement serves all of them until the
    // cell size changes, so lines of different weights move by the same amount.
    if (centerShift_.valid && centerShift_.boxWidth == x1 - x0 && centerShift_.boxHeight == y1 - y0)
        return centerShift_.shift;
    std::uint8_t* scratch = clearedScratch(shiftScratch_, size);
    // A failure is not cached, so the next call tries the font again.
    if (scratch == nullptr
        || !wrapped_->rasterizeGlyph(lightHorizontal, face, weight, size.width, size.height, scratch))
        return 0;
    // Only the part of the font cell that lies on the mask is read.
    const int left = std::clamp(x0, 0, size.width);
    // Clamping from left upward keeps the range ordered even when the font cell lies partly
    // outside the mask.
    const int right = std::clamp(x1, left, size.width);
    const int top = std::clamp(y0, 0, size.height);
    const int bottom = std::clamp(y1, top, size.height);
    int first = -1;
    int end = -1; // the row after the last inked one
    for (int y = top; y < bottom; ++y) {
        const std::uint8_t* row = scratch + std::size_t(y) * std::size_t(size.width);
        if (std::any_of(row + left, row + right, [](std::uint8_t p) { return p >= inkThreshold; })) {
            first = first < 0 ? y : first;
            end = y + 1;
        }
    }
    int shift = 0;
    // Without inked rows the shift stays 0, and that result is cached.
    if (first >= 0) {
        // v is twice the distance from the line's middle down to the cell's, so a centred line stays where
        // it is; half of it, halves rounded away from zero.
        const int v = y0 + y1 - first - end;
        // With a cell from 0 to 20 and ink in rows 11 and 12, first is 11 and end is 13, so v is
        // -4 and the shift -2: the line moves up to rows 9 and 10. With ink in row 11 alone v is
        // -3, which also rounds to -2.
        shift = (v + (v > 0) - (v < 0)) / 2;
    }
    centerShift_ = {true, x1 - x0, y1 - y0, shift};
    return shift;
}

std::uint8_t* BoxDrawingRasterizer::clearedScratch(std::vector<std::uint8_t>& scratch, Size<int> size)
{
    if (size.width <= 0 || size.height <= 0)
        return nullptr;
    const std::size_t bytes = std::size_t(size.width) * std::size_t(size.height);
    // The buffer only grows, and growing may move it, so a pointer from an earlier call on the
    // same vector must not be kept. The profile and the shift use separate vectors because the
    // shift can be measured while a reference glyph is still in use.
    if (scratch.size() < bytes)
        scratch.resize(bytes);
    std::memset(scratch.data(), 0, bytes);
    return scratch.data();
}

CellMetrics BoxDrawingRasterizer::cellMetrics() const
{
    return wrapped_->cellMetrics();
}

FontMetrics::FacePitch BoxDrawingRasterizer::primaryFacePitch() const
{
    return wrapped_->primaryFacePitch();
}

GlyphOverhangInputs BoxDrawingRasterizer::glyphOverhang() const
{
    return wrapped_->glyphOverhang();
}

std::int32_t BoxDrawingRasterizer::proportionalStripOverhangInPixels() const
{
    return wrapped_->proportionalStripOverhangInPixels();
}

FaceMetrics BoxDrawingRasterizer::faceMetrics() const
{
    return wrapped_->faceMetrics();
}

bool BoxDrawingRasterizer::rasterizeCluster(const std::uint32_t* codePoints, int count, FontFace face,
    std::uint32_t weight, int width, int height, std::uint8_t* mask)
{
    if (wrapped_->rasterizeCluster(codePoints, count, face, weight, width, height, mask))
        return true;
    // The arguments are checked before the first code point is read, since the wrapped rasterizer
    // may have refused them. The box is as wide as that first character, whatever follows it in
    // the cluster.
    return codePoints != nullptr && count > 0 && mask != nullptr && width > 0 && height > 0
        && drawMissingGlyphBox(codePoints[0], wrapped_->cellMetrics(), {width, height}, mask);
}

bool BoxDrawingRasterizer::rasterisesScaledGlyphsSharply() const
{
    return wrapped_->rasterisesScaledGlyphsSharply();
}

bool BoxDrawingRasterizer::rasterizeSizedMaster(std::uint32_t codePoint, FontFace face, std::uint32_t weight,
    const SizedMaster& master, int width, int height, std::uint8_t* mask)
{
    // A failure is passed on as it is: no hollow box is drawn for a sized master.
    return wrapped_->rasterizeSizedMaster(codePoint, face, weight, master, width, height, mask);
}

WidthAxisRoom BoxDrawingRasterizer::widthAxisRoom(FontFace face) const
{
    return wrapped_->widthAxisRoom(face);
}

double BoxDrawingRasterizer::cellAdvanceAtWidthAxis(FontFace face, double widthAxis)
{
    return wrapped_->cellAdvanceAtWidthAxis(face, widthAxis);
}

bool BoxDrawingRasterizer::hasColorGlyphs() const
{
    return wrapped_->hasColorGlyphs();
}

bool BoxDrawingRasterizer::rasterizeColorCluster(
    const std::uint32_t* codePoints, int count, int edge, std::uint8_t* rgba)
{
    return wrapped_->rasterizeColorCluster(codePoints, count, edge, rgba);
}

bool BoxDrawingRasterizer::hasLigatureShaping() const
{
    return wrapped_->hasLigatureShaping();
}

int BoxDrawingRasterizer::shapeTextRun(
    std::span<const std::uint32_t> codePoints, std::uint32_t weight, std::span<ShapedGlyph> glyphs)
{
    return wrapped_->shapeTextRun(codePoints, weight, glyphs);
}

int BoxDrawingRasterizer::shapePrimaryRun(std::span<const std::uint32_t> codePoints, FontFace face,
    std::uint32_t weight, std::span<ProportionalShapedGlyph> glyphs)
{
    return wrapped_->shapePrimaryRun(codePoints, face, weight, glyphs);
}

bool BoxDrawingRasterizer::rasteriseShapedRun(
    std::span<const ShapedGlyph> glyphs, int width, int height, std::span<std::uint8_t> mask)
{
    // Runs get neither stretching nor hollow boxes from this layer; mask and result are the
    // wrapped rasterizer's.
    return wrapped_->rasteriseShapedRun(glyphs, width, height, mask);
}

bool BoxDrawingRasterizer::hasProportionalFace() const
{
    return wrapped_->hasProportionalFace();
}

int BoxDrawingRasterizer::shapeProportionalRun(
    std::span<const std::uint32_t> codePoints, FontFace face, std::span<ProportionalShapedGlyph> glyphs)
{
    return wrapped_->shapeProportionalRun(codePoints, face, glyphs);
}

bool BoxDrawingRasterizer::rasteriseProportionalRun(
    std::span<const ProportionalShapedGlyph> glyphs, FontFace face, int width, int height, std::span<std::uint8_t> mask)
{
    return wrapped_->rasteriseProportionalRun(glyphs, face, width, height, mask);
}

bool BoxDrawingRasterizer::rasteriseSizedProportionalRun(std::span<const ProportionalShapedGlyph> glyphs, FontFace face,
    const SizedMaster& master, int width, int height, std::span<std::uint8_t> mask)
{
    return wrapped_->rasteriseSizedProportionalRun(glyphs, face, master, width, height, mask);
}

bool BoxDrawingRasterizer::rasteriseShapedRunMeasured(std::span<const ShapedGlyph> glyphs, int width, int height,
    std::span<std::uint8_t> mask, std::span<GlyphInkExtent> extents)
{
    return wrapped_->rasteriseShapedRunMeasured(glyphs, width, height, mask, extents);
}

} // namespace Halcyrune::Rendering
