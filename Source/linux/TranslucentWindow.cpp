#include "linux/TranslucentWindow.h"

#include <gtk/gtk.h>

#include <cstring>

#include "linux/ChromeTheme.h"

namespace Halcyrune::Linux {

void applyTranslucentStyle(GtkWidget* window)
{
    GdkDisplay* const display = gtk_widget_get_display(window);
    GtkCssProvider* const provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, translucentStyleSheet,
                                    static_cast<gssize>(std::strlen(translucentStyleSheet)));
    // The display keeps its own reference for the rest of the run.
    gtk_style_context_add_provider_for_display(display, GTK_STYLE_PROVIDER(provider), chromeThemePriority);
    g_object_unref(provider);
    gtk_widget_add_css_class(window, translucentClass);
}

} // namespace Halcyrune::Linux
