#include "runtime/TerminalRuntime.h"

#include "platform/PTYStream.h"

// What the runtime knows of its pane for the pane facts: the foreground, the chain of programs, the
// shell and device, and how the child ended.

namespace Halcyrune::Runtime {

namespace {

void copyIfDifferent(std::string& target, std::string_view text)
{
    if (target != text)
        target.assign(text);
}

} // namespace

void TerminalRuntime::updatePaneHostFacts(Protocol::Sync::PaneHostFacts& facts) const
{
    const bool exited = exitNoted.load();
    Protocol::Sync::ExitRecord exit;
    exit.exited = exited ? 1 : 0;
    if (exited && m_pty) {
        // The collected status tells an ordinary exit from a signal; both stay 0 until the child is
        // reaped, which may trail the end of its output by a moment.
        m_pty->hasRunningChild();
        const PAL::ChildExit child = m_pty->childExit();
        if (child.exited || child.signaled) {
            exit.detail = child.signaled ? 2 : 1;
            exit.code = child.exitCode;
        }
    }

    std::lock_guard lock(processStateMutex);
    const std::uint32_t group = exited ? 0 : processState.processGroup;
    const std::string_view name =
        exited ? std::string_view() : std::string_view(m_stream ? processState.foregroundName : processState.launchName);
    if (facts.foreground.processGroup != group || facts.foreground.name != name) {
        facts.foreground.processGroup = group;
        facts.foreground.name.assign(name);
        ++facts.foreground.changeCount;
    }
    copyIfDifferent(facts.sampledDirectory, processState.workingDirectory);
    const auto orLaunchName = [&](const std::string& text) -> std::string_view {
        if (exited)
            return {};
        return text.empty() ? std::string_view(processState.launchName) : std::string_view(text);
    };
    copyIfDifferent(facts.processName, orLaunchName(processState.processName));
    copyIfDifferent(facts.processCommandLine, orLaunchName(processState.commandLine));
    copyIfDifferent(facts.shellCommand, exited ? std::string_view() : std::string_view(shellCommand));
    copyIfDifferent(facts.deviceName, terminalDevice);
    facts.remoteChain = !exited && processState.remoteTarget.kind != PAL::Process::remoteKindNone ? 1 : 0;
    facts.exit = exit;
    facts.foregroundFlag = exited || (processState.processGroup == 0 && name.empty()) ? 0 : (shellInFront ? 1 : 0);
}

} // namespace Halcyrune::Runtime
