// The host's message bodies: each reads back what was written, and refuses the body cut anywhere
// short, with a byte left over, or with a field out of its bounds.

#include "HostFrames.h"
#include "protocol/HostMessages.h"

#include <gtest/gtest.h>

#include <functional>

namespace Halcyrune::ProtocolTest {

namespace HostMessagesTesting {

using namespace Protocol::Sync;

// One message kind with its encoded body. The same predicate serves both ways: it must hold for
// the body as written and fail for the body cut short or lengthened.
struct BodyCase {
    const char* name;
    Bytes body;
    std::function<bool(std::span<const std::uint8_t>)> readsBack; // true: decoded and equal
};

// Picks the encode overload for the message type. Bodies that carry a raw payload at their tail
// have encoders of their own and are built without it.
template<typename Message>
Bytes bodyOf(const Message& message)
{
    Bytes body;
    encode(body, message);
    return body;
}

// Bodies in the table have an exact length, so cuts and extra bytes must fail. Those ending in a
// payload cannot notice an extra byte and are checked separately after the loop.
TEST(HostMessages, ReadBackWhatWasWrittenAndRefuseShortOrLongBodies)
{
    const AcceptMessage accept = HostFrames::sampleAccept();
    WelcomeMessage welcome = HostFrames::sampleWelcome({5, 6});
    // Sets the optional previous session and adds a second pane that has ended with 42 written.
    // The sample's first pane has no written value, so both forms of that optional field travel in
    // one body.
    welcome.welcome.previousSession = ID128 {8, 9};
    welcome.welcome.panes.push_back({{7, 7}, welcomePaneEnded, 42});
    // The last list holds the discards, which must rise strictly; 3, 5, 8 does.
    const ReceiptMessage receipt {9, 4, {3, 5, 8}};
    const ClosingMessage closing {19, PeerBuild {true, 7, "2.1.0"}, "host"};
    const Bytes payload {1, 2, 3};
    const ClipboardRequestMessage clipboardRequest {5, {1, 2}, 1, {"text/plain", "image/png"}};
    Bytes result, bulk, update, ended, history;
    encodeResultPiece(result, 77, true, payload);
    encodeBulkPiece(bulk, {4, 2, false, payload});
    encodeUpdateHead(update, 9, 8);
    encodeEnded(ended, "exited");
    encodeHistoryPiece(history, {12, 1, payload});

    // The predicates capture the messages above by reference, so these must stay in scope as long
    // as the table is used.
    const std::vector<BodyCase> cases {
        {"accept", bodyOf(accept), [&](auto b) { return decodeAccept(b) == accept; }},
        {"welcome", bodyOf(welcome),
         [&](auto b) {
             const auto read = decodeWelcome(b);
             return read && read->attachment == welcome.attachment && read->client == welcome.client
                 && read->welcome.previousSession == welcome.welcome.previousSession
                 && read->welcome.panes.size() == 2 && read->welcome.panes[1].written == 42u
                 && !read->welcome.panes[0].written && read->welcome.panes[1].state == welcomePaneEnded;
         }},
        {"receipt", bodyOf(receipt), [&](auto b) { return decodeReceipt(b) == receipt; }},
        {"closing", bodyOf(closing),
         [&](auto b) {
             const auto read = decodeClosing(b);
             return read && read->reason == 19 && read->build == closing.build && read->secondText == "host";
         }},
        {"sequence", bodyOf(SequenceMessage {5, true}),
         [](auto b) { return decodeSequence(b) && decodeSequence(b)->sequence == 5 && decodeSequence(b)->urgent; }},
        {"bind", bodyOf(BindMessage {{1, 2}, 30}),
         [](auto b) { return decodeBind(b) && decodeBind(b)->historyBase == 30; }},
        {"picture", bodyOf(PictureMessage {3, 4}),
         [](auto b) { return decodePicture(b) && decodePicture(b)->transfer == 4; }},
        {"structure", bodyOf(StructureMessage {2, 10, 6}),
         [](auto b) { return decodeStructure(b) && decodeStructure(b)->revision == 10; }},
        {"paste ack", bodyOf(PasteAckMessage {2, 100}),
         [](auto b) { return decodePasteAck(b) && decodePasteAck(b)->acknowledged == 100; }},
        {"ended", ended, [](auto b) { return decodeEnded(b) == std::optional<std::string>("exited"); }},
        {"effect", bodyOf(EffectMessage {payload, 8}),
         [&](auto b) {
             // The packet is compared byte by byte with the payload, since the message is checked
             // by field and not as a whole.
             const auto read = decodeEffectMessage(b);
             return read && read->transfer == 8 && std::ranges::equal(read->packet, payload);
         }},
        {"clipboard request", bodyOf(clipboardRequest),
         [&](auto b) { return decodeClipboardRequest(b) == clipboardRequest; }},
    };
    for (const BodyCase& c : cases) {
        // Names the message in a failure, as the assertions below are shared by the whole table.
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(c.readsBack(c.body));
        // Starts at 0, so an empty body is tried too, and stops one byte short of the full length.
        for (std::size_t cut = 0; cut < c.body.size(); ++cut)
            EXPECT_FALSE(c.readsBack(std::span(c.body).first(cut))) << "cut at " << cut;
        // Works on a copy because the table is const. The added byte is zero, which must be
        // refused as leftover even though it carries no value.
        Bytes longer = c.body;
        longer.push_back(0);
        EXPECT_FALSE(c.readsBack(longer));
    }

    // Bodies whose tail is the payload keep every byte after the fixed fields.
    EXPECT_EQ(Bytes(decodeResultPiece(result)->bytes.begin(), decodeResultPiece(result)->bytes.end()), payload);
    EXPECT_EQ(decodeBulkPiece(bulk)->index, 2u);
    EXPECT_EQ(decodeHistoryPiece(history)->record.size(), 3u);
    // Adds one byte of changes behind the head; it must come back as changes of size 1 while the
    // base picture still reads 8.
    update.push_back(0x44);
    EXPECT_EQ(decodeUpdateHead(update)->basePicture, 8u);
    EXPECT_EQ(decodeUpdateHead(update)->changes.size(), 1u);
    EXPECT_FALSE(decodeUpdateHead(std::span(update).first(15)));
    EXPECT_FALSE(decodeResultPiece(Bytes {1, 0, 0, 0, 2})); // the last flag is 0 or 1
    // Three bytes end before the flag, which sits at offset 4.
    EXPECT_FALSE(decodeResultPiece(Bytes {1, 0, 0}));
}

// The encoders write out-of-range values as given, so most cases encode a bad message and expect
// the decoder to refuse it. Bytes that a message cannot express are patched in afterwards.
TEST(HostMessages, RefuseFieldsOutOfBounds)
{
    // Takes the body by value, so the caller's bytes stay intact. The offset must lie within the
    // body, as it is not checked.
    const auto patched = [](Bytes body, std::size_t at, std::uint8_t value) {
        body[at] = value;
        return body;
    };
    const Bytes accept = bodyOf(HostFrames::sampleAccept());
    EXPECT_FALSE(decodeAccept(patched(accept, 4, 0x04))); // an unknown flag
    AcceptMessage many = HostFrames::sampleAccept();
    // Nine thresholds are more than an accept message may carry.
    many.stallThresholds.assign(9, 1);
    EXPECT_FALSE(decodeAccept(bodyOf(many)));
    // Reason 23 is out of range, whereas the round trip above uses 19.
    EXPECT_FALSE(decodeClosing(bodyOf(ClosingMessage {23, std::nullopt, {}})));
    EXPECT_FALSE(decodeClosing(bodyOf(ClosingMessage {1, PeerBuild {true, 0, "1"}, {}}))); // no generation
    // Sequence numbers start above zero.
    EXPECT_FALSE(decodeSequence(bodyOf(SequenceMessage {0, false})));
    // Byte 8 follows the sequence and holds the urgent flag. A bool can give just 0 or 1 there, so
    // the 2 has to be patched in.
    EXPECT_FALSE(decodeSequence(patched(bodyOf(SequenceMessage {1, false}), 8, 2)));
    // A pane identifier of zero in both halves names no pane and cannot be bound.
    EXPECT_FALSE(decodeBind(bodyOf(BindMessage {{0, 0}, 0})));
    // The second field is the transfer, which must not be zero.
    EXPECT_FALSE(decodePicture(bodyOf(PictureMessage {1, 0})));
    EXPECT_FALSE(decodeReceipt(bodyOf(ReceiptMessage {1, 0, {5, 5}}))); // discards must rise
    // A single discard of 0 is refused as well, so the first entry must already lie above zero.
    EXPECT_FALSE(decodeReceipt(bodyOf(ReceiptMessage {1, 0, {0}})));
    WelcomeMessage welcome = HostFrames::sampleWelcome({1, 1});
    welcome.welcome.panes[0].state = 3;
    EXPECT_FALSE(decodeWelcome(bodyOf(welcome)));
    Bytes update;
    encodeUpdateHead(update, 4, 4);
    EXPECT_FALSE(decodeUpdateHead(update)); // an update leads past its base
    Bytes bulk;
    encodeBulkPiece(bulk, {0, 0, true, {}});
    EXPECT_FALSE(decodeBulkPiece(bulk));
    Bytes ended;
    // C3 opens a two-byte UTF-8 sequence, but 28 is not a continuation byte, so the text is not
    // valid UTF-8.
    encodeEnded(ended, "\xC3\x28");
    EXPECT_FALSE(decodeEnded(ended));
    EXPECT_FALSE(decodeEffectMessage(bodyOf(EffectMessage {{}, 0}))); // no packet
    // Here the leading number is 0. The three cases after it set that number to 1 and vary another
    // part: 12 as the third field, an empty type name, and a list of 33 names.
    EXPECT_FALSE(decodeClipboardRequest(bodyOf(ClipboardRequestMessage {0, {}, 0, {}})));
    EXPECT_FALSE(decodeClipboardRequest(bodyOf(ClipboardRequestMessage {1, {}, 12, {}})));
    EXPECT_FALSE(decodeClipboardRequest(bodyOf(ClipboardRequestMessage {1, {}, 0, {""}})));
    EXPECT_FALSE(decodeClipboardRequest(bodyOf(ClipboardRequestMessage {1, {}, 0, std::vector<std::string>(33, "a")})));
}

// Fills the record with values that differ from the defaults, so a field skipped by the writer or
// the reader shows up when the two are compared. The values stay within the limits, which lets
// tests copy the record and break one field.
PaneFacts sampleFacts()
{
    PaneFacts facts;
    facts.revision = 9;
    // The dash is outside ASCII, so the title takes more bytes than characters.
    facts.title = "make — build";
    facts.directory = "/home/ann/src";
    facts.homeDirectory = "/home/ann";
    facts.fourthText = "fourth";
    facts.processName = "make";
    facts.processCommandLine = "make -j2";
    facts.shellCommand = "bash";
    facts.deviceName = "laptop";
    facts.hostName = "box";
    facts.rows = 24;
    facts.columns = 80;
    // Negative values here and in some fields below check that signs survive the trip.
    facts.exit = {1, 2, 3, -15};
    facts.foreground = {4242, "make", -3};
    facts.foregroundFlag = 1;
    facts.prompt = 2;
    facts.progressState = 1;
    facts.progressPercent = 40;
    facts.tabStatus = IndicatorFacts {1, 2, 3, "busy"};
    facts.tabColor = std::array<std::uint8_t, 3> {9, 8, 7};
    facts.badge = "B";
    // The second variable has an empty value, which must be kept and not taken for an absent one.
    facts.userVariables = {{"a", "1"}, {"b", ""}};
    facts.lastExitStatus = -1;
    facts.cellWidth = 9;
    facts.cellHeight = -18;
    facts.textAreaWidth = 720;
    facts.textAreaHeight = 432;
    facts.geometry = {GeometryOwner {5, 6}, 1, 2, std::array<std::uint64_t, 2> {7, 8}};
    facts.activityStamps = {100, 200};
    facts.further = 3;
    facts.remote = 1;
    facts.attention = {1, 0, "title", "body"};
    return facts;
}

// Status records share the listed message with pane facts. A record is refused when its fields
// contradict one another as well as when a number is out of range.
TEST(HostMessages, ListedStatusRecordsTravelAndOnesOutOfBoundsAreRefused)
{
    StatusRecord building;
    building.id = "build";
    building.app = "make";
    building.title = "Building";
    building.state = OSC::ProgramState::working;
    building.progress = 40;
    // The facts are absent while the status is present, so the two optional parts must travel
    // independently.
    const ListedMessage listed {{3, 4}, std::nullopt, StatusRecords {7, {building}}};
    const std::optional<ListedMessage> read = decodeListed(bodyOf(listed));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->status, listed.status);

    // Each entry spoils one field of the valid record. Progress goes one past 100, and the blocked
    // kind is wrong because the state remains working.
    const std::vector<std::pair<std::string, void (*)(StatusRecord&)>> broken {
        {"progress over 100", [](StatusRecord& r) { r.progress = 101; }},
        {"no state", [](StatusRecord& r) { r.state = OSC::ProgramState::none; }},
        {"a blocked kind while working", [](StatusRecord& r) { r.kind = OSC::BlockedKind::auth; }},
    };
    for (const auto& [what, breakIt] : broken) {
        // Starts again from the valid message, so the faults do not add up and a refusal belongs
        // to the case named.
        ListedMessage bad = listed;
        breakIt(bad.status->records[0]);
        EXPECT_FALSE(decodeListed(bodyOf(bad))) << what;
    }
}

// Checks a full record, an absent one and a default one, then records one step past a limit.
TEST(HostMessages, PaneFactsTravelFieldByFieldWithinTheirLimits)
{
    const PaneFacts facts = sampleFacts();
    const ListedMessage listed {{3, 4}, facts};
    const Bytes body = bodyOf(listed);
    const std::optional<ListedMessage> read = decodeListed(body);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->facts, facts);
    // Absent facts must decode as absent and not as a record of defaults.
    EXPECT_EQ(decodeListed(bodyOf(ListedMessage {{3, 4}, std::nullopt}))->facts, std::nullopt);
    // Cuts at every length, since a missing tail must not be read as fields left at their
    // defaults.
    for (std::size_t cut = 0; cut < body.size(); ++cut)
        EXPECT_FALSE(decodeListed(std::span(body).first(cut))) << cut;

    Bytes plain;
    WireWriter writer {&plain};
    // Writes the facts without the pane identifier of a listed message, which is the form the
    // refusals below use too.
    writePaneFacts(writer, PaneFacts {});
    EXPECT_EQ(decodePaneFacts(plain), PaneFacts {});
    // The writer does not enforce the limits, so the refusal has to come from decodePaneFacts. The
    // argument is a copy, which leaves the caller's record as it was.
    const auto refused = [](PaneFacts bad) {
        Bytes out;
        WireWriter badWriter {&out};
        writePaneFacts(badWriter, bad);
        return !decodePaneFacts(out);
    };
    PaneFacts long_ = facts;
    // One byte over the badge limit; taking the size from the constant keeps the case at the edge
    // if the limit changes.
    long_.badge.assign(PaneFacts::badgeBytes + 1, 'x');
    EXPECT_TRUE(refused(long_));
    PaneFacts many = facts;
    many.userVariables.assign(PaneFacts::userVariableLimit + 1, {"n", "v"});
    EXPECT_TRUE(refused(many));
    PaneFacts percent = facts;
    // One past the largest percentage, just as for the progress of a status record.
    percent.progressPercent = 101;
    EXPECT_TRUE(refused(percent));
}

} // namespace HostMessagesTesting

} // namespace Halcyrune::ProtocolTest
