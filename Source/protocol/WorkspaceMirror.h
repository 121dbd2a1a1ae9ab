#pragma once

// The owner's copy of the host workspace a remote pane lives in. The host sends its structure as
// records, which the connection holds; the mirror decodes the newest one and keeps from it what the
// core's structure calls check against: the workspace model with the host's own window, tab and pane
// numbers, the structure revision and which host session shows in which pane. It also answers where
// a bound host pane lies, so that a verb on that pane can name it the way the host expects.
//
// Main thread only, like the core.

#include "protocol/ID128.h"
#include "protocol/WorkspaceStructure.h"
#include "workspace/WorkspaceIntent.h"
#include "workspace/WorkspaceLayout.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace Halcyrune::Session {

class RemoteSessionCore;

// A host pane as the structure places it.
struct MirroredPane {
    Protocol::Sync::ID128 hostPane;
    std::uint32_t window = 0;
    std::uint32_t tab = 0;
    std::uint32_t pane = 0;
    std::uint32_t session = 0;
    std::uint8_t orientation = 0; // of the split holding it: 0 side by side, 1 stacked

    friend bool operator==(const MirroredPane&, const MirroredPane&) = default;
};

class WorkspaceMirror {
public:
    // Takes the newest record the connection of the core holds of the core's workspace (of the first
    // one held while the core knows no number yet) and fills the model, revision, number and
    // pane-session pairs of the core that holds the connection. True when a record newer than the
    // one in force was taken; a record that does not decode, or whose model cannot be built, is left.
    bool refresh(RemoteSessionCore& core);

    const TreeWorkspace* workspace() const { return m_workspace ? &*m_workspace : nullptr; }
    std::optional<MirroredPane> find(const Protocol::Sync::ID128& hostPane) const;
    // The host panes of the tab holding the host pane, in the order of the tab's leaves; none when the
    // mirror does not know the pane.
    std::vector<MirroredPane> tabPanes(const Protocol::Sync::ID128& hostPane) const;

    // The intent asking the host to split (orientation 0 or 1), close, zoom or focus the host pane;
    // none when the mirror does not place it.
    std::optional<WorkspaceIntent> intentFor(const Protocol::Sync::ID128& hostPane, WorkspaceIntentType kind,
                                             std::uint8_t orientation = 0) const;

private:
    std::optional<TreeWorkspace> m_workspace;
    std::uint64_t m_revision = 0;
    std::uint64_t m_channel = 0;
};

// The layout model of a decoded workspace, with the host's numbers as ids; null when it does not fit
// the model (a number above 2^31 - 1, more windows, tabs or panes than the model holds).
std::shared_ptr<Layout::Workspace> layoutOf(const TreeWorkspace& workspace);

} // namespace Halcyrune::Session
