/*
 * Turns the text of /proc/self/smaps into address ranges and gives each to madvise.
 * releaseLibraryPages reads the whole text first, then cleanLibraryRanges walks it line by line,
 * using takeField to cut fields and rangeOf to tell a mapping's header line from the lines of
 * details below it. The caller's predicate chooses the files by path, a test namesLibrary can
 * serve. Nothing is kept between calls.
 */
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

std::optional<AddressRange> rangeOf(std::string_view field)
{
    std::size_t const dash = field.find('-');
    if (dash == std::string_view::npos)
        return std::nullopt;
    AddressRange range;
    char const* const startEnd = field.data() + dash;
    char const* const endEnd = field.data() + field.size();
    // Each number must use up its whole side of the dash: 7f00-7f10 passes, 7f00-7f1x does not.
    if (std::from_chars(field.data(), startEnd, range.start, 16).ptr != startEnd
        || std::from_chars(startEnd + 1, endEnd, range.end, 16).ptr != endEnd || range.end <= range.start)
        return std::nullopt;
    return range;
}

} // namespace

bool namesLibrary(std::string_view file, std::string_view library)
{
    std::size_t const slash = file.rfind('/');
    std::string_view const name = slash == std::string_view::npos ? file : file.substr(slash + 1);
    // The strict size test keeps the index in range and rejects a bare "libLLVM".
    return name.size() > library.size() && name.starts_with(library)
        && (name[library.size()] == '-' || name[library.size()] == '.');
}

std::vector<AddressRange> cleanLibraryRanges(std::string_view smaps,
    std::function<bool(std::string_view file)> const& which)
{
    std::vector<AddressRange> ranges;
    // The mapping whose fields are being read, while it may still be taken.
    std::optional<AddressRange> candidate;
    while (!smaps.empty()) {
        std::size_t const end = std::min(smaps.find('\n'), smaps.size());
        std::string_view line = smaps.substr(0, end);
        smaps.remove_prefix(std::min(end + 1, smaps.size()));
        std::string_view const first = takeField(line);
        if (std::optional<AddressRange> const range = rangeOf(first)) {
            // A header line ends the previous mapping, even one that had no Anonymous line.
            candidate.reset();
            std::string_view const permissions = takeField(line);
            for (int skipped = 0; skipped < 3; ++skipped) // offset, device, inode
                takeField(line);
            // What remains is the whole path, spaces included; a name such as [heap] fails the '/'
            // test.
            std::size_t const path = line.find_first_not_of(' ');
            if ((permissions == "r-xp" || permissions == "r--p") && path != std::string_view::npos
                && line[path] == '/' && which(line.substr(path)))
                candidate = range;
        } else if (candidate && first == "Anonymous:") {
            // A count other than 0 means private copies that the file does not hold, which
            // MADV_DONTNEED would discard.
            if (takeField(line) == "0")
                ranges.push_back(*candidate);
            candidate.reset();
        }
    }
    return ranges;
}

std::size_t releaseLibraryPages(std::function<bool(std::string_view file)> const& which)
{
    // If the file cannot be opened, the text is empty and the result is 0.
    std::ifstream file("/proc/self/smaps");
    std::string const smaps {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    std::size_t released = 0;
    // A range counts only if madvise succeeds, and then in full: 7f0000000000-7f0000200000 adds
    // 2,097,152 however little was resident.
    for (AddressRange const& range : cleanLibraryRanges(smaps, which))
        if (madvise(reinterpret_cast<void*>(range.start), range.end - range.start, MADV_DONTNEED) == 0)
            released += range.end - range.start;
    return released;
}

} // namespace Halcyrune::PAL
