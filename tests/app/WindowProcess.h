#pragma once

// The program with its window on the display the tests run under (`xvfb-run -a`): one process per
// record, its standard output and error in a log file, and what the X server says of its window.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace WindowProcess {

inline std::string slurp(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Polls until the condition holds; false when the deadline passes first.
inline bool waitUntil(const std::function<bool()>& condition, std::chrono::seconds deadline = std::chrono::seconds(60))
{
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// What a shell command prints, its last newline cut.
inline std::string commandOutput(const std::string& command)
{
    std::string text;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[512];
        while (const std::size_t count = fread(buffer, 1, sizeof buffer, pipe))
            text.append(buffer, count);
        pclose(pipe);
    }
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

// The colour of one pixel of the display, as ImageMagick names it ("srgb(21,23,28)").
inline std::string screenPixel(int x, int y)
{
    const std::string line = commandOutput("import -window root -crop 1x1+" + std::to_string(x) + "+"
                                           + std::to_string(y) + " +repage txt:- | tail -1");
    const std::size_t at = line.find("srgb(");
    return at == std::string::npos ? line : line.substr(at);
}

// One running window; the process is ended when the record goes. `settings` are "NAME=value" pairs
// set on top of the test environment.
class RunningWindow {
public:
    RunningWindow(const std::filesystem::path& home, const std::vector<std::string>& arguments,
                  const std::vector<std::string>& settings = {})
        : m_log(home / ("run-" + std::to_string(++s_runs) + ".log"))
    {
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(HALCYRUNE_EXECUTABLE));
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        m_child = fork();
        if (m_child == 0) {
            // Both streams append, so that neither writes over the other's lines.
            if (!freopen(m_log.c_str(), "w", stdout) || !freopen(m_log.c_str(), "a", stdout)
                || !freopen(m_log.c_str(), "a", stderr))
                _exit(126);
            setenv("HOME", home.c_str(), 1);
            setenv("XDG_CONFIG_HOME", home.c_str(), 1);
            setenv("SHELL", "/bin/sh", 1);
            setenv("GDK_BACKEND", "x11", 1);
            setenv("GSK_RENDERER", "cairo", 1);
            setenv("GTK_A11Y", "none", 1);
            setenv("FONTCONFIG_FILE", HALCYRUNE_TEST_FONTCONFIG_FILE, 1);
            unsetenv("APPIMAGE");
            for (const std::string& setting : settings) {
                const std::size_t equals = setting.find('=');
                setenv(setting.substr(0, equals).c_str(), setting.substr(equals + 1).c_str(), 1);
            }
            execv(HALCYRUNE_EXECUTABLE, argv.data());
            _exit(127);
        }
    }
    ~RunningWindow()
    {
        if (m_child <= 0)
            return;
        kill(m_child, SIGTERM);
        int status = 0;
        waitpid(m_child, &status, 0);
    }
    RunningWindow(const RunningWindow&) = delete;
    RunningWindow& operator=(const RunningWindow&) = delete;

    bool running() const { return m_child > 0 && waitpid(m_child, nullptr, WNOHANG) == 0; }
    pid_t pid() const { return m_child; }
    // Standard output and error so far.
    std::string log() const { return slurp(m_log); }

    // The X window's id; empty until it is visible.
    std::string windowId() const
    {
        return commandOutput("xdotool search --onlyvisible --pid " + std::to_string(m_child) + " 2>/dev/null | head -1");
    }

private:
    pid_t m_child = -1;
    std::filesystem::path m_log;
    static inline int s_runs = 0;
};

} // namespace WindowProcess
