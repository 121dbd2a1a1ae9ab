// Picture bombs and large pictures in the window.
//
// PictureBomb: a 160×40 window split in two panes. The left pane's program waits for a go file, then
// `cat`s twenty kitty pictures of 4096×4096 RGBA, each about 65 KB of zlib data (64 MiB of pixels), and
// when told deletes them all (`a=d,d=A`). The right pane runs `cat` on a raw, non-echoing line; letters
// typed into it are timed from key press to the echo's pixels, first while the left pane is quiet and
// then while the bomb runs. The program's resident set is sampled every 20 ms throughout: its peak
// beside the process-wide picture budget plus 150 MiB, and its size a few seconds after the pictures are
// deleted beside its size before the bomb. `bomb_s` is how long the bomb's writer took.
//
// LargePicture: a 2048×2048 PNG (4 megapixels) `cat` to the pane, as a kitty `a=T,f=100` command and as
// an OSC 1337 inline image, timed from the go file to the first change of the window's pixels where
// the picture lands. kitty runs the kitty command under the same harness for comparison.

#include <X11/keysym.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <thread>

#include "Terminals.h"

namespace {

using namespace WindowBench;
using namespace std::chrono_literals;

constexpr int bombPictures = 20;
constexpr double pictureBudgetMiB = 256;
constexpr int measuredKeys = 30;
constexpr auto settle = 3s;
constexpr auto echoPatience = 2000ms;
constexpr auto samplePeriod = 20ms;

// Writes files with python3 (the benchmark links no codec): the bomb, and the large picture in both
// forms. False when python3 failed.
bool runPython(std::string const& script)
{
    std::string const command = "python3 - <<'EOF'\n" + script + "\nEOF\n";
    return system(command.c_str()) == 0;
}

bool writeBomb(std::filesystem::path const& path)
{
    return runPython("import base64, zlib\nout = open('" + path.string() + "', 'wb')\n"
        "for i in range(" + std::to_string(bombPictures) + "):\n"
        "    data = base64.b64encode(zlib.compress(bytes([i % 256, 0, 0, 255]) * 4096 * 4096, 9))\n"
        "    for k in range(0, len(data), 4096):\n"
        "        more = 1 if k + 4096 < len(data) else 0\n"
        "        keys = f'a=T,f=32,s=4096,v=4096,o=z,i={1000 + i},q=2,m={more}' if k == 0 else f'm={more}'\n"
        "        out.write(b'\\x1b_G' + keys.encode() + b';' + data[k:k + 4096] + b'\\x1b\\\\')\n"
        "    out.write(b'\\r\\n')\n");
}

// A 2048×2048 gradient PNG, sent as a kitty command to `kitty` and as OSC 1337 to `inline`.
bool writeLargePicture(std::filesystem::path const& kitty, std::filesystem::path const& inlineImage)
{
    return runPython("import base64, struct, zlib\n"
        "w = h = 2048\n"
        "reds = bytes(x * 255 // w for x in range(w))\n"
        "def row(y):\n"
        "    line = bytearray(w * 3)\n"
        "    line[0::3] = reds\n"
        "    line[1::3] = bytes([y * 255 // h]) * w\n"
        "    line[2::3] = bytes((x ^ y) & 255 for x in range(w))\n"
        "    return b'\\x00' + bytes(line)\n"
        "rows = b''.join(row(y) for y in range(h))\n"
        "def chunk(kind, data):\n"
        "    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))\n"
        "png = b'\\x89PNG\\r\\n\\x1a\\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 2, 0, 0, 0)) "
        "+ chunk(b'IDAT', zlib.compress(rows, 6)) + chunk(b'IEND', b'')\n"
        "data = base64.b64encode(png)\n"
        "out = open('" + kitty.string() + "', 'wb')\n"
        "for k in range(0, len(data), 4096):\n"
        "    more = 1 if k + 4096 < len(data) else 0\n"
        "    keys = f'a=T,f=100,q=2,m={more}' if k == 0 else f'm={more}'\n"
        "    out.write(b'\\x1b_G' + keys.encode() + b';' + data[k:k + 4096] + b'\\x1b\\\\')\n"
        "open('" + inlineImage.string() + "', 'wb').write(b'\\x1b]1337;File=inline=1;size=' + str(len(png)).encode() "
        "+ b':' + data + b'\\x07')\n");
}

void touch(std::filesystem::path const& path)
{
    std::ofstream(path).put('\n');
}

// A shell line that waits for a file to appear.
std::string awaitFile(std::filesystem::path const& path)
{
    return "while [ ! -e '" + path.string() + "' ]; do sleep 0.02; done; ";
}

// The largest resident set seen while it runs, sampled every 20 ms.
class PeakSampler {
public:
    explicit PeakSampler(pid_t pid)
        : m_thread([this, pid] {
            while (!m_stop.load()) {
                double const rss = memoryOf(pid).rssMiB;
                double seen = m_peak.load();
                while (rss > seen && !m_peak.compare_exchange_weak(seen, rss)) { }
                std::this_thread::sleep_for(samplePeriod);
            }
        })
    {
    }
    ~PeakSampler()
    {
        m_stop = true;
        m_thread.join();
    }
    double peak() const { return m_peak.load(); }

private:
    std::atomic<bool> m_stop {false};
    std::atomic<double> m_peak {0};
    std::thread m_thread;
};

struct Typing {
    std::vector<double> samples;
    int lost = 0;
};

// Letters typed into the echo cell until `enough` says so (at most `keys`), 50 ms apart.
template <typename Enough>
Typing typeLetters(XConnection const& display, Area const& cell, int keys, Enough const& enough)
{
    Typing typing;
    KeySym const letters[] = {XK_b, XK_a};
    for (int key = 0; key < keys && !enough(); ++key) {
        std::this_thread::sleep_for(50ms);
        if (!timeToChange(display, XK_Return, cell, echoPatience))
            ++typing.lost;
        if (std::optional<double> const latency = timeToChange(display, letters[key % 2], cell, echoPatience))
            typing.samples.push_back(*latency);
        else
            ++typing.lost;
    }
    return typing;
}

void PictureBomb(benchmark::State& state, Terminal terminal)
{
    for (auto _ : state) {
        ScratchDirectory files;
        std::filesystem::path const bomb = files.path() / "bomb.bin";
        if (!writeBomb(bomb)) {
            state.SkipWithError("python3 could not write the bomb");
            return;
        }
        std::filesystem::path const go = files.path() / "go";
        std::filesystem::path const done = files.path() / "done";
        std::filesystem::path const remove = files.path() / "delete";
        std::filesystem::path const removed = files.path() / "deleted";
        std::filesystem::path const echoScript = files.path() / "echo.sh";
        // Only the second pane's shell is interactive, so only it reads ENV and becomes `cat`.
        std::ofstream(echoScript) << "stty raw -echo; exec cat\n";
        std::string const bombPane = "clear; " + awaitFile(go) + "cat '" + bomb.string() + "'; date +%s.%N > '"
            + done.string() + "'; " + awaitFile(remove) + "printf '\\033_Ga=d,d=A\\033\\\\'; touch '"
            + removed.string() + "'; exec sleep 100000";
        BenchWindow run;
        if (!run.open(state, terminal, false,
                {.columns = 160, .rows = 40, .command = bombPane, .settings = {"ENV=" + echoScript.string()}}))
            return;
        XConnection const& display = run.display;
        display.focus(run.window);
        std::this_thread::sleep_for(1s);
        display.pressChord({XK_Control_L, XK_Shift_L}, XK_E);
        std::this_thread::sleep_for(2s);
        std::optional<Area> const cell = findEchoCell(display, run.window, 8);
        if (!cell) {
            state.SkipWithError("no key reached the second pane");
            return;
        }
        pid_t const pid = run.program->pid();
        std::this_thread::sleep_for(settle);
        double const startMiB = memoryOf(pid).rssMiB;
        Typing quiet = typeLetters(display, *cell, measuredKeys, [] { return false; });
        Typing loaded;
        double bombSeconds = 0;
        double peakMiB = 0;
        {
            PeakSampler sampler(pid);
            Clock::time_point const started = Clock::now();
            touch(go);
            loaded = typeLetters(display, *cell, 100000, [&] { return std::filesystem::exists(done); });
            waitFor([&] { return std::filesystem::exists(done); }, 600s);
            bombSeconds = milliseconds(Clock::now() - started) / 1000;
            std::this_thread::sleep_for(settle);
            peakMiB = sampler.peak();
        }
        double const heldMiB = memoryOf(pid).rssMiB;
        touch(remove);
        waitFor([&] { return std::filesystem::exists(removed); }, 60s);
        std::this_thread::sleep_for(settle);
        double const afterMiB = memoryOf(pid).rssMiB;

        state.counters["quiet_median_ms"] = percentile(quiet.samples, 0.5);
        state.counters["quiet_p99_ms"] = percentile(quiet.samples, 0.99);
        state.counters["bomb_keys"] = double(loaded.samples.size());
        state.counters["bomb_median_ms"] = percentile(loaded.samples, 0.5);
        state.counters["bomb_p99_ms"] = percentile(loaded.samples, 0.99);
        state.counters["bomb_max_ms"] = loaded.samples.empty() ? 0 : loaded.samples.back();
        state.counters["lost"] = quiet.lost + loaded.lost;
        state.counters["bomb_s"] = bombSeconds;
        state.counters["rss_start_MiB"] = startMiB;
        state.counters["rss_peak_MiB"] = peakMiB;
        state.counters["rss_peak_over_budget_MiB"] = peakMiB - pictureBudgetMiB;
        state.counters["rss_held_MiB"] = heldMiB;
        state.counters["rss_deleted_MiB"] = afterMiB;
        state.counters["rss_deleted_over_start_pct"] = startMiB > 0 ? 100 * (afterMiB - startMiB) / startMiB : 0;
        state.SetLabel(backendOf(readFile(run.scratch.path() / (nameOf(terminal) + ".log"))));
    }
}

enum class PictureForm { kitty, inlineImage };

void LargePicture(benchmark::State& state, Terminal terminal, PictureForm form)
{
    for (auto _ : state) {
        ScratchDirectory files;
        std::filesystem::path const kitty = files.path() / "picture.kitty";
        std::filesystem::path const inlineImage = files.path() / "picture.osc";
        if (!writeLargePicture(kitty, inlineImage)) {
            state.SkipWithError("python3 could not write the picture");
            return;
        }
        std::filesystem::path const go = files.path() / "go";
        std::filesystem::path const& picture = form == PictureForm::kitty ? kitty : inlineImage;
        BenchWindow run;
        if (!run.open(state, terminal, false,
                {.columns = 100, .rows = 30, .command = "stty -echo; clear; " + awaitFile(go) + "cat '"
                        + picture.string() + "'; exec sleep 100000"}))
            return;
        XConnection const& display = run.display;
        std::this_thread::sleep_for(3s);
        Area const whole = display.areaOf(run.window);
        // Where the picture's upper part lands: below the title bar, right of the padding.
        Area const patch {whole.x + 40, whole.y + whole.height / 3, whole.width / 3, 40};
        std::vector<std::uint8_t> const before = display.pixels(patch);
        Clock::time_point const started = Clock::now();
        touch(go);
        if (!waitFor([&] { return display.pixels(patch) != before; }, 60s)) {
            state.SkipWithError("the picture was never drawn");
            return;
        }
        state.counters["first_drawn_ms"] = milliseconds(Clock::now() - started);
        state.SetLabel(backendOf(readFile(run.scratch.path() / (nameOf(terminal) + ".log"))));
    }
}

[[maybe_unused]] bool const registered = [] {
    for (Terminal const terminal : {Terminal::halcyrune, Terminal::halcyruneSoftware}) {
        benchmark::RegisterBenchmark(("PictureBomb/" + nameOf(terminal)).c_str(), PictureBomb, terminal)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    }
    for (Terminal const terminal : {Terminal::halcyrune, Terminal::halcyruneSoftware, Terminal::kitty})
        benchmark::RegisterBenchmark(("LargePicture/kitty/" + nameOf(terminal)).c_str(), LargePicture, terminal,
            PictureForm::kitty)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    for (Terminal const terminal : {Terminal::halcyrune, Terminal::halcyruneSoftware})
        benchmark::RegisterBenchmark(("LargePicture/osc1337/" + nameOf(terminal)).c_str(), LargePicture, terminal,
            PictureForm::inlineImage)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    return true;
}();

} // namespace
