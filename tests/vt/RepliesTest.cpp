/*
 * Sends replies to a terminal and follows them until the host takes them. A reply is first
 * refused, held by the client, marked as answered elsewhere or accepted; an accepted one goes into
 * a 256-byte inline queue or, when it does not fit or older bytes already wait there, into a
 * growing overflow. Output is taken from the queue first and the overflow second, which keeps
 * replies in order. t.replies() takes out what is pending, so tests also call it to start again
 * from empty.
 */
#include <gtest/gtest.h>

#include "vt/TestTerminal.h"

#include "vt/Replies.h"
#include "vt/Terminal.h"

#include <climits>
#include <string>
#include <vector>

using namespace Halcyrune;
using Halcyrune::Testing::TestTerminal;

namespace {

void send(Terminal& terminal, const std::string& reply, Capability capability = Capability::reportState)
{
    respond(terminal, capability, std::span<const char>(reply.data(), reply.size()));
}

// A client that notes the replies it is offered but claims only text measurements. Returning true
// from holdReply keeps a reply out of the terminal's queue; a reply it declines is noted too and
// still gets queued.
class HoldingMeasurer final : public TextMeasureClient {
public:
    std::int32_t shapeProportionalRun(std::span<const std::uint32_t>, ProportionalRunStyle,
                                      std::span<ProportionalShapedGlyph>) override
    {
        return 0;
    }
    float proportionalCellAdvanceInPixels() override { return 0; }
    bool holdReply(Terminal&, Capability capability, std::span<const char> reply) override
    {
        held.emplace_back(reply.data(), reply.size());
        return capability == Capability::reportTextMeasurement;
    }
    std::vector<std::string> held;
};

} // namespace

TEST(Replies, QueueTakesUpTo256BytesInlineAndLaterRepliesFollowTheOverflowInOrder)
{
    TestTerminal t;
    Terminal& terminal = *t;
    send(terminal, std::string(256, 'a'));
    EXPECT_EQ(terminal.replies.replyQueueLength, 256);
    EXPECT_EQ(terminal.replies.replyOverflow.length, 0);
    t.replies();

    const std::string big(257, 'b');
    send(terminal, big);
    EXPECT_EQ(terminal.replies.replyQueueLength, 0);
    EXPECT_EQ(terminal.replies.replyOverflow.length, 257);
    // Fits the empty inline queue, but must not overtake the overflow.
    send(terminal, "\x1b[c");
    EXPECT_EQ(terminal.replies.replyQueueLength, 0);
    // 257 bytes plus the three of the later reply.
    EXPECT_EQ(terminal.replies.replyOverflow.length, 260);
    EXPECT_EQ(t.replies(), big + "\x1b[c");
    EXPECT_EQ(terminal.replies.replyOverflow.data, nullptr);
    EXPECT_EQ(terminal.replies.replyOverflow.capacity, 0);
}

TEST(Replies, AReplyThatNoLongerFitsTheQueueGoesAfterIt)
{
    TestTerminal t;
    Terminal& terminal = *t;
    send(terminal, std::string(250, 'a'));
    // 250 and 10 bytes would make 260, over the 256 of the queue. The reply goes whole to the
    // overflow instead of being split, so the queue stays at 250.
    send(terminal, "0123456789");
    EXPECT_EQ(terminal.replies.replyQueueLength, 250);
    EXPECT_EQ(t.replies(), std::string(250, 'a') + "0123456789");
}

TEST(Replies, EightBitModeTurnsEscFePairsIntoC1Bytes)
{
    struct Case {
        std::string reply;
        std::string stored;
    };
    // ESC and a byte from 0x40 to 0x5F become that byte plus 0x40: '[' is 0x5B and gives 0x9B,
    // while 'a' is 0x61 and out of range. In ESC ESC [ only the second ESC has a partner. Literals
    // are split where the next letter or digit would be read as part of the hex escape.
    const Case cases[] = {
        {"\x1b[0n", "\x9b" "0n"},
        {"\x1b]4;1;rgb:0/0/0\x1b\\", "\x9d" "4;1;rgb:0/0/0\x9c"},
        {"\x1bP>|x\x1b\\", "\x90>|x\x9c"},
        {"ab\x1b", "ab\x1b"},     // a lone ESC at the end stays
        {"\x1b" "a", "\x1b" "a"}, // ESC a is not an Fe pair
        {"\x1b\x1b[", "\x1b\x9b"},
    };
    for (const Case& c : cases) {
        TestTerminal t;
    Terminal& terminal = *t;
        terminal.replies.eightBitControls = 1;
        send(terminal, c.reply);
        EXPECT_EQ(t.replies(), c.stored) << c.reply;

        ASSERT_TRUE(respondBulk(terminal, Capability::reportState, c.reply));
        EXPECT_EQ(t.replies(), c.stored) << "bulk " << c.reply;
    }
}

TEST(Replies, EightBitBulkReplyConvertsAcrossItsStagingPieces)
{
    TestTerminal t;
    Terminal& terminal = *t;
    terminal.replies.eightBitControls = 1;
    std::string reply;
    std::string expected;
    // 9001 bytes with a pair in each three, so a piece that ends on an ESC must wait for the next
    // piece to decide. The last ESC has no partner and must still come out.
    for (int i = 0; i < 3000; ++i) {
        reply += "x\x1b[";
        expected += "x\x9b";
    }
    reply += "\x1b";
    expected += "\x1b";
    ASSERT_TRUE(respondBulk(terminal, Capability::reportState, reply));
    EXPECT_EQ(t.replies(), expected);
}

TEST(Replies, OverflowHoldsAtMostFourMebibytesAndDropsWholeReplies)
{
    TestTerminal t;
    Terminal& terminal = *t;
    const std::string quarter(1048576, 'q');
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(respondBulk(terminal, Capability::reportState, quarter));
    // Four replies of 1048576 bytes reach the limit exactly. The capacity is one more, for the
    // zero byte kept after the text.
    EXPECT_EQ(terminal.replies.replyOverflow.length, 4194304);
    EXPECT_EQ(terminal.replies.replyOverflow.capacity, 4194305);

    EXPECT_FALSE(respondBulk(terminal, Capability::reportState, "x"));
    send(terminal, "y"); // dropped: it would have to follow the full overflow
    terminal.replies.eightBitControls = 1;
    EXPECT_FALSE(respondBulk(terminal, Capability::reportState, "\x1b[z"));
    EXPECT_EQ(terminal.replies.replyOverflow.length, 4194304);
    EXPECT_EQ(terminal.replies.replyOverflow.data[4194304], '\0');
    EXPECT_EQ(terminal.replies.replyQueueLength, 0);
}

TEST(Replies, EightBitBulkReplyThatDoesNotFitLeavesTheOverflowAsItWas)
{
    TestTerminal t;
    Terminal& terminal = *t;
    // This leaves four bytes of room. The refused reply must leave nothing behind: length and
    // closing zero are where they were.
    ASSERT_TRUE(respondBulk(terminal, Capability::reportState, std::string(4194300, 'a')));
    terminal.replies.eightBitControls = 1;
    // More than one staging piece: the first fits the limit, a later one does not.
    std::string reply(5000, 'b');
    EXPECT_FALSE(respondBulk(terminal, Capability::reportState, reply));
    EXPECT_EQ(terminal.replies.replyOverflow.length, 4194300);
    EXPECT_EQ(terminal.replies.replyOverflow.data[4194300], '\0');
}

TEST(Replies, RefusedHeldAndAnsweredElsewhereRepliesAreNotQueued)
{
    // Declared before the terminal so that it is destroyed after it, since the terminal is given a
    // pointer to it.
    HoldingMeasurer measurer;
    TestTerminal t;
    Terminal& terminal = *t;
    terminal.capabilityOrigin = static_cast<std::uint8_t>(CapabilityOrigin::childProgram);
    EXPECT_EQ(replyDisposition(terminal, Capability::reportChecksum), replyRefused);
    send(terminal, "\x1bP1!~0000\x1b\\", Capability::reportChecksum);
    // True although nothing is queued: a refused or held reply counts as dealt with, and false
    // tells of one that found no room.
    EXPECT_TRUE(respondBulk(terminal, Capability::reportChecksum, "x"));
    EXPECT_EQ(t.replies(), "");
    terminal.capabilityOrigin = static_cast<std::uint8_t>(CapabilityOrigin::trusted);
    send(terminal, "\x1bP1!~0000\x1b\\", Capability::reportChecksum);
    EXPECT_EQ(t.replies(), "\x1bP1!~0000\x1b\\");

    installClient(terminal, &measurer);
    send(terminal, "measured", Capability::reportTextMeasurement);
    EXPECT_TRUE(respondBulk(terminal, Capability::reportTextMeasurement, "measured too"));
    send(terminal, "kept", Capability::reportState);
    EXPECT_EQ(t.replies(), "kept");
    EXPECT_EQ(measurer.held, (std::vector<std::string> {"measured", "measured too", "kept"}));

    terminal.replies.repliesAnsweredElsewhere = 1;
    EXPECT_EQ(replyDisposition(terminal, Capability::reportState), replyAnsweredElsewhere);
    send(terminal, "\x1b[0n");
    EXPECT_TRUE(respondBulk(terminal, Capability::reportState, "\x1b[0n"));
    EXPECT_EQ(t.replies(), "");
    EXPECT_EQ(measurer.held.size(), 3u); // not even offered
}

TEST(Replies, NullOrEmptyTextIsAnEmptyReply)
{
    TestTerminal t;
    Terminal& terminal = *t;
    respond(terminal, Capability::reportState, static_cast<const char*>(nullptr));
    respond(terminal, Capability::reportState, "");
    EXPECT_EQ(terminal.replies.replyQueueLength, 0);
}

TEST(Replies, DrainTakesTheQueueThenTheOverflowAndFreesTheEmptiedOverflow)
{
    TestTerminal t;
    Terminal& terminal = *t;
    send(terminal, "abcd");
    ASSERT_TRUE(respondBulk(terminal, Capability::reportState, "EFGHIJKLMNOPQRSTUVWX"));

    // Ten bytes take the four queued ones and six of the overflow's 20. The 14 left move to the
    // front of the buffer, with the closing zero after them.
    char small[10];
    EXPECT_EQ(drainOutput(&terminal, small), 10);
    EXPECT_EQ(std::string(small, 10), "abcdEFGHIJ");
    EXPECT_EQ(terminal.replies.replyQueueLength, 0);
    EXPECT_EQ(terminal.replies.replyOverflow.length, 14);
    EXPECT_EQ(terminal.replies.replyOverflow.data[14], '\0');

    char large[64];
    EXPECT_EQ(drainOutput(&terminal, large), 14);
    EXPECT_EQ(std::string(large, 14), "KLMNOPQRSTUVWX");
    EXPECT_EQ(terminal.replies.replyOverflow.data, nullptr);
    EXPECT_EQ(terminal.replies.replyOverflow.capacity, 0);

    send(terminal, "abc");
    EXPECT_EQ(drainOutput(nullptr, large), 0);
    EXPECT_EQ(drainOutput(&terminal, std::span<char>()), 0);
    char two[2];
    // A partly drained queue keeps its rest, so "c" is still there for the next call.
    EXPECT_EQ(drainOutput(&terminal, two), 2);
    EXPECT_EQ(t.replies(), "c");
}

TEST(Replies, FlushOffersTwoWholePiecesAndStopsAtARefusal)
{
    // Notes the pieces it accepts and refuses once it holds refuseFrom of them: 0 refuses at once,
    // 1 takes the queue and refuses the overflow. The function is static because flushOutput takes
    // a plain function and passes the sink back as context.
    struct Sink {
        std::vector<std::string> pieces;
        int refuseFrom = 99;
        static bool take(void* context, std::span<const char> bytes)
        {
            auto& sink = *static_cast<Sink*>(context);
            if (static_cast<int>(sink.pieces.size()) >= sink.refuseFrom)
                return false;
            sink.pieces.emplace_back(bytes.data(), bytes.size());
            return true;
        }
    };
    TestTerminal t;
    Terminal& terminal = *t;
    send(terminal, "queue");
    ASSERT_TRUE(respondBulk(terminal, Capability::reportState, "overflow"));

    Sink refusing {{}, 0};
    flushOutput(terminal, Sink::take, &refusing);
    EXPECT_TRUE(refusing.pieces.empty());
    // A refused piece stays pending in full, so a later flush can offer it again.
    EXPECT_EQ(terminal.replies.replyQueueLength, 5);
    EXPECT_EQ(terminal.replies.replyOverflow.length, 8);

    Sink takingOne {{}, 1};
    flushOutput(terminal, Sink::take, &takingOne);
    EXPECT_EQ(takingOne.pieces, (std::vector<std::string> {"queue"}));
    EXPECT_EQ(terminal.replies.replyQueueLength, 0);
    EXPECT_EQ(terminal.replies.replyOverflow.length, 8);

    Sink taking;
    flushOutput(terminal, Sink::take, &taking);
    EXPECT_EQ(taking.pieces, (std::vector<std::string> {"overflow"}));
    EXPECT_EQ(terminal.replies.replyOverflow.data, nullptr);
    // With nothing pending the sink is not called, so the count stays at one.
    flushOutput(terminal, Sink::take, &taking);
    EXPECT_EQ(taking.pieces.size(), 1u);
}

TEST(Replies, OSCRepliesEndAsTheirRequestEnded)
{
    TestTerminal t;
    Terminal& terminal = *t;
    EXPECT_EQ(oscReplyTerminator(terminal), "\x1b\\");
    terminal.replies.oscTerminatedByBell = 1;
    EXPECT_EQ(oscReplyTerminator(terminal), "\x07");
}

TEST(ReplyBuilder, AppendsWithinNinetySixBytesAndRecordsWhatDidNotFit)
{
    struct Case {
        const char* name;
        std::size_t used; // bytes already in the builder
        void (*append)(ReplyBuilder&);
        std::string appended;
        bool overflow;
    };
    const Case cases[] = {
        {"negative", 0, [](ReplyBuilder& b) { b.putDecimal(-5); }, "-5", false},
        {"zero", 0, [](ReplyBuilder& b) { b.putDecimal(0); }, "0", false},
        {"most negative", 0, [](ReplyBuilder& b) { b.putDecimal(INT_MIN); }, "-2147483648", false},
        {"largest", 0, [](ReplyBuilder& b) { b.putDecimal(INT_MAX); }, "2147483647", false},
        {"colour", 0, [](ReplyBuilder& b) { b.putColor(0xffff, 0, 0x8000); }, ";rgb:ffff/0000/8000", false},
        {"hex at 94", 94, [](ReplyBuilder& b) { b.putHex16(0xabcd); }, "ab", true},
        {"decimal cut", 93, [](ReplyBuilder& b) { b.putDecimal(12345); }, "123", true},
        {"decimal when full", 96, [](ReplyBuilder& b) { b.putDecimal(7); }, "", true},
        {"minus fills", 95, [](ReplyBuilder& b) { b.putDecimal(-7); }, "-", true},
        {"literal whole or not", 93, [](ReplyBuilder& b) { b.put("\x1b\\"); b.put("\x1b\\"); }, "\x1b\\", true},
        {"colour prefix needs five", 92, [](ReplyBuilder& b) { b.putColor(1, 2, 3); }, "0001", true},
    };
    for (const Case& c : cases) {
        ReplyBuilder builder;
        for (std::size_t i = 0; i < c.used; ++i)
            builder.put("x");
        c.append(builder);
        ASSERT_LE(builder.length, ReplyBuilder::capacity);
        const std::string text(builder.text().data(), builder.text().size());
        // With all 96 bytes used this starts at the very end of the text, which substr allows and
        // answers with an empty string.
        EXPECT_EQ(text.substr(c.used), c.appended) << c.name;
        EXPECT_EQ(builder.overflow, c.overflow) << c.name;
    }
}
