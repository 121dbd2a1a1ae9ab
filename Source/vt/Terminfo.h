#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace Halcyrune::Terminfo {

// One item of the description: booleans have an empty value, numbers their decimal text, strings
// their decoded bytes. The names line gives the item "name" holding the first name.
struct ParsedCapability {
    std::string name;
    std::string value;
};

namespace Source {
// The description in terminfo source form.
extern const std::string_view text;
// The bytes a terminfo string value stands for (\E, ^X, octal escapes ...); parameter codes and
// delays are kept as written.
std::string decodeValue(std::string_view value);
} // namespace Source

// The parsed items, in source order; read once, then shared without locks.
std::span<const ParsedCapability> capabilities();

// Whether the text is one of the entry's names.
bool isEntryName(std::string_view text);
// The terminfo name of a termcap name, else the text itself.
std::string_view canonicalName(std::string_view name);
// The value of the capability (a termcap name is translated first); none when it is absent.
std::optional<std::string_view> lookup(std::string_view name);
// Pairs of hexadecimal digits into bytes: their count, or -1 for an odd length, a pair that is not
// hexadecimal or more bytes than the output holds.
std::int32_t hexDecode(std::string_view hex, std::span<std::uint8_t> output);

} // namespace Halcyrune::Terminfo
