/*
 * Works out where brackets fit beside a terminal grid, builds them as quads for each marked row,
 * and can blend them straight into an RGBA image. Parameters feed resolvePromptMarkGeometry, whose
 * result holds for the whole grid; buildPromptMarkBrackets then needs only a row and the kind of
 * mark. compositePromptMarksIntoPadding runs that chain over the visible rows and hands each quad
 * to fillQuad. A geometry without quads is the common signal that there is nothing to draw.
 */
#include "rendering/PromptMarks.h"

#include <algorithm>
#include <cmath>

#include "rendering/ColorResolution.h"
#include "screen/RowViews.h"
#include "vt/Terminal.h"

namespace Halcyrune::Rendering {

namespace {

constexpr std::uint16_t markPaletteIndex = 4;
constexpr std::uint16_t secondKindPaletteIndex = 1;
// How much of the mark's colour shows over the background; the second kind stands out more.
constexpr float markWeight = 0.5f;
constexpr float secondKindWeight = 0.9f;
// Pixels between the grid and a bracket.
constexpr float gridGap = 2;
// A bracket is this much of the face's pixel size tall.
constexpr double bracketHeightFraction = 0.8;
// Metric fractions of a typical face, for when the face's are unknown.
constexpr float typicalBaseline = 0.8f;
constexpr float typicalAscender = 0.78f;
constexpr float typicalDescender = 0.2f;
// Half of the smallest float above zero. A double no larger than this becomes 0 as a float, and
// the metrics could not be divided by it.
constexpr double smallestPositiveFloat = 0x1p-150;

// The three quads of "[" (left) or "]" from x `outer` to `inner`, top to bottom.
int bracketQuads(
    float outer, float inner, float stroke, float top, float bottom, bool left, const RGBA& color, OverlayQuad* out)
{
    // The arms start where the stem ends, so the quads do not overlap there. With stroke 1, a left
    // bracket from 4 to 6 has its stem at 4 to 5 and its arms at 5 to 6; a right one with outer
    // 106 and inner 104 has its stem at 105 to 106 and its arms at 104 to 105.
    const float stemX0 = left ? outer : outer - stroke;
    const float stemX1 = left ? outer + stroke : outer;
    const float armX0 = left ? stemX1 : inner;
    const float armX1 = left ? inner : stemX0;
    out[0] = {stemX0, top, stemX1, bottom, color};
    out[1] = {armX0, top, armX1, top + stroke, color};
    out[2] = {armX0, bottom - stroke, armX1, bottom, color};
    return 3;
}

std::uint8_t colorByte(float channel)
{
    return std::uint8_t(std::clamp(std::lround(channel * 255.0f), 0L, 255L));
}

void fillQuad(const OverlayQuad& quad, const RgbaImage& image)
{
    // Clamped as floats first: a coordinate far outside the image (or not a number) must not reach an int.
    const auto clampTo = [](float value, int limit) {
        if (!(value > 0))
            return 0;
        return value < float(limit) ? int(value) : limit;
    };
    // Rounding outwards paints each touched pixel at full strength, with no partial coverage: x
    // from 4.3 to 5.1 fills pixels 4 and 5.
    const int x0 = clampTo(std::floor(quad.x0), image.width);
    const int y0 = clampTo(std::floor(quad.y0), image.height);
    const int x1 = clampTo(std::ceil(quad.x1), image.width);
    const int y1 = clampTo(std::ceil(quad.y1), image.height);
    if (x0 >= x1 || y0 >= y1)
        return;
    const unsigned a = colorByte(quad.color.alpha);
    const unsigned color[3] = {colorByte(quad.color.red), colorByte(quad.color.green), colorByte(quad.color.blue)};
    for (int y = y0; y < y1; ++y) {
        std::uint8_t* pixel = image.pixels.data() + (std::size_t(y) * std::size_t(image.width) + std::size_t(x0)) * 4;
        for (int x = x0; x < x1; ++x, pixel += 4) {
            for (int c = 0; c < 3; ++c)
                pixel[c] = std::uint8_t((pixel[c] * (255 - a) + color[c] * a + 127) / 255);
            pixel[3] = std::uint8_t(a + pixel[3] * (255 - a) / 255);
        }
    }
}

} // namespace

// The face metrics are copied unscaled, so they must be in the same units as referenceCellHeight,
// by which they are later divided.
PromptMarkParameters promptMarkParametersForPadding(const TermPalette& palette, int columns, int rows, float cellWidth,
    float cellHeight, float originX, float originY, float frameWidth, double referenceCellHeight,
    const FaceMetrics& face)
{
    const Palette8 narrowed = narrowPalette(palette);
    PromptMarkParameters parameters;
    parameters.columns = columns;
    parameters.rows = rows;
    parameters.cellWidth = cellWidth;
    parameters.cellHeight = cellHeight;
    parameters.originX = originX;
    parameters.originY = originY;
    parameters.frameWidth = frameWidth;
    parameters.referenceCellHeight = referenceCellHeight;
    parameters.metricScale = 1;
    parameters.pixelSize = face.pixelSize;
    parameters.ascender = face.ascender;
    parameters.descender = face.descender;
    parameters.halfLineSpacing = face.halfLineSpacing;
    parameters.bracketAscent = face.bracketAscent;
    parameters.bracketDescent = face.bracketDescent;
    parameters.markColor = unitColorFromPacked(resolvePaletteColor(narrowed, markPaletteIndex, true));
    parameters.secondKindColor = unitColorFromPacked(resolvePaletteColor(narrowed, secondKindPaletteIndex, true));
    parameters.backgroundColor = unitColorFromPacked(resolvePaletteColor(narrowed, defaultColor, false));
    return parameters;
}

PromptMarkGeometry resolvePromptMarkGeometry(const PromptMarkParameters& p)
{
    PromptMarkGeometry geometry;
    if (p.columns <= 0 || p.rows <= 0)
        return geometry;
    // At ratio 1 the stroke is 1 and the gap 2; at ratio 2 they are 2 and 4. The gap exceeds the
    // stroke by at least 1, so the arms keep some length, and the least height leaves a pixel
    // between them.
    const float ratio = p.referenceCellHeight > 0 ? float(p.cellHeight / p.referenceCellHeight) : 1.0f;
    geometry.pixelRatio = ratio;
    geometry.stroke = std::clamp(std::round(ratio), 1.0f, 2.0f);
    const float gap = std::max(geometry.stroke + 1, std::round(2 * ratio));
    geometry.bracketHeight
        = std::max(2 * geometry.stroke + 1, float(std::round(p.pixelSize * bracketHeightFraction * ratio)));

    const float gridRight = float(p.columns) * p.cellWidth + p.originX;
    // A side is drawn only if the whole bracket fits between the frame's edge and the grid, which
    // takes 4 pixels of padding at ratio 1. The x positions are filled in either way.
    geometry.leftSide = p.originX >= gridGap + gap;
    geometry.rightSide = gridGap + gap <= p.frameWidth - gridRight;
    geometry.quadCount = 3 * int(geometry.leftSide) + 3 * int(geometry.rightSide);
    geometry.leftOuterX = p.originX - gridGap - gap;
    geometry.leftInnerX = p.originX - gridGap;
    geometry.rightInnerX = gridRight + gridGap;
    geometry.rightOuterX = gridRight + gridGap + gap;

    const double reference = p.referenceCellHeight * p.metricScale;
    // Written as a negation so that a reference that is not a number also takes the typical
    // fractions.
    if (!(reference > smallestPositiveFloat)) {
        geometry.baselineFraction = typicalBaseline;
        geometry.ascenderFraction = typicalAscender;
        geometry.descenderFraction = typicalDescender;
        return geometry;
    }
    const auto ref = float(reference);
    geometry.baselineFraction = (p.halfLineSpacing + p.ascender) / ref;
    geometry.ascenderFraction = p.ascender / ref;
    geometry.descenderFraction = p.descender / ref;
    geometry.hasBracketMetrics = p.bracketAscent > 0 || p.bracketDescent > 0;
    if (geometry.hasBracketMetrics)
        geometry.bracketCentreFraction = (p.bracketAscent - p.bracketDescent) * 0.5f / ref;
    return geometry;
}

int buildPromptMarkBrackets(const PromptMarkParameters& p, const PromptMarkGeometry& geometry, int row, bool secondKind,
    std::span<OverlayQuad> output)
{
    // All or nothing: no quad is written unless the span has room for both sides that the geometry
    // asks for.
    if (output.size() < std::size_t(std::max(geometry.quadCount, 0)) || geometry.quadCount < 1 || row < 0
        || row >= p.rows)
        return 0;
    const RGBA color = secondKind ? mixInLinearLight(p.secondKindColor, p.backgroundColor, secondKindWeight)
                                  : mixInLinearLight(p.markColor, p.backgroundColor, markWeight);

    const float rowTop = float(row) * p.cellHeight + p.originY;
    const float baseline = rowTop + geometry.baselineFraction * p.cellHeight;
    const float halfHeight = geometry.bracketHeight / 2;
    float top = 0;
    float bottom = 0;
    if (geometry.hasBracketMetrics) {
        const float centre = baseline - geometry.bracketCentreFraction * p.cellHeight;
        top = centre - halfHeight;
        bottom = centre + halfHeight;
    } else {
        // Centred between ascender and descender, half a pixel low so it sits on the baseline's pixel.
        const float centre = baseline + (geometry.descenderFraction - geometry.ascenderFraction) * 0.5f * p.cellHeight;
        top = centre - halfHeight;
        bottom = centre + 0.5f * geometry.pixelRatio + halfHeight;
    }
    // Cut to the row, so that a tall bracket does not run into the marks of neighbouring rows.
    bottom = std::min(bottom, rowTop + p.cellHeight);
    top = std::max(top, rowTop);

    int written = 0;
    if (geometry.leftSide)
        written += bracketQuads(geometry.leftOuterX, geometry.leftInnerX, geometry.stroke, top, bottom, true, color,
            output.data() + written);
    if (geometry.rightSide)
        written += bracketQuads(geometry.rightOuterX, geometry.rightInnerX, geometry.stroke, top, bottom, false, color,
            output.data() + written);
    return written;
}

void compositePromptMarksIntoPadding(
    const PromptMarkParameters& parameters, const Terminal& terminal, int firstViewRow, const RgbaImage& image)
{
    // The size test is what lets fillQuad index pixels without checks of its own: a 100 by 50
    // image needs 20000 bytes. An unknown face size paints nothing.
    if (terminal.activeMode() != ScreenMode::primary || !(parameters.pixelSize > 0) || image.width <= 0
        || image.height <= 0 || image.pixels.size() < std::size_t(image.width) * std::size_t(image.height) * 4)
        return;
    const PromptMarkGeometry geometry = resolvePromptMarkGeometry(parameters);
    if (geometry.quadCount < 1)
        return;
    OverlayQuad quads[6];
    for (int row = 0; row < parameters.rows; ++row) {
        const std::uint8_t mark = Screen::rowMark(&terminal, firstViewRow + row);
        // The second-kind bit only picks the colour; without the prompt bit it draws nothing.
        if (!(mark & promptMarkBit))
            continue;
        const int count = buildPromptMarkBrackets(parameters, geometry, row, (mark & secondKindMarkBit) != 0, quads);
        for (int i = 0; i < count; ++i)
            fillQuad(quads[i], image);
    }
}

} // namespace Halcyrune::Rendering
