#pragma once

// The terminals the window benchmarks compare: the program itself (Vulkan, lavapipe here, and the
// software renderer) and, as comparison only, xterm, alacritty, kitty, st, xfce4-terminal (VTE) and urxvt,
// each started the same way: DejaVu Sans Mono 12, the same grid, the same shell and prompt, the same
// environment. Also the busy processes of a loaded run and what /proc says of a running terminal.

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "WindowBench.h"

namespace benchmark {
class State;
}

namespace WindowBench {

enum class Terminal { halcyrune, halcyruneSoftware, xterm, alacritty, kitty, st, xfce4Terminal, urxvt };

std::vector<Terminal> const& allTerminals();
std::string nameOf(Terminal terminal);
// Whether the program is installed (the program itself always is); when it is not, the benchmark is
// skipped with a message that says so and how to install it.
bool installed(benchmark::State& state, Terminal terminal);
// Whether Ctrl+Shift+T opens a tab in it.
bool hasTabs(Terminal terminal);

struct Launch {
    int columns = 80;
    int rows = 24;
    bool blink = false;
    // The pane's program as `sh -c` words; empty for the login shell ($SHELL, /bin/sh) with the prompt.
    std::string command;
    std::vector<std::string> settings; // more environment, NAME=value
};

// The prompt every shell shows: wide ink on one line, for the start-up benchmark to see.
extern char const* const prompt;

// Starts the terminal on the current display with its configuration in the scratch directory.
std::unique_ptr<Program> launch(Terminal terminal, ScratchDirectory const& scratch, Launch const& how);

// `processes` processes that spin until the record goes; none for zero.
class BusyLoad {
public:
    explicit BusyLoad(int processes);
    ~BusyLoad();
    BusyLoad(BusyLoad const&) = delete;
    BusyLoad& operator=(BusyLoad const&) = delete;

private:
    std::vector<pid_t> m_workers;
};

// A terminal's window for one benchmark pass: its scratch home, the display, the run's busy load, the
// program and its window, ended in that order backwards.
struct BenchWindow {
    ScratchDirectory scratch;
    XConnection display;
    std::unique_ptr<BusyLoad> load;
    std::unique_ptr<Program> program;
    Window window = 0;

    // Starts the terminal under the run's load (none when quiet) and waits for its window; false, with
    // the benchmark told why it is skipped, when the terminal is not installed, there is no display or
    // no window appears.
    bool open(benchmark::State& state, Terminal terminal, bool loaded, Launch const& how);
};

// One busy process per core this process may run on, but two (at least one).
int defaultLoad();
// The number of busy processes of a run: none when quiet, --load=N (or the default) when loaded.
int loadOf(bool loaded);

// User and system CPU seconds of every process in the process group.
double groupCpuSeconds(pid_t group);

struct Memory {
    double rssMiB = 0;
    double pssMiB = 0;
    // The process's own memory (heap, stacks, anonymous mappings), with no file pages: unlike PSS, it does
    // not move with what else runs beside the terminal mapping the same libraries and fonts.
    double anonymousMiB = 0;
};
// Resident, proportional and anonymous set of one process (not its children).
Memory memoryOf(pid_t pid);

// The registered benchmark name: Measure/terminal/quiet or /loaded.
std::string benchmarkName(char const* measure, Terminal terminal, bool loaded);

} // namespace WindowBench
