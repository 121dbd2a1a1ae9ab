// Keypress to pixel: a key pressed through XTest travels to the pane's program (`cat` on a raw,
// non-echoing line), comes back as output and is drawn; the harness polls the echo until it changes.
// Two ways of typing: KeypressToPixel lands every letter in the first cell, a Return between letters
// sending the cursor back (only the letters are timed, though the window draws the Return too);
// TypingToPixel types letters one after another along the line, as a user types a word, with a Return
// (untimed) only after every few dozen letters, and polls the whole row. The letters alternate so that
// each one changes its cell. Keys are 50 ms apart (or `--key-spacing`). The peer terminals (Terminals.h)
// run the same child under the same harness beside it, each quiet and under load.
//
// A window that draws on a 60 Hz frame clock shows an echo at the first frame after it arrives. 50 ms
// is three frames, so a letter sent a whole number of frames after the last echo was seen would land
// just after a frame began, every time, and the median would be a frame for any renderer; each letter
// is therefore held back a further part of a frame, from a fixed sequence spread over the whole frame,
// so that the letters meet the clock at every phase as a typist's would.

#include <X11/keysym.h>

#include <benchmark/benchmark.h>

#include <memory>
#include <thread>

#include "Terminals.h"

namespace {

using namespace WindowBench;
using namespace std::chrono_literals;

constexpr char const* echoChild = "stty raw -echo; exec cat";
constexpr auto echoPatience = 1000ms;
constexpr std::chrono::microseconds framePeriod {16'667};
// Coprime with the number of phases, so that consecutive letters step across the whole frame.
constexpr int phaseSteps = 64;
constexpr int phaseStride = 23;

struct Latencies {
    std::vector<double> samples;
    Area cell;
    int lost = 0;
    std::string failure;
};

// Letters typed on one line before a Return takes the cursor back to its start.
constexpr int lettersPerLine = 60;

Clock::time_point phaseOf(Clock::time_point spaced, int key)
{
    return spaced + framePeriod * (key * phaseStride % phaseSteps) / phaseSteps;
}

// The letters typed along the line: the row of the echo cell is polled, from the cell to the window's
// right edge.
void typeAlongTheLine(XConnection const& display, Window window, int keys, Latencies& result)
{
    Area const whole = display.areaOf(window);
    Area const row {result.cell.x, result.cell.y, whole.x + whole.width - result.cell.x, result.cell.height};
    KeySym const letters[] = {XK_b, XK_a};
    std::chrono::milliseconds const keySpacing {options().keySpacingMs};
    Clock::time_point last = Clock::now();
    for (int key = 0; key < keys; ++key) {
        int const line = key / lettersPerLine;
        if (key % lettersPerLine == 0) {
            std::this_thread::sleep_until(last + keySpacing);
            if (!timeToChange(display, XK_Return, row, echoPatience))
                ++result.lost;
            last = Clock::now();
        }
        std::this_thread::sleep_until(phaseOf(last + keySpacing, key));
        last = Clock::now();
        // The next line's letters differ from this one's in every column.
        if (std::optional<double> const latency = timeToChange(display, letters[(key + line) % 2], row, echoPatience))
            result.samples.push_back(*latency);
        else
            ++result.lost;
    }
}

Latencies measure(XConnection const& display, Window window, int keys, bool alongTheLine)
{
    Latencies result;
    display.focus(window);
    std::this_thread::sleep_for(300ms);
    std::optional<Area> const cell = findEchoCell(display, window, 4);
    if (!cell) {
        result.failure = "no key reached the window";
        return result;
    }
    result.cell = *cell;
    if (alongTheLine) {
        typeAlongTheLine(display, window, keys, result);
        return result;
    }
    KeySym const letters[] = {XK_b, XK_a};
    std::chrono::milliseconds const keySpacing {options().keySpacingMs};
    for (int key = 0; key < keys; ++key) {
        std::this_thread::sleep_for(keySpacing);
        Clock::time_point const next = Clock::now() + keySpacing;
        if (!timeToChange(display, XK_Return, *cell, echoPatience))
            ++result.lost;
        std::this_thread::sleep_until(phaseOf(next, key));
        if (std::optional<double> const latency = timeToChange(display, letters[key % 2], *cell, echoPatience))
            result.samples.push_back(*latency);
        else
            ++result.lost;
    }
    return result;
}

void report(benchmark::State& state, Latencies& latencies)
{
    if (!latencies.failure.empty()) {
        state.SkipWithError(latencies.failure.c_str());
        return;
    }
    state.counters["keys"] = double(latencies.samples.size());
    state.counters["cell_px"] = latencies.cell.width * latencies.cell.height;
    state.counters["lost"] = latencies.lost;
    state.counters["median_ms"] = percentile(latencies.samples, 0.5);
    state.counters["p99_ms"] = percentile(latencies.samples, 0.99);
    state.counters["max_ms"] = latencies.samples.empty() ? 0 : latencies.samples.back();
}

void KeypressToPixel(benchmark::State& state, Terminal terminal, bool loaded, bool alongTheLine)
{
    for (auto _ : state) {
        BenchWindow run;
        if (!run.open(state, terminal, loaded, {.command = echoChild, .settings = {"HALCYRUNE_PERFLOG=1"}}))
            return;
        ScratchDirectory const& scratch = run.scratch;
        XConnection const& display = run.display;
        Window const window = run.window;
        Latencies latencies = measure(display, window, options().keys, alongTheLine);
        report(state, latencies);
        state.counters["load"] = loadOf(loaded);
        state.SetLabel(backendOf(readFile(scratch.path() / (nameOf(terminal) + ".log"))));
    }
}

// Each terminal quiet and under load, the program first.
[[maybe_unused]] bool const registered = [] {
    for (bool const loaded : {false, true})
        for (bool const alongTheLine : {false, true})
            for (Terminal const terminal : allTerminals())
                benchmark::RegisterBenchmark(
                    benchmarkName(alongTheLine ? "TypingToPixel" : "KeypressToPixel", terminal, loaded).c_str(),
                    KeypressToPixel, terminal, loaded, alongTheLine)
                    ->Iterations(1)
                    ->Unit(benchmark::kMillisecond);
    return true;
}();

} // namespace
