#pragma once

#include <cstdint>
#include <string>

namespace Halcyrune::PAL::Process {

enum RunState : std::uint8_t {
    runStateUnknown = 0,
    runStateRunning = 1,  // R
    runStateSleeping = 2, // S, D or I
    runStateStopped = 3,  // T or t
    runStateZombie = 4,   // Z
};

// One process of a pane's tree as read from /proc.
struct Record {
    std::int32_t pid = 0;
    std::int32_t parentPid = 0;
    std::int32_t processGroup = 0;
    // The basename of the first word of the command line, else the kernel's name for the process.
    std::string name;
    // The command line with its arguments joined by spaces (at most 8192 bytes), else name.
    std::string arguments;
    bool inForegroundGroup = false;
    bool isSessionLeader = false; // the root of the gathered tree: the pane's child
    std::string user;
    std::string terminal; // the pane's terminal name, as "3" for /dev/pts/3
    std::uint8_t state = runStateUnknown;
};

// Empties every text (keeping its storage) and zeroes every other field.
void resetRecord(Record& record);

} // namespace Halcyrune::PAL::Process
