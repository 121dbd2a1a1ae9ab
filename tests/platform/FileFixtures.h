/*
 * Gives file tests a throwaway directory, small helpers to write, read and inspect files, and a
 * temporary change of one environment variable. The two classes do their work in the constructor
 * and undo it in the destructor, so their scope decides how long the effect lasts. The helpers
 * report failure through their results, which the tests have to check.
 */
#pragma once

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <dirent.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Halcyrune::Testing {

// A fresh directory under base (default /tmp), removed with everything in it at the end.
class ScratchDirectory {
public:
    explicit ScratchDirectory(const std::string& base = "/tmp")
    {
        std::string pattern = base + "/halcyrune-test-XXXXXX";
        // mkdtemp replaces the six X in place, so pattern then holds the real name. On failure
        // root stays empty, ok() is false and the destructor removes nothing.
        if (mkdtemp(pattern.data()))
            root = pattern;
    }
    ~ScratchDirectory()
    {
        // FTW_DEPTH visits the contents before their directory, since remove() fails on one that
        // is not empty. FTW_PHYS does not follow symbolic links, so a link is removed and its
        // target stays. At most 16 directories are held open at once.
        if (!root.empty())
            nftw(
                root.c_str(), [](const char* path, const struct stat*, int, FTW*) { return remove(path); }, 16,
                FTW_DEPTH | FTW_PHYS);
    }
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;

    bool ok() const { return !root.empty(); }
    const std::string& path() const { return root; }
    std::string operator/(const std::string& name) const { return root + "/" + name; }

private:
    std::string root;
};

inline bool writeFile(const std::string& path, const std::string& contents)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << contents;
    return static_cast<bool>(out);
}

inline std::optional<std::string> readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline bool exists(const std::string& path)
{
    struct stat status {};
    // lstat looks at the link itself, so a symbolic link with a missing target still exists here.
    return lstat(path.c_str(), &status) == 0;
}

inline unsigned permissions(const std::string& path)
{
    struct stat status {};
    // The mask keeps the set-id and sticky bits besides the nine permission bits. 0xFFFF lies
    // above 07777, so failure cannot be mistaken for a mode.
    return lstat(path.c_str(), &status) == 0 ? (status.st_mode & 07777) : 0xFFFFu;
}

inline std::vector<std::string> directoryEntries(const std::string& path)
{
    std::vector<std::string> names;
    if (DIR* directory = opendir(path.c_str())) {
        while (const dirent* entry = readdir(directory))
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                names.emplace_back(entry->d_name);
        closedir(directory);
    }
    return names;
}

// The span points into the text, which must outlive it and stay unchanged.
inline std::span<const std::byte> storedBytesOf(const std::string& text)
{
    return std::as_bytes(std::span(text.data(), text.size()));
}

// Sets (or with null unsets) an environment variable for the life of the object.
class EnvironmentOverride {
public:
    EnvironmentOverride(const char* name, const char* value) : name(name)
    {
        // The old value is copied before the change, because setenv may invalidate the pointer
        // from getenv.
        if (const char* old = std::getenv(name))
            previous = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~EnvironmentOverride()
    {
        if (previous)
            setenv(name, previous->c_str(), 1);
        else
            unsetenv(name);
    }
    EnvironmentOverride(const EnvironmentOverride&) = delete;
    EnvironmentOverride& operator=(const EnvironmentOverride&) = delete;

private:
    // Only the pointer is kept, so the name must live as long as the object, as a literal does.
    const char* name;
    std::optional<std::string> previous;
};

} // namespace Halcyrune::Testing
