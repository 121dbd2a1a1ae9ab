#pragma once

// How a Tektronix page is drawn, independent of any renderer: the projection from 4014 addresses to
// pixels, the beam's core and halo, the dash patterns of the line styles, the stroke font of alpha
// characters, and the cutting of a primitive list into straight stroke runs. Pure functions that
// allocate nothing and write only into the caller's spans.

#include "media/Tektronix.h"

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace Halcyrune::Tek {

// A device point (x, y) maps to (originX + offsetX + scale x, originY + offsetY + scale (deviceHeight - y)).
struct Projection {
    std::int32_t deviceWidth = 0;
    std::int32_t deviceHeight = 0;
    float originX = 0;
    float originY = 0;
    float areaWidth = 0;
    float areaHeight = 0;
    float scale = 0; // pixels per address
    float offsetX = 0;
    float offsetY = 0;
};

struct BeamGeometry {
    float coreRadius = 0;
    float haloSigma = 0;
    float haloRadius = 0;
    float haloPeak = 0;
    float margin = 0;
};

// The halo's colour at one distance from the beam's centre line.
struct HaloLevel {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    std::uint8_t zero = 0;
    bool operator==(const HaloLevel&) const = default;
};

struct DashPattern {
    std::int32_t count = 0; // 0: solid
    std::array<float, 4> on {};
    std::array<float, 4> off {};
};

// A straight run in pixels; a point is a run of length zero.
struct StrokeRun {
    float x0 = 0;
    float y0 = 0;
    float x1 = 0;
    float y1 = 0;
};

struct PixelPoint {
    float x = 0;
    float y = 0;
};

// Solid, dotted, dot-dashed, short-dashed and long-dashed, in addresses.
inline constexpr std::array<DashPattern, 5> baseDash = {{
    {0, {}, {}},
    {1, {16}, {24}},
    {2, {64, 16}, {24, 24}},
    {1, {48}, {32}},
    {1, {96}, {48}},
}};

// Characters per line and lines per page of the four character sizes.
inline constexpr std::array<std::int32_t, 4> charColumns = {74, 81, 121, 133};
inline constexpr std::array<std::int32_t, 4> charLines = {35, 38, 58, 64};

// The most runs a character gives.
inline constexpr std::int32_t runsPerCharacter = 24;

// One stroke string per character 0x20-0x7E: points as digit pairs (x in 0.175 cell widths, y upwards
// in 0.1 line heights), consecutive points joined, a space lifting the pen.
extern const std::array<std::string_view, 95> strokeAlphabet;
// What a character outside 0x20-0x7E draws.
inline constexpr std::string_view missingCharacterStrokes = "0006464000";

Projection makeProjection(std::int32_t deviceWidth, std::int32_t deviceHeight, float x, float y, float width,
                          float height);
// As makeProjection, with the rectangle shrunk on every side by the beam's margin, so that the halo of
// strokes at the page's edge stays inside.
Projection makeBeamProjection(std::int32_t deviceWidth, std::int32_t deviceHeight, float x, float y, float width,
                              float height, float beamScale);
PixelPoint project(const Projection& projection, DevicePoint point);
// The device point under a pixel, clamped to the page; the origin when the projection is empty.
DevicePoint unproject(const Projection& projection, float x, float y);

BeamGeometry beamGeometry(float scale);
float haloIntensity(const BeamGeometry& geometry, float distance);
std::int32_t haloLevelCount(const BeamGeometry& geometry);
std::int32_t fillHaloLevels(const BeamGeometry& geometry, std::uint8_t red, std::uint8_t green, std::uint8_t blue,
                            std::span<HaloLevel> levels);

DashPattern dashForLineStyle(const Projection& projection, std::int32_t lineStyle);
std::int32_t dashRunsForSegment(PixelPoint from, PixelPoint to, const DashPattern& pattern, std::span<StrokeRun> runs);
std::int32_t glyphStrokeRuns(const Projection& projection, const Primitive& primitive, std::span<StrokeRun> runs);
// The most runs a vector is cut into: every dash of its pattern along its whole length, whatever the
// projection (the pattern scales with it). A vector across the page gives at most a few hundred.
std::int32_t vectorRunBound(const Primitive& vector);
// The runs buildStrokeRuns writes for the primitives at most: what a renderer reserves.
std::size_t strokeRunCapacity(std::span<const Primitive> primitives);
std::int32_t buildStrokeRuns(std::span<const Primitive> primitives, const Projection& projection,
                             std::span<StrokeRun> runs);

} // namespace Halcyrune::Tek
