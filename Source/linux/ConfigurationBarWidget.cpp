#include "linux/ConfigurationBarWidget.h"

#include <gtk/gtk.h>

#include <string>

#include "linux/App.h"
#include "linux/ConfigurationBar.h"
#include "linux/LiveConfiguration.h"
#include "linux/ToolkitText.h"

namespace Halcyrune::Linux {

namespace {

void showConfigurationText(std::string const& text)
{
    App& application = app();
    if (!application.configurationBar || !application.configurationLabel)
        return;
    gtk_label_set_text(GTK_LABEL(application.configurationLabel), toolkitText(text).c_str());
    gtk_action_bar_set_revealed(GTK_ACTION_BAR(application.configurationBar), !text.empty());
}

// The bar goes with the window; a configuration applied afterwards has nothing to show it in.
void onConfigurationBarDestroyed(GtkWidget*, void*)
{
    App& application = app();
    application.configurationBar = nullptr;
    application.configurationLabel = nullptr;
    application.hooks.showConfigurationBar = nullptr;
}

} // namespace

GtkWidget* makeConfigurationBar()
{
    App& application = app();
    GtkWidget* const bar = gtk_action_bar_new();
    // The tab strip's style: on a themed window the toolkit's own text colour could be dark on the
    // theme's dark background; this way the text and the button take the theme's colours.
    gtk_widget_add_css_class(bar, "halcyrune-tabs");
    GtkWidget* const label = gtk_label_new("");
    gtk_label_set_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_wrap_mode(GTK_LABEL(label), PANGO_WRAP_WORD_CHAR);
    gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
    gtk_widget_set_hexpand(label, TRUE);
    // In the middle, not at the start: the bar keeps its middle centred, so it asks for twice the width of
    // whatever sits at either end. A sentence at the start would open the window wider than its grid and
    // wrap within half its width.
    gtk_action_bar_set_center_widget(GTK_ACTION_BAR(bar), label);

    GtkWidget* const dismiss = gtk_button_new_with_label(configurationBarDismissLabel);
    gtk_widget_set_focus_on_click(dismiss, FALSE);
    g_signal_connect(dismiss, "clicked", G_CALLBACK(onConfigurationBarDismissed), nullptr);
    gtk_action_bar_pack_end(GTK_ACTION_BAR(bar), dismiss);
    g_signal_connect(bar, "destroy", G_CALLBACK(onConfigurationBarDestroyed), nullptr);

    application.configurationBar = bar;
    application.configurationLabel = label;
    application.hooks.showConfigurationBar = showConfigurationText;
    // Hidden until told otherwise, also when the summary recorded before activation is empty.
    gtk_action_bar_set_revealed(GTK_ACTION_BAR(bar), FALSE);
    updateConfigurationBar();
    return bar;
}

void onConfigurationBarDismissed(GtkButton*, void*)
{
    dismissConfigurationSummary();
}

} // namespace Halcyrune::Linux
