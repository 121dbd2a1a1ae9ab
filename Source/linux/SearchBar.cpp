#include "linux/SearchBar.h"

#include <gtk/gtk.h>

#include "linux/App.h"
#include "linux/Window.h"
#include "runtime/TerminalSession.h"
#include "selection/ScrollSearch.h"

namespace Halcyrune::Linux {

namespace {

Runtime::TerminalSession* activeSession()
{
    LinuxPane* const pane = activePane();
    return pane ? pane->session : nullptr;
}

// The status to show after a query or a step, for the pane still active when it was asked.
void showCurrentStatus(Runtime::TerminalSession& session)
{
    // The published status, or the pending one while the controller's query is newer than it.
    Search::Status const status = session.searchStatus();
    LinuxPane* const pane = activePane();
    if (pane && pane->session == &session)
        showSearchOutcome(*pane, status);
}

void step(Runtime::TerminalSession::SearchStep direction)
{
    Runtime::TerminalSession* const session = activeSession();
    if (!session)
        return;
    session->stepSearchMatch(direction);
    showCurrentStatus(*session);
}

} // namespace

bool isFocusInSearchEntry(App const& application)
{
    GtkWidget* const entry = application.searchEntry;
    GtkWidget* const focus = application.window && entry ? gtk_root_get_focus(GTK_ROOT(application.window)) : nullptr;
    return focus && (focus == entry || gtk_widget_is_ancestor(focus, entry));
}

Search::Request searchBarRequest(std::string const& text)
{
    Search::Request request;
    request.text = text;
    request.regularExpression = 1;
    request.caseRule = 1;
    request.normalization = static_cast<std::uint8_t>(Screen::ScrollSearch::normalizationForm());
    return request;
}

std::string searchStatusText(Search::Status const& status)
{
    if (status.invalidPattern)
        return "Invalid pattern";
    std::int64_t const count = status.matchCount;
    if (count <= 0)
        return status.complete ? "No matches" : "Searching…";
    std::string const total = std::to_string(count) + (status.complete ? "" : "+");
    // "None" is -1: as an unsigned index it is never below the count.
    auto const active = static_cast<std::uint64_t>(status.activeOrdinal);
    if (active < static_cast<std::uint64_t>(count))
        return std::to_string(active + 1) + " of " + total;
    return total + (count == 1 && status.complete ? " match" : " matches");
}

void showSearchOutcome(LinuxPane& pane, Search::Status const& status)
{
    App& application = app();
    if (&pane == activePane() && application.searchStatusLabel)
        gtk_label_set_text(GTK_LABEL(application.searchStatusLabel), searchStatusText(status).c_str());
    bool const changed
        = status.generation != pane.shownSearchGeneration || status.activeMatchEpoch != pane.shownSearchMatch;
    if (changed && status.revealOffset >= 0)
        pane.viewOffset = status.revealOffset;
    pane.shownSearchGeneration = status.generation;
    pane.shownSearchMatch = status.activeMatchEpoch;
    requestRepaint(repaintForContent);
}

void onSearchChanged(GtkSearchEntry* entry, void*)
{
    // Only typing into the open bar searches: hiding the bar empties and refills the entry.
    GtkWidget* const bar = app().searchBar;
    if (bar && !gtk_search_bar_get_search_mode(GTK_SEARCH_BAR(bar)))
        return;
    Runtime::TerminalSession* const session = activeSession();
    if (!session)
        return;
    char const* const text = gtk_editable_get_text(GTK_EDITABLE(entry));
    session->setSearchQuery(searchBarRequest(text ? text : ""));
    showCurrentStatus(*session);
}

void onSearchActivate(GtkSearchEntry*, void*)
{
    step(Runtime::TerminalSession::SearchStep::next);
}

void onSearchNext(GtkSearchEntry*, void*)
{
    step(Runtime::TerminalSession::SearchStep::next);
}

void onSearchPrevious(GtkSearchEntry*, void*)
{
    step(Runtime::TerminalSession::SearchStep::previous);
}

void onSearchStop(GtkSearchEntry*, void*)
{
    hideSearchBar();
}

void hideSearchBar()
{
    App& application = app();
    if (!application.searchBar)
        return;
    // The toolkit empties a connected entry when its bar closes; the text is kept for the next search.
    std::string const text = application.searchEntry ? gtk_editable_get_text(GTK_EDITABLE(application.searchEntry)) : "";
    gtk_search_bar_set_search_mode(GTK_SEARCH_BAR(application.searchBar), FALSE);
    if (application.searchEntry)
        gtk_editable_set_text(GTK_EDITABLE(application.searchEntry), text.c_str());
    if (Runtime::TerminalSession* const session = activeSession())
        session->clearScrollbackSearch();
    requestRepaint(repaintForContent);
    // The keys go to the pane again, not to the hidden entry. The focus stays inside the window: leaving
    // it empty would tell the window's focus controller, and a program that asked, that the pane lost it.
    if (application.window && isFocusInSearchEntry(application))
        gtk_window_set_focus(GTK_WINDOW(application.window), application.activePicture);
}

void showSearchBar()
{
    App& application = app();
    if (!application.searchBar)
        return;
    gtk_search_bar_set_search_mode(GTK_SEARCH_BAR(application.searchBar), TRUE);
    if (!application.searchEntry)
        return;
    gtk_widget_grab_focus(application.searchEntry);
    // The kept query is there to be searched again or typed over, not added to.
    gtk_editable_select_region(GTK_EDITABLE(application.searchEntry), 0, -1);
}

GtkWidget* buildSearchBar(App& application)
{
    application.searchBar = gtk_search_bar_new();
    application.searchEntry = gtk_search_entry_new();
    gtk_widget_set_hexpand(application.searchEntry, TRUE);
    application.searchStatusLabel = gtk_label_new("");
    GtkWidget* const box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    gtk_box_append(GTK_BOX(box), application.searchEntry);
    gtk_box_append(GTK_BOX(box), application.searchStatusLabel);
    gtk_search_bar_set_child(GTK_SEARCH_BAR(application.searchBar), box);
    // The bar opens at once rather than sliding: until the slide's first frame the entry is not on screen,
    // and the toolkit drops the keys given to it meanwhile (Escape too, leaving the bar open). It is still a
    // slide, one that takes no time: a revealer without a slide keeps its child's height when closed, an
    // empty band above the tabs.
    if (GtkWidget* const revealer = gtk_widget_get_ancestor(application.searchEntry, GTK_TYPE_REVEALER)) {
        gtk_revealer_set_transition_type(GTK_REVEALER(revealer), GTK_REVEALER_TRANSITION_TYPE_SLIDE_DOWN);
        gtk_revealer_set_transition_duration(GTK_REVEALER(revealer), 0);
    }
    g_signal_connect(application.searchEntry, "search-changed", G_CALLBACK(onSearchChanged), nullptr);
    g_signal_connect(application.searchEntry, "activate", G_CALLBACK(onSearchActivate), nullptr);
    g_signal_connect(application.searchEntry, "next-match", G_CALLBACK(onSearchNext), nullptr);
    g_signal_connect(application.searchEntry, "previous-match", G_CALLBACK(onSearchPrevious), nullptr);
    g_signal_connect(application.searchEntry, "stop-search", G_CALLBACK(onSearchStop), nullptr);
    // Connected after the handlers above: the bar's own answer to Escape empties the entry, and the text is
    // read before it to be kept.
    gtk_search_bar_connect_entry(GTK_SEARCH_BAR(application.searchBar), GTK_EDITABLE(application.searchEntry));
    return application.searchBar;
}

} // namespace Halcyrune::Linux
