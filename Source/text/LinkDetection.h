#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace Halcyrune::Attributes::LinkRun {

// The kind of a URI, by its scheme; the renderer styles links per kind.
enum class LinkKind : std::uint8_t {
    none = 0,     // empty, no colon, or a colon first: no scheme
    url = 1,      // any other scheme
    file = 2,
    mailto = 3,
    internal = 4, // the terminal's own scheme, halcyrune
};

// First and last column, inclusive, of a match in a row.
struct ColumnSpan {
    std::int32_t first;
    std::int32_t last;

    friend bool operator==(const ColumnSpan&, const ColumnSpan&) = default;
};

// The URL written in the row that covers the column. On success the output holds the URL text,
// NUL-terminated ("www." links get "https://" in front); when it does not fit the output holds "".
std::optional<ColumnSpan> urlMatchSpanAtColumn(const std::uint32_t* row, std::int32_t count, std::int32_t column,
    std::span<char> output);

// The file path written in the row that covers the column, with its text in the output as above.
std::optional<ColumnSpan> pathMatchSpanAtColumn(const std::uint32_t* row, std::int32_t count, std::int32_t column,
    std::span<char> output);

LinkKind kindForURI(std::string_view uri);
// Whether the system opener may be handed the URI at all.
bool isLaunchableURLScheme(std::string_view uri);
// Whether opening the URI needs the link modifier key held.
bool requiresLinkModifier(std::string_view uri);

} // namespace Halcyrune::Attributes::LinkRun
