#include "linux/AppFiles.h"

#include <cstdio>
#include <memory>
#include <sys/stat.h>

#include "preferences/Writer.h"

namespace Halcyrune::Linux {

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

} // namespace

std::optional<std::string> readFeedFile(std::string const& path)
{
    std::unique_ptr<std::FILE, FileCloser> const file(std::fopen(path.c_str(), "rb"));
    if (!file)
        return std::nullopt;
    std::string bytes;
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file.get())) > 0)
        bytes.append(buffer, n);
    if (std::ferror(file.get()))
        return std::nullopt;
    return bytes;
}

std::string readPreferencesStore()
{
    std::optional<std::string> const path = Preferences::filePath();
    if (!path)
        return {};
    std::unique_ptr<std::FILE, FileCloser> const file(std::fopen(path->c_str(), "rb"));
    struct stat info;
    if (!file || fstat(fileno(file.get()), &info) != 0 || info.st_size <= 0)
        return {};
    // The size is taken first; a file that shrinks meanwhile is cut to what was read.
    std::string text(static_cast<size_t>(info.st_size), '\0');
    text.resize(std::fread(text.data(), 1, text.size(), file.get()));
    return text;
}

} // namespace Halcyrune::Linux
