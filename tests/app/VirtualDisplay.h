#pragma once

// An X server of a test's own, so that no other test's window takes its keyboard focus or its
// clipboard. Xvfb picks a free display number and reports it.

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

// An X server for one test, found through the display number it reports.
class VirtualDisplay {
public:
    VirtualDisplay()
    {
        int pipeEnds[2];
        if (pipe(pipeEnds) != 0)
            return;
        m_server = fork();
        if (m_server == 0) {
            close(pipeEnds[0]);
            const std::string fd = std::to_string(pipeEnds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        close(pipeEnds[1]);
        char digits[16] = {};
        std::size_t used = 0;
        while (used < sizeof digits - 1) {
            const ssize_t count = read(pipeEnds[0], digits + used, 1);
            if (count <= 0 || digits[used] == '\n')
                break;
            ++used;
        }
        close(pipeEnds[0]);
        digits[used] = 0;
        if (used > 0) {
            m_name = ":";
            m_name.append(digits, used);
        }
    }
    ~VirtualDisplay()
    {
        if (m_server > 0) {
            kill(m_server, SIGTERM);
            waitpid(m_server, nullptr, 0);
        }
    }
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    const std::string& name() const { return m_name; }

    // Points this process, and the programs it starts, at this server.
    void makeCurrent() const { setenv("DISPLAY", m_name.c_str(), 1); }

private:
    pid_t m_server = -1;
    std::string m_name;
};

