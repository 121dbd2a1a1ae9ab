#include <benchmark/benchmark.h>

#include "rendering/GlyphSlotCache.h"
#include "rendering/ShapedCellCache.h"

#include <random>
#include <vector>

using namespace Halcyrune::Rendering;

namespace {

constexpr int atlasSlots = 4096;
constexpr int hashCapacity = 8192;

std::uint64_t glyphKey(std::uint64_t n)
{
    // Code point in the low bits with face and size above, as the renderers build them; past the
    // code-point range the count spills into the high bits, so that every key is new.
    return (n & 0x1FFFFF) | (std::uint64_t(14) << 24) | ((n >> 21) << 40);
}

// A frame of a steady screen: 10,000 glyph lookups over 200 glyphs already in the atlas, all hits.
void BM_GlyphSlotCacheHitFrame(benchmark::State& state)
{
    constexpr int resident = 200;
    constexpr int lookupsPerFrame = 10'000;
    GlyphSlotCache cache(atlasSlots, hashCapacity, 64);
    for (int n = 0; n < resident; ++n)
        cache.slotForKey(glyphKey(0x20 + n));
    std::mt19937 random(3);
    std::vector<std::uint64_t> frame(lookupsPerFrame);
    for (std::uint64_t& key : frame)
        key = glyphKey(0x20 + random() % resident);

    for (auto _ : state) {
        cache.endFrame();
        int sum = 0;
        for (std::uint64_t key : frame)
            sum += cache.slotForKey(key);
        benchmark::DoNotOptimize(sum);
    }
    state.counters["per_hit"] = benchmark::Counter(double(state.iterations()) * lookupsPerFrame,
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_GlyphSlotCacheHitFrame)->Unit(benchmark::kMicrosecond);

// A full atlas whose glyphs all come from older frames: every lookup is a miss that evicts. A frame
// ends after every miss, so that no slot is protected by the frame being built.
void BM_GlyphSlotCacheEvictingMiss(benchmark::State& state)
{
    GlyphSlotCache cache(atlasSlots, hashCapacity, 64);
    std::uint64_t next = 0;
    for (; next < atlasSlots; ++next)
        cache.slotForKey(glyphKey(next));
    cache.endFrame();

    std::int64_t refused = 0;
    for (auto _ : state) {
        for (int n = 0; n < 256; ++n) {
            bool fresh = false;
            refused += cache.slotForKey(glyphKey(next++), &fresh) < 0;
            cache.endFrame();
        }
    }
    state.counters["per_miss"] = benchmark::Counter(double(state.iterations()) * 256,
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["refused"] = double(refused);
}
BENCHMARK(BM_GlyphSlotCacheEvictingMiss);

// Shaped-cell answers for a screen of ligature runs: every key is in the current frame. The key is a
// run's text with its context (left and right context of up to 8 cells each) and three words.
void BM_ShapedCellCacheLookupCurrent(benchmark::State& state)
{
    const int textLength = int(state.range(0));
    constexpr int runs = 200;
    ShapedCellCache cache;
    std::vector<std::vector<std::uint32_t>> keys;
    const std::vector<ShapedCell> answers(2, ShapedCell {17, 0.5f, 1});
    for (int n = 0; n < runs; ++n) {
        std::vector<std::uint32_t> key;
        for (int c = 0; c < textLength; ++c)
            key.push_back(std::uint32_t('a' + (n * 7 + c * 3) % 26));
        key.insert(key.end(), {8, 2, 0});
        cache.publish(key, 0, answers);
        keys.push_back(std::move(key));
    }
    std::size_t n = 0;
    for (auto _ : state) {
        auto found = cache.lookup(keys[n], 0);
        benchmark::DoNotOptimize(found.data());
        n = n + 1 == keys.size() ? 0 : n + 1;
    }
}
BENCHMARK(BM_ShapedCellCacheLookupCurrent)->Arg(4)->Arg(10)->Arg(18)->Arg(34);

} // namespace
