#pragma once

// A window of the application's workspace made for one test: a new active surface whose first tab
// holds the given number of panes, each with a pane record and a started session without a child.
// The surface, the records and the hooks go when the fixture does.

#include <gtest/gtest.h>

#include <memory>
#include <string_view>
#include <vector>

#include "linux/App.h"
#include "preferences/LiveStore.h"
#include "runtime/TerminalSession.h"
#include "runtime/WorkspaceSession.h"

namespace Halcyrune::Testing {

class ViewWindow {
public:
    explicit ViewWindow(int paneCount)
    {
        Linux::App& application = Linux::app();
        previous = layout().activeSurface();
        surface = layout().addSurface();
        EXPECT_NE(surface, 0u);
        layout().setActiveSurface(surface);
        ids.push_back(layout().focusedPane(surface));
        for (int i = 1; i < paneCount; ++i)
            ids.push_back(layout().splitFocusedPane(surface, Panes::Orientation::vertical, 0.5f));
        for (Session::Layout::PaneID id : ids) {
            auto& pane = panes.emplace_back(std::make_unique<Linux::LinuxPane>());
            Runtime::TerminalSession* session = Runtime::TerminalSession::create(Preferences::values());
            session->start(Runtime::RuntimeInitParameters {.columns = 20, .rows = 4});
            pane->installOwnedSession(session);
            pane->session = session;
            application.panesById[id] = pane.get();
        }
    }
    ~ViewWindow()
    {
        Linux::App& application = Linux::app();
        for (Session::Layout::PaneID id : ids)
            application.panesById.erase(id);
        layout().closeSurface(surface);
        layout().setActiveSurface(previous);
        application.viewHooks = {};
    }
    ViewWindow(ViewWindow const&) = delete;
    ViewWindow& operator=(ViewWindow const&) = delete;

    static Session::Layout::Workspace& layout() { return *Linux::app().workspaceSession->workspace; }
    Linux::LinuxPane& pane(int index) { return *panes[std::size_t(index)]; }
    void feed(int index, std::string_view bytes) { pane(index).session->feedBytes(bytes); }

    Session::Layout::SurfaceID surface = 0;
    Session::Layout::SurfaceID previous = 0;
    std::vector<Session::Layout::PaneID> ids; // in tree order
    std::vector<std::unique_ptr<Linux::LinuxPane>> panes;
};

} // namespace Halcyrune::Testing
