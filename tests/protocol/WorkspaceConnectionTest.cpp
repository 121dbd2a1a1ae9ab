// The shared link of one host workspace: attached cores' structure calls going out through the link
// core and their answers routed back, the link's screen focus, detaching, and subscriptions.

#include "StructureCallFixtures.h"
#include "vt/Terminal.h"

#include <gtest/gtest.h>

#include <string>

namespace Halcyrune::ProtocolTest {

namespace RemoteSessionTesting {

// Checks how cores share one link. SetUp brings the link's own connection live over a scripted
// channel, then attaches a core for session 7. A verb given to that core is numbered and sent by
// the link core, noted in the link's record until answered, and its answer goes back to the core
// that asked. The tests read and change that record and the cores' flags directly to reach each
// state.
class WorkspaceConnectionTest : public StructureCallTest {
protected:
    void SetUp() override
    {
        StructureCallTest::SetUp();
        link = makeLink(3, &linkListener);
        script(ChannelScript {});
        link.connection().connect();
        scheduler.advance(0);
        linkConnection = &goLive(link.connection());
        fillModel(link.connection());
        attached = makeCore(7); // pane 1 shows session 7
        // The core never connects by itself here, and without this flag its verbs would be refused
        // with 0.
        attached->live = true;
        link.attach(*attached);
        services.log->writes.clear();
    }

    void TearDown() override
    {
        // The core is released while the link it is attached to still exists.
        attached.reset();
        link = {};
    }

    const Session::WorkspaceIntent focus {.kind = Kind::focusPane, .window = 1, .pane = 3};
    // Declared before link, which is handed its address: members are destroyed in reverse order,
    // so the listener outlives the link.
    RecordingListener linkListener;
    Session::WorkspaceConnection link;
    Protocol::Sync::ClientConnection* linkConnection = nullptr;
    std::unique_ptr<Session::RemoteSessionCore> attached;
};

TEST_F(WorkspaceConnectionTest, ForwardedCallsGoOutOnTheLinkAndTheirAnswersComeBack)
{
    Session::WorkspaceLink& record = *link.record();
    // Each answered call leaves the link's book of requests, so the calls never run out.
    for (std::uint32_t i = 1; i <= 300; ++i) {
        // The returned number also ends the id on the wire, so call 5 goes out as
        // halcyrune.tree.5; a refused call returns 0.
        ASSERT_EQ(attached->sendWorkspaceVerb(focus), i);
        ASSERT_EQ(record.requests.size(), 1u);
        const std::vector<std::string> sent = sentCalls();
        ASSERT_EQ(sent.size(), 1u);
        ASSERT_EQ(sent[0], R"({"jsonrpc":"2.0","id":"halcyrune.tree.)" + std::to_string(i)
                               + R"(","method":"pane.focus","params":{"pane":3}})");
        // The answer arrives at the link core, not at the asking one; the number in its id leads
        // back to the asker through the book of requests.
        answer(R"({"jsonrpc":"2.0","id":"halcyrune.tree.)" + std::to_string(i)
                   + R"(","result":{"pane":"pane:3","window":"window:1"}})",
               &link.connection());
        ASSERT_EQ(listener.structureAnswers.size(), i) << "the asking core hears the answer";
        ASSERT_TRUE(record.requests.empty());
    }
    EXPECT_TRUE(linkListener.structureAnswers.empty());
    EXPECT_EQ(attached->structureCallCounter, 0u) << "the link core's counter numbers the calls";

    // A call the model refuses leaves no entry behind.
    EXPECT_EQ(attached->sendWorkspaceVerb({.kind = Kind::focusPane, .window = 1, .pane = 40}), 0u);
    EXPECT_TRUE(record.requests.empty());
    EXPECT_EQ(attached->sendWorkspaceVerb({.kind = Kind::closeWindow, .window = 1}), 0u);

    // 256 calls in flight refuse the next; the channel's teardown forgets them all.
    for (std::uint32_t number = 1000; record.requests.size() < Session::WorkspaceLink::requestLimit; ++number)
        record.requests.emplace(number, Session::WeakPtr<Session::RemoteSessionCore>());
    EXPECT_EQ(attached->sendWorkspaceVerb(focus), 0u);
    link.connection().teardownChannel();
    EXPECT_TRUE(record.requests.empty());
}

TEST_F(WorkspaceConnectionTest, AttachedCoresThatMayNotForward)
{
    Session::WorkspaceLink& record = *link.record();
    // Refused calls must not use up a number: after every refusal below, the first call let
    // through gets start + 1.
    const std::uint32_t start = link.connection().structureCallCounter;
    // A hold above 0 stops the call; set back to 0, the entry may stay in the map without holding
    // anything.
    record.attachments.at(7).forwardHolds[1] = 1;
    EXPECT_EQ(attached->sendWorkspaceVerb(focus), 0u);
    record.attachments.at(7).forwardHolds[1] = 0;

    attached->live = false;
    EXPECT_EQ(attached->sendWorkspaceVerb(focus), 0u);
    attached->live = true;

    // This core is attached and live, so only the missing pane for session 99 is left to refuse
    // its call.
    auto unpaired = makeCore(99);
    unpaired->live = true;
    link.attach(*unpaired);
    EXPECT_EQ(unpaired->sendWorkspaceVerb(focus), 0u) << "no pane shows its session";
    EXPECT_EQ(unpaired->paneForSession(12), 3u) << "looked up in the link core";

    // The link core's own flag counts as well, even though the attached core is still live.
    link.connection().live = false;
    EXPECT_EQ(attached->sendWorkspaceVerb(focus), 0u);
    EXPECT_EQ(link.connection().structureCallCounter, start);
    EXPECT_TRUE(sentCalls().empty());
    link.connection().live = true;
    EXPECT_EQ(attached->sendWorkspaceVerb(focus), start + 1);
}

// One focused core is enough to focus the link. With attached unfocused, the link follows second
// from focused to unfocused and back, and with no core left it falls back to focused.
TEST_F(WorkspaceConnectionTest, TheLinkIsFocusedWhileAnyLiveCoreMayBe)
{
    auto second = makeCore(12);
    link.attach(*second);
    Protocol::Sync::SyncClientCore& sync = *link.connection().syncCore;
    const auto unfocused = Modes::FocusState::unfocused;

    link.noteFocus(*attached, unfocused);
    EXPECT_EQ(sync.screenFocus, Modes::FocusState::focused) << "a core whose focus was never noted counts as focused";
    link.noteFocus(*second, unfocused);
    EXPECT_EQ(sync.screenFocus, unfocused);
    // Set on the core instead of noted on the link, this shows that a core passes its focus change
    // on by itself.
    second->setSurfaceFocus(Modes::FocusState::focused);
    EXPECT_EQ(sync.screenFocus, Modes::FocusState::focused);
    link.noteFocus(*second, unfocused);
    EXPECT_EQ(sync.screenFocus, unfocused);

    link.detach(*attached);
    EXPECT_EQ(sync.screenFocus, unfocused);
    link.detach(*second);
    EXPECT_EQ(sync.screenFocus, Modes::FocusState::focused) << "no live core is left";
    EXPECT_EQ(link.record()->attachments.size(), 2u) << "entries outlive their cores";
    link.noteFocus(*second, unfocused);
    EXPECT_EQ(sync.screenFocus, Modes::FocusState::focused) << "a detached core is no longer found";
}

// Replicas are matched by the terminal they point to, not by an attachment: stranger was never
// attached, yet detaching it must free both replicas from its terminal before that terminal goes
// away.
TEST_F(WorkspaceConnectionTest, DetachingUnbindsTheCoresTerminalFromTheLinksReplicas)
{
    Terminal terminal;
    linkConnection->panes.emplace_back();
    linkConnection->panes.back().channel = 9;
    for (auto& replica : linkConnection->panes)
        replica.terminal = &terminal;
    auto stranger = makeCore(30);
    stranger->terminal = &terminal;
    link.detach(*stranger);
    for (const auto& replica : linkConnection->panes) {
        EXPECT_NE(replica.terminal, &terminal) << "each replica went back to a terminal of its own";
        EXPECT_NE(replica.terminal, nullptr);
    }
    EXPECT_EQ(link.record()->attachments.count(30), 0u) << "a core that never had an entry gets none";
}

TEST_F(WorkspaceConnectionTest, SubscriptionsRemoveThemselvesAndOutliveTheirLink)
{
    struct Counting : Session::LinkSubscriber {
        explicit Counting(int& count) : calls(count) {}
        void notify() override { ++calls; }
        int& calls;
    };
    int calls = 0;
    Counting counting {calls};
    {
        // The subscription owns the entry in the record, so the end of this block is what removes
        // it.
        const Session::WorkspaceConnection::Subscription subscription = link.subscribe(counting);
        ASSERT_EQ(link.record()->listeners.size(), 1u);
        link.record()->listeners.begin()->second->notify();
    }
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(link.record()->listeners.empty());

    // Declared outside the block so that it is destroyed after the link it came from.
    Session::WorkspaceConnection::Subscription outliving;
    {
        Session::WorkspaceConnection other = makeLink(40);
        outliving = other.subscribe(counting);
    }
    // Destroyed at the end of the test with its link gone: it must touch nothing.
}

} // namespace RemoteSessionTesting

} // namespace Halcyrune::ProtocolTest
