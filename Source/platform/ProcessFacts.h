#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "platform/ProcessRecord.h"

namespace Halcyrune::PAL {

// The terminal settings of a pseudo-terminal as far as the input encoders and the parser need them.
struct LineDiscipline {
    bool echo = false;          // ECHO
    bool canonical = false;     // ICANON
    bool signals = false;       // ISIG
    bool flushOnSignal = false; // NOFLSH is clear
    std::optional<std::uint8_t> interrupt;
    std::optional<std::uint8_t> quit;
    std::optional<std::uint8_t> suspend;
    std::optional<std::uint8_t> erase;
};

// What the parser and the runtime may ask about the programs running in a pane.
class ProcessFacts {
public:
    virtual ~ProcessFacts() = default;

    // The kernel's name for the foreground program; empty when unknown.
    virtual std::string foregroundName() = 0;
    // True while the terminal's foreground is the shell (or cannot be known); false while a job runs.
    virtual bool foregroundIsShell() = 0;
    virtual std::optional<std::int32_t> foregroundProcessGroup() = 0;
    // Called when the process tree changes, on platforms that can tell; release frees the context.
    virtual void setTreeChangeNotifier(bool (*notify)(void* context), void* context,
                                       void (*release)(void* context)) = 0;
    virtual bool hasCheapProcessWalk() const { return false; }
    virtual bool deliversTreeEdges() const = 0;
    // The children of the foreground group's leader, in a form that changes when they do; for platforms
    // without tree edges, where a program that starts another in its own group is seen only this way.
    // Empty when there are none or they cannot be known.
    virtual std::string foregroundChildren() { return {}; }
    // Absent when the terminal's settings cannot be read.
    virtual std::optional<LineDiscipline> lineDiscipline() = 0;
    virtual void observeProcesses(std::span<const std::int32_t> pids) = 0;
    virtual std::string foregroundCurrentDirectory() = 0;
    // The terminal's name, as "3" for /dev/pts/3.
    virtual std::string ttyName() = 0;
    virtual bool hasRunningChild() = 0;
    // Fills records with the pane's process tree; returns how many.
    virtual std::int32_t gatherProcesses(std::span<Process::Record> records) = 0;
    // Signals a process group only when it belongs to the pane's own tree.
    virtual bool sendSignalToProcessGroup(std::int32_t group, std::int32_t signal) = 0;
};

} // namespace Halcyrune::PAL
