#pragma once

// The window's search bar: what is typed goes to the active pane's session as a query, the bar's
// label shows how the search stands, and a new active match scrolls the pane to it once.

#include <string>

#include "selection/SearchRequest.h"
#include "selection/SearchStatus.h"

typedef struct _GtkSearchEntry GtkSearchEntry;
typedef struct _GtkWidget GtkWidget;

namespace Halcyrune::Linux {

struct App;
struct LinuxPane;

// The query the bar sends for the entry's text: a regular expression, letter case ignored.
Search::Request searchBarRequest(std::string const& text);
// The label for a status: "3 of 10", "5 matches", "Searching…", "Invalid pattern", …
std::string searchStatusText(Search::Status const& status);

// Builds the bar (hidden) with its entry and label and returns it, for the window to place.
GtkWidget* buildSearchBar(App& application);
// Opens the bar and gives its entry the keyboard; nothing without a bar.
void showSearchBar();
// Whether the keyboard focus is in the bar's entry: the keys are then the entry's, not the pane's.
bool isFocusInSearchEntry(App const& application);
// Shows the status: the label when the pane is the active one, the pane's view for a new active match.
void showSearchOutcome(LinuxPane& pane, Search::Status const& status);

void onSearchChanged(GtkSearchEntry* entry, void* user);
void onSearchActivate(GtkSearchEntry* entry, void* user);
void onSearchNext(GtkSearchEntry* entry, void* user);
void onSearchPrevious(GtkSearchEntry* entry, void* user);
void onSearchStop(GtkSearchEntry* entry, void* user);

} // namespace Halcyrune::Linux
