#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "linux/LinuxCapabilityPolicy.h"
#include "preferences/LiveStore.h"
#include "runtime/LaunchCommand.h"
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
struct App : LinuxCapabilityPolicy {
    std::vector<std::unique_ptr<LinuxPane>> panes;
    std::unordered_map<Session::Layout::PaneID, LinuxPane*> panesById;
    std::optional<Preferences::ConfigurationSubscription> liveStore;
    Runtime::LaunchArguments const* launchArguments = nullptr;
    bool launchCommandUsed = false;
};

// The application record, built on the first call; it lives until the process ends.
App& app();

// The identifier of the focused pane of the active tab; 0 while there is no window or tab.
Session::Layout::PaneID focusedPaneID();
// The pane record of the focused pane of the active tab, or null.
LinuxPane* activePane();

// The pane the command-line modes drive: an unstarted session built from the live configuration,
// registered as the active pane. Nothing when a pane is already active. A session that cannot be
// allocated leaves the pane without one.
void prepareTestPane();

} // namespace Halcyrune::Linux
