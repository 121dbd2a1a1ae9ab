/*
 * Reads the foreground process group, name and directory through m_facts, walks the process tree
 * when needed, and carries the results into the terminal and processState. A drain pass enters
 * through sampleAtPassEnd; the two OffDrain methods do the same work between passes.
 * readForeground has to run before showForeground and sampleProcessState, which use the group and
 * directory it stores. Terminal changes are made under the HostLock and processState is guarded by
 * processStateMutex; where both are held, the HostLock is taken first.
 */
#include "runtime/TerminalRuntime.h"

#include "platform/Clock.h"
#include "platform/ProcessChain.h"
#include "platform/ProcessFacts.h"
#include "osc/ShellIntegration.h"
#include "osc/WorkingDirectory.h"
#include "runtime/ProcessSampling.h"
#include "runtime/TerminalAccess.h"
#include "vt/Terminal.h"

#include <algorithm>

// Sampling the child's processes: the foreground group, name and directory at the end of a pass,
// and a walk of the process tree when something suggests that it changed.

namespace Halcyrune::Runtime {

namespace {

// A later pass this soon after a sample leaves the foreground alone unless its group moved: a pass ends
// at every typed key's echo and during a flood every few milliseconds, and a sample reads several files
// of /proc. A change that keeps the group (a `cd`, a program started in the group in front) is seen by
// the first pass a quarter of a second on, or by the samples taken once the output rests.
constexpr Ticks passSampleSpacingTicks = 15; // a quarter of a second
constexpr std::uint32_t idleSampleMilliseconds = 1000;

// Compares length and order too, so the same processes listed in another order count as a change.
bool sameRecords(const std::vector<PAL::Process::Record>& a, std::span<const PAL::Process::Record> b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
        return x.pid == y.pid && x.parentPid == y.parentPid && x.processGroup == y.processGroup && x.name == y.name
            && x.arguments == y.arguments && x.inForegroundGroup == y.inForegroundGroup
            && x.isSessionLeader == y.isSessionLeader && x.user == y.user && x.terminal == y.terminal
            && x.state == y.state;
    });
}

} // namespace

// True also guarantees that processTreeSignal is not null, which sampleProcessState relies on when
// it takes the changed flag.
bool TerminalRuntime::signalActive() const
{
    return processTreeSignal && processTreeSignal->active.load();
}

// The counterpart of directorySampleMilliseconds: at most one of the two is non-zero. Without tree
// edges nothing announces a new process, so the tree has to be looked at each second.
std::uint32_t TerminalRuntime::walkFallbackMilliseconds() const
{
    if (!m_facts || !signalActive())
        return 0;
    return m_facts->deliversTreeEdges() ? 0 : idleSampleMilliseconds;
}

// With tree edges a walk needs no timer, but a shell's `cd` starts no process and so makes no
// edge; the directory is polled until the shell reports one itself.
std::uint32_t TerminalRuntime::directorySampleMilliseconds() const
{
    if (!m_facts || !signalActive())
        return 0;
    // The parser writes the reported directory on this same thread.
    if (m_terminal && !m_terminal->reportedDirectory.empty())
        return 0;
    return m_facts->deliversTreeEdges() ? idleSampleMilliseconds : 0;
}

TerminalRuntime::ForegroundReading TerminalRuntime::readForeground()
{
    ForegroundReading reading;
    // Saved before the line below it overwrites the flag: showForeground needs both values to see
    // the shell come back to the front.
    reading.wasShell = foregroundIsShell;
    foregroundGroup = m_facts->foregroundProcessGroup().value_or(0);
    foregroundIsShell = m_facts->foregroundIsShell();
    std::string directory = m_facts->foregroundCurrentDirectory();
    // An empty reading keeps the last known directory. newDirectory is set only on a change, so
    // reading /a twice gives it once.
    if (!directory.empty() && directory != sampledDirectory) {
        sampledDirectory = directory;
        reading.newDirectory = std::move(directory);
    }
    return reading;
}

// Gives none when the pass closed the child or no sample is due. Mouse tracking asks for a sample
// at the end of each pass, even while the signal is inactive.
std::optional<TerminalRuntime::ForegroundReading> TerminalRuntime::takePassSample(const DrainOutcome& outcome)
{
    const bool active = signalActive();
    if (outcome.closed || !m_facts || (!active && !mouseTracking))
        return std::nullopt;
    const Ticks now = ticksNow();
    // After a sample at tick 100, a pass at 110 is due only if the group moved, and one at 115 is
    // due anyway. The group is looked up last, so it costs a read only when the cheaper tests have
    // failed.
    const bool due = mouseTracking
        || (active
            && (!sampledOnce || static_cast<Ticks>(now - lastSampleTicks) >= passSampleSpacingTicks
                || m_facts->foregroundProcessGroup().value_or(0) != foregroundGroup));
    if (!due)
        return std::nullopt;
    ForegroundReading reading = readForeground();
    sampleProcessState();
    lastSampleTicks = now;
    sampledOnce = true;
    return reading;
}

// The caller holds the HostLock and has checked m_terminal. The directory passed on is a view into
// the reading, which therefore has to outlive the call.
ReportedTextExpiry TerminalRuntime::showForeground(const ForegroundReading& reading)
{
    Terminal& terminal = *m_terminal;
    if (foregroundIsShell && !reading.wasShell)
        OSC::foregroundReturnedToShell(terminal);
    std::optional<std::string_view> directory;
    if (reading.newDirectory)
        directory = *reading.newDirectory;
    return expireReportedTexts(terminal, foregroundGroup, directory);
}

void TerminalRuntime::settleReportedTexts(const std::optional<ForegroundReading>& reading)
{
    if (reading) {
        markExpiry(*m_terminal, showForeground(*reading));
        return;
    }
    // No sample: a text reported in this pass still learns which program it belongs to.
    if (m_facts && signalActive() && reportedTextAwaitsGroup(*m_terminal))
        recordReportedTextGroups(*m_terminal, m_facts->foregroundProcessGroup().value_or(0));
}

bool TerminalRuntime::sampleAtPassEnd(DrainHost& host, const DrainOutcome& outcome)
{
    // Sampled before the HostLock is taken, so that the reads of process files do not hold up
    // whoever waits for the lock.
    const std::optional<ForegroundReading> reading = takePassSample(outcome);
    if (m_terminal) {
        HostLock lock(host);
        settleReportedTexts(reading);
    }
    return reading.has_value();
}

// Reads the terminal, so the caller holds the HostLock. True only when the host differs from the
// last one noted, which tells the caller that the facts changed.
bool TerminalRuntime::noteReportedHost()
{
    const std::string_view host = reportedHostOf(*m_terminal);
    std::lock_guard lock(processStateMutex);
    if (reportedHost == host)
        return false;
    reportedHost.assign(host);
    processState.reportedHost = reportedHost;
    return true;
}

DrainOutcome TerminalRuntime::sampleProcessStateOffDrain(DrainHost& host)
{
    DrainOutcome outcome;
    if (!m_facts || !signalActive())
        return outcome;
    const ForegroundReading reading = readForeground();
    if (m_terminal) {
        HostLock lock(host);
        Terminal& terminal = *m_terminal;
        // Judged against the group that readForeground has just stored, so it cannot come before
        // that call.
        const bool trackingOff =
            TerminalAccess::retireStaleTracking(terminal, mouseOwnerGroup, foregroundGroup, foregroundIsShell);
        if (trackingOff)
            mouseTracking = false;
        outcome.factsChanged = trackingOff;
        const ReportedTextExpiry expiry = showForeground(reading);
        outcome.directoryChanged = expiry.directoryChanged || expiry.hostDropped;
        if (expiry.labelsDropped) {
            outcome.titleChanged = true;
            ++titleGeneration;
            takeTitleMark(terminal);
        }
        if (outcome.directoryChanged) {
            takeDirectoryMark(terminal);
            if (noteReportedHost())
                outcome.factsChanged = true;
        }
        // Published before the event below is emitted, so that a listener who reacts to the event
        // finds the new state. The event itself waits until the HostLock is released.
        if (outcome.directoryChanged || outcome.titleChanged || trackingOff)
            publishFullSnapshot();
    }
    if (outcome.directoryChanged)
        emit(EventKind::directoryChanged, 0);
    sampleProcessState();
    // factsDirty is fresh only after sampleProcessState; the "or" keeps a change already found
    // above.
    outcome.factsChanged = outcome.factsChanged || factsDirty;
    // Shared with takePassSample: a pass in the next 15 ticks samples again only for a moved group
    // or mouse tracking.
    lastSampleTicks = ticksNow();
    sampledOnce = true;
    return outcome;
}

DrainOutcome TerminalRuntime::sampleCurrentDirectoryOffDrain(DrainHost& host)
{
    DrainOutcome outcome;
    if (!m_facts || !signalActive())
        return outcome;
    const std::string directory = m_facts->foregroundCurrentDirectory();
    if (directory.empty() || directory == sampledDirectory)
        return outcome;
    if (m_terminal) {
        HostLock lock(host);
        // Stored only when there is a terminal to show it; without one the same directory still
        // counts as new at the next call.
        sampledDirectory = directory;
        {
            // Straight into the state: a directory alone is not a sample, so the change count stays.
            std::lock_guard stateLock(processStateMutex);
            processState.workingDirectory = directory;
        }
        outcome.directoryChanged = OSC::setSampledDirectoryString(*m_terminal, directory);
        if (outcome.directoryChanged) {
            takeDirectoryMark(*m_terminal);
            publishFullSnapshot();
        }
    }
    if (outcome.directoryChanged)
        emit(EventKind::directoryChanged, 0);
    return outcome;
}

void TerminalRuntime::sampleProcessState()
{
    // Cleared first, so that the early return below reports no change left over from an earlier
    // sample.
    factsDirty = false;
    if (!m_facts || !signalActive())
        return;

    std::string name = m_facts->foregroundName();
    // A forked child carries the host's own name until it executes its program; such a name is
    // treated as none.
    if (name == PAL::Process::hostProcessName())
        name.clear();
    const bool nameChanged = name != foregroundName;
    foregroundName = name;

    Session::ProcessEvent event;
    event.kind = Session::ProcessEventKind::foregroundSample;
    // A negative group becomes 0 here; a bare cast would turn -1 into 4294967295.
    event.processGroup = static_cast<std::uint32_t>(std::max(foregroundGroup, 0));
    event.foregroundName = name;
    event.workingDirectory = sampledDirectory;
    event.ticks = ticksNow();
    std::string stateProcessName;
    {
        // Starts the event from the last known values, so that a sample without a walk hands them
        // back unchanged and does not look like a change below.
        std::lock_guard lock(processStateMutex);
        event.processName = processState.processName;
        event.commandLine = processState.commandLine;
        event.remoteTarget = processState.remoteTarget;
        stateProcessName = processState.processName;
    }

    // Without tree edges, a program that starts another in its own group (`sh -c "cd dir && make"`)
    // moves neither the group nor the leader's name: the leader's children tell that the tree moved.
    if (!m_facts->deliversTreeEdges()) {
        std::string children = m_facts->foregroundChildren();
        // Sticks until a walk clears it, so a move seen while no walk is allowed is not lost.
        childrenMoved = childrenMoved || children != foregroundChildren;
        foregroundChildren = std::move(children);
    }
    // Read and cleared in one step: a change signalled after this stays set for the next sample.
    const bool treeChanged = processTreeSignal->changed.exchange(false);
    WalkContext context;
    context.cheapWalk = m_facts->hasCheapProcessWalk();
    context.walkedOnce = walkedOnce;
    context.now = event.ticks;
    context.lastWalkTicks = lastWalkTicks;
    context.foregroundGroup = event.processGroup;
    context.walkGroup = walkGroup;
    context.foregroundCount = foregroundCount;
    context.nameChanged = nameChanged;
    context.treeChanged = treeChanged;
    context.childrenMoved = childrenMoved;
    context.processNameEmpty = stateProcessName.empty();

    std::vector<PAL::Process::Record> records;
    std::optional<WalkFindings> findings;
    if (shouldWalkProcessTree(context)) {
        // Noted before the records are gathered, so a walk that finds nothing still counts as the
        // latest one.
        walkedOnce = true;
        childrenMoved = false;
        lastWalkTicks = event.ticks;
        records.resize(walkRecordLimit);
        const std::int32_t count = m_facts->gatherProcesses(records);
        // A count of -1 leaves no records and one above the limit is cut to it. With no records,
        // findings stays unset and the results of the previous walk stand.
        records.resize(static_cast<std::size_t>(std::clamp<std::int32_t>(count, 0, walkRecordLimit)));
        if (!records.empty()) {
            std::vector<std::int32_t> pids;
            pids.reserve(records.size());
            for (const auto& record : records)
                pids.push_back(record.pid);
            m_facts->observeProcesses(pids);
            findings = findingsOfWalk(records, PAL::Process::hostProcessName());
            foregroundCount = findings->foregroundCount;
            // Remembers which group the findings describe; the next WalkContext carries it beside
            // the current group.
            walkGroup = event.processGroup;
            tmuxControlChild = findings->tmuxControlChild;
            event.processName = findings->processName;
            event.commandLine = findings->commandLine;
            event.remoteTarget = findings->remoteTarget;
        }
    }

    {
        std::lock_guard lock(processStateMutex);
        // Refers to the new shell after a successful walk, else to the stored one, which then
        // compares equal to itself. The comparison has to precede the assignments below, which
        // overwrite the old values.
        const std::string& shell = findings ? findings->shell : shellCommand;
        bool dirty = event.processName != processState.processName || event.commandLine != processState.commandLine
            || foregroundIsShell != shellInFront || shell != shellCommand;
        shellInFront = foregroundIsShell;
        if (findings) {
            shellCommand = findings->shell;
            terminalDevice = findings->terminalDevice;
            // Compared before the move below empties records.
            if (!sameRecords(processList, records))
                dirty = true;
            processList = std::move(records);
        }
        // Applied last, because the test for dirty needs the old processState.
        Session::applyProcessEvent(processState, event);
        factsDirty = dirty;
    }
    // Called for each sample, with or without a walk, after the mutex is released.
    noteForegroundGroup(event.processGroup, foregroundIsShell, PAL::monotonicMicros());
}

} // namespace Halcyrune::Runtime
