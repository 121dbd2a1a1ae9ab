#pragma once

#include <cstdio>
#include <utility>

#include <fmt/format.h>

namespace Halcyrune::PAL {

namespace detail {
void writeFormattedLine(std::FILE* stream, fmt::string_view format, fmt::format_args arguments);
}

// Writes one diagnostic line: the formatted text plus a newline, in a single fwrite so that
// lines from different threads never interleave. Callers put their own prefix in the format.
template <typename... Arguments>
void logLine(std::FILE* stream, fmt::format_string<Arguments...> format, Arguments&&... arguments)
{
    detail::writeFormattedLine(stream, format, fmt::make_format_args(arguments...));
}

} // namespace Halcyrune::PAL
