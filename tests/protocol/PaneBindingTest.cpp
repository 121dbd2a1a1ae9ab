/*
 * Tests who owns a replica terminal, and what is remembered of it, as panes are bound, rebound and
 * ended. The first tests drive a ReplicaSet alone; the others use a connection whose channels 5
 * and 9 carry host panes 5 and 9. setPaneTerminal binds a lent terminal or, given null, a fresh
 * one, and the panes' state goes back to the set through storeReplicas, abandon or the
 * connection's destruction. The connection refers to the set by plain pointer, so a test's local
 * set must be detached, or the connection destroyed, before the set goes.
 */
#include <gtest/gtest.h>

#include "ConnectionFixtures.h"
#include "protocol/ReplicaSet.h"
#include "vt/Terminal.h"

// Replica terminals: the set that keeps them across connections, the panes ended there, effect
// receipts, and binding a connection's panes to lent or fresh terminals.

namespace Halcyrune::ProtocolTest {
namespace {

using Protocol::Sync::ClientConnection;
using Protocol::Sync::EffectReceiptState;
using Protocol::Sync::FrameKind;
using Protocol::Sync::ID128;
using Protocol::Sync::ReplicaSet;

ID128 paneId(std::uint64_t n) { return ID128 {n, 0xAB}; }

TEST(ReplicaSetTest, EndedKeepsTheNewest256AndFindsTheNewestMatch)
{
    ReplicaSet set;
    Terminal lent;
    for (std::uint64_t n = 1; n <= 300; ++n) {
        // Even n falls in session 1 and odd n in session 2. Holding comes first because end
        // records nothing for a pane without an entry. Reasons are 8 bits wide, so they wrap from
        // n = 256 on, and 300 is stored as 44.
        set.currentSession = ID128 {n % 2 + 1, 0};
        set.holdLent(paneId(n % 150 + 1), lent);
        set.end(paneId(n % 150 + 1), ReplicaSet::EndReason {static_cast<std::uint8_t>(n)});
    }
    ASSERT_EQ(set.ended.size(), 256u);
    EXPECT_EQ(static_cast<int>(set.ended.front().reason), 45); // 300 - 256 + 1
    EXPECT_TRUE(set.entries.empty());
    // Pane 11 ended at n = 10 and n = 160, both in session 1; the second is newer.
    const ReplicaSet::Ended* found = set.findEnded(ID128 {1, 0}, paneId(11));
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(static_cast<int>(found->reason), 160);
    EXPECT_EQ(set.findEnded(ID128 {2, 0}, paneId(11)), nullptr);
    // The ended record gives up its lent pointer, as the set does not own that terminal and may
    // outlive it.
    EXPECT_EQ(found->held->lent, nullptr);
    // A pane the set never held ends nothing.
    set.end(paneId(999), ReplicaSet::EndReason {1});
    EXPECT_EQ(set.ended.size(), 256u);
}

TEST(ReplicaSetTest, EndingAPaneDropsItsReceiptAndHistoryAndForgetsTheLentTerminal)
{
    ReplicaSet set;
    Terminal lent;
    set.holdLent(paneId(1), lent);
    set.holdLent(paneId(2), lent);
    auto cache = std::make_shared<Protocol::Sync::HistoryCache>();
    set.keepHistory(paneId(1), cache);
    ASSERT_TRUE(set.keepEffectReceipt(paneId(1), {3, 7}));
    set.end(paneId(1), ReplicaSet::EndReason {4});
    EXPECT_EQ(set.history(paneId(1)), nullptr);
    // Only the test's own reference is left, so the set has released the cache and not just hidden
    // it.
    EXPECT_EQ(cache.use_count(), 1);
    EXPECT_EQ(set.effectReceipt(paneId(1)), (EffectReceiptState {0, 0}));
    ASSERT_EQ(set.ended.size(), 1u);
    EXPECT_EQ(set.ended[0].held->lent, nullptr);
    EXPECT_EQ(set.ended[0].session, ID128 {});
    // The entry for pane 2 goes altogether, since it held only the borrowed terminal.
    set.forgetLent(lent);
    EXPECT_EQ(set.find(paneId(2)), nullptr);
}

TEST(ReplicaSetTest, EffectReceiptsOnlyMoveForwardAndHoldAt256Panes)
{
    ReplicaSet set;
    struct Step {
        ID128 pane;
        EffectReceiptState state;
        bool kept;
    };
    // Refused in turn are a batchEnd above highestEffect (5 over 4), the all-zero pane, a lower
    // batchEnd (2 after 3) and a lower highestEffect (6 after 7). {3, 9} passes: one value may
    // stand still while the other rises.
    const Step steps[] = {
        {paneId(1), {5, 4}, false}, {ID128 {}, {1, 1}, false}, {paneId(1), {3, 7}, true},
        {paneId(1), {2, 9}, false}, {paneId(1), {3, 6}, false}, {paneId(1), {3, 9}, true},
    };
    for (const Step& step : steps)
        EXPECT_EQ(set.keepEffectReceipt(step.pane, step.state), step.kept) << step.state.batchEnd << "," << step.state.highestEffect;
    EXPECT_EQ(set.effectReceipt(paneId(1)), (EffectReceiptState {3, 9}));
    // With pane 1 these 255 reach the limit; even {0, 0} takes a place, although it reads the same
    // as no receipt. A further pane is refused and pushes out no older one, while panes already
    // kept can still advance.
    for (std::uint64_t n = 2; n <= 256; ++n)
        ASSERT_TRUE(set.keepEffectReceipt(paneId(n), {0, 0}));
    EXPECT_FALSE(set.keepEffectReceipt(paneId(257), {0, 0}));
    EXPECT_TRUE(set.keepEffectReceipt(paneId(1), {4, 9}));
}

class PaneBindingTest : public ConnectionTest {
protected:
    PaneBindingTest()
    {
        open();
        connection->panes[0].hostPane = paneId(5);
        connection->panes[1].hostPane = paneId(9);
    }

    ClientConnection::PaneReplica& pane(std::uint32_t channel) { return *connection->paneFor(channel); }

    // Frames of other kinds are dropped. Tests call take() just before the step they examine, so
    // that what is found here comes from that step.
    std::vector<SentFrame> resyncs()
    {
        std::vector<SentFrame> found;
        for (SentFrame& frame : take())
            if (frame.kind == FrameKind::Resync)
                found.push_back(std::move(frame));
        return found;
    }

    void makeReady(std::uint32_t channel, std::uint64_t picture)
    {
        auto baseline = std::make_shared<Protocol::Sync::ScreenBaseline>();
        // The two screens get different rows, so a Resync shows which one it was built from: {11,
        // 12} for screen 0, {21} for screen 1.
        baseline->rows = {std::vector<std::uint64_t> {11, 12}, std::vector<std::uint64_t> {21}};
        pane(channel).baseline = baseline;
        pane(channel).shownPicture = picture;
        pane(channel).setScreenReady(true);
    }
};

TEST_F(PaneBindingTest, RebindingToTheSameTerminalDoesNothing)
{
    Terminal lent;
    connection->setPaneTerminal(5, &lent);
    makeReady(5, 40);
    take();
    connection->setPaneTerminal(5, &lent);
    EXPECT_TRUE(resyncs().empty());
    EXPECT_EQ(pane(5).terminal, &lent);
}

TEST_F(PaneBindingTest, APaneMovedToAnotherTerminalAsksForTheScreenItsTerminalShows)
{
    Terminal first;
    Terminal second;
    second.activeScreenIndex = 1;
    connection->setPaneTerminal(5, &first);
    makeReady(5, 40);
    pane(5).history.requestCount = 3;
    pane(5).history.requestFrom = 77;
    take();
    connection->setPaneTerminal(5, &second);
    const auto frames = resyncs();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].channel, 5u);
    // The rows are {21} because the new terminal has screen 1 active, and 40 is the picture the
    // pane last showed. The history request still open belonged to the old terminal, so it is
    // reset.
    EXPECT_EQ(frames[0].payload, encoded(Protocol::Sync::Resync {Protocol::Sync::ResyncReason {1}, 40, {21}}));
    EXPECT_EQ(pane(5).history.requestCount, 0u);
    EXPECT_EQ(pane(5).history.requestFrom, 0u);

    // A blocked pane, or one without a whole screen, moves without asking.
    pane(5).resyncPending = false;
    pane(5).resyncBlocked = true;
    connection->setPaneTerminal(5, &first);
    pane(5).resyncBlocked = false;
    pane(5).setScreenReady(false);
    connection->setPaneTerminal(5, &second);
    EXPECT_TRUE(resyncs().empty());
}

TEST_F(PaneBindingTest, TwoPanesOnOneTerminalMoveTogether)
{
    Terminal shared;
    connection->setPaneTerminal(5, &shared);
    connection->setPaneTerminal(9, &shared);
    // Unbinding one pane moves both to a single fresh terminal. No replica set is attached here,
    // so the panes own it jointly through terminalOwner.
    connection->setPaneTerminal(9, nullptr);
    ASSERT_NE(pane(9).terminal, nullptr);
    EXPECT_NE(pane(9).terminal, &shared);
    EXPECT_EQ(pane(5).terminal, pane(9).terminal);
    EXPECT_EQ(pane(5).terminalOwner, pane(9).terminalOwner);
    EXPECT_EQ(pane(9).terminalOwner.get(), pane(9).terminal);

    // Releasing the terminal moves both panes off it together, and the last owner deletes it.
    std::weak_ptr<Terminal> released = pane(5).terminalOwner;
    connection->releaseTerminal(*pane(5).terminal);
    EXPECT_TRUE(released.expired());
    ASSERT_NE(pane(5).terminal, nullptr);
    EXPECT_EQ(pane(5).terminal, pane(9).terminal);
    EXPECT_EQ(pane(5).terminalOwner.use_count(), 2);

    Terminal unbound;
    Terminal* const before = pane(5).terminal;
    connection->releaseTerminal(unbound);
    EXPECT_EQ(pane(5).terminal, before);
}

TEST_F(PaneBindingTest, FreshTerminalsAreHeldBySetAndReplaceTheLastOne)
{
    ReplicaSet set;
    connection->replicas = &set;
    connection->setPaneTerminal(5, nullptr);
    Terminal* const first = pane(5).terminal;
    ASSERT_NE(first, nullptr);
    // With a set attached, the set's entry owns the fresh terminal and the pane has only a plain
    // pointer to it.
    EXPECT_EQ(pane(5).terminalOwner, nullptr);
    connection->setPaneTerminal(5, nullptr);
    ASSERT_EQ(set.entries.size(), 1u);
    EXPECT_EQ(set.find(paneId(5))->owned.get(), pane(5).terminal);
    EXPECT_NE(pane(5).terminal, first);

    Terminal lent;
    connection->setPaneTerminal(5, &lent);
    ASSERT_EQ(set.entries.size(), 1u);
    EXPECT_EQ(set.find(paneId(5))->owned, nullptr);
    EXPECT_EQ(set.find(paneId(5))->lent, &lent);
    // The set is a local and dies before the fixture's connection, whose destructor would store
    // into it if it were still attached.
    connection->replicas = nullptr;
}

TEST_F(PaneBindingTest, FreshTerminalsTakeTheReplicaHistoryLimit)
{
    const std::int32_t defaultLimit = Terminal().scrollbackLimit;
    // A setting of 0 selects the terminal's own default, and larger ones are capped at 1,000,000.
    // The cap has to apply while the value is unsigned: 0xFFFFFFFF as a signed 32-bit number would
    // be -1.
    const std::pair<std::uint32_t, std::int32_t> cases[] = {
        {5, 24}, {2'000'000, 1'000'000}, {0, defaultLimit}, {5000, 5000}, {0xFFFFFFFF, 1'000'000}};
    for (const auto& [setting, limit] : cases) {
        connection->settings.replicaHistoryLines = setting;
        connection->setPaneTerminal(5, nullptr);
        EXPECT_EQ(pane(5).terminal->scrollbackLimit, limit) << setting;
    }
}

TEST_F(PaneBindingTest, StoredStateFollowsTheBoundTerminalOnly)
{
    ReplicaSet set;
    connection->replicas = &set;
    connection->setPaneTerminal(5, nullptr);
    Terminal lent;
    connection->setPaneTerminal(9, &lent);
    makeReady(5, 17);
    makeReady(9, 23);
    // Pane 9 stays bound to lent while its entry now names pane 5's terminal. State is stored only
    // where the two agree, so picture 23 is not written.
    set.holdLent(paneId(9), *set.find(paneId(5))->owned); // a stale entry for pane 9
    connection->storeReplicas();
    EXPECT_EQ(set.find(paneId(5))->shownPicture, 17u);
    EXPECT_TRUE(set.find(paneId(5))->screenReady());
    EXPECT_EQ(set.find(paneId(5))->baseline, pane(5).baseline);
    EXPECT_EQ(set.find(paneId(9))->shownPicture, 0u);
    EXPECT_EQ(set.find(paneId(9))->screenState[0], ~std::uint64_t {0});

    // Abandoning stores the latest state and lets the set go.
    pane(5).shownPicture = 18;
    connection->abandon();
    EXPECT_EQ(set.find(paneId(5))->shownPicture, 18u);
    EXPECT_EQ(connection->replicas, nullptr);
}

TEST_F(PaneBindingTest, DestroyingTheConnectionStoresTheReplicas)
{
    ReplicaSet set;
    connection->replicas = &set;
    connection->setPaneTerminal(9, nullptr);
    makeReady(9, 31);
    take();
    // The set must still exist at this point, because the destructor writes picture 31 into it.
    connection.reset();
    EXPECT_EQ(set.find(paneId(9))->shownPicture, 31u);
    connection = std::make_unique<ClientConnection>(testSettings(), testIdentity());
}

TEST_F(PaneBindingTest, PanesAreListedAndFoundByHostPane)
{
    EXPECT_EQ(connection->boundPanes(),
              (std::vector<ClientConnection::BoundPane> {{5, paneId(5)}, {9, paneId(9)}}));
    EXPECT_EQ(connection->handleForPane(paneId(9)), 9u);
    // An unknown host pane gives 0, so 0 cannot serve as a pane's handle.
    EXPECT_EQ(connection->handleForPane(paneId(3)), 0u);
}

TEST_F(PaneBindingTest, StatusComesFromTheTerminalWhenLiveAndFromTheHostOtherwise)
{
    Terminal lent;
    OSC::ProgramStatus status;
    status.state = OSC::ProgramState::working;
    ASSERT_TRUE(lent.programStatuses.statuses.tryPushBack(status));
    connection->setPaneTerminal(5, &lent);
    ASSERT_TRUE(connection->paneStatus(5).has_value());
    EXPECT_EQ(connection->paneStatus(5)->records.size(), 1u);
    EXPECT_FALSE(connection->paneStatus(9).has_value()); // live, no terminal
    EXPECT_FALSE(connection->paneStatus(77).has_value());

    // With this view the pane is no longer live, so the terminal's record is ignored and there is
    // no status until the host's records are set.
    pane(5).view = Protocol::Sync::ViewState {1};
    EXPECT_FALSE(connection->paneStatus(5).has_value());
    Protocol::Sync::StatusRecords host;
    host.number = 4;
    pane(5).status = host;
    EXPECT_EQ(connection->paneStatus(5), host);
}

} // namespace
} // namespace Halcyrune::ProtocolTest
