#include "platform/LibraryPages.h"

#include <sys/mman.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

namespace Halcyrune::PAL {

namespace {

// The next space-separated field of `line`, taken off its front.
std::string_view takeField(std::string_view& line)
{
    std::size_t const start = line.find_first_not_of(' ');
    if (start == std::string_view::npos) {
        line = {};
        return {};
    }
    line.remove_prefix(start);
    std::size_t const end = std::min(line.find(' '), line.size());
    std::string_view const field = line.substr(0, end);
    line.remove_prefix(end);
    return field;
}

bool namesLibrary(std::string_view path, std::string_view library)
{
    std::size_t const slash = path.rfind('/');
    std::string_view const file = slash == std::string_view::npos ? path : path.substr(slash + 1);
    return file.size() > library.size() && file.starts_with(library)
        && (file[library.size()] == '-' || file[library.size()] == '.');
}

std::optional<AddressRange> rangeOf(std::string_view field)
{
    std::size_t const dash = field.find('-');
    if (dash == std::string_view::npos)
        return std::nullopt;
    AddressRange range;
    char const* const startEnd = field.data() + dash;
    char const* const endEnd = field.data() + field.size();
    if (std::from_chars(field.data(), startEnd, range.start, 16).ptr != startEnd
        || std::from_chars(startEnd + 1, endEnd, range.end, 16).ptr != endEnd || range.end <= range.start)
        return std::nullopt;
    return range;
}

} // namespace

std::vector<AddressRange> libraryCodeRanges(std::string_view maps, std::string_view library)
{
    std::vector<AddressRange> ranges;
    while (!maps.empty()) {
        std::size_t const end = std::min(maps.find('\n'), maps.size());
        std::string_view line = maps.substr(0, end);
        maps.remove_prefix(std::min(end + 1, maps.size()));
        std::optional<AddressRange> const range = rangeOf(takeField(line));
        std::string_view const permissions = takeField(line);
        for (int skipped = 0; skipped < 3; ++skipped) // offset, device, inode
            takeField(line);
        std::size_t const path = line.find_first_not_of(' ');
        if (!range || permissions != "r-xp" || path == std::string_view::npos)
            continue;
        if (namesLibrary(line.substr(path), library))
            ranges.push_back(*range);
    }
    return ranges;
}

std::size_t releaseLibraryCode(std::string_view library)
{
    std::ifstream file("/proc/self/maps");
    std::string const maps {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    std::size_t released = 0;
    for (AddressRange const& range : libraryCodeRanges(maps, library))
        if (madvise(reinterpret_cast<void*>(range.start), range.end - range.start, MADV_DONTNEED) == 0)
            released += range.end - range.start;
    return released;
}

} // namespace Halcyrune::PAL
