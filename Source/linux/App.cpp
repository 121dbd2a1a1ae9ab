#include "linux/App.h"

#include <new>

#include "runtime/TerminalSession.h"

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
{
}

LinuxPane::~LinuxPane()
{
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

App& app()
{
    // Never destroyed: terminals and callbacks may still hold it while the process ends.
    static App* const instance = new App;
    return *instance;
}

Session::Layout::PaneID focusedPaneID()
{
    // No window or tab exists before the toolkit's activation builds them.
    return 0;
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
