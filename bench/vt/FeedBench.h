#pragma once

#include <benchmark/benchmark.h>

#include "vt/BytePipeline.h"
#include "vt/Terminal.h"

#include <string>

namespace Halcyrune::Benchmarks {

// Feeds the same text to one terminal on every iteration and counts its bytes.
inline void feedRepeatedly(benchmark::State& state, const std::string& text)
{
    Terminal terminal;
    for (auto _ : state)
        VT::processBytes(&terminal, text);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}

} // namespace Halcyrune::Benchmarks
