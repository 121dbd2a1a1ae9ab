/*
 * Works out where preferences live from the environment, with the home directory as fallback, and
 * joins path parts.
 */
#include "platform/PreferencesDirectory.h"

#include <cstdlib>

#include "platform/SystemFacts.h"

namespace Halcyrune::Preferences {

std::string joined(std::string_view first, std::string_view second)
{
    // Keeping one character lets "/" survive: "/a//" becomes "/a", "//" becomes "/".
    while (first.size() > 1 && first.back() == '/')
        first.remove_suffix(1);
    std::string path(first);
    if (path != "/")
        path += '/';
    path += second;
    return path;
}

std::optional<std::string> directoryPath()
{
    const char* configHome = std::getenv("XDG_CONFIG_HOME");
    // An unset, empty or relative value falls through to the home directory.
    if (configHome && configHome[0] == '/')
        return joined(configHome, "halcyrune");
    char home[1024];
    if (PAL::systemHomeDirectory(home, sizeof home) <= 0)
        return std::nullopt;
    return joined(home, ".config/halcyrune");
}

} // namespace Halcyrune::Preferences
