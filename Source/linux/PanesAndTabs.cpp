#include <gtk/gtk.h>
#include <malloc.h>

#include <algorithm>
#include <array>
#include <functional>

#include "linux/App.h"
#include "linux/FramePerfLog.h"
#include "linux/Fonts.h"
#include "linux/LiveConfiguration.h"
#include "linux/OutputLoop.h"
#include "linux/PaneGeometry.h"
#include "linux/PointerInput.h"
#include "linux/RemotePanes.h"
#include "linux/Window.h"
#include "linux/TonePlayer.h"
#include "platform/Log.h"
#include "preferences/Themes.h"
#include "runtime/RemotePaneLink.h"
#include "runtime/TerminalSession.h"
#include "vt/Clients.h"
#include "vt/Terminal.h"

namespace Halcyrune::Linux {

namespace {

using Session::Layout::PaneID;
using Session::Layout::SurfaceID;
using Session::Layout::TabID;
using Session::Layout::Workspace;

Workspace* layout()
{
    Runtime::WorkspaceSession* const workspace = app().workspaceSession.get();
    return workspace ? workspace->workspace.get() : nullptr;
}

SurfaceID activeSurface()
{
    Workspace* const model = layout();
    return model ? model->activeSurface() : 0;
}

LinuxPane* createPaneRecord()
{
    return app().panes.emplace_back(std::make_unique<LinuxPane>()).get();
}

void destroyPaneRecord(LinuxPane* pane)
{
    std::vector<std::unique_ptr<LinuxPane>>& panes = app().panes;
    std::erase_if(panes, [pane](std::unique_ptr<LinuxPane> const& record) { return record.get() == pane; });
}

PaneID idOfPane(LinuxPane const* pane)
{
    for (auto const& [id, record] : app().panesById)
        if (record == pane)
            return id;
    return 0;
}

// Places a new pane's session in the workspace's table; a full table closes it, and the pane's
// binding then fails.
void registerSession(SurfaceID surface, PaneID pane, Runtime::SessionReference session)
{
    Runtime::WorkspaceSession& workspace = *app().workspaceSession;
    if (!workspace.placeSession(surface, pane, session) && session)
        session->tryClose();
}

void releasePicture(LinuxPane& pane)
{
    if (!pane.picture)
        return;
    GtkWidget* const picture = pane.picture;
    pane.picture = nullptr;
    if (app().activePicture == picture)
        app().activePicture = nullptr;
    unmountPicture(picture);
    g_object_unref(picture);
}

// After this no drain signal of the session reaches the record: the ingest thread is stopped and the
// callback is gone, waited for while one is in flight.
void detachFromSession(LinuxPane& pane)
{
    pane.ingestRunning = false;
    removePaneSources(pane);
    if (pane.session)
        pane.session->setDrainListener(nullptr);
}

// A record is kept only while the workspace still runs its pane (a refused close leaves it running).
void dropRecordsWithoutSession()
{
    App& application = app();
    Runtime::WorkspaceSession& workspace = *application.workspaceSession;
    std::vector<LinuxPane*> gone;
    for (auto const& [id, record] : application.panesById)
        if (record->session && !workspace.sessionForPane(id))
            gone.push_back(record);
    for (LinuxPane* record : gone) {
        releasePicture(*record);
        application.panesById.erase(idOfPane(record));
        destroyPaneRecord(record);
    }
}

void adoptWindowGrid(LinuxPane& pane)
{
    App const& application = app();
    if (application.windowColumns > 0 && application.windowRows > 0) {
        pane.columns = application.windowColumns;
        pane.rows = application.windowRows;
        publishPanePixelGeometry(pane);
    }
}

// A local pane's session, told the window's cell first so that its program starts knowing its pixels.
Runtime::SessionReference startLocalSession(Runtime::LaunchCommand const& command, PaneID id)
{
    App& application = app();
    return application.workspaceSession->makeLocalSession(
        command, id,
        {static_cast<std::int32_t>(application.rasterContext.cellWidth()),
         static_cast<std::int32_t>(application.rasterContext.cellHeight())});
}

Runtime::LaunchCommand firstPaneCommand()
{
    App& application = app();
    Runtime::LaunchArguments const* const arguments = application.launchArguments;
    if (arguments && arguments->status == Runtime::LaunchStatus::programNamed && !application.launchCommandUsed) {
        application.launchCommandUsed = true;
        return Runtime::LaunchCommand::fromArguments(arguments->program);
    }
    return Runtime::LaunchCommand::loginSession({});
}

} // namespace

// A closed pane's terminal, scrollback and parser were allocated by its own ingest thread, in the
// allocator's arena of that thread, and start-up's transient allocations (the driver's shader compiles
// among them) by the threads that made them; freed, their pages stay with the process until the arena is
// trimmed, which the allocator does only at an arena's top. Once the work is done (many panes may close
// in a row), every arena gives its free pages back.
void returnFreedMemorySoon()
{
    static guint idle = 0;
    if (idle)
        return;
    idle = g_idle_add_full(G_PRIORITY_LOW, [](void*) -> gboolean {
        idle = 0;
        malloc_trim(0);
        return G_SOURCE_REMOVE;
    }, nullptr, nullptr);
}

bool launchShell()
{
    App& application = app();
    if (!application.workspaceSession)
        return false;
    applyWindowGlobalRenderSettings(Preferences::values());
    Runtime::WorkspaceSession& workspace = *application.workspaceSession;
    Workspace& model = *workspace.workspace;

    // The workspace is made with its first window; it takes the first pane unless a pane already runs
    // there, when the pane gets a window of its own.
    SurfaceID surface = model.activeSurface();
    if (!surface || workspace.sessionForPane(model.focusedPane(surface)))
        surface = model.addSurface();
    if (!surface)
        return false;
    model.setActiveSurface(surface);
    PaneID const id = model.focusedPane(surface);
    if (!id)
        return false;
    // With "--attach SOCKET" the first pane shows the host session behind the socket.
    Runtime::LaunchArguments const* const arguments = application.launchArguments;
    Runtime::SessionReference session;
    std::string program;
    if (arguments && arguments->attachSocket && !application.attachSocketUsed) {
        application.attachSocketUsed = true;
        session = workspace.makeRemoteSession();
        if (session && !attachRemotePane(*session, id, *arguments->attachSocket))
            session.reset();
    } else {
        Runtime::LaunchCommand command = firstPaneCommand();
        program = command.arguments.empty() ? std::string() : command.arguments.front();
        session = startLocalSession(command, id);
    }
    if (!session) {
        model.closeSurface(surface);
        return false;
    }
    registerSession(surface, id, std::move(session));

    // The command-line modes' unstarted pane stands under the same id: the window's pane replaces it.
    if (auto found = application.panesById.find(id); found != application.panesById.end()) {
        LinuxPane* const stale = found->second;
        application.panesById.erase(found);
        destroyPaneRecord(stale);
    }
    LinuxPane* const pane = createPaneRecord();
    pane->program = std::move(program);
    return bindPane(*pane, id);
}

void newTab()
{
    Workspace* const model = layout();
    SurfaceID const surface = activeSurface();
    if (!model || !surface)
        return;
    TabID const tab = model->addTab(surface);
    if (!tab)
        return;
    PaneID const id = model->focusedPane(surface);
    Runtime::WorkspaceSession& workspace = *app().workspaceSession;
    Runtime::SessionReference session = startLocalSession(Runtime::LaunchCommand::loginShell(true), id);
    if (!session) {
        model->closeTab(surface, tab);
        rebuildTabStrip();
        return;
    }
    registerSession(surface, id, std::move(session));
    if (!id)
        return;
    LinuxPane* const pane = createPaneRecord();
    if (bindPane(*pane, id)) {
        if (app().window)
            attachPaneControllers(*pane);
        adoptWindowGrid(*pane);
        switchToTab(model->activeTab(surface));
        return;
    }
    workspace.closeTab(surface, model->activeTab(surface));
    app().panesById.erase(id);
    destroyPaneRecord(pane);
    rebuildTabStrip();
}

namespace {

using PaneVerb = Runtime::TerminalSession::PaneVerb;

// Asks the far side of the focused pane (a host's workspace) to do the verb; false when the pane has
// no far side or the request could not go, and the window does the work itself.
bool askFarSide(PaneVerb verb)
{
    LinuxPane* const pane = activePane();
    return pane && pane->session
        && pane->session->requestRemoteWorkspaceVerb(verb) == Runtime::TerminalSession::VerbRequest::sent;
}

// A new pane after the focused one, running the session `start` makes for its id; 0 when none.
PaneID splitFocusedPaneWith(Panes::Orientation orientation,
                            std::function<Runtime::SessionReference(PaneID)> const& start)
{
    Workspace* const model = layout();
    SurfaceID const surface = activeSurface();
    if (!model || !surface)
        return 0;
    Panes::Tree const* const tree = model->activePaneTree(surface);
    if (!tree || tree->paneCount() >= Panes::Tree::paneLimit)
        return 0;
    PaneID const id = model->splitFocusedPane(surface, orientation, 0.5f);
    if (!id)
        return 0;
    Runtime::WorkspaceSession& workspace = *app().workspaceSession;
    Runtime::SessionReference session = start(id);
    if (!session) {
        model->closePane(surface, id);
        rebuildPaneTree();
        return 0;
    }
    registerSession(surface, id, std::move(session));
    LinuxPane* const pane = createPaneRecord();
    if (bindPane(*pane, id)) {
        if (app().window)
            attachPaneControllers(*pane);
        adoptWindowGrid(*pane);
        app().activePicture = pane->picture;
        rebuildPaneTree();
        // The new pane is the active one: a lock the pane beside it held goes.
        updatePointerLock();
        requestRepaint(0);
        return id;
    }
    workspace.closePane(surface, id);
    app().panesById.erase(id);
    destroyPaneRecord(pane);
    rebuildPaneTree();
    return 0;
}

// Closes the focused pane of a tree of two or more.
void closeFocusedPane()
{
    SurfaceID const surface = activeSurface();
    LinuxPane* const pane = activePane();
    PaneID const id = focusedPaneID();
    if (pane) {
        releasePointerLock(pane);
        detachFromSession(*pane);
    }
    app().workspaceSession->closePane(surface, id);
    // A pane its session keeps (held open, or a close the session refused) keeps its record and widgets.
    if (pane && !app().workspaceSession->sessionForPane(id)) {
        releasePicture(*pane);
        app().panesById.erase(id);
        destroyPaneRecord(pane);
    }
    LinuxPane* const focused = activePane();
    app().activePicture = focused ? focused->picture : nullptr;
    rebuildPaneTree();
    updatePointerLock();
    requestRepaint(0);
    returnFreedMemorySoon();
}

} // namespace

void splitFocusedPaneUX(Panes::Orientation orientation)
{
    // A remote pane is split by its host; the window shows the new pane when the host's structure does.
    if (askFarSide(orientation == Panes::Orientation::vertical ? PaneVerb::splitFirstOrientation
                                                               : PaneVerb::splitSecondOrientation))
        return;
    splitFocusedPaneWith(orientation, [](PaneID id) {
        return startLocalSession(Runtime::LaunchCommand::loginShell(true), id);
    });
}

void closeFocusedPaneUX()
{
    Workspace* const model = layout();
    SurfaceID const surface = activeSurface();
    Panes::Tree const* const tree = model && surface ? model->activePaneTree(surface) : nullptr;
    if (!tree || tree->paneCount() < 2) {
        closePaneTab(activePane());
        return;
    }
    if (askFarSide(PaneVerb::close))
        return;
    closeFocusedPane();
}

void toggleZoomUX()
{
    Workspace* const model = layout();
    SurfaceID const surface = activeSurface();
    PaneID const focused = focusedPaneID();
    Panes::Tree const* const tree = model && surface ? model->activePaneTree(surface) : nullptr;
    if (!tree || tree->paneCount() < 2 || !focused)
        return;
    askFarSide(PaneVerb::zoom);
    model->setZoomedPane(surface, model->zoomedPane(surface) == focused ? 0 : focused);
    rebuildPaneTree();
    requestRepaint(0);
}

PaneID openRemoteFollowerPane(PaneID anchor, Panes::Orientation orientation, Runtime::TerminalSession& holder,
                              Protocol::Sync::ID128 hostPane)
{
    Workspace* const model = layout();
    SurfaceID const surface = activeSurface();
    if (!model || !surface || !holder.remoteLink() || !model->focusPane(surface, anchor))
        return 0;
    return splitFocusedPaneWith(orientation, [&](PaneID) {
        Runtime::SessionReference session = app().workspaceSession->makeRemoteSession();
        if (session)
            session->attachRemoteFollower(*holder.remoteLink(), hostPane);
        return session;
    });
}

void closeMirroredPane(PaneID id)
{
    Workspace* const model = layout();
    SurfaceID const surface = activeSurface();
    Panes::Tree const* const tree = model && surface ? model->activePaneTree(surface) : nullptr;
    if (!tree || tree->paneCount() < 2 || !model->focusPane(surface, id))
        return;
    closeFocusedPane();
}

void closePaneTab(LinuxPane* pane)
{
    if (!pane)
        return;
    releasePointerLock(pane);
    Workspace* const model = layout();
    SurfaceID const surface = activeSurface();
    App& application = app();
    if (!model || !surface || model->tabCount(surface) < 2) {
        if (application.window)
            gtk_window_close(GTK_WINDOW(application.window));
        return;
    }
    PaneID const id = idOfPane(pane);
    TabID const tab = tabIDForPane(id);
    LinuxPane* const wasActive = activePane();

    // Every record of the tab lets go of its session before the tab's sessions are freed.
    Panes::Tree const* const tree = tab ? model->paneTree(surface, tab) : nullptr;
    if (tree)
        Panes::forEachLeaf(*tree, tree->root(), [&](int slot) {
            auto found = application.panesById.find(static_cast<PaneID>(tree->node(slot)->paneKey));
            if (found != application.panesById.end())
                detachFromSession(*found->second);
        });
    else
        detachFromSession(*pane);
    if (tab)
        application.workspaceSession->closeTab(surface, tab);
    dropRecordsWithoutSession();
    returnFreedMemorySoon();

    if (pane != wasActive)
        rebuildTabStrip();
    else
        switchToTab(model->activeTab(surface));
}

void moveFocusUX(Panes::Direction direction)
{
    Workspace* const model = layout();
    SurfaceID const surface = activeSurface();
    if (!model || !surface || !model->moveFocus(surface, direction))
        return;
    // Focus that moves away from a zoomed pane shows the tab's panes again.
    if (model->zoomedPane(surface) != 0 && model->zoomedPane(surface) != focusedPaneID()) {
        model->setZoomedPane(surface, 0);
        rebuildPaneTree();
    }
    app().workspaceSession->noteFocus(surface);
    // The window moves its focus at once; a remote pane's host is told to focus it too.
    askFarSide(PaneVerb::focus);
    if (LinuxPane* const pane = activePane()) {
        app().activePicture = pane->picture;
        updatePointerLock();
        requestRepaint(0);
    }
}

void switchToTab(TabID tab)
{
    Workspace* const model = layout();
    SurfaceID const surface = activeSurface();
    if (!tab || !model || !surface || !model->setActiveTab(surface, tab))
        return;
    LinuxPane* const pane = activePane();
    if (!pane)
        return;
    App& application = app();
    if (application.window && gtk_window_is_active(GTK_WINDOW(application.window)))
        pane->bellUnseen = false;
    application.activePicture = pane->picture;
    rebuildPaneTree();
    hideSearchBar();
    application.heldButton = Input::PointerButton::other;
    application.hoverOverLink = PAL::MousePointerShape::standard;
    application.windowTitle.clear();
    updateWindowTitle();
    updatePointerLock();
    requestRepaint(0);
    renderPaneInto(*pane, application.activePicture);
    rebuildTabStrip();
}

void switchTabRelative(int delta)
{
    Workspace* const model = layout();
    SurfaceID const surface = activeSurface();
    int const count = model && surface ? model->tabCount(surface) : 0;
    if (count < 2)
        return;
    TabID const active = model->activeTab(surface);
    int index = 0;
    for (int i = 0; i < count; ++i)
        if (model->tabAt(surface, i) == active)
            index = i;
    int const next = ((index + delta) % count + count) % count;
    switchToTab(model->tabAt(surface, next));
}

void onNewTabClicked(GtkButton*, void*)
{
    newTab();
}

TabID tabIDForPane(PaneID id)
{
    Workspace* const model = layout();
    SurfaceID const surface = activeSurface();
    if (!model || !surface || !id)
        return 0;
    for (int i = 0; i < model->tabCount(surface); ++i) {
        TabID const tab = model->tabAt(surface, i);
        Panes::Tree const* const tree = model->paneTree(surface, tab);
        bool held = false;
        if (tree)
            Panes::forEachLeaf(*tree, tree->root(), [&](int slot) {
                held = held || tree->node(slot)->paneKey == static_cast<int>(id);
            });
        if (held)
            return tab;
    }
    return 0;
}

bool bindPane(LinuxPane& pane, PaneID id)
{
    App& application = app();
    Runtime::WorkspaceSession* const workspace = application.workspaceSession.get();
    Runtime::TerminalSession* const session = workspace ? workspace->sessionForPane(id) : nullptr;
    if (!session)
        return false;
    pane.session = session;
    // The statistics line reports what the ingest thread parsed.
    session->statistics.enabled.store(perfLogEnabled(), std::memory_order_relaxed);
    application.panesById[id] = &pane;
    if (!workspace->lastSeedReport.empty())
        PAL::logLine(stderr, "halcyrune-linux: {}", workspace->lastSeedReport);
    {
        Runtime::TerminalSession::ModelReadScope scope(*session);
        if (Terminal* const terminal = session->terminal()) {
            wirePaneClients(pane, *terminal);
            recordFontsInEffect(*terminal);
        }
    }
    // Rich text is laid out by the pane's own measurer. Programs measure before they place, and a remote
    // pane's host lays out with what the pane publishes: the typography is there from the first byte.
    session->setRichTextShaper(pane.richText.shaper());
    // Proportional runs are measured with the faces that draw them.
    session->setTextMeasurer(&measureProportionalRun, &application.rasterContext);
    publishPaneTypography(pane);
    session->setSoundSink(&TonePlayer::shared());
    Preferences::Values const& values = Preferences::values();
    pane.columns = values.windowInitialColumns && *values.windowInitialColumns > 0 ? *values.windowInitialColumns : 80;
    pane.rows = values.windowInitialRows && *values.windowInitialRows > 0 ? *values.windowInitialRows : 24;
    publishPanePixelGeometry(pane);
    // In the window the ingest thread starts only now, so that the child's first output meets the
    // clients wired above (a clipboard read asked before them went unanswered). Without the window the
    // main loop drains the pane.
    if (application.application && !pane.ingestRunning && !session->remoteLink())
        pane.ingestRunning = session->startIngest();
    watchPaneOutput(pane);
    return true;
}

void wirePaneClients(LinuxPane& pane, Terminal& terminal)
{
    // The session installed its buffering clients itself.
    installClient(terminal, static_cast<CapabilityPolicy*>(&app()));
    pane.clipboardClient.readHandlerContext = &pane;
    installClient(terminal, static_cast<ClipboardClient*>(&pane.clipboardClient));
    pane.fileReadClient.terminal = &terminal;
    installClient(terminal, static_cast<FileReadClient*>(&pane.fileReadClient));
    Preferences::Values const& values = Preferences::values();
    app().setProgramDecisions(values.capabilityDecisions[static_cast<std::size_t>(Preferences::CapabilityScope::Local)]);
    pane.composeKey = values.keysComposeKey ? Input::composeKeyChord(*values.keysComposeKey) : std::nullopt;
}

void attachPaneControllers(LinuxPane& pane)
{
    if (pane.picture)
        return;
    // Until frames are drawn the pane shows the theme's background. A picture's natural height follows
    // its paintable's shape: a flat strip keeps it below the grid's size request, so the window opens
    // at the pane's grid rather than at a square.
    Themes::ThemeColor background {0x15, 0x17, 0x1c, 255};
    if (Themes::Theme const* theme = Themes::get(app().themeIndex))
        background = theme->background;
    constexpr int stripWidth = 64;
    std::array<guint8, stripWidth * 4> pixels {};
    for (int x = 0; x < stripWidth; ++x) {
        pixels[x * 4] = background.red;
        pixels[x * 4 + 1] = background.green;
        pixels[x * 4 + 2] = background.blue;
        pixels[x * 4 + 3] = 255;
    }
    GBytes* const bytes = g_bytes_new(pixels.data(), pixels.size());
    GdkTexture* const texture = gdk_memory_texture_new(stripWidth, 1, GDK_MEMORY_R8G8B8A8, bytes, stripWidth * 4);
    g_bytes_unref(bytes);
    GtkWidget* const picture = gtk_picture_new_for_paintable(GDK_PAINTABLE(texture));
    g_object_unref(texture);
    g_object_ref_sink(picture);
    gtk_picture_set_content_fit(GTK_PICTURE(picture), GTK_CONTENT_FIT_FILL);
    gtk_widget_set_hexpand(picture, TRUE);
    gtk_widget_set_vexpand(picture, TRUE);
    gtk_widget_set_focusable(picture, TRUE);
    pane.picture = picture;
    applyPanePadding(pane);
    attachPointerControllers(pane);
}

} // namespace Halcyrune::Linux
