/*
 * Finds font file names by family in a constant table and turns a regular one into a path beside
 * the executable. The name lookups share one exact-match search and give an empty view for an
 * unknown family or a missing style. The path lookup passes that emptiness on, so a caller tests
 * for an empty result and gets no separate error.
 */
#include "fonts/BundledFonts.h"

#include <unistd.h>

namespace Halcyrune::Rendering {

namespace {

const BundledFont* rowOf(std::string_view family)
{
    for (const BundledFont& row : bundledFonts)
        if (row.family == family)
            return &row;
    return nullptr;
}

} // namespace

std::string_view bundledFontFile(std::string_view family)
{
    const BundledFont* row = rowOf(family);
    return row != nullptr ? row->regular : std::string_view();
}

std::string_view bundledBoldFontFile(std::string_view family)
{
    const BundledFont* row = rowOf(family);
    return row != nullptr ? row->bold : std::string_view();
}

std::string_view bundledItalicFontFile(std::string_view family)
{
    const BundledFont* row = rowOf(family);
    return row != nullptr ? row->italic : std::string_view();
}

std::string_view bundledBoldItalicFontFile(std::string_view family)
{
    const BundledFont* row = rowOf(family);
    return row != nullptr ? row->boldItalic : std::string_view();
}

} // namespace Halcyrune::Rendering

namespace Halcyrune::Linux {

std::string bundledFontDirectory()
{
    char target[4096];
    const ssize_t length = ::readlink("/proc/self/exe", target, sizeof target - 1);
    if (length <= 0)
        return {};
    // readlink writes no terminating zero, so the length it returns marks the end of the path.
    const std::string_view path(target, std::size_t(length));
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos)
        return ".";
    return std::string(path.substr(0, slash));
}

std::string bundledFontPath(std::string_view family, std::string_view directory)
{
    const std::string_view file = Rendering::bundledFontFile(family);
    // Tested before the directory is looked for, so an unknown family costs no readlink.
    if (file.empty())
        return {};
    std::string path = directory.empty() ? bundledFontDirectory() : std::string(directory);
    if (path.empty())
        return {};
    path += '/';
    path += file;
    return path;
}

} // namespace Halcyrune::Linux
