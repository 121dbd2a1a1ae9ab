#pragma once

#include <string_view>

namespace Halcyrune::PAL {

constexpr char foldASCIICase(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Equal when A-Z are folded to a-z; other bytes compare exactly.
constexpr bool equalsIgnoringASCIICase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (foldASCIICase(a[i]) != foldASCIICase(b[i]))
            return false;
    return true;
}

} // namespace Halcyrune::PAL
