#include <benchmark/benchmark.h>

#include <cstdint>

#include "fonts/LinuxFontInventory.h"
#include "rendering/FontFallback.h"

using namespace Halcyrune;
using namespace Halcyrune::Rendering::Font;

namespace {

// The first fallback of a fresh inventory: the primary face opened through fontconfig, then a Han code
// point through fontconfig's sorted list and the face it names. Uses the machine's own fonts.
void BM_FirstRealFallback(benchmark::State& state)
{
    const Preferences::FontRoutePreferences preferences = Preferences::buildFontRoutePreferences({});
    const std::uint32_t han = 0x4E2D;
    for (auto _ : state) {
        Linux::LinuxFontInventory inventory(
            16, "DejaVu Sans Mono", "", Rendering::FontMetrics::FallbackSizing::matchPrimary);
        FontRoutingSession session;
        FontRequest request;
        request.codePoints = {&han, 1};
        request.scriptClass = classifyScript(han);
        request.presentation = Presentation::text;
        const FontRoute route = FontFallbackPolicy::over(inventory, session).route(request, preferences.view());
        if (!route.found())
            state.SkipWithError("no Han face installed");
        benchmark::DoNotOptimize(route);
    }
}
BENCHMARK(BM_FirstRealFallback)->Unit(benchmark::kMillisecond);

} // namespace
