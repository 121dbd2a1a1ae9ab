#pragma once

#include <functional>

#include "workspace/WorkspaceLayout.h"

// The front end's records by name, and the calls that reach them: what most of the window's files need.
// The pane record is in linux/LinuxPane.h, the application record in linux/App.h.

namespace Halcyrune::Linux {

struct App;
struct LinuxPane;
struct PaneToken;

// The application record, built on the first call; it is destroyed when the process exits.
App& app();
// Waits for a device still being opened (see `App::rendererBegun`), then releases the renderer's device.
void shutDownRenderer(App& application);

// Holds `callback` as the application's one configuration subscriber, dropping the one held before.
void subscribeToConfiguration(App& application, std::function<void()> callback);

// The identifier of the focused pane of the active tab; 0 while there is no window or tab.
Session::Layout::PaneID focusedPaneID();
// The pane record of the focused pane of the active tab, or null.
LinuxPane* activePane();

// The pane the command-line modes drive: an unstarted session built from the live configuration,
// registered as the active pane. Nothing when a pane is already active. A session that cannot be
// allocated leaves the pane without one.
void prepareTestPane();

// A pane's weak handle (see PaneToken) gains or loses a reference; the last release frees it.
void retainToken(PaneToken& token);
void releaseToken(PaneToken* token);

} // namespace Halcyrune::Linux
