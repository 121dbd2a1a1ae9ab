#pragma once

// PNG files written by ImageMagick's convert at test time, in a directory of the test's own.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace MagickFixtures {

inline bool convertAvailable()
{
    return std::system("command -v convert >/dev/null 2>&1") == 0;
}

// A scratch directory removed with the object.
struct ScratchDirectory {
    std::filesystem::path path;

    ScratchDirectory()
    {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/halcyrune-magick-XXXXXX";
        if (mkdtemp(pattern.data()))
            path = pattern;
    }
    ~ScratchDirectory()
    {
        std::error_code ignored;
        if (!path.empty())
            std::filesystem::remove_all(path, ignored);
    }
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;
};

// The file name of an output named with a format prefix ("PNG24:t.png" is t.png).
inline std::string fileOf(const std::string& name)
{
    const std::size_t colon = name.find(':');
    return colon == std::string::npos ? name : name.substr(colon + 1);
}

inline std::vector<std::uint8_t> readBytes(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs "convert <arguments> <name>" in the directory and gives the file's bytes; empty when it failed.
inline std::vector<std::uint8_t> convert(const ScratchDirectory& directory, const std::string& arguments,
                                         const std::string& name)
{
    const std::string command = "cd '" + directory.path.string() + "' && convert " + arguments + " " + name;
    if (std::system(command.c_str()) != 0)
        return {};
    return readBytes(directory.path / fileOf(name));
}

// One picture to write: convert's arguments that make it, and the output name with its format prefix.
struct Picture {
    std::string arguments;
    std::string name;
};

// Writes every picture with one convert process (each starts in a quarter of a second); false when it failed.
inline bool convertAll(const ScratchDirectory& directory, const std::vector<Picture>& pictures)
{
    std::string command = "cd '" + directory.path.string() + "' && convert";
    for (const Picture& picture : pictures)
        command += " \\( " + picture.arguments + " -write " + picture.name + " +delete \\)";
    command += " -size 1x1 xc:black null:";
    return std::system(command.c_str()) == 0;
}

} // namespace MagickFixtures
