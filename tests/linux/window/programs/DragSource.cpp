// A GTK 4 window for the drop window test: a small label at the display's corner that starts a drag
// offering "dropped text" as text/plain and a file as text/uri-list. It notes in the log file it is
// given when its drag begins and ends, and quits after the drag or after a minute.
//
// drag-source LOG

#include <gtk/gtk.h>

#include <cstdio>

namespace {

std::FILE* logFile = nullptr;
GMainLoop* loop = nullptr;

void note(char const* line)
{
    std::fprintf(logFile, "%s\n", line);
    std::fflush(logFile);
}

GdkContentProvider* offered()
{
    static char const text[] = "dropped text";
    static char const uris[] = "file:///tmp/dropped.txt\r\n";
    GBytes* const plain = g_bytes_new_static(text, sizeof text - 1);
    GBytes* const list = g_bytes_new_static(uris, sizeof uris - 1);
    GdkContentProvider* providers[] = {gdk_content_provider_new_for_bytes("text/plain", plain),
        gdk_content_provider_new_for_bytes("text/uri-list", list)};
    g_bytes_unref(plain);
    g_bytes_unref(list);
    return gdk_content_provider_new_union(providers, 2);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || !(logFile = std::fopen(argv[1], "w")))
        return 2;
    gtk_init();
    GtkWidget* const window = gtk_window_new();
    gtk_window_set_title(GTK_WINDOW(window), "drop-source");
    // No title bar: a press on the window's corner lands on the label, never on a bar that moves it.
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    gtk_window_set_default_size(GTK_WINDOW(window), 120, 80);
    GtkWidget* const label = gtk_label_new("drag me");
    gtk_widget_set_hexpand(label, TRUE);
    gtk_widget_set_vexpand(label, TRUE);
    gtk_window_set_child(GTK_WINDOW(window), label);

    GtkDragSource* const source = gtk_drag_source_new();
    gtk_drag_source_set_actions(source, GDK_ACTION_COPY);
    GdkContentProvider* const content = offered();
    gtk_drag_source_set_content(source, content);
    g_object_unref(content);
    g_signal_connect(source, "drag-begin", G_CALLBACK(+[](GtkDragSource*, GdkDrag*, gpointer) { note("drag-begin"); }),
                     nullptr);
    g_signal_connect(source, "drag-end", G_CALLBACK(+[](GtkDragSource*, GdkDrag*, gboolean, gpointer) {
        note("drag-end");
        g_main_loop_quit(loop);
    }), nullptr);
    gtk_widget_add_controller(label, GTK_EVENT_CONTROLLER(source));
    g_signal_connect(window, "map", G_CALLBACK(+[](GtkWidget*, gpointer) { note("shown"); }), nullptr);
    gtk_window_present(GTK_WINDOW(window));

    loop = g_main_loop_new(nullptr, FALSE);
    g_timeout_add_seconds(60, +[](gpointer) {
        g_main_loop_quit(loop);
        return G_SOURCE_REMOVE;
    }, nullptr);
    g_main_loop_run(loop);
    g_main_loop_unref(loop);
    return 0;
}
