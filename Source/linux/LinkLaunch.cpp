/*
 * Asks the file manager on the session bus to show one file, and opens the parent folder when that
 * cannot be done. The bus call is asynchronous: showContainingFolder returns before the answer,
 * and onShowItemsAnswered completes the call later and falls back if it failed.
 */
#include "linux/LinkLaunch.h"

#include <gtk/gtk.h>

#include <memory>

#include "linux/App.h"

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
    // Takes ownership of the string allocated for the call, so it is freed on both ways out.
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
    // The array must end in null for the "^as" format, which copies the strings, so uri can be
    // freed straight after the call.
    char const* const items[] = {uri, nullptr};
    g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                           "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", items, ""), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, onShowItemsAnswered, new std::string(path));
    g_free(uri);
    g_object_unref(bus);
}

} // namespace Halcyrune::Linux
