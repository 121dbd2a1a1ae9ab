#pragma once

// The terminal's recorded sessions (tests/vt/recorded), each fed into a fresh terminal of its size.

#include "osc/Dispatch.h"
#include "vt/TestTerminal.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace Halcyrune::ProtocolTest {

inline std::string recordedFileBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Calls visit(name, terminal) after each session's input; returns how many sessions there were.
template<typename Visit>
int forEachRecordedSession(Visit&& visit)
{
    int sessions = 0;
    for (const auto& entry : std::filesystem::directory_iterator(HALCYRUNE_RECORDED_SESSIONS_DIR)) {
        if (!entry.is_directory())
            continue;
        int rows = 24, columns = 80;
        std::istringstream meta(recordedFileBytes(entry.path() / "case.txt"));
        for (std::string line; std::getline(meta, line);) {
            std::istringstream words(line);
            std::string key;
            if (words >> key && key == "size")
                words >> rows >> columns;
        }
        Testing::TestTerminal t(OSC::services(), rows, columns);
        t.feed(recordedFileBytes(entry.path() / "input.bin"));
        visit(entry.path().filename().string(), *t);
        ++sessions;
    }
    return sessions;
}

} // namespace Halcyrune::ProtocolTest
