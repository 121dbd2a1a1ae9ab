/*
 * Checks the arithmetic that turns Tektronix primitives into pixel geometry, without a terminal. A
 * projection fits the 4096 by 3120 device page into a view and turns its upward y into the
 * downward y of pixels; vectors, points and characters then become stroke runs through that
 * projection. The expected values are worked out by hand, mostly at scale 0.25 or 1 to keep them
 * exact. Run and halo functions write into a span from the caller and return how many entries they
 * filled, so the tests also pass spans that are too short.
 */
#include <gtest/gtest.h>

#include "media/TektronixGeometry.h"

#include <array>
#include <vector>

namespace Halcyrune::Tek {
namespace {

Primitive character(std::uint32_t code)
{
    return {PrimitiveKind::character, 0, 0, 0, {0, 0}, {}, code};
}

// Values go by position: kind, style, two fields left at 0, both ends, then the character code,
// which a vector does not use.
Primitive vector(DevicePoint from, DevicePoint to, std::uint8_t style)
{
    return {PrimitiveKind::vector, style, 0, 0, from, to, 0};
}

// A run as stroke units from the glyph origin of a character at device (0, 0).
std::array<float, 4> inStrokeUnits(const Projection& projection, const StrokeRun& run)
{
    const float cellWidth = 4096.0f / 74 * projection.scale;
    const float lineHeight = 3120.0f / 35 * projection.scale;
    const PixelPoint at = project(projection, {0, 0});
    // The glyph origin lies a little right of and above the character's position. Up is minus in
    // pixels, and the return line flips y again so that stroke units grow upwards. Four units
    // across fill 0.7 of a cell, six units up 0.6 of a line.
    const float ox = at.x + 0.1f * cellWidth;
    const float oy = at.y - 0.12f * lineHeight;
    const float ux = 0.175f * cellWidth;
    const float uy = 0.1f * lineHeight;
    return {(run.x0 - ox) / ux, (oy - run.y0) / uy, (run.x1 - ox) / ux, (oy - run.y1) / uy};
}

TEST(TektronixGeometry, ProjectionFitsAndCentresThePage)
{
    // Width decides the scale: 1024 / 4096 = 0.25, less than 1024 / 3120. The page is then 780
    // pixels high, and half of the 244 left over gives the offset of 122.
    const Projection projection = makeProjection(4096, 3120, 0, 0, 1024, 1024);
    EXPECT_FLOAT_EQ(projection.scale, 0.25f);
    EXPECT_FLOAT_EQ(projection.offsetX, 0);
    EXPECT_FLOAT_EQ(projection.offsetY, 122);
    const PixelPoint origin = project(projection, {0, 0});
    const PixelPoint corner = project(projection, {4095, 3119});
    EXPECT_FLOAT_EQ(origin.x, 0);
    // Device y 0 is the bottom edge, 122 + 780 = 902; the top address lands at 902 - 3119 x 0.25 =
    // 122.25.
    EXPECT_FLOAT_EQ(origin.y, 902);
    EXPECT_FLOAT_EQ(corner.x, 1023.75f);
    EXPECT_FLOAT_EQ(corner.y, 122.25f);
    // Runs the projection backwards: 512 / 0.25 = 2048 and (902 - 512) / 0.25 = 1560.
    EXPECT_EQ(unproject(projection, 512, 512), (DevicePoint {2048, 1560}));
    EXPECT_EQ(unproject(projection, -50, 2000), (DevicePoint {0, 0})) << "clamped to the page";

    // A view without area gives scale 0 and no offsets, not a division by zero or a mirrored page.
    for (const auto& [width, height] : {std::pair {0.0f, 100.0f}, {100.0f, -3.0f}}) {
        const Projection empty = makeProjection(4096, 3120, 0, 0, width, height);
        EXPECT_EQ(empty.scale, 0);
        EXPECT_EQ(empty.offsetX, 0);
        EXPECT_EQ(empty.offsetY, 0);
    }
    // Keeps 7 pixels free on each side for the beam's glow, so 1038 - 14 = 1024 pixels remain and
    // the scale is again 0.25.
    const Projection inset = makeBeamProjection(4096, 3120, 0, 0, 1038, 1038, 1);
    EXPECT_FLOAT_EQ(inset.originX, 7);
    EXPECT_FLOAT_EQ(inset.scale, 0.25f);
}

TEST(TektronixGeometry, BeamAndHalo)
{
    const BeamGeometry two = beamGeometry(2);
    EXPECT_FLOAT_EQ(two.coreRadius, 1);
    EXPECT_FLOAT_EQ(two.haloSigma, 4);
    // The halo ends three sigmas out, 3 x 4 = 12.
    EXPECT_FLOAT_EQ(two.haloRadius, 12);
    EXPECT_FLOAT_EQ(two.haloPeak, 0.6f);
    EXPECT_FLOAT_EQ(two.margin, 14);
    // The core is half the scale at 2, but here it is held at 0.5 and not allowed to shrink to
    // 0.25.
    EXPECT_FLOAT_EQ(beamGeometry(0.5f).coreRadius, 0.5f);
    EXPECT_FLOAT_EQ(beamGeometry(0).haloRadius, 6) << "no scale counts as 1";

    const BeamGeometry one = beamGeometry(1);
    // The levels include both the centre and the rim: 192 steps across a radius of 6 pixels, and
    // one more for the end, where the intensity is exactly 0.
    EXPECT_EQ(haloLevelCount(one), 193);
    EXPECT_FLOAT_EQ(haloIntensity(one, 0), 0.6f);
    EXPECT_EQ(haloIntensity(one, 6), 0);

    // Longer than needed, so the returned count comes from the halo and not from the span; the
    // four-entry array below shows the opposite case.
    std::vector<HaloLevel> levels(300);
    ASSERT_EQ(fillHaloLevels(one, 255, 255, 255, levels), 193);
    // 0.6 of full light is 0.797 in sRGB.
    EXPECT_EQ(levels[0], (HaloLevel {203, 203, 203, 0}));
    EXPECT_EQ(levels[192], (HaloLevel {}));
    for (std::size_t i = 1; i < 193; ++i)
        EXPECT_LE(levels[i].red, levels[i - 1].red) << "the halo fades outwards, level " << i;
    std::array<HaloLevel, 4> few;
    EXPECT_EQ(fillHaloLevels(one, 1, 2, 3, few), 4);
}

TEST(TektronixGeometry, DashesCutVectorsIntoRuns)
{
    // At scale 1 and without offsets one address is one pixel, so run lengths can be read off
    // directly.
    const Projection unit {4096, 3120, 0, 0, 4096, 3120, 1, 0, 0};
    std::array<StrokeRun, 16> runs;
    const DashPattern dotted = dashForLineStyle(unit, 1);
    ASSERT_EQ(dashRunsForSegment({0, 0}, {100, 0}, dotted, runs), 3);
    // Dots are 16 long and start every 40, so the third ends at 96 and the vector stops inside the
    // gap after it.
    const float expected[3][2] = {{0, 16}, {40, 56}, {80, 96}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_FLOAT_EQ(runs[std::size_t(i)].x0, expected[i][0]);
        EXPECT_FLOAT_EQ(runs[std::size_t(i)].x1, expected[i][1]);
    }
    // Shorter than one dot, yet it must leave a mark.
    EXPECT_EQ(dashRunsForSegment({5, 5}, {5.3f, 5}, dotted, runs), 1) << "a 0.3-pixel vector";
    EXPECT_EQ(dashRunsForSegment({0, 0}, {100, 0}, dashForLineStyle(unit, 7), runs), 1) << "style 7 is solid";
    EXPECT_EQ(dashRunsForSegment({0, 0}, {100, 0}, dotted, {}), 0);

    const Projection half {4096, 3120, 0, 0, 2048, 1560, 0.5f, 0, 0};
    // Dash lengths shrink with the scale, so the pattern keeps its proportion to the page. A third
    // dash of length 0 means the pattern has two.
    const DashPattern dotDashed = dashForLineStyle(half, 2);
    EXPECT_FLOAT_EQ(dotDashed.on[0], 32);
    EXPECT_FLOAT_EQ(dotDashed.on[1], 8);
    EXPECT_FLOAT_EQ(dotDashed.off[1], 12);
    EXPECT_FLOAT_EQ(dotDashed.on[2], 0);

    // Ten runs are all a long dotted vector gets, and the primitive after it gets none.
    const std::array<Primitive, 2> page = {vector({0, 0}, {4000, 0}, 1), vector({0, 100}, {100, 100}, 0)};
    std::array<StrokeRun, 10> ten;
    // The vector would need 100 dots. The tenth starts at 9 x 40 = 360, and there the span is
    // full.
    EXPECT_EQ(buildStrokeRuns(page, unit, ten), 10);
    EXPECT_FLOAT_EQ(ten[9].x0, 360);

    // Given room, a dotted diagonal 4500 addresses long is cut whole, whatever the scale: its last dot
    // spans 4480 to 4496; a solid vector after it stays one run.
    const std::array<Primitive, 2> diagonal = {vector({200, 2900}, {3800, 200}, 1), vector({0, 0}, {4000, 3000}, 0)};
    for (const Projection& projection : {unit, makeProjection(4096, 3120, 0, 0, 1024, 780)}) {
        // strokeRunCapacity has to allow for the dashes: 4500 / 40 = 112.5 makes 113 dots, the
        // last one starting at 112 x 40 = 4480.
        std::vector<StrokeRun> room(strokeRunCapacity(diagonal));
        ASSERT_EQ(buildStrokeRuns(diagonal, projection, room), 114) << "113 dots and the solid run";
        const PixelPoint start = project(projection, {200, 2900});
        const PixelPoint end = project(projection, {3800, 200});
        // Turns a pixel x back into a distance along the vector, so the same expected numbers
        // serve both scales.
        const auto along = [&](float x) { return (x - start.x) / (end.x - start.x) * 4500; };
        EXPECT_NEAR(along(room[112].x0), 4480, 0.05f);
        EXPECT_NEAR(along(room[112].x1), 4496, 0.05f);
    }
}

TEST(TektronixGeometry, StrokeFontDrawsCharacters)
{
    const Projection projection = makeProjection(4096, 3120, 0, 0, 1024, 1024);
    std::array<StrokeRun, 24> runs;
    ASSERT_EQ(glyphStrokeRuns(projection, character('!'), runs), 2);
    // Each row is x0, y0, x1, y1 in stroke units: the stem runs down from 6 to 2, the dot up from
    // 0 to 1.
    const std::array<std::array<float, 4>, 2> bang = {{{2, 6, 2, 2}, {2, 0, 2, 1}}};
    for (std::size_t i = 0; i < 2; ++i)
        for (std::size_t k = 0; k < 4; ++k)
            EXPECT_NEAR(inStrokeUnits(projection, runs[i])[k], bang[i][k], 1e-3) << "run " << i << " value " << k;

    ASSERT_EQ(glyphStrokeRuns(projection, character(0x7F), runs), 4) << "the box";
    const std::array<std::array<float, 4>, 4> box = {{{0, 0, 0, 6}, {0, 6, 4, 6}, {4, 6, 4, 0}, {4, 0, 0, 0}}};
    for (std::size_t i = 0; i < 4; ++i)
        for (std::size_t k = 0; k < 4; ++k)
            EXPECT_NEAR(inStrokeUnits(projection, runs[i])[k], box[i][k], 1e-3) << "box run " << i;

    EXPECT_EQ(glyphStrokeRuns(projection, character(' '), runs), 0);
    // Primitives other than characters have no glyph, so a vector yields no runs here.
    EXPECT_EQ(glyphStrokeRuns(projection, vector({0, 0}, {1, 1}, 0), runs), 0);
    EXPECT_EQ(glyphStrokeRuns(projection, character('8'), std::span(runs).first(3)), 3) << "the span bounds it";

    // Two characters of stroke text make one run. A glyph with more runs than runsPerCharacter
    // would not fit the room set aside for it and would lose its last strokes.
    std::size_t longest = 0;
    for (std::string_view strokes : strokeAlphabet)
        longest = std::max(longest, strokes.size());
    EXPECT_LE(longest / 2, std::size_t(runsPerCharacter)) << "a character's runs fit its share";
}

TEST(TektronixGeometry, PointsAreRunsOfNoLength)
{
    const Projection projection = makeProjection(4096, 3120, 0, 0, 1024, 1024);
    const std::array<Primitive, 1> page = {Primitive {PrimitiveKind::point, 0, 0, 0, {2048, 1560}, {}, 0}};
    std::array<StrokeRun, 4> runs;
    ASSERT_EQ(buildStrokeRuns(page, projection, runs), 1);
    // The middle of the page falls on the middle of the view, and both ends of the run are the
    // same pixel.
    EXPECT_FLOAT_EQ(runs[0].x0, 512);
    EXPECT_FLOAT_EQ(runs[0].y0, 512);
    EXPECT_FLOAT_EQ(runs[0].x1, 512);
    EXPECT_FLOAT_EQ(runs[0].y1, 512);
}

} // namespace
} // namespace Halcyrune::Tek
