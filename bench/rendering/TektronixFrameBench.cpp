#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "media/Tektronix.h"
#include "rendering/TektronixFrame.h"
#include "vt/BytePipeline.h"
#include "vt/Services.h"
#include "vt/Terminal.h"

using namespace Halcyrune;

// Compositing a Tektronix page over a 1304 x 780 frame at device scale 1: a full page of 4,096 short
// vectors (32 pixels each) without glow, and 64 page-wide diagonals with glow, whose boxes are the
// whole page but whose row spans are a few pixels each. Beside them, clearing the frame alone (an
// empty page) as the baseline.

namespace {

constexpr std::int32_t width = 1304;
constexpr std::int32_t height = 780;

void appendAddress(std::string& plot, int x, int y)
{
    const std::array<char, 5> bytes = Tek::encodeAddress({std::int16_t(x), std::int16_t(y)});
    plot.append(bytes.data(), bytes.size());
}

struct Page {
    VT::Services services = [] {
        VT::Services table = VT::inertServices();
        Tek::installServices(table);
        return table;
    }();
    Terminal terminal;
    Rendering::TerminalSnapshotOptions options;
    std::vector<std::uint8_t> frame = std::vector<std::uint8_t>(std::size_t(width) * height * 4);

    Page(const std::string& plot, bool glow)
    {
        VT::useServices(terminal, services);
        VT::processBytes(&terminal, std::string_view("\x1b[?38h"));
        VT::processBytes(&terminal, plot);
        options.tekColorMode = true;
        options.tekGlowVectors = glow;
        options.deviceScale = 1;
    }
};

void run(benchmark::State& state, Page& page)
{
    for (auto _ : state) {
        Rendering::compositeTektronixFrame(page.terminal, page.options, page.frame, width, height);
        benchmark::DoNotOptimize(page.frame.data());
    }
    state.counters["primitives"] = double(Tek::tekPrimitiveCount(page.terminal));
}

void emptyPage(benchmark::State& state)
{
    Page page("", false);
    run(state, page);
}

// 32 pixels at the page's 0.2455 pixels per address are 130 addresses.
void shortVectors(benchmark::State& state)
{
    std::mt19937 random(4014);
    std::uniform_int_distribution<int> x(0, 4095 - 130);
    std::uniform_int_distribution<int> y(0, 3119 - 130);
    std::uniform_real_distribution<double> angle(0, 1.5707963);
    std::string plot;
    for (int i = 0; i < 4096; ++i) {
        const int x0 = x(random);
        const int y0 = y(random);
        const double a = angle(random);
        plot += '\x1d';
        appendAddress(plot, x0, y0);
        appendAddress(plot, x0 + int(130 * std::cos(a)), y0 + int(130 * std::sin(a)));
    }
    Page page(plot, false);
    run(state, page);
}

void pageWideDiagonals(benchmark::State& state)
{
    std::string plot;
    for (int i = 0; i < 64; ++i) {
        const int shift = i * 32;
        plot += '\x1d';
        appendAddress(plot, shift, 0);
        appendAddress(plot, 4095 - 2047 + shift / 2, 3119);
    }
    Page page(plot, true);
    run(state, page);
}

} // namespace

BENCHMARK(emptyPage)->Unit(benchmark::kMillisecond);
BENCHMARK(shortVectors)->Unit(benchmark::kMillisecond);
BENCHMARK(pageWideDiagonals)->Unit(benchmark::kMillisecond);
