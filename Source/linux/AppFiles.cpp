#include "linux/AppFiles.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

std::optional<std::string> readRegularFile(std::string const& path, std::uint64_t limit)
{
    // Opening a FIFO without O_NONBLOCK would wait for a writer.
    const int descriptor = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (descriptor < 0)
        return std::nullopt;
    struct Closer {
        int descriptor;
        ~Closer() { close(descriptor); }
    } const closer {descriptor};
    struct stat info;
    if (fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode) || std::uint64_t(info.st_size) > limit)
        return std::nullopt;
    std::string bytes(static_cast<size_t>(info.st_size), '\0');
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t got = read(descriptor, bytes.data() + filled, bytes.size() - filled);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            break;
        filled += std::size_t(got);
    }
    // A file that shrank meanwhile is what was read; one that grew is read only to its size at the open.
    bytes.resize(filled);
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
