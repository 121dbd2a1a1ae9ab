#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "preferences/Enumerations.h"

// How the lines of config.toml are told apart. The reader and the writer both go by these, so that
// the writer edits exactly the line the reader takes a setting from.

namespace Halcyrune::Preferences::Internal {

// A trimmed line that starts with "[".
struct HeaderLine {
    enum class Kind : std::uint8_t { Unreadable, ArrayOfTables, Table };

    Kind kind = Kind::Unreadable;
    std::string_view name; // the trimmed text between the brackets
    std::string_view section; // the section a table header makes current
    std::optional<Platform> platform; // [mac], [linux] and their dotted forms
};

HeaderLine readHeaderLine(std::string_view line);

// The UTF-8 byte-order mark, skipped at the very start of a document.
inline constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";

// Whether a continuation line of an open list is rather the start of a new statement: a table or
// array header, a quoted key followed by "=", or a bare key followed by "=".
bool startsNewStatement(std::string_view line);

// Bracket depth of a list text outside double-quoted runs, carried across continuation lines.
struct ListDepth {
    int depth = 0;
    bool inQuotes = false;
    bool escaped = false;

    void feed(std::string_view text);
};

} // namespace Halcyrune::Preferences::Internal
