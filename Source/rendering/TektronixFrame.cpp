#include "rendering/TektronixFrame.h"

#include "rendering/ColorResolution.h"

#include "media/Tektronix.h"
#include "media/TektronixGeometry.h"
#include "vt/Terminal.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <span>

namespace Halcyrune::Rendering {

namespace {

RGB8 narrowed(const PaletteRGB& color)
{
    return {TektronixRaster::narrowChannel(color.red), TektronixRaster::narrowChannel(color.green),
            TektronixRaster::narrowChannel(color.blue)};
}

// 0xRRGGBB widened to 16 bits and back, which is the same bytes.
RGB8 fromHex(std::uint32_t rgb)
{
    return {std::uint8_t(rgb >> 16), std::uint8_t(rgb >> 8), std::uint8_t(rgb)};
}

// A default colour as 16 bits goes through 8 bits first, as every default colour drawn does.
RGB8 fromDefault(const PaletteRGB& color)
{
    const auto through8 = [](std::uint16_t v) {
        return std::uint16_t(((std::uint32_t(v) * 255 + 32768) / 65535) * 257);
    };
    return narrowed({through8(color.red), through8(color.green), through8(color.blue)});
}

RGB8 pageColor(bool applicationSet, const PaletteRGB& application, bool colorMode, std::uint32_t configured,
               const PaletteRGB& fallback)
{
    if (applicationSet)
        return narrowed(application);
    if (colorMode)
        return fromHex(configured);
    return fromDefault(fallback);
}

std::int64_t roundedSixteenth(float value)
{
    return std::int64_t(std::llround(double(value) * 16));
}

// floor(sqrt(value)) for values below 2^52, where the floating-point root is off by one at most.
std::uint64_t integerSquareRoot(std::uint64_t value)
{
    std::uint64_t root = std::uint64_t(std::sqrt(double(value)));
    while (root * root > value)
        --root;
    while ((root + 1) * (root + 1) <= value)
        ++root;
    return root;
}

// floor(numerator / denominator) when the quotient is below 2^52: estimated in floating point, then
// made exact.
std::uint64_t exactQuotient(unsigned __int128 numerator, std::uint64_t denominator, double inverse)
{
    std::uint64_t quotient = std::uint64_t(double(numerator) * inverse);
    while ((unsigned __int128)quotient * denominator > numerator)
        --quotient;
    while ((unsigned __int128)(quotient + 1) * denominator <= numerator)
        ++quotient;
    return quotient;
}

// A run's end points in 1/16 pixel and what every pixel's distance to it shares.
struct FixedRun {
    std::int64_t ax = 0;
    std::int64_t ay = 0;
    std::int64_t bx = 0;
    std::int64_t by = 0;
    std::int64_t dx = 0;
    std::int64_t dy = 0;
    std::int64_t length = 0;     // D . D
    std::int64_t crossLimit = 0; // beyond it a pixel counts as far
    double inverseLength = 0;
};

FixedRun fixedRun(const Tek::StrokeRun& run)
{
    FixedRun fixed;
    fixed.ax = roundedSixteenth(run.x0);
    fixed.ay = roundedSixteenth(run.y0);
    fixed.bx = roundedSixteenth(run.x1);
    fixed.by = roundedSixteenth(run.y1);
    fixed.dx = fixed.bx - fixed.ax;
    fixed.dy = fixed.by - fixed.ay;
    fixed.length = fixed.dx * fixed.dx + fixed.dy * fixed.dy;
    fixed.crossLimit = (std::llabs(fixed.dx) + std::llabs(fixed.dy)) * 4096;
    fixed.inverseLength = fixed.length > 0 ? 1.0 / double(fixed.length) : 0;
    return fixed;
}

// Whether the distance (1/256 pixel) of the pixel centre to the end point is below the limit, and
// then the distance. Square roots and divisions are spent only on pixels below it.
bool endPointWithin(std::int64_t px, std::int64_t py, std::int64_t ex, std::int64_t ey, std::uint64_t limit,
                    std::uint32_t& distance)
{
    const std::int64_t dx = px - ex;
    const std::int64_t dy = py - ey;
    if (std::llabs(dx) > 4095 || std::llabs(dy) > 4095)
        return false; // far
    const std::uint64_t squared = std::uint64_t(dx * dx + dy * dy) * 256;
    if (squared >= limit * limit)
        return false;
    distance = std::uint32_t(integerSquareRoot(squared));
    return true;
}

// The same for the run as a whole: the nearer end point, or the perpendicular foot in between.
bool runWithin(const FixedRun& run, std::int32_t x, std::int32_t y, std::uint64_t limit, std::uint32_t& distance)
{
    const std::int64_t px = 16 * std::int64_t(x) + 8;
    const std::int64_t py = 16 * std::int64_t(y) + 8;
    const std::int64_t along = (px - run.ax) * run.dx + (py - run.ay) * run.dy;
    if (run.length == 0 || along <= 0)
        return endPointWithin(px, py, run.ax, run.ay, limit, distance);
    if (along >= run.length)
        return endPointWithin(px, py, run.bx, run.by, limit, distance);
    const std::int64_t cross = std::llabs((px - run.ax) * run.dy - (py - run.ay) * run.dx);
    if (cross >= run.crossLimit)
        return false; // far
    // The distance squared is floor(256 cross^2 / L) (the quotient and the remainder scaled apart come
    // to the same): below limit^2 exactly when 256 cross^2 < limit^2 L.
    const unsigned __int128 scaled = (unsigned __int128)(std::uint64_t(cross) * std::uint64_t(cross)) * 256;
    if (scaled >= (unsigned __int128)(limit * limit) * std::uint64_t(run.length))
        return false;
    distance = std::uint32_t(integerSquareRoot(exactQuotient(scaled, std::uint64_t(run.length), run.inverseLength)));
    return true;
}

// The pixels a run can touch: its bounding box grown by the radius and one pixel, inside the frame.
struct Box {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = -1;
    std::int32_t bottom = -1;
    bool empty() const { return right < left || bottom < top; }
};

Box boxOf(const Tek::StrokeRun& run, float radius, std::int32_t width, std::int32_t height)
{
    const auto first = [&](float low) { return std::int32_t(std::max(0.0f, std::floor(low - radius - 1))); };
    const auto last = [&](float high, std::int32_t size) {
        return std::int32_t(std::min(float(size - 1), std::ceil(high + radius + 1)));
    };
    return {first(std::min(run.x0, run.x1)), first(std::min(run.y0, run.y1)), last(std::max(run.x0, run.x1), width),
            last(std::max(run.y0, run.y1), height)};
}

// The columns of one row whose pixel centres may lie within reach of the run: the part of the run
// within reach of the row's centre line, widened by the reach. Pixels outside it are farther than
// the reach, so visiting only them gives the frame the whole box would.
bool rowSpan(const Tek::StrokeRun& run, float reach, std::int32_t row, const Box& box, std::int32_t& first,
             std::int32_t& last)
{
    const float centre = float(row) + 0.5f;
    const float dy = run.y1 - run.y0;
    float low = 0;
    float high = 1;
    if (std::fabs(dy) < 1e-6f) {
        if (std::fabs(centre - run.y0) > reach)
            return false;
    } else {
        float a = (centre - reach - run.y0) / dy;
        float b = (centre + reach - run.y0) / dy;
        if (a > b)
            std::swap(a, b);
        low = std::max(0.0f, a);
        high = std::min(1.0f, b);
        if (low > high)
            return false;
    }
    const float xa = run.x0 + (run.x1 - run.x0) * low;
    const float xb = run.x0 + (run.x1 - run.x0) * high;
    first = std::max(box.left, std::int32_t(std::floor(std::min(xa, xb) - reach - 0.5f)));
    last = std::min(box.right, std::int32_t(std::ceil(std::max(xa, xb) + reach - 0.5f)));
    return first <= last;
}

// Calls visit(x, y, distance) for every pixel of the run's box whose distance is below the limit.
template <typename Visit>
void visitRun(const Tek::StrokeRun& run, float radius, std::uint64_t limit, std::int32_t width, std::int32_t height,
              Visit&& visit)
{
    const Box box = boxOf(run, radius, width, height);
    if (box.empty())
        return;
    const FixedRun fixed = fixedRun(run);
    const float reach = radius + 1;
    for (std::int32_t y = box.top; y <= box.bottom; ++y) {
        std::int32_t first = 0;
        std::int32_t last = -1;
        if (!rowSpan(run, reach, y, box, first, last))
            continue;
        for (std::int32_t x = first; x <= last; ++x) {
            std::uint32_t distance = 0;
            if (runWithin(fixed, x, y, limit, distance))
                visit(x, y, distance);
        }
    }
}

void clear(std::vector<std::uint8_t>& frame, std::size_t pixels, RGB8 color)
{
    for (std::size_t i = 0; i < pixels; ++i) {
        std::uint8_t* pixel = frame.data() + i * 4;
        pixel[0] = color.red;
        pixel[1] = color.green;
        pixel[2] = color.blue;
        pixel[3] = 255;
    }
}

void drawGlow(std::span<const Tek::StrokeRun> runs, const Tek::BeamGeometry& geometry, RGB8 beam,
              std::vector<std::uint8_t>& frame, std::int32_t width, std::int32_t height)
{
    std::vector<Tek::HaloLevel> levels(std::size_t(std::max(0, Tek::haloLevelCount(geometry))));
    const std::uint32_t count
        = std::uint32_t(Tek::fillHaloLevels(geometry, beam.red, beam.green, beam.blue, levels));
    if (count == 0)
        return;
    // A level for every distance below 8 levels a pixel.
    const std::uint64_t limit = std::uint64_t(count) * 8;
    for (const Tek::StrokeRun& run : runs)
        visitRun(run, geometry.haloRadius, limit, width, height, [&](std::int32_t x, std::int32_t y, std::uint32_t d) {
            const Tek::HaloLevel& level = levels[d / 8];
            std::uint8_t* pixel = frame.data() + (std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4;
            pixel[0] = std::max(pixel[0], level.red);
            pixel[1] = std::max(pixel[1], level.green);
            pixel[2] = std::max(pixel[2], level.blue);
        });
}

std::uint8_t blend(std::uint8_t channel, std::uint8_t beam, std::uint32_t alpha)
{
    const std::uint64_t mixed = std::uint64_t(channel) * (255 - alpha) + std::uint64_t(beam) * alpha + 127;
    return std::uint8_t((mixed * 0x1010102ull) >> 32);
}

void drawCore(std::span<const Tek::StrokeRun> runs, const Tek::BeamGeometry& geometry, RGB8 beam,
              std::vector<std::uint8_t>& frame, std::int32_t width, std::int32_t height)
{
    const std::int32_t core256 = std::int32_t(std::lround(double(geometry.coreRadius) * 256));
    // Coverage ends where the distance reaches the core radius and half a pixel.
    if (core256 + 127 <= 0)
        return;
    const std::uint64_t limit = std::uint64_t(core256 + 127);
    for (const Tek::StrokeRun& run : runs)
        visitRun(run, geometry.coreRadius, limit, width, height, [&](std::int32_t x, std::int32_t y, std::uint32_t d) {
            const std::uint32_t alpha = TektronixRaster::coreCoverage(d, core256);
            if (alpha == 0)
                return;
            std::uint8_t* pixel = frame.data() + (std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4;
            pixel[0] = blend(pixel[0], beam.red, alpha);
            pixel[1] = blend(pixel[1], beam.green, alpha);
            pixel[2] = blend(pixel[2], beam.blue, alpha);
            pixel[3] = 255;
        });
}

} // namespace

namespace TektronixRaster {

std::uint32_t pixelDistance(const Tek::StrokeRun& run, std::int32_t x, std::int32_t y)
{
    std::uint32_t distance = 0;
    return runWithin(fixedRun(run), x, y, farDistance, distance) ? distance : farDistance;
}

std::uint32_t coreCoverage(std::uint32_t distance, std::int32_t coreRadius256)
{
    const std::int64_t c = std::clamp<std::int64_t>(std::int64_t(distance) + 128 - coreRadius256, 0, 256);
    const std::int64_t product = c * c * (2 * c - 768) * 255;
    return std::uint32_t(std::uint32_t(product + 0xFF800000ll) >> 24);
}

} // namespace TektronixRaster

void compositeTektronixFrame(const Terminal& terminal, const TerminalSnapshotOptions& options,
                             std::vector<std::uint8_t>& frame, std::int32_t width, std::int32_t height)
{
    if (!terminal.tektronixMode || width <= 0 || height <= 0)
        return;
    const std::size_t pixels = std::size_t(width) * std::size_t(height);
    if (frame.size() < pixels * 4)
        return;
    const float scale = options.deviceScale > 0 ? options.deviceScale : 1;
    const Tek::BeamGeometry geometry = Tek::beamGeometry(scale);
    const Tek::Projection projection = Tek::makeBeamProjection(Tek::tekScreenWidth(), Tek::tekScreenHeight(), 0, 0,
                                                               float(width), float(height), scale);
    const RGB8 beam = pageColor(terminal.tektronixForegroundSet, terminal.tektronixForeground, options.tekColorMode,
                                options.tekBeamColor, terminal.palette.defaultForeground);
    const RGB8 background = pageColor(terminal.tektronixBackgroundSet, terminal.tektronixBackground,
                                      options.tekColorMode, options.tekBackgroundColor,
                                      terminal.palette.defaultBackground);
    clear(frame, pixels, background);

    const bool completed = Tek::tekDisplayCount(terminal) >= 1;
    const std::int32_t count = completed ? Tek::tekDisplayCount(terminal) : Tek::tekPrimitiveCount(terminal);
    if (count < 1)
        return;
    const Tek::Primitive* primitives = completed ? Tek::tekDisplayPrimitives(terminal) : Tek::tekPrimitives(terminal);
    const std::span<const Tek::Primitive> page(primitives, std::size_t(count));
    std::vector<Tek::StrokeRun> runs(Tek::strokeRunCapacity(page));
    const std::int32_t made = Tek::buildStrokeRuns(page, projection, std::span(runs));
    if (made <= 0)
        return;
    const std::span<const Tek::StrokeRun> drawn(runs.data(), std::size_t(made));
    if (options.tekGlowVectors)
        drawGlow(drawn, geometry, beam, frame, width, height);
    drawCore(drawn, geometry, beam, frame, width, height);
}

} // namespace Halcyrune::Rendering
