#pragma once

// A change of workspace structure asked of the program on the far side of a pane (a host program
// that owns the workspace): a new window or tab, a split, a pane closed, focused or zoomed.

#include "workspace/ObjectIdentity.h"

#include <cstdint>
#include <string>

namespace Halcyrune::Session {

enum class WorkspaceIntentType : std::uint8_t {
    addWindow = 0,   // workspace.addWindow
    addTab = 3,      // workspace.addTab
    activateTab = 5, // tab.activate
    split = 6,       // workspace.split
    closePane = 8,   // workspace.closePane
    focusPane = 9,   // pane.focus
    zoomPane = 19,   // pane.zoom
};

struct WorkspaceIntent {
    WorkspaceIntentType type = WorkspaceIntentType::addWindow;
    std::uint64_t requestNumber = 0; // given when the intent is sent
    std::uint64_t revision = 0;      // of the workspace the intent was made against
    Identity::ObjectID window;
    Identity::ObjectID tab;
    Identity::ObjectID pane;
    bool horizontal = false; // a split's orientation: "horizontal" when set, else "vertical"
    double ratio = 0.5;      // the share of a split that the first pane keeps
    std::string text;
};

} // namespace Halcyrune::Session
