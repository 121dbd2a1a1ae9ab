// A GTK 4 window for the drag-out window test: a text field at the display's corner that takes dropped
// text as any toolkit application does. It notes in the log file it is given when it is shown and
// every text the field holds, and quits after a minute.
//
// drop-field LOG

#include <gtk/gtk.h>

#include <cstdio>

namespace {

std::FILE* logFile = nullptr;

void note(char const* what, char const* text)
{
    std::fprintf(logFile, "%s%s\n", what, text);
    std::fflush(logFile);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || !(logFile = std::fopen(argv[1], "w")))
        return 2;
    gtk_init();
    GtkWidget* const window = gtk_window_new();
    gtk_window_set_title(GTK_WINDOW(window), "drop-field");
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    gtk_window_set_default_size(GTK_WINDOW(window), 240, 60);
    GtkWidget* const field = gtk_text_view_new();
    gtk_widget_set_hexpand(field, TRUE);
    gtk_widget_set_vexpand(field, TRUE);
    gtk_window_set_child(GTK_WINDOW(window), field);
    g_signal_connect(gtk_text_view_get_buffer(GTK_TEXT_VIEW(field)), "changed",
                     G_CALLBACK(+[](GtkTextBuffer* buffer, gpointer) {
                         GtkTextIter start;
                         GtkTextIter end;
                         gtk_text_buffer_get_bounds(buffer, &start, &end);
                         char* const text = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
                         note("text ", text);
                         g_free(text);
                     }),
                     nullptr);
    g_signal_connect(window, "map", G_CALLBACK(+[](GtkWidget*, gpointer) { note("shown", ""); }), nullptr);
    gtk_window_present(GTK_WINDOW(window));

    GMainLoop* const loop = g_main_loop_new(nullptr, FALSE);
    g_timeout_add_seconds(60, +[](gpointer data) {
        g_main_loop_quit(static_cast<GMainLoop*>(data));
        return G_SOURCE_REMOVE;
    }, loop);
    g_main_loop_run(loop);
    g_main_loop_unref(loop);
    return 0;
}
