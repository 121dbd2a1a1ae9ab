#pragma once

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <poll.h>
#include <string>
#include <string_view>
#include <thread>
#include <unistd.h>
#include <vector>

#include "ByteSpans.h"
#include "platform/PTYStream.h"

namespace PTYTest {

using namespace Halcyrune::PAL;
using namespace std::chrono_literals;

using PlatformTesting::bytesOf;

// Spawns without a login record; tests of login records call openPTY themselves.
inline std::unique_ptr<PTYStream> spawn(std::vector<std::string> arguments, PTYLaunchOptions options = {})
{
    options.skipLoginRecord = 1;
    return openPTY(arguments, options);
}

// Polls until the condition holds or the deadline passes; returns the last answer.
inline bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds deadline = 10s)
{
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return condition();
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

inline bool waitReadable(int descriptor, int milliseconds)
{
    pollfd entry{descriptor, POLLIN, 0};
    return ::poll(&entry, 1, milliseconds) > 0;
}

// Reads the stream into text until `done` says so, the stream ends, or the deadline passes.
inline std::string readUntil(PTYStream& stream, const std::function<bool(const std::string&)>& done,
                             std::chrono::milliseconds deadline = 10s)
{
    std::string text;
    const auto end = std::chrono::steady_clock::now() + deadline;
    std::uint8_t buffer[4096];
    while (!done(text) && std::chrono::steady_clock::now() < end) {
        if (!waitReadable(stream.fileDescriptor(), 20))
            continue;
        const std::int32_t count = stream.read(buffer);
        if (count > 0)
            text.append(buffer, buffer + count);
        else if (count == streamEnded || count == streamClosed || count == streamError)
            break;
    }
    return text;
}

inline std::string readUntilContains(PTYStream& stream, std::string_view marker)
{
    return readUntil(stream, [&](const std::string& text) { return text.find(marker) != std::string::npos; });
}

inline std::string readToEnd(PTYStream& stream)
{
    return readUntil(stream, [](const std::string&) { return false; });
}

inline ChildExit waitForExit(PTYStream& stream)
{
    waitUntil([&] {
        pollChildExit(*stream.child);
        return stream.childExit().exited;
    });
    return stream.childExit();
}

// The state letter of a process from /proc, or 0 when it no longer exists.
inline char processState(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() ? 0 : text[close + 2];
}

inline bool processGone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

inline bool processDead(pid_t pid)
{
    const char state = processState(pid);
    return state == 0 || state == 'Z' || state == 'X';
}

// The lines of the text with the terminal's CR LF endings split off.
inline std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::string line;
    for (const char c : text) {
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else if (c != '\r') {
            line += c;
        }
    }
    if (!line.empty())
        lines.push_back(line);
    return lines;
}

} // namespace PTYTest
