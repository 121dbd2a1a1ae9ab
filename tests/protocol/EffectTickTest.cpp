/*
 * Queues host effects straight into a ClientConnection and calls tick with chosen times, then
 * looks at what the sink received, what is still deferred and why the connection closed. The
 * fixture opens a connection and binds its first pane, reached as channel 5, to a host pane with a
 * receive cursor; without a cursor a tick faults instead of delivering. The recording sink can
 * also run a callback during delivery, which lets tests observe or change the connection in the
 * middle of a drain.
 */
#include <gtest/gtest.h>

#include "ConnectionFixtures.h"
#include "WireBuilders.h"
#include "protocol/ReplicaSet.h"

#include <functional>

// The connection's tick: host effects taken from its queue once each and in order, waiting for their
// picture and payload, their receipts kept before the sink sees them; the closing texts of the faults.

namespace Halcyrune::ProtocolTest {
namespace {

using Protocol::Sync::ClientConnection;
using Protocol::Sync::ConnectionState;
using Protocol::Sync::FrameKind;
using Protocol::Sync::ID128;

const ID128 hostPaneFive {5, 0xCD};

struct Delivered {
    std::uint32_t channel = 0;
    std::uint64_t number = 0;
    std::vector<std::string> flavours;
};

class RecordingSink final : public Protocol::Sync::EffectSink {
public:
    // Copies the flavour names into strings, because decoded names are views into the payload and
    // the record is read after the tick.
    void deliver(std::uint32_t channel, const Protocol::Sync::EffectPacket& packet, const Protocol::Sync::EffectBody& body,
                 std::uint8_t) override
    {
        Delivered delivered {channel, packet.effect ? packet.effect->number : 0, {}};
        if (body.clipboard && body.clipboard->flavours)
            for (const auto& flavour : body.clipboard->flavours->flavours())
                delivered.flavours.emplace_back(flavour.name);
        // Recorded before the callback runs, so a callback that ticks or closes the connection
        // cannot lose or reorder the entry.
        seen.push_back(std::move(delivered));
        if (onDeliver)
            onDeliver();
    }

    std::vector<Delivered> seen;
    std::function<void()> onDeliver;
};

class ReceiptStore final : public Protocol::Sync::EffectReceiptStore {
public:
    bool keep(ID128, std::uint64_t, std::uint64_t) override
    {
        ++calls;
        return accept;
    }
    bool accept = true;
    int calls = 0;
};

// Builds one packet whose batch end is number + remaining, the lowest end the decoder takes:
// number 4 with 2 remaining gives 6. The effect itself depends on picture 0, so the picture it
// waits for is the one in the packet header.
Bytes effectPacket(std::uint64_t picture, std::uint64_t number, std::uint16_t remaining = 0, std::uint8_t kind = 0,
                   Bytes body = {})
{
    return packetBytes(picture, number + remaining, remaining, effectBytes({0, number, kind, 1, std::move(body)}));
}

class EffectTickTest : public ConnectionTest {
protected:
    EffectTickTest()
    {
        open();
        connection->panes[0].hostPane = hostPaneFive;
        connection->panes[0].effectCursor = Protocol::Sync::EffectReceiveCursor {hostPaneFive};
        connection->effectSink = &sink;
    }

    void queue(Bytes packet, std::uint32_t channel = 5, std::uint32_t transfer = 0, Bytes payload = {}, bool complete = true)
    {
        connection->queueEffect({channel, hostPaneFive, std::move(packet), std::move(payload), transfer, complete});
    }

    std::vector<std::uint64_t> deliveredNumbers() const
    {
        std::vector<std::uint64_t> numbers;
        for (const Delivered& delivered : sink.seen)
            numbers.push_back(delivered.number);
        return numbers;
    }

    // Dereferences without a check, so the connection must have a pane on channel 5. Look it up
    // again after replacing the connection.
    ClientConnection::PaneReplica& five() { return *connection->paneFor(5); }

    RecordingSink sink;
};

// Effect 1 needs picture 3 and effect 2 needs none, yet both wait: order within a pane comes
// before readiness.
TEST_F(EffectTickTest, APaneWaitingForItsPictureHoldsBackItsLaterEffects)
{
    queue(effectPacket(3, 1));
    queue(effectPacket(0, 2));
    connection->tick(100);
    EXPECT_TRUE(sink.seen.empty());
    EXPECT_EQ(connection->deferredEffects.size(), 2u);
    five().shownPicture = 3;
    connection->tick(200);
    EXPECT_EQ(deliveredNumbers(), (std::vector<std::uint64_t> {1, 2}));
    EXPECT_TRUE(connection->deferredEffects.empty());
    EXPECT_EQ(connection->deferredBytes, 0u);
    EXPECT_EQ(five().effectReceipt, (Protocol::Sync::EffectReceiptState {2, 2}));
    EXPECT_TRUE(five().ackNeeded);
    connection->tick(300);
    EXPECT_EQ(sink.seen.size(), 2u);
}

TEST_F(EffectTickTest, EffectsAtOrBelowTheReceiptFloorAreTakenButNotDelivered)
{
    Protocol::Sync::ReplicaSet set;
    connection->replicas = &set;
    // With the floor at 2, effect 2 leaves the queue without reaching the sink, while effect 3 is
    // delivered and raises the floor to 3.
    ASSERT_TRUE(set.keepEffectReceipt(hostPaneFive, {2, 2}));
    queue(effectPacket(0, 2));
    queue(effectPacket(0, 3));
    connection->tick(100);
    EXPECT_EQ(deliveredNumbers(), (std::vector<std::uint64_t> {3}));
    EXPECT_TRUE(connection->deferredEffects.empty());
    EXPECT_EQ(set.effectReceipt(hostPaneFive), (Protocol::Sync::EffectReceiptState {3, 3}));
    // The set is a local and the connection outlives it, so the pointer is cleared first.
    connection->replicas = nullptr;
}

TEST_F(EffectTickTest, AClipboardEffectWaitsForItsWholePayload)
{
    Bytes body;
    Protocol::Sync::WireWriter writer {&body};
    const Bytes payload = clipboardPayload({{"text/plain", "hello"}});
    // A body without an inline payload: one byte, the transfer number 7, which the queue call
    // repeats, and the payload's length.
    writer.u8(0);
    writer.u32(7);
    writer.u32(static_cast<std::uint32_t>(payload.size()));
    queue(effectPacket(0, 1, 0, 5, body), 5, 7, payload, false);
    connection->tick(100);
    EXPECT_TRUE(sink.seen.empty());
    connection->deferredEffects.front().payloadComplete = true;
    connection->tick(200);
    ASSERT_EQ(sink.seen.size(), 1u);
    EXPECT_EQ(sink.seen[0].flavours, (std::vector<std::string> {"text/plain"}));
    EXPECT_EQ(connection->deferredBytes, 0u);

    // Inline payloads go straight through.
    queue(effectPacket(0, 2, 0, 5, clipboardBody(1, clipboardPayload({{"a", "b"}, {"c", "d"}}))));
    connection->tick(300);
    ASSERT_EQ(sink.seen.size(), 2u);
    EXPECT_EQ(sink.seen[1].flavours, (std::vector<std::string> {"a", "c"}));
}

TEST_F(EffectTickTest, FaultsCloseTheConnectionWithTheirReasonAndText)
{
    struct Case {
        const char* name;
        std::uint32_t channel;
        Bytes packet;
        std::function<void(ClientConnection::PaneReplica&)> setUp;
        std::uint8_t reason;
        std::string text;
    };
    // The sound rows name a sample by its count, 100, and a digest filled with 3. The first finds
    // slot 24 empty. The second finds a ready sample with the same count but a zero digest, so the
    // digest alone tells them apart.
    const Case cases[] = {
        {"no such pane", 77, effectPacket(0, 1), {}, 5, "a deferred effect lost its exact pane binding"},
        {"no cursor", 5, effectPacket(0, 1), [](ClientConnection::PaneReplica& pane) { pane.effectCursor.reset(); }, 5,
         "a deferred effect lost its exact pane binding"},
        {"short packet", 5, Bytes {1, 2, 3}, {}, 2, "an unreadable deferred Effect"},
        {"an empty sample slot", 5, effectPacket(0, 1, 0, 3, soundBody(0, 100, 3)), {}, 2,
         "an Effect has no authorized exact payload"},
        {"another sample in the slot", 5, effectPacket(0, 1, 0, 3, soundBody(0, 100, 3)),
         [](ClientConnection::PaneReplica& pane) {
             pane.samples[24].identity = Protocol::Sync::SampleIdentity {44100, 100, {}};
             pane.samples[24].isReady = true;
         },
         2, "an Effect has no authorized exact payload"},
        {"cursor of another pane", 5, effectPacket(0, 1),
         [](ClientConnection::PaneReplica& pane) { pane.effectCursor->pane = ID128 {6, 0}; }, 2,
         "an Effect outside its batch or picture dependency"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fault leaves the connection closed, so every row starts with a new one and repeats the
        // fixture's set-up.
        connection = std::make_unique<ClientConnection>(testSettings(), testIdentity());
        // A sound gets another disposition when the viewer's pane is not its own, so the sound
        // rows need the two to match.
        connection->identity.viewerPane = hostPaneFive;
        open();
        connection->panes[0].hostPane = hostPaneFive;
        connection->panes[0].effectCursor = Protocol::Sync::EffectReceiveCursor {hostPaneFive};
        connection->effectSink = &sink;
        if (c.setUp)
            c.setUp(five());
        // Drops the frames sent so far, so the ones taken after the tick come from the fault.
        take();
        queue(c.packet, c.channel);
        connection->tick(100);
        EXPECT_EQ(connection->state, ConnectionState::closed);
        ASSERT_TRUE(connection->byeReason.has_value());
        EXPECT_EQ(static_cast<int>(*connection->byeReason), c.reason);
        const auto frames = take();
        ASSERT_FALSE(frames.empty());
        const std::string payload(frames.back().payload.begin(), frames.back().payload.end());
        EXPECT_NE(payload.find(c.text), std::string::npos) << payload;
    }
    EXPECT_TRUE(sink.seen.empty());
}

TEST_F(EffectTickTest, ASoundTakesItsReadySampleAndPutsItBack)
{
    connection->identity.viewerPane = hostPaneFive;
    Protocol::Sync::SampleIdentity identity {44100, 100, {}};
    identity.digest.fill(3);
    Protocol::Sync::SampleSlot& slot = five().samples[24];
    slot.identity = identity;
    // An assembling sample makes the effect wait, where an empty slot closes the connection with a
    // fault.
    slot.assembling = true;
    queue(effectPacket(0, 1, 0, 3, soundBody(0, 100, 3)));
    connection->tick(100);
    EXPECT_TRUE(sink.seen.empty()); // still assembling
    slot.assembling = false;
    slot.ready.assign(200, 0x5A);
    slot.isReady = true;
    // While the sink runs, the slot reads as not ready and its 200 bytes are counted in
    // deliveringSampleBytes; afterwards both are back as they were.
    sink.onDeliver = [&] {
        EXPECT_EQ(connection->deliveringSampleBytes, 200u);
        EXPECT_FALSE(five().samples[24].isReady);
    };
    connection->tick(200);
    EXPECT_EQ(deliveredNumbers(), (std::vector<std::uint64_t> {1}));
    EXPECT_TRUE(slot.isReady);
    EXPECT_EQ(slot.ready.size(), 200u);
    EXPECT_EQ(connection->deliveringSampleBytes, 0u);
}

// The receipt is kept before delivery, so when keeping it fails the effect must not reach the
// sink; otherwise it would have been delivered with no record of it.
TEST_F(EffectTickTest, RefusedReceiptsCloseBeforeDelivery)
{
    Protocol::Sync::ReplicaSet set;
    ReceiptStore store;
    store.accept = false;
    connection->replicas = &set;
    connection->receiptStore = &store;
    queue(effectPacket(0, 1));
    connection->tick(100);
    EXPECT_EQ(static_cast<int>(*connection->byeReason), 9);
    EXPECT_EQ(set.effectReceipt(hostPaneFive), (Protocol::Sync::EffectReceiptState {}));
    EXPECT_TRUE(sink.seen.empty());

    // A full replica set refuses the receipt with reason 6.
    connection = std::make_unique<ClientConnection>(testSettings(), testIdentity());
    open();
    connection->panes[0].hostPane = hostPaneFive;
    connection->panes[0].effectCursor = Protocol::Sync::EffectReceiveCursor {hostPaneFive};
    connection->replicas = &set;
    // None of these panes is hostPaneFive, so its receipt would be entry 257 and is refused. The
    // new connection was given no receipt store, which leaves the set as the cause.
    for (std::uint64_t n = 1; n <= 256; ++n)
        ASSERT_TRUE(set.keepEffectReceipt(ID128 {n, 1}, {0, 0}));
    queue(effectPacket(0, 1));
    connection->tick(100);
    EXPECT_EQ(static_cast<int>(*connection->byeReason), 6);
    connection->replicas = nullptr;
}

TEST_F(EffectTickTest, ALostOrClosedConnectionTicksNothing)
{
    for (const ConnectionState state : {ConnectionState::transportLost, ConnectionState::closed}) {
        connection->state = state;
        queue(effectPacket(0, 1));
        connection->tick(10'000'000);
        EXPECT_TRUE(sink.seen.empty());
        EXPECT_TRUE(take().empty());
        // The tick leaves the queue alone in these states, so it is emptied by hand to keep this
        // effect and its bytes out of the next round.
        connection->deferredEffects.clear();
        connection->deferredBytes = 0;
    }
}

TEST_F(EffectTickTest, ATickFromInsideADeliveryOnlyRunsTheTiming)
{
    int nested = 0;
    sink.onDeliver = [&] {
        ++nested;
        connection->tick(150);
        // The effect in hand is off the queue before the sink sees it: 2 remain during the first
        // delivery, 1 during the second, 0 during the third. A nested tick that drained the queue
        // would lower these counts.
        EXPECT_EQ(connection->deferredEffects.size(), 3u - static_cast<std::size_t>(nested));
    };
    queue(effectPacket(0, 1));
    queue(effectPacket(0, 2));
    queue(effectPacket(0, 3));
    connection->tick(100);
    EXPECT_EQ(deliveredNumbers(), (std::vector<std::uint64_t> {1, 2, 3}));
}

TEST_F(EffectTickTest, ADeliveryThatClosesTheConnectionEndsTheDrain)
{
    sink.onDeliver = [&] { connection->close(Protocol::Sync::ByeReason {0}, "done"); };
    queue(effectPacket(0, 1));
    queue(effectPacket(0, 2));
    queue(effectPacket(0, 1), 9);
    connection->tick(100);
    EXPECT_EQ(deliveredNumbers(), (std::vector<std::uint64_t> {1}));
    EXPECT_EQ(connection->state, ConnectionState::closed);
    // The closed panes' effects are dropped with their bytes.
    EXPECT_TRUE(connection->deferredEffects.empty());
    EXPECT_EQ(connection->deferredBytes, 0u);
}

} // namespace
} // namespace Halcyrune::ProtocolTest
