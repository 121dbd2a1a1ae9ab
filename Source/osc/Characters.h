#pragma once

// The byte classes that the OSC texts are read by: ASCII only, whatever the locale says.

#include <cstdint>
#include <string>
#include <string_view>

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

// Appends text to a reply without its control characters: C0, DEL and the two-byte UTF-8 form of C1,
// so that what a program stored cannot end or steer the reply it is read back in.
inline void appendWithoutControls(std::string& reply, std::string_view text)
{
    for (std::size_t index = 0; index < text.size(); ++index) {
        const auto byte = static_cast<std::uint8_t>(text[index]);
        if (byte < 0x20 || byte == 0x7F)
            continue;
        if (byte == 0xC2 && index + 1 < text.size()) {
            const auto next = static_cast<std::uint8_t>(text[index + 1]);
            if (next >= 0x80 && next <= 0x9F) {
                ++index;
                continue;
            }
        }
        reply += static_cast<char>(byte);
    }
}

} // namespace Halcyrune::OSC
