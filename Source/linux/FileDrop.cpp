// Files dropped on a pane: their paths go to the program as shell words.

#include <gtk/gtk.h>

#include "linux/App.h"
#include "linux/OutputLoop.h"
#include "linux/PointerInput.h"
#include "runtime/LocalPaneLink.h"
#include "runtime/TerminalSession.h"

namespace Halcyrune::Linux {

namespace {

bool isShellSafe(unsigned char byte)
{
    return byte >= 0x80 || (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9')
           || byte == '-' || byte == '.' || byte == '/' || byte == '_';
}

// A backslash cannot make a newline or an escape safe on a command line, and the text goes without
// bracketed-paste framing: such a path is not sent at all.
bool holdsControlByte(std::string const& path)
{
    for (char const c : path) {
        auto const byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F)
            return true;
    }
    return false;
}

} // namespace

std::string assembleDroppedPaths(std::vector<std::string> const& paths)
{
    std::string text;
    for (std::string const& path : paths) {
        if (path.empty() || holdsControlByte(path))
            continue;
        for (char const c : path) {
            if (!isShellSafe(static_cast<unsigned char>(c)))
                text.push_back('\\');
            text.push_back(c);
        }
        text.push_back(' ');
    }
    return text;
}

bool onFileDrop(GtkDropTarget*, GValue const* value, double, double, void* user)
{
    LinuxPane* const pane = static_cast<LinuxPane*>(user);
    if (!pane || !pane->session || !value || !G_VALUE_HOLDS(value, GDK_TYPE_FILE_LIST))
        return false;
    auto* const list = static_cast<GdkFileList*>(g_value_get_boxed(value));
    GSList* const files = list ? gdk_file_list_get_files(list) : nullptr;
    std::vector<std::string> paths;
    for (GSList* item = files; item; item = item->next) {
        if (char* const path = g_file_get_path(G_FILE(item->data))) {
            paths.emplace_back(path);
            g_free(path);
        }
    }
    g_slist_free(files);
    std::string const text = assembleDroppedPaths(paths);
    if (text.empty())
        return false;
    Session::PaneInput input;
    input.bytes = std::span(reinterpret_cast<std::uint8_t const*>(text.data()), text.size());
    pane->session->paneLink().send(input);
    watchPendingInput(*pane);
    return true;
}

} // namespace Halcyrune::Linux
