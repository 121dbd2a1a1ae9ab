#pragma once

// One frame of the active pane drawn on the processor and written as a PNG file, and the canned sample
// screen the "--dump-png" mode and several checks draw. Shared by the dump and snapshot modes.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace Halcyrune {
struct Terminal;
namespace Linux {
struct CursorOverlay;
}
namespace Selection {
struct Session;
}
} // namespace Halcyrune

namespace Halcyrune::App {

// Whose name the output file has. The modes' default names lie in /tmp, where anyone may have planted a
// link under that name; a path the user gave is opened as given, links included.
enum class OutputName : std::uint8_t { given, defaultInTmp };

// The terminal of the active pane, or null.
Terminal* activeTerminal();

// Writes the bytes to a new or emptied file (raw bytes, replacing it); a default name is never followed
// through a link.
enum class WriteOutcome : std::uint8_t { written, notOpened, notWritten };
WriteOutcome writeFile(std::string const& path, OutputName name, std::span<std::uint8_t const> bytes);

// The sample screen: two rows that show the main text attributes and a prompt, 96 bytes.
inline constexpr std::string_view canned = "\x1b[1;31mhello\x1b[0m"
                                           " \x1b[4munderlined\x1b[0m"
                                           " \x1b[9mstruck\x1b[0m"
                                           " \x1b[7mreverse\x1b[0m"
                                           "\r\n"
                                           "\x1b[34mhalcyrune-linux\x1b[0m:~$ ";
static_assert(canned.size() == 96);

// Starts the active pane's session at 24 rows by 80 columns and feeds it the canned two rows: "hello" in
// bold red, underlined, crossed-out and reverse-video words, then a blue "halcyrune-linux" prompt. The
// configured custom themes, colour vision and theme are applied first. Nothing more without a terminal.
void initTermCanned();

// Draws the active pane with its page margins and prompt marks and writes the PNG; prints
// "dump-png: WxH, N bytes → PATH" on standard output. 0 when the file was written; 1 with one line on
// standard error otherwise (no terminal or the drawing failed; the file cannot be opened or written).
int writePNG(std::string const& path, Linux::CursorOverlay const* overlay, int viewOffset,
    Selection::Session const* selection, OutputName name = OutputName::given);

} // namespace Halcyrune::App
