#pragma once

// A live core holding a picture of the host workspace, as the receiving half and the owner would
// fill it, and the JSON-RPC call texts that reached the channel, read back from the frames.
//
// Window 1: tab 1 (panes 1 and 2, pane 2 focused, active), tab 2 (pane 3). Window 2: tab 3 (pane 4).
// Workspace 5, structure revision 9; pane 1 shows session 7, pane 3 session 12.

#include "RemoteSessionFixtures.h"
#include "codec/JSON.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Halcyrune::ProtocolTest {

namespace RemoteSessionTesting {

class StructureCallTest : public RemoteSessionTest {
protected:
    using Kind = Session::WorkspaceIntentType;

    void SetUp() override
    {
        connection = &connectLive();
        fillModel(*core);
    }

    static std::shared_ptr<Session::Layout::Workspace> makeModel()
    {
        std::shared_ptr<Session::Layout::Workspace> model = Session::Layout::Workspace::create();
        const auto window = model->surfaceAt(0);
        const auto first = model->activeTab(window);
        model->splitFocusedPane(window, Panes::Orientation::vertical, 0.5f);
        model->addTab(window);
        model->setActiveTab(window, first);
        model->addSurface();
        return model;
    }

    void fillModel(Session::RemoteSessionCore& session)
    {
        session.workspaceModel = makeModel();
        session.workspaceNumber = 5;
        session.structureRevision = 9;
        session.paneSessions = {{1, 7}, {3, 12}};
        const Session::Layout::Workspace& model = *session.workspaceModel;
        ASSERT_EQ(model.surfaceAt(0), 1u);
        ASSERT_EQ(model.surfaceAt(1), 2u);
        ASSERT_EQ(model.activeTab(1), 1u);
        ASSERT_EQ(model.tabAt(1, 1), 2u);
        ASSERT_EQ(model.activeTab(2), 3u);
        ASSERT_EQ(model.focusedPane(1), 2u);
        ASSERT_EQ(model.tabHolding(1, 3), 2u);
        ASSERT_EQ(model.surfaceHolding(4), 2u);
    }

    // The call texts written to the channel since the last look.
    std::vector<std::string> sentCalls()
    {
        std::vector<std::string> texts;
        for (const Bytes& write : services.log->writes)
            for (const SentFrame& frame : framesOf(write))
                if (frame.kind == Protocol::Sync::FrameKind::Call)
                    texts.emplace_back(frame.payload.begin(), frame.payload.end());
        services.log->writes.clear();
        return texts;
    }

    // One answer handed to the core as the receiving half would queue it, then a pump.
    void answer(const std::string& text, Session::RemoteSessionCore* session = nullptr)
    {
        Session::RemoteSessionCore& target = session ? *session : *core;
        target.syncCore->attachment->current->callResults.push_back(text);
        target.flushScreen();
    }

    Protocol::Sync::ClientConnection* connection = nullptr;
};

} // namespace RemoteSessionTesting

} // namespace Halcyrune::ProtocolTest
