#pragma once

#include <cstddef>
#include <optional>
#include <string>

// Reading configuration files from disk, within a size limit.

namespace Halcyrune::Preferences {

// The most a configuration file may hold. Reading needs many times a text's size in memory, so a
// larger file is refused whole, unread.
inline constexpr std::size_t configurationFileLimit = std::size_t(4) << 20;

struct ConfigFileRead {
    std::optional<std::string> text; // none when the file could not be read
    bool missing = false; // there is no such file (or no path)
    std::string reason; // why the file could not be read
};

ConfigFileRead readConfigurationFile(std::string const& path);

} // namespace Halcyrune::Preferences
