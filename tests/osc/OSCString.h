#pragma once

// An OSC control string around a body, ended by ST or, when asked, by BEL.

#include <string>
#include <string_view>

inline std::string osc(std::string_view body, bool bell = false)
{
    return "\x1b]" + std::string(body) + (bell ? "\x07" : "\x1b\\");
}
