#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/ProcessRecord.h"

// Facts about processes read afresh from /proc at every call.
namespace Halcyrune::PAL {

namespace Process {

// One member of a process group.
struct GroupMember {
    std::int32_t pid = 0;
    std::int32_t parentPid = 0;
    bool hasExecuted = false; // no longer a fork that has not executed a program (PF_FORKNOEXEC clear)
    bool ignoresInterrupt = false;
    bool isZombie = false;
};

} // namespace Process

struct PTYProcessSnapshot {
    std::int32_t parentPid = 0;
    std::int32_t processGroup = 0;
    std::uint64_t startTime = 0; // clock ticks after boot
    std::uint64_t reserved = 0;  // always 0 here
    bool ok = false;
};

struct GroupMemberCount {
    std::uint64_t count = 0; // all members found, also those that did not fit
    bool ok = false;
};

struct StatusInterrupt {
    bool found = false;
    bool ignoresInterrupt = false;
};

// The kernel's name for the process (its "comm"); empty when unknown.
std::string processExecutableName(std::int32_t pid);
std::string processCurrentDirectory(std::int32_t pid);
// The first child the kernel lists for the process, 0 when none.
std::int32_t firstChildProcess(std::int32_t pid);
// The kernel's list of the process's children, as it gives it ("12 15 "); empty when none or unknown.
std::string childProcessList(std::int32_t pid);
// Absent for pid 0 or less and when the stat file cannot be read or parsed.
std::optional<Process::GroupMember> processGroupMember(std::int32_t pid);
std::optional<Process::GroupMember> readGroupMember(std::int32_t pid, std::int32_t group);
GroupMemberCount processGroupMembers(std::int32_t group, std::span<Process::GroupMember> members);
// root and its descendants, with their names, command lines, owners and states.
std::int32_t gatherSubtree(std::int32_t root, std::int32_t foregroundGroup, std::string_view terminal,
                           std::span<Process::Record> records);
PTYProcessSnapshot ptyProcessSnapshot(std::int32_t pid);
// Reads the SigIgn mask of a "status" text.
StatusInterrupt parseStatusIgnoresInterrupt(std::string_view text);

// Whether a foreground group that is neither the session leader's nor the shell's still counts as
// the shell: it holds only zombies, forks that have not executed yet, or programs that ignore
// SIGINT and were not started by the shell. groupLeader is the member whose pid is the group's id;
// members are the first of those listed (at most 32 are looked at).
inline constexpr std::size_t maximumShellGroupMembers = 32;
bool foregroundGroupCountsAsShell(std::int32_t shell, const std::optional<Process::GroupMember>& groupLeader,
                                  std::span<const Process::GroupMember> members, GroupMemberCount listing);

// "/proc/<pid>/<suffix>", at most 63 bytes; with an empty suffix the process's directory.
std::string_view procPath(char (&buffer)[64], std::int32_t pid, std::string_view suffix);

// The part of a "stat" text after the ")" that ends the process name (which may itself hold
// spaces and parentheses), split into fields; field 0 is the state letter.
struct StatFields {
    static constexpr std::size_t maximumFields = 24;
    std::string_view fields[maximumFields];
    std::size_t count = 0;
};
StatFields splitStatFields(std::string_view stat);

} // namespace Halcyrune::PAL
