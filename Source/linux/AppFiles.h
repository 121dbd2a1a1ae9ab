#pragma once

#include <optional>
#include <string>

// Small whole-file readers of the front end. They report failure only through their result.

namespace Halcyrune::Linux {

// The file's bytes, unconverted; none when it cannot be opened or read.
std::optional<std::string> readFeedFile(std::string const& path);

// The text of the stored config.toml; empty when there is none, it is empty or cannot be read.
std::string readPreferencesStore();

} // namespace Halcyrune::Linux
