/*
 * Decides from a WalkContext whether a process tree walk is due and condenses the records of a
 * walk into WalkFindings. Neither function keeps state, so remembering the last walk's time, group
 * and count is up to the caller.
 */
#include "runtime/ProcessSampling.h"

#include <algorithm>

namespace Halcyrune::Runtime {

bool shouldWalkProcessTree(const WalkContext& context)
{
    if (context.cheapWalk)
        return true;
    // A walk 59 ticks ago is recent, one 60 ticks ago is not.
    const bool recent = static_cast<Ticks>(context.now - context.lastWalkTicks) < walkSpacingTicks;
    // A first walk, another group, a new name or a changed tree lifts the spacing. Several
    // foreground processes do not: a pipeline of three is walked again only after 60 ticks.
    const bool quiet = context.walkedOnce && context.foregroundGroup == context.walkGroup && !context.nameChanged
        && !context.treeChanged;
    if (recent && quiet)
        return false;
    // Children that come and go (a script's commands, a build's compilers) leave the tree quiet: they are
    // looked at once a second at most.
    return context.foregroundGroup == 0 || context.nameChanged || context.treeChanged || context.foregroundCount > 1
        || context.foregroundGroup != context.walkGroup || context.processNameEmpty || context.childrenMoved;
}

WalkFindings findingsOfWalk(std::span<const PAL::Process::Record> records, std::string_view selfName)
{
    using PAL::Process::ChainArguments;
    WalkFindings findings;
    findings.foregroundCount = static_cast<std::uint32_t>(
        std::count_if(records.begin(), records.end(), [](const auto& record) { return record.inForegroundGroup; }));
    if (const PAL::Process::Record* root = PAL::Process::sessionLeader(records)) {
        findings.shell = PAL::Process::shellCommandDisplayName(*PAL::Process::effectiveShellLeader(records));
        findings.terminalDevice = root->terminal;
    }
    findings.processName = PAL::Process::formatChain(records, ChainArguments::Names);
    // The whole chain has to equal selfName to be dropped, and the command line then stays empty
    // too.
    if (findings.processName.empty() || findings.processName == selfName)
        findings.processName.clear();
    else
        findings.commandLine = PAL::Process::formatChain(records, ChainArguments::WithArguments);
    findings.remoteTarget = PAL::Process::remoteTargetForChain(records);
    findings.tmuxControlChild = PAL::Process::isForegroundControlModeTmux(records);
    return findings;
}

} // namespace Halcyrune::Runtime
