/*
 * Drives the sending half of a ClientConnection by setting its public state directly, calling it,
 * and decoding the frames it then gives up. Raw, key and pointer input and paste aborts become
 * frames as soon as they are accepted, while a paste only joins outgoingPastes and is cut into
 * pieces as output is taken. Clipboard replies are likewise drawn from their slots one chunk per
 * take. Taking output therefore moves the work forward, so how often and when a test calls take()
 * is part of what it checks.
 */
#include <gtest/gtest.h>

#include "ConnectionFixtures.h"

// Numbered input, pastes in pieces and clipboard replies in chunks, as the frames a connection puts out.

namespace Halcyrune::ProtocolTest {
namespace {

using namespace Protocol::Sync;

// The reader moves on with each read, so the three leading fields have to be read in wire order
// even though their values are dropped here.
std::string pieceOf(const SentFrame& frame)
{
    // number, offset, last, then the piece as a text
    WireReader reader(frame.payload);
    reader.u64();
    reader.u64();
    reader.u8();
    return std::string(reader.utf8(0x10000));
}

// Two eight-byte numbers fill bytes 0 to 15, which puts the flag at 16. A payload too short to
// hold it makes at() throw, so the test fails instead of reading past the end.
bool isLastPiece(const SentFrame& frame) { return frame.payload.at(16) == 1; }

TEST_F(ConnectionTest, NumberedInputChecksEachKindBeforeFramingIt)
{
    open();
    // Lowered from the fixture's 0x1000000 so that short strings can reach both sides of the
    // limit: 1000 bytes pass and 1001 do not.
    connection->hostParameters->pasteByteLimit = 1000;
    // Only the number of entries matters to these cases, so the entries themselves keep their
    // default values.
    const auto keys = [](std::size_t n) { return KeyInput {std::vector<KeyEntry>(n)}; };
    const auto pointer = [](std::size_t n) { return PointerInput {std::vector<PointerEntry>(n)}; };
    struct Case {
        const char* name;
        std::uint32_t pane;
        std::uint64_t number;
        NumberedInput input;
        bool accepted;
    };
    // The cases share one connection. Focus is refused even with a bound pane and a usable number.
    // The paste check follows the shape of UTF-8 only: E2 82 lacks its third byte, 80 cannot start
    // a character and F8 is no lead, but C0 80 has a lead with its one continuation and passes
    // although it is overlong.
    const Case cases[] = {
        {"raw", 5, 1, RawInput {{0x61}}, true},
        {"raw numbered 0", 5, 0, RawInput {{0x61}}, false},
        {"empty raw", 5, 2, RawInput {}, false},
        {"raw to an unbound pane", 6, 2, RawInput {{0x61}}, false},
        {"64 keys", 5, 3, keys(64), true},
        {"65 keys", 5, 4, keys(65), false},
        {"no keys", 5, 4, keys(0), false},
        {"keys numbered 0", 5, 0, keys(1), false},
        {"64 pointer events", 5, 5, pointer(64), true},
        {"65 pointer events", 5, 6, pointer(65), false},
        {"no pointer events", 5, 6, pointer(0), false},
        {"pointer numbered 0", 5, 0, pointer(1), false},
        {"focus", 5, 6, FocusInput {true}, false},
        {"focus numbered 0", 5, 0, FocusInput {true}, false},
        {"paste numbered 0", 5, 0, PasteInput {"x", 0, true}, false},
        {"a paste at the host's limit", 5, 7, PasteInput {std::string(1000, 'p'), 0, true}, true},
        {"a byte over the host's limit", 5, 8, PasteInput {std::string(1001, 'p'), 0, true}, false},
        {"offset 5", 5, 8, PasteInput {"x", 5, true}, false},
        {"incomplete", 5, 8, PasteInput {"x", 0, false}, false},
        {"ending inside a sequence", 5, 8, PasteInput {"a\xE2\x82", 0, true}, false},
        {"a continuation for a lead", 5, 8, PasteInput {"\x80", 0, true}, false},
        {"lead 0xF8", 5, 8, PasteInput {"\xF8\x80\x80\x80", 0, true}, false},
        {"an overlong form passes", 5, 8, PasteInput {"\xC0\x80", 0, true}, true},
        {"an empty paste", 5, 9, PasteInput {"", 0, true}, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(connection->sendNumbered(c.pane, c.number, c.input), c.accepted) << c.name;
        const bool queued = c.accepted && std::holds_alternative<PasteInput>(c.input);
        EXPECT_EQ(connection->outgoingPastes.size(), queued ? 1u : 0u) << c.name;
        // Cleared before the take, which would otherwise send the paste's first piece and break
        // the count of zero frames expected for a queued paste.
        connection->outgoingPastes.clear();
        const auto frames = take();
        const bool framed = c.accepted && !queued;
        ASSERT_EQ(frames.size(), framed ? 1u : 0u) << c.name;
        if (framed) {
            EXPECT_EQ(frames[0].channel, c.pane);
            EXPECT_EQ(WireReader(frames[0].payload).u64(), c.number) << c.name << ": the number leads the body";
        }
    }

    // With the host's limit out of the way, the connection's own ceiling of 0x1000000 bytes
    // decides, so the smaller of the two limits applies.
    connection->hostParameters->pasteByteLimit = 0xFFFFFFFF;
    PasteInput whole {std::string(0x1000001, 'p'), 0, true};
    EXPECT_FALSE(connection->sendNumbered(5, 20, whole)) << "one byte over 16 MiB";
    // Brings the text from 16,777,217 bytes to exactly 16,777,216. Number 20 can be used again
    // because the refused call sent nothing.
    whole.text.pop_back();
    EXPECT_TRUE(connection->sendNumbered(5, 20, whole)) << "16 MiB under a larger host limit";
    connection->outgoingPastes.clear();
    connection->hostParameters->acceptsPastes = false;
    EXPECT_FALSE(connection->sendNumbered(5, 20, PasteInput {"a", 0, true})) << "the host takes no pastes";
    connection->state = ConnectionState::closed;
    EXPECT_FALSE(connection->sendNumbered(5, 20, RawInput {{0x61}})) << "not open";
    EXPECT_FALSE(connection->sendPasteAbort(5, 20)) << "not open";
}

TEST_F(ConnectionTest, InputNumbersOnlyGrowAndAbortsLeaveQueuedPastes)
{
    open();
    EXPECT_TRUE(connection->sendNumbered(5, 9, RawInput {{0x61}}));
    EXPECT_TRUE(connection->sendNumbered(5, 7, RawInput {{0x62}}));
    // Number 9 moved the next number to 10, and the later 7 was sent but did not pull it back.
    EXPECT_EQ(connection->paneFor(5)->nextInputNumber, 10u);
    connection->hostParameters->pasteWindow = 1; // the paste stays queued after its first piece
    EXPECT_TRUE(connection->sendNumbered(9, 30, PasteInput {std::string(9000, 'x'), 0, true}));
    // The abort names a paste already queued. It neither removes that paste nor needs a number of
    // its own, so the next number stays one past 30.
    EXPECT_TRUE(connection->sendPasteAbort(9, 30));
    EXPECT_FALSE(connection->sendPasteAbort(9, 0));
    EXPECT_EQ(connection->paneFor(9)->nextInputNumber, 31u);
    // The abort comes before the paste's first piece, although the paste was queued earlier: the
    // abort is framed by its call, the piece only by this take. The piece carries 8192 of the 9000
    // bytes, and the other 808 wait for the window.
    const auto frames = take();
    ASSERT_EQ(frames.size(), 4u);
    // The number is eight bytes with the lowest first, so 9 starts with 09, and 30 starts with 1E
    // in the abort below.
    EXPECT_EQ(hexOf(frames[0].payload), "09 00 00 00 00 00 00 00 01 61");
    EXPECT_EQ(frames[2].kind, FrameKind::PasteAbort);
    EXPECT_EQ(hexOf(frames[2].payload), "1E 00 00 00 00 00 00 00");
    EXPECT_EQ(frames[3].kind, FrameKind::Paste);
    EXPECT_EQ(connection->outgoingPastes.size(), 1u) << "the aborted paste stays queued";

    connection->paneFor(5)->inputDiscards = {4, 6};
    // Taking the discards also empties the list, so each is reported once. A channel with no pane
    // gives an empty list, not a failure.
    EXPECT_EQ(connection->takeInputDiscards(5), (std::vector<std::uint64_t> {4, 6}));
    EXPECT_TRUE(connection->takeInputDiscards(5).empty());
    EXPECT_TRUE(connection->takeInputDiscards(77).empty());
}

TEST_F(ConnectionTest, PastesGoOutOnePieceAtATimeOnCharacterBoundaries)
{
    open();
    struct Case {
        const char* name;
        // The host's limit is brought into the range 4 to 8192. Four bytes is the longest UTF-8
        // character, so at any allowed limit a whole character fits in a piece.
        std::uint32_t pieceLimit;
        std::string text;
        std::vector<std::size_t> pieces;
    };
    // The literal is split because a hex escape runs on through every hex digit after it, and
    // would swallow the c, d, e and f. At limit 4 a cut at byte 4 would fall inside the character
    // at 2 to 4, so the first piece stops at 2. The character plus c, then defg, then h follow,
    // which gives 2, 4, 4 and 1.
    const std::string euros = "ab" + std::string("\xE2\x82\xAC") + "cdefgh"; // a three-byte character at 2
    const Case cases[] = {
        {"20,000 ASCII bytes", 8192, std::string(20000, 'a'), {8192, 8192, 3616}},
        {"limit 0", 0, std::string(10, 'a'), {4, 4, 2}},
        {"limit 1", 1, std::string(10, 'a'), {4, 4, 2}},
        {"limit 4", 4, std::string(10, 'a'), {4, 4, 2}},
        {"limit 5", 5, std::string(10, 'a'), {5, 5}},
        {"limit 100,000", 100000, std::string(20000, 'a'), {8192, 8192, 3616}},
        {"a character kept whole", 4, euros, {2, 4, 4, 1}},
        {"an empty paste", 8192, "", {0}},
    };
    std::uint64_t number = 1;
    for (const Case& c : cases) {
        connection->hostParameters->pastePieceLimit = c.pieceLimit;
        ASSERT_TRUE(connection->sendNumbered(5, number, PasteInput {c.text, 0, true})) << c.name;
        std::string joined;
        for (std::size_t i = 0; i < c.pieces.size(); ++i) {
            const auto frames = take();
            ASSERT_EQ(frames.size(), 1u) << c.name << ": one piece per take";
            EXPECT_EQ(frames[0].kind, FrameKind::Paste);
            EXPECT_EQ(WireReader(frames[0].payload).u64(), number);
            const std::string piece = pieceOf(frames[0]);
            EXPECT_EQ(piece.size(), c.pieces[i]) << c.name << " piece " << i;
            // The flag belongs to the final piece alone. An empty paste still sends one piece,
            // with no text and the flag set, so the host sees it end.
            EXPECT_EQ(isLastPiece(frames[0]), i + 1 == c.pieces.size()) << c.name << " piece " << i;
            joined += piece;
        }
        EXPECT_EQ(joined, c.text) << c.name;
        // A paste leaves the queue once its last piece is out, without waiting for an
        // acknowledgement.
        EXPECT_TRUE(connection->outgoingPastes.empty()) << c.name;
        ++number;
    }
}

TEST_F(ConnectionTest, APasteWindowHoldsBackOnlyThePasteThatFilledIt)
{
    open();
    connection->hostParameters->pastePieceLimit = 100;
    connection->hostParameters->pasteWindow = 100;
    ASSERT_TRUE(connection->sendNumbered(5, 1, PasteInput {std::string(300, 'a'), 0, true}));
    ASSERT_TRUE(connection->sendNumbered(9, 2, PasteInput {std::string(50, 'b'), 0, true}));
    EXPECT_EQ(take().at(0).channel, 5u);
    EXPECT_EQ(take().at(0).channel, 9u) << "100 bytes in flight: the next paste goes ahead";
    EXPECT_TRUE(take().empty());
    // The front is channel 5's paste, since the 50-byte one finished in a single piece. The window
    // is tested before a piece is cut, not against its size: 99 in flight is below 100, so a full
    // 100 bytes go out and 199 are then in flight.
    connection->outgoingPastes.front().acknowledged = 1;
    EXPECT_EQ(pieceOf(take().at(0)).size(), 100u) << "99 in flight";
    // Only 200 bytes were sent by now. The excess must count as nothing in flight, not as a
    // negative amount that could hold the paste back.
    connection->outgoingPastes.front().acknowledged = 1000;
    EXPECT_EQ(take().size(), 1u) << "an acknowledgement beyond what was sent";

    connection->hostParameters->pasteWindow = 0;
    ASSERT_TRUE(connection->sendNumbered(5, 3, PasteInput {std::string(300, 'a'), 0, true}));
    // open() binds channel 5 first, so the first pane is the one this paste belongs to.
    connection->panes.erase(connection->panes.begin()); // unbind channel 5
    EXPECT_TRUE(take().empty());
    EXPECT_TRUE(connection->outgoingPastes.empty()) << "pastes of an unbound pane are dropped";
}

TEST_F(ConnectionTest, ClipboardRepliesGoOutInChunksWithTheTagOnTheLast)
{
    open();
    // The data and tag use different bytes, so the last byte of a payload shows whether the tag
    // was written.
    const auto fill = [&](std::size_t slot, std::uint32_t pane, std::size_t size, std::uint32_t transfer) {
        auto& reply = connection->clipboardReplies[slot].emplace();
        reply.pane = pane;
        reply.data = Bytes(size, 0x2A);
        reply.transfer = transfer;
        reply.tag.fill(0x7E);
        reply.ready = true;
    };
    fill(1, 6, 10, 3); // its pane is not bound
    // One byte more than a chunk holds, so the reply needs a second chunk, numbered 1, for a
    // single byte.
    fill(2, 5, 65487, 4);
    // A reply ready to send makes the next tick due at once.
    EXPECT_EQ(connection->nextTickMicroseconds(), 0u);
    auto frames = take();
    EXPECT_FALSE(connection->clipboardReplies[1]) << "released for its unbound pane";
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].kind, FrameKind::BulkChunk);
    BulkChunk first {4, 0, false, Bytes(65486, 0x2A), {}, std::nullopt};
    EXPECT_EQ(frames[0].payload, encoded(first));
    frames = take();
    ASSERT_EQ(frames.size(), 1u);
    BulkChunk last {4, 1, true, Bytes(1, 0x2A), {}, std::nullopt};
    last.tag.fill(0x7E);
    EXPECT_EQ(frames[0].payload, encoded(last));
    EXPECT_FALSE(connection->clipboardReplies[2]);

    fill(0, 5, 65486, 8);
    frames = take();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].payload.back(), 0x7E) << "exactly one chunk's worth is one last chunk";
    // Transfer 0 keeps a ready reply in its slot. The next tick must then not be 0, or a caller
    // would keep waking with nothing to send.
    fill(0, 5, 10, 0);
    EXPECT_TRUE(take().empty()) << "no transfer yet";
    EXPECT_NE(connection->nextTickMicroseconds(), 0u);
    // Abandoning drops the reply still waiting for its transfer along with the connection.
    connection->abandon();
    EXPECT_FALSE(connection->clipboardReplies[0]);
    EXPECT_EQ(connection->state, ConnectionState::closed);
}

} // namespace
} // namespace Halcyrune::ProtocolTest
