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

#include "Terminals.h"

namespace {

using namespace WindowBench;
using namespace std::chrono_literals;
using WallClock = std::chrono::system_clock;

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

// When a child's `cat` started and ended, by the wall clock (the harness's clock for log lines too).
struct CatSpan {
    WallClock::time_point start;
    WallClock::time_point end;
    double seconds() const { return std::chrono::duration<double>(end - start).count(); }
};

// The shell words that `cat` the files named by "$@" and write "start end" in nanoseconds to `times`.
std::string timedCat(std::filesystem::path const& times)
{
    return "t0=$(date +%s%N); cat \"$@\"; t1=$(date +%s%N); echo \"$t0 $t1\" > " + times.string();
}

std::optional<CatSpan> readCatSpan(std::filesystem::path const& times)
{
    std::int64_t start = 0;
    std::int64_t end = 0;
    if (!(std::ifstream(times) >> start >> end) || end < start)
        return std::nullopt;
    auto const at = [](std::int64_t nanoseconds) {
        return WallClock::time_point(std::chrono::duration_cast<WallClock::duration>(std::chrono::nanoseconds(nanoseconds)));
    };
    return CatSpan {at(start), at(end)};
}

// `cat` of the file into a pseudo-terminal of the grid whose other end is read as fast as it comes: the
// speed the kernel's terminal layer allows, the floor of the window's time.
std::optional<CatSpan> barePty(std::filesystem::path const& file, std::filesystem::path const& times,
    unsigned short columns = 200, unsigned short rows = 50)
{
    struct winsize size {rows, columns, 0, 0};
    int master = -1;
    std::string const script = timedCat(times);
    pid_t const child = forkpty(&master, nullptr, nullptr, &size);
    if (child == 0) {
        execlp("sh", "sh", "-c", script.c_str(), "sh", file.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    if (child < 0)
        return std::nullopt;
    std::vector<char> buffer(1 << 16);
    while (read(master, buffer.data(), buffer.size()) > 0) {
    }
    close(master);
    waitpid(child, nullptr, 0);
    return readCatSpan(times);
}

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

// Hands the child a number of copies once it waits on the pipe.
bool startFlood(std::filesystem::path const& pipe, int copies)
{
    int writer = -1;
    waitFor([&] { return (writer = open(pipe.c_str(), O_WRONLY | O_NONBLOCK)) >= 0; }, 30'000ms);
    if (writer < 0)
        return false;
    std::string const line = std::to_string(copies) + "\n";
    bool const written = write(writer, line.data(), line.size()) == ssize_t(line.size());
    close(writer);
    return written;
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
        writeText(file, options().catBytes);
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

// The same floods seen from outside, for any terminal: a strip down the window's left edge, where nearly
// every line of the file begins, is read back as fast as the X server gives it; each change is a
// presented frame. The pane's program waits on the pipe `go`, `cat`s the file once for each line read
// and records the span in times.K.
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

struct SeenFlood {
    double fps = 0;
    double largestGapMs = 0;
};

SeenFlood seen(std::vector<WallClock::time_point> const& changes, CatSpan const& span)
{
    SeenFlood result;
    WallClock::time_point previous = span.start;
    int frames = 0;
    for (WallClock::time_point const change : changes) {
        if (change < span.start || change > span.end)
            continue;
        ++frames;
        result.largestGapMs = std::max(result.largestGapMs, std::chrono::duration<double, std::milli>(change - previous).count());
        previous = change;
    }
    result.largestGapMs = std::max(result.largestGapMs, std::chrono::duration<double, std::milli>(span.end - previous).count());
    result.fps = frames / std::max(span.seconds(), 1e-3);
    return result;
}

std::string floodEachLine(std::filesystem::path const& pipe, std::filesystem::path const& file,
    std::filesystem::path const& scratch)
{
    return "k=0; while read line < " + pipe.string() + "; do k=$((k+1)); t0=$(date +%s%N); cat " + file.string()
        + "; t1=$(date +%s%N); echo \"$t0 $t1\" > " + scratch.string() + "/times.tmp; mv " + scratch.string()
        + "/times.tmp " + scratch.string() + "/times.$k; done";
}

void Flood(benchmark::State& state, Terminal terminal, int columns, int rows, bool loaded)
{
    for (auto _ : state) {
        BenchWindow run;
        ScratchDirectory const& scratch = run.scratch;
        std::filesystem::path const file = scratch.path() / "flood.txt";
        writeText(file, options().catBytes);
        mkfifo((scratch.path() / "go").c_str(), 0600);
        if (!run.open(state, terminal, loaded,
                {.columns = columns, .rows = rows, .command = floodEachLine(scratch.path() / "go", file, scratch.path())}))
            return;
        XConnection const& display = run.display;
        Window const window = run.window;
        std::vector<std::uint8_t> const mapped = display.pixels(display.areaOf(window));
        display.focus(window);
        // The flood starts once the first frame is shown, not in the middle of the start-up.
        if (!waitForFirstPicture(display, window, mapped, 300ms, 2000ms, 60'000ms)) {
            state.SkipWithError("the window's first picture did not settle");
            return;
        }
        Area const area = display.areaOf(window);
        Area const strip {area.x, area.y, std::min(area.width, 48), area.height};

        std::vector<double> ratios;
        std::vector<double> fps;
        double largestGap = 0;
        std::optional<CatSpan> bareBefore =
            barePty(file, scratch.path() / "bare-times", static_cast<unsigned short>(columns), static_cast<unsigned short>(rows));
        for (int round = 1; round <= options().floodRuns && bareBefore; ++round) {
            FrameWatch watch(strip);
            std::filesystem::path const times = scratch.path() / ("times." + std::to_string(round));
            if (!startFlood(scratch.path() / "go", 1)
                || !waitFor([&] { return std::filesystem::exists(times); }, 600'000ms)) {
                state.SkipWithError("a flood did not finish");
                return;
            }
            std::vector<WallClock::time_point> const changes = watch.stop();
            std::optional<CatSpan> const span = readCatSpan(times);
            std::optional<CatSpan> const bareAfter =
                barePty(file, scratch.path() / "bare-times", static_cast<unsigned short>(columns), static_cast<unsigned short>(rows));
            if (!span || !bareAfter) {
                state.SkipWithError("a flood was not timed");
                return;
            }
            ratios.push_back(span->seconds() / ((bareBefore->seconds() + bareAfter->seconds()) / 2));
            SeenFlood const frames = seen(changes, *span);
            fps.push_back(frames.fps);
            largestGap = std::max(largestGap, frames.largestGapMs);
            bareBefore = bareAfter;
        }
        // The window's time over the bare PTY's, and its throughput as a part of the bare PTY's.
        state.counters["pty_ratio"] = percentile(ratios, 0.5);
        state.counters["throughput_vs_pty"] = 1.0 / percentile(ratios, 0.5);
        state.counters["fps"] = percentile(fps, 0.5);
        state.counters["lowest_fps"] = percentile(fps, 0.0);
        state.counters["largest_gap_ms"] = largestGap;
        state.counters["load"] = loadOf(loaded);
    }
}

[[maybe_unused]] bool const registered = [] {
    struct Grid {
        int columns;
        int rows;
    };
    for (bool const loaded : {false, true})
        for (Grid const grid : {Grid {80, 24}, Grid {200, 50}})
            for (Terminal const terminal : allTerminals()) {
                std::string const name = "Flood/" + std::to_string(grid.columns) + "x" + std::to_string(grid.rows)
                    + "/" + nameOf(terminal) + (loaded ? "/loaded" : "/quiet");
                benchmark::RegisterBenchmark(name.c_str(), Flood, terminal, grid.columns, grid.rows, loaded)
                    ->Iterations(1)
                    ->Unit(benchmark::kMillisecond);
            }
    return true;
}();

} // namespace
