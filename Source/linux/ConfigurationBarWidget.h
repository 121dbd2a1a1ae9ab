#pragma once

// The configuration bar's widgets: a label saying what config.toml refused and a button that dismisses it.
// The text and the dismissed summaries are kept by LiveConfiguration.h and ConfigurationBar.h; this part
// only shows them.

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkButton GtkButton;

namespace Halcyrune::Linux {

// Builds the bar (an action bar, hidden until there is something to say), makes it the App's
// `configurationBar` and the window's `showConfigurationBar` hook, and shows the current summary.
// The members and the hook are cleared when the bar is destroyed with its window.
GtkWidget* makeConfigurationBar();

// The bar's "Dismiss" button.
void onConfigurationBarDismissed(GtkButton* button, void* user);

} // namespace Halcyrune::Linux
