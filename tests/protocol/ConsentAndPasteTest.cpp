// Consent answers as the calls that reach the channel, and paste-source answers as the reports the
// asking core's listener receives; the upload's chunks and the posted step that wakes the pump.

#include "StructureCallFixtures.h"
#include "protocol/Messages.h"

#include <gtest/gtest.h>

#include <string>

namespace Halcyrune::ProtocolTest {

namespace RemoteSessionTesting {

using ConsentAndPasteTest = StructureCallTest;

// The call's id joins the kind and the request, so request 42 gets separate ids as a capability
// and as a structure. Each case expects just its own call, so sentCalls() must not return those
// read before.
TEST_F(ConsentAndPasteTest, ConsentAnswersGoOutAsTheHostChecksThem)
{
    using Protocol::Sync::ConsentKind;
    struct Case {
        std::uint32_t request;
        std::uint8_t kind;
        std::uint8_t decision;
        std::string sent; // empty: nothing
    };
    // Request 0, kind 4 and decision 5 are out of range and send nothing. Which decisions are
    // allowed also depends on the kind: 3 goes out as always for a capability but is refused for a
    // structure, while 4 is accepted there. Request 4294967295 is the largest 32-bit value and has
    // to be printed unsigned.
    const Case cases[] = {
        {7, 0, 1,
         R"({"jsonrpc":"2.0","id":"consent:0:7","method":"consent.respond","params":{"request":7,"kind":"attach","decision":"once"}})"},
        {0, 0, 1, ""},
        {4294967295u, 1, 0,
         R"({"jsonrpc":"2.0","id":"consent:1:4294967295","method":"consent.respond","params":{"request":4294967295,"kind":"terminate","decision":"deny"}})"},
        {9, 4, 1, ""},
        {9, 0, 5, ""},
        {42, 3, 3, ""},
        {42, 3, 2, ""},
        {42, 3, 4,
         R"({"jsonrpc":"2.0","id":"consent:3:42","method":"consent.respond","params":{"request":42,"kind":"structure","decision":"unshown"}})"},
        {42, 2, 3,
         R"({"jsonrpc":"2.0","id":"consent:2:42","method":"consent.respond","params":{"request":42,"kind":"capability","decision":"always"}})"},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(testing::Message() << entry.request << " " << int(entry.kind) << " " << int(entry.decision));
        // The cast lets a number with no matching kind, such as 4, reach the core, which has to
        // refuse it itself.
        core->respondToConsent(entry.request, static_cast<ConsentKind>(entry.kind), entry.decision);
        const std::vector<std::string> sent = sentCalls();
        EXPECT_EQ(sent, entry.sent.empty() ? std::vector<std::string> {} : std::vector<std::string> {entry.sent});
    }

    connection->state = Protocol::Sync::ConnectionState::transportLost;
    // The same answer as the first case, which was sent, so only the changed state can hold it
    // back.
    core->respondToConsent(7, ConsentKind::attach, 1);
    EXPECT_TRUE(sentCalls().empty()) << "only an open connection carries an answer";
}

TEST_F(ConsentAndPasteTest, AnAttachedCoreAnswersOnTheLinkCoresConnection)
{
    Session::WorkspaceConnection link = makeLink(3);
    script(ChannelScript {});
    link.connection().connect();
    // Runs the steps that are due at once after connect(), before the connection is taken live.
    scheduler.advance(0);
    goLive(link.connection());
    auto attached = makeCore(8);
    link.attach(*attached);
    // Drops what connecting wrote, so that the answer is the only call left to count.
    services.log->writes.clear();

    // Checked first so that a link that failed to come up is not mistaken for an answer that went
    // astray.
    ASSERT_TRUE(link.connection().channel);
    ASSERT_TRUE(link.connection().live);
    attached->respondToConsent(7, Protocol::Sync::ConsentKind::attach, 1);
    const std::vector<std::string> sent = sentCalls();
    ASSERT_EQ(sent.size(), 1u) << "the attached core has no connection of its own";
    EXPECT_NE(sent[0].find(R"("id":"consent:0:7")"), std::string::npos);
    attached.reset();
}

TEST_F(ConsentAndPasteTest, PasteAnswersEndTheCallWithTheirStatus)
{
    // Puts a call in place as if the core had asked, tied to its present channel count. Each case
    // needs a fresh one, because most answers end the call and the others leave it waiting.
    const auto placeCall = [&] {
        core->pasteCall = Session::RemoteSessionCore::PasteCall {};
        core->pasteCall->asker = Session::LifetimeRef(core->lifetime);
        core->pasteCall->session = testPane;
        core->pasteCall->channelCount = core->channelCounter;
        core->pasteCall->pane = testChannel;
        core->pasteCall->pasteNumber = 21;
        core->pasteCall->callId = "paste.1";
    };
    // Left open on purpose: each case adds its result or error and the closing brace.
    const std::string head = R"({"jsonrpc":"2.0","id":"paste.1",)";
    struct Case {
        const char* name;
        std::string text;
        std::optional<Session::PasteReport> report; // none: the call keeps waiting
    };
    // The id is settled first: an answer with another id, or one that cannot be read, leaves the
    // call waiting. Once the id matches, the call ends whatever the rest holds. Landed reports 0,
    // too-large 1 and busy 4, with the path passed on. Anything malformed, for another pane or
    // with an unknown status reports 2 and no path, so the asker is not left waiting. The busy
    // case also shows that the order of members does not matter.
    const Case cases[] = {
        {"another id", R"({"jsonrpc":"2.0","id":"paste.2","result":{"pane":5,"path":"/a","status":"landed"}})", {}},
        {"an id that is a number", R"({"jsonrpc":"2.0","id":1,"result":{}})", {}},
        {"landed", head + R"("result":{"pane":5,"path":"/tmp/a b","status":"landed"}})", {{21, 0, "/tmp/a b"}}},
        {"busy", head + R"("result":{"status":"busy","pane":5,"path":""}})", {{21, 4, ""}}},
        {"too large", head + R"("result":{"pane":5,"path":"/x","status":"too-large"}})", {{21, 1, "/x"}}},
        {"four root members", head + R"("result":{"pane":5,"path":"/a","status":"landed"},"x":1})", {{21, 2, ""}}},
        {"version 1.0", R"({"jsonrpc":"1.0","id":"paste.1","result":{"pane":5,"path":"/a","status":"landed"}})",
         {{21, 2, ""}}},
        {"another pane", head + R"("result":{"pane":6,"path":"/a","status":"landed"}})", {{21, 2, ""}}},
        // The reader refuses a text with an invalid byte or a lone surrogate, so such an answer is
        // unreadable and the call waits on.
        {"an invalid path byte", head + "\"result\":{\"pane\":5,\"path\":\"/a\xFF\",\"status\":\"landed\"}}", {}},
        {"a lone surrogate in the path", head + R"("result":{"pane":5,"path":"/a\udc80","status":"landed"}})", {}},
        {"an unknown status", head + R"("result":{"pane":5,"path":"/a","status":"done"}})", {{21, 2, ""}}},
        {"a fourth result member", head + R"("result":{"pane":5,"path":"/a","status":"landed","n":1}})", {{21, 2, ""}}},
        {"an error", head + R"("error":{"code":-32000,"message":"no"}})", {{21, 2, ""}}},
        {"an error with code 1.5", head + R"("error":{"code":1.5,"message":"no"}})", {{21, 2, ""}}},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.name);
        placeCall();
        listener.pastes.clear();
        answer(entry.text);
        // A call still in place and a report to the listener exclude each other in these cases.
        EXPECT_EQ(core->pasteCall.has_value(), !entry.report);
        // Has to stop the test on a mismatch, since the first report is read below.
        ASSERT_EQ(listener.pastes.size(), entry.report ? 1u : 0u);
        if (entry.report) {
            EXPECT_EQ(listener.pastes[0].paste, entry.report->paste);
            EXPECT_EQ(listener.pastes[0].status, entry.report->status);
            EXPECT_EQ(listener.pastes[0].text, entry.report->text);
        }
    }

    // An asker that moved to another channel hears nothing, but the call still ends.
    placeCall();
    // The answer that follows is the one that reports landed in the other cases, so the channel
    // count alone keeps the listener silent.
    core->pasteCall->channelCount = core->channelCounter + 1;
    listener.pastes.clear();
    answer(head + R"("result":{"pane":5,"path":"/a","status":"landed"}})");
    EXPECT_FALSE(core->pasteCall);
    EXPECT_TRUE(listener.pastes.empty());
}

TEST_F(ConsentAndPasteTest, TheUploadGoesInChunksAndThePostedStepWakesThePump)
{
    core->pasteCall = Session::RemoteSessionCore::PasteCall {};
    core->pasteCall->transferId = 3;
    // More than one chunk but less than two: 65486 bytes go first and 4514 are left for the posted
    // step.
    core->pasteCall->bytes.assign(70000, 'p');
    services.log->writes.clear();
    // The flush sends just the first chunk and posts a step for the rest, so a large upload is
    // spread over several turns.
    core->flushScreen();
    EXPECT_EQ(core->pasteCall->sent, 65486u);
    EXPECT_TRUE(core->pasteSourcePosted);
    ASSERT_EQ(scheduler.delays.back(), 0.01);

    scheduler.advance(0.01);
    // The posted step sends the remainder and, with nothing left, posts no other.
    EXPECT_EQ(core->pasteCall->sent, 70000u);
    EXPECT_FALSE(core->pasteSourcePosted);
    std::size_t chunks = 0;
    // One write may hold several frames, so each is split before counting. The comparison adds 1
    // for a chunk and 0 for any other kind of frame.
    for (const Bytes& write : services.log->writes)
        for (const SentFrame& frame : framesOf(write))
            chunks += frame.kind == Protocol::Sync::FrameKind::BulkChunk;
    EXPECT_EQ(chunks, 2u);

    // A step posted before the channel was replaced does nothing once it runs.
    core->postPasteSource();
    const std::size_t writes = services.log->writes.size();
    // The step remembers the generation it was posted under, so raising the number makes it stale.
    ++core->generation;
    scheduler.advance(1);
    // The stale step returns before it clears the flag, so the flag stays set and nothing is
    // written, even though the clock has gone well past the 0.01 delay.
    EXPECT_TRUE(core->pasteSourcePosted);
    EXPECT_EQ(services.log->writes.size(), writes);
}

} // namespace RemoteSessionTesting

} // namespace Halcyrune::ProtocolTest
