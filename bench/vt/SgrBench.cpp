/*
 * Measures SGR handling in two ways: through the whole byte pipeline, with 1000 coloured words
 * built before timing starts, and in the parameter loop alone, which reports time but no byte
 * rate.
 */
#include "FeedBench.h"

#include <benchmark/benchmark.h>

#include "vt/Sgr.h"
#include "vt/Terminal.h"

#include <string>

using namespace Halcyrune;
using Halcyrune::Benchmarks::feedRepeatedly;

namespace {

// Coloured output as ls, compilers and prompts write it: an SGR before every few characters.
std::string colouredText(const char* sgr, int count)
{
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += sgr;
        text += "word ";
        // Fourteen five-character words make a 70-column line. With a count of 1000 the last break
        // follows word 994, so six words stay on an open line that the next pass continues.
        if (i % 14 == 13)
            text += "\r\n";
    }
    return text;
}

void BM_SGRPaletteColour(benchmark::State& state)
{
    feedRepeatedly(state, colouredText("\x1b[38;5;208m", 1000));
}
BENCHMARK(BM_SGRPaletteColour);

void BM_SGRDirectColour(benchmark::State& state)
{
    feedRepeatedly(state, colouredText("\x1b[38;2;10;200;30m", 1000));
}
BENCHMARK(BM_SGRDirectColour);

void BM_SGRAttributeAndTwoColours(benchmark::State& state)
{
    feedRepeatedly(state, colouredText("\x1b[1;38;5;208;48;5;17m", 1000));
}
BENCHMARK(BM_SGRAttributeAndTwoColours);

void BM_SGRGeneralList(benchmark::State& state)
{
    feedRepeatedly(state, colouredText("\x1b[0;1;4:3;38:2::10:20:30;58;5;9m", 1000));
}
BENCHMARK(BM_SGRGeneralList);

// The parameter loop alone, on the shape a fast path would otherwise take.
void BM_SGRGeneralLoopOnACommonShape(benchmark::State& state)
{
    const std::int32_t parameters[] = {1, 38, 5, 208, 48, 5, 17};
    const std::uint8_t colons[7] = {};
    // Shared by all passes: each after the first starts from the pen the previous one left.
    Pen pen = defaultPen;
    for (auto _ : state) {
        SGR::applyParameters(pen, parameters, colons, 7);
        benchmark::DoNotOptimize(pen);
    }
}
BENCHMARK(BM_SGRGeneralLoopOnACommonShape);

} // namespace
