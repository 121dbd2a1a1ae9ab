// A remote session core connecting, resuming, retrying, failing, stopping and writing frames, driven
// through scripted channels and services on virtual time.

#include "RemoteSessionFixtures.h"
#include "codec/SHA256.h"
#include "protocol/Builds.h"
#include "protocol/Preamble.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace Halcyrune::ProtocolTest {

namespace RemoteSessionTesting {

using Session::ConnectFailure;

// A resume needs both resumeAllowed and an attached session. The core then proves itself in the
// preamble of the new channel, and if the host stays silent for 2.0 s it gives up on resuming and
// connects afresh.
TEST_F(RemoteSessionTest, ResumeSendsTheProofAndTheWatchdogGivesUpOnASilentHost)
{
    core->resumeAllowed = true;
    core->syncCore->attachment->attached = true;
    script(ChannelScript {});
    core->connect();
    ASSERT_EQ(services.labels, std::vector<std::string> {"EXPORTER-Halcyrune-Sync-Resume"});

    const Protocol::Sync::ID128 first {0x11, 0x12}, second {0x21, 0x22}, third {0x31, 0x32};
    const auto bytesOf = Protocol::Sync::bytesOfID128;
    // Rebuilds the proof independently: an HMAC-SHA256 keyed with the third id over the exported
    // keying bytes, then the second id, then the first. The preamble is the byte 0x02, the second
    // id and that digest, so the first and third ids are not sent in it. Changing the order of the
    // parts would change the digest.
    Bytes message(services.keying.begin(), services.keying.end());
    for (const auto& id : {second, first})
        for (std::uint8_t byte : bytesOf(id))
            message.push_back(byte);
    const auto key = bytesOf(third);
    Bytes expected {0x02};
    for (std::uint8_t byte : bytesOf(second))
        expected.push_back(byte);
    for (std::uint8_t byte : Crypto::hmacSHA256(key, message))
        expected.push_back(byte);
    ASSERT_EQ(services.preambles.size(), 1u);
    EXPECT_EQ(hexOf(services.preambles[0]), hexOf(expected));

    scheduler.advance(0); // the channel starts; the host stays silent
    EXPECT_EQ(services.connects(), 1);
    // Stops just short of the limit: at 1.9 s the core must still be waiting, and the further 0.1
    // s brings the total to 2.0.
    scheduler.advance(1.9);
    EXPECT_EQ(services.connects(), 1);
    scheduler.advance(0.1);
    EXPECT_TRUE(core->resumeAbandoned);
    EXPECT_FALSE(core->resuming);
    EXPECT_EQ(services.connects(), 2) << "a fresh connection after 2.0 s";
    // Still one label, because the fresh connection exports no resume keying.
    EXPECT_EQ(services.labels.size(), 1u);
    EXPECT_EQ(services.log->closed, 1);
}

// The host answers before the 2.0 s are up, and time then runs well past them. The resume must
// stay in force on the same channel, with no second connection.
TEST_F(RemoteSessionTest, TheWatchdogDoesNothingOnceTheHostAnswered)
{
    core->resumeAllowed = true;
    core->syncCore->attachment->attached = true;
    script(ChannelScript {});
    core->connect();
    scheduler.advance(0);
    goLive(*core);
    scheduler.advance(5);
    EXPECT_TRUE(core->resuming);
    EXPECT_FALSE(core->resumeAbandoned);
    EXPECT_EQ(services.connects(), 1);
    EXPECT_TRUE(core->channel);
}

// Connect outcomes arrive later through the scheduler, so one may land after a newer connect() or
// a teardown has replaced the attempt it belongs to. Such an outcome has to give up its channel
// without starting it or reporting a state.
TEST_F(RemoteSessionTest, StaleOutcomesDestroyTheirChannelAndChangeNothing)
{
    script(ChannelScript {});
    script(ChannelScript {});
    core->connect();
    core->connect(); // the first outcome is stale now
    scheduler.advance(0);
    EXPECT_EQ(services.log->created, 2);
    EXPECT_EQ(services.log->starts, 1);
    EXPECT_EQ(services.log->destroyed, 1);
    ASSERT_TRUE(core->channel);

    script(ChannelScript {});
    core->connect();
    core->teardownChannel();
    // Taken after connecting and tearing down have made their own reports, so a later difference
    // could come only from the stale outcome.
    const auto states = listener.states.size();
    scheduler.advance(0);
    EXPECT_EQ(services.log->starts, 1);
    // Three in all: the stale channel from the first half, the channel that had been started, and
    // the one that arrived after the teardown.
    EXPECT_EQ(services.log->destroyed, 3);
    EXPECT_FALSE(core->channel);
    EXPECT_EQ(listener.states.size(), states);
}

TEST_F(RemoteSessionTest, BackoffForSuccessiveAttempts)
{
    for (std::uint32_t attempt = 1; attempt <= 9; ++attempt) {
        scheduler.delays.clear();
        // Clearing the flag by hand lets the next call schedule again without running the timer,
        // while the attempt count keeps growing from one pass to the next.
        core->reconnectScheduled = false;
        core->scheduleReconnect("x");
        // The first three attempts wait 1 s, then the delay doubles up to a ceiling: after 16 s
        // the next step would be 32 s and is held at 30.
        const double expected[] = {1, 1, 1, 2, 4, 8, 16, 30, 30};
        ASSERT_EQ(scheduler.delays.size(), 1u);
        EXPECT_EQ(scheduler.delays[0], expected[attempt - 1]) << "attempt " << attempt;
    }
    scheduler.delays.clear();
    // The flag is still set from the last pass, so this call arms no timer and does not count as a
    // tenth attempt.
    core->scheduleReconnect("again");
    EXPECT_TRUE(scheduler.delays.empty()) << "a second schedule only changes state and message";
    EXPECT_EQ(lastState(), std::pair(State::reconnecting, std::string("again")));
    EXPECT_EQ(core->reconnectAttempts, 9u);
}

// A channel that reached the host but did not start follows a shorter schedule than the general
// backoff: waits of 1 s and 2 s, then failure at the third attempt. The failure is marked
// retryable, and each attempt's channel must be destroyed.
TEST_F(RemoteSessionTest, ASilentHostIsRetriedTwiceThenFails)
{
    ChannelScript silent {.startResult = false, .reachedHost = true};
    for (int i = 0; i < 3; ++i)
        script(silent);
    core->connect();
    scheduler.advance(0);
    EXPECT_EQ(lastState(), std::pair(State::reconnecting, std::string(Session::startFailedText)));
    EXPECT_EQ(scheduler.delays.back(), 1.0);
    scheduler.advance(1.0);
    EXPECT_EQ(scheduler.delays.back(), 2.0);
    scheduler.advance(2.0);
    EXPECT_EQ(services.connects(), 3);
    EXPECT_EQ(lastState(), std::pair(State::failed, std::string("The host didn’t open the connection. Check that "
                                                                "Halcyrune’s host is running there, then try again.")));
    EXPECT_TRUE(core->retryable);
    EXPECT_EQ(services.log->destroyed, 3);
}

TEST_F(RemoteSessionTest, FailuresThatEndTheSession)
{
    // A rejected host key ends the session at once; no retry is scheduled, since trying again
    // would meet the same key.
    script(ChannelScript {.startResult = false, .hostKeyRejected = true});
    core->connect();
    scheduler.advance(0);
    EXPECT_EQ(lastState(), std::pair(State::failed, std::string("The host’s identity doesn’t match the one this app "
                                                                "trusts for it, so it didn’t connect.")));

    // The same failure is scripted twice. The first makes the core forget the saved workspace and
    // connect again, giving 1 + 1 + 1 = 3 connects; the second ends the session without forgetting
    // again, which prevents an endless loop.
    script(std::nullopt, false, ConnectFailure {3, "restarted"});
    script(std::nullopt, false, ConnectFailure {3, "restarted"});
    core->connect();
    scheduler.advance(0);
    EXPECT_EQ(services.forgotten, 1);
    EXPECT_EQ(services.connects(), 3) << "looks for the workspace again at once";
    scheduler.advance(0);
    EXPECT_EQ(services.forgotten, 1);
    EXPECT_EQ(lastState(), std::pair(State::failed, std::string("Halcyrune restarted on the host, and the saved "
                                                                "workspace is no longer available.")));
}

// Covers two ways QUIC can let a session down: the attempt itself fails, or a QUIC channel is
// delivered but does not start. The first turns QUIC off for the next attempt, and the second
// leaves the note that explains the fallback.
TEST_F(RemoteSessionTest, QuicFailuresFallBackToSsh)
{
    script(std::nullopt, true, ConnectFailure {2, "quic broke"});
    script(ChannelScript {.startResult = false}, true);
    core->connect();
    scheduler.advance(0);
    EXPECT_EQ(services.allowQuicSeen, (std::vector<bool> {true, false})) << "reconnects at once without QUIC";
    EXPECT_TRUE(core->quicDisabled);
    scheduler.advance(0);
    EXPECT_EQ(core->fallbackNote, Session::quicFallbackNote) << "a QUIC channel that failed to start";

    // Transient failures retry after 1 and 2 s, then fail as retryable.
    auto fresh = makeCore();
    // A new core starts with no attempts counted and QUIC not yet disabled, so the earlier
    // failures cannot affect the retry schedule.
    core = std::move(fresh);
    for (int i = 0; i < 3; ++i)
        script(std::nullopt, false, ConnectFailure {0, ""});
    core->connect();
    scheduler.advance(0);
    scheduler.advance(1.0);
    scheduler.advance(2.0);
    EXPECT_EQ(lastState(), std::pair(State::failed, std::string("Halcyrune couldn’t prepare the connection.")));
    EXPECT_TRUE(core->retryable);
}

TEST_F(RemoteSessionTest, TraceLinesAndStopping)
{
    core->transition(State::reconnecting, "The host stopped answering.");
    core->transition(State::connecting, {});
    const auto& ring = core->trace.eventRing;
    // Reads the trace ring backwards from the next free slot; 1 is the newest line. The ring size
    // is added before subtracting so the unsigned index cannot wrap: with the next slot at 1,
    // going back 2 gives the last slot.
    const auto line = [&](std::uint64_t back) { return ring[(core->trace.eventRingNext + ring.size() - back) % ring.size()].text; };
    EXPECT_EQ(line(2), "Reconnecting \xE2\x80\x94 The host stopped answering.");
    EXPECT_EQ(line(1), "Connecting");

    Protocol::Sync::ClientConnection& connection = connectLive();
    (void)connection;
    const auto before = listener.states.size();
    core->stopWithReason("bye now");
    // A second stop must do nothing: the first reason stands, with one state report, one Bye and
    // one close.
    core->stopWithReason("again");
    ASSERT_EQ(listener.states.size(), before + 1);
    EXPECT_EQ(lastState(), std::pair(State::failed, std::string("bye now")));
    ASSERT_EQ(services.log->writes.size(), 1u) << "a Bye before the channel goes";
    EXPECT_EQ(framesOf(services.log->writes[0]).at(0).kind, Protocol::Sync::FrameKind::Bye);
    EXPECT_EQ(services.log->closed, 1);
}

// The bytes are handed to the channel unchanged, cut-off tail included, but the trace counts
// complete frames alone. It has to parse the buffer for that and stop at the frame whose payload
// is incomplete.
TEST_F(RemoteSessionTest, WriteFrameTracesOnlyWholeFrames)
{
    connectLive();
    Bytes bytes;
    Protocol::Sync::appendFrame(bytes, Protocol::Sync::FrameKind::Call, 0, Bytes(10, 'a'));
    Protocol::Sync::appendFrame(bytes, Protocol::Sync::FrameKind::Call, 0, Bytes(20, 'b'));
    // Measured before the third frame is added, so it is the size of the two complete frames and
    // the number of bytes the trace should grow by.
    const std::size_t whole = bytes.size();
    Protocol::Sync::appendFrame(bytes, Protocol::Sync::FrameKind::Call, 0, Bytes(30, 'c'));
    bytes.resize(bytes.size() - 5);
    const auto frames = core->trace.outboundFrames;
    const auto traced = core->trace.outboundBytes;
    core->writeFrame(bytes);
    ASSERT_EQ(services.log->writes.size(), 1u);
    EXPECT_EQ(services.log->writes[0], bytes);
    EXPECT_EQ(core->trace.outboundFrames - frames, 2u);
    EXPECT_EQ(core->trace.outboundBytes - traced, whole);
}

// A core attached to a shared link looks to the holder for connection facts such as the workspace
// number. It has no channel of its own, so raw output given to it ends in a failed state instead
// of being written.
TEST_F(RemoteSessionTest, SharedConnectionStopsWithoutAReportAndWritesNothing)
{
    auto shared = makeLink(3);
    Session::RemoteSessionCore* holder = &shared.connection();
    shared.attach(*core);
    EXPECT_EQ(&core->holdingCore(), holder);
    holder->workspaceNumber = 44;
    EXPECT_EQ(core->workspaceID(), 44u);

    core->writeFrame(Bytes {1, 2, 3});
    EXPECT_EQ(lastState(), std::pair(State::failed, std::string("The workspace couldn’t accept this pane’s output.")));
    const auto before = listener.states.size();
    core->stopWithReason("gone");
    EXPECT_TRUE(core->stopped);
    EXPECT_FALSE(core->sharedConnection);
    // The attachment's entry is still in the link's record after the stop, but its token no longer
    // leads to the core, so the link cannot call into a stopped pane.
    EXPECT_EQ(shared.record()->attachments.at(testPane).token.core(), nullptr);
    EXPECT_EQ(listener.states.size(), before);
}

TEST_F(RemoteSessionTest, LostTransportsByCloseCode)
{
    // A fell-behind close pauses 2, 4, 8, 16, 30 s on successive losses.
    for (double expected : {2.0, 4.0, 8.0, 16.0, 30.0}) {
        // Each pass connects anew, yet the pause keeps growing, so going live again must not reset
        // the count of such losses. The plain loss further down is what brings it back to 0.
        auto& connection = connectLive({.closeCode = Transport::closeCodeFor(21)});
        scheduler.delays.clear();
        loseTransport(connection);
        ASSERT_FALSE(scheduler.delays.empty());
        EXPECT_EQ(scheduler.delays.back(), expected);
        EXPECT_EQ(core->state, State::reconnecting);
        // Drops the reconnect that was just scheduled and clears its flag, so it cannot fire
        // during the next pass and the next loss is free to schedule its own.
        scheduler.items.clear();
        core->reconnectScheduled = false;
    }
    // Any other loss goes back to the backoff.
    auto& plain = connectLive({.closeCode = Transport::closeCodeFor(0)});
    scheduler.delays.clear();
    loseTransport(plain);
    EXPECT_EQ(core->pauseCount, 0u);
    EXPECT_EQ(lastState(), std::pair(State::reconnecting, std::string(Protocol::Sync::byeNotice(Protocol::Sync::ByeReason::ended))));
    EXPECT_EQ(scheduler.delays.back(), Session::RemoteSessionCore::backoffDelay(core->reconnectAttempts));

    // Different builds: this build's version sentence against the host's.
    scheduler.items.clear();
    core->reconnectScheduled = false;
    // The host's build must be known before the loss, as the refusal sentence is made from it.
    // This close code leads to a failed state, not to another attempt.
    core->hostBuild = {true, 9, "9.0.0"};
    auto& refused = connectLive({.closeCode = Transport::closeCodeFor(1)});
    loseTransport(refused);
    Session::UpdateFacts facts {Protocol::Sync::localPeerBuild(), core->hostBuild, {}, 4, {}, false};
    EXPECT_EQ(lastState(), std::pair(State::failed, Session::versionRefusalSentence(facts)));
    // The expected sentence comes from the same function the core is compared with, so this
    // separately checks that the host's version really appears in it.
    EXPECT_NE(lastState().second.find("9.0.0"), std::string::npos);
}

TEST_F(RemoteSessionTest, AHostThatStopsAnsweringIsReconnectedAtOnce)
{
    auto& connection = connectLive();
    loseTransport(connection);
    EXPECT_EQ(services.connects(), 2);
    EXPECT_EQ(services.log->closed, 1);
    // The two states must be neighbours in the report order: the loss is announced and connecting
    // follows directly, with no waiting state between them. Both iterators are checked against the
    // end before the second is read.
    const auto lost = std::ranges::find(listener.states, std::pair(State::reconnecting, std::string("The host stopped answering.")));
    ASSERT_NE(lost, listener.states.end());
    ASSERT_NE(lost + 1, listener.states.end());
    EXPECT_EQ(*(lost + 1), std::pair(State::connecting, std::string()));
}

} // namespace RemoteSessionTesting

} // namespace Halcyrune::ProtocolTest
