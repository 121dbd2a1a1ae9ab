/*
 * Creates, places and closes the sessions behind the workspace's panes. A local session is started
 * and seeded from the preferences, given its environment and first size, launched, announced to
 * the listener, and only then read from; the caller afterwards hands it to placeSession, which
 * stores it in a slot. The closing methods look sessions up in those slots and change the layout
 * along with them, passing from pane to tab to window when the last one goes. A session whose
 * terminal is already gone counts as closed by someone else, and it makes a close stop before
 * anything is changed.
 */
#include "runtime/WorkspaceSession.h"

#include "platform/PTYStream.h"
#include "preferences/Values.h"
#include "runtime/Seeding.h"
#include "runtime/TerminalSession.h"
#include "vt/Capabilities.h"
#include "vt/Terminal.h"
#include "workspace/LaunchContext.h"

#include <algorithm>
#include <array>
#include <new>
#include <string_view>
#include <vector>

namespace Halcyrune::Runtime {

namespace {

using Session::Layout::PaneID;
using Session::Layout::SurfaceID;
using Session::Layout::TabID;

constexpr std::int32_t defaultRows = 24;
constexpr std::int32_t defaultColumns = 80;

// The variables that name this workspace's objects are the workspace's to set, never a command's.
bool namesWorkspaceObject(std::string_view entry)
{
    // Whole names are compared, so HALCYRUNE_PANE=7 is dropped while HALCYRUNE_PANES=7 stays. An
    // entry without an equals sign is kept.
    static constexpr std::array<std::string_view, 5> names = {"HALCYRUNE_SOCKET", "HALCYRUNE_SESSION",
                                                              "HALCYRUNE_WINDOW", "HALCYRUNE_TAB", "HALCYRUNE_PANE"};
    const std::size_t equals = entry.find('=');
    return equals != std::string_view::npos
           && std::find(names.begin(), names.end(), entry.substr(0, equals)) != names.end();
}

// A session closed by someone else is never closed a second time.
bool runtimeClosed(TerminalSession& session)
{
    return session.terminal() == nullptr;
}

// Zero and negative settings take the fallback too, so the cast cannot turn a negative number into
// a huge size.
std::uint32_t sizeOr(const std::optional<std::int32_t>& setting, std::int32_t fallback)
{
    return static_cast<std::uint32_t>(setting && *setting > 0 ? *setting : fallback);
}

} // namespace

void SessionRelease::operator()(TerminalSession* session) const
{
    if (session)
        session->release();
}

// Keeps the address of the values rather than a copy, so they must outlive this object: each new
// session reads them again.
WorkspaceSession::WorkspaceSession(const Preferences::Values& values)
    : workspace(Session::Layout::Workspace::create()), preferences(&values)
{
}

WorkspaceSession::~WorkspaceSession()
{
    for (SessionSlot& slot : sessionSlots) {
        // A session that someone else closed is not closed again, but its reference is still
        // dropped.
        if (slot.session && !runtimeClosed(*slot.session))
            slot.session->tryClose();
        releaseSlot(slot);
    }
}

SessionReference WorkspaceSession::startedSession()
{
    SessionReference session;
    // Only running out of memory during creation becomes a null result; any other exception passes
    // through to the caller.
    try {
        session.reset(TerminalSession::create(*preferences));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }

    const Preferences::Values& values = *preferences;
    // The two low bits of runtimeFlags are read separately: a value of 2 leaves the first switch
    // off and turns the second on.
    session->start(RuntimeInitParameters {
        .columns = sizeOr(values.windowInitialColumns, defaultColumns),
        .rows = sizeOr(values.windowInitialRows, defaultRows),
        .reflow = Modes::ReflowMode::keepLines,
        .scrollLanes = true,
        .nativeProportionalRuns = (runtimeFlags & 1) != 0,
        .proportionalFaceFacts = (runtimeFlags & 2) != 0,
    });

    // Without a terminal after the start, seeding is skipped and the session is returned all the
    // same.
    if (Terminal* terminal = session->terminal()) {
        // What the pane's program asks for is decided as a program's request, never as our own; set
        // before its first byte arrives.
        terminal->capabilityOrigin = static_cast<std::uint8_t>(CapabilityOrigin::childProgram);
        lastSeedReport = seedTerminalConfiguration(*terminal, values, LaunchThemePolicy::fromConfiguration);
        // The drain sounds the bell the configuration asked for.
        session->runtime().bellSetting = terminal->bellMode;
    }

    return session;
}

SessionReference WorkspaceSession::makeRemoteSession()
{
    // No program runs here: the host's pictures fill the terminal, and the caller gives the session
    // the core that brings them.
    return startedSession();
}

SessionReference WorkspaceSession::makeLocalSession(const LaunchCommand& command, PaneID pane,
                                                    std::array<std::int32_t, 2> cellPixels)
{
    // Works on a copy, because the caller's command is const and its environment is about to be
    // edited.
    LaunchCommand launch = command;
    std::erase_if(launch.environment, [](const std::string& entry) { return namesWorkspaceObject(entry); });

    Session::LaunchContext context;
    context.socketPath = socketPath;
    // The all-ones pane ID stands for no pane. Any other is announced to the child only if some
    // tab's tree holds it as a leaf; the outer loop ends once it is found.
    if (pane != static_cast<PaneID>(-1)) {
        for (int index = 0; index < workspace->surfaceCount() && !context.pane; ++index) {
            const SurfaceID surface = workspace->surfaceAt(index);
            for (int tabIndex = 0; tabIndex < workspace->tabCount(surface); ++tabIndex) {
                const TabID tab = workspace->tabAt(surface, tabIndex);
                const Panes::Tree* tree = workspace->paneTree(surface, tab);
                if (tab != 0 && tree && tree->leafForPaneID(static_cast<int>(pane)) >= 0) {
                    context.pane = Session::Identity::ObjectID {Session::Identity::ObjectKind::pane, pane};
                    break;
                }
            }
        }
    }
    // Added after the command's own entries of these names were removed, so the two cannot
    // compete.
    for (std::string& entry : Session::contextEnvironment(context))
        launch.environment.push_back(std::move(entry));

    SessionReference session = startedSession();
    if (!session)
        return nullptr;
    const Preferences::Values& values = *preferences;

    // Closes the session explicitly, as dropping a reference is not the same as ending it. The
    // local reference goes when the method returns, and the caller gets null.
    auto fail = [&session] {
        session->tryClose();
        return SessionReference();
    };
    if (launch.remoteTarget)
        return fail();

    PAL::TerminalIdentity identity;
    if (values.termIdentifier)
        identity.terminalName = *values.termIdentifier;
    identity.programName = values.termProgram ? std::string_view(*values.termProgram) : std::string_view("Halcyrune");
    if (values.termVersion)
        identity.programVersion = *values.termVersion;
    // Both cell sides must be known. An 80 by 24 grid with cells of 9 by 18 pixels gives 720 by
    // 432. This precedes the launch so that the size is on record before the program runs.
    if (cellPixels[0] > 0 && cellPixels[1] > 0) {
        const auto columns = static_cast<int>(sizeOr(values.windowInitialColumns, defaultColumns));
        const auto rows = static_cast<int>(sizeOr(values.windowInitialRows, defaultRows));
        session->runtime().setWindowSize(columns, rows, columns * cellPixels[0], rows * cellPixels[1]);
    }
    if (!session->runtime().launch(launch, identity))
        return fail();

    // The listener hears of the session before ingest starts, so it can prepare before any output
    // is read. If ingest then fails, the session it was told about is closed.
    if (creationListener)
        creationListener->sessionCreated(*session);
    if (!deferIngest && !session->startIngest())
        return fail();
    return session;
}

bool WorkspaceSession::placeSession(SurfaceID surface, PaneID pane, SessionReference& session)
{
    if (!session)
        return false;
    // The reference is moved only after a free slot is found, which is why a full table leaves it
    // with the caller.
    const auto free = std::find_if(sessionSlots.begin(), sessionSlots.end(),
                                   [](const SessionSlot& slot) { return !slot.session; });
    if (free == sessionSlots.end())
        return false;
    free->pane = pane;
    free->surface = surface;
    free->session = std::move(session);
    free->launchedAt = ticksNow();
    return true;
}

WorkspaceSession::SessionSlot* WorkspaceSession::slotForPane(PaneID pane)
{
    // The session test matters because a free slot holds pane 0 and would otherwise answer a
    // search for that ID.
    for (SessionSlot& slot : sessionSlots)
        if (slot.session && slot.pane == pane)
            return &slot;
    return nullptr;
}

TerminalSession* WorkspaceSession::sessionForPane(PaneID pane) const
{
    for (const SessionSlot& slot : sessionSlots)
        if (slot.session && slot.pane == pane)
            return slot.session.get();
    return nullptr;
}

bool WorkspaceSession::surfaceHasClosedRuntime(SurfaceID surface) const
{
    return std::any_of(sessionSlots.begin(), sessionSlots.end(), [surface](const SessionSlot& slot) {
        return slot.session && slot.surface == surface && runtimeClosed(*slot.session);
    });
}

void WorkspaceSession::releaseSlot(SessionSlot& slot)
{
    // This only drops the reference; callers that want the session ended call tryClose first.
    slot.session.reset();
    slot.pane = 0;
    slot.surface = 0;
    slot.launchedAt = 0;
}

void WorkspaceSession::closePane(SurfaceID surface, PaneID pane)
{
    const Session::Layout::Surface* window = surface != 0 ? workspace->surface(surface) : nullptr;
    if (!window || window->tabCount == 0)
        return;
    const Panes::Tree* tree = workspace->activePaneTree(surface);
    if (!tree || tree->leafForPaneID(static_cast<int>(pane)) < 0)
        return;
    // Checked before the layout is touched, so a refused close leaves pane and slot as they were.
    if (SessionSlot* slot = slotForPane(pane); slot && runtimeClosed(*slot->session))
        return;

    // The layout decides first, and the session ends only if the pane really went. A refusal with
    // two or more panes left ends the matter; with a single pane the close moves up to the tab.
    if (workspace->closePane(surface, pane)) {
        if (SessionSlot* slot = slotForPane(pane)) {
            slot->session->tryClose();
            releaseSlot(*slot);
        }
        return;
    }
    if (tree->paneCount() >= 2)
        return;
    // The tab's last pane takes its tab along, or its window with the window's last tab.
    if (workspace->tabCount(surface) >= 2)
        closeTab(surface, workspace->activeTab(surface));
    else if (!surfaceHasClosedRuntime(surface))
        closeWindowSurface(surface);
}

CloseTabResult WorkspaceSession::closeTab(SurfaceID surface, TabID tab)
{
    const CloseTabResult refused;
    const Session::Layout::Surface* window = surface != 0 ? workspace->surface(surface) : nullptr;
    if (!window || window->tabCount == 0)
        return refused;
    const Panes::Tree* tree = workspace->paneTree(surface, tab);
    if (!tree)
        return refused;

    // The pane IDs are copied out first, and every check runs over them before any session is
    // closed, so a refusal never leaves a tab half closed.
    std::vector<PaneID> panes;
    for (int slot = 0; slot < Panes::Tree::slotCount; ++slot)
        if (tree->isLeaf(slot))
            panes.push_back(static_cast<PaneID>(tree->node(slot)->paneKey));
    for (const PaneID pane : panes) {
        if (SessionSlot* slot = slotForPane(pane); slot && runtimeClosed(*slot->session))
            return refused;
    }
    // Closing the only tab means closing the window, which closeWindowSurface refuses in this
    // state, so the refusal has to come before any session ends.
    if (window->tabCount == 1 && surfaceHasClosedRuntime(surface))
        return refused;

    for (const PaneID pane : panes) {
        for (SessionSlot& slot : sessionSlots) {
            if (slot.session && slot.pane == pane) {
                slot.session->tryClose();
                releaseSlot(slot);
            }
        }
    }
    // When the layout does not close the tab itself, the whole window is closed and its ID
    // returned, so the caller can tell the two outcomes apart.
    if (workspace->closeTab(surface, tab))
        return {CloseTabStatus::closed, 0};
    closeWindowSurface(surface);
    return {CloseTabStatus::closed, surface};
}

void WorkspaceSession::closeWindowSurface(SurfaceID surface)
{
    if (surface == 0 || !workspace->surface(surface) || surfaceHasClosedRuntime(surface))
        return;
    // Sessions are found by the surface recorded at placement, which covers all tabs of the
    // window, not just the active one.
    for (SessionSlot& slot : sessionSlots) {
        if (slot.session && slot.surface == surface) {
            slot.session->tryClose();
            releaseSlot(slot);
        }
    }
    workspace->closeSurface(surface);
}

void WorkspaceSession::noteFocus(SurfaceID surface)
{
    const PaneID pane = workspace->surface(surface) ? workspace->focusedPane(surface) : 0;
    if (!sessionForPane(pane))
        return;
    // A local pane's focus reaches its terminal through its pane link.
}

} // namespace Halcyrune::Runtime
