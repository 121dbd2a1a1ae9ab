// The Sync client core as the remote session drives it: upload chunks, focus reports, tick timing,
// the pane table with its fallback identities, published faces, the exit frame and the reconnect reset.

#include "ConnectionFixtures.h"
#include "protocol/SyncClientCore.h"
#include "protocol/TypographyMessage.h"
#include "vt/Terminal.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace Halcyrune::ProtocolTest {

namespace CoreCases {

using Protocol::Sync::ClientAttachment;
using Protocol::Sync::ClientConnection;
using Protocol::Sync::ConnectionState;
using Protocol::Sync::FrameKind;
using Protocol::Sync::ID128;
using Protocol::Sync::SyncClientCore;

// Notes the abandoned requests in the order they arrive and, at each call, adds up how many slots
// of core->pending still hold a request. The sum stays 0 when the core clears its slots before it
// calls out. core must be set before the first call; the fixture's constructor does it.
struct RecordingOwner : Protocol::Sync::SyncClientOwner {
    const SyncClientCore* core = nullptr;
    std::vector<std::pair<std::uint64_t, std::uint8_t>> abandoned;
    int engagedAtCall = 0;

    void requestAbandoned(std::uint64_t request, std::uint8_t reason) override
    {
        abandoned.emplace_back(request, reason);
        for (const auto& slot : core->pending)
            engagedAtCall += slot ? 1 : 0;
    }
};

// The fixture is itself the core's clock, and time stands still until a test changes clock.
// Members are built in the order declared, so clock and owner exist before core is handed access
// to them, and core is destroyed first.
class CoreTest : public ::testing::Test, public Protocol::Sync::SyncClock {
protected:
    CoreTest() : core(*this, &owner)
    {
        owner.core = &core;
        auto attachment = std::make_unique<ClientAttachment>(8u << 20, nullptr);
        // PaneTableAndFallbackIdentities relies on these two halves when it names the owner of a
        // geometry.
        attachment->clientIdentity = {0xC1, 0xC2};
        core.replaceAttachment(std::move(attachment));
    }

    // An open connection with host panes bound on the given channels.
    ClientConnection& connect(std::initializer_list<std::pair<std::uint32_t, ID128>> panes)
    {
        auto connection = std::make_unique<ClientConnection>(testSettings(), testIdentity());
        openForInput(*connection);
        for (const auto& [channel, pane] : panes) {
            connection->panes.emplace_back();
            connection->panes.back().channel = channel;
            connection->panes.back().hostPane = pane;
        }
        // The attachment owns the connection from here, so the returned reference should be used
        // only while this connection stays the current one.
        core.attachment->connect(std::move(connection));
        return *core.attachment->current;
    }

    // Taking the output also empties it, so a second call returns what was sent since the first.
    // Tests that count frames depend on this.
    std::vector<SentFrame> sent()
    {
        std::vector<std::uint8_t> out;
        core.takeScreenOutput(out);
        return framesOf(out);
    }

    std::uint64_t microseconds() const override { return clock; }

    std::uint64_t clock = 5000;
    RecordingOwner owner;
    SyncClientCore core;
};

TEST_F(CoreTest, UploadChunksWithinTheirBounds)
{
    Protocol::Sync::BulkChunk chunk;
    chunk.transferId = 3;
    EXPECT_FALSE(core.sendControlUploadChunk(chunk)) << "no connection";
    connect({});
    struct Case {
        std::uint32_t transfer;
        std::size_t bytes;
        bool trailing;
        bool accepted;
    };
    // The size limits are 1 and 65486 bytes, each tested on both sides. A transfer of 0 is refused
    // at a valid size, and the last row differs from the accepted second row only by a nonzero tag
    // byte.
    const Case cases[] = {
        {3, 0, false, false}, {3, 1, false, true},  {3, 65486, false, true},
        {3, 65487, false, false}, {0, 1, false, false}, {3, 1, true, false},
    };
    for (const Case& c : cases) {
        chunk.transferId = c.transfer;
        chunk.data.assign(c.bytes, 0x5A);
        chunk.tag = {};
        chunk.tag[0] = c.trailing ? 1 : 0;
        EXPECT_EQ(core.sendControlUploadChunk(chunk), c.accepted) << c.transfer << " " << c.bytes << " " << c.trailing;
        const auto frames = sent();
        // An ASSERT, because frames[0] is read below; a refused chunk must leave no frame at all.
        ASSERT_EQ(frames.size(), c.accepted ? 1u : 0u);
        if (c.accepted) {
            EXPECT_EQ(frames[0].kind, FrameKind::BulkChunk);
            EXPECT_EQ(frames[0].channel, 0u);
        }
    }
}

TEST_F(CoreTest, PaneFocusIsReportedOncePerChange)
{
    // Pane 1 reaches channel 7 in two steps: the table gives it the identity {0xA, 1}, and connect
    // binds that identity to the channel.
    core.paneTable[1] = {0xA, 1};
    connect({{7, {0xA, 1}}});
    core.setPaneFocus(1, Modes::FocusState::unfocused);
    core.setPaneFocus(1, Modes::FocusState::unfocused);
    core.setPaneFocus(1, Modes::FocusState::focused);
    core.setPaneFocus(1, Modes::FocusState::focused);
    core.setPaneFocus(2, Modes::FocusState::focused); // no channel: stored only
    const auto frames = sent();
    ASSERT_EQ(frames.size(), 2u);
    for (int k = 0; k < 2; ++k) {
        EXPECT_EQ(frames[k].kind, FrameKind::Focus);
        EXPECT_EQ(frames[k].channel, 7u);
        // Frame 0 reports unfocused as byte 0 and frame 1 reports focused as byte 1; the two
        // repeated calls sent nothing.
        EXPECT_EQ(frames[k].payload, Bytes {static_cast<std::uint8_t>(k)}) << "the first report goes even at 0";
    }
    EXPECT_EQ(core.paneFocus.size(), 2u);

    // The screen's focus travels in the facts, once per change.
    core.setScreenFocus(Modes::FocusState::focused);
    core.setScreenFocus(Modes::FocusState::focused);
    const auto facts = sent();
    ASSERT_EQ(facts.size(), 1u);
    EXPECT_EQ(facts[0].kind, FrameKind::Facts);
}

TEST_F(CoreTest, TickTiming)
{
    EXPECT_FALSE(core.screenTickDueMicroseconds());
    EXPECT_FALSE(core.screenTickDelayMicroseconds());
    ClientConnection& connection = connect({});
    EXPECT_FALSE(core.screenTickDelayMicroseconds()) << "nothing due";
    connection.ackDue = true;
    // With the acknowledgement urgent, the due time is ackDueSince itself, 7000. The delay is
    // counted from the clock: 7000 - 5000 = 2000.
    connection.ackUrgent = true;
    connection.ackDueSince = 7000;
    EXPECT_EQ(core.screenTickDueMicroseconds(), 7000u);
    EXPECT_EQ(core.screenTickDelayMicroseconds(), 2000u);
    // The due time now lies 2000 in the past. The delay stops at 0, where a plain unsigned
    // difference would wrap to a huge wait.
    clock = 9000;
    EXPECT_EQ(core.screenTickDelayMicroseconds(), 0u) << "past due";
}

TEST_F(CoreTest, PaneTableAndFallbackIdentities)
{
    core.fallbackHigh = 0xFB;
    core.paneTable[1] = {0xA, 1};
    // A pane that the table does not name is looked up as {pane number, fallbackHigh}, so pane 4
    // finds {4, 0xFB} on channel 9. Pane 6 would be {6, 0xFB}, which is bound nowhere, and gives
    // 0.
    ClientConnection& connection = connect({{5, {0xA, 1}}, {9, {4, 0xFB}}});
    EXPECT_FALSE(core.boundPaneIdentity(1)) << "the table is not ready";
    core.paneTableReady = true;
    EXPECT_EQ(core.paneHandle(1), 5u);
    EXPECT_EQ(core.boundPaneIdentity(1), (ID128 {0xA, 1}));
    EXPECT_EQ(core.paneHandle(4), 9u) << "found through the fallback identity";
    EXPECT_FALSE(core.boundPaneIdentity(4)) << "but not named by the table";
    EXPECT_EQ(core.paneHandle(6), 0u);

    // Geometry owned elsewhere: the pane's facts name an owner other than this client.
    connection.welcome = Protocol::Sync::Welcome {};
    EXPECT_FALSE(core.isGeometryOwnedElsewhere(1)) << "no facts";
    connection.panes[0].facts.emplace();
    // The owner lists the halves of the client's identity {0xC1, 0xC2} in the opposite order.
    // Writing {0xC1, 0xC2} here would name another client.
    connection.panes[0].facts->geometry.owner = Protocol::Sync::GeometryOwner {0xC2, 0xC1};
    EXPECT_FALSE(core.isGeometryOwnedElsewhere(1)) << "this client owns it";
    connection.panes[0].facts->geometry.owner = Protocol::Sync::GeometryOwner {0xC2, 0xC3};
    EXPECT_TRUE(core.isGeometryOwnedElsewhere(1));
    core.paneTableReady = false;
    EXPECT_FALSE(core.isGeometryOwnedElsewhere(1));
}

TEST_F(CoreTest, EqualProportionalFacesAreNotSentAgain)
{
    ClientConnection& connection = connect({});
    connection.settings.hostTakesFaces = 1;
    OSC::TextSizing::ProportionalFaceFacts faces;
    faces.cellAdvance = 640;
    faces.meanLetterAdvance = {500, 500, 500, 500};
    core.publishProportionalFaces(faces);
    EXPECT_EQ(sent().size(), 1u);
    connection.keptFaces.reset(); // the connection would send them again; the core holds them back
    core.publishProportionalFaces(faces);
    EXPECT_TRUE(sent().empty());
    // One changed field is enough to count as new faces.
    faces.cellAdvance = 700;
    core.publishProportionalFaces(faces);
    EXPECT_EQ(sent().size(), 1u);
}

TEST_F(CoreTest, ExitFrameIsAPlainGoodbye)
{
    // The byte already in the buffer must survive, since buildExit appends. It is static and needs
    // neither a core nor a connection.
    std::vector<std::uint8_t> out {0xEE};
    SyncClientCore::buildExit(out);
    EXPECT_EQ(out, (Bytes {0xEE, 0x0A, 0x00, 0x03, 0x00, 0x00, 0x00}));
}

TEST_F(CoreTest, ScreenStateFollowsTheConnection)
{
    EXPECT_FALSE(core.isScreenAttached());
    ClientConnection& connection = connect({});
    EXPECT_TRUE(core.isScreenAttached());
    EXPECT_FALSE(core.isScreenLost());
    Protocol::Sync::AttachmentsList list;
    list.revision = 3;
    core.noteAttachments(list);
    ASSERT_TRUE(core.attachment->attachments);
    EXPECT_EQ(core.attachment->attachments->revision, 3u);

    // The tick finds the link silent: the screen is lost, and a later list is not taken.
    connection.probeSentAt = clock;
    clock += 10'000'000;
    core.tickScreen();
    EXPECT_TRUE(core.isScreenLost());
    EXPECT_FALSE(core.isScreenAttached());
    list.revision = 4;
    core.noteAttachments(list);
    EXPECT_EQ(core.attachment->attachments->revision, 3u);
}

TEST_F(CoreTest, ResetForReconnectAbandonsPendingRequestsAfterEmptyingThem)
{
    connect({});
    core.pending[0] = Protocol::Sync::PendingRequest {11, {}};
    // Slot 1 stays empty, so the reset has to step over a gap and still report the requests in
    // slot order, each with reason 1.
    core.pending[2] = Protocol::Sync::PendingRequest {13, std::string("listing")};
    core.pending[3] = Protocol::Sync::PendingRequest {14, {}};
    core.paneTableReady = true;
    core.connectionTexts = {"kept"};
    core.connectionPanes[3].reported = true;
    core.resetForReconnect();
    EXPECT_EQ(owner.abandoned, (std::vector<std::pair<std::uint64_t, std::uint8_t>> {{11, 1}, {13, 1}, {14, 1}}));
    EXPECT_EQ(owner.engagedAtCall, 0);
    // One reset brings the counter to 2, and noteTransportLost below raises it to 3 although no
    // attachment is live by then.
    EXPECT_EQ(core.reconnects, 2u);
    EXPECT_FALSE(core.attachmentLive);
    EXPECT_FALSE(core.paneTableReady);
    EXPECT_TRUE(core.connectionTexts.empty() && core.connectionPanes.empty());
    EXPECT_EQ(core.attachment->state, ClientAttachment::State::lost);
    EXPECT_EQ(core.attachment->current, nullptr);

    // Without a live attachment everything is neutral.
    EXPECT_FALSE(core.isScreenAttached());
    EXPECT_FALSE(core.call("{}"));
    EXPECT_TRUE(core.takeCallResults().empty());
    EXPECT_EQ(core.paneHandle(1), 0u);
    core.noteTransportLost();
    EXPECT_EQ(core.reconnects, 3u);
}

RichText::TypographyFacts coreTypography()
{
    RichText::TypographyFacts facts = adoptableTypography();
    facts.flags[0] = 1;
    facts.catalogKind = 1;
    return facts;
}

TEST_F(CoreTest, ReleasingAndWithdrawingTerminals)
{
    core.paneTable[1] = {0xA, 1};
    ClientConnection& connection = connect({{5, {0xA, 1}}});
    core.publishTypography(1, coreTypography());
    core.publishTypography(2, coreTypography()); // no channel: kept only
    EXPECT_EQ(core.typography.size(), 2u);
    const auto first = sent();
    ASSERT_EQ(first.size(), 1u);

    core.releaseSessionTerminal(1);
    EXPECT_EQ(core.typography.count(1), 0u);
    const auto again = sent();
    ASSERT_EQ(again.size(), 1u) << "published once more";
    EXPECT_EQ(again[0].kind, FrameKind::TypographyFacts);
    // The expected frame is built from the same facts with just these two fields cleared, so a
    // change in another field would fail the comparison.
    RichText::TypographyFacts withdrawn = coreTypography();
    withdrawn.flags[0] = 0;
    withdrawn.catalogKind = 0;
    Bytes body;
    Protocol::Sync::encode(body, withdrawn);
    EXPECT_EQ(again[0].payload, body) << "with the catalogue and flags withdrawn";
    ASSERT_NE(connection.panes[0].terminal, nullptr) << "the pane shows a fresh terminal of its own";

    // A lent terminal withdrawn: no pane shows it and the replica set no longer holds it.
    Terminal lent;
    // The connection is given a pointer to a local that dies before the fixture's core does, so
    // the terminal has to be withdrawn before the test ends. The replica is found by the host
    // identity {0xA, 1}, not by channel 5.
    connection.setPaneTerminal(5, &lent);
    ASSERT_EQ(core.attachment->replicas.find({0xA, 1})->terminal(), &lent);
    core.withdrawTerminal(lent);
    EXPECT_NE(connection.panes[0].terminal, &lent);
    for (const auto& entry : core.attachment->replicas.entries)
        EXPECT_NE(entry.held->terminal(), &lent);
}

} // namespace CoreCases

} // namespace Halcyrune::ProtocolTest
