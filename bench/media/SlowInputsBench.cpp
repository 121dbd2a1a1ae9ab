#include <benchmark/benchmark.h>

#include "media/MediaServices.h"
#include "media/Tektronix.h"
#include "osc/Dispatch.h"
#include "vt/BytePipeline.h"
#include "vt/Services.h"
#include "vt/Terminal.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>

using namespace Halcyrune;

// The small inputs that cost the most per byte (tests/media/slow-inputs: found by the fuzzers, kept as
// the suite's regression inputs) beside 4 KB of plain text, each fed whole to a new terminal with the
// OSC and image services, as the snapshot mode feeds a file: the parser's and the screen's share alone.
// These inputs make a screen of a thousand rows and work over all of it, so they cost tens of times the
// plain text here; what a user pays for a whole run, and the aim of no input above about twice the plain
// text, is measured in SnapshotCostBench.cpp.

namespace {

const VT::Services& allServices()
{
    static const VT::Services table = [] {
        VT::Services filled = VT::inertServices();
        OSC::installServices(filled);
        Image::installServices(filled);
        return filled;
    }();
    return table;
}

void feedToNewTerminals(benchmark::State& state, const std::string& bytes)
{
    for (auto _ : state) {
        state.PauseTiming();
        auto terminal = std::make_unique<Terminal>();
        VT::useServices(*terminal, allServices());
        // Line feeds at the bottom are deferred, as a pane and the snapshot mode run them.
        terminal->scrollLaneEnabled = 1;
        terminal->bandLaneEnabled = 1;
        state.ResumeTiming();
        VT::processBytes(terminal.get(), bytes);
        benchmark::DoNotOptimize(terminal->activeScreen()->cursorColumn);
        state.PauseTiming();
        terminal.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes.size()));
}

std::string plainText()
{
    std::string text;
    for (int line = 0; text.size() < 4096; ++line)
        text += "line " + std::to_string(line) + " of plain text, as a program prints it\r\n";
    text.resize(4096);
    return text;
}

void BM_PlainText4K(benchmark::State& state)
{
    feedToNewTerminals(state, plainText());
}
BENCHMARK(BM_PlainText4K)->Unit(benchmark::kMillisecond);

// Random bytes to a terminal in Tektronix mode, a mebibyte a call, as a program writing garbage to a
// plotting pane: the rate must stay near the text's.
void BM_TektronixRandomBytes(benchmark::State& state)
{
    static const VT::Services services = [] {
        VT::Services filled = VT::inertServices();
        Tek::installServices(filled);
        return filled;
    }();
    Terminal terminal;
    VT::useServices(terminal, services);
    VT::processBytes(&terminal, "\x1b[?38h");
    std::mt19937 random(38);
    std::string bytes(1 << 20, '\0');
    for (char& byte : bytes)
        byte = static_cast<char>(random());
    for (auto _ : state)
        for (std::size_t at = 0; at < bytes.size(); at += VT::maximumBytesPerCall)
            VT::processBytes(&terminal, std::string_view(bytes).substr(at, VT::maximumBytesPerCall));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes.size()));
}
BENCHMARK(BM_TektronixRandomBytes)->Unit(benchmark::kMillisecond);

// The same without ESC, so that the terminal never leaves Tektronix mode: the parser's and the vector
// store's cost per byte, which must not grow with the bytes already taken (Arg: mebibytes a pass).
void BM_TektronixRandomBytesStaying(benchmark::State& state)
{
    static const VT::Services services = [] {
        VT::Services filled = VT::inertServices();
        Tek::installServices(filled);
        return filled;
    }();
    Terminal terminal;
    VT::useServices(terminal, services);
    VT::processBytes(&terminal, "\x1b[?38h");
    std::mt19937 random(38);
    std::string bytes(static_cast<std::size_t>(state.range(0)) << 20, '\0');
    for (char& byte : bytes) {
        byte = static_cast<char>(random());
        if (byte == '\x1b')
            byte = ' ';
    }
    for (auto _ : state)
        for (std::size_t at = 0; at < bytes.size(); at += VT::maximumBytesPerCall)
            VT::processBytes(&terminal, std::string_view(bytes).substr(at, VT::maximumBytesPerCall));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes.size()));
}
BENCHMARK(BM_TektronixRandomBytesStaying)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond);

int registerSlowInputs()
{
    const std::filesystem::path directory = HALCYRUNE_SLOW_INPUTS_DIR;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        std::ifstream file(entry.path(), std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        benchmark::RegisterBenchmark(("BM_SlowInput/" + entry.path().stem().string()).c_str(),
            [bytes](benchmark::State& state) { feedToNewTerminals(state, bytes); })
            ->Unit(benchmark::kMillisecond);
    }
    return 0;
}
const int registered = registerSlowInputs();

} // namespace
