#pragma once

// The one window of the process: activation builds it, and the pane and tab operations keep its widgets
// (the tab strip, the tree of split widgets, the pane pictures and the title) in step with the workspace
// session's layout. Everything here runs on the GTK main thread. GTK's own headers are not included: the
// toolkit's types are named only.

#include <cstdint>
#include <string>

#include "linux/Application.h"
#include "linux/LinuxPane.h"
#include "preferences/Effective.h"
#include "workspace/PaneTree.h"
#include "workspace/TitleComposition.h"
#include "workspace/WorkspaceLayout.h"

typedef struct _GtkButton GtkButton;
typedef struct _GtkToggleButton GtkToggleButton;
typedef struct _GObject GObject;
typedef struct _GParamSpec GParamSpec;

namespace Halcyrune {
struct Terminal;
}
namespace Halcyrune::Search {
struct Status;
}

namespace Halcyrune::Linux {

// The application's identifier on the session bus and in the desktop files.
inline constexpr char const* applicationID = "io.halcyrune.Terminal";
// The window's title until a pane composes one.
inline constexpr char const* defaultWindowTitle = "Halcyrune (Linux)";

// The "activate" handler: builds the window once; a later activation only presents it.
void onActivate(GtkApplication* application, void* user);

// What the font and configuration code asks of the window (App.h's WindowHooks), filled from the toolkit.
// Without a window every hook stays empty and the command-line modes run the same code.
void installWindowHooks(App& application);

// The window's surface exists: a change of its size asks for a frame.
void onWindowRealized(GtkWidget* widget, void* user);

// Panes and tabs ----------------------------------------------------------------------------------------

// The first pane, on the workspace's first window; false when its program cannot be started.
bool launchShell();
// Once the main loop is idle, hands the allocator's free pages in every thread's arena back to the system.
void returnFreedMemorySoon();
void newTab();
void splitFocusedPaneUX(Panes::Orientation orientation);
void closeFocusedPaneUX();
// The focused pane fills its tab, or goes back beside the others; a remote pane's host is asked too.
void toggleZoomUX();
// Closes the tab holding the pane, and the window with its last tab.
void closePaneTab(LinuxPane* pane);
// The pane's child has ended: the pane's tab closes, unless "--hold" was given or the program could not
// be started at all. Then the pane stays, saying how its child ended, until a key closes it.
void paneChildEnded(LinuxPane& pane);
// Closes a pane that stays after its child ended; false for any other pane.
bool closeHeldPane(LinuxPane& pane);
void moveFocusUX(Panes::Direction direction);
void switchToTab(Session::Layout::TabID tab);
// One step wraps from the last tab to the first and back.
void switchTabRelative(int delta);
void onNewTabClicked(GtkButton* button, void* user);
// The tab of the active window whose tree holds the pane; 0 for none.
Session::Layout::TabID tabIDForPane(Session::Layout::PaneID id);
// Ties the record to the session running the pane; false when the pane has no session.
bool bindPane(LinuxPane& pane, Session::Layout::PaneID id);
// Makes the App the terminal's capability policy.
void wirePaneClients(LinuxPane& pane, Terminal& terminal);
// Gives the pane its picture, once.
void attachPaneControllers(LinuxPane& pane);

// Tab strip, split widgets and title ----------------------------------------------------------------------

void onTabButtonClicked(GtkToggleButton* button, void* user);
void rebuildTabStrip();
std::string buildTabLabel(LinuxPane& pane, int index);
void rebuildPaneTree();
GtkWidget* buildPaneWidget(Panes::Tree const& tree, int node);
void onDividerMoved(GObject* paned, GParamSpec* property, void* user);
// Takes the widget out of its split or box, so that it can be placed again.
void unmountPicture(GtkWidget* widget);
void updateWindowTitle();
::Halcyrune::App::PaneTitleFacts paneTitleFacts(LinuxPane& pane, Preferences::Effective::TitleComposition const& composition);
// The bell character and a space in front of the text when a bell rang unseen.
std::string withBellMark(bool bellUnseen, std::string text);

// Work of other parts of the front end, called here. --------------------------------

// The causes of a repaint: content, input or geometry stamps the request time; a caret blink step does not.
inline constexpr int repaintForContent = 0;
inline constexpr int repaintForCaretBlink = 1;
void requestRepaint(int cause);
void renderPaneInto(LinuxPane& pane, GtkWidget* picture);
// The pointer lock (PointerLock.h): the verdict for the active pane, applied; and the release of a lock
// held by a pane about to close.
void updatePointerLock();
void releasePointerLock(LinuxPane* closing);
void hideSearchBar();
// Gives the accessible terminal a snapshot of the active pane, at most every 0.1 s; the last change
// of a burst is published by a timer. The second publishes at once.
void publishAccessibleTerminal();
void publishAccessibleTerminalNow();
void onIngestDrainSignal(LinuxPane& pane);
// The search bar shows the pane's search status.
void showSearchOutcome(LinuxPane& pane, Search::Status const& status);

} // namespace Halcyrune::Linux
