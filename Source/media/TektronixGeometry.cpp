/*
 * Maps page addresses to pixels and cuts primitives into straight runs a renderer can draw, along
 * with the beam's size and glow. A projection comes first; strokeRunCapacity then tells how much
 * room to reserve, and buildStrokeRuns fills it through the point, glyph and dash paths. The glow
 * is separate: beamGeometry gives its dimensions and fillHaloLevels tabulates its colour by
 * distance. The functions share no mutable state, and those that write to a span stop at its end.
 */
#include "media/TektronixGeometry.h"

#include <algorithm>
#include <cmath>

namespace Halcyrune::Tek {

namespace {

// Table steps per pixel of distance. haloLevelCount and fillHaloLevels both rely on it, and
// whoever looks up a level has to use the same step.
constexpr float levelsPerPixel = 32;

float srgbToLinear(float c)
{
    return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

float linearToSRGB(float v)
{
    return v <= 0.0031308f ? 12.92f * v : 1.055f * std::pow(v, 1 / 2.4f) - 0.055f;
}

// The intensity is applied in linear light and the result encoded again, so a channel of 255 at
// intensity 0.5 becomes 188 and not 128.
std::uint8_t haloChannel(std::uint8_t channel, float intensity)
{
    const float value = std::clamp(linearToSRGB(srgbToLinear(float(channel) / 255) * intensity), 0.0f, 1.0f);
    return std::uint8_t(std::lround(value * 255));
}

// Has to agree with the margin in beamGeometry. At 7 scaled pixels it exceeds the halo radius of
// 6; a scale of zero or less counts as 1.
float beamMargin(float beamScale)
{
    return beamScale > 0 ? 7 * beamScale : 7;
}

// A stroke-unit digit pair as a pixel point from the glyph origin.
PixelPoint strokePoint(PixelPoint origin, char x, char y, float cellWidth, float lineHeight)
{
    // Height is subtracted because pixel y grows downwards. The digits "46" lie 0.7 cell widths
    // right of the origin and 0.6 line heights above it.
    return {origin.x + float(x - '0') * 0.175f * cellWidth, origin.y - float(y - '0') * 0.1f * lineHeight};
}

} // namespace

Projection makeProjection(std::int32_t deviceWidth, std::int32_t deviceHeight, float x, float y, float width,
                          float height)
{
    Projection projection {deviceWidth, deviceHeight, x, y, width, height, 0, 0, 0};
    // Written as !(width > 0) so that NaN is refused as well. The scale then stays 0, which marks
    // the projection as empty.
    if (deviceWidth <= 0 || deviceHeight <= 0 || !(width > 0) || !(height > 0))
        return projection;
    // The smaller ratio keeps the whole page visible and its shape intact, and the spare room is
    // split evenly. A 4096 x 3120 page in 1024 x 1024 pixels gets scale 0.25, offsetX 0 and
    // offsetY (1024 - 780) / 2 = 122.
    projection.scale = std::min(width / float(deviceWidth), height / float(deviceHeight));
    projection.offsetX = (width - float(deviceWidth) * projection.scale) / 2;
    projection.offsetY = (height - float(deviceHeight) * projection.scale) / 2;
    return projection;
}

Projection makeBeamProjection(std::int32_t deviceWidth, std::int32_t deviceHeight, float x, float y, float width,
                              float height, float beamScale)
{
    const float m = beamMargin(beamScale);
    // An area no larger than two margins comes out zero or negative here, and makeProjection turns
    // that into an empty projection.
    return makeProjection(deviceWidth, deviceHeight, x + m, y + m, width - 2 * m, height - 2 * m);
}

PixelPoint project(const Projection& projection, DevicePoint point)
{
    return {projection.originX + projection.offsetX + projection.scale * float(point.x),
            projection.originY + projection.offsetY + projection.scale * float(projection.deviceHeight - point.y)};
}

// Inverts project. With scale 0.25, offsetY 122 and the origin at 0, pixel (512, 512) gives x 2048
// and y 3120 - 390 / 0.25 = 1560.
DevicePoint unproject(const Projection& projection, float x, float y)
{
    if (!(projection.scale > 0))
        return {};
    const float deviceX = (x - projection.originX - projection.offsetX) / projection.scale;
    const float deviceY = float(projection.deviceHeight) - (y - projection.originY - projection.offsetY) / projection.scale;
    const auto clamped = [](float value, std::int32_t size) {
        // Clamped as a long before narrowing, so that a pixel far outside the page lands on its
        // edge and does not wrap.
        return std::int16_t(std::clamp(std::lround(value), 0L, long(size - 1)));
    };
    return {clamped(deviceX, projection.deviceWidth), clamped(deviceY, projection.deviceHeight)};
}

BeamGeometry beamGeometry(float scale)
{
    const float s = scale > 0 ? scale : 1;
    // The core radius does not go below half a pixel, so a small scale still leaves a line one
    // pixel wide. The halo sizes shrink freely.
    return {std::max(1.0f, s) * 0.5f, 2 * s, 6 * s, 0.6f, 7 * s};
}

// A Gaussian lowered by its value at the radius and stretched again, so that it starts at haloPeak
// and reaches exactly 0 at the edge. With sigma 2 and radius 6 that value is about 0.011; left in,
// it would show as a faint rim.
float haloIntensity(const BeamGeometry& geometry, float distance)
{
    if (geometry.haloSigma <= 0 || distance >= geometry.haloRadius)
        return 0;
    const float twoSigmaSquared = 2 * geometry.haloSigma * geometry.haloSigma;
    const auto g = [&](float t) { return std::exp(-t * t / twoSigmaSquared); };
    const float edge = g(geometry.haloRadius);
    return std::max(0.0f, (g(distance) - edge) * geometry.haloPeak / (1 - edge));
}

std::int32_t haloLevelCount(const BeamGeometry& geometry)
{
    if (geometry.haloRadius <= 0)
        return 0;
    // The extra entry covers the radius itself: 6 * 32 + 1 = 193 levels at scale 1.
    return std::int32_t(std::ceil(geometry.haloRadius * levelsPerPixel)) + 1;
}

std::int32_t fillHaloLevels(const BeamGeometry& geometry, std::uint8_t red, std::uint8_t green, std::uint8_t blue,
                            std::span<HaloLevel> levels)
{
    // A shorter span receives just the levels nearest the centre line.
    const std::int32_t count = std::min(haloLevelCount(geometry), std::int32_t(levels.size()));
    for (std::int32_t i = 0; i < count; ++i) {
        const float intensity = haloIntensity(geometry, float(i) / levelsPerPixel);
        levels[std::size_t(i)] = {haloChannel(red, intensity), haloChannel(green, intensity),
                                  haloChannel(blue, intensity), 0};
    }
    return count;
}

DashPattern dashForLineStyle(const Projection& projection, std::int32_t lineStyle)
{
    // An unknown style is drawn solid.
    DashPattern pattern = baseDash[std::size_t(lineStyle >= 0 && lineStyle <= 4 ? lineStyle : 0)];
    // Dashes scale with the page, so a pattern keeps its proportions at any size. An empty
    // projection leaves the lengths in addresses.
    const float scale = projection.scale > 0 ? projection.scale : 1;
    const std::int32_t used = std::min(std::max(pattern.count, 1), 4);
    for (std::int32_t i = 0; i < used; ++i) {
        pattern.on[std::size_t(i)] *= scale;
        pattern.off[std::size_t(i)] *= scale;
    }
    return pattern;
}

std::int32_t dashRunsForSegment(PixelPoint from, PixelPoint to, const DashPattern& pattern, std::span<StrokeRun> runs)
{
    if (runs.empty())
        return 0;
    const float dx = to.x - from.x;
    const float dy = to.y - from.y;
    const float length = std::sqrt(dx * dx + dy * dy);
    // Solid lines, and segments too short to show a pattern, become a single run.
    if (pattern.count <= 0 || length < 0.5f) {
        runs[0] = {from.x, from.y, to.x, to.y};
        return 1;
    }
    const float ux = dx / length;
    const float uy = dy / length;
    const std::size_t count = std::size_t(std::min(pattern.count, 4));
    std::int32_t written = 0;
    float position = 0;
    // Each segment starts its pattern afresh with a dash. With 12 pixels on and 8 off, a 50 pixel
    // segment gives 0-12, 20-32 and 40-50, the last cut at the end point.
    for (std::size_t i = 0; position < length && std::size_t(written) < runs.size(); ++i) {
        // A length of zero or less becomes 1, so that position advances on every pass and the loop
        // ends.
        const float on = pattern.on[i % count] > 0 ? pattern.on[i % count] : 1;
        const float off = pattern.off[i % count] > 0 ? pattern.off[i % count] : 1;
        const float end = std::min(position + on, length);
        runs[std::size_t(written++)]
            = {from.x + ux * position, from.y + uy * position, from.x + ux * end, from.y + uy * end};
        position = end + off;
    }
    return written;
}

std::int32_t glyphStrokeRuns(const Projection& projection, const Primitive& primitive, std::span<StrokeRun> runs)
{
    if (primitive.kind != PrimitiveKind::character)
        return 0;
    const std::size_t size = primitive.charSize < 4 ? primitive.charSize : 0;
    // The cell comes from the characters per line, not from charAdvance: 4096 / 74 is about 55.4
    // addresses for size 0.
    const float cellWidth = float(projection.deviceWidth) / float(charColumns[size]) * projection.scale;
    const float lineHeight = float(projection.deviceHeight) / float(charLines[size]) * projection.scale;
    PixelPoint origin = project(projection, primitive.p0);
    origin.x += 0.1f * cellWidth;
    origin.y -= 0.12f * lineHeight;
    const std::string_view strokes = primitive.code >= 0x20 && primitive.code <= 0x7E
        ? strokeAlphabet[primitive.code - 0x20]
        : missingCharacterStrokes;
    std::int32_t written = 0;
    bool penDown = false;
    PixelPoint last;
    for (std::size_t i = 0; i < strokes.size() && std::size_t(written) < runs.size();) {
        if (strokes[i] == ' ') {
            penDown = false;
            ++i;
            continue;
        }
        // A lone digit at the end has no partner, so the glyph stops there.
        if (i + 1 >= strokes.size())
            break;
        const PixelPoint point = strokePoint(origin, strokes[i], strokes[i + 1], cellWidth, lineHeight);
        // The first point after a lift only sets the start. "0006464000" has five points and gives
        // four runs, a closed box.
        if (penDown)
            runs[std::size_t(written++)] = {last.x, last.y, point.x, point.y};
        last = point;
        penDown = true;
        i += 2;
    }
    return written;
}

// For style 3 the period is 48 + 32 = 80, so a vector 800 addresses long is allowed 10 + 2 = 12
// runs.
std::int32_t vectorRunBound(const Primitive& vector)
{
    const DashPattern& pattern = baseDash[std::size_t(vector.lineStyle <= 4 ? vector.lineStyle : 0)];
    if (pattern.count <= 0)
        return 1;
    const std::size_t count = std::size_t(std::min(pattern.count, 4));
    float period = 0;
    for (std::size_t i = 0; i < count; ++i)
        period += pattern.on[i] + pattern.off[i];
    const float dx = float(vector.p1.x - vector.p0.x);
    const float dy = float(vector.p1.y - vector.p0.y);
    // One more repeat than fits, and one for the rounding of pixel positions.
    const auto repeats = std::int32_t(std::sqrt(dx * dx + dy * dy) / period) + 2;
    return repeats * std::int32_t(count);
}

// Adds up the same shares that buildStrokeRuns grants each primitive. The two have to change
// together, or a span of this size could fill before the list is done.
std::size_t strokeRunCapacity(std::span<const Primitive> primitives)
{
    std::size_t capacity = 0;
    for (const Primitive& primitive : primitives)
        switch (primitive.kind) {
        case PrimitiveKind::point:
            capacity += 1;
            break;
        case PrimitiveKind::character:
            capacity += std::size_t(runsPerCharacter);
            break;
        case PrimitiveKind::vector:
            capacity += std::size_t(vectorRunBound(primitive));
            break;
        }
    return capacity;
}

std::int32_t buildStrokeRuns(std::span<const Primitive> primitives, const Projection& projection,
                             std::span<StrokeRun> runs)
{
    std::size_t written = 0;
    for (const Primitive& primitive : primitives) {
        // A full span ends the work early, and the last primitive may be cut partway. Past this
        // check rest has at least one element, which the point case relies on.
        if (written >= runs.size())
            break;
        const std::span<StrokeRun> rest = runs.subspan(written);
        switch (primitive.kind) {
        case PrimitiveKind::point: {
            const PixelPoint at = project(projection, primitive.p0);
            rest[0] = {at.x, at.y, at.x, at.y};
            ++written;
            break;
        }
        case PrimitiveKind::character:
            // Capped at its share, so that one glyph cannot use room reserved for later
            // primitives.
            written += std::size_t(glyphStrokeRuns(
                projection, primitive, rest.first(std::min(rest.size(), std::size_t(runsPerCharacter)))));
            break;
        case PrimitiveKind::vector:
            written += std::size_t(dashRunsForSegment(project(projection, primitive.p0),
                                                      project(projection, primitive.p1),
                                                      dashForLineStyle(projection, primitive.lineStyle),
                                                      rest.first(std::min(rest.size(), std::size_t(vectorRunBound(primitive))))));
            break;
        }
    }
    return std::int32_t(written);
}

} // namespace Halcyrune::Tek
