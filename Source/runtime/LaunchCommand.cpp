#include "runtime/LaunchCommand.h"

#include <string_view>

namespace Halcyrune::Runtime {

std::string LaunchCommand::displayShellName() const
{
    if (arguments.empty())
        return {};
    std::string_view name = arguments.front();
    if (const std::size_t slash = name.rfind('/'); slash != std::string_view::npos)
        name.remove_prefix(slash + 1);
    if (name.starts_with('-'))
        name.remove_prefix(1);
    return std::string(name);
}

std::string LaunchCommand::titleSeedName() const
{
    std::string name = displayShellName();
    if (!name.empty() && (keepProgramName & 0xFF) == 0)
        name.insert(name.begin(), '-');
    return name;
}

} // namespace Halcyrune::Runtime
