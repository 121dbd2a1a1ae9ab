#pragma once

#include <cstdint>
#include <optional>
#include <string>

// Small whole-file readers of the front end. They report failure only through their result.

namespace Halcyrune::Linux {

// The file's bytes, unconverted; none when it cannot be opened or read.
std::optional<std::string> readFeedFile(std::string const& path);

// A regular file's bytes, read without waiting on it: none for anything else (a directory, a FIFO, a
// device), for a file that cannot be read, and for one of more than `limit` bytes.
std::optional<std::string> readRegularFile(std::string const& path, std::uint64_t limit);

// The text of the stored config.toml; empty when there is none, it is empty or cannot be read.
std::string readPreferencesStore();

} // namespace Halcyrune::Linux
