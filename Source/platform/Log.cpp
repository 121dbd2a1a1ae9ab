#include "platform/Log.h"

namespace Halcyrune::PAL::detail {

void writeFormattedLine(std::FILE* stream, fmt::string_view format, fmt::format_args arguments)
{
    fmt::memory_buffer line;
    fmt::vformat_to(std::back_inserter(line), format, arguments);
    line.push_back('\n');
    (void)std::fwrite(line.data(), 1, line.size(), stream);
    // A process that aborts (a sanitizer's report, a crash) must not take its last lines with it.
    (void)std::fflush(stream);
}

} // namespace Halcyrune::PAL::detail
