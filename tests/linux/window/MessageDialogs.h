#pragma once

// The message dialogs the window shows (its alerts), found among the process's toplevels, and their texts.

#include <gtk/gtk.h>

#include <string>
#include <vector>

namespace Halcyrune::Linux {

G_GNUC_BEGIN_IGNORE_DEPRECATIONS
// The visible message dialogs of the process.
inline std::vector<GtkWidget*> messageDialogs()
{
    std::vector<GtkWidget*> dialogs;
    GListModel* const toplevels = gtk_window_get_toplevels();
    for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
        auto* const window = static_cast<GtkWidget*>(g_list_model_get_item(toplevels, i));
        if (GTK_IS_MESSAGE_DIALOG(window) && gtk_widget_get_visible(window))
            dialogs.push_back(window);
        g_object_unref(window);
    }
    return dialogs;
}

// A text property of a dialog: "text" is its heading, "secondary-text" its sentence.
inline std::string dialogText(GtkWidget* dialog, char const* property)
{
    char* text = nullptr;
    g_object_get(dialog, property, &text, nullptr);
    std::string const copy = text ? text : "";
    g_free(text);
    return copy;
}

// The label of the button that gives the response; empty when there is none.
inline std::string buttonLabel(GtkWidget* dialog, int response)
{
    GtkWidget* const button = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), response);
    char const* const label = button && GTK_IS_BUTTON(button) ? gtk_button_get_label(GTK_BUTTON(button)) : nullptr;
    return label ? label : "";
}
G_GNUC_END_IGNORE_DEPRECATIONS

} // namespace Halcyrune::Linux
