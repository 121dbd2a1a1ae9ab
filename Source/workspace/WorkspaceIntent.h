#pragma once

// A change of workspace structure asked of the program on the far side of a pane (a host program
// that owns the workspace): windows and tabs added, closed, activated, moved or renamed; panes split,
// closed, focused, moved, swapped, zoomed or resized; labels set. Ids are the plain numbers of the
// objects' identifiers.

#include <cstdint>
#include <string>

namespace Halcyrune::Session {

enum class WorkspaceIntentType : std::uint8_t {
    addWindow = 0,           // workspace.addWindow
    closeWindow = 1,         // window.close
    activateWindow = 2,      // window.activate
    addTab = 3,              // workspace.addTab
    closeTab = 4,            // workspace.closeTab
    activateTab = 5,         // tab.activate
    splitPane = 6,           // workspace.split
    split = splitPane,
    unused = 7,              // never sent
    closePane = 8,           // workspace.closePane
    focusPane = 9,           // pane.focus
    moveFocus = 10,          // window.moveFocus
    movePane = 11,           // pane.move
    swapPane = 12,           // pane.swap
    movePaneToTab = 13,      // pane.moveToTab
    extractPaneToTab = 14,   // pane.extractTab
    extractPaneToWindow = 15, // pane.extractWindow
    balanceTab = 16,         // tab.balance
    adjustRatio = 17,        // pane.adjustRatio
    setDividerRatio = 18,    // divider.setRatio
    zoomPane = 19,           // pane.zoom
    renameWorkspace = 20,    // workspace.rename
    renameTab = 21,          // tab.rename
    moveTabToPane = 22,      // tab.moveToPane
    moveTab = 23,            // tab.move
    extractTabToWindow = 24, // tab.extractWindow
    movePaneToNewTab = 25,   // pane.moveToNewTab
    labelWindow = 26,        // label.set
    labelPane = 27,          // label.set
    labelSession = 28,       // label.set
    labelClient = 29,        // client.label
};

inline constexpr int workspaceIntentKinds = 30;
inline constexpr std::uint32_t noTargetPane = 0xFFFFFFFFu;

struct WorkspaceIntent {
    std::uint32_t requestNumber = 0; // given when the intent is sent; 0 never goes out
    std::uint32_t workspace = 0;     // given when the intent is sent
    WorkspaceIntentType kind = WorkspaceIntentType::addWindow;
    std::uint32_t window = 0; // 0: none
    std::uint32_t tab = 0;
    std::uint32_t pane = 0;
    std::uint32_t target = noTargetPane; // the pane to move next to, swap with or move towards
    std::uint32_t targetTab = 0;         // the tab the target is expected to lie in
    std::uint8_t orientation = 0;        // 0 vertical, 1 horizontal
    std::uint8_t side = 0;               // 0 before, 1 after
    std::uint8_t direction = 0;          // 0 left, 1 right, 2 up, 3 down
    std::uint8_t insertTarget = 0;       // 0 beside the pane, 1 beside the whole tree
    float ratio = 0.5f;                  // a split ratio or a step
    std::uint16_t divider = 0;           // a split's node slot in the tab's tree
    std::string text;                    // a name or a label
};

} // namespace Halcyrune::Session
