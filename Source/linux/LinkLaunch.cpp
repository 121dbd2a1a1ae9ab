#include "linux/LinkLaunch.h"

#include <gtk/gtk.h>

#include <memory>

#include "linux/App.h"
#include "linux/OutputLoop.h"
#include "runtime/Paste.h"
#include "runtime/TerminalSession.h"
#include "runtime/LocalPaneLink.h"
#include "vt/Terminal.h"

namespace Halcyrune::Linux {

namespace {

GtkWindow* window()
{
    GtkWidget* const widget = app().window;
    return widget ? GTK_WINDOW(widget) : nullptr;
}

void openParentFolder(std::string const& path)
{
    gchar* const folder = g_path_get_dirname(path.c_str());
    gchar* const uri = g_filename_to_uri(folder, nullptr, nullptr);
    if (uri)
        gtk_show_uri(window(), uri, GDK_CURRENT_TIME);
    g_free(uri);
    g_free(folder);
}

void onShowItemsAnswered(GObject* connection, GAsyncResult* result, void* data)
{
    std::unique_ptr<std::string> const path(static_cast<std::string*>(data));
    GError* error = nullptr;
    GVariant* const reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(connection), result, &error);
    if (reply) {
        g_variant_unref(reply);
        return;
    }
    g_clear_error(&error);
    openParentFolder(*path);
}

// The text of a paste as the program in the pane asked for it; empty when the pane has no terminal.
std::string wrappedForPane(LinuxPane& pane, std::string_view text)
{
    Runtime::TerminalSession::ModelReadScope scope(*pane.session);
    Terminal const* const terminal = pane.session->terminal();
    if (!terminal)
        return {};
    Input::PasteOptions options;
    options.literalNext = terminal->readlineQuoting;
    options.keepLineEnds = terminal->readlineNewlinePaste;
    return Input::wrapPaste(text, terminal->bracketedPaste ? Input::BracketedPaste::on : Input::BracketedPaste::off,
                            options);
}

void onPrimaryRead(GObject* clipboard, GAsyncResult* result, void* data)
{
    PaneToken* const token = static_cast<PaneToken*>(data);
    char* const text = gdk_clipboard_read_text_finish(GDK_CLIPBOARD(clipboard), result, nullptr);
    LinuxPane* const pane = token->pane;
    if (text && *text && pane && pane->session) {
        std::string const bytes = wrappedForPane(*pane, text);
        if (!bytes.empty()) {
            Session::PaneInput input;
            input.kind = Session::PaneInput::Kind::paste;
            input.pastedText = text;
            input.bytes = std::span(reinterpret_cast<std::uint8_t const*>(bytes.data()), bytes.size());
            pane->session->paneLink().send(input);
            watchPendingInput(*pane);
        }
    }
    g_free(text);
    releaseToken(token);
}

} // namespace

void showContainingFolder(std::string const& path)
{
    GDBusConnection* const bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    gchar* const uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    if (!bus || !uri) {
        g_free(uri);
        if (bus)
            g_object_unref(bus);
        openParentFolder(path);
        return;
    }
    char const* const items[] = {uri, nullptr};
    g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                           "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", items, ""), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, onShowItemsAnswered, new std::string(path));
    g_free(uri);
    g_object_unref(bus);
}

void pastePrimarySelection(LinuxPane& pane)
{
    GtkWidget* const widget = pane.picture ? pane.picture : app().window;
    if (!widget)
        return;
    GdkClipboard* const primary = gdk_display_get_primary_clipboard(gtk_widget_get_display(widget));
    retainToken(*pane.token);
    gdk_clipboard_read_text_async(primary, nullptr, onPrimaryRead, pane.token);
}

} // namespace Halcyrune::Linux
