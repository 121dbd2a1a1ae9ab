// Pacing and throughput under a flood: the pane's program `cat`s a large text file in a 200×50 window
// with HALCYRUNE_PERFLOG set. The "[perf]" lines written while it runs give the lowest frame rate and
// the most withheld frames of any second; the time the `cat` takes in the window is set against a bare
// read of the same file through a pseudo-terminal of the same size, in the same run.

#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <thread>
#include <sstream>

#include "WindowBench.h"

namespace {

using namespace WindowBench;
using namespace std::chrono_literals;

// Lines of words from a small vocabulary, 0 to 199 columns long, so that the flood scrolls rather than
// wraps; a fixed seed keeps the file the same from run to run.
void writeText(std::filesystem::path const& path, std::int64_t bytes)
{
    static char const* const words[] = {"alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf", "hotel",
        "india", "juliet", "kilo", "lima", "mike", "november", "oscar", "papa", "0123456789", "{[()]}", "--",
        "quebec", "romeo", "sierra", "tango", "uniform", "victor", "whiskey", "xray", "yankee", "zulu"};
    std::uint32_t state = 12345;
    auto next = [&state] { return (state = state * 1664525u + 1013904223u) >> 8; };
    std::string text;
    text.reserve(static_cast<std::size_t>(bytes) + 256);
    while (std::int64_t(text.size()) < bytes) {
        std::size_t const length = next() % 200;
        std::size_t const start = text.size();
        while (text.size() - start < length) {
            text += words[next() % std::size(words)];
            text += ' ';
        }
        text.resize(start + length);
        text += '\n';
    }
    text.resize(static_cast<std::size_t>(bytes));
    std::ofstream(path, std::ios::binary).write(text.data(), std::streamsize(text.size()));
}

// `cat` of the file into a pseudo-terminal of 200×50 whose other end is read as fast as it comes: the
// speed the kernel's terminal layer allows, the floor of the window's time.
double barePtySeconds(std::filesystem::path const& file)
{
    struct winsize size {50, 200, 0, 0};
    int master = -1;
    Clock::time_point const start = Clock::now();
    pid_t const child = forkpty(&master, nullptr, nullptr, &size);
    if (child == 0) {
        execlp("cat", "cat", file.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    if (child < 0)
        return 0;
    std::vector<char> buffer(1 << 16);
    while (read(master, buffer.data(), buffer.size()) > 0) {
    }
    double const seconds = std::chrono::duration<double>(Clock::now() - start).count();
    close(master);
    waitpid(child, nullptr, 0);
    return seconds;
}

struct PerfLines {
    int lines = 0;
    double lowestFps = 0;
    double meanFps = 0;
    int mostWithheld = 0;
};

// The statistics lines of the log from `offset` on. The first of them spans the idle time before the
// flood began, so it is left out.
PerfLines readPerfLines(std::string const& log, std::size_t offset)
{
    static std::regex const pattern(R"(\[perf\] ([0-9.]+)s \| +([0-9]+)fr +([0-9.]+)fps.*withheld=([0-9]+))");
    PerfLines result;
    std::istringstream lines(log.substr(std::min(offset, log.size())));
    bool first = true;
    double sum = 0;
    for (std::string line; std::getline(lines, line);) {
        std::smatch match;
        if (!std::regex_search(line, match, pattern))
            continue;
        if (std::exchange(first, false))
            continue;
        double const fps = std::stod(match[3]);
        result.lowestFps = result.lines == 0 ? fps : std::min(result.lowestFps, fps);
        result.mostWithheld = std::max(result.mostWithheld, std::stoi(match[4]));
        sum += fps;
        ++result.lines;
    }
    result.meanFps = result.lines ? sum / result.lines : 0;
    return result;
}

// Argument 0: the Vulkan renderer (lavapipe here); 1: the software renderer.
void FloodPacingAndThroughput(benchmark::State& state)
{
    bool const cpuOnly = state.range(0) == 1;
    for (auto _ : state) {
        ScratchDirectory scratch;
        std::filesystem::path const file = scratch.path() / "flood.txt";
        std::filesystem::path const go = scratch.path() / "go";
        std::filesystem::path const log = scratch.path() / "terminal.log";
        writeText(file, options().catBytes);
        writeConfiguration(scratch.path(), "[window]\ninitial_columns = 200\ninitial_rows = 50\n"
                                           "[cursor]\nblink = false\n");
        XConnection display;
        if (!display.open()) {
            state.SkipWithError("no display");
            return;
        }
        std::string const child = "while [ ! -f " + go.string() + " ]; do sleep 0.01; done; cat " + file.string()
            + "; printf '\\033]2;flood-done\\007'; exec sleep 600";
        std::vector<std::string> settings = terminalSettings(scratch.path(), cpuOnly);
        settings.push_back("HALCYRUNE_PERFLOG=1");
        Program terminal({HALCYRUNE_EXECUTABLE, "-e", "sh", "-c", child}, settings, log);
        std::optional<Window> const window = display.windowOf(terminal.pid(), 60s);
        if (!window) {
            state.SkipWithError("the window did not appear");
            return;
        }
        display.focus(*window);
        std::this_thread::sleep_for(1s);

        // The bare read runs before and after the window's, and the window is set against their mean:
        // the machine's load drifts while the window runs.
        double const bareBefore = barePtySeconds(file);
        std::size_t const offset = std::filesystem::file_size(log);
        std::ofstream {go};
        Clock::time_point const start = Clock::now();
        bool const done = waitFor([&] { return display.titleOf(*window).find("flood-done") != std::string::npos; },
            600'000ms);
        double const windowSeconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (!done) {
            state.SkipWithError("the flood did not finish within ten minutes");
            return;
        }
        double const bareSeconds = (bareBefore + barePtySeconds(file)) / 2;

        std::string const text = readFile(log);
        PerfLines const perf = readPerfLines(text, offset);
        double const megabytes = double(options().catBytes) / 1e6;
        state.counters["window_s"] = windowSeconds;
        state.counters["bare_pty_s"] = bareSeconds;
        state.counters["ratio"] = bareSeconds > 0 ? windowSeconds / bareSeconds : 0;
        state.counters["window_MBps"] = megabytes / windowSeconds;
        state.counters["bare_MBps"] = bareSeconds > 0 ? megabytes / bareSeconds : 0;
        state.counters["perf_lines"] = perf.lines;
        state.counters["lowest_fps"] = perf.lowestFps;
        state.counters["mean_fps"] = perf.meanFps;
        state.counters["most_withheld"] = perf.mostWithheld;
        state.SetLabel(backendOf(text));
    }
}
BENCHMARK(FloodPacingAndThroughput)->ArgName("cpu")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
