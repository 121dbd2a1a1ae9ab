/*
 * Times proportional text at two stages: steady drawing, and the set-up that a first use pays for.
 * The drawing benchmarks do their preparation before the timed loop and report the code points
 * handled as items, one through the rasterizer's whole shape-and-draw path and one through the
 * outline code directly. The first-use benchmarks do the opposite and construct a fresh set from
 * the compressed data in every iteration.
 */
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <string_view>
#include <vector>

#include "rendering/ProportionalFaceData.h"
#include "rendering/ProportionalOutline.h"
#include "rendering/ProportionalStrike.h"
#include "rendering/UnifontRasterizer.h"

namespace {

using namespace Halcyrune;
using namespace Halcyrune::Rendering;

// 80 characters of Latin text.
constexpr std::string_view latinRun = "The quick brown fox jumps over the lazy dog; Wavy AVATAR kerning, 0123456789 ok.";
static_assert(latinRun.size() == 80);

// Widens each char to one code point, which holds only while the text is ASCII; a UTF-8 sequence
// would be split into its separate bytes.
std::vector<std::uint32_t> latinCodePoints() { return {latinRun.begin(), latinRun.end()}; }

// Shaping and drawing one run into a mask as wide as the run, per iteration.
void ShapeAndDrawLatinRun(benchmark::State& state)
{
    const int scale = int(state.range(0));
    UnifontRasterizer rasterizer(scale, 0, 0);
    const auto codePoints = latinCodePoints();
    std::vector<ProportionalShapedGlyph> glyphs(codePoints.size());
    // This call also fills glyphs with the advances summed below, so it has to come before the
    // mask is sized.
    rasterizer.shapeProportionalRun(codePoints, FontFace::regular, glyphs); // the faces are loaded
    double width = 0;
    for (const auto& glyph : glyphs)
        width += glyph.advance;
    // The summed advance is rounded up and given 4 × scale pixels of slack, 8 at scale 2. The
    // height there is 32 pixels plus the strip overhang counted twice.
    const int maskWidth = int(std::ceil(width)) + 4 * scale;
    const int maskHeight = 16 * scale + 2 * rasterizer.proportionalStripOverhangInPixels();
    std::vector<std::uint8_t> mask(std::size_t(maskWidth) * maskHeight);
    for (auto _ : state) {
        benchmark::DoNotOptimize(rasterizer.shapeProportionalRun(codePoints, FontFace::regular, glyphs));
        benchmark::DoNotOptimize(
            rasterizer.rasteriseProportionalRun(glyphs, FontFace::regular, maskWidth, maskHeight, mask));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(codePoints.size()));
}
BENCHMARK(ShapeAndDrawLatinRun)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMicrosecond);

// One outline glyph at a time at scale 3 (36 pixels per em) into a cell-sized mask; the time per item is
// the time per glyph.
void DrawOutlineGlyphsAtScale3(benchmark::State& state)
{
    const auto codePoints = latinCodePoints();
    constexpr int width = 48, height = 54;
    std::vector<std::uint8_t> mask(std::size_t(width) * height);
    // Called ahead of the loop so that whatever its first call sets up is not charged to the
    // glyphs.
    ProportionalOutline::outlineSet();
    for (auto _ : state) {
        for (const std::uint32_t c : codePoints)
            benchmark::DoNotOptimize(
                ProportionalOutline::rasterise(ProportionalOutline::Face::regular, c, 36, 1, 4, 42, width, height,
                                               mask, 0));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(codePoints.size()));
}
BENCHMARK(DrawOutlineGlyphsAtScale3);

// The first use of a process: inflating and parsing the strikes, the outlines, and both.
void FirstUseOfTheStrikes(benchmark::State& state)
{
    for (auto _ : state) {
        // The set lives inside the loop body, so its construction and destruction are both part of
        // the measured time. The lookup of 'A' gives DoNotOptimize a result that depends on the
        // set.
        const ProportionalStrike::StrikeSet set(proportionalStrikeCompressed(), proportionalStrikeBlobLength);
        benchmark::DoNotOptimize(set.lookup(ProportionalStrike::Face::regular, 1, 'A', 0));
    }
}
BENCHMARK(FirstUseOfTheStrikes)->Unit(benchmark::kMillisecond);

void FirstUseOfTheOutlines(benchmark::State& state)
{
    for (auto _ : state) {
        const ProportionalOutline::OutlineSet set(proportionalOutlineCompressed(),
                                                  ProportionalFaceData::outlineInflatedLength);
        benchmark::DoNotOptimize(set.outlines(ProportionalOutline::Face::regular));
    }
}
BENCHMARK(FirstUseOfTheOutlines)->Unit(benchmark::kMillisecond);

} // namespace
