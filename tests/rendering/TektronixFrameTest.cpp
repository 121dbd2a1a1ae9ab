/*
 * Plots vectors on a test terminal in Tektronix mode, composites them into a byte frame and checks
 * the pixels. The first tests read chosen pixels whose rows follow from the projection, covering
 * page choice, colours, beam coverage and glow. The later ones compare the compositor with slower
 * code written here: plainDistance checks the pixel distance, and boxReference then relies on that
 * distance to redraw a whole frame for a byte-by-byte comparison. Distances are in 256ths of a
 * pixel throughout.
 */
#include <gtest/gtest.h>

#include "media/Tektronix.h"
#include "media/TektronixGeometry.h"
#include "osc/Dispatch.h"
#include "rendering/TektronixFrame.h"
#include "vt/TestTerminal.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace Halcyrune::Testing {
namespace {

// The table is built once, on first use, and outlives the terminals that are given a reference to
// it. The inert services are the base, then the OSC services are added for the colour sequences
// and the Tektronix ones for the pages.
const VT::Services& pageServices()
{
    static const VT::Services table = [] {
        VT::Services filled = VT::inertServices();
        OSC::installServices(filled);
        Tek::installServices(filled);
        return filled;
    }();
    return table;
}

using Pixel = std::array<std::uint8_t, 4>;

// Four bytes a pixel, rows packed without padding. The default fill of 7 matches neither the
// background nor the beam, so a pixel the compositor did not write can be told apart.
struct Frame {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint8_t> bytes;

    Frame(std::int32_t w, std::int32_t h, std::uint8_t fill = 7)
        : width(w), height(h), bytes(std::size_t(w) * std::size_t(h) * 4, fill)
    {
    }
    // There is no bounds check; x and y must lie inside the frame.
    Pixel at(std::int32_t x, std::int32_t y) const
    {
        const std::uint8_t* p = bytes.data() + (std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4;
        return {p[0], p[1], p[2], p[3]};
    }
};

// A vector from (x0, y) to (x1, y) in device addresses, drawn solid.
std::string horizontal(int x0, int x1, int y)
{
    // The five address bytes carry no terminating zero, so the string is built with an explicit
    // length.
    const auto address = [](int x, int ya) {
        const std::array<char, 5> bytes = Tek::encodeAddress({std::int16_t(x), std::int16_t(ya)});
        return std::string(bytes.data(), bytes.size());
    };
    // GS enters graph mode, where the first address only moves the beam and the second draws to
    // it.
    return "\x1d" + address(x0, y) + address(x1, y);
}

Rendering::TerminalSnapshotOptions colorMode(float scale = 1, bool glow = false)
{
    Rendering::TerminalSnapshotOptions options;
    options.tekColorMode = true;
    options.tekBeamColor = 0x33ff66;
    options.tekBackgroundColor = 0x0a0a0a;
    options.tekGlowVectors = glow;
    options.deviceScale = scale;
    return options;
}

// The colours set in colorMode as opaque pixels: 0x0a is 10, and 0x33ff66 splits into 51, 255 and
// 102. Change both places together.
constexpr Pixel background {10, 10, 10, 255};
constexpr Pixel beam {51, 255, 102, 255};

// At device scale 1 a 1038-pixel frame projects at 0.25 with the page's top at row 129: address
// y 3118 lies on the centre of row 129, 3116 on the line between rows 129 and 130.
TEST(TektronixFrame, PageColoursAndLists)
{
    TestTerminal terminal(pageServices());
    terminal.feed("\x1b[?38h" + horizontal(400, 2000, 3118) + "\x1b[?38l");
    Frame untouched(1038, 1038);
    Rendering::compositeTektronixFrame(*terminal, colorMode(), untouched.bytes, untouched.width, untouched.height);
    EXPECT_EQ(untouched.at(200, 129), (Pixel {7, 7, 7, 7})) << "not in Tektronix mode";

    terminal.feed("\x1b[?38h");
    Frame empty(1038, 1038);
    Rendering::compositeTektronixFrame(*terminal, colorMode(), empty.bytes, empty.width, empty.height);
    for (std::int32_t y = 0; y < empty.height; y += 37)
        for (std::int32_t x = 0; x < empty.width; x += 41)
            ASSERT_EQ(empty.at(x, y), background) << x << "," << y;

    // A page completed by a form feed shows while the next one grows.
    terminal.feed(horizontal(400, 2000, 3118) + "\x1b\x0c" + horizontal(400, 2000, 1000));
    Frame paged(1038, 1038);
    Rendering::compositeTektronixFrame(*terminal, colorMode(), paged.bytes, paged.width, paged.height);
    EXPECT_EQ(paged.at(200, 129), beam);
    // Address y 1000 projects to 129 + (3120 - 1000) / 4 = 659, so the live page's vector would
    // touch this row if it were shown.
    EXPECT_EQ(paged.at(200, 659), background) << "the live page waits for its form feed";

    // The application's colours beat the configured ones.
    terminal.feed("\x1b[?38l\x1b]15;#ff0000\x07\x1b]16;#000080\x07\x1b[?38h" + horizontal(400, 2000, 3118));
    Frame applied(1038, 1038);
    Rendering::compositeTektronixFrame(*terminal, colorMode(), applied.bytes, applied.width, applied.height);
    EXPECT_EQ(applied.at(200, 129), (Pixel {255, 0, 0, 255}));
    // Row 500 lies between the two vectors' rows and so shows the bare background, 0x80 being 128.
    EXPECT_EQ(applied.at(200, 500), (Pixel {0, 0, 128, 255}));
}

TEST(TektronixFrame, CoreCoverageFollowsTheBeamRadius)
{
    struct Case {
        const char* name;
        float scale;
        std::int32_t size;
        int y;                        // device address of the horizontal run
        std::int32_t row;             // first row read
        std::array<std::uint8_t, 4> green; // the green channel of rows row .. row + 3
    };
    // Green blends 10 -> 255: alpha 128 gives 133.
    const Case cases[] = {
        {"scale 1 through pixel centres", 1, 1038, 3118, 128, {10, 255, 10, 10}},
        {"scale 1 between rows", 1, 1038, 3116, 128, {10, 133, 133, 10}},
        {"scale 2 through pixel centres", 2, 1052, 3118, 135, {133, 255, 133, 10}},
        {"scale 2 between rows", 2, 1052, 3116, 135, {10, 255, 255, 10}},
    };
    for (const Case& c : cases) {
        TestTerminal terminal(pageServices());
        terminal.feed("\x1b[?38h" + horizontal(400, 2000, c.y));
        Frame frame(c.size, c.size);
        Rendering::compositeTektronixFrame(*terminal, colorMode(c.scale), frame.bytes, frame.width, frame.height);
        for (std::int32_t i = 0; i < 4; ++i)
            EXPECT_EQ(frame.at(300, c.row + i)[1], c.green[std::size_t(i)]) << c.name << ", row " << c.row + i;
        // The first row read may be outside the beam, yet it must be opaque.
        EXPECT_EQ(frame.at(300, c.row)[3], 255) << c.name;
    }
    // A quarter pixel from the centre line, with a radius of half a pixel, gives 215, and three
    // quarters gives 40. The two add up to 255 because the falloff is symmetric about the edge at
    // 128.
    EXPECT_EQ(Rendering::TektronixRaster::coreCoverage(64, 128), 215u);
    EXPECT_EQ(Rendering::TektronixRaster::coreCoverage(192, 128), 40u);
    EXPECT_EQ(Rendering::TektronixRaster::coreCoverage(255, 128), 0u);
}

TEST(TektronixFrame, GlowOnlyBrightens)
{
    TestTerminal terminal(pageServices());
    // The GS escape stands in a literal of its own because a hex escape takes in every hex digit
    // after it, and would swallow the 8.
    terminal.feed("\x1b[?38h" + horizontal(400, 2000, 3118) + "\x1d" "8ok?_" "\x20\x60\x20\x40");
    Frame plain(1038, 1038);
    Rendering::compositeTektronixFrame(*terminal, colorMode(), plain.bytes, plain.width, plain.height);
    Frame glowing(1038, 1038);
    Rendering::compositeTektronixFrame(*terminal, colorMode(1, true), glowing.bytes, glowing.width, glowing.height);
    // Without this flag the loop would also pass if the glow were never drawn, since equal bytes
    // satisfy it.
    bool brighter = false;
    for (std::size_t i = 0; i < plain.bytes.size(); ++i) {
        ASSERT_GE(glowing.bytes[i], plain.bytes[i]) << "byte " << i;
        brighter = brighter || glowing.bytes[i] > plain.bytes[i];
    }
    EXPECT_TRUE(brighter);
    // The run lies at 129.5, the centre of row 129. The centre of row 133 is 4 pixels below it and
    // that of row 137 is 8 below.
    EXPECT_GT(glowing.at(300, 133)[1], 10) << "four pixels off the run";
    EXPECT_EQ(glowing.at(300, 137), background) << "beyond the halo";
}

// The distance as plainly written: divisions and a bit-by-bit square root, against which the
// compositor's faster arithmetic is held.
std::uint32_t plainDistance(const Tek::StrokeRun& run, std::int32_t x, std::int32_t y)
{
    // Settles one bit of the root per step, from the highest power of four down, and rounds down.
    // For 10, the step with bit 4 leaves v 6 and root 4, then the step with bit 1 leaves v 1 and
    // root 3.
    const auto sqrtFloor = [](std::uint64_t v) {
        std::uint64_t root = 0;
        for (std::uint64_t bit = std::uint64_t(1) << 62; bit != 0; bit >>= 2) {
            if (v >= root + bit) {
                v -= root + bit;
                root = (root >> 1) + bit;
            } else {
                root >>= 1;
            }
        }
        return root;
    };
    // Coordinates are rounded to 16ths of a pixel, so the rest is exact integer arithmetic; a
    // pixel's centre is then at 16 * x + 8.
    const auto fixed = [](float v) { return std::int64_t(std::llround(double(v) * 16)); };
    const std::int64_t ax = fixed(run.x0), ay = fixed(run.y0), bx = fixed(run.x1), by = fixed(run.y1);
    const std::int64_t px = 16 * std::int64_t(x) + 8, py = 16 * std::int64_t(y) + 8;
    const std::int64_t dx = bx - ax, dy = by - ay, length = dx * dx + dy * dy;
    // The projection of the pixel onto the run, scaled so that 0 is the start and length, the
    // squared length, is the end. Outside that range the nearest point is an end point.
    const std::int64_t t = (px - ax) * dx + (py - ay) * dy;
    const auto toEnd = [&](std::int64_t ex, std::int64_t ey) -> std::uint64_t {
        // Beyond 4095 sixteenths on either axis the result is capped at 65536, which is 256
        // pixels.
        if (std::llabs(px - ex) > 4095 || std::llabs(py - ey) > 4095)
            return 65536;
        // The factor 256 under the root is 16 outside it, turning 16ths into 256ths: one pixel is
        // 16 sixteenths, and the root of 256 * 256 is 256.
        return sqrtFloor(std::uint64_t((px - ex) * (px - ex) + (py - ey) * (py - ey)) * 256);
    };
    std::uint64_t d = 0;
    if (length == 0 || t <= 0) {
        d = toEnd(ax, ay);
    } else if (t >= length) {
        d = toEnd(bx, by);
    } else {
        const std::int64_t cross = std::llabs((px - ax) * dy - (py - ay) * dx);
        const std::uint64_t c2 = std::uint64_t(cross) * std::uint64_t(cross), l = std::uint64_t(length);
        // Since |dx| + |dy| is never below the run's length, passing the first test means a
        // distance of at least 256 pixels. Otherwise quotient and remainder are scaled separately,
        // which gives the floor of c2 * 256 / l without forming that large product: for c2 10 and
        // l 4, 512 + 128 = 640.
        d = cross >= (std::llabs(dx) + std::llabs(dy)) * 4096 ? 65536 : sqrtFloor((c2 / l) * 256 + ((c2 % l) * 256) / l);
    }
    return std::uint32_t(std::min<std::uint64_t>(d, 65536));
}

TEST(TektronixFrame, DistancesAreExact)
{
    std::mt19937 random(4014);
    // The range reaches past the pixel range on both sides, so runs partly or wholly outside it
    // are tried too.
    std::uniform_real_distribution<float> place(-100, 1400);
    std::uniform_int_distribution<std::int32_t> pixel(0, 1300);
    for (int trial = 0; trial < 20000; ++trial) {
        Tek::StrokeRun run {place(random), place(random), place(random), place(random)};
        if (trial % 4 == 0)
            run.y1 = run.y0; // horizontal
        const std::int32_t x = pixel(random);
        // Two trials in three take a row within 3 pixels of the run's start, because random rows
        // would mostly be far away and reach the cap.
        const std::int32_t y = trial % 3 ? std::int32_t(run.y0) + trial % 7 - 3 : pixel(random);
        ASSERT_EQ(Rendering::TektronixRaster::pixelDistance(run, x, y), plainDistance(run, x, y))
            << run.x0 << "," << run.y0 << " " << run.x1 << "," << run.y1 << " at " << x << "," << y;
    }
}

// The frame drawn over the whole box of every run, pixel by pixel: the reference the compositor's
// row spans are held to.
Frame boxReference(const Terminal& terminal, std::int32_t size, bool glow)
{
    Frame frame(size, size);
    for (std::size_t i = 0; i < frame.bytes.size(); i += 4) {
        std::copy(background.begin(), background.end(), frame.bytes.begin() + std::ptrdiff_t(i));
    }
    const Tek::BeamGeometry geometry = Tek::beamGeometry(1);
    // Page size, frame size and scale must agree with what the compositor uses for the same frame,
    // or the runs would land elsewhere.
    const Tek::Projection projection = Tek::makeBeamProjection(4096, 3120, 0, 0, float(size), float(size), 1);
    const std::int32_t count = Tek::tekPrimitiveCount(terminal);
    // Room for 64 runs per primitive is set aside first, then the list is cut to the number
    // buildStrokeRuns returns.
    std::vector<Tek::StrokeRun> runs(std::size_t(count) * 64);
    runs.resize(std::size_t(Tek::buildStrokeRuns(std::span(Tek::tekPrimitives(terminal), std::size_t(count)),
                                                 projection, runs)));
    std::vector<Tek::HaloLevel> levels(std::size_t(Tek::haloLevelCount(geometry)));
    Tek::fillHaloLevels(geometry, 51, 255, 102, levels);
    // Visits the run's bounding box, widened by the radius and one spare pixel and clamped to the
    // frame. A run wholly outside leaves an empty range and visits nothing.
    const auto each = [&](const Tek::StrokeRun& run, float r, auto&& visit) {
        const std::int32_t left = std::max(0, std::int32_t(std::floor(std::min(run.x0, run.x1) - r - 1)));
        const std::int32_t right = std::min(size - 1, std::int32_t(std::ceil(std::max(run.x0, run.x1) + r + 1)));
        const std::int32_t top = std::max(0, std::int32_t(std::floor(std::min(run.y0, run.y1) - r - 1)));
        const std::int32_t bottom = std::min(size - 1, std::int32_t(std::ceil(std::max(run.y0, run.y1) + r + 1)));
        for (std::int32_t y = top; y <= bottom; ++y)
            for (std::int32_t x = left; x <= right; ++x)
                visit(frame.bytes.data() + (std::size_t(y) * std::size_t(size) + std::size_t(x)) * 4,
                      Rendering::TektronixRaster::pixelDistance(run, x, y));
    };
    // The halos of all runs come before any core. Mixed in one loop, a later run's halo could
    // brighten the blended edge of an earlier core.
    if (glow)
        for (const Tek::StrokeRun& run : runs)
            each(run, geometry.haloRadius, [&](std::uint8_t* p, std::uint32_t d) {
                // One level spans 8/256 of a pixel, so distance 100 reads level 12; past the last
                // level there is no halo.
                if (d / 8 >= levels.size())
                    return;
                const Tek::HaloLevel& level = levels[d / 8];
                // Taking the larger value keeps overlapping halos from adding up and makes the
                // order of runs irrelevant.
                p[0] = std::max(p[0], level.red);
                p[1] = std::max(p[1], level.green);
                p[2] = std::max(p[2], level.blue);
            });
    for (const Tek::StrokeRun& run : runs)
        each(run, geometry.coreRadius, [&](std::uint8_t* p, std::uint32_t d) {
            const std::uint32_t alpha = Rendering::TektronixRaster::coreCoverage(d, 128);
            if (alpha == 0)
                return;
            // Adding 127 rounds the division to nearest: 10 under 255 at alpha 128 gives 133.
            // Crossing cores blend on top of each other, so runs must be taken in the list's order
            // to match byte for byte.
            for (int k = 0; k < 3; ++k)
                p[k] = std::uint8_t((p[k] * (255 - alpha) + beam[std::size_t(k)] * alpha + 127) / 255);
            p[3] = 255;
        });
    return frame;
}

// Visiting each row's span near a run gives the frame the run's whole box would.
TEST(TektronixFrame, RowSpansMatchTheWholeBox)
{
    std::mt19937 random(132);
    std::uniform_int_distribution<int> x(0, 4095);
    std::uniform_int_distribution<int> y(0, 3119);
    std::uniform_int_distribution<int> style(0, 4);
    TestTerminal terminal(pageServices());
    terminal.feed("\x1b[?38h");
    std::string plot;
    // ESC with a byte from 0x60 to 0x64 picks a line style, so the plot mixes solid and broken
    // vectors.
    for (int i = 0; i < 24; ++i)
        plot += "\x1b" + std::string(1, char(0x60 + style(random))) + horizontal(x(random), x(random), y(random));
    // Steep and diagonal vectors too: a vector from the last point to a random one.
    for (int i = 0; i < 24; ++i) {
        // Kept in a variable because two bytes are cut from it. 3119 is sent as 24 and 11, which
        // stand for 3116, as the lowest two bits get no byte here. The two parts of x come from
        // separate draws, which still form a valid address.
        const int to = y(random);
        plot += std::string("\x07") + char(0x20 | (to >> 7)) + char(0x60 | ((to >> 2) & 0x1F))
            + char(0x20 | (x(random) >> 7)) + char(0x40 | (x(random) & 0x1F));
    }
    // US switches to text, so character strokes are compared as well as vectors.
    terminal.feed(plot + "\x1f" "Tek 4014");
    // Both passes composite the same terminal, so they differ only in the glow option.
    for (const bool glow : {false, true}) {
        Frame frame(300, 300);
        Rendering::compositeTektronixFrame(*terminal, colorMode(1, glow), frame.bytes, 300, 300);
        const Frame reference = boxReference(*terminal, 300, glow);
        ASSERT_EQ(frame.bytes, reference.bytes) << (glow ? "with glow" : "without glow");
    }
}

} // namespace
} // namespace Halcyrune::Testing
