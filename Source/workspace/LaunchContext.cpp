/*
 * Turns a launch context into environment entries for a child, leaving out the parts that are
 * absent, so that no entry has an empty value.
 */
#include "workspace/LaunchContext.h"

#include <string_view>

namespace Halcyrune::Session {

namespace {

void appendIdentifier(
    std::vector<std::string>& entries, std::string_view name, const std::optional<Identity::ObjectID>& id)
{
    // Number 0 names nothing and counts as absent. A pane identifier with number 3 gives
    // HALCYRUNE_PANE=pane:3.
    if (!id || id->number == 0)
        return;
    std::string entry(name);
    entry += '=';
    entry += Identity::format(*id);
    entries.push_back(std::move(entry));
}

} // namespace

std::vector<std::string> contextEnvironment(const LaunchContext& context)
{
    std::vector<std::string> entries;
    if (!context.socketPath.empty())
        entries.push_back("HALCYRUNE_SOCKET=" + context.socketPath);
    appendIdentifier(entries, "HALCYRUNE_SESSION", context.session);
    appendIdentifier(entries, "HALCYRUNE_WINDOW", context.window);
    appendIdentifier(entries, "HALCYRUNE_TAB", context.tab);
    appendIdentifier(entries, "HALCYRUNE_PANE", context.pane);
    return entries;
}

} // namespace Halcyrune::Session
