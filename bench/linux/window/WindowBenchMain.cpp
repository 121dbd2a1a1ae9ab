// The window benchmarks' own main: `--keys=N` (measured key presses, 500 by default), `--key-spacing=MS`
// (from one key to the next, 50 by default; below two frames it types as fast as key repeat), `--cat-mib=N`
// (size of the flood, 32 by default), `--idle-seconds=N` (30) and `--starts=N` (5) shorten quick runs;
// `--load=N` busy processes load the loaded runs (one per core but two by default); `--flood-runs=N` (3) timed floods and
// `--pace-seconds=N` (8) for the long flood whose statistics lines count; `--perf-log` echoes those
// lines to standard error; `--program=PATH` runs another build of the terminal (the Vulkan renderer
// needs its shaders beside it, as in a build tree). An X server of the program's own is started unless
// `--use-display` keeps the current DISPLAY. The rest goes to the benchmark library.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "WindowBench.h"

namespace {

bool takeNumber(char const* argument, char const* name, long long& value)
{
    std::size_t const length = std::strlen(name);
    if (std::strncmp(argument, name, length) != 0)
        return false;
    value = std::stoll(argument + length);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<char*> rest;
    bool ownScreen = true;
    for (int at = 0; at < argc; ++at) {
        long long value = 0;
        if (at > 0 && takeNumber(argv[at], "--keys=", value))
            WindowBench::options().keys = static_cast<int>(value);
        else if (at > 0 && takeNumber(argv[at], "--key-spacing=", value))
            WindowBench::options().keySpacingMs = std::max(1, static_cast<int>(value));
        else if (at > 0 && takeNumber(argv[at], "--cat-mib=", value))
            WindowBench::options().catBytes = value << 20;
        else if (at > 0 && takeNumber(argv[at], "--flood-runs=", value))
            WindowBench::options().floodRuns = std::max(1, static_cast<int>(value));
        else if (at > 0 && takeNumber(argv[at], "--pace-seconds=", value))
            WindowBench::options().paceSeconds = std::max(0, static_cast<int>(value));
        else if (at > 0 && takeNumber(argv[at], "--load=", value))
            WindowBench::options().load = std::max(0, static_cast<int>(value));
        else if (at > 0 && takeNumber(argv[at], "--idle-seconds=", value))
            WindowBench::options().idleSeconds = std::max(1, static_cast<int>(value));
        else if (at > 0 && takeNumber(argv[at], "--starts=", value))
            WindowBench::options().starts = std::max(1, static_cast<int>(value));
        else if (at > 0 && std::strcmp(argv[at], "--perf-log") == 0)
            WindowBench::options().perfLog = true;
        else if (at > 0 && std::strncmp(argv[at], "--program=", 10) == 0)
            WindowBench::options().program = argv[at] + 10;
        else if (at > 0 && std::strcmp(argv[at], "--use-display") == 0)
            ownScreen = false;
        else
            rest.push_back(argv[at]);
    }
    int count = static_cast<int>(rest.size());
    benchmark::Initialize(&count, rest.data());
    if (benchmark::ReportUnrecognizedArguments(count, rest.data()))
        return 1;
    std::unique_ptr<WindowBench::VirtualScreen> screen;
    if (ownScreen)
        screen = std::make_unique<WindowBench::VirtualScreen>();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
