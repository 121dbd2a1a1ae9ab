// Pacing and throughput under a flood: the pane's program `cat`s a large text file in a 200×50 window
// with HALCYRUNE_PERFLOG set.
//
// Throughput: each of the timed floods `cat`s the file once, between two bare reads of the same file
// through a pseudo-terminal of the same size; the ratio is the window's time over the mean of the two
// bare reads around it, and the median ratio of the floods is reported. Both times are taken by the
// child shell around its `cat`, so neither includes how soon the harness notices the end.
//
// Pacing: a last flood `cat`s the file as many times as fill about --pace-seconds, so that several
// "[perf]" lines (one a second) fall inside it. The harness timestamps each line as it appears; only
// lines that began after the flood's `cat` started and were written before it ended count, so a line
// that spans the idle time before or after a flood is dropped.

#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <regex>
#include <atomic>
#include <memory>
#include <sstream>
#include <thread>

#include "Floods.h"
#include "Terminals.h"

namespace {

using namespace WindowBench;
using namespace std::chrono_literals;

// One "[perf]" line and when it was written: after `earliest` and no later than `latest`, the two
// polls of the log around it.
struct PerfLine {
    std::string text;
    double seconds = 0;
    double fps = 0;
    int withheld = 0;
    WallClock::time_point earliest;
    WallClock::time_point latest;
};

// Follows the program's log, timestamping each statistics line by the poll that found it.
class PerfLog {
public:
    explicit PerfLog(std::filesystem::path path) : m_path(std::move(path)) {}

    void poll()
    {
        WallClock::time_point const now = WallClock::now();
        std::ifstream log(m_path, std::ios::binary);
        log.seekg(std::streamoff(m_offset));
        std::string fresh((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
        m_offset += fresh.size();
        m_partial += fresh;
        for (std::size_t end = m_partial.find('\n'); end != std::string::npos; end = m_partial.find('\n')) {
            take(m_partial.substr(0, end), now);
            m_partial.erase(0, end + 1);
        }
        m_lastPoll = now;
    }

    std::vector<PerfLine> const& lines() const { return m_lines; }

private:
    void take(std::string const& line, WallClock::time_point now)
    {
        static std::regex const pattern(R"(\[perf\] ([0-9.]+)s \| +([0-9]+)fr +([0-9.]+)fps.*withheld=([0-9]+))");
        std::smatch match;
        if (!std::regex_search(line, match, pattern))
            return;
        m_lines.push_back({line, std::stod(match[1]), std::stod(match[3]), std::stoi(match[4]), m_lastPoll, now});
    }

    std::filesystem::path m_path;
    std::size_t m_offset = 0;
    std::string m_partial;
    WallClock::time_point m_lastPoll = WallClock::now();
    std::vector<PerfLine> m_lines;
};

// Whether the line covers nothing but the flood: the second it spans began after the `cat` started,
// and it was written before the `cat` ended.
bool insideFlood(PerfLine const& line, CatSpan const& flood)
{
    auto const spanned = std::chrono::duration_cast<WallClock::duration>(std::chrono::duration<double>(line.seconds));
    return line.earliest - spanned >= flood.start && line.latest <= flood.end;
}

struct Pacing {
    int lines = 0;
    double lowestFps = 0;
    double meanFps = 0;
    int mostWithheld = 0;
};

void count(Pacing& pacing, PerfLine const& line)
{
    pacing.lowestFps = pacing.lines == 0 ? line.fps : std::min(pacing.lowestFps, line.fps);
    pacing.mostWithheld = std::max(pacing.mostWithheld, line.withheld);
    pacing.meanFps = (pacing.meanFps * pacing.lines + line.fps) / (pacing.lines + 1);
    ++pacing.lines;
}

void echoLine(PerfLine const& line, CatSpan const& flood, bool counted)
{
    double const at = std::chrono::duration<double>(line.latest - flood.start).count();
    std::fprintf(stderr, "%s %+8.3fs %s\n", counted ? "counted" : "dropped", at, line.text.c_str());
}

// The pane's program: each number written to the pipe `cat`s the file that many times, records the
// span in times.K and sets the title "flood-done-K", K counting from 1.
std::string floodChild(std::filesystem::path const& pipe, std::filesystem::path const& file,
    std::filesystem::path const& scratch)
{
    return "k=0; while read copies < " + pipe.string() + "; do k=$((k+1)); set --; i=0; "
        + "while [ $i -lt $copies ]; do set -- \"$@\" " + file.string() + "; i=$((i+1)); done; "
        + timedCat(scratch.string() + "/times.$k") + "; printf '\\033]2;flood-done-%s\\007' $k; done";
}

class FloodRun {
public:
    FloodRun(ScratchDirectory const& scratch, XConnection const& display, Window window)
        : m_scratch(scratch.path()), m_display(display), m_window(window), m_log(m_scratch / "terminal.log")
    {
    }

    // One flood of `copies` copies of the file; its span once the title reports it done.
    std::optional<CatSpan> flood(int copies)
    {
        if (!startFlood(m_scratch / "go", copies))
            return std::nullopt;
        std::string const done = "flood-done-" + std::to_string(++m_floods);
        bool const finished = waitFor(
            [&] {
                m_log.poll();
                return m_display.titleOf(m_window).find(done) != std::string::npos;
            },
            600'000ms);
        if (!finished)
            return std::nullopt;
        std::optional<CatSpan> const span = readCatSpan(m_scratch / ("times." + std::to_string(m_floods)));
        if (span)
            countLines(*span);
        return span;
    }

    Pacing const& pacing() const { return m_pacing; }

private:
    void countLines(CatSpan const& span)
    {
        for (; m_linesSeen < m_log.lines().size(); ++m_linesSeen) {
            PerfLine const& line = m_log.lines()[m_linesSeen];
            bool const counted = insideFlood(line, span);
            if (counted)
                count(m_pacing, line);
            if (options().perfLog)
                echoLine(line, span, counted);
        }
    }

    std::filesystem::path m_scratch;
    XConnection const& m_display;
    Window m_window;
    PerfLog m_log;
    int m_floods = 0;
    std::size_t m_linesSeen = 0;
    Pacing m_pacing;
};

struct Throughput {
    std::vector<double> ratios;
    std::vector<double> windowSeconds;
    std::vector<double> bareSeconds;
};

// The timed floods, each between two bare reads; false when one failed.
bool measureThroughput(FloodRun& run, ScratchDirectory const& scratch, std::filesystem::path const& file,
    Throughput& result)
{
    std::optional<CatSpan> bareBefore = barePty(file, scratch.path() / "bare-times");
    for (int round = 0; round < options().floodRuns && bareBefore; ++round) {
        std::optional<CatSpan> const window = run.flood(1);
        std::optional<CatSpan> const bareAfter = barePty(file, scratch.path() / "bare-times");
        if (!window || !bareAfter)
            return false;
        double const bare = (bareBefore->seconds() + bareAfter->seconds()) / 2;
        result.ratios.push_back(window->seconds() / bare);
        result.windowSeconds.push_back(window->seconds());
        result.bareSeconds.push_back(bare);
        bareBefore = bareAfter;
    }
    return bareBefore.has_value();
}

// Argument 0: the Vulkan renderer (lavapipe here); 1: the software renderer.
void FloodPacingAndThroughput(benchmark::State& state)
{
    bool const cpuOnly = state.range(0) == 1;
    for (auto _ : state) {
        ScratchDirectory scratch;
        std::filesystem::path const file = scratch.path() / "flood.txt";
        std::filesystem::path const log = scratch.path() / "terminal.log";
        writeText(file, options().catBytes, FloodText::ascii);
        mkfifo((scratch.path() / "go").c_str(), 0600);
        writeConfiguration(scratch.path(), "[window]\ninitial_columns = 200\ninitial_rows = 50\n"
                                           "[cursor]\nblink = false\n");
        XConnection display;
        if (!display.open()) {
            state.SkipWithError("no display");
            return;
        }
        std::vector<std::string> settings = terminalSettings(scratch.path(), cpuOnly);
        settings.push_back("HALCYRUNE_PERFLOG=1");
        Program terminal({options().program, "-e", "sh", "-c", floodChild(scratch.path() / "go", file, scratch.path())},
            settings, log);
        std::optional<Window> const window = display.windowOf(terminal.pid(), 60s);
        if (!window) {
            state.SkipWithError("the window did not appear");
            return;
        }
        std::vector<std::uint8_t> const mapped = display.pixels(display.areaOf(*window));
        display.focus(*window);
        if (!waitForFirstPicture(display, *window, mapped, 300ms, 2000ms, 60'000ms)) {
            state.SkipWithError("the window's first picture did not settle");
            return;
        }

        FloodRun run(scratch, display, *window);
        Throughput throughput;
        if (!measureThroughput(run, scratch, file, throughput)) {
            state.SkipWithError("a flood did not finish");
            return;
        }
        double const floodSeconds = percentile(throughput.windowSeconds, 0.5);
        int const copies = std::max(1, int(std::ceil(options().paceSeconds / std::max(floodSeconds, 0.01))));
        if (options().paceSeconds > 0 && !run.flood(copies)) {
            state.SkipWithError("the long flood did not finish");
            return;
        }

        double const megabytes = double(options().catBytes) / 1e6;
        double const bareSeconds = percentile(throughput.bareSeconds, 0.5);
        state.counters["window_s"] = floodSeconds;
        state.counters["bare_pty_s"] = bareSeconds;
        state.counters["ratio"] = percentile(throughput.ratios, 0.5);
        state.counters["worst_ratio"] = percentile(throughput.ratios, 1.0);
        state.counters["window_MBps"] = megabytes / floodSeconds;
        state.counters["bare_MBps"] = megabytes / bareSeconds;
        state.counters["long_flood_MiB"] = double(copies * (options().catBytes >> 20));
        state.counters["perf_lines"] = run.pacing().lines;
        state.counters["lowest_fps"] = run.pacing().lowestFps;
        state.counters["mean_fps"] = run.pacing().meanFps;
        state.counters["most_withheld"] = run.pacing().mostWithheld;
        state.SetLabel(backendOf(readFile(log)));
    }
}
BENCHMARK(FloodPacingAndThroughput)->ArgName("cpu")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
