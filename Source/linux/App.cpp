#include "linux/App.h"

#include "rendering/FrameCapture.h"

#include <glib.h>

#include <functional>
#include <new>

#include "gpu/VulkanRenderer.h"
#include "runtime/TerminalSession.h"
#include "vt/Clients.h"

namespace Halcyrune::Linux {

void retainToken(PaneToken& token)
{
    ++token.references;
}

void releaseToken(PaneToken* token)
{
    if (token && --token->references == 0)
        delete token;
}

LinuxPane::LinuxPane()
    : token(new PaneToken {this, 1})
    , frameInputs(std::make_unique<Rendering::TerminalFrameInputs>())
{
}

LinuxPane::~LinuxPane()
{
    // A session of its own may outlive the pane in other holders' hands: its terminal lets go of the
    // pane's clients first.
    if (ownedSession) {
        Runtime::TerminalSession::ModelReadScope scope(*ownedSession);
        if (Terminal* const terminal = ownedSession->terminal()) {
            installClient(*terminal, static_cast<ClipboardClient*>(nullptr));
            installClient(*terminal, static_cast<FileReadClient*>(nullptr));
        }
    }
    // Its cursor's timeout goes with it rather than firing for nobody.
    if (cursorPresentationTimer)
        g_source_remove(cursorPresentationTimer);
    installOwnedSession(nullptr);
    token->pane = nullptr;
    releaseToken(token);
}

void LinuxPane::installOwnedSession(Runtime::TerminalSession* replacement)
{
    Runtime::TerminalSession* const previous = ownedSession;
    ownedSession = replacement;
    if (previous)
        previous->release();
}

App::App()
    : workspaceSession(new (std::nothrow) Runtime::WorkspaceSession(Preferences::values()))
{
    // A pane's ingest thread starts when the pane is bound, once its clients are wired.
    if (workspaceSession)
        workspaceSession->deferIngest = true;
}

App::~App()
{
    shutDownRenderer(*this);
    configurationWatcher.stop();
    workspaceSession.reset();
    if (paletteFindPane)
        releaseToken(paletteFindPane);
}

void shutDownRenderer(App& application)
{
    if (application.rendererBegun.valid())
        application.rendererBegun.wait();
    if (application.idleReleaseTimer)
        g_source_remove(std::exchange(application.idleReleaseTimer, 0));
    if (application.vulkan)
        application.vulkan->shutdown();
}

App& app()
{
    // The live store is built first so that it is destroyed after the App, whose subscription
    // leaves it on the way out.
    Preferences::values();
    static App instance;
    return instance;
}

void subscribeToConfiguration(App& application, std::function<void()> callback)
{
    application.configurationSubscription.reset();
    application.configurationSubscription.emplace(
        Preferences::ConfigurationSubscription::notifying(std::move(callback)));
}

Session::Layout::PaneID focusedPaneID()
{
    Runtime::WorkspaceSession const* const workspace = app().workspaceSession.get();
    if (!workspace || !workspace->workspace)
        return 0;
    Session::Layout::Workspace const& layout = *workspace->workspace;
    Session::Layout::SurfaceID const surface = layout.activeSurface();
    return surface ? layout.focusedPane(surface) : 0;
}

LinuxPane* activePane()
{
    App& application = app();
    auto const found = application.panesById.find(focusedPaneID());
    return found == application.panesById.end() ? nullptr : found->second;
}

void prepareTestPane()
{
    if (activePane())
        return;
    App& application = app();
    LinuxPane& pane = *application.panes.emplace_back(std::make_unique<LinuxPane>());
    Runtime::TerminalSession* session = nullptr;
    try {
        session = Runtime::TerminalSession::create(Preferences::values());
    } catch (std::bad_alloc const&) {
        session = nullptr;
    }
    pane.installOwnedSession(session);
    pane.session = session;
    application.panesById[focusedPaneID()] = &pane;
}

} // namespace Halcyrune::Linux
