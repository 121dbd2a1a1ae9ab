/*
 * Turns the process records of the active pane into text and hands it to the view.
 * refreshInspector finds the pane's process facts, inspectorText gathers the records and joins
 * them, and formatProcessRow writes each row.
 */
#include "linux/ProcessRows.h"

#include <vector>

#include "linux/App.h"
#include "platform/ProcessChain.h"
#include "platform/ProcessFacts.h"
#include "platform/PTYStream.h"
#include "runtime/TerminalSession.h"

namespace Halcyrune::Linux {

std::string formatProcessRow(PAL::Process::Record const& record)
{
    std::string row;
    // Login shells conventionally run under a name with a leading dash, so "-bash" counts as a
    // shell even when it does not lead the session.
    const bool shell = record.isSessionLeader || record.name.starts_with('-');
    if (shell)
        row = record.user == "root" ? "# " : "$ ";
    else if (!PAL::Process::safeToClose(record.name))
        row = "\u2022 ";
    row += record.name;
    row += " (";
    row += std::to_string(record.pid);
    row += ')';
    if (record.state == PAL::Process::runStateZombie)
        row += " (zombie)";
    return row;
}

std::string inspectorText(PAL::ProcessFacts* facts)
{
    if (!facts)
        return "No session";
    std::vector<PAL::Process::Record> records(inspectorProcessLimit);
    const std::int32_t count = facts->gatherProcesses(records);
    if (count <= 0)
        return "No running processes";
    std::string text;
    // The limit is tested as well as the count, so the index stays inside records if a larger
    // count is returned.
    for (std::int32_t i = 0; i < count && i < inspectorProcessLimit; ++i) {
        if (i > 0)
            text += '\n';
        text += formatProcessRow(records[std::size_t(i)]);
    }
    return text;
}

void refreshInspector()
{
    App& application = app();
    if (!application.viewHooks.setInspectorText)
        return;
    LinuxPane* const pane = activePane();
    // With no active pane the old text stays; a pane without a session gets "No session".
    if (!pane)
        return;
    PAL::ProcessFacts* const facts = pane->session ? pane->session->runtime().ptyStream() : nullptr;
    application.viewHooks.setInspectorText(inspectorText(facts));
}

} // namespace Halcyrune::Linux
