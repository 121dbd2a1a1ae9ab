#pragma once

// The byte classes that the OSC texts are read by: ASCII only, whatever the locale says.

namespace Halcyrune::OSC {

// A space or tab between the words of a command's text.
constexpr bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

constexpr bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

} // namespace Halcyrune::OSC
