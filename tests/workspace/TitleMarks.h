#pragma once

#include <string>

namespace TitleTesting {

// The marks a composed title puts around its parts: the pin before a remote host, the dash between parts.
inline const std::string pin = "\U0001F4CC ";
inline const std::string dash = " \u2014 ";

} // namespace TitleTesting
