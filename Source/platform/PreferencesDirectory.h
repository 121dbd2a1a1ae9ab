#pragma once

#include <optional>
#include <string>
#include <string_view>

// The preferences component names the directory; it lives down here because the platform's
// preference blobs are stored in it.
namespace Halcyrune::Preferences {

// The program's preferences directory: "halcyrune" under XDG_CONFIG_HOME when that is absolute,
// else ".config/halcyrune" under the home directory; none without a home directory. Creates nothing.
std::optional<std::string> directoryPath();

// first and second joined by exactly one '/'; trailing '/' of first are dropped (one character is
// kept), a first of "/" takes no second '/', and an empty first gives "/" + second.
std::string joined(std::string_view first, std::string_view second);

} // namespace Halcyrune::Preferences
