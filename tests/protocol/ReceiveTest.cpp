// The receiving half of a remote session: the host's bytes delivered through a scripted channel, in
// pieces of any size, into the connection and the replica terminals; a host that breaks the contract
// closed with the reason its fault names; a host that closes ending the session or resuming it.

#include "ConnectionFixtures.h"
#include "HostFrames.h"
#include "RemoteSessionFixtures.h"
#include "protocol/HostReader.h"
#include "codec/Wire.h"
#include "osc/TextSizing.h"
#include "osc/Dispatch.h"
#include "vt/TestTerminal.h"

#include <gtest/gtest.h>

namespace Halcyrune::ProtocolTest {

namespace RemoteSessionTesting {

namespace ReceiveTesting {

using Protocol::Sync::ByeReason;
using Protocol::Sync::ClientConnection;
namespace HostKind = Protocol::Sync::HostKind;

// Channel that acceptedAndBound ties to hostPane. Cases that need an unbound channel take
// hostChannel + 1 or + 2, so these must stay free of other use.
constexpr std::uint32_t hostChannel = 3;
const Protocol::Sync::ID128 hostPane {0x91, 0x92};

// Glues whole messages into one stream, so that deliver can cut it at places that are no message
// borders.
Bytes joined(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

// Reads a row of the replica as ASCII text: a code point of 0 becomes a space, and each other one
// is narrowed to a char. Trailing spaces are dropped, so "hello" in a 20-column row compares equal
// to "hello".
std::string replicaRow(const Terminal& terminal, int row)
{
    std::string text;
    for (int column = 0; column < terminal.columns; ++column) {
        const Cell cell = terminal.grid->logicalCellValueAt(row, column).value_or(Cell {});
        text.push_back(cell.codePoint == 0 ? ' ' : static_cast<char>(cell.codePoint));
    }
    // For a blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so the erase empties
    // the string.
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

// The reason of the Bye the client wrote last; none when it wrote no Bye.
std::optional<std::uint8_t> byeSent(const ChannelLog& log)
{
    // Overwritten at each Bye found, so the last one wins. The reason is the first payload byte; a
    // Bye with an empty payload is passed over and leaves an earlier reason standing.
    std::optional<std::uint8_t> reason;
    for (const Bytes& write : log.writes)
        for (const SentFrame& sent : framesOf(write))
            if (sent.kind == Protocol::Sync::FrameKind::Bye && !sent.payload.empty())
                reason = sent.payload[0];
    return reason;
}

// Unlike goLive in the base fixture, which builds an open connection by hand, these tests reach
// that state through bytes: start leaves the channel's receiver in the log, and deliver pushes the
// host's stream into it.
class ReceiveTest : public RemoteSessionTest {
protected:
    // Connects over a channel that starts; the host's bytes then go to the channel's receiver.
    void start()
    {
        // The scripted services hand over a channel only through the scheduler. The script must
        // therefore be queued before connect, and advance(0) must run before log->receiver is set.
        script(ChannelScript {});
        core->connect();
        scheduler.advance(0);
        ASSERT_NE(services.log->receiver, nullptr);
    }

    // A piece of 0 delivers everything in one call. Otherwise the last piece may be shorter: 12
    // bytes in pieces of 5 arrive as 5, 5 and 2. Empty input makes no call at all.
    void deliver(const Bytes& bytes, std::size_t piece = 0)
    {
        for (std::size_t at = 0; at < bytes.size();) {
            const std::size_t n = piece == 0 ? bytes.size() : std::min(piece, bytes.size() - at);
            services.log->receiver->received(std::span(bytes).subspan(at, n));
            at += n;
        }
    }

    // Needs a current connection in the attachment, so call it only after start.
    ClientConnection& connection() { return *core->syncCore->attachment->current; }

    // The shortest opening after which hostChannel can carry pane messages. The order matters: a
    // bind ahead of the acceptance is itself a fault, as the last hostile case shows.
    Bytes acceptedAndBound()
    {
        return joined({HostFrames::accept(),
                       HostFrames::message(HostKind::welcome, 0, HostFrames::sampleWelcome(hostPane)),
                       HostFrames::bind(hostChannel, hostPane)});
    }
};

// Runs the same stream three times, byte by byte, in fives and whole, and expects the same end
// state each time. With one-byte pieces each frame longer than a byte is split, so the reader has
// to keep partial frames between calls.
TEST_F(ReceiveTest, HostBytesInAnyPiecesConnectAndFillTheReplica)
{
    // The host's real terminal, whose picture the replica must reproduce. The colour is set before
    // the text and not reset, so the cell at 0, 0 carries a pen worth comparing as well as a
    // letter.
    Testing::TestTerminal host(OSC::services(), 4, 20);
    host.feed("\x1b[38;2;0;255;0mhello\r\nworld");
    // Picture 1 takes its content from transfer 7. HostFrames::picture therefore puts two frames
    // in the stream, the bulk piece and then the picture message that names it, which makes six
    // frames with the other four.
    const Bytes stream = joined({acceptedAndBound(), HostFrames::picture(hostChannel, 1, 7, *host),
                                 HostFrames::message(HostKind::sequence, 0, Protocol::Sync::SequenceMessage {1, false})});
    for (const std::size_t piece : {std::size_t {1}, std::size_t {5}, stream.size()}) {
        SCOPED_TRACE(piece);
        // Each round needs a core with no connection behind it. The log belongs to the services
        // and outlives the core, so its writes are cleared too; otherwise byeSent would look
        // through the earlier rounds.
        core = makeCore();
        services.log->writes.clear();
        start();
        deliver(stream, piece);

        EXPECT_EQ(lastState(), std::pair(State::connected, std::string()));
        EXPECT_TRUE(core->live);
        ClientConnection& open = connection();
        EXPECT_EQ(open.state, Protocol::Sync::ConnectionState::open);
        EXPECT_TRUE(open.callsEnabled);
        ASSERT_TRUE(open.hostParameters);
        EXPECT_EQ(open.hostParameters->pastePieceLimit, 4096u);
        EXPECT_EQ(open.hostParameters->stallThresholdCount, 2);
        EXPECT_EQ(open.receivedCount, 6u); // accept, welcome, bind, one bulk piece, picture, sequence
        EXPECT_EQ(open.lastSequence, 1u);
        // makeSync set this identity to {0x21, 0x22}, so the value here shows that the host's own
        // identity replaced it.
        EXPECT_EQ(core->syncCore->attachment->attachmentIdentity, (Protocol::Sync::ID128 {0x61, 0x62}));
        EXPECT_TRUE(core->syncCore->attachment->attached);
        // The client's pane number, testPane, now leads to the identity the host gave for that
        // pane.
        EXPECT_EQ(core->syncCore->boundPaneIdentity(testPane), hostPane);

        ASSERT_EQ(open.panes.size(), 1u);
        const ClientConnection::PaneReplica& pane = open.panes[0];
        EXPECT_EQ(pane.shownPicture, 1u);
        EXPECT_TRUE(pane.screenReady());
        ASSERT_NE(pane.terminal, nullptr);
        EXPECT_EQ(replicaRow(*pane.terminal, 0), "hello");
        EXPECT_EQ(replicaRow(*pane.terminal, 1), "world");
        // The text alone would match even if the colours were lost, so the pen is compared with
        // the host's cell.
        EXPECT_EQ(pane.terminal->grid->logicalCellValueAt(0, 0)->pen.foreground,
                  host.cell(0, 0).pen.foreground);
        EXPECT_FALSE(byeSent(*services.log));
    }
}

// Each case gets a fresh core, the opening messages if it asks for them, and then its bad bytes.
// The client must write a Bye with the expected reason, drop its channel and report that it is
// reconnecting.
TEST_F(ReceiveTest, HostileHostsAreClosedWithTheReasonOfTheirFault)
{
    // Encodes a message without its frame, so a case can cut the body short before framing it.
    const auto body = [](auto message) {
        Bytes out;
        Protocol::Sync::encode(out, message);
        return out;
    };
    // Names picture 1 and transfer 7. Three cases share it: cut to five bytes, sent with no
    // transfer 7 before it, and sent after a transfer 7 holding junk.
    const Bytes picture = body(Protocol::Sync::PictureMessage {1, 7});
    // One piece of a call result; sent 130 times it joins to more than 8 MiB.
    const Bytes resultPiece = [] {
        Bytes result;
        // The piece is marked as not the last, so the call never completes and only its size can
        // end it. With 65,000 bytes a piece, 129 pieces make 8,385,000, still under the 8,388,608
        // of 8 MiB; the 130th brings the sum to 8,450,000.
        Protocol::Sync::encodeResultPiece(result, 1, false, Bytes(65000, '"'));
        return HostFrames::frame(HostKind::resultPiece, 0, result);
    }();
    // Arrives as a finished transfer, so what fails is the reading of its content as a checkpoint
    // and not the transfer itself.
    const Bytes junk(300, 0x5A);
    // Valid when sent once. The case sends it twice, and the second 4 is refused because it does
    // not rise above the first.
    const Bytes sequence = HostFrames::message(HostKind::sequence, 0, Protocol::Sync::SequenceMessage {4, false});

    // acceptedFirst is false only where the fault lies in coming before the acceptance. The bytes
    // are delivered as many times as times says, which spares the large case from holding over 8
    // MiB itself.
    struct HostileCase {
        const char* name;
        bool acceptedFirst;
        Bytes bytes;
        ByeReason reason;
        int times = 1;
    };
    // The cases after the acceptance rely on hostChannel being bound and transfer 7 not yet sent.
    // The oversize case delivers five bytes and no body, so the client has to refuse the frame
    // from its header instead of waiting for the rest.
    const std::vector<HostileCase> cases {
        {"an unknown kind", true, HostFrames::frame(20, 0, {}), ByeReason::unsharedMessage},
        {"a kind only clients send", true, HostFrames::frame(3, 0, {}), ByeReason::unsharedMessage},
        {"a truncated picture", true, HostFrames::frame(HostKind::picture, hostChannel, std::span(picture).first(5)),
         ByeReason::unreadableData},
        {"a receipt on an unbound channel", true,
         HostFrames::message(HostKind::receipt, hostChannel + 1, Protocol::Sync::ReceiptMessage {1, 0, {}}),
         ByeReason::unshownPane},
        {"a frame over the size limit", true, Bytes {HostKind::bulk, 0, 0x80, 0x80, 0x04}, ByeReason::oversizeMessage},
        {"a connection kind on a pane channel", true, HostFrames::frame(HostKind::notice, 2, Bytes {1}),
         ByeReason::unreadableData},
        {"a call result over 8 MiB", true, resultPiece, ByeReason::oversizeMessage, 130},
        {"a bulk piece out of order", true,
         [] {
             // Transfer 7 opens with the piece numbered 1 though no piece of it came before, and
             // that gap is the fault.
             Bytes out;
             Protocol::Sync::encodeBulkPiece(out, {7, 1, true, Bytes {1}});
             return HostFrames::frame(HostKind::bulk, 0, out);
         }(),
         ByeReason::damagedTransfer},
        {"a picture of no transfer", true, HostFrames::frame(HostKind::picture, hostChannel, picture),
         ByeReason::damagedTransfer},
        {"a picture that is no checkpoint", true,
         joined({HostFrames::transfer(7, junk), HostFrames::frame(HostKind::picture, hostChannel, picture)}),
         ByeReason::damagedTransfer},
        {"a sequence that does not rise", true, joined({sequence, sequence}), ByeReason::unreadableData},
        {"a second acceptance", true, HostFrames::accept(), ByeReason::unreadableData},
        {"a host pane bound twice", true, HostFrames::bind(hostChannel + 1, hostPane), ByeReason::unreadableData},
        {"a pane bound before the acceptance", false, HostFrames::bind(hostChannel, hostPane), ByeReason::unreadableData},
    };
    for (const HostileCase& c : cases) {
        SCOPED_TRACE(c.name);
        core = makeCore();
        services.log->writes.clear();
        start();
        if (c.acceptedFirst)
            deliver(acceptedAndBound());
        // Counted after the opening messages, which report states of their own, so the later
        // comparison proves that the bad bytes caused a new report.
        const std::size_t states = listener.states.size();
        for (int time = 0; time < c.times; ++time)
            deliver(c.bytes);
        deliver(HostFrames::bind(hostChannel + 2, {0xAA, 0xAB})); // nothing is read after the fault
        // byeSent gives the last Bye, so a second one with another reason, drawn by the late bind,
        // would show here.
        EXPECT_EQ(byeSent(*services.log), static_cast<std::uint8_t>(c.reason));
        ASSERT_GT(listener.states.size(), states);
        // A fault of the host does not end the session: the state is reconnecting and not failed,
        // and its text is the notice for the same reason that went out in the Bye.
        EXPECT_EQ(lastState(), std::pair(State::reconnecting, std::string(Protocol::Sync::byeNotice(c.reason))));
        EXPECT_EQ(core->channel, nullptr);
    }
}

// The closing reason decides the outcome: after 10 the client tries again and resumes, while 19
// ends in the failed state with a text for the user.
TEST_F(ReceiveTest, TheHostClosingEndsTheSessionOrResumesIt)
{
    const auto closing = [](std::uint8_t reason) {
        return HostFrames::message(HostKind::closing, 0, Protocol::Sync::ClosingMessage {reason, std::nullopt, {}});
    };
    // Set before the first connection so that the retry may go through connectResuming instead of
    // connect.
    core->resumeAllowed = true;
    start();
    deliver(acceptedAndBound());
    deliver(closing(10));
    EXPECT_EQ(lastState().first, State::reconnecting);
    // A host that closes in order broke no rule, so the client sends no Bye back.
    EXPECT_FALSE(byeSent(*services.log));
    // The retry takes its attempt from the script when it asks for a channel, so this has to be
    // queued before the clock moves; an empty script would give it no channel.
    script(ChannelScript {});
    scheduler.advance(1.0);
    // connects() counts plain and resuming attempts together, while labels grows only in
    // connectResuming. Two attempts and one label mean that just the second resumed.
    EXPECT_EQ(services.connects(), 2);
    EXPECT_EQ(services.labels.size(), 1u) << "the second connection resumes";
    deliver(acceptedAndBound());
    EXPECT_EQ(lastState(), std::pair(State::connected, std::string()));

    // A new core keeps the second half apart from the first, whose session is connected again by
    // now.
    core = makeCore();
    start();
    deliver(acceptedAndBound());
    deliver(closing(19));
    EXPECT_EQ(lastState(), std::pair(State::failed, std::string("This workspace is no longer available on the host. "
                                                                  "Choose another workspace, or create a new one.")));
}

// A host that accepts the client and then breaks down inside a frame, each time: the attempts follow
// the backoff as they would for a host not reached at all, not one at once after each breakdown.
TEST_F(ReceiveTest, AHostThatEndsTheLinkInsideAFrameIsRetriedOnTheBackoff)
{
    start();
    std::vector<double> waits;
    for (int attempt = 0; attempt < 10; ++attempt) {
        deliver(acceptedAndBound());
        ASSERT_EQ(lastState().first, State::connected) << attempt;
        const Bytes frame = HostFrames::message(HostKind::closing, 0, Protocol::Sync::ClosingMessage {});
        // Two bytes begin the frame but do not finish it, so the closing message is never read and
        // the end of the link finds the reader in the middle of a frame.
        deliver(Bytes(frame.begin(), frame.begin() + 2));
        services.log->receiver->ended();
        ASSERT_EQ(lastState().first, State::reconnecting) << attempt;
        // The newest delay posted is the wait for the retry. It is read before the clock moves,
        // because running that retry posts more work and adds further delays.
        waits.push_back(scheduler.delays.back());
        script(ChannelScript {});
        scheduler.advance(waits.back());
        // One attempt from start and one for each round so far: after round 0 there are two.
        ASSERT_EQ(services.connects(), attempt + 2);
    }
    // Three waits of one second, then doubling through 2, 4, 8 and 16, then 30 where doubling
    // would give 32. Reaching the connected state in each round does not set the wait back to 1.
    EXPECT_EQ(waits, (std::vector<double> {1, 1, 1, 2, 4, 8, 16, 30, 30, 30}));
    // The last retry has its channel, but no host bytes were delivered to it, so it stays at
    // connecting.
    EXPECT_EQ(lastState(), std::pair(State::connecting, std::string()));
}

// Drives a HostReader straight into a bare connection, with no session or channel around it, and
// checks where each kind of message leaves its content.
TEST(HostReader, FillsTheConnectionFromTheHostsMessages)
{
    ClientConnection connection(testSettings(), testIdentity());
    connection.state = Protocol::Sync::ConnectionState::accepting;
    // These three times are set by hand so that the reads can be seen to clear or move them.
    connection.silentSince = 5;
    connection.probeSentAt = 6;
    connection.awaitingSince = 4;
    Protocol::Sync::HostReader reader;
    Bytes result;
    // The two pieces of call 9 join to the four characters {""}, which must come out as one result
    // and not two.
    Protocol::Sync::encodeResultPiece(result, 9, false, Bytes {'{', '"'});
    Bytes resultEnd;
    Protocol::Sync::encodeResultPiece(resultEnd, 9, true, Bytes {'"', '}'});
    Bytes probe;
    // The answer carries the time 400. It is read at 1000, so the round trip comes to 600.
    Protocol::Sync::WireWriter {&probe}.u64(400);
    const Bytes structure(70000, 0x33);
    // The order is part of the contract: the acceptance comes first, the bind comes before the
    // messages on channel 4, and transfer 11 comes before the structure message that names it.
    const Bytes stream = joined({
        HostFrames::accept(),
        HostFrames::bind(4, hostPane, 20),
        HostFrames::frame(HostKind::notice, 0, Bytes {2, 0xEE}),
        HostFrames::frame(HostKind::resultPiece, 0, result),
        HostFrames::frame(HostKind::resultPiece, 0, resultEnd),
        HostFrames::frame(HostKind::probeAnswer, 0, probe),
        HostFrames::message(HostKind::sequence, 0, Protocol::Sync::SequenceMessage {3, true}),
        HostFrames::transfer(11, structure),
        HostFrames::message(HostKind::structure, 0, Protocol::Sync::StructureMessage {2, 5, 11}),
        HostFrames::message(HostKind::receipt, 4, Protocol::Sync::ReceiptMessage {6, 2, {4, 5}}),
        [] {
            // The same facts travel two ways: on channel 4 for the bound pane, and in a listed
            // message for pane {8, 8}, which has no channel. Each must be found in its own place.
            Protocol::Sync::PaneFacts facts;
            facts.title = "vim";
            Bytes body;
            Protocol::Sync::WireWriter writer {&body};
            Protocol::Sync::writePaneFacts(writer, facts);
            return joined({HostFrames::frame(HostKind::facts, 4, body),
                           HostFrames::message(HostKind::listed, 0, Protocol::Sync::ListedMessage {{8, 8}, facts})});
        }(),
        [] {
            Bytes ended;
            Protocol::Sync::encodeEnded(ended, "exit 0");
            return HostFrames::frame(HostKind::ended, 4, ended);
        }(),
    });
    const std::size_t acceptBytes = HostFrames::accept().size();
    // The first read ends one byte into the bind message. The reader must keep that byte and join
    // it to the second read, or the pane would never be bound. The outcome checked below is that
    // of this first read, which holds the acceptance.
    const auto outcome = reader.read(connection, std::span(stream).first(acceptBytes + 1), 900);
    EXPECT_EQ(connection.awaitingSince, 900u) << "heard, but the input is not answered yet";
    reader.read(connection, std::span(stream).subspan(acceptBytes + 1), 1000);
    EXPECT_FALSE(connection.awaitingSince) << "the receipt answered all input";
    EXPECT_TRUE(outcome.accepted);
    EXPECT_FALSE(outcome.fault);
    EXPECT_FALSE(connection.silentSince);
    EXPECT_FALSE(connection.probeSentAt);
    ASSERT_EQ(connection.hostNotices.size(), 1u);
    EXPECT_EQ(connection.hostNotices[0].kind, 2);
    EXPECT_EQ(connection.hostNotices[0].body, Bytes {0xEE});
    EXPECT_EQ(connection.callResults, std::vector<std::string> {"{\"\"}"});
    EXPECT_EQ(connection.roundTrip, 600u);
    EXPECT_TRUE(connection.ackDue && connection.ackUrgent);
    // Counted from the second read, at 1000, which brought the sequence message; the first read at
    // 900 had none.
    EXPECT_EQ(connection.ackDueSince, 1000u);
    // The structure message {2, 5, 11} files the bytes of transfer 11 under key 2 with revision 5.
    EXPECT_EQ(connection.heldStructures.at(2).revision, 5u);
    EXPECT_EQ(connection.heldStructures.at(2).bytes, structure);
    ASSERT_EQ(connection.panes.size(), 1u);
    EXPECT_EQ(connection.panes[0].history.head, 20u);
    EXPECT_EQ(connection.panes[0].inputReceipt, (std::array<std::uint64_t, 2> {6, 2}));
    EXPECT_EQ(connection.panes[0].inputDiscards, (std::vector<std::uint64_t> {4, 5}));
    EXPECT_EQ(connection.panes[0].endedText, "exit 0");
    ASSERT_TRUE(connection.panes[0].facts);
    EXPECT_EQ(connection.panes[0].facts->title, "vim");
    ASSERT_NE(connection.listedPaneFacts({8, 8}), nullptr);
    EXPECT_EQ(connection.listedPaneFacts({8, 8})->title, "vim");
    // Nothing may be left over: the stream ends on the end of a frame, and the structure message
    // used up the one transfer.
    EXPECT_TRUE(reader.pending.empty());
    EXPECT_TRUE(reader.finished.empty());
}

// Text flavours of each effect the sink was given, by effect number.
class FlavourSink final : public Protocol::Sync::EffectSink {
public:
    void deliver(std::uint32_t, const Protocol::Sync::EffectPacket& packet, const Protocol::Sync::EffectBody& body,
                 std::uint8_t disposition) override
    {
        // Writes an effect as its number, a slash and its disposition, then name=data for each
        // flavour, as in "1/0 text/plain=one". An effect with no clipboard flavours gives just the
        // first part.
        std::string text = std::to_string(packet.effect->number) + "/" + std::to_string(disposition);
        if (body.clipboard && body.clipboard->flavours)
            for (const auto& flavour : body.clipboard->flavours->flavours())
                text += " " + std::string(flavour.name) + "=" + std::string(flavour.data.begin(), flavour.data.end());
        seen.push_back(text);
    }
    std::vector<std::string> seen;
};

// Wraps the payload in layers: effect body, effect view, packet, then a message on channel 4,
// which the test must have bound. Number and pane appear in both view and packet and are kept the
// same. A transfer of 0 stands for a payload that needs none.
Bytes clipboardEffect(std::uint64_t number, std::uint32_t transfer, std::span<const std::uint8_t> payload)
{
    Bytes body, packet;
    Protocol::Sync::encodeClipboardEffectBody(body, 1, transfer, payload);
    Protocol::Sync::EffectView view {hostPane, 0, number, {}, Protocol::Sync::EffectKind::clipboard, 1, body, 0};
    Protocol::Sync::encode(packet, Protocol::Sync::EffectPacket {hostPane, 0, number, 0, view});
    return HostFrames::message(HostKind::effect, 4, Protocol::Sync::EffectMessage {packet, transfer});
}

// The flavour only points into text, which is enough because the payload is encoded before the
// function returns.
Bytes payloadOf(std::string_view name, std::string_view text)
{
    const Protocol::Sync::ClipboardFlavour flavour {name, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}};
    Bytes payload;
    Protocol::Sync::encodeEffectClipboard(payload, std::span(&flavour, 1));
    return payload;
}

// Faces the client kept from an earlier connection go to a host whose face mode takes them as soon as
// it accepts, and later ones follow; a host that does not take them is sent none.
TEST(HostReader, KeptFacesGoOnlyToAHostWhoseFaceModeTakesThem)
{
    for (const std::uint8_t faceMode : {0, 1, 2}) {
        SCOPED_TRACE(faceMode);
        ClientConnection connection(testSettings(), testIdentity());
        connection.state = Protocol::Sync::ConnectionState::accepting;
        auto faces = std::make_unique<OSC::TextSizing::ProportionalFaceFacts>();
        faces->cellAdvance = 640;
        faces->meanLetterAdvance = {600, 600, 640, 640};
        // The connection gets its own copy, so raising faces to 704 later does not alter the 640
        // it kept.
        connection.keptFaces = std::make_unique<OSC::TextSizing::ProportionalFaceFacts>(*faces);
        Protocol::Sync::AcceptMessage accept = HostFrames::sampleAccept();
        accept.faceMode = faceMode;
        Protocol::Sync::HostReader reader;
        // Reading the acceptance is what releases the kept faces; publishing the 704 afterwards
        // tests the direct way.
        reader.read(connection, HostFrames::message(HostKind::accept, 0, accept), 10);
        faces->cellAdvance = 704;
        connection.publishProportionalFaces(*faces);
        std::vector<std::uint32_t> sent;
        // Frames of another kind or payload size are passed over. The first four bytes of a
        // counted payload hold the cell advance, which tells the kept faces from the later ones.
        for (const SentFrame& frame : framesOf(connection.takeStreamOutput()))
            if (frame.kind == Protocol::Sync::FrameKind::ProportionalFaceFacts && frame.payload.size() == 12876)
                sent.push_back(Protocol::Sync::WireReader(frame.payload).u32());
        // Modes 0 and 1 take the faces, the kept 640 ahead of the published 704; mode 2 gets
        // neither.
        const std::vector<std::uint32_t> expected = faceMode < 2 ? std::vector<std::uint32_t> {640, 704}
                                                                 : std::vector<std::uint32_t> {};
        EXPECT_EQ(sent, expected);
    }
}

TEST(HostReader, QueuesEffectsWithTheirPayloadsAndAnswersClipboardRequests)
{
    ClientConnection connection(testSettings(), testIdentity());
    connection.state = Protocol::Sync::ConnectionState::accepting;
    connection.identity.viewerPane = hostPane;
    FlavourSink sink;
    connection.effectSink = &sink;
    Protocol::Sync::HostReader reader;
    const Bytes inlined = payloadOf("text/plain", "one");
    const Bytes carried = payloadOf("text/html", "<b>two</b>");
    const Protocol::Sync::ClipboardRequestMessage request {77, {9, 9, 9}, 1, {"text/plain", "image/png"}};
    Protocol::Sync::AcceptMessage ownerAccept = HostFrames::sampleAccept();
    ownerAccept.role = 1; // the effects of the pane this client views are its own
    // The second effect comes before the transfer that carries its payload, and waits for it.
    reader.read(connection,
                joined({HostFrames::message(HostKind::accept, 0, ownerAccept), HostFrames::bind(4, hostPane),
                        clipboardEffect(1, 0, inlined),
                        clipboardEffect(2, 21, carried), HostFrames::message(HostKind::clipboardRequest, 4, request)}),
                10);
    // Reading only queues the effects; the sink hears of them from tick. The second is held with
    // its payload marked incomplete because transfer 21 has not come.
    ASSERT_EQ(connection.deferredEffects.size(), 2u);
    EXPECT_FALSE(connection.deferredEffects[1].payloadComplete);
    // Delivers effect 1 and leaves effect 2 in the queue, since an incomplete payload must not
    // reach the sink.
    connection.tick(20);
    EXPECT_EQ(sink.seen, std::vector<std::string> {"1/0 text/plain=one"});
    reader.read(connection, HostFrames::transfer(21, carried, 5), 30);
    connection.tick(40);
    EXPECT_EQ(sink.seen, (std::vector<std::string> {"1/0 text/plain=one", "2/0 text/html=<b>two</b>"}));
    // The bytes held for both effects have to be given back once they are delivered, or the count
    // would only grow.
    EXPECT_EQ(connection.deferredBytes, 0u);

    // The request waits for its answer, which goes back as the transfer it named with its tag.
    ASSERT_EQ(connection.clipboardRequests.size(), 1u);
    // Copied, so the checks and the answer do not hang on the entry staying in the queue.
    const ClientConnection::ClipboardRequest asked = connection.clipboardRequests.front();
    EXPECT_EQ(asked.pane, 4u);
    EXPECT_EQ(asked.transfer, 77u);
    EXPECT_EQ(asked.selector, 1);
    EXPECT_EQ(asked.types, request.types);
    ASSERT_TRUE(connection.answerClipboardRequest(asked, inlined));
    std::optional<Protocol::Sync::BulkChunk> chunk;
    // The answer is short enough for one chunk: the chunk kept here is marked last and holds the
    // whole payload.
    for (const SentFrame& sent : framesOf(connection.takeStreamOutput()))
        if (sent.kind == Protocol::Sync::FrameKind::BulkChunk)
            chunk = Protocol::Sync::decodeBulkChunk(sent.payload);
    ASSERT_TRUE(chunk);
    EXPECT_EQ(chunk->transferId, 77u);
    EXPECT_TRUE(chunk->last);
    EXPECT_EQ(chunk->data, inlined);
    EXPECT_EQ(chunk->tag, request.tag);

    // A request naming no transfer, or a selector beyond the twelve, is a broken rule.
    Bytes broken;
    // Transfer 77 is named, so the selector alone is wrong: twelve selectors run from 0 to 11, and
    // 12 is the first beyond them.
    Protocol::Sync::encode(broken, Protocol::Sync::ClipboardRequestMessage {77, {}, 12, {}});
    EXPECT_EQ(reader.read(connection, HostFrames::frame(HostKind::clipboardRequest, 4, broken), 50).fault,
              ByeReason::unreadableData);
}

} // namespace ReceiveTesting

} // namespace RemoteSessionTesting

} // namespace Halcyrune::ProtocolTest
