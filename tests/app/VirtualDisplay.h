#pragma once

// An X server of a test's own, so that no other test's window takes its keyboard focus or its
// clipboard.

#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

// An X server for one test. Left to pick its own number, Xvfb takes the lowest free one, which is the
// one a server of a test that has just ended gives up: while that server is still going away, a client of
// the new one can reach the old one's socket and lose its connection. So the number is chosen here, far
// from the ones other tests have just used, and the server reports on the pipe once it accepts clients.
class VirtualDisplay {
public:
    VirtualDisplay()
    {
        unsigned const seed = static_cast<unsigned>(getpid()) * 2654435761u;
        for (unsigned attempt = 0; attempt < 32 && m_name.empty(); ++attempt)
            start(100 + (seed + attempt * 7919u) % 30000u);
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
    // Starts Xvfb on display `number`; the name stays empty when that number is taken.
    void start(unsigned number)
    {
        int pipeEnds[2];
        if (pipe(pipeEnds) != 0)
            return;
        const std::string display = ":" + std::to_string(number);
        const pid_t parent = getpid();
        m_server = fork();
        if (m_server == 0) {
            // The server ends with the test even when the test dies: left behind, it would keep the test's
            // output open, and the harness would wait for it instead of reporting the failure.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() != parent)
                _exit(127);
            close(pipeEnds[0]);
            const std::string fd = std::to_string(pipeEnds[1]);
            // Without -noreset the server resets each time its last client leaves: a test that asks the
            // server (xdotool) while its window is still starting leaves it resetting again and again, and
            // the window, connecting in the middle of one, cannot open the display.
            execlp("Xvfb", "Xvfb", display.c_str(), "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24",
                   "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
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
        if (used > 0) {
            m_name = ":";
            m_name.append(digits, used);
        } else if (m_server > 0) {
            waitpid(m_server, nullptr, 0);
            m_server = -1;
        }
    }

    pid_t m_server = -1;
    std::string m_name;
};

