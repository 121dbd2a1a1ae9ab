// The remote session pump: host notices and call answers reaching the listener, queued bytes reaching
// the channel in one write, the pump timer and the listing's end; focus and typography on their way to
// the host; and listeners that destroy the core from inside a report.

#include "RemoteSessionFixtures.h"
#include "WireBuilders.h"
#include "codec/Wire.h"
#include "vt/Terminal.h"

#include <gtest/gtest.h>

#include <string>

namespace Halcyrune::ProtocolTest {

namespace RemoteSessionTesting {

// One event as the host would encode it. The defaults form an event that is accepted and
// delivered, so a case overrides just the field whose rule it breaks and a rejection can be put
// down to that field.
struct EventFields {
    std::uint64_t sequence = 1;
    std::uint8_t kind = Session::sessionEventKind;
    std::uint32_t pane = testPane;
    std::int64_t value = -3;
    std::uint8_t level = 2;
    std::uint8_t flag = 1;
    std::string firstText = "exit";
};

// Encodes a notice body: a varint count, then the fields of each event back to back in a fixed
// order. Nothing is checked here, so repeated sequences, oversized texts and unknown kinds go onto
// the wire exactly as a case asks. The constants 9 and 1234 and the text "second" are the same in
// every event.
Bytes sessionEvents(const std::vector<EventFields>& events)
{
    Bytes body;
    Protocol::Sync::WireWriter writer {&body};
    writer.varint(events.size());
    for (const EventFields& event : events) {
        writer.u64(event.sequence);
        writer.u8(event.kind);
        writer.u32(event.pane);
        writer.u32(9);
        writer.svarint(event.value);
        writer.u8(event.level);
        writer.u8(event.flag);
        writer.u64(1234);
        writer.utf8(event.firstText);
        writer.utf8("second");
    }
    return body;
}

// Checks that an event notice is validated as a whole before anything is reported. One bad event
// costs the good ones beside it, whereas an event of an acceptable but unused kind is skipped
// without harming its neighbours.
TEST_F(RemoteSessionTest, SessionEventNoticesAreDroppedWholeOnAnyBrokenRule)
{
    auto& connection = connectLive();
    const auto many = [] {
        std::vector<EventFields> events;
        for (std::uint64_t i = 1; i <= 17; ++i)
            events.push_back({.sequence = i});
        return events;
    }();
    struct Case {
        const char* name;
        Bytes body;
        std::size_t delivered;
    };
    // Several broken cases put the fault in the second event, after a good first one. A decoder
    // that reported events while still reading would deliver 1 there instead of 0. Limits are
    // tried from both sides where it matters: a text of 1024 bytes passes and 1025 fails, and 1ll
    // << 31 is 2147483648, one more than a signed 32-bit value can hold.
    const Case cases[] = {
        {"two good events", sessionEvents({{.sequence = 1}, {.sequence = 2}}), 2},
        {"other kinds are not used", sessionEvents({{.sequence = 1, .kind = 3}, {.sequence = 2}}), 1},
        {"another pane", sessionEvents({{.sequence = 1, .pane = 99}}), 0},
        {"17 events", sessionEvents(many), 0},
        {"a repeated sequence", sessionEvents({{.sequence = 4}, {.sequence = 4}}), 0},
        {"kind 14", sessionEvents({{.sequence = 1}, {.sequence = 2, .kind = 14}}), 0},
        {"level 6", sessionEvents({{.sequence = 1}, {.sequence = 2, .level = 6}}), 0},
        {"a 1025-byte text", sessionEvents({{.sequence = 1}, {.sequence = 2, .firstText = std::string(1025, 'x')}}), 0},
        {"a 1024-byte text", sessionEvents({{.sequence = 1, .firstText = std::string(1024, 'x')}}), 1},
        {"a flag of 2", sessionEvents({{.sequence = 1, .flag = 2}}), 0},
        {"a value beyond 32 bits", sessionEvents({{.sequence = 1, .value = 1ll << 31}}), 0},
        {"sequence 0 of kind 13", sessionEvents({{.sequence = 0}}), 0},
        {"a byte left over", joined({sessionEvents({{.sequence = 1}}), Bytes {0}}), 0},
    };
    // All cases share one connection, so a dropped notice must leave the session usable for the
    // next. Sequences have to rise within a notice but not across notices: the 1024-byte case
    // delivers sequence 1 although the first case already delivered 1 and 2.
    for (const Case& entry : cases) {
        listener.events.clear();
        connection.hostNotices.push_back({2, entry.body});
        core->flushScreen();
        EXPECT_EQ(listener.events.size(), entry.delivered) << entry.name;
    }
    listener.events.clear();
    // Counting deliveries does not prove that the fields were decoded in the right places. The
    // negative value checks the signed varint, and the second text, being last on the wire, comes
    // out right only if everything before it was read at its proper width.
    connection.hostNotices.push_back({2, sessionEvents({{.sequence = 5}})});
    core->flushScreen();
    ASSERT_EQ(listener.events.size(), 1u);
    EXPECT_EQ(listener.events[0].value, -3);
    EXPECT_EQ(listener.events[0].secondText, "second");
    EXPECT_TRUE(listener.events[0].flag);
}

TEST_F(RemoteSessionTest, ConsentResolvedNeedsExactlyNineBytes)
{
    auto& connection = connectLive();
    // One leading byte, then two 32-bit numbers with the low byte first, which read as 2 and 3: 1
    // + 4 + 4 = 9 bytes.
    const Bytes good {1, 2, 0, 0, 0, 3, 0, 0, 0};
    // The eight-byte and ten-byte bodies are queued ahead of the good one in the same pump. A
    // single report therefore shows both that they were dropped and that they did not stop the
    // notice behind them.
    connection.hostNotices.push_back({6, Bytes(good.begin(), good.end() - 1)});
    connection.hostNotices.push_back({6, joined({good, Bytes {0}})});
    connection.hostNotices.push_back({6, good});
    core->flushScreen();
    ASSERT_EQ(listener.resolvedNotices.size(), 1u);
    EXPECT_EQ(listener.resolvedNotices[0].first, 2u);
    EXPECT_EQ(listener.resolvedNotices[0].second, 3u);
}

// Both calls and the datagram are queued before the pump runs, and the channel refuses datagrams.
// The datagram's frame must then travel on the stream, ahead of the stream bytes, with all three
// frames joined in a single write.
TEST_F(RemoteSessionTest, OnePumpWritesEverythingQueuedAtOnce)
{
    auto& connection = connectLive({.refuseDatagrams = true});
    ASSERT_TRUE(connection.call(R"({"a":1})"));
    ASSERT_TRUE(connection.call(R"({"b":2})"));
    Bytes datagram;
    Protocol::Sync::appendFrame(datagram, Protocol::Sync::FrameKind::Call, 0, Bytes {'{', '}'});
    connection.datagrams.push_back(datagram);
    // Counts are compared with this baseline, so whatever connecting may have written does not
    // matter. The same baseline serves the second half, where the total must stay at one more.
    const auto writes = services.log->writes.size();
    core->flushScreen();
    ASSERT_EQ(services.log->writes.size(), writes + 1);
    const auto frames = framesOf(services.log->writes.back());
    ASSERT_EQ(frames.size(), 3u) << "the refused datagram first, then the stream";
    EXPECT_EQ(frames[0].payload, (Bytes {'{', '}'}));

    // Without a channel nothing is written and the bytes are dropped.
    core->channel.reset();
    // The call is still accepted into the stream queue with no channel present; it is the pump
    // that empties the queue. Bytes kept here would otherwise go out later on a different channel.
    ASSERT_TRUE(connection.call(R"({"c":3})"));
    core->flushScreen();
    EXPECT_EQ(services.log->writes.size(), writes + 1);
    EXPECT_TRUE(connection.streamOutput.empty());
}

// Even a zero delay goes through the scheduler instead of being handled inside the flush, so
// timerPending stays set until virtual time is advanced. That flag is what keeps the second flush
// from arming another timer.
TEST_F(RemoteSessionTest, ADueTimeInThePastArmsTheTimerWithNoDelay)
{
    auto& connection = connectLive();
    scheduler.delays.clear();
    core->flushScreen();
    EXPECT_TRUE(scheduler.delays.empty()) << "nothing due";
    connection.ackDue = true;
    connection.ackUrgent = true;
    connection.ackDueSince = 10;
    core->flushScreen();
    core->flushScreen();
    EXPECT_EQ(scheduler.delays, std::vector<double> {0.0}) << "one timer while it is pending";
    EXPECT_TRUE(core->timerPending);
    // Advancing by zero runs whatever is due now. The pump's timer fires and ticks the connection,
    // which clears the due acknowledgement.
    scheduler.advance(0);
    EXPECT_FALSE(connection.ackDue) << "the timer ticked the connection";
}

// However a listing ends, the pump must send the unsubscribe call, drop the listing and make one
// report, either ready or failed. Otherwise the host would keep a subscription that nobody reads.
TEST_F(RemoteSessionTest, TheListingEndRetiresTheSubscription)
{
    struct Case {
        const char* name;
        const char* answer; // null: the listing had already failed
        bool ready;
    };
    const Case cases[] = {
        {"had failed", nullptr, false},
        {"refused", R"({"jsonrpc":"2.0","id":"halcyrune.directory.3","error":{"code":-32601,"message":"no"}})", false},
        {"answered", R"({"jsonrpc":"2.0","id":"halcyrune.directory.3","result":{"hostNowUnixMilliseconds":5,)"
                     R"("workspaces":[],"structureRevisions":[],"paneRevisions":[],"panes":0}})",
         true},
    };
    for (const Case& entry : cases) {
        listener.listsReady.clear();
        listener.listsFailed.clear();
        auto& connection = connectLive();
        core->listing = std::make_unique<Session::HostListing>();
        core->listing->requestID = "halcyrune.directory.3";
        core->listingRequest = 3;
        if (!entry.answer) {
            // Puts the listing into an already failed state with no answer queued, so the pump has
            // to notice the end from the listing itself and not from an arriving call result.
            core->listing->answered = true;
            core->listing->answerState = 2;
        } else {
            connection.callResults.push_back(entry.answer);
        }
        core->flushScreen();
        ASSERT_FALSE(services.log->writes.empty()) << entry.name;
        // The last frame of the last write is examined, which leaves room for other frames to go
        // out before the unsubscribe call in the same pump.
        const auto frames = framesOf(services.log->writes.back());
        ASSERT_FALSE(frames.empty()) << entry.name;
        const std::string text(frames.back().payload.begin(), frames.back().payload.end());
        EXPECT_EQ(text, R"({"jsonrpc":"2.0","id":"halcyrune.directory.end.3","method":"host.sessions.unsubscribe","params":{}})")
            << entry.name;
        EXPECT_FALSE(core->listing) << entry.name;
        EXPECT_EQ(listener.listsReady.size(), entry.ready ? 1u : 0u) << entry.name;
        // A failure is reported under the number held in listingRequest, 3 here, not under the
        // textual request id.
        EXPECT_EQ(listener.listsFailed, entry.ready ? std::vector<std::uint32_t> {} : std::vector<std::uint32_t> {3})
            << entry.name;
    }
}

// The host sends the full list of clients and the panes each one holds. The core turns it into a
// report for its own pane, naming the clients that hold that pane, and uses the revision to ignore
// lists that are not newer.
TEST_F(RemoteSessionTest, AttachmentListsReportThePanesOfThisCore)
{
    auto& connection = connectLive();
    Protocol::Sync::AttachmentEntry watcher = sampleAttachment(4);
    // This client holds the core's pane and a foreign one, while the other client holds just the
    // foreign one. The report must therefore name the first client alone, and the foreign pane
    // must produce no report.
    watcher.heldPanes = {testHostPane, {0x99, 0x99}};
    Protocol::Sync::AttachmentEntry other = sampleAttachment(5);
    other.heldPanes = {{0x99, 0x99}};
    connection.hostNotices.push_back({1, attachmentsBytes({3, {watcher, other}})});
    core->flushScreen();
    ASSERT_EQ(listener.changes.size(), 1u) << "only the pane this core stands for";
    EXPECT_EQ(listener.changes[0].pane, testPane);
    EXPECT_EQ(listener.changes[0].hostPane, testHostPane);
    EXPECT_EQ(listener.changes[0].clients, std::vector {watcher});
    ASSERT_TRUE(core->syncCore->attachment->attachments);
    EXPECT_EQ(core->syncCore->attachment->attachments->revision, 3u);

    // An older or equal revision is not used; the pane leaving the list is reported with no clients.
    connection.hostNotices.push_back({1, attachmentsBytes({3, {}})});
    core->flushScreen();
    EXPECT_EQ(listener.changes.size(), 1u);
    // Revision 4 is newer, and its one client does not hold this pane, so the change is reported
    // with an empty client list instead of being left out.
    connection.hostNotices.push_back({1, attachmentsBytes({4, {other}})});
    core->flushScreen();
    ASSERT_EQ(listener.changes.size(), 2u);
    EXPECT_TRUE(listener.changes[1].clients.empty());
}

// The answers fall into three groups. One that cannot be matched to the call leaves it pending,
// one that matches but is not exactly the expected result ends it unconfirmed, and the exact
// result confirms it. The truncated text mentions id 9 but does not parse, so it belongs to the
// first group.
TEST_F(RemoteSessionTest, TheEnableCallIsConfirmedOnlyByItsExactAnswer)
{
    auto& connection = connectLive();
    struct Case {
        const char* name;
        const char* answer;
        bool pendingAfter;
        int confirmations;
    };
    const Case cases[] = {
        {"another id", R"({"jsonrpc":"2.0","id":8,"result":{"enabled":true}})", true, 0},
        {"not JSON", R"({"id":9,)", true, 0},
        {"the other value", R"({"jsonrpc":"2.0","id":9,"result":{"enabled":false}})", false, 0},
        {"a further member", R"({"jsonrpc":"2.0","id":9,"result":{"enabled":true,"x":1}})", false, 0},
        {"an error", R"({"jsonrpc":"2.0","id":9,"error":{"code":1,"message":"m"},"result":{"enabled":true}})", false, 0},
        {"confirmed", R"({"jsonrpc":"2.0","id":9,"result":{"enabled":true}})", false, 1},
    };
    for (const Case& entry : cases) {
        listener.confirmations = 0;
        // The call is set up again for each case with id 9, because a matching answer in an
        // earlier case has already ended it.
        core->enableCall = {9, true, true, false};
        connection.callResults.push_back(entry.answer);
        core->flushScreen();
        EXPECT_EQ(core->enableCall.pending, entry.pendingAfter) << entry.name;
        EXPECT_EQ(listener.confirmations, entry.confirmations) << entry.name;
        EXPECT_EQ(core->enableCall.confirmed, entry.confirmations == 1) << entry.name;
    }
}

// An answer from the host and the report it must lead to. In the cases below, status 0 goes with a
// good read, 1 with a file that was not found and 5 with an error or an answer that breaks a rule;
// data holds the decoded bytes.
struct FileAnswerCase {
    const char* name;
    std::string answer;
    std::uint8_t status;
    std::string data;
};

TEST_F(RemoteSessionTest, FileReadAnswers)
{
    auto& connection = connectLive();
    const auto answer = [](std::string result) {
        return R"({"jsonrpc":"2.0","id":"halcyrune.file.1",)" + result + "}";
    };
    // Pane and byte count are passed as text and pasted in as JSON numbers. The extra text lands
    // after the brace that closes the result, so it becomes a further member of the root object
    // and not of the result.
    const auto okResult = [&](std::string pane, std::string bytes, std::string data, std::string extra = {}) {
        return answer(R"("result":{"pane":)" + pane + R"(,"path":"/etc/motd","status":"ok","bytes":)" + bytes
                      + R"(,"data":")" + data + "\"}" + extra);
    };
    // The data aGFsYw== is base64 for the four bytes "halc", so a stated count of 4 is accepted
    // and 3 is not. The text with a blank is still eight characters long, a multiple of four, so a
    // length check alone would let it through.
    const FileAnswerCase cases[] = {
        {"ok", okResult("5", "4", "aGFsYw=="), 0, "halc"},
        {"empty file", okResult("5", "0", ""), 0, ""},
        {"not found", answer(R"("result":{"pane":5,"path":"/etc/motd","status":"not-found","bytes":0,"data":""})"), 1, ""},
        {"too many bytes", okResult("5", "4194305", "aGFsYw=="), 5, ""},
        {"padding one short", okResult("5", "4", "aGFsYw="), 5, ""},
        {"a blank in data", okResult("5", "4", "aGFs Yw="), 5, ""},
        {"a fourth root member", okResult("5", "4", "aGFsYw==", R"(,"extra":1)"), 5, ""},
        {"another pane", okResult("6", "4", "aGFsYw=="), 5, ""},
        {"an error", answer(R"("error":{"code":-32000,"message":"no"})"), 5, ""},
        {"bytes disagree with data", okResult("5", "3", "aGFsYw=="), 5, ""},
        {"not JSON-RPC 2.0", R"({"jsonrpc":"1.0","id":"halcyrune.file.1","result":{}})", 5, ""},
    };
    for (const FileAnswerCase& entry : cases) {
        listener.fileReads.clear();
        // The read sits in slot 4 and is found by its id text, as the answer carries no slot
        // number. The expected request number 12 and the path come from this record, which is why
        // an error answer without a path still reports /etc/motd.
        core->fileReads[4] = Session::FileReadCall {Session::LifetimeRef(core->lifetime), testPane, testChannel,
                                                    core->channelCounter, 12, "halcyrune.file.1", "/etc/motd"};
        connection.callResults.push_back(entry.answer);
        core->flushScreen();
        ASSERT_EQ(listener.fileReads.size(), 1u) << entry.name;
        const Session::FileReadReport& report = listener.fileReads[0];
        EXPECT_EQ(report.request, 12u) << entry.name;
        EXPECT_EQ(report.status, entry.status) << entry.name;
        EXPECT_EQ(report.path, "/etc/motd") << entry.name;
        EXPECT_EQ(std::string(report.data.begin(), report.data.end()), entry.data) << entry.name;
        // The slot is freed even when the answer is malformed, so a bad host cannot use up the
        // slots.
        EXPECT_FALSE(core->fileReads[4]) << entry.name;
    }

    // An answer for an asker that stopped is dropped.
    auto asker = makeCore(testPane);
    asker->live = true;
    // The connected core holds this read on behalf of another core, whose lifetime is what the
    // record refers to. Once that asker has stopped, the answer must still free the slot but reach
    // no listener.
    core->fileReads[0] = Session::FileReadCall {Session::LifetimeRef(asker->lifetime), testPane, testChannel,
                                                asker->channelCounter, 13, "halcyrune.file.2", "/x"};
    asker->stopped = true;
    listener.fileReads.clear();
    connection.callResults.push_back(R"({"jsonrpc":"2.0","id":"halcyrune.file.2","error":{"code":1,"message":"m"}})");
    core->flushScreen();
    EXPECT_TRUE(listener.fileReads.empty());
    EXPECT_FALSE(core->fileReads[0]);
}

TEST_F(RemoteSessionTest, FocusAndTypographyGoThroughTheHoldingCore)
{
    auto& connection = connectLive();
    // With a pane key of 0 the focus change has no pane to be filed under, so it must update the
    // screen focus and leave the pane map empty. The real key is put back for the steps that
    // follow.
    core->paneKey = 0;
    core->setSurfaceFocus(Modes::FocusState::focused);
    EXPECT_EQ(core->syncCore->screenFocus, Modes::FocusState::focused);
    EXPECT_TRUE(core->syncCore->paneFocus.empty()) << "no pane focus without a pane";
    core->paneKey = testPane;

    core->setSurfaceFocus(Modes::FocusState::unfocused);
    EXPECT_EQ(core->syncCore->paneFocus.at(testPane), Modes::FocusState::unfocused);

    // Equal proportional-face facts still pump and send nothing new.
    Terminal terminal;
    core->terminal = &terminal;
    terminal.proportionalTextEnabled = false;
    EXPECT_FALSE(core->mayPublishProportionalFaces()) << "the terminal offers no face facts";
    terminal.proportionalTextEnabled = true;
    // The host's parameters are copied, changed and stored back as a whole. Publishing needs both
    // sides to agree: the terminal must have proportional text enabled, and of the two face modes
    // tried here, 1 permits it and 2 does not.
    Protocol::Sync::HostParameters host = *connection.hostParameters;
    host.faceMode = 1;
    connection.hostParameters = host;
    OSC::TextSizing::ProportionalFaceFacts facts {};
    ASSERT_TRUE(core->mayPublishProportionalFaces());
    {
        core->publishProportionalFaces(facts);
        const auto writes = services.log->writes.size();
        // The queued call acts as a probe. Without it, a pump with nothing to send and a pump that
        // did not run would look alike; with it, one write holding one frame shows that the pump
        // ran and the equal facts added nothing.
        ASSERT_TRUE(connection.call("{}"));
        core->publishProportionalFaces(facts);
        ASSERT_EQ(services.log->writes.size(), writes + 1) << "the pump ran";
        EXPECT_EQ(framesOf(services.log->writes.back()).size(), 1u) << "only the queued call went out";
    }
    host.faceMode = 2;
    connection.hostParameters = host;
    EXPECT_FALSE(core->mayPublishProportionalFaces());

    core->transition(State::reconnecting, "x");
    EXPECT_FALSE(core->isGeometryOwnedElsewhere());
}

// When a core is attached to a shared link, its focus is recorded in the core that holds the
// connection, under the attached core's pane. The attached core's own screen focus must stay as it
// was, since it is not the one speaking to the host.
TEST_F(RemoteSessionTest, ASharedCoreLeavesScreenFocusToTheConnection)
{
    auto shared = makeLink(3);
    Session::RemoteSessionCore* holder = &shared.connection();
    shared.attach(*core);
    core->setSurfaceFocus(Modes::FocusState::focused);
    EXPECT_EQ(holder->syncCore->paneFocus.at(testPane), Modes::FocusState::focused);
    EXPECT_EQ(holder->syncCore->screenFocus, Modes::FocusState::focused) << "the connection decided";
    EXPECT_EQ(core->syncCore->screenFocus, Modes::FocusState::unfocused);
    shared.detach(*core);
}

// A listener that destroys the core from inside a report; the sanitizers catch any later touch.
TEST_F(RemoteSessionTest, AListenerMayDestroyTheCoreInsideAReport)
{
    {
        // The first state report arrives while connect() is still running, so the core is gone
        // before that call returns. Advancing the scheduler afterwards runs any work it left
        // behind, which must not reach the destroyed object.
        listener.onState = [this] { core.reset(); };
        core->connect();
        EXPECT_FALSE(core);
        scheduler.advance(10);
        // Cleared before the next block, where connecting a new core would otherwise destroy it at
        // its first state report.
        listener.onState = nullptr;
    }
    {
        core = makeCore();
        auto& connection = connectLive();
        listener.onEvent = [this] { core.reset(); };
        // Two events in one notice and a due acknowledgement leave the pump with more to do after
        // the first report. It must notice that the core is gone and abandon both, hence a single
        // event.
        connection.hostNotices.push_back({2, sessionEvents({{.sequence = 1}, {.sequence = 2}})});
        connection.ackDue = true;
        core->flushScreen();
        EXPECT_FALSE(core);
        EXPECT_EQ(listener.events.size(), 1u);
        scheduler.advance(10);
        listener.onEvent = nullptr;
    }
    {
        core = makeCore();
        auto& connection = connectLive();
        listener.onFileRead = [this] { core.reset(); };
        core->fileReads[0] = Session::FileReadCall {Session::LifetimeRef(core->lifetime), testPane, testChannel,
                                                    core->channelCounter, 1, "f", "/p"};
        core->fileReads[1] = Session::FileReadCall {Session::LifetimeRef(core->lifetime), testPane, testChannel,
                                                    core->channelCounter, 2, "g", "/q"};
        // An answer with just an id is enough to end a read with a report. The first one destroys
        // the core, so the second answer, although already queued and matching a stored read, must
        // not be reported.
        connection.callResults.push_back(R"({"id":"f"})");
        connection.callResults.push_back(R"({"id":"g"})");
        core->flushScreen();
        EXPECT_FALSE(core);
        EXPECT_EQ(listener.fileReads.size(), 1u);
        scheduler.advance(10);
    }
}

} // namespace RemoteSessionTesting

} // namespace Halcyrune::ProtocolTest
