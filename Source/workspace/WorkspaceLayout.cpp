/*
 * Carries out structural edits on a workspace, turning identifiers into array slots by linear
 * search and then changing the slots in place. Windows in use fill surfaces_ from the front, as
 * tabs do within a surface, so closing one shifts the later ones down. Adding a window, tab or
 * pane checks the limit first, then mints the numbers it needs, and stores only once those mints
 * have succeeded. Pane edits go through the active tab's tree, and whatever changes the active tab
 * or removes a pane finishes by dropping a zoom that no longer holds.
 */
#include "workspace/WorkspaceLayout.h"

#include <memory>
#include <utility>

namespace Halcyrune::Session::Layout {

namespace {

using Identity::ObjectKind;

// Every number of the own allocator fits the 32-bit identifiers.
constexpr std::uint64_t ownAllocatorLimit = 0xffffffffu;

// Pane identifiers are the trees' keys; the identifier with all bits set is the key -1, which no
// tree holds.
int paneKey(PaneID pane)
{
    // Identifiers from 0x80000000 up become negative keys, 0xFFFFFFFE for instance becoming -2;
    // focusedPane casts the key back, which restores the same bits.
    return static_cast<int>(pane);
}

} // namespace

std::unique_ptr<Workspace> Workspace::create()
{
    // std::make_unique cannot reach the private constructor, so the object is made with new and
    // owned at once.
    return std::unique_ptr<Workspace>(new Workspace());
}

Workspace::Workspace()
    : ownAllocator_(ownAllocatorLimit)
{
    // A fresh own allocator cannot be exhausted, so the first window always comes up.
    surfaces_[0] = std::make_unique<Surface>();
    initSurface(*surfaces_[0]);
    surfaceCount_ = 1;
    activeSurface_ = surfaces_[0]->window;
}

void Workspace::setSharedAllocator(std::shared_ptr<Identity::Allocator> allocator)
{
    sharedAllocator_ = std::move(allocator);
}

std::optional<Identity::ObjectID> Workspace::mint(ObjectKind kind)
{
    // The allocator is chosen at each call, so a switch affects later mints and leaves numbers
    // already given as they are.
    return sharedAllocator_ ? sharedAllocator_->mint(kind) : ownAllocator_.mint(kind);
}

std::uint32_t Workspace::mintLow(ObjectKind kind)
{
    const std::optional<Identity::ObjectID> id = mint(kind);
    // A failed mint and a number such as 0x100000000, whose low half is zero, both come out as 0,
    // so callers need only one test.
    return id ? static_cast<std::uint32_t>(id->number) : 0;
}

void Workspace::setUpTab(Tab& tab, TabID id, PaneID pane)
{
    tab.id = id;
    // A slot past tabCount may still hold whatever tree closeTab left there; assigning a new one
    // replaces it.
    tab.tree = Panes::Tree(paneKey(pane));
    tab.text.clear();
}

bool Workspace::initSurface(Surface& slot)
{
    const SurfaceID window = mintLow(ObjectKind::window);
    if (window == 0)
        return false;
    const TabID tab = mintLow(ObjectKind::tab);
    if (tab == 0)
        return false;
    const PaneID pane = mintLow(ObjectKind::pane);
    if (pane == 0)
        return false;
    // Writing starts after the last mint that can fail. activeSurface_ is left alone: the
    // constructor and addSurface set it afterwards, and a caller that sets up the active window
    // again must pass its new number to setActiveSurface.
    slot.window = window;
    setUpTab(slot.tabs[0], tab, pane);
    // If the slot held several tabs before, the others stay in the array but now lie outside the
    // count.
    slot.tabCount = 1;
    slot.activeIndex = 0;
    slot.zoomedPane = 0;
    return true;
}

int Workspace::surfaceIndex(SurfaceID id) const
{
    if (id == 0)
        return -1;
    for (int index = 0; index < surfaceCount_; ++index)
        if (surfaces_[index]->window == id)
            return index;
    return -1;
}

const Surface* Workspace::surface(SurfaceID id) const
{
    const int index = surfaceIndex(id);
    return index == -1 ? nullptr : surfaces_[index].get();
}

// The Surface lives on the heap and only its owning pointer shifts between slots, so the result
// outlasts the opening and closing of other windows and ends with its own.
Surface* Workspace::surface(SurfaceID id)
{
    const int index = surfaceIndex(id);
    return index == -1 ? nullptr : surfaces_[index].get();
}

SurfaceID Workspace::surfaceAt(int index) const
{
    return index >= 0 && index < surfaceCount_ ? surfaces_[index]->window : 0;
}

SurfaceID Workspace::addSurface()
{
    if (surfaceCount_ >= surfaceLimit)
        return 0;
    // The window is built apart from the array, so a failed mint just destroys it and leaves the
    // count and the active window untouched.
    auto made = std::make_unique<Surface>();
    if (!initSurface(*made))
        return 0;
    surfaces_[surfaceCount_] = std::move(made);
    // The number is read through the array because the move has left made null.
    activeSurface_ = surfaces_[surfaceCount_]->window;
    ++surfaceCount_;
    return activeSurface_;
}

bool Workspace::closeSurface(SurfaceID id)
{
    const int closed = surfaceIndex(id);
    if (surfaceCount_ < 2 || closed == -1)
        return false;
    for (int index = closed; index + 1 < surfaceCount_; ++index)
        surfaces_[index] = std::move(surfaces_[index + 1]);
    --surfaceCount_;
    // When the last window is the one closed, the loop above moves nothing, and this reset is what
    // destroys it.
    surfaces_[surfaceCount_].reset();
    // With windows 1, 2 and 3, closing active window 2 gives closed 1, below the new count 2, so
    // window 3 in slot 1 takes over. Closing active window 3 gives closed 2, so the last slot, 1,
    // is used and window 2 takes over.
    if (activeSurface_ == id)
        activeSurface_ = surfaces_[closed < surfaceCount_ ? closed : surfaceCount_ - 1]->window;
    return true;
}

const Tab* Workspace::activeTabSlot(const Surface& surface)
{
    if (surface.activeIndex < 0 || surface.activeIndex >= surface.tabCount)
        return nullptr;
    return &surface.tabs[surface.activeIndex];
}

Tab* Workspace::activeTabSlot(Surface& surface)
{
    // The bounds check stays in the const overload; the cast only gives back the mutability the
    // argument came with.
    return const_cast<Tab*>(activeTabSlot(std::as_const(surface)));
}

int Workspace::tabIndexHolding(const Surface& surface, PaneID pane)
{
    if (paneKey(pane) == -1)
        return -1;
    for (int index = 0; index < surface.tabCount; ++index)
        if (surface.tabs[index].tree.leafForPaneID(paneKey(pane)) != -1)
            return index;
    return -1;
}

void Workspace::clearStaleZoom(Surface& surface)
{
    if (surface.zoomedPane == 0)
        return;
    // The test reads the surface as it now stands, so callers must update activeIndex, tabCount
    // and the tree first. Run earlier, it would judge the zoom against the tab being left.
    const Tab* tab = activeTabSlot(surface);
    const bool holds = tab && tab->tree.paneCount() > 1 && tab->tree.leafForPaneID(paneKey(surface.zoomedPane)) != -1;
    if (!holds)
        surface.zoomedPane = 0;
}

int Workspace::tabCount(SurfaceID id) const
{
    const Surface* found = surface(id);
    return found ? found->tabCount : 0;
}

TabID Workspace::activeTab(SurfaceID id) const
{
    const Surface* found = surface(id);
    const Tab* tab = found ? activeTabSlot(*found) : nullptr;
    return tab ? tab->id : 0;
}

TabID Workspace::tabAt(SurfaceID id, int index) const
{
    const Surface* found = surface(id);
    if (!found || index < 0 || index >= found->tabCount)
        return 0;
    return found->tabs[index].id;
}

TabID Workspace::addTab(SurfaceID id)
{
    Surface* found = surface(id);
    if (!found || found->tabCount >= tabLimit)
        return 0;
    const TabID tab = mintLow(ObjectKind::tab);
    if (tab == 0)
        return 0;
    const PaneID pane = mintLow(ObjectKind::pane);
    if (pane == 0)
        return 0;
    setUpTab(found->tabs[found->tabCount], tab, pane);
    // The old count is the new tab's index: with three tabs the new one takes slot 3, and the
    // count then becomes 4.
    found->activeIndex = found->tabCount;
    ++found->tabCount;
    clearStaleZoom(*found);
    return tab;
}

bool Workspace::closeTab(SurfaceID id, TabID tab)
{
    Surface* found = surface(id);
    if (!found || found->tabCount <= 1 || tab == 0)
        return false;
    const int count = found->tabCount;
    int closed = 0;
    while (closed < count && found->tabs[closed].id != tab)
        ++closed;
    if (closed == count)
        return false;

    for (int index = closed; index + 1 < count; ++index)
        found->tabs[index] = std::move(found->tabs[index + 1]);
    // Closing the last tab shifts nothing, so this is what releases its text.
    found->tabs[count - 1].text = std::string();
    found->tabCount = count - 1;
    const int active = found->activeIndex;
    // With four tabs and index 2 active, closing index 0 gives 1, the same tab after the shift,
    // while closing index 2 keeps 2, now the next tab. With index 3 active, closing index 3 gives
    // 2, the previous tab.
    if (active >= count - 1 || closed < active)
        found->activeIndex = active > 0 ? active - 1 : 0;
    clearStaleZoom(*found);
    return true;
}

bool Workspace::setActiveTab(SurfaceID id, TabID tab)
{
    Surface* found = surface(id);
    if (!found || tab == 0)
        return false;
    for (int index = 0; index < found->tabCount; ++index) {
        if (found->tabs[index].id == tab) {
            found->activeIndex = index;
            // Choosing the tab that is already active keeps its zoom, since the pane is still
            // found in the same tree.
            clearStaleZoom(*found);
            return true;
        }
    }
    return false;
}

const Panes::Tree* Workspace::activePaneTree(SurfaceID id) const
{
    const Surface* found = surface(id);
    const Tab* tab = found ? activeTabSlot(*found) : nullptr;
    return tab ? &tab->tree : nullptr;
}

Panes::Tree* Workspace::activePaneTree(SurfaceID id)
{
    return const_cast<Panes::Tree*>(std::as_const(*this).activePaneTree(id));
}

const Panes::Tree* Workspace::paneTree(SurfaceID id, TabID tab) const
{
    const Surface* found = surface(id);
    if (!found || tab == 0)
        return nullptr;
    for (int index = 0; index < found->tabCount; ++index)
        if (found->tabs[index].id == tab)
            return &found->tabs[index].tree;
    return nullptr;
}

Panes::Tree* Workspace::paneTree(SurfaceID id, TabID tab)
{
    return const_cast<Panes::Tree*>(std::as_const(*this).paneTree(id, tab));
}

PaneID Workspace::focusedPane(SurfaceID id) const
{
    const Panes::Tree* tree = activePaneTree(id);
    return tree ? static_cast<PaneID>(tree->focusedPane()) : 0;
}

PaneID Workspace::splitFocusedPane(SurfaceID id, Panes::Orientation orientation, float ratio)
{
    Panes::Tree* tree = activePaneTree(id);
    // A full tree is refused before minting, so the attempt uses up no number.
    if (!tree || tree->paneCount() >= Panes::Tree::paneLimit)
        return 0;
    const PaneID pane = mintLow(ObjectKind::pane);
    if (pane == 0)
        return 0;
    // If the tree refuses the insertion, the minted number stays spent. No zoom check follows,
    // because a split takes no pane out of the tree.
    const int leaf = tree->insertPane(
        paneKey(pane), tree->focusedPane(), orientation, ratio, Panes::InsertSide::after, Panes::InsertTarget::pane);
    return leaf == -1 ? 0 : pane;
}

bool Workspace::closePane(SurfaceID id, PaneID pane)
{
    Surface* found = surface(id);
    Tab* tab = found ? activeTabSlot(*found) : nullptr;
    if (!tab || !tab->tree.closePane(paneKey(pane)))
        return false;
    // With panes 7 and 8 and 7 zoomed, closing 8 also ends the zoom, as a lone pane has nothing to
    // be zoomed over.
    clearStaleZoom(*found);
    return true;
}

bool Workspace::focusPane(SurfaceID id, PaneID pane)
{
    // Only the active tab is asked; for a pane elsewhere, find its tab with tabHolding and call
    // setActiveTab first.
    Panes::Tree* tree = activePaneTree(id);
    return tree && tree->focusPane(paneKey(pane));
}

bool Workspace::moveFocus(SurfaceID id, Panes::Direction direction)
{
    Panes::Tree* tree = activePaneTree(id);
    return tree && tree->moveFocus(direction);
}

bool Workspace::setDividerRatio(SurfaceID id, int slot, float ratio)
{
    Panes::Tree* tree = activePaneTree(id);
    return tree && tree->setRatio(slot, ratio);
}

SurfaceID Workspace::surfaceHolding(PaneID pane) const
{
    for (int index = 0; index < surfaceCount_; ++index)
        if (tabIndexHolding(*surfaces_[index], pane) != -1)
            return surfaces_[index]->window;
    return 0;
}

TabID Workspace::tabHolding(SurfaceID id, PaneID pane) const
{
    const Surface* found = surface(id);
    const int index = found ? tabIndexHolding(*found, pane) : -1;
    return index == -1 ? 0 : found->tabs[index].id;
}

PaneID Workspace::zoomedPane(SurfaceID id) const
{
    const Surface* found = surface(id);
    return found ? found->zoomedPane : 0;
}

bool Workspace::setZoomedPane(SurfaceID id, PaneID pane)
{
    Surface* found = surface(id);
    if (!found)
        return false;
    if (pane == 0) {
        found->zoomedPane = 0;
        return true;
    }
    const Tab* tab = activeTabSlot(*found);
    // These conditions mirror clearStaleZoom and must stay in step with it, or a zoom accepted
    // here could be dropped at the next tab change.
    if (!tab || tab->tree.paneCount() < 2 || tab->tree.leafForPaneID(paneKey(pane)) == -1)
        return false;
    found->zoomedPane = pane;
    return true;
}

} // namespace Halcyrune::Session::Layout
