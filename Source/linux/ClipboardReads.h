#pragma once

// The GTK side of a pane's clipboard flows: reads a program asks for (asked of the user first when the
// terminal's policy says so), the user's paste, and the text the copy actions take. Everything runs on
// the GTK thread except the read request itself, which arrives on the pane's ingest thread and is handed
// over.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vt/ClientTypes.h"

typedef struct _GdkClipboard GdkClipboard;

namespace Halcyrune::Linux {

class LinuxClipboardClient;
struct LinuxPane;
namespace Clipboard {
struct RecordedItem;
}

// What one read keeps of the desktop's clipboard.
inline constexpr std::size_t clipboardReadTagLimit = 15;
inline constexpr std::size_t clipboardReadByteLimit = 1048576; // text and items together
inline constexpr std::size_t clipboardReadTypeLimit = 256;
inline constexpr std::size_t clipboardReadChunk = 32768;

// The read-request handler activation installs; context is the asking pane. True when the read was
// taken and will be answered through the pane's session.
bool requestClipboardReadFromGTK(LinuxClipboardClient* client, void* context, ClipboardBuffer buffer,
                                 std::string_view tag, ClipboardReadConfirmation confirmation);

// What a read of the clipboard took: its text, when it had text, and its further flavours.
struct ClipboardContents {
    std::optional<std::string> text;
    std::vector<Clipboard::RecordedItem> items;
};

// A read of the clipboard or the primary selection for the host behind a remote pane, asked of the user
// first when `confirmation` says so, as a program's read is. `done` gets what was read, or nothing when
// the read was refused or the pane went away; it runs later, from the main loop.
void readClipboardForRemote(LinuxPane& pane, ClipboardBuffer buffer, ClipboardReadConfirmation confirmation,
                            std::function<void(std::optional<ClipboardContents>)> done);

// Pastes the clipboard's text into the active pane, or tells the program of the paste when it asked for
// paste notifications. The text goes to the pane that was active when the paste began.
void pasteClipboard(GdkClipboard* clipboard, ClipboardBuffer buffer);

// The active pane's selected text as the copy actions put it on the clipboard; empty without one.
std::string selectionText();

} // namespace Halcyrune::Linux
