#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "workspace/ObjectIdentity.h"
#include "workspace/PaneTree.h"

// The windows of one workspace, the tabs of each window and the split tree of each tab, by
// identifier only: what belongs to a pane (its session, terminal, widgets) is kept by the holder
// and found by PaneID. A window is called a surface here.
namespace Halcyrune::Session::Layout {

using SurfaceID = std::uint32_t; // 0 means none
using TabID = std::uint32_t; // 0 means none
using PaneID = std::uint32_t; // 0 means none; also the pane's key in its tab's tree

inline constexpr int surfaceLimit = 16;
inline constexpr int tabLimit = 32;

struct Tab {
    TabID id = 0;
    Panes::Tree tree {0};
    // The holder's own text for the tab; emptied when the tab is made and moved with it, never read here.
    std::string text;
};

struct Surface {
    SurfaceID window = 0;
    std::array<Tab, tabLimit> tabs;
    int tabCount = 0; // tabs[0..tabCount-1] are in use, in strip order
    int activeIndex = 0; // index of the active tab slot
    PaneID zoomedPane = 0;
};

// Up to 16 surfaces of 32 tabs, each with a full tree, made only on the heap, through create().
// Every operation either succeeds or refuses (0, false
// or null) with the record unchanged, apart from identifier numbers already minted. It is never
// empty: the last surface, a surface's last tab and a tab's last pane cannot be closed.
class Workspace {
public:
    // Holds window 1 with tab 1 holding pane 1, numbered by its own allocator.
    static std::unique_ptr<Workspace> create();

    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;

    // While set, every identifier is minted from the shared allocator instead of the own one, so
    // that several workspaces share one numbering; null goes back to the own allocator. The first
    // window was numbered by the own allocator: a holder that switches sets it up again with
    // initSurface, or its numbers may meet the shared ones.
    void setSharedAllocator(std::shared_ptr<Identity::Allocator> allocator);

    // Makes the slot a window with one tab holding one pane under freshly minted identifiers;
    // false, with the slot unchanged, when a mint fails.
    bool initSurface(Surface& slot);

    const Surface* surface(SurfaceID id) const;
    Surface* surface(SurfaceID id);
    int surfaceCount() const { return surfaceCount_; }
    // The window at an index 0 to surfaceCount-1, in window order; 0 otherwise.
    SurfaceID surfaceAt(int index) const;
    SurfaceID activeSurface() const { return activeSurface_; }
    // A plain field for the holder: the layout itself changes it only when windows are added or
    // closed.
    void setActiveSurface(SurfaceID id) { activeSurface_ = id; }

    SurfaceID addSurface();
    // The window that slides into the closed one's slot (or the new last window) becomes active
    // when the closed one was.
    bool closeSurface(SurfaceID id);

    int tabCount(SurfaceID id) const;
    TabID activeTab(SurfaceID id) const;
    TabID tabAt(SurfaceID id, int index) const;
    TabID addTab(SurfaceID id);
    // Closing the active tab activates the tab that slides into its place, or the previous one
    // when it was last; closing a tab before the active one keeps the same tab active.
    bool closeTab(SurfaceID id, TabID tab);
    bool setActiveTab(SurfaceID id, TabID tab);

    // Panes of the active tab.
    PaneID focusedPane(SurfaceID id) const;
    // The new pane goes after the focused one (right of or below it) and is focused.
    PaneID splitFocusedPane(SurfaceID id, Panes::Orientation orientation, float ratio);
    bool closePane(SurfaceID id, PaneID pane);
    bool focusPane(SurfaceID id, PaneID pane);
    bool moveFocus(SurfaceID id, Panes::Direction direction);
    bool setDividerRatio(SurfaceID id, int slot, float ratio);

    // The first window (and tab) whose tree has a leaf of the pane; 0 for none or the key -1.
    SurfaceID surfaceHolding(PaneID pane) const;
    TabID tabHolding(SurfaceID id, PaneID pane) const;

    const Panes::Tree* paneTree(SurfaceID id, TabID tab) const;
    Panes::Tree* paneTree(SurfaceID id, TabID tab);
    const Panes::Tree* activePaneTree(SurfaceID id) const;
    Panes::Tree* activePaneTree(SurfaceID id);

    PaneID zoomedPane(SurfaceID id) const;
    // Zooms a pane of the active tab, which must hold it among at least two panes; 0 unzooms. A
    // zoom lasts while its tab stays active and keeps the pane beside others: adding, closing or
    // switching tabs and closing panes drop a zoom that no longer holds.
    bool setZoomedPane(SurfaceID id, PaneID pane);

private:
    Workspace();

    std::optional<Identity::ObjectID> mint(Identity::ObjectKind kind);
    // The low 32 bits of a fresh number; 0 when the mint failed or they are all zero.
    std::uint32_t mintLow(Identity::ObjectKind kind);
    int surfaceIndex(SurfaceID id) const;
    static Tab* activeTabSlot(Surface& surface);
    static const Tab* activeTabSlot(const Surface& surface);
    static int tabIndexHolding(const Surface& surface, PaneID pane);
    static void setUpTab(Tab& tab, TabID id, PaneID pane);
    static void clearStaleZoom(Surface& surface);

    // Made as windows open: a surface's tabs each hold a whole tree, about 100 KiB a surface.
    std::array<std::unique_ptr<Surface>, surfaceLimit> surfaces_;
    int surfaceCount_ = 0;
    SurfaceID activeSurface_ = 0;
    Identity::Allocator ownAllocator_;
    std::shared_ptr<Identity::Allocator> sharedAllocator_;
};

} // namespace Halcyrune::Session::Layout
