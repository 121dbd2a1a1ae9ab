#include <benchmark/benchmark.h>

#include <cstdint>

#include "../../tests/rendering/FakeFontInventory.h"
#include "rendering/FontFallback.h"

using namespace Halcyrune;
using namespace RoutingTest;

namespace {

struct Routing {
    FakeFontInventory inventory;
    FontRoutingSession session;
    Preferences::FontRoutePreferences preferences = Preferences::buildFontRoutePreferences({});

    Routing()
    {
        FakeFontInventory::Face symbols {"Symbols Nerd Font Mono", {}};
        for (std::uint32_t cp = 0x2500; cp < 0x2600; ++cp)
            symbols.codePoints.insert(cp);
        inventory.add(symbols);
    }

    FontRoute route(const std::uint32_t& codePoint)
    {
        FontRequest request;
        request.codePoints = {&codePoint, 1};
        request.scriptClass = classifyScript(codePoint);
        request.presentation = Presentation::text;
        request.requestFingerprint = preferences.fingerprint;
        return FontFallbackPolicy::over(inventory, session).route(request, preferences.view());
    }
};

void routeOne(benchmark::State& state, std::uint32_t codePoint, FontSource expected)
{
    Routing routing;
    if (routing.route(codePoint).source != expected)
        state.SkipWithError("unexpected route");
    for (auto _ : state)
        benchmark::DoNotOptimize(routing.route(codePoint));
}

// The common case: the primary face has the glyph (the fake's probe is a set lookup).
void BM_RouteAnsweredByPrimary(benchmark::State& state)
{
    routeOne(state, 'A', FontSource::primary);
}
BENCHMARK(BM_RouteAnsweredByPrimary);

// A code point no face has, asked again: one primary probe and a hit in the negative cache.
void BM_RouteNegativeCacheHit(benchmark::State& state)
{
    routeOne(state, 0x10400, FontSource::none);
}
BENCHMARK(BM_RouteNegativeCacheHit);

// Box drawing from the symbol family, whose face is cached.
void BM_RouteNamedFamilyCacheHit(benchmark::State& state)
{
    routeOne(state, 0x2550, FontSource::symbol);
}
BENCHMARK(BM_RouteNamedFamilyCacheHit);

} // namespace
