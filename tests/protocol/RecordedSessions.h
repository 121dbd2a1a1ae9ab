#pragma once

// The terminal's recorded sessions (tests/vt/recorded): each case's name, its screen size from its
// case.txt ("size rows columns", 24 x 80 when absent) and its host output.

#include "osc/Dispatch.h"
#include "vt/TestTerminal.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace Halcyrune::ProtocolTest {

struct RecordedSession {
    std::string name;
    int rows = 24;
    int columns = 80;
    std::string input;
};

inline std::string recordedFileBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::vector<RecordedSession> recordedSessions()
{
    std::vector<RecordedSession> sessions;
    for (const auto& entry : std::filesystem::directory_iterator(HALCYRUNE_RECORDED_SESSIONS_DIR)) {
        if (!entry.is_directory())
            continue;
        RecordedSession session;
        session.name = entry.path().filename().string();
        std::istringstream meta(recordedFileBytes(entry.path() / "case.txt"));
        for (std::string line; std::getline(meta, line);) {
            std::istringstream words(line);
            std::string key;
            if (words >> key && key == "size")
                words >> session.rows >> session.columns;
        }
        session.input = recordedFileBytes(entry.path() / "input.bin");
        sessions.push_back(std::move(session));
    }
    return sessions;
}

// Calls visit(name, terminal) after each session's input, fed into a fresh terminal of its size; returns
// how many sessions there were.
template<typename Visit>
int forEachRecordedSession(Visit&& visit)
{
    int count = 0;
    for (const RecordedSession& session : recordedSessions()) {
        Testing::TestTerminal t(OSC::services(), session.rows, session.columns);
        t.feed(session.input);
        visit(session.name, *t);
        ++count;
    }
    return count;
}

} // namespace Halcyrune::ProtocolTest
