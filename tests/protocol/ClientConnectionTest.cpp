/*
 * Checks one client connection through the frames it puts out, with no host behind it. The tests
 * set its fields directly, such as state, settings, time marks and pane data, call one operation,
 * and compare the output with expected bytes. take() empties the output, so each check sees only
 * what was put out since the last one. After open(), channels 5 and 9 have panes, and channel 6
 * serves as the unbound one. Times are passed in as microseconds, so limits can be tested to the
 * exact microsecond without waiting.
 */
#include <gtest/gtest.h>

#include "ConnectionFixtures.h"
#include "protocol/TypographyMessage.h"

#include <cstring>

// The client connection: calls and goodbyes, facts and focus, views, typography and face facts,
// acknowledgements, resync requests, probes and the link judgement, as the frames it puts out.

namespace Halcyrune::ProtocolTest {
namespace {

using namespace Protocol::Sync;

std::string textOf(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Encodes the facts alone, without a frame around them, which gives both the size to check and the
// payload expected in a TypographyFacts frame.
Bytes typographyBody(const RichText::TypographyFacts& facts)
{
    Bytes out;
    encode(out, facts);
    return out;
}

TEST_F(ConnectionTest, CallsTakeStrictUTF8UpToTheFrameLimitInStatesThatAcceptThem)
{
    struct Case {
        const char* name;
        std::string text;
        bool accepted;
    };
    // The size limit is 0xFFFF bytes, with one more refused. The bad forms each break a different
    // UTF-8 rule: C0 80 spells NUL in two bytes, ED A0 80 would be the surrogate U+D800, and F5 80
    // 80 80 would be U+140000, above the last code point U+10FFFF.
    const Case cases[] = {
        {"0xFFFF bytes", std::string(0xFFFF, 'a'), true},
        {"0x10000 bytes", std::string(0x10000, 'a'), false},
        {"empty", "", true},
        {"a four-byte character", "\xF0\x9F\x98\x80", true},
        {"an overlong form", "\xC0\x80", false},
        {"a surrogate", "\xED\xA0\x80", false},
        {"lead 0xF5", "\xF5\x80\x80\x80", false},
        {"a lone continuation", "a\x80", false},
    };
    connection->callsEnabled = true;
    for (const Case& c : cases) {
        EXPECT_EQ(connection->call(c.text), c.accepted) << c.name;
        const auto frames = take();
        // A refused call must leave no frame behind at all. The assertion also protects the access
        // to frames[0] below.
        ASSERT_EQ(frames.size(), c.accepted ? 1u : 0u) << c.name;
        if (c.accepted) {
            EXPECT_EQ(frames[0].kind, FrameKind::Call);
            EXPECT_EQ(frames[0].channel, 0u);
            EXPECT_EQ(textOf(frames[0].payload), c.text) << c.name;
        }
    }
    // Calls are taken before the handshake and when open, but not while it is under way or after
    // the end. In those states a call is refused outright and nothing is put out for it.
    const std::pair<ConnectionState, bool> states[] = {
        {ConnectionState::fresh, true},     {ConnectionState::accepting, false},    {ConnectionState::resuming, false},
        {ConnectionState::open, true},      {ConnectionState::transportLost, false}, {ConnectionState::closed, false},
    };
    for (const auto& [state, accepted] : states) {
        connection->state = state;
        EXPECT_EQ(connection->call("{}"), accepted) << "state " << int(state);
        EXPECT_EQ(take().size(), accepted ? 1u : 0u);
    }
    // Back to a state that accepts calls, so the refusal can only come from callsEnabled.
    connection->state = ConnectionState::open;
    connection->callsEnabled = false;
    EXPECT_FALSE(connection->call("{}")) << "calls disabled";
}

TEST_F(ConnectionTest, CloseSaysGoodbyeWithTheBuildEvenWhenNeverOpened)
{
    // An occupied clipboard reply slot, so that its release by close can be seen.
    connection->clipboardReplies[3].emplace();
    connection->close(ByeReason::hostUpdating, "bye");
    EXPECT_EQ(connection->state, ConnectionState::closed);
    EXPECT_EQ(connection->byeReason, ByeReason::hostUpdating);
    EXPECT_FALSE(connection->clipboardReplies[3]) << "clipboard replies released";
    const auto frames = take();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].kind, FrameKind::Bye);
    // reason 10, "bye", trailer: generation 7, "1.2.3", "laptop".
    EXPECT_EQ(hexOf(frames[0].payload), "0A 03 62 79 65 01 07 00 05 31 2E 32 2E 33 06 6C 61 70 74 6F 70");

    // A text or trailer the goodbye cannot carry still sends the reason, never an empty body.
    const std::pair<const char*, std::string> refused[] = {{"a NUL in the text", std::string("a\0b", 3)},
                                                           {"a text at the body limit", std::string(0xFFFF, 'a')}};
    for (const auto& [name, text] : refused) {
        // The connection is already closed here, and closing it again still puts out one goodbye.
        // Its body is the reason 0x15, a text length of 0 and a 0 in place of the trailer, so the
        // text and the trailer are both left out.
        connection->close(ByeReason::fellBehind, text);
        const auto again = take();
        ASSERT_EQ(again.size(), 1u) << name;
        EXPECT_EQ(hexOf(again[0].payload), "15 00 00") << name;
    }
    // Generation 0 counts as no build, so the trailer is left out even though the other build
    // fields are still set.
    connection->identity.build.generation = 0;
    connection->close(ByeReason::ended, "");
    EXPECT_EQ(hexOf(take().at(0).payload), "00 00 00") << "a build without a generation";
}

TEST_F(ConnectionTest, FocusAndGeometryChangesSendFactsOnlyWhenCallsAreEnabled)
{
    // The focus starts as unfocused, so this changes nothing and must send nothing.
    connection->setFocus(Modes::FocusState::unfocused);
    EXPECT_TRUE(take().empty()) << "the current focus";
    connection->setFocus(Modes::FocusState::focused);
    EXPECT_EQ(connection->identity.facts.screenFocus, 1) << "stored while calls are disabled";
    connection->setFocus(Modes::FocusState::unfocused);
    EXPECT_TRUE(take().empty()) << "not sent while calls are disabled";

    connection->callsEnabled = true;
    connection->setFocus(Modes::FocusState::focused);
    // 70000 does not fit in 16 bits and is stored as 65535. The next call's 70001 becomes 65535
    // too, so the facts compare equal and no third frame is sent.
    connection->setGeometry({80, 24, 9, 18, 70000, 432});
    connection->setGeometry({80, 24, 9, 18, 70001, 432}); // the same once saturated
    const auto frames = take();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].kind, FrameKind::Facts);
    EXPECT_EQ(frames[0].payload.size(), 20u);
    EXPECT_EQ(frames[0].payload[18], 1) << "the screen focus";
    // Six little-endian 16-bit values: 80, 24, 9, 18, the saturated 65535, and 432 as B0 01.
    EXPECT_EQ(hexOf(std::span(frames[1].payload).first(12)), "50 00 18 00 09 00 12 00 FF FF B0 01");

    for (const ConnectionState state : {ConnectionState::transportLost, ConnectionState::closed}) {
        connection->state = state;
        // Switches to whichever focus is not the current one. With an unchanged focus the empty
        // output would prove nothing about the state.
        connection->setFocus(connection->identity.facts.screenFocus ? Modes::FocusState::unfocused
                                                                     : Modes::FocusState::focused);
        EXPECT_TRUE(take().empty()) << "state " << int(state);
    }
}

TEST_F(ConnectionTest, ABoundPanesSizeGoesInFactsNamingItsChannel)
{
    open();
    connection->callsEnabled = true;
    // Sets the screen's own size first, and the take() after it discards that frame. The last
    // check can then show that a pane's size does not overwrite the screen's.
    connection->setGeometry({80, 24, 9, 18, 720, 432});
    take();
    for (const std::uint32_t channel : {9u, 9u, 6u}) // the same again, then an unbound channel
        connection->setPaneGeometry(channel, {40, 12, 9, 18, 360, 216});
    const auto frames = take();
    ASSERT_EQ(frames.size(), 1u);
    const std::optional<Protocol::Sync::Facts> facts = Protocol::Sync::decodeFacts(frames[0].payload);
    ASSERT_TRUE(facts);
    // The word holds the channel here, which is how the host can tell a pane's size from that of
    // the whole screen.
    EXPECT_EQ(facts->screenWord, 9u);
    EXPECT_EQ(facts->screenValues, (std::array<std::uint16_t, 6> {40, 12, 9, 18, 360, 216}));
    EXPECT_EQ(connection->identity.facts.screenValues[0], 80) << "the screen's own size stays";
}

TEST_F(ConnectionTest, PaneFocusAndViewsGoToBoundPanesOfAnOpenConnection)
{
    EXPECT_FALSE(connection->sendFocus(5, Modes::FocusState::focused)) << "not open";
    open();
    EXPECT_TRUE(connection->sendFocus(5, Modes::FocusState::focused));
    EXPECT_FALSE(connection->sendFocus(6, Modes::FocusState::focused)) << "unbound";
    // The pane already has the live view, so this sends nothing. Of the two calls after it only
    // the first is a change, which leaves one View frame.
    connection->setView(9, ViewState::live);
    connection->setView(9, ViewState {1});
    connection->setView(9, ViewState {1});
    auto frames = take();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].kind, FrameKind::Focus);
    EXPECT_EQ(hexOf(frames[0].payload), "01");
    EXPECT_EQ(frames[1].kind, FrameKind::View);
    EXPECT_EQ(frames[1].channel, 9u);
    EXPECT_EQ(hexOf(frames[1].payload), "01");
    EXPECT_EQ(connection->paneView(9), ViewState {1});
    EXPECT_EQ(connection->paneView(6), std::nullopt);

    // A kept status belongs to a view that is not live; returning to live must drop it as well as
    // send the view.
    connection->paneFor(9)->status = StatusRecords {3, {}};
    connection->setView(9, ViewState::live);
    EXPECT_FALSE(connection->paneStatus(9)) << "the live view drops the kept status";
    // The text marks the pane as ended. From here view 1 is no longer sent, while view 2 still is.
    connection->paneFor(9)->endedText = "ended";
    connection->setView(9, ViewState {1});
    EXPECT_TRUE(take().size() == 1) << "only the live view went out";
    connection->setView(9, ViewState {2});
    frames = take();
    ASSERT_EQ(frames.size(), 1u) << "view 2 goes to an ended pane";
    EXPECT_EQ(hexOf(frames[0].payload), "02");
}

TEST_F(ConnectionTest, TypographyAndFaceFactsAreSentOncePerChange)
{
    RichText::TypographyFacts none;
    none.generation = 1;
    none.cellWidth = 1;
    none.cellHeight = 1;
    // With no faces the body is 22 bytes; the adoptable facts add 1136 to that, 1158 in all.
    EXPECT_EQ(typographyBody(none).size(), 22u) << "no faces";
    EXPECT_EQ(typographyBody(adoptableTypography()).size(), 22u + 1 + 5 + 2 + 8 + 1120);

    auto faces = std::make_unique<OSC::TextSizing::ProportionalFaceFacts>();
    faces->cellAdvance = 640;
    faces->meanLetterAdvance = {500, 500, 500, 500};
    connection->settings.hostTakesFaces = 1;
    connection->publishProportionalFaces(*faces);
    // Facts published too early are remembered together with the fact that they were not sent, so
    // they are not lost while the connection is not open.
    EXPECT_TRUE(connection->keptFaces && !connection->keptFacesSent) << "kept unsent while not open";
    open();
    connection->publishProportionalFaces(*faces);
    EXPECT_TRUE(take().empty()) << "equal facts are not sent again here";
    // A changed advance makes the facts differ from the kept ones, and only now does a publish
    // call put them on the wire.
    faces->cellAdvance = 700;
    connection->publishProportionalFaces(*faces);
    EXPECT_TRUE(connection->keptFacesSent);

    RichText::TypographyFacts typography = adoptableTypography();
    connection->publishTypography(5, typography);
    connection->publishTypography(5, typography);
    // Generation 0 is not published, so channel 9 gets no frame. With the repeat on channel 5 also
    // held back, two frames remain: one for the faces and one for the typography.
    typography.generation = 0;
    connection->publishTypography(9, typography);
    const auto frames = take();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].kind, FrameKind::ProportionalFaceFacts);
    EXPECT_EQ(frames[0].payload.size(), 12876u);
    EXPECT_EQ(frames[1].kind, FrameKind::TypographyFacts);
    EXPECT_EQ(frames[1].channel, 5u);
    EXPECT_EQ(frames[1].payload, typographyBody(adoptableTypography()));
}

TEST_F(ConnectionTest, AckDelayFollowsTheRoundTripWithinItsBounds)
{
    struct Case {
        std::optional<std::uint64_t> roundTrip;
        std::uint8_t wide, doubled;
        AckDelayBounds narrowBounds;
        std::uint64_t delay;
    };
    // The delay is a quarter of the round trip within the bounds: 20000 gives 5000, while 100000
    // gives 25000 and is cut to 8000. Without a round trip the lower bound applies, and it also
    // wins when the bounds are the wrong way round. Wide pacing takes half the round trip and is
    // not held to the narrow 8000, so 20000 gives 10000, and doubling makes it 20000.
    const Case cases[] = {
        {std::nullopt, 0, 0, {1000, 8000}, 1000},  {std::nullopt, 0, 1, {1000, 8000}, 2000},
        {std::nullopt, 0, 0, {5000, 3000}, 5000},  {100'000, 0, 0, {5000, 3000}, 5000},
        {20'000, 0, 0, {1000, 8000}, 5000},        {100'000, 0, 0, {1000, 8000}, 8000},
        {20'000, 1, 0, {1000, 8000}, 10'000},      {20'000, 1, 1, {1000, 8000}, 20'000},
    };
    for (const Case& c : cases) {
        connection->roundTrip = c.roundTrip;
        connection->identity.facts.wideAckPacing = c.wide;
        connection->identity.facts.doubleAckPacing = c.doubled;
        connection->settings.ackDelayBounds[0] = c.narrowBounds;
        EXPECT_EQ(connection->ackDelay(), c.delay)
            << "round trip " << c.roundTrip.value_or(0) << " wide " << int(c.wide) << " doubled " << int(c.doubled);
    }
}

TEST_F(ConnectionTest, AcksCarryTheSequenceDelayAndEveryPaneThatNeedsOne)
{
    open();
    connection->sendAck(100);
    EXPECT_TRUE(take().empty()) << "nothing due";

    connection->ackDue = true;
    connection->ackDueSince = 1000;
    connection->lastSequence = 3;
    connection->lastSequenceAt = 5000;
    connection->receivedCount = 12;
    // Only pane 9 is marked, so the acknowledgement must name pane 9 alone although pane 5 is
    // bound too.
    connection->paneFor(9)->ackNeeded = true;
    connection->paneFor(9)->shownPicture = 0x21;
    connection->paneFor(9)->history.base = 40;
    connection->paneFor(9)->effectCursor = EffectReceiveCursor {};
    connection->paneFor(9)->effectCursor->lastCompletedBatchEnd = 0x31;
    EXPECT_EQ(connection->nextTickMicroseconds(), 1000u + connection->ackDelay());
    // Only sendDueAck waits for the delay; sendAck below sends whatever is due at once.
    connection->sendDueAck(1000);
    EXPECT_TRUE(take().empty()) << "the delay has not passed";
    // The sequence is marked at 5000 and the time is 4000, so an unsigned difference would wrap to
    // a huge delay. The expected field is 0.
    connection->sendAck(4000); // the sequence was noted later than now
    auto frames = take();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].kind, FrameKind::Ack);
    EXPECT_EQ(frames[0].payload, encoded(Ack {3, 0, 12, {{9, {0x21, 40, 0x31}}}}));
    EXPECT_FALSE(connection->ackDue || connection->paneFor(9)->ackNeeded);
    EXPECT_EQ(connection->ackedCount, 12u);
    EXPECT_EQ(connection->acksSent, 1u);

    connection->ackDue = true;
    connection->ackUrgent = true;
    connection->ackDueSince = 9000;
    // An urgent acknowledgement is due at the moment it was noted, with no delay added.
    EXPECT_EQ(connection->nextTickMicroseconds(), 9000u) << "an urgent ack";
    // The time since the sequence is 4294982776 microseconds, more than 32 bits hold, so the field
    // stays at 0xFFFFFFFF. The pane list is empty because the first acknowledgement cleared pane
    // 9's mark.
    connection->noteInputSent(0x1'0000'5000);
    frames = take();
    ASSERT_EQ(frames.size(), 1u) << "input sends the due ack first";
    EXPECT_EQ(frames[0].payload, encoded(Ack {3, 0xFFFFFFFF, 12, {}}));
    // Input starts both waits, for an answer and for the end of silence, at the moment it was
    // sent.
    EXPECT_EQ(connection->awaitingSince, 0x1'0000'5000u);
    EXPECT_EQ(connection->silentSince, 0x1'0000'5000u);
}

TEST_F(ConnectionTest, ResyncIsRequestedOnceWithAtMost1024Values)
{
    bind(5);
    // One value more than a request may carry. The list is cut to the first 1024 and still sent,
    // not refused.
    const std::vector<std::uint64_t> values(1025, 7);
    connection->requestResync(connection->panes[0], ResyncReason {2}, 99, values);
    connection->requestResync(connection->panes[0], ResyncReason {2}, 99, values);
    const auto frames = take();
    ASSERT_EQ(frames.size(), 1u) << "the second waits for the first";
    EXPECT_EQ(frames[0].kind, FrameKind::Resync);
    EXPECT_EQ(frames[0].payload, encoded(Resync {ResyncReason {2}, 99, std::vector<std::uint64_t>(1024, 7)}));
    EXPECT_EQ(connection->resyncsRequested, 1u);
}

TEST_F(ConnectionTest, ProbesGoAsDatagramsWhenSmallEnoughAndAnUnansweredOneLosesTheTransport)
{
    open();
    // The probe goes as a datagram once the limit reaches 11; at 10 it is still too large and goes
    // on the stream. A limit of 0 means the stream as well.
    const std::pair<std::uint64_t, bool> limits[] = {{0, false}, {10, false}, {11, true}, {1000, true}};
    for (const auto& [limit, datagram] : limits) {
        connection->settings.datagramLimit = limit;
        // An outstanding probe would be judged instead of a new one sent, so each round starts
        // without one and waiting since time 0.
        connection->probeSentAt.reset();
        connection->awaitingSince = 0;
        connection->probeLink(999'999);
        EXPECT_TRUE(take().empty() && connection->takeDatagrams().empty()) << "before the silence interval";
        connection->probeLink(1'000'000);
        const auto frames = take();
        const auto datagrams = connection->takeDatagrams();
        ASSERT_EQ(frames.size() + datagrams.size(), 1u) << "limit " << limit;
        const auto probe = datagram ? framesOf(datagrams[0]).at(0) : frames.at(0);
        EXPECT_EQ(probe.kind, FrameKind::Probe);
        // The payload is the sending time as a little-endian 64-bit number: 0x0F4240 is 1000000.
        EXPECT_EQ(hexOf(probe.payload), "40 42 0F 00 00 00 00 00") << "limit " << limit;
    }
    EXPECT_EQ(connection->probesSent, 4u);

    // Four round trips of 500000 make 2000000. Counted from the probe sent at 1000000, the
    // transport is lost at 3000000 and not a microsecond earlier.
    connection->roundTrip = 500'000; // the silence interval becomes four round trips
    EXPECT_EQ(connection->nextTickMicroseconds(), 3'000'000u);
    connection->clipboardReplies[0].emplace();
    connection->probeLink(2'999'999);
    EXPECT_EQ(connection->state, ConnectionState::open);
    connection->probeLink(3'000'000);
    EXPECT_EQ(connection->state, ConnectionState::transportLost);
    EXPECT_FALSE(connection->clipboardReplies[0]);
    EXPECT_EQ(connection->nextTickMicroseconds(), std::nullopt);
}

TEST_F(ConnectionTest, StallNeedsALiveViewFocusAndThresholdsWhileSilenceIsAlwaysJudged)
{
    open();
    connection->hostParameters->stallThresholds = {100, 200, 300};
    connection->hostParameters->stallThresholdCount = 3;
    connection->stallSince = 0;
    // The step lies beyond the three thresholds, so the last one, 300, applies. Added to the
    // silence interval of 1000000 it gives 1000300, and the link counts as stalled only after that
    // moment, not at it.
    connection->stallStep = 5;
    connection->silentSince = 0;
    connection->identity.facts.screenFocus = 1;
    connection->setView(5, ViewState {1});
    connection->setView(9, ViewState {1});
    LinkJudgement judgement = connection->linkState(5'000'000);
    EXPECT_FALSE(judgement.stalled) << "no pane shows its live view";
    // Silence is judged without regard to views, so it is reported even while no pane is live.
    EXPECT_TRUE(judgement.silent);

    connection->setView(9, ViewState::live);
    EXPECT_EQ(connection->linkFacts().stallAfter, 1'000'300u) << "the last threshold plus the silence interval";
    EXPECT_FALSE(connection->linkState(1'000'300).stalled);
    EXPECT_TRUE(connection->linkState(1'000'301).stalled);
    connection->identity.facts.screenFocus = 0;
    EXPECT_FALSE(connection->linkState(5'000'000).stalled) << "no focus";
    connection->identity.facts.screenFocus = 1;
    connection->hostParameters->stallThresholdCount = 0;
    EXPECT_FALSE(connection->linkState(5'000'000).stalled) << "no thresholds";

    // With no thresholds left, the next moment to look at is the end of the silence interval: 10 +
    // 1000000.
    connection->silentSince = 10;
    EXPECT_EQ(connection->nextLinkStallMicroseconds(20), 1'000'010u);
    connection->state = ConnectionState::closed;
    EXPECT_EQ(connection->nextLinkStallMicroseconds(20), std::nullopt);
}

TEST_F(ConnectionTest, PaneQueriesAnswerForBoundAndListedPanesOnly)
{
    open();
    connection->paneFor(5)->inputReceipt = {8, 2};
    connection->paneFor(5)->facts = PaneFacts {};
    connection->paneFor(5)->facts->title = "remote";
    EXPECT_EQ(connection->receipt(5), (std::array<std::uint64_t, 2> {8, 2}));
    // An unbound channel answers with zeros, which look the same as a bound pane that has received
    // nothing.
    EXPECT_EQ(connection->receipt(6), (std::array<std::uint64_t, 2> {}));
    ASSERT_NE(connection->paneFacts(5), nullptr);
    EXPECT_EQ(connection->paneFacts(5)->title, "remote");
    EXPECT_EQ(connection->paneFacts(9), nullptr);

    // Listed panes are looked up by identity, not by channel. This one has facts but no status, so
    // the two queries answer differently for the same pane.
    connection->listedPanes.push_back({{1, 2}, PaneFacts {}, std::nullopt});
    EXPECT_NE(connection->listedPaneFacts({1, 2}), nullptr);
    EXPECT_EQ(connection->listedPaneStatus({1, 2}), nullptr);
    EXPECT_EQ(connection->listedPaneFacts({1, 3}), nullptr);
}

TEST_F(ConnectionTest, UploadChunksNeedAnOpenConnectionATransferAndBoundedData)
{
    // The data is exactly the largest size allowed, so together with the refused chunk one byte
    // longer it fixes the limit.
    BulkChunk chunk {4, 0, false, Bytes(maxBulkChunkData, 1), {}, std::nullopt};
    EXPECT_FALSE(connection->sendControlUploadChunk(chunk)) << "not open";
    open();
    EXPECT_TRUE(connection->sendControlUploadChunk(chunk));
    chunk.last = true;
    EXPECT_TRUE(connection->sendControlUploadChunk(chunk)) << "the last chunk with its tag";
    // Each entry breaks one rule and is otherwise an ordinary chunk, so each refusal points at its
    // own check.
    const std::pair<const char*, BulkChunk> refused[] = {
        {"transfer 0", {0, 0, false, Bytes(4, 1), {}, std::nullopt}},
        {"no data", {4, 0, false, {}, {}, std::nullopt}},
        {"too much data", {4, 0, false, Bytes(maxBulkChunkData + 1, 1), {}, std::nullopt}},
        {"a final value", {4, 0, true, Bytes(4, 1), {}, 3}},
    };
    for (const auto& [name, bad] : refused)
        EXPECT_FALSE(connection->sendControlUploadChunk(bad)) << name;
    // Two frames for the two accepted chunks; none of the refused ones left anything in the
    // output.
    EXPECT_EQ(take().size(), 2u);
}

} // namespace
} // namespace Halcyrune::ProtocolTest
