/*
 * Starts the compared terminals with the same font, grid, shell and environment, waits for their
 * windows, and reads CPU time and memory from /proc. BenchWindow::open leads through it: it checks
 * that the terminal is installed, opens the display, forks the busy load and only then calls
 * launch, so start-up already runs under that load. launch turns one Launch record into each
 * terminal's own options or configuration file and hands arguments and environment to Program,
 * whose pid is what the window is then found by.
 */
#include "Terminals.h"

#include <sched.h>
#include <sys/prctl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <benchmark/benchmark.h>

namespace WindowBench {

char const* const prompt = "@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@ $ ";

std::vector<Terminal> const& allTerminals()
{
    static std::vector<Terminal> const terminals {
        Terminal::halcyrune, Terminal::halcyruneSoftware, Terminal::xterm, Terminal::alacritty, Terminal::kitty,
        Terminal::st, Terminal::xfce4Terminal, Terminal::urxvt};
    return terminals;
}

// These names double as the commands that installed() looks up, as log file names and as part of
// the benchmark names, so a change here reaches all of them. For the two halcyrune entries the
// name is only a label, as launch starts options().program.
std::string nameOf(Terminal terminal)
{
    switch (terminal) {
    case Terminal::halcyrune: return "halcyrune";
    case Terminal::halcyruneSoftware: return "halcyrune-software";
    case Terminal::xterm: return "xterm";
    case Terminal::alacritty: return "alacritty";
    case Terminal::kitty: return "kitty";
    case Terminal::st: return "st";
    case Terminal::xfce4Terminal: return "xfce4-terminal";
    case Terminal::urxvt: return "urxvt";
    }
    return "?";
}

bool installed(benchmark::State& state, Terminal terminal)
{
    // launch takes these two from options().program and not by the name given here, so there is
    // nothing to look up.
    if (terminal == Terminal::halcyrune || terminal == Terminal::halcyruneSoftware)
        return true;
    std::string const check = "command -v " + nameOf(terminal) + " >/dev/null 2>&1";
    if (system(check.c_str()) == 0)
        return true;
    state.SkipWithError(
        (nameOf(terminal) + " is not installed (scripts/bench installs it): its comparison is skipped").c_str());
    return false;
}

bool hasTabs(Terminal terminal)
{
    return terminal == Terminal::halcyrune || terminal == Terminal::halcyruneSoftware || terminal == Terminal::kitty
        || terminal == Terminal::xfce4Terminal;
}

namespace {

// What every terminal gets: its own home, the shell and prompt, and the same font set.
std::vector<std::string> commonSettings(ScratchDirectory const& scratch, Launch const& how)
{
    // Program applies the entries in order, so a later one wins: how.settings comes last and can
    // replace any of these. A bare name is removed from the environment; left set, ENV would name
    // a file for sh to read at start-up, which could change the prompt.
    std::vector<std::string> settings {"HOME=" + scratch.path().string(), "XDG_CONFIG_HOME=" + scratch.path().string(),
        "SHELL=/bin/sh", std::string("PS1=") + prompt, "ENV", "APPIMAGE"};
    if (std::filesystem::exists(HALCYRUNE_TEST_FONTCONFIG_FILE))
        settings.push_back(std::string("FONTCONFIG_FILE=") + HALCYRUNE_TEST_FONTCONFIG_FILE);
    settings.insert(settings.end(), how.settings.begin(), how.settings.end());
    return settings;
}

// xfce4-terminal reads its preferences from xfconf, over D-Bus, and falls back on this file when there is
// no bus; the command line sets the font and grid either way.
void writeXfceConfiguration(std::filesystem::path const& home, Launch const& how)
{
    std::filesystem::path const directory = home / "xfce4" / "terminal";
    std::filesystem::create_directories(directory);
    std::ofstream(directory / "terminalrc") << "[Configuration]\nFontName=DejaVu Sans Mono 12\nMiscDefaultGeometry="
                                            << how.columns << "x" << how.rows << "\nMiscCursorBlinks="
                                            << (how.blink ? "TRUE" : "FALSE")
                                            << "\nMiscMenubarDefault=FALSE\nScrollingBar=TERMINAL_SCROLLBAR_NONE\n";
}

void add(std::vector<std::string>& arguments, std::initializer_list<std::string> more)
{
    arguments.insert(arguments.end(), more.begin(), more.end());
}

} // namespace

std::unique_ptr<Program> launch(Terminal terminal, ScratchDirectory const& scratch, Launch const& how)
{
    std::filesystem::path const& home = scratch.path();
    std::string const grid = std::to_string(how.columns) + "x" + std::to_string(how.rows);
    std::vector<std::string> arguments;
    std::vector<std::string> settings = commonSettings(scratch, how);
    switch (terminal) {
    case Terminal::halcyrune:
    case Terminal::halcyruneSoftware: {
        // These follow the common entries, how.settings included, so where a name occurs twice the
        // value from terminalSettings stays.
        std::vector<std::string> const own = terminalSettings(home, terminal == Terminal::halcyruneSoftware);
        settings.insert(settings.end(), own.begin(), own.end());
        writeConfiguration(home,
            "[font]\nfamily = \"DejaVu Sans Mono\"\nsize = 12\n[window]\ninitial_columns = " + std::to_string(how.columns)
                + "\ninitial_rows = " + std::to_string(how.rows) + "\n[cursor]\nblink = "
                + (how.blink ? "true" : "false") + "\n");
        arguments = {options().program};
        break;
    }
    case Terminal::xterm:
        arguments = {"xterm", "-fa", "DejaVu Sans Mono", "-fs", "12", "-geometry", grid, "-xrm",
            std::string("XTerm*cursorBlink: ") + (how.blink ? "true" : "false")};
        break;
    case Terminal::alacritty: {
        std::filesystem::path const file = home / "alacritty.yml";
        // The temporary stream closes at the end of the statement, so the file is complete before
        // the terminal starts.
        std::ofstream(file) << "window:\n  dimensions:\n    columns: " << how.columns << "\n    lines: " << how.rows
                            << "\nfont:\n  normal:\n    family: DejaVu Sans Mono\n  size: 12\n"
                            << "cursor:\n  blink_timeout: 0\n  style:\n    blinking: " << (how.blink ? "Always" : "Never")
                            << "\n";
        arguments = {"alacritty", "--config-file", file.string()};
        break;
    }
    case Terminal::kitty:
        // The c suffix gives the size in cells instead of pixels, and it counts only with
        // remember_window_size=no, as kitty would otherwise reuse its last size.
        arguments = {"kitty", "--config", "NONE", "-o", "font_family=DejaVu Sans Mono", "-o", "font_size=12", "-o",
            "initial_window_width=" + std::to_string(how.columns) + "c", "-o",
            "initial_window_height=" + std::to_string(how.rows) + "c", "-o", "remember_window_size=no", "-o",
            "confirm_os_window_close=0", "-o", "update_check_interval=0", "-o", "shell=/bin/sh", "-o",
            std::string("cursor_blink_interval=") + (how.blink ? "-1" : "0"), "-o", "cursor_stop_blinking_after=0"};
        break;
    case Terminal::st:
        // st's caret blinks only when a program asks (DECSCUSR), so an idle st never blinks.
        arguments = {"st", "-f", "DejaVu Sans Mono:size=12", "-g", grid};
        break;
    case Terminal::xfce4Terminal:
        // Without --disable-server the process started would hand the window to one already running (or
        // start one through D-Bus) and exit, leaving nothing of its own to measure. No session bus, so
        // that no service is started on the window's way up, and no accessibility bridge, as the program's
        // own GTK_A11Y=none.
        writeXfceConfiguration(home, how);
        add(settings, {"DBUS_SESSION_BUS_ADDRESS=disabled:", "NO_AT_BRIDGE=1", "GDK_BACKEND=x11"});
        arguments = {"xfce4-terminal", "--disable-server", "--geometry=" + grid, "--font=DejaVu Sans Mono 12",
            "--hide-menubar", "--hide-toolbar", "--hide-scrollbar"};
        break;
    case Terminal::urxvt:
        // Its scroll bar is on by default and the others show none.
        arguments = {"urxvt", "-fn", "xft:DejaVu Sans Mono:size=12", "-geometry", grid, "+sb",
            how.blink ? "-bc" : "+bc"};
        break;
    }
    // The command goes last, because the terminal takes all the words after the option as its own.
    // kitty needs no option: the first word that is not one starts the command. With "ls -l" under
    // st the list ends in -e, sh, -c, "ls -l", the last still one word, which sh splits itself.
    if (!how.command.empty()) {
        // xfce4-terminal's -e takes the command as one string to split; -x, like the others' -e, the words.
        if (terminal == Terminal::xfce4Terminal)
            arguments.push_back("-x");
        else if (terminal != Terminal::kitty)
            arguments.push_back("-e");
        add(arguments, {"sh", "-c", how.command});
    }
    return std::make_unique<Program>(arguments, settings, home / (nameOf(terminal) + ".log"));
}

// On a false return, whatever was already started stays in the members and ends with them; window
// is set only on success.
bool BenchWindow::open(benchmark::State& state, Terminal terminal, bool loaded, Launch const& how)
{
    if (!installed(state, terminal))
        return false;
    if (!display.open()) {
        state.SkipWithError("no display");
        return false;
    }
    load = std::make_unique<BusyLoad>(loadOf(loaded));
    program = launch(terminal, scratch, how);
    // The search goes by the pid that Program forked, so the terminal has to show the window from
    // that very process and not hand it to another.
    std::optional<Window> const found = display.windowOf(program->pid(), std::chrono::seconds(60));
    if (!found) {
        state.SkipWithError("the window did not appear");
        return false;
    }
    window = *found;
    return true;
}

BusyLoad::BusyLoad(int processes)
{
    for (int at = 0; at < processes; ++at) {
        pid_t const worker = fork();
        if (worker == 0) {
            // A harness that dies must not leave its load spinning.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            // The death signal comes only for a parent that dies after prctl. If the harness ended
            // between fork and prctl, the worker may already belong to process 1 and has to leave
            // by itself.
            if (getppid() == 1)
                _exit(0);
            // volatile makes each addition a real memory access, so the compiler cannot drop the
            // endless loop.
            volatile unsigned long spin = 0;
            for (;;)
                spin = spin + 1;
        }
        // A failed fork returns -1 and is left out, so the load can be smaller than asked for.
        // Kept in the list, -1 would make the destructor's kill signal every process it may reach.
        if (worker > 0)
            m_workers.push_back(worker);
    }
}

BusyLoad::~BusyLoad()
{
    // All are killed before the first is waited for, so none spins on while another is reaped.
    for (pid_t const worker : m_workers)
        kill(worker, SIGKILL);
    for (pid_t const worker : m_workers)
        waitpid(worker, nullptr, 0);
}

int defaultLoad()
{
    cpu_set_t cores;
    CPU_ZERO(&cores);
    int count = 1;
    if (sched_getaffinity(0, sizeof cores, &cores) == 0)
        count = CPU_COUNT(&cores);
    // Eight allowed cores give 6 processes; two cores, or the count of 1 kept when the affinity
    // cannot be read, give 1.
    return std::max(1, count - 2);
}

int loadOf(bool loaded)
{
    if (!loaded)
        return 0;
    // A negative load selects the default, while 0 is a real choice: a loaded run without busy
    // processes.
    return options().load >= 0 ? options().load : defaultLoad();
}

// Adds up the processes that /proc lists at this moment. One that has ended and been reaped no
// longer counts, so the sum can fall between two calls.
double groupCpuSeconds(pid_t group)
{
    double ticks = 0;
    for (auto const& entry : std::filesystem::directory_iterator("/proc")) {
        std::string const name = entry.path().filename().string();
        if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        std::string const stat = readFile(entry.path() / "stat");
        // The command name may itself hold spaces and parentheses, so the last one marks its end.
        // A process that ended since the directory was listed can read as empty text and is passed
        // over here.
        std::size_t const close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        // After the command's closing parenthesis: state, ppid, pgrp, …, utime (12th), stime (13th).
        std::istringstream fields(stat.substr(close + 2));
        std::vector<std::string> values;
        std::string value;
        while (values.size() < 13 && fields >> value)
            values.push_back(value);
        if (values.size() < 13 || std::stol(values[2]) != group)
            continue;
        ticks += std::stod(values[11]) + std::stod(values[12]);
    }
    // With 100 ticks a second, a utime of 150 and an stime of 50 come to 2 seconds.
    return ticks / double(sysconf(_SC_CLK_TCK));
}

Memory memoryOf(pid_t pid)
{
    Memory memory;
    std::istringstream lines(readFile("/proc/" + std::to_string(pid) + "/smaps_rollup"));
    std::string name;
    double kib = 0;
    std::string unit;
    // Each turn takes a line's first word, colon included, so "Pss:" does not match a longer name
    // such as "Pss_Anon:"; ignore then drops the rest of the line. An unreadable file yields no
    // words and leaves the sizes at 0. A value of 51200 kB becomes 50 MiB.
    while (lines >> name) {
        if (name == "Rss:" && lines >> kib >> unit)
            memory.rssMiB = kib / 1024;
        else if (name == "Pss:" && lines >> kib >> unit)
            memory.pssMiB = kib / 1024;
        else if (name == "Anonymous:" && lines >> kib >> unit)
            memory.anonymousMiB = kib / 1024;
        lines.ignore(1 << 20, '\n');
    }
    return memory;
}

std::string benchmarkName(char const* measure, Terminal terminal, bool loaded)
{
    return std::string(measure) + "/" + nameOf(terminal) + (loaded ? "/loaded" : "/quiet");
}

} // namespace WindowBench
