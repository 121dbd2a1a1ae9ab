#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Halcyrune::Attributes::LinkRun {

// Facts about the resolved target of a local file link, gathered by the caller after resolving the
// path, so a symbolic link is judged by what it points at. Pipes, devices and missing paths: all false.
struct LocalFileFacts {
    bool isDirectory;
    bool isRegularFile;
    bool isExecutable;
    bool runsAsProgram;      // executable, shared library, HTML, XHTML or SVG content
    bool isViewable;         // image, audio, video, plain text or PDF content
    bool ignoresPermissions; // FAT, exFAT, NTFS, SMB or CIFS: execute bits carry no meaning
};

enum class LocalLinkAction : std::uint8_t {
    open = 0,   // hand the file's URI to the desktop opener
    reveal = 1, // show it in the file manager instead
    refuse = 2,
};

LocalLinkAction localLinkAction(std::string_view canonicalPath, const LocalFileFacts& facts);
// Whether a link naming a line may go to the line handler.
bool lineHandlerTakes(const LocalFileFacts& facts);
bool isSafeToAutoOpenFileExtension(std::string_view path);

// The argument vector of the configured line handler: the command split at ASCII white space, with
// {path}, {line} and {column} replaced in each word, and the path appended when no word named it.
// Empty for an empty path, line 0 or a blank command. Nothing is quoted or expanded.
std::vector<std::string> lineHandlerArgv(std::string_view command, std::string_view path, std::uint32_t line,
    std::uint32_t column);

// Whether the text holds ill-formed UTF-8 or characters that can disguise where a link leads.
bool hasDeceptiveLinkCharacters(std::string_view text);
// A display copy with hidden characters written as \u{...} and stray bytes as \x{...}.
std::string escapedDeceptiveLinkCharacters(std::string_view text);

} // namespace Halcyrune::Attributes::LinkRun
