/*
 * Compares a full terminal session with a plain read loop on the same child command, for bulk
 * output and for single-key latency. The bulk runs write a corpus to a temporary file, let cat
 * print it to each side in turn and relate the extra CPU time to that of the byte pipeline alone.
 * The latency run keeps one child per side alive and alternates single bytes between them.
 * BenchSession joins the session's callbacks to the waiting benchmark thread through a mutex, a
 * condition variable and an atomic time stamp.
 */
#include <benchmark/benchmark.h>

#include "Corpora.h"

#include "platform/Clock.h"
#include "platform/PTYStream.h"
#include "preferences/Values.h"
#include "runtime/TerminalAccess.h"
#include "runtime/TerminalSession.h"
#include "vt/BytePipeline.h"
#include "vt/Terminal.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace Halcyrune;

// The whole road of a local pane with real children on pseudo-terminals: a session with its ingest
// thread (and flood reader) against a bare reader of the same child's output, and the latency of a
// key's echo against the bare round trip through the pseudo-terminal. Both are interleaved in one
// program so that they see the same machine.

namespace {

constexpr int paneColumns = 200;
constexpr int paneRows = 50;
constexpr std::size_t floodBytes = 32u << 20;
constexpr double mebibyte = 1048576.0;

// The clock decides what is charged: the process clock covers every thread of this program, ingest
// included, but not the running child; the thread clock covers the caller alone.
double secondsOf(clockid_t clock)
{
    timespec now {};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

double wallSeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A file of the corpus in a directory of its own, removed at exit.
class CorpusFile {
public:
    explicit CorpusFile(const std::string& bytes)
    {
        // A writable array, because mkdtemp replaces the X characters in place.
        char pattern[] = "/tmp/halcyrune-bench-XXXXXX";
        if (::mkdtemp(pattern))
            m_directory = pattern;
        path = m_directory + "/corpus";
        // The temporary stream is closed at the end of this statement, so the data is written out
        // before a child opens the file.
        std::ofstream(path, std::ios::binary) << bytes;
    }
    ~CorpusFile()
    {
        // The file goes first, since rmdir removes only an empty directory.
        std::remove(path.c_str());
        ::rmdir(m_directory.c_str());
    }
    std::string path;

private:
    std::string m_directory;
};

Runtime::LaunchCommand commandOf(std::vector<std::string> arguments)
{
    Runtime::LaunchCommand command;
    command.arguments = std::move(arguments);
    command.keepProgramName = 1;
    command.suppressLoginRecord = 1;
    return command;
}

// A session whose drain callback wakes this thread, which plays the main thread.
struct BenchSession final : Runtime::DrainListener {
    // The listener is set here, before the caller launches a child, so the first output can
    // already signal.
    BenchSession(bool scrollLanes)
    {
        session = Runtime::TerminalSession::create(values);
        Runtime::RuntimeInitParameters parameters;
        parameters.columns = paneColumns;
        parameters.rows = paneRows;
        parameters.scrollLanes = scrollLanes;
        session->start(parameters);
        session->setDrainListener(this);
    }
    ~BenchSession()
    {
        // Detached first, because the callback uses the mutex and condition variable of this
        // object, which are about to be destroyed.
        session->setDrainListener(nullptr);
        session->tryClose();
        session->release();
    }

    void drainWanted() override
    {
        std::uint32_t none = 0;
        // Only the first callback after a reset to 0 is stamped. The set low bit keeps a stamp
        // from being 0, which means unset, at a cost of at most 1 µs: a callback at 5000 stores
        // 5001, and one at 5200 leaves that alone.
        signalledAt.compare_exchange_strong(none, PAL::monotonicMicros() | 1u);
        std::lock_guard lock(mutex);
        ++signals;
        woken.notify_all();
    }

    // Takes the event word whenever the callback ran until done() holds.
    template <typename Done>
    void waitUntil(Done done)
    {
        for (;;) {
            // Collected before done() is asked, so a condition on seen sees the newest flags.
            seen |= session->takeEventFlags();
            if (done())
                return;
            std::unique_lock lock(mutex);
            const std::uint64_t before = signals;
            // A callback that came between done() and the lock is already counted in before and
            // would not end this wait. The 20 ms limit makes the loop look again in that case, and
            // it also covers conditions that change without a callback.
            woken.wait_for(lock, std::chrono::milliseconds(20), [&] { return signals != before; });
        }
    }

    Preferences::Values values;
    Runtime::TerminalSession* session = nullptr;
    std::mutex mutex;
    std::condition_variable woken;
    // Guarded by mutex. A count rather than a flag, so a waiter only compares it with the value it
    // saw and nobody has to reset it.
    std::uint64_t signals = 0;
    // Flags gathered over the whole life of the session; never cleared, so a closed bit taken once
    // stays visible.
    std::uint32_t seen = 0;
    std::atomic<std::uint32_t> signalledAt {0};
};

// The figures of one run. A run that could not start returns all zeros, which the byte check in
// wholeRoad rejects.
struct RoadRun {
    double seconds = 0;
    double cpuSeconds = 0;
    std::uint64_t bytes = 0;
    std::uint64_t floods = 0;
};

RoadRun runSession(const std::string& path)
{
    // Created before the clocks start, so the setup of the session is not timed; launching the
    // child is, as in runBare.
    BenchSession bench(true);
    RoadRun run;
    const double cpu = secondsOf(CLOCK_PROCESS_CPUTIME_ID);
    const double start = wallSeconds();
    if (!bench.session->runtime().launch(commandOf({"cat", path}), {}) || !bench.session->startIngest())
        return run;
    // The closed flag marks the end of the run, so the times and the byte count are read only
    // after it.
    bench.waitUntil([&] { return (bench.seen & Runtime::TerminalSession::closedBit) != 0; });
    run.seconds = wallSeconds() - start;
    run.cpuSeconds = secondsOf(CLOCK_PROCESS_CPUTIME_ID) - cpu;
    run.bytes = bench.session->bytesParsed();
    run.floods = bench.session->ingest().floodPipelines.load();
    return run;
}

std::unique_ptr<PAL::PTYStream> openChild(std::vector<std::string> arguments)
{
    PAL::PTYLaunchOptions options;
    options.keepArgumentZero = 1;
    options.skipLoginRecord = 1;
    std::unique_ptr<PAL::PTYStream> pty = PAL::openPTY(arguments, options);
    // The same columns and rows as the session's pane.
    if (pty)
        pty->setWindowSize(paneColumns, paneRows, 0, 0);
    return pty;
}

bool waitReadable(PAL::PTYStream& pty, int timeout)
{
    // Returns false when the timeout passes with nothing to read; runBare passes -1 to wait
    // without a limit.
    PAL::Watch watch {&pty.descriptor, PAL::Watch::readable, 0};
    return PAL::waitForReadiness({&watch, 1}, timeout) > 0;
}

RoadRun runBare(const std::string& path)
{
    RoadRun run;
    const double cpu = secondsOf(CLOCK_PROCESS_CPUTIME_ID);
    const double start = wallSeconds();
    std::unique_ptr<PAL::PTYStream> pty = openChild({"cat", path});
    if (!pty)
        return run;
    std::vector<std::uint8_t> buffer(65536);
    for (;;) {
        // Data is counted and dropped, would-block sleeps until there is more, and anything else
        // ends the run.
        const std::int32_t got = pty->read(buffer);
        if (got > 0)
            run.bytes += static_cast<std::uint64_t>(got);
        else if (got == PAL::streamWouldBlock)
            waitReadable(*pty, -1);
        else
            break;
    }
    run.seconds = wallSeconds() - start;
    run.cpuSeconds = secondsOf(CLOCK_PROCESS_CPUTIME_ID) - cpu;
    return run;
}

// The core's own cost: the byte pipeline alone over the corpus, on this thread.
double coreCPUSecondsPerMiB(const std::string& corpus)
{
    const std::unique_ptr<Terminal> terminal =
        Runtime::TerminalAccess::makeTerminal(paneColumns, paneRows, Modes::ReflowMode::keepLines, true);
    const double cpu = secondsOf(CLOCK_THREAD_CPUTIME_ID);
    for (std::size_t at = 0; at < corpus.size(); at += VT::maximumBytesPerCall) {
        const std::size_t length = std::min<std::size_t>(VT::maximumBytesPerCall, corpus.size() - at);
        VT::processBytes(terminal.get(), std::string_view(corpus).substr(at, length));
    }
    // Given per MiB because the children's output is longer than the corpus, so totals could not
    // be compared.
    return (secondsOf(CLOCK_THREAD_CPUTIME_ID) - cpu) / (static_cast<double>(corpus.size()) / mebibyte);
}

void wholeRoad(benchmark::State& state, const std::string& corpus)
{
    const CorpusFile file(corpus);
    // Measured once, ahead of the loop, and used as the unit for excess_vs_core.
    const double core = coreCPUSecondsPerMiB(corpus);
    RoadRun road;
    RoadRun bare;
    for (auto _ : state) {
        const RoadRun baseline = runBare(file.path);
        const RoadRun session = runSession(file.path);
        // The line discipline turns each line feed into a carriage return and a line feed.
        if (session.bytes != baseline.bytes || baseline.bytes < corpus.size()) {
            state.SkipWithError("a run did not see every byte");
            return;
        }
        // Only the session's time becomes the reported time; the bare run in the same iteration is
        // left out.
        state.SetIterationTime(session.seconds);
        road.seconds += session.seconds;
        road.bytes += session.bytes;
        road.floods += session.floods;
        road.cpuSeconds += session.cpuSeconds;
        bare.seconds += baseline.seconds;
        bare.cpuSeconds += baseline.cpuSeconds;
    }
    const double bytes = static_cast<double>(road.bytes);
    const double mebibytes = bytes / mebibyte;
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    state.counters["floods"] = static_cast<double>(road.floods) / static_cast<double>(state.iterations());
    state.counters["road_MBps"] = bytes / road.seconds / 1e6;
    // The session's byte total serves here too, as every accepted pair of runs had equal counts.
    state.counters["bare_MBps"] = bytes / bare.seconds / 1e6;
    // Below 1 when the session is slower: 0.4 s bare against 0.5 s gives 0.8.
    state.counters["road_vs_bare"] = bare.seconds / road.seconds;
    state.counters["road_cpu_ms_per_MiB"] = road.cpuSeconds / mebibytes * 1e3;
    state.counters["bare_cpu_ms_per_MiB"] = bare.cpuSeconds / mebibytes * 1e3;
    state.counters["core_cpu_ms_per_MiB"] = core * 1e3;
    // Taking away the bare run leaves the CPU time the session adds, in multiples of the
    // pipeline's own. With 3.2 s against 1.6 s over 160 MiB and a core cost of 0.005 s per MiB,
    // this is 0.01 / 0.005 = 2.
    state.counters["excess_vs_core"] = (road.cpuSeconds - bare.cpuSeconds) / mebibytes / core;
}

void BM_WholeRoadPlainASCIILines(benchmark::State& state)
{
    static const std::string corpus = Benchmarks::plainASCIILines(floodBytes);
    wholeRoad(state, corpus);
}
BENCHMARK(BM_WholeRoadPlainASCIILines)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_WholeRoadDenseSGRCells(benchmark::State& state)
{
    static const std::string corpus = Benchmarks::denseSGRCells(floodBytes, paneColumns);
    wholeRoad(state, corpus);
}
BENCHMARK(BM_WholeRoadDenseSGRCells)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

// Sorts its own copy, so the caller's samples keep their order. For 2000 values, 0.5 picks index
// 1000 and 0.99 picks 1980; a fraction of 1 would give 2000 and is held to 1999.
double percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t index = std::min(values.size() - 1, static_cast<std::size_t>(fraction * static_cast<double>(values.size())));
    return values[index];
}

// A key's echo: write one byte, then see it parsed (the drain callback) and a frame offered, beside
// the bare round trip of a byte through the same kind of child. The two alternate, each 5 ms apart.
void BM_KeypressEcho(benchmark::State& state)
{
    constexpr int presses = 2000;
    // The R is printed once the terminal is raw and without echo. Both sides wait for it, since a
    // key sent earlier could be echoed by the line discipline or held back until a line end.
    const std::vector<std::string> child = {"/bin/sh", "-c", "stty raw -echo; printf R; exec cat"};
    std::vector<double> parsed;
    std::vector<double> framed;
    std::vector<double> bare;
    for (auto _ : state) {
        BenchSession road(false);
        Runtime::TerminalSession& session = *road.session;
        if (!session.runtime().launch(commandOf(child), {}) || !session.startIngest()) {
            state.SkipWithError("no child");
            return;
        }
        road.waitUntil([&] { return session.bytesParsed() >= 1 && session.framesReady.load() > 0; });
        std::unique_ptr<PAL::PTYStream> pty = openChild(child);
        std::uint8_t buffer[64];
        while (!waitReadable(*pty, 1000) || pty->read(buffer) <= 0) {
        }

        for (int press = 0; press < presses; ++press) {
            const std::uint8_t key = static_cast<std::uint8_t>('a' + press % 26);
            // The session: written on this thread as the front end writes a key.
            road.waitUntil([] { return true; });
            // Cleared before the write, so the next callback leaves the stamp for this key. The
            // two counts below are also taken first, or a fast echo could be missed.
            road.signalledAt = 0;
            const std::uint64_t frames = session.framesReady.load();
            const std::uint64_t bytes = session.bytesParsed();
            const std::uint32_t written = PAL::monotonicMicros();
            session.runtime().sendInputBytes(std::span<const std::uint8_t>(&key, 1));
            // Both must have grown: parsing alone does not mean that a frame was offered.
            road.waitUntil([&] { return session.bytesParsed() > bytes && session.framesReady.load() > frames; });
            // Uses the callback's stamp, so a late wake-up of this thread adds nothing. The
            // unsigned difference also survives a wrap of the 32-bit clock: 10 after 4294967290
            // gives 16.
            parsed.push_back(static_cast<double>(road.signalledAt.load() - written));
            framed.push_back(static_cast<double>(session.frameReadyMicroseconds.load() - written));
            std::this_thread::sleep_for(std::chrono::microseconds(2500));

            // The bare round trip.
            const std::uint32_t sent = PAL::monotonicMicros();
            pty->write(std::span<const std::uint8_t>(&key, 1));
            while (!waitReadable(*pty, 1000) || pty->read(buffer) <= 0) {
            }
            // Taken on this thread after the read, so the bare figure includes its own wake-up.
            bare.push_back(static_cast<double>(PAL::monotonicMicros() - sent));
            std::this_thread::sleep_for(std::chrono::microseconds(2500));
        }
    }
    state.counters["parsed_median_us"] = percentile(parsed, 0.5);
    state.counters["parsed_p99_us"] = percentile(parsed, 0.99);
    state.counters["frame_median_us"] = percentile(framed, 0.5);
    state.counters["frame_p99_us"] = percentile(framed, 0.99);
    state.counters["bare_median_us"] = percentile(bare, 0.5);
    state.counters["bare_p99_us"] = percentile(bare, 0.99);
}
// One iteration is enough, as it already makes 2000 presses on each side.
BENCHMARK(BM_KeypressEcho)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
