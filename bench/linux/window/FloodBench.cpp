// Floods as a user meets them, for any terminal: the pane's program `cat`s one of the three texts
// (Floods.h: ascii, dense SGR, mixed Unicode) at 80×24 or 200×50, beside the same `cat` into a bare
// pseudo-terminal of the grid. Two starts:
//
// FloodAtStart: every flood in a terminal of its own, started 1 s after the launch whether or not the
// window is up or settled, as a command typed into a fresh window would be (and as an outside harness
// starts it). Flood: the window settled and focused first, then the floods one after another in it.
//
// Throughput: each flood's time over the mean of the bare reads before and after it, as the child shell
// timed its `cat`; the median over --flood-runs floods. Drawing: a strip down the window's left edge,
// where nearly every line of the text begins, is read back as fast as the X server gives it; each change
// is a presented frame. Updates a second and the longest stretch without one are counted from the
// flood's start, or from the moment the window was found when it appeared after that.

#include <sys/stat.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

#include "Floods.h"
#include "Terminals.h"

namespace {

using namespace WindowBench;
using namespace std::chrono_literals;

class FrameWatch {
public:
    explicit FrameWatch(Area strip) : m_thread([this, strip] { watch(strip); }) {}
    ~FrameWatch() { stop(); }
    FrameWatch(FrameWatch const&) = delete;
    FrameWatch& operator=(FrameWatch const&) = delete;

    std::vector<WallClock::time_point> stop()
    {
        m_stopping = true;
        if (m_thread.joinable())
            m_thread.join();
        return m_changes;
    }

private:
    void watch(Area strip)
    {
        XConnection display;
        std::vector<std::uint8_t> last = display.pixels(strip);
        while (!m_stopping) {
            std::vector<std::uint8_t> now = display.pixels(strip);
            if (now != last) {
                m_changes.push_back(WallClock::now());
                last.swap(now);
            }
            std::this_thread::sleep_for(1ms);
        }
    }

    std::atomic<bool> m_stopping {false};
    std::vector<WallClock::time_point> m_changes;
    std::thread m_thread;
};

Area leftStrip(XConnection const& display, Window window)
{
    Area const area = display.areaOf(window);
    return {area.x, area.y, std::min(area.width, 48), area.height};
}

struct FloodCase {
    Terminal terminal;
    int columns;
    int rows;
    FloodText text;
    bool atStart;
    bool loaded;
};

// The figures of the floods so far.
struct Figures {
    std::vector<double> ratios;
    std::vector<double> fps;
    double longestStillMs = 0;

    // One flood: its span, the bare reads' mean, the changes seen and since when they were watched.
    void add(CatSpan const& span, double bareSeconds, std::vector<WallClock::time_point> const& changes,
        WallClock::time_point watchedFrom)
    {
        ratios.push_back(span.seconds() / bareSeconds);
        WallClock::time_point const from = std::max(span.start, watchedFrom);
        WallClock::time_point previous = from;
        int frames = 0;
        auto const gap = [](auto later, auto earlier) {
            return std::chrono::duration<double, std::milli>(later - earlier).count();
        };
        for (WallClock::time_point const change : changes) {
            if (change < from || change > span.end)
                continue;
            ++frames;
            longestStillMs = std::max(longestStillMs, gap(change, previous));
            previous = change;
        }
        longestStillMs = std::max(longestStillMs, gap(span.end, previous));
        fps.push_back(frames / std::max(gap(span.end, from) / 1000, 1e-3));
    }
};

// The pane's program: `cat`s the file once for each line read from the pipe and records the span in
// times.K.
std::string floodEachLine(std::filesystem::path const& pipe, std::filesystem::path const& file,
    std::filesystem::path const& scratch)
{
    return "k=0; while read line < " + pipe.string() + "; do k=$((k+1)); t0=$(date +%s%N); cat " + file.string()
        + "; t1=$(date +%s%N); echo \"$t0 $t1\" > " + scratch.string() + "/times.tmp; mv " + scratch.string()
        + "/times.tmp " + scratch.string() + "/times.$k; done";
}

bool waitForTimes(std::filesystem::path const& times)
{
    return waitFor([&] { return std::filesystem::exists(times); }, 600'000ms);
}

class FloodRounds {
public:
    FloodRounds(benchmark::State& state, FloodCase const& how, std::filesystem::path const& file)
        : m_state(state), m_how(how), m_file(file)
    {
    }

    // The floods of one case; false, with the benchmark told why, when one failed.
    bool run()
    {
        std::optional<CatSpan> bareBefore = bare();
        if (!bareBefore)
            return fail("the bare read failed");
        for (int round = 1; round <= options().floodRuns; ++round) {
            std::optional<CatSpan> const span = m_how.atStart ? floodAtStart() : floodSettled(round);
            if (!span)
                return false;
            std::optional<CatSpan> const bareAfter = bare();
            if (!bareAfter)
                return fail("the bare read failed");
            m_figures.add(*span, (bareBefore->seconds() + bareAfter->seconds()) / 2, m_changes, m_watchedFrom);
            bareBefore = bareAfter;
        }
        return true;
    }

    Figures& figures() { return m_figures; }

private:
    bool fail(char const* why)
    {
        m_state.SkipWithError(why);
        return false;
    }
    std::nullopt_t giveUp(char const* why)
    {
        m_state.SkipWithError(why);
        return std::nullopt;
    }

    std::optional<CatSpan> bare()
    {
        return barePty(m_file, m_bareScratch.path() / "bare-times", static_cast<unsigned short>(m_how.columns),
            static_cast<unsigned short>(m_how.rows));
    }

    Launch launchOf(ScratchDirectory const& scratch) const
    {
        return {.columns = m_how.columns, .rows = m_how.rows,
            .command = floodEachLine(scratch.path() / "go", m_file, scratch.path())};
    }

    // A terminal of its own, the flood started 1 s after its launch.
    std::optional<CatSpan> floodAtStart()
    {
        ScratchDirectory scratch;
        mkfifo((scratch.path() / "go").c_str(), 0600);
        XConnection display;
        if (!display.open())
            return giveUp("no display");
        BusyLoad const load(loadOf(m_how.loaded));
        Clock::time_point const launched = Clock::now();
        std::unique_ptr<Program> const program = launch(m_how.terminal, scratch, launchOf(scratch));
        std::this_thread::sleep_until(launched + 1s);
        if (!startFlood(scratch.path() / "go", 1, 60'000ms))
            return giveUp("the pane's program never waited for the flood");
        std::optional<Window> const window = display.windowOf(program->pid(), 60s);
        if (!window)
            return giveUp("the window did not appear");
        m_watchedFrom = WallClock::now();
        FrameWatch watch(leftStrip(display, *window));
        if (!waitForTimes(scratch.path() / "times.1"))
            return giveUp("a flood did not finish");
        m_changes = watch.stop();
        return readCatSpan(scratch.path() / "times.1");
    }

    // The next flood in the one settled window, opened by the first round.
    std::optional<CatSpan> floodSettled(int round)
    {
        if (round == 1 && !openSettled())
            return std::nullopt;
        std::filesystem::path const times = m_settled->scratch.path() / ("times." + std::to_string(round));
        m_watchedFrom = WallClock::now();
        FrameWatch watch(leftStrip(m_settled->display, m_settled->window));
        if (!startFlood(m_settled->scratch.path() / "go", 1) || !waitForTimes(times))
            return giveUp("a flood did not finish");
        m_changes = watch.stop();
        return readCatSpan(times);
    }

    bool openSettled()
    {
        m_settled = std::make_unique<BenchWindow>();
        mkfifo((m_settled->scratch.path() / "go").c_str(), 0600);
        if (!m_settled->open(m_state, m_how.terminal, m_how.loaded, launchOf(m_settled->scratch)))
            return false;
        XConnection const& display = m_settled->display;
        Window const window = m_settled->window;
        std::vector<std::uint8_t> const mapped = display.pixels(display.areaOf(window));
        display.focus(window);
        if (!waitForFirstPicture(display, window, mapped, 300ms, 2000ms, 60'000ms))
            return fail("the window's first picture did not settle");
        return true;
    }

    benchmark::State& m_state;
    FloodCase m_how;
    std::filesystem::path m_file;
    ScratchDirectory m_bareScratch;
    std::unique_ptr<BenchWindow> m_settled;
    std::vector<WallClock::time_point> m_changes;
    WallClock::time_point m_watchedFrom;
    Figures m_figures;
};

void Flood(benchmark::State& state, FloodCase how)
{
    for (auto _ : state) {
        if (!installed(state, how.terminal))
            return;
        ScratchDirectory const texts;
        std::filesystem::path const file = texts.path() / (std::string(nameOf(how.text)) + ".txt");
        writeText(file, options().catBytes, how.text);
        FloodRounds rounds(state, how, file);
        if (!rounds.run())
            return;
        Figures& figures = rounds.figures();
        // The window's time over the bare PTY's, and its throughput as a part of the bare PTY's.
        state.counters["pty_ratio"] = percentile(figures.ratios, 0.5);
        state.counters["throughput_vs_pty"] = 1.0 / percentile(figures.ratios, 0.5);
        state.counters["fps"] = percentile(figures.fps, 0.5);
        state.counters["lowest_fps"] = percentile(figures.fps, 0.0);
        state.counters["largest_gap_ms"] = figures.longestStillMs;
        state.counters["load"] = loadOf(how.loaded);
    }
}

[[maybe_unused]] bool const registered = [] {
    struct Grid {
        int columns;
        int rows;
    };
    for (bool const loaded : {false, true})
        for (bool const atStart : {true, false})
            for (Grid const grid : {Grid {80, 24}, Grid {200, 50}})
                for (FloodText const text : {FloodText::ascii, FloodText::dense, FloodText::unicode})
                    for (Terminal const terminal : allTerminals()) {
                        std::string const name = std::string(atStart ? "FloodAtStart/" : "Flood/")
                            + std::to_string(grid.columns) + "x" + std::to_string(grid.rows) + "/" + nameOf(text)
                            + "/" + nameOf(terminal) + (loaded ? "/loaded" : "/quiet");
                        benchmark::RegisterBenchmark(name.c_str(), Flood,
                            FloodCase {terminal, grid.columns, grid.rows, text, atStart, loaded})
                            ->Iterations(1)
                            ->Unit(benchmark::kMillisecond);
                    }
    return true;
}();

} // namespace
