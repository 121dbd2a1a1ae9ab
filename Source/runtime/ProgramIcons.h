#pragma once

// The built-in program icons a tab shows for the program whose status it carries: nine groups of
// well-known programs (build tools, package managers, version control, ...).

#include <cstdint>
#include <string_view>

namespace Halcyrune::Runtime {

enum class ProgramIconGroup : std::uint8_t {
    none = 0,
    build = 1,
    packages = 2,
    versionControl = 3,
    tests = 4,
    assistant = 5,
    editor = 6,
    network = 7,
    containers = 8,
    interpreter = 9,
};

// The group whose names include the application name, compared without regard to ASCII case and
// without a trailing ".exe"; none when no group names it.
ProgramIconGroup programIconGroup(std::string_view application);

} // namespace Halcyrune::Runtime
