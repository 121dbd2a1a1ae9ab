/*
 * Turns the workspace model into GTK widgets: a strip of toggle buttons for the active surface's
 * tabs, and nested GtkPaned widgets for the active tab's split tree. Rebuilding the strip reuses
 * buttons by the tab ID stored on them, while rebuilding the tree makes new dividers around the
 * panes' existing pictures. Clicks and divider moves go the other way, using the IDs stored on the
 * widgets to change the tab or the model's ratio. Tab labels and the window title share one path,
 * from paneTitleFacts through composeTitle to toolkitTitle.
 */
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "linux/App.h"
#include "linux/RemotePanes.h"
#include "linux/ToolkitText.h"
#include "linux/Window.h"
#include "runtime/TerminalSession.h"
#include "vt/Terminal.h"
#include "workspace/ActivityLabels.h"

namespace Halcyrune::Linux {

namespace {

using Session::Layout::PaneID;
using Session::Layout::SurfaceID;
using Session::Layout::TabID;
using Session::Layout::Workspace;

// Both keys hold integers packed into the pointer value, not addresses, so nothing has to be freed
// with the widget.
constexpr char const* tabIdKey = "halcyrune-tab-id";
constexpr char const* nodeKey = "halcyrune-node";
// Longer labels are shortened in the middle, which keeps the start and the end of a title
// readable; the tooltip holds the full text.
constexpr int tabLabelCharacters = 28;

// Null until there is a workspace session with a workspace; callers then treat the surface as 0,
// which stands for none.
Workspace* layout()
{
    Runtime::WorkspaceSession* const workspace = app().workspaceSession.get();
    return workspace ? workspace->workspace.get() : nullptr;
}

// A widget without the stored ID reads as 0.
TabID tabIdOf(GtkWidget* button)
{
    return static_cast<TabID>(GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(button), tabIdKey)));
}

// Null for an ID with no record, so a pane the model knows but the window does not is passed over
// by the callers.
LinuxPane* recordFor(PaneID id)
{
    auto const found = app().panesById.find(id);
    return found == app().panesById.end() ? nullptr : found->second;
}

// Copies the list first, because removing or moving a child while following the sibling links
// would lose the place in them.
std::vector<GtkWidget*> childrenOf(GtkWidget* box)
{
    std::vector<GtkWidget*> children;
    for (GtkWidget* child = gtk_widget_get_first_child(box); child; child = gtk_widget_get_next_sibling(child))
        children.push_back(child);
    return children;
}

// The viewer's part of a composed title: the label stands in when nothing else is composed.
::Halcyrune::App::TitleViewerFacts viewerFacts(std::string label)
{
    ::Halcyrune::App::TitleViewerFacts viewer;
    viewer.fallbackLabel = std::move(label);
    viewer.inlineDetails = true;
    return viewer;
}

// A login shell runs under its name with a '-' in front; the program is the shell all the same.
std::string withoutLoginMark(std::string program)
{
    if (program.starts_with('-'))
        program.erase(0, 1);
    return program;
}

// Finds the tab's button or makes one at the end of the strip; the caller then moves it to its
// place. The group is only read here, and only for a new button: the caller sets it once it has
// the first button.
GtkWidget* tabButtonFor(GtkWidget* box, TabID tab, GtkWidget*& group)
{
    for (GtkWidget* child : childrenOf(box))
        if (tabIdOf(child) == tab)
            return child;
    GtkWidget* const button = gtk_toggle_button_new();
    // A click on a tab leaves the keyboard focus where it was.
    gtk_widget_set_focus_on_click(button, FALSE);
    if (group)
        gtk_toggle_button_set_group(GTK_TOGGLE_BUTTON(button), GTK_TOGGLE_BUTTON(group));
    g_object_set_data(G_OBJECT(button), tabIdKey, GUINT_TO_POINTER(tab));
    // "clicked" rather than "toggled": setting the active button from rebuildTabStrip emits
    // "toggled", and a mere refresh would then come back as a request to switch tabs.
    g_signal_connect(button, "clicked", G_CALLBACK(onTabButtonClicked), nullptr);
    gtk_box_append(GTK_BOX(box), button);
    return button;
}

void labelTabButton(GtkWidget* button, std::string const& composed)
{
    // The comparison below uses the converted text, since that is what the button was given last
    // time.
    std::string const text = toolkitTitle(composed);
    // The labels are refreshed on a timer: an unchanged one is left alone rather than laid out again.
    if (char const* const shown = gtk_button_get_label(GTK_BUTTON(button)); shown && text == shown)
        return;
    gtk_button_set_label(GTK_BUTTON(button), text.c_str());
    gtk_widget_set_tooltip_text(button, text.c_str());
    // Done after each label change, as setting the label may create the child these limits apply
    // to.
    if (GtkWidget* const label = gtk_button_get_child(GTK_BUTTON(button)); label && GTK_IS_LABEL(label)) {
        gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_MIDDLE);
        gtk_label_set_max_width_chars(GTK_LABEL(label), tabLabelCharacters);
    }
}

} // namespace

std::string withBellMark(bool bellUnseen, std::string text)
{
    return bellUnseen ? "\U0001F514 " + text : text;
}

void onTabButtonClicked(GtkToggleButton* button, void*)
{
    switchToTab(tabIdOf(GTK_WIDGET(button)));
}

void rebuildTabStrip()
{
    App& application = app();
    Workspace* const model = layout();
    // The banner over the pane area is the active pane's, which a tab change may have changed.
    refreshLinkBanner();
    if (!application.tabBox)
        return;
    GtkWidget* const box = application.tabBox;
    SurfaceID const surface = model ? model->activeSurface() : 0;
    int const count = surface ? model->tabCount(surface) : 0;

    // First pass: removes the buttons whose tab the surface no longer holds. With no surface or no
    // tabs the count is 0, so every button goes.
    for (GtkWidget* child : childrenOf(box)) {
        TabID const id = tabIdOf(child);
        bool held = false;
        for (int i = 0; i < count; ++i)
            held = held || model->tabAt(surface, i) == id;
        if (!held)
            gtk_box_remove(GTK_BOX(box), child);
    }
    if (count == 0)
        return;

    // Second pass: puts the buttons in model order. A null previous moves the first button to the
    // front. With tabs A, B, C and a strip of C, A: A moves to the front, B is made at the end and
    // moved behind A, and C goes behind B.
    GtkWidget* group = nullptr;
    GtkWidget* previous = nullptr;
    TabID const active = model->activeTab(surface);
    for (int i = 0; i < count; ++i) {
        TabID const tab = model->tabAt(surface, i);
        Panes::Tree const* const tree = model->paneTree(surface, tab);
        // A tab is named after its focused pane; without a tree or a record for that pane it is
        // named by its number.
        LinuxPane* const pane = tree ? recordFor(static_cast<PaneID>(tree->focusedPane())) : nullptr;
        std::string const label = pane ? buildTabLabel(*pane, i) : "Tab " + std::to_string(i + 1);
        GtkWidget* const button = tabButtonFor(box, tab, group);
        if (!group)
            group = button;
        labelTabButton(button, label);
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(button), tab == active);
        gtk_box_reorder_child_after(GTK_BOX(box), button, previous);
        previous = button;
    }
}

// The index counts from zero and the fallback from one: index 0 gives "Tab 1", used when the
// title's parts compose to nothing.
std::string buildTabLabel(LinuxPane& pane, int index)
{
    Preferences::Effective::TitleComposition const composition
        = Preferences::Effective::tabTitleComposition(Preferences::values());
    ::Halcyrune::App::PaneTitleFacts const facts = paneTitleFacts(pane, composition);
    std::string label = ::Halcyrune::App::composeTitle(facts, viewerFacts("Tab " + std::to_string(index + 1)),
                                                       composition, Session::TitleSurface::tab)
                            .text;
    return withBellMark(pane.bellUnseen, std::move(label));
}

// Puts the active tab's panes into the pane area anew. Without an area or a tree it returns before
// touching anything, so what is shown stays.
void rebuildPaneTree()
{
    App& application = app();
    Workspace* const model = layout();
    SurfaceID const surface = model ? model->activeSurface() : 0;
    Panes::Tree const* const tree = surface ? model->activePaneTree(surface) : nullptr;
    if (!application.paneArea || !tree)
        return;
    // A GTK widget has one parent at a time, so each picture leaves its old place before it is put
    // in a new one. Leaving also drops the parent's reference: a picture must be held by someone
    // else to live through the rebuild.
    for (auto const& record : application.panes)
        if (record->picture)
            unmountPicture(record->picture);
    // The area holds a single child, the old root divider; the dividers nested in it go with it. A
    // picture that stood there alone has already been taken out above.
    if (GtkWidget* const first = gtk_widget_get_first_child(application.paneArea))
        gtk_box_remove(GTK_BOX(application.paneArea), first);
    // A zoomed pane fills the area alone; its tree waits until the zoom goes.
    LinuxPane* const zoomed = recordFor(model->zoomedPane(surface));
    if (zoomed && zoomed->picture) {
        gtk_box_append(GTK_BOX(application.paneArea), zoomed->picture);
        return;
    }
    if (GtkWidget* const widget = buildPaneWidget(*tree, tree->root()))
        gtk_box_append(GTK_BOX(application.paneArea), widget);
}

// Builds the widget for a node and, by recursion, for everything below it. Null for a missing node
// or a pane without a record, which leaves that side of the divider above it empty.
GtkWidget* buildPaneWidget(Panes::Tree const& tree, int node)
{
    Panes::Node const* const entry = tree.node(node);
    if (!entry)
        return nullptr;
    // A first child of -1 marks a leaf, which stands for a pane rather than a split.
    if (entry->firstChild == -1) {
        LinuxPane* const pane = recordFor(static_cast<PaneID>(entry->paneKey));
        return pane ? pane->picture : nullptr;
    }
    // The two sides name opposite axes: a vertical split in the tree is a horizontal GtkPaned,
    // which places its children side by side.
    GtkOrientation const orientation = entry->orientation == Panes::Orientation::vertical
                                           ? GTK_ORIENTATION_HORIZONTAL
                                           : GTK_ORIENTATION_VERTICAL;
    GtkWidget* const paned = gtk_paned_new(orientation);
    gtk_paned_set_start_child(GTK_PANED(paned), buildPaneWidget(tree, entry->firstChild));
    gtk_paned_set_end_child(GTK_PANED(paned), buildPaneWidget(tree, entry->secondChild));
    // Both sides take part when the window changes size, and neither can be dragged below its
    // minimum size.
    gtk_paned_set_resize_start_child(GTK_PANED(paned), TRUE);
    gtk_paned_set_resize_end_child(GTK_PANED(paned), TRUE);
    gtk_paned_set_shrink_start_child(GTK_PANED(paned), FALSE);
    gtk_paned_set_shrink_end_child(GTK_PANED(paned), FALSE);
    gtk_widget_set_hexpand(paned, TRUE);
    gtk_widget_set_vexpand(paned, TRUE);
    g_object_set_data(G_OBJECT(paned), nodeKey, GINT_TO_POINTER(node));
    g_signal_connect(paned, "notify::position", G_CALLBACK(onDividerMoved), nullptr);
    return paned;
}

// Stores the divider's place as a share of the paned widget, so that it does not depend on the
// window's size: position 300 in a width of 1200 is stored as 0.25.
void onDividerMoved(GObject* object, GParamSpec*, void*)
{
    GtkWidget* const paned = GTK_WIDGET(object);
    // This is GTK's orientation: a vertical paned stacks its children, so its position is measured
    // along the height.
    bool const vertical = gtk_orientable_get_orientation(GTK_ORIENTABLE(paned)) == GTK_ORIENTATION_VERTICAL;
    double const extent = vertical ? gtk_widget_get_height(paned) : gtk_widget_get_width(paned);
    // A widget not yet laid out has no extent, and a ratio taken from it would overwrite the
    // model's with nonsense.
    if (extent <= 0)
        return;
    double const ratio = gtk_paned_get_position(GTK_PANED(paned)) / std::max(extent, 1.0);
    int const node = GPOINTER_TO_INT(g_object_get_data(object, nodeKey));
    Workspace* const model = layout();
    SurfaceID const surface = model ? model->activeSurface() : 0;
    // The stored node number is used as a slot of the tree, hence the range test.
    if (surface && node >= 0 && node < Panes::Tree::slotCount)
        model->setDividerRatio(surface, node, static_cast<float>(ratio));
}

// Takes the widget out in the way its parent requires: a paned clears the side that holds it, a
// box removes it. A widget without a parent, or in another kind of container, is left alone.
void unmountPicture(GtkWidget* widget)
{
    GtkWidget* const parent = widget ? gtk_widget_get_parent(widget) : nullptr;
    if (!parent)
        return;
    if (GTK_IS_PANED(parent)) {
        if (gtk_paned_get_start_child(GTK_PANED(parent)) == widget)
            gtk_paned_set_start_child(GTK_PANED(parent), nullptr);
        else if (gtk_paned_get_end_child(GTK_PANED(parent)) == widget)
            gtk_paned_set_end_child(GTK_PANED(parent), nullptr);
    } else if (GTK_IS_BOX(parent)) {
        gtk_box_remove(GTK_BOX(parent), widget);
    }
}

// Without a window or an active pane with a terminal, the last title stays.
void updateWindowTitle()
{
    App& application = app();
    LinuxPane* const pane = activePane();
    if (!application.window || !pane || !pane->session || !pane->session->terminal())
        return;
    Preferences::Effective::TitleComposition const composition
        = Preferences::Effective::windowTitleComposition(Preferences::values());
    ::Halcyrune::App::PaneTitleFacts const facts = paneTitleFacts(*pane, composition);
    std::string title = toolkitTitle(withBellMark(pane->bellUnseen,
        ::Halcyrune::App::composeTitle(
            facts, viewerFacts(defaultWindowTitle), composition, Session::TitleSurface::window)
            .text));
    // The title last set is kept in the application, so an unchanged one costs no call to the
    // toolkit.
    if (title == application.windowTitle)
        return;
    application.windowTitle = std::move(title);
    gtk_window_set_title(GTK_WINDOW(application.window), application.windowTitle.c_str());
}

namespace {

// What a host reported of its pane's program, as this runtime would have sampled it.
Protocol::Sync::PaneHostFacts hostFactsOf(Protocol::Sync::PaneFacts const& reported)
{
    Protocol::Sync::PaneHostFacts facts;
    facts.homeDirectory = reported.homeDirectory;
    facts.sampledDirectory = reported.directory;
    facts.processName = reported.processName;
    facts.processCommandLine = reported.processCommandLine;
    facts.shellCommand = reported.shellCommand;
    facts.deviceName = reported.deviceName;
    facts.hostName = reported.hostName;
    facts.exit = reported.exit;
    facts.foreground = reported.foreground;
    facts.foregroundFlag = reported.foregroundFlag;
    facts.remote = 1;
    return facts;
}

} // namespace

::Halcyrune::App::PaneTitleFacts paneTitleFacts(LinuxPane& pane,
                                                Preferences::Effective::TitleComposition const& composition)
{
    ::Halcyrune::App::PaneTitleFacts facts;
    // The grid size is known without a session; the other facts stay at their defaults then.
    facts.columns = pane.columns;
    facts.rows = pane.rows;
    if (!pane.session)
        return facts;
    // Held to the end of the function: the titles and directories below are views into the
    // terminal's own storage and are copied into strings while the scope lasts.
    Runtime::TerminalSession::ModelReadScope scope(*pane.session);
    // What the runtime sampled of the child: its directory, the programs in front and how it ended.
    Protocol::Sync::PaneHostFacts sampled;
    pane.session->runtime().updatePaneHostFacts(sampled);
    // A remote pane's program runs on its host, which samples it and sends what it found.
    Session::PaneView const view = pane.session->paneLink().view();
    // The host's report replaces the local sample as a whole; the two are not mixed field by
    // field.
    if (!view.authoritative && view.facts)
        sampled = hostFactsOf(*view.facts);
    facts.childExited = sampled.exit.exited;
    facts.exitDetail = sampled.exit.detail;
    facts.exitSecondDetail = sampled.exit.secondDetail;
    // The code is carried as unsigned, so -1 becomes 4294967295.
    facts.exitCode = static_cast<std::uint32_t>(sampled.exit.code);
    Terminal* const terminal = pane.session->terminal();
    if (terminal) {
        facts.title = std::string(terminal->titles.windowTitle.view());
        // The statuses kept per program come first; the tab status text is used only when they
        // give no label, and is read by its length.
        facts.programStatus = ::Halcyrune::App::programActivityLabel(terminal->programStatuses);
        if (facts.programStatus.empty() && terminal->tabStatusTextLength > 0)
            facts.programStatus.assign(terminal->tabStatusText, terminal->tabStatusTextLength);
    }
    // Collected only when the title shows a directory. The terminal's pane directory wins over the
    // sampled one, and the reported directory replaces either while foregroundFlag is set.
    if (composition.directory) {
        if (terminal && !terminal->paneDirectory.empty())
            facts.directory = std::string(terminal->paneDirectory.view());
        else
            facts.directory = sampled.sampledDirectory;
        // While the shell is in front, the directory it reported stands as it sent it.
        if (terminal && sampled.foregroundFlag && !terminal->reportedDirectory.empty())
            facts.directory = std::string(terminal->reportedDirectory.view());
        // HOME is the fallback for a sample without a home directory; if it is unset too, the
        // field keeps its default.
        if (!sampled.homeDirectory.empty())
            facts.homeDirectory = sampled.homeDirectory;
        else if (char const* const home = std::getenv("HOME"))
            facts.homeDirectory = home;
    }
    // "-bash" becomes "bash" in both fields. The sample is moved from here, so it must not be read
    // after this.
    if (composition.process) {
        facts.processName = withoutLoginMark(std::move(sampled.processName));
        facts.processCommandLine = withoutLoginMark(std::move(sampled.processCommandLine));
    }
    return facts;
}

} // namespace Halcyrune::Linux
