// What a terminal costs while nobody types, beside the peer terminals (Terminals.h) under the same harness:
//
// Start-up: from the fork that starts the terminal to the first picture of its window with the shell's
// prompt drawn (a line of wide ink no title or cursor matches), the median of --starts launches.
//
// Idle with the cursor blinking: after the window has settled, the CPU time of the terminal's whole
// process group over --idle-seconds, and the visible blink changes in that time, polled from the X
// server; the CPU time per blink change is what one blink frame costs. Only the area that blinks while
// the window settles is polled: a picture of whole rows takes the X server long enough on a busy machine
// that the steps of a fading caret would pass unseen and each seen change would carry their cost.
//
// For the program itself, its statistics lines (HALCYRUNE_PERFLOG) also give the frame clock's ticks and
// the frames drawn a second while idle: a window whose caret blinks wakes for the blink's steps alone.
//
// Idle memory: RSS, PSS and anonymous memory of the terminal's own process with one pane, and again after
// eight tabs were opened (Ctrl+Shift+T) and closed (their shells told to exit), where the terminal has
// tabs; and the CPU time the process group spent in the 3 s before the first reading, with a steady caret.

#include <X11/keysym.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <regex>
#include <thread>

#include "Terminals.h"

namespace {

using namespace WindowBench;
using namespace std::chrono_literals;

// Ink of the prompt's 32 at signs at 12 points is well over a thousand pixels; a cursor, a title or a
// tab label stays far below.
constexpr int promptInk = 900;
constexpr int inkDifference = 64;

// The pixels of the window that differ clearly from its background (a corner far from any text).
int inkOf(Area const& area, std::vector<std::uint8_t> const& pixels)
{
    if (pixels.size() < std::size_t(area.width) * area.height * 4 || area.width < 8 || area.height < 8)
        return 0;
    std::size_t const corner = (std::size_t(area.height - 4) * area.width + area.width - 4) * 4;
    int ink = 0;
    for (std::size_t at = 0; at + 4 <= pixels.size(); at += 4) {
        int difference = 0;
        for (int channel = 0; channel < 3; ++channel)
            difference = std::max(difference, std::abs(int(pixels[at + channel]) - int(pixels[corner + channel])));
        ink += difference > inkDifference;
    }
    return ink;
}

bool promptDrawn(XConnection const& display, Window window)
{
    Area const area = display.areaOf(window);
    return inkOf(area, display.pixels(area)) >= promptInk;
}

// The rows that hold the prompt and the cursor: the top of the window, a few lines' worth.
Area promptRows(Area const& window)
{
    return {window.x, window.y, window.width, std::min(window.height, 120)};
}

// The smallest area covering every change of `rows` seen while polling it for `span`, a few pixels
// wider on each side and kept inside `rows`; `rows` itself when nothing changed.
Area blinkingArea(XConnection const& display, Area const& rows, std::chrono::milliseconds span)
{
    std::optional<Area> covered;
    std::vector<std::uint8_t> last = display.pixels(rows);
    for (auto const end = Clock::now() + span; Clock::now() < end;) {
        std::this_thread::sleep_for(10ms);
        std::vector<std::uint8_t> now = display.pixels(rows);
        if (std::optional<Area> const changed = changedArea(rows, last, now)) {
            if (!covered)
                covered = *changed;
            int const left = std::min(covered->x, changed->x);
            int const top = std::min(covered->y, changed->y);
            int const right = std::max(covered->x + covered->width, changed->x + changed->width);
            int const bottom = std::max(covered->y + covered->height, changed->y + changed->height);
            covered = Area {left, top, right - left, bottom - top};
        }
        last.swap(now);
    }
    if (!covered)
        return rows;
    constexpr int margin = 4;
    int const left = std::max(rows.x, covered->x - margin);
    int const top = std::max(rows.y, covered->y - margin);
    int const right = std::min(rows.x + rows.width, covered->x + covered->width + margin);
    int const bottom = std::min(rows.y + rows.height, covered->y + covered->height + margin);
    return {left, top, right - left, bottom - top};
}

void StartUp(benchmark::State& state, Terminal terminal, bool loaded)
{
    for (auto _ : state) {
        if (!installed(state, terminal))
            return;
        XConnection display;
        if (!display.open()) {
            state.SkipWithError("no display");
            return;
        }
        BusyLoad const load(loadOf(loaded));
        std::vector<double> starts;
        for (int start = 0; start < options().starts; ++start) {
            ScratchDirectory scratch;
            Clock::time_point const began = Clock::now();
            std::unique_ptr<Program> const program = launch(terminal, scratch, {});
            std::optional<Window> const window = display.windowOf(program->pid(), 60s);
            if (!window) {
                state.SkipWithError("the window did not appear");
                return;
            }
            bool const drawn = waitFor([&] { return promptDrawn(display, *window); }, 30'000ms);
            if (!drawn) {
                state.SkipWithError("the prompt was not drawn");
                return;
            }
            starts.push_back(milliseconds(Clock::now() - began));
        }
        state.counters["median_ms"] = percentile(starts, 0.5);
        state.counters["min_ms"] = percentile(starts, 0.0);
        state.counters["max_ms"] = percentile(starts, 1.0);
        state.counters["load"] = loadOf(loaded);
    }
}

// The frame clock's ticks and the frames drawn in the statistics lines the program wrote after `from`
// bytes of its log, and the seconds they cover.
struct ClockCounts {
    double seconds = 0;
    double ticks = 0;
    double frames = 0;
};

ClockCounts clockCounts(std::string const& log, std::size_t from)
{
    static std::regex const pattern(R"(\[perf\] ([0-9.]+)s \| +([0-9]+)fr.*ticks=([0-9]+))");
    ClockCounts counts;
    std::string const fresh = from < log.size() ? log.substr(from) : std::string();
    for (std::sregex_iterator line(fresh.begin(), fresh.end(), pattern), end; line != end; ++line) {
        counts.seconds += std::stod((*line)[1]);
        counts.frames += std::stod((*line)[2]);
        counts.ticks += std::stod((*line)[3]);
    }
    return counts;
}

bool isHalcyrune(Terminal terminal)
{
    return terminal == Terminal::halcyrune || terminal == Terminal::halcyruneSoftware;
}

void IdleBlink(benchmark::State& state, Terminal terminal, bool loaded)
{
    for (auto _ : state) {
        BenchWindow run;
        // The program's statistics lines count its frame clock's ticks: only the blink should wake it.
        if (!run.open(state, terminal, loaded, {.blink = true, .settings = {"HALCYRUNE_PERFLOG=1"}}))
            return;
        std::filesystem::path const log = run.scratch.path() / (nameOf(terminal) + ".log");
        XConnection const& display = run.display;
        Window const window = run.window;
        Program const* const program = run.program.get();
        display.focus(window);
        std::this_thread::sleep_for(1s);
        Area const rows = blinkingArea(display, promptRows(display.areaOf(window)), 3000ms);
        double const cpuBefore = groupCpuSeconds(program->pid());
        std::size_t const logBefore = readFile(log).size();
        Clock::time_point const end = Clock::now() + std::chrono::seconds(options().idleSeconds);
        std::vector<std::uint8_t> last = display.pixels(rows);
        int changes = 0;
        while (Clock::now() < end) {
            std::this_thread::sleep_for(5ms);
            std::vector<std::uint8_t> now = display.pixels(rows);
            if (now != last) {
                ++changes;
                last.swap(now);
            }
        }
        double const cpu = groupCpuSeconds(program->pid()) - cpuBefore;
        state.counters["cpu_s"] = cpu;
        state.counters["blink_changes"] = changes;
        state.counters["polled_px"] = rows.width * rows.height;
        state.counters["cpu_ms_per_blink"] = changes > 0 ? cpu * 1000 / changes : 0;
        state.counters["load"] = loadOf(loaded);
        if (isHalcyrune(terminal)) {
            ClockCounts const counts = clockCounts(readFile(log), logBefore);
            state.counters["ticks_per_s"] = counts.seconds > 0 ? counts.ticks / counts.seconds : 0;
            state.counters["frames_per_s"] = counts.seconds > 0 ? counts.frames / counts.seconds : 0;
        }
    }
}

void IdleMemory(benchmark::State& state, Terminal terminal)
{
    for (auto _ : state) {
        BenchWindow run;
        if (!run.open(state, terminal, false, {}))
            return;
        XConnection const& display = run.display;
        Window const window = run.window;
        Program const* const program = run.program.get();
        // Idle is after the first prompt was drawn, however long a busy machine takes to get there.
        if (!waitFor([&] { return promptDrawn(display, window); }, 60'000ms)) {
            state.SkipWithError("the prompt was not drawn");
            return;
        }
        display.focus(window);
        std::this_thread::sleep_for(1s);
        // A steady caret and nothing written: the window should not wake at all.
        double const cpuBefore = groupCpuSeconds(program->pid());
        std::this_thread::sleep_for(3s);
        state.counters["steady_cpu_ms"] = (groupCpuSeconds(program->pid()) - cpuBefore) * 1000;
        Memory const one = memoryOf(program->pid());
        state.counters["rss_MiB"] = one.rssMiB;
        state.counters["pss_MiB"] = one.pssMiB;
        state.counters["anon_MiB"] = one.anonymousMiB;
        if (!hasTabs(terminal))
            continue;
        for (int tab = 0; tab < 8; ++tab) {
            display.pressChord({XK_Control_L, XK_Shift_L}, XK_t);
            std::this_thread::sleep_for(700ms);
        }
        for (int tab = 0; tab < 8; ++tab) {
            display.type("exit\n");
            std::this_thread::sleep_for(700ms);
        }
        std::this_thread::sleep_for(4s);
        if (!program->running()) {
            state.SkipWithError("the window closed with its tabs");
            return;
        }
        Memory const after = memoryOf(program->pid());
        state.counters["tabs_rss_MiB"] = after.rssMiB;
        state.counters["tabs_pss_MiB"] = after.pssMiB;
        state.counters["tabs_anon_MiB"] = after.anonymousMiB;
    }
}

[[maybe_unused]] bool const registered = [] {
    for (Terminal const terminal : allTerminals())
        benchmark::RegisterBenchmark(("IdleMemory/" + nameOf(terminal)).c_str(), IdleMemory, terminal)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    for (bool const loaded : {false, true})
        for (Terminal const terminal : allTerminals()) {
            benchmark::RegisterBenchmark(benchmarkName("StartUp", terminal, loaded).c_str(), StartUp, terminal, loaded)
                ->Iterations(1)
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(benchmarkName("IdleBlink", terminal, loaded).c_str(), IdleBlink, terminal,
                loaded)
                ->Iterations(1)
                ->Unit(benchmark::kMillisecond);
        }
    return true;
}();

} // namespace
