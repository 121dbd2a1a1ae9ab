#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "linux/LinuxCapabilityPolicy.h"
#include "preferences/LiveStore.h"
#include "runtime/LaunchCommand.h"
#include "runtime/WorkspaceSession.h"
#include "workspace/WorkspaceLayout.h"

namespace Halcyrune::Runtime {
class TerminalSession;
}

namespace Halcyrune::Linux {

struct LinuxPane;

// A weak handle on a pane for callbacks that may run after it is gone: the pane clears `pane` when
// it goes, and the last reference frees the token.
struct PaneToken {
    LinuxPane* pane = nullptr;
    std::uint32_t references = 1;
};
void retainToken(PaneToken& token);
void releaseToken(PaneToken* token);

// One pane of the window, or the pane the command-line self-tests drive.
struct LinuxPane {
    LinuxPane();
    ~LinuxPane();
    LinuxPane(LinuxPane const&) = delete;
    LinuxPane& operator=(LinuxPane const&) = delete;

    // Makes `session` the pane's own, holding one reference; the one held before is released.
    void installOwnedSession(Runtime::TerminalSession* session);

    PaneToken* token;
    bool bellUnseen = false;
    Runtime::TerminalSession* session = nullptr; // not owning: the workspace session owns it
    Runtime::TerminalSession* ownedSession = nullptr; // one counted reference, released with the pane
    std::int32_t viewOffset = 0;
    std::int32_t columns = 80;
    std::int32_t rows = 24;
    std::int32_t promptJumpRow = -1;
};

// The front end's process-wide state, and the capability policy of every local terminal.
//
// Members go in reverse order of declaration, so what the others lean on is declared first: the
// configuration subscription outlives the panes whose settings it applies.
struct App : LinuxCapabilityPolicy {
    App();
    // Closes the workspace's sessions before the panes go, so no ingest thread outlives its pane, and
    // leaves the live store without a subscriber that would call into freed memory.
    ~App() override;
    App(App const&) = delete;
    App& operator=(App const&) = delete;

    std::optional<Preferences::ConfigurationSubscription> configurationSubscription;
    std::unordered_map<Session::Layout::PaneID, LinuxPane*> panesById;
    Runtime::LaunchArguments const* launchArguments = nullptr;
    bool launchCommandUsed = false;
    std::vector<std::unique_ptr<LinuxPane>> panes;
    // Null when it could not be allocated: the window then has no local workspace to open.
    std::unique_ptr<Runtime::WorkspaceSession> workspaceSession;
};

// The application record, built on the first call; it is destroyed when the process exits.
App& app();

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

} // namespace Halcyrune::Linux
