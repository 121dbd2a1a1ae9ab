/*
 * Answers questions about what runs on a pseudo-terminal by combining the terminal's foreground
 * process group with process probes. The session leader is the fallback when the group yields
 * nothing, and also the root of the process tree that is listed. Deciding whether the shell is
 * merely idle goes from cheap checks to a group listing, and stops at the first firm answer. The
 * login shell's pid is the one result remembered here between calls.
 */
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <new>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include "platform/ProcessProbes.h"
#include "platform/PTYStream.h"

namespace Halcyrune::PAL {

namespace {

bool isShell(std::int32_t shell, std::int32_t pid) { return shell > 0 && pid == shell; }

// A running program that can be interrupted, or that the shell started, is a job.
bool leaderMakesItAJob(std::int32_t shell, const std::optional<Process::GroupMember>& groupLeader)
{
    return groupLeader && !groupLeader->isZombie && groupLeader->hasExecuted
        && (!groupLeader->ignoresInterrupt || isShell(shell, groupLeader->parentPid));
}

} // namespace

// True only when nothing in the group looks like a job. With shell 100, a live, executed member
// whose parent is 100 makes it a job; one with another parent counts as shell only if it ignores
// interrupts.
bool foregroundGroupCountsAsShell(std::int32_t shell, const std::optional<Process::GroupMember>& groupLeader,
                                  std::span<const Process::GroupMember> members, GroupMemberCount listing)
{
    if (leaderMakesItAJob(shell, groupLeader))
        return false;
    // A failed or oversized listing cannot prove that no job runs, so the answer leans towards a
    // job.
    if (!listing.ok || listing.count > maximumShellGroupMembers)
        return false;
    const std::size_t listed = std::min<std::size_t>(listing.count, members.size());
    for (const Process::GroupMember& member : members.first(listed)) {
        // Zombies no longer run, and a member that has not executed a program is no evidence of a
        // job yet.
        if (member.isZombie || !member.hasExecuted)
            continue;
        if (isShell(shell, member.parentPid))
            return false;
        if (!member.ignoresInterrupt)
            return false;
    }
    return true;
}

// Prefers the recorded child. Once its pid has been cleared, the terminal is asked for its
// session, and 0 means there is none.
std::int32_t PTYStream::sessionLeaderPid() const
{
    const std::int32_t pid = child->pid.load();
    if (pid > 0)
        return pid;
    const pid_t session = ::tcgetsid(descriptor.descriptor);
    return session > 0 ? session : 0;
}

std::optional<std::int32_t> PTYStream::foregroundProcessGroup()
{
    if (!descriptor.isValid())
        return std::nullopt;
    const pid_t group = ::tcgetpgrp(descriptor.descriptor);
    return group > 0 ? std::optional<std::int32_t>(group) : std::nullopt;
}

std::string PTYStream::foregroundFact(std::string (*reader)(std::int32_t pid))
{
    if (!descriptor.isValid())
        return {};
    const pid_t group = ::tcgetpgrp(descriptor.descriptor);
    // A group's id is the pid of its leader, so it can be given to a reader that expects a pid. If
    // that leader is gone while others of its group live on, the fact can come back empty and the
    // session leader is asked instead.
    if (group > 0) {
        std::string fact = reader(group);
        if (!fact.empty())
            return fact;
    }
    return reader(sessionLeaderPid());
}

std::string PTYStream::foregroundName() { return foregroundFact(&processExecutableName); }

std::string PTYStream::foregroundCurrentDirectory() { return foregroundFact(&processCurrentDirectory); }

std::string PTYStream::foregroundChildren()
{
    if (!descriptor.isValid())
        return {};
    const pid_t group = ::tcgetpgrp(descriptor.descriptor);
    return childProcessList(group > 0 ? group : sessionLeaderPid());
}

std::string PTYStream::ttyName()
{
    char path[128];
    if (!descriptor.isValid() || ::ptsname_r(descriptor.descriptor, path, sizeof path) != 0)
        return {};
    const std::string_view text = path;
    // "/dev/pts/3" gives "3". Without a slash, rfind returns npos, and adding 1 wraps to 0, which
    // keeps the whole text.
    return std::string(text.substr(text.rfind('/') + 1));
}

bool PTYStream::hasRunningChild()
{
    if (!descriptor.isValid() || isReaped())
        return false;
    return !childGone();
}

bool PTYStream::foregroundIsShell()
{
    // With no terminal or no living child there is no job to report, so these cases count as
    // shell. childGone also collects the exit status if the child has just ended.
    if (!descriptor.isValid() || isReaped() || childGone())
        return true;
    const pid_t foreground = ::tcgetpgrp(descriptor.descriptor);
    if (foreground <= 0)
        return true;
    const std::int32_t leader = sessionLeaderPid();
    if (foreground == leader)
        return true;

    // A session leader named "login" stands between the terminal and the user's shell; the shell
    // behind it is found once and remembered.
    std::int32_t shell = loginShellChild.load();
    if (shell <= 0 && leader > 0) {
        shell = leader;
        if (processExecutableName(leader) == "login") {
            // If login has no child yet, nothing is stored; the leader stands in for this call and
            // the next one looks again.
            if (const std::int32_t behind = firstChildProcess(leader); behind != 0) {
                loginShellChild = behind;
                shell = behind;
            }
        }
    }
    if (shell > 0 && foreground == shell)
        return true;

    const auto groupLeader = readGroupMember(foreground, 0);
    // The group's leader alone decides the common case, without listing all of /proc.
    if (leaderMakesItAJob(shell, groupLeader))
        return false;
    Process::GroupMember members[maximumShellGroupMembers];
    const GroupMemberCount listing = processGroupMembers(foreground, members);
    return foregroundGroupCountsAsShell(shell, groupLeader, members, listing);
}

void PTYStream::setTreeChangeNotifier(bool (*)(void*), void* context, void (*release)(void*))
{
    // This platform reports no tree changes; the context is not kept.
    if (release)
        release(context);
}

std::int32_t PTYStream::gatherProcesses(std::span<Process::Record> records)
{
    if (records.empty() || !descriptor.isValid())
        return 0;
    const std::int32_t root = sessionLeaderPid();
    if (root <= 0)
        return 0;
    return gatherSubtree(root, ::tcgetpgrp(descriptor.descriptor), ttyName(), records);
}

bool PTYStream::sendSignalToProcessGroup(std::int32_t group, std::int32_t signal)
{
    // Group 0 would mean our own process group and 1 could reach far beyond this terminal, while
    // signal 0 only probes.
    if (signal < 1 || group < 2)
        return false;
    std::vector<Process::Record> records(256);
    // The group must appear among the processes gathered under this terminal's session leader, so
    // a stale or foreign group id is refused. A count of 0 leaves an empty range and sends
    // nothing.
    const std::int32_t count = gatherProcesses(records);
    const bool ours = std::any_of(records.begin(), records.begin() + count,
                                  [&](const Process::Record& record) { return record.processGroup == group; });
    return ours && ::killpg(group, signal) == 0;
}

} // namespace Halcyrune::PAL
