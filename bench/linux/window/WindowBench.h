#pragma once

// What the window benchmarks share: an Xvfb of their own, a program started on it with its own
// environment, the X connection that finds its window, presses keys through XTest and reads pixels
// back, and a scratch directory that goes with the run.

#include <X11/Xlib.h>

#include <sys/types.h>
#include <time.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace WindowBench {

using Clock = std::chrono::steady_clock;

// The per-run options read by main before the benchmark library sees the command line.
struct Options {
    int keys = 500;               // measured key presses of the keypress benchmarks
    int keySpacingMs = 50;        // from one key to the next, before the letter's part of a frame
    std::int64_t catBytes = 32 << 20; // size of the text file the flood prints
    int floodRuns = 3;            // timed floods of the file, each between two bare reads
    int paceSeconds = 8;          // rough length of the long flood whose statistics lines count
    bool perfLog = false;         // echo the program's statistics lines to standard error
    int load = -1;                // busy processes of the loaded runs; one per core but two when negative
    int idleSeconds = 30;         // length of the idle run with the cursor blinking
    int starts = 5;               // launches of the start-up benchmark
    std::string program = HALCYRUNE_EXECUTABLE; // the terminal run by the window benchmarks
};
Options& options();

// A scratch directory from mkdtemp, removed with the record.
class ScratchDirectory {
public:
    ScratchDirectory();
    ~ScratchDirectory();
    ScratchDirectory(ScratchDirectory const&) = delete;
    ScratchDirectory& operator=(ScratchDirectory const&) = delete;
    std::filesystem::path const& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// An X server of the benchmark's own, large enough for a 200×50 window, named in DISPLAY for every
// program started afterwards.
class VirtualScreen {
public:
    VirtualScreen();
    ~VirtualScreen();
    VirtualScreen(VirtualScreen const&) = delete;
    VirtualScreen& operator=(VirtualScreen const&) = delete;
    std::string const& name() const { return m_name; }

private:
    pid_t m_server = -1;
    std::string m_name;
};

// A program in its own process group with standard output and error in `log`; ended (the whole
// group) when the record goes.
class Program {
public:
    Program(std::vector<std::string> const& arguments, std::vector<std::string> const& settings,
        std::filesystem::path const& log);
    ~Program();
    Program(Program const&) = delete;
    Program& operator=(Program const&) = delete;
    pid_t pid() const { return m_pid; }
    bool running() const;

private:
    pid_t m_pid = -1;
};

// The program itself with a config.toml of `configuration` in `home`, drawing with the software renderer
// or with Vulkan (lavapipe here), asked for by name.
std::vector<std::string> terminalSettings(std::filesystem::path const& home, bool software);
void writeConfiguration(std::filesystem::path const& home, std::string const& configuration);

struct Area {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// One connection to the display.
class XConnection {
public:
    XConnection();
    ~XConnection();
    XConnection(XConnection const&) = delete;
    XConnection& operator=(XConnection const&) = delete;
    bool open() const { return m_display != nullptr; }

    // The visible top-level window of the process, waiting up to `patience` for it to map.
    std::optional<Window> windowOf(pid_t pid, std::chrono::seconds patience) const;
    // Gives the window the keyboard focus and puts the pointer over it.
    void focus(Window window) const;
    // The window's area in root coordinates.
    Area areaOf(Window window) const;
    // The pixels of an area of the screen, four bytes each.
    std::vector<std::uint8_t> pixels(Area const& area) const;
    // Presses and releases the key of a key symbol; false when the keyboard lacks it.
    bool pressKey(KeySym symbol) const;
    // Holds the modifiers, presses the key, releases them all (Control_L and Shift_L with T: a chord).
    bool pressChord(std::vector<KeySym> const& modifiers, KeySym symbol) const;
    // Types letters and digits, a space and a line end (Return).
    void type(std::string const& text) const;
    std::string titleOf(Window window) const;

private:
    ::Display* m_display = nullptr;
};

// The smallest area covering every pixel that differs between two pictures of `area`; none when they
// are the same.
std::optional<Area> changedArea(Area const& area, std::vector<std::uint8_t> const& before,
    std::vector<std::uint8_t> const& after);

// Presses the key and returns how long the area took to change; none when it did not within the
// patience.
std::optional<double> timeToChange(XConnection const& display, KeySym key, Area const& area,
    std::chrono::milliseconds patience);

// Finds the echo cell: the area that changes when a letter arrives (the cell and the cursor leaving
// it), after a Return so that the cursor is back in the first cell. The first key may be lost while
// the window settles, and a change elsewhere (a first full drawing, the title) may come with it, so
// it is tried until the change is at most 1/`fraction` of the window each way.
std::optional<Area> findEchoCell(XConnection const& display, Window window, int fraction);

// Waits, polling, until the condition holds; false when `patience` passes first.
template <typename Condition>
bool waitFor(Condition const& condition, std::chrono::milliseconds patience)
{
    auto const end = Clock::now() + patience;
    while (!condition()) {
        if (Clock::now() > end)
            return false;
        struct timespec pause {0, 5'000'000};
        nanosleep(&pause, nullptr);
    }
    return true;
}

// Waits for the window's first picture: its pixels change from `mapped` (what it showed when found) and
// then hold still for `still`; pixels that never change from `mapped` (drawn before the window was
// found) count as the picture after `unchanged`. False when no picture held still within `patience`.
bool waitForFirstPicture(XConnection const& display, Window window, std::vector<std::uint8_t> const& mapped,
    std::chrono::milliseconds still, std::chrono::milliseconds unchanged, std::chrono::milliseconds patience);

std::string readFile(std::filesystem::path const& path);
// "backend=vulkan" or "backend=cpu" from the last "[perf]" line of a log; empty without one.
std::string backendOf(std::string const& log);

double milliseconds(Clock::duration duration);
// The sample at a fraction of a list sorted in place (0.5 the median, 0.99 the 99th percentile); 0 for
// an empty list.
double percentile(std::vector<double>& samples, double fraction);

} // namespace WindowBench
