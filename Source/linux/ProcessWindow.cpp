/*
 * Builds the inspector window on the first toggle and keeps it and its label in the App for later
 * ones. Each showing refreshes the text first, and closing hides the window. Once the window is
 * destroyed, both pointers are cleared and the next toggle builds it again.
 */
#include "linux/ProcessWindow.h"

#include <gtk/gtk.h>

#include "linux/App.h"
#include "linux/ProcessRows.h"

namespace Halcyrune::Linux {

namespace {

// Without this the App would keep pointers to dead widgets, and the next toggle would use them.
void onInspectorDestroyed(GtkWidget*, void*)
{
    app().inspectorWindow = nullptr;
    app().inspectorLabel = nullptr;
}

GtkWidget* buildInspector(App& application)
{
    GtkWidget* const window = gtk_window_new();
    gtk_window_set_title(GTK_WINDOW(window), "Processes");
    gtk_window_set_default_size(GTK_WINDOW(window), 480, 320);
    if (application.window)
        gtk_window_set_transient_for(GTK_WINDOW(window), GTK_WINDOW(application.window));
    // Closing only hides it, so its size and place survive until it is asked for again.
    gtk_window_set_hide_on_close(GTK_WINDOW(window), TRUE);
    // The parent is the transient one set above, so the inspector does not outlive the main
    // window, though closing it merely hides it.
    gtk_window_set_destroy_with_parent(GTK_WINDOW(window), TRUE);
    GtkWidget* const label = gtk_label_new("");
    gtk_label_set_selectable(GTK_LABEL(label), TRUE);
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    gtk_label_set_yalign(GTK_LABEL(label), 0);
    GtkWidget* const scroller = gtk_scrolled_window_new();
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scroller), label);
    gtk_window_set_child(GTK_WINDOW(window), scroller);
    g_signal_connect(window, "destroy", G_CALLBACK(onInspectorDestroyed), nullptr);
    application.inspectorWindow = window;
    application.inspectorLabel = label;
    return window;
}

} // namespace

void toggleProcessInspector()
{
    App& application = app();
    if (GtkWidget* const window = application.inspectorWindow) {
        bool const showing = gtk_widget_get_visible(window);
        // Refreshed before it becomes visible, so the list from the last showing does not
        // reappear. Hiding needs no refresh.
        if (!showing)
            refreshInspector();
        gtk_widget_set_visible(window, !showing);
        return;
    }
    GtkWidget* const window = buildInspector(application);
    refreshInspector();
    gtk_window_present(GTK_WINDOW(window));
}

} // namespace Halcyrune::Linux
