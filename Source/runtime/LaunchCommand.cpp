/*
 * Builds the commands a pane can run and derives the names shown for them. The shell factories
 * share one path: loginSession extends loginShell, which takes its program from loginShellPath.
 * The two name methods read the first argument alone, so they follow whatever program a caller put
 * there.
 */
#include "runtime/LaunchCommand.h"

#include "platform/SystemFacts.h"

#include <cstdlib>
#include <utility>

namespace Halcyrune::Runtime {

std::string chooseLoginShell(const char* shellVariable, std::string_view userDatabaseShell)
{
    if (shellVariable && *shellVariable)
        return shellVariable;
    if (!userDatabaseShell.empty())
        return std::string(userDatabaseShell);
    return "/bin/zsh";
}

std::string loginShellPath()
{
    char buffer[1024];
    const std::int32_t length = PAL::systemLoginShellPath(buffer, sizeof buffer);
    // A length of zero or less becomes an empty view, so chooseLoginShell sees no database shell
    // and can fall back to its default.
    const std::string_view userShell = length > 0 ? std::string_view(buffer, static_cast<std::size_t>(length))
                                                  : std::string_view();
    return chooseLoginShell(std::getenv("SHELL"), userShell);
}

LaunchCommand LaunchCommand::loginShell(bool interactive)
{
    LaunchCommand command;
    command.arguments.push_back(loginShellPath());
    if (interactive)
        command.arguments.emplace_back("-i");
    return command;
}

LaunchCommand LaunchCommand::loginSession(std::string directory)
{
    LaunchCommand command = loginShell(true);
    command.workingDirectory = std::move(directory);
    command.suppressLoginRecord = 0;
    return command;
}

LaunchCommand LaunchCommand::fromArguments(std::vector<std::string> arguments)
{
    LaunchCommand command;
    command.arguments = std::move(arguments);
    return command;
}

std::string LaunchCommand::displayShellName() const
{
    if (arguments.empty())
        return {};
    std::string_view name = arguments.front();
    if (const std::size_t slash = name.rfind('/'); slash != std::string_view::npos)
        name.remove_prefix(slash + 1);
    // The path is cut first, so "/bin/-zsh" and "-zsh" both give "zsh".
    if (name.starts_with('-'))
        name.remove_prefix(1);
    return std::string(name);
}

std::string LaunchCommand::titleSeedName() const
{
    std::string name = displayShellName();
    // Only the low byte counts: 0x100 still turns "zsh" into "-zsh".
    if (!name.empty() && (keepProgramName & 0xFF) == 0)
        name.insert(name.begin(), '-');
    return name;
}

} // namespace Halcyrune::Runtime
