/*
 * Drives the tmux control-mode client one byte or one buffer at a time and checks what it
 * delivers, which mode it ends in and what it writes back. Most tests go through a small feeder
 * that logs delivered bytes with their pane, so a single string comparison covers decoding,
 * routing and swallowed protocol text. The client keeps its parse state between bytes, which lets
 * the later feeds of a test build on the mode left by the earlier ones. The last two tests put the
 * client inside a whole terminal, where pane output reaches the screen and replies travel back as
 * tmux commands.
 */
#include <gtest/gtest.h>

#include "vt/TestTerminal.h"

#include "platform/Stream.h"
#include "runtime/Services.h"
#include "runtime/TmuxControl.h"
#include "vt/Replies.h"

#include <random>
#include <string>
#include <vector>

using namespace Halcyrune;
using namespace Halcyrune::Protocol::Tmux;
using Halcyrune::Testing::TestTerminal;

namespace {

// What the client hands on, byte by byte, each marked with the pane it belongs to while control
// mode is on ("-" while it is off).
struct Delivered {
    // Must be set before the first byte arrives, because the sink dereferences it to look up the
    // mode and the pane.
    TmuxClient* client = nullptr;
    std::string text;

    static void sink(void* context, std::uint8_t byte)
    {
        // The client hands back the untyped context given to the feed call, so that pointer has to
        // be a Delivered and nothing else.
        auto& self = *static_cast<Delivered*>(context);
        if (isActive(*self.client))
            self.text += std::to_string(self.client->currentPane);
        else
            self.text += '-';
        self.text += ':';
        self.text += static_cast<char>(byte);
        self.text += ' ';
    }
};

// The log points at the client in the same object. A copied or moved feeder would keep pointing at
// the old one, so the tests use it where it was built.
class TmuxFeed {
public:
    TmuxFeed()
    {
        init(client);
        client.enabled = true;
        client.detect = true;
        delivered.client = &client;
    }
    void feed(std::string_view bytes)
    {
        for (char byte : bytes)
            feedInput(client, static_cast<std::uint8_t>(byte), &delivered, Delivered::sink);
    }
    // Emptying the log on each call means an expectation sees just the bytes delivered since the
    // previous take.
    std::string take() { return std::exchange(delivered.text, {}); }

    TmuxClient client;
    Delivered delivered;
};

class RecordingStream final : public PAL::Stream {
public:
    std::int32_t read(std::span<std::uint8_t>) override { return PAL::streamWouldBlock; }
    std::int32_t write(std::span<const std::uint8_t> bytes) override { return writeAll(bytes) == 0 ? static_cast<std::int32_t>(bytes.size()) : -1; }
    // Accepts the whole buffer at once and reports nothing pending, so a flush has no partial
    // write to resume and the text in written is complete when it returns.
    std::int32_t writeAll(std::span<const std::uint8_t> bytes) override
    {
        written.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return 0;
    }
    bool drainPendingWrite() override { return false; }
    bool hasPendingWrite() override { return false; }
    std::uint64_t pendingWriteBytes() override { return 0; }
    std::int32_t lastError() const override { return 0; }

    std::string written;
};

} // namespace

TEST(TmuxControl, DetectionAndPassThrough)
{
    TmuxFeed t;
    // The first two bytes could open the control-mode introducer, and the q rules that out. All
    // four must still come out in order, so a prefix that was held back is not lost.
    t.feed("\x1bPq#");
    EXPECT_EQ(t.take(), "-:\x1b -:P -:q -:# ");
    EXPECT_FALSE(isActive(t.client));
    t.feed("ab\x1bP1000p");
    EXPECT_EQ(t.take(), "-:a -:b ");
    EXPECT_EQ(t.client.mode, Mode::control);
    // ESC backslash ends control mode without being delivered, and the x right after it is
    // ordinary output again.
    t.feed("\x1b\\x");
    EXPECT_EQ(t.client.mode, Mode::inactive);
    EXPECT_EQ(t.take(), "-:x ");

    // "%begin " at a line start starts control mode inside a reply block.
    t.feed("\n%beg\n%begin 5 6 1\nreply\n%end 5 6 1\n");
    // The line %beg is released whole once its newline shows that it is not %begin. The real
    // %begin line, the reply and the %end line deliver nothing.
    EXPECT_EQ(t.take(), "-:\n -:% -:b -:e -:g -:\n ");
    EXPECT_EQ(t.client.mode, Mode::control);
    EXPECT_EQ(t.client.blockDepth, 0);

    // Only both switches detect control mode.
    TmuxFeed off;
    off.client.detect = false;
    off.feed("\x1bP1000p");
    EXPECT_EQ(off.take(), "-:\x1b -:P -:1 -:0 -:0 -:0 -:p ");
}

TEST(TmuxControl, PaneOutput)
{
    TmuxFeed t;
    // On the wire this is a\033b\\c: the octal escape becomes ESC, the doubled backslash becomes
    // one, and the carriage return before the line feed is dropped.
    t.feed("\x1bP1000p%output %3 a\\033b\\\\c\r\n");
    EXPECT_EQ(t.take(), "3:a 3:\x1b 3:b 3:\\ 3:c ");
    // The extended form carries a number and a colon before the payload. Neither may leak into the
    // pane, while the space inside the payload has to stay.
    t.feed("%extended-output %12 120 : hi there\n");
    EXPECT_EQ(t.take(), "12:h 12:i 12:  12:t 12:h 12:e 12:r 12:e ");
    // Escapes broken off, three digits modulo 256, and a lone backslash.
    t.feed("%output %4 \\7x\\777\\q\\\n");
    // Octal 777 is 511, and 511 modulo 256 is 255, hence the \xff. Incomplete or unknown escapes
    // come out literally, backslash included.
    EXPECT_EQ(t.take(), "4:\\ 4:7 4:x 4:\xff 4:\\ 4:q 4:\\ ");
    t.feed("%window-pane-changed @1 %9\n");
    EXPECT_EQ(t.client.currentPane, 9);
    t.feed("%output %77777777 x\n");
    // The oversized pane number is delivered as 16777216, which is 2 to the 24th. It is not
    // wrapped, since 77777777 modulo that value would be 10668913.
    EXPECT_EQ(t.take(), "16777216:x ");
}

TEST(TmuxControl, ReplyBlocksAndLeaving)
{
    TmuxFeed t;
    // A second %begin inside the open block is closed by its own %error, which leaves the outer
    // block open. Only the %end that follows returns the client to control mode.
    t.feed("\x1bP1000p%begin 1 2 1\nsome reply\n%begin 1 3 1\n%error 1 3 1\n");
    EXPECT_EQ(t.client.mode, Mode::replyBlock);
    EXPECT_EQ(t.client.blockDepth, 1);
    t.feed("%end 1 2 1\n");
    EXPECT_EQ(t.client.mode, Mode::control);
    EXPECT_EQ(t.client.blockDepth, 0);

    t.feed("%exit\n");
    EXPECT_EQ(t.client.mode, Mode::inactive);
    EXPECT_TRUE(t.client.exiting);

    t.feed("\x1bP1000p");
    // With this set, %exit no longer ends control mode by itself, and the client stays in it until
    // the stream ends.
    t.client.keepAfterExit = true;
    t.feed("%exit detached\n");
    EXPECT_EQ(t.client.mode, Mode::control);
    endOfStream(t.client);
    EXPECT_EQ(t.client.mode, Mode::inactive);
    EXPECT_TRUE(t.take().empty());
}

TEST(TmuxControl, RunsOfPayloadAtOnce)
{
    TmuxFeed t;
    std::string runs;
    const RunSink run = [](void* context, std::span<const std::uint8_t> bytes) {
        std::string& text = static_cast<Delivered*>(context)->text;
        text += '[';
        text.append(bytes.begin(), bytes.end());
        text += ']';
    };
    const std::string bytes = "\x1bP1000p%output %1 abc\\134def\n";
    feedInputBytes(t.client, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
                   &t.delivered, Delivered::sink, run);
    // Plain stretches arrive through the run sink in brackets, while the decoded \134 (decimal 92,
    // a backslash) goes through the byte sink. Both write to one log, so the comparison also
    // proves their order.
    EXPECT_EQ(t.take(), "[abc]1:\\ [def]");
}

TEST(TmuxControl, KeysAndCommands)
{
    TmuxClient client;
    init(client);
    char output[4096];
    // Outside control mode the keys pass through unchanged. A null client behaves the same way,
    // but two bytes do not fit an output of one, so nothing is written and the result is 0.
    EXPECT_EQ(wrapKeyForPane(&client, 2, std::span<const char>("ls", 2), output), 2u);
    EXPECT_EQ(std::string(output, 2), "ls");
    EXPECT_EQ(wrapKeyForPane(nullptr, 2, std::span<const char>("ls", 2), std::span<char>(output, 1)), 0u);

    client.mode = Mode::control;
    std::size_t length = wrapKeyForPane(&client, 2, std::span<const char>("ls", 2), output);
    EXPECT_EQ(std::string(output, length), "send-keys -t %2 -H 6c 73\n");
    // One command carries at most 256 key bytes, so 300 are split into 256 and 44, each part with
    // its own header and newline.
    const std::string long300(300, 'a');
    length = wrapKeyForPane(&client, 5, long300, output);
    const std::string header = "send-keys -t %5 -H";
    std::string expected = header;
    for (int i = 0; i < 256; ++i)
        expected += " 61";
    expected += '\n';
    expected += header;
    for (int i = 0; i < 44; ++i)
        expected += " 61";
    expected += "\n";
    EXPECT_EQ(std::string(output, length), expected);
    // The two commands need 787 and 151 characters, 938 together. Room for 900 would hold the
    // first, yet the result is 0 and not a partial length.
    EXPECT_EQ(wrapKeyForPane(&client, 5, long300, std::span<char>(output, 900)), 0u);
    EXPECT_EQ(wrapKeyForPane(&client, 5, {}, output), 0u);

    EXPECT_EQ(zoomPane(7), "resize-pane -Z -t %7");
    EXPECT_EQ(splitWindow(3, SplitDirection::horizontal), "split-window -h -t %3");
    EXPECT_EQ(splitWindow(-3, SplitDirection::vertical), "split-window -v -t %-3");
    EXPECT_EQ(selectPane(1), "select-pane -t %1");
    EXPECT_EQ(killPane(12), "kill-pane -t %12");
}

TEST(TmuxControl, ThroughTheTerminal)
{
    TestTerminal t(Runtime::services());
    t->tmuxClient.enabled = true;
    t->tmuxClient.detect = true;
    t.feed("hi\r\n\x1bP1000p%output %1 pane\\015\\012\n%begin 1 1 0\nignored\n%end 1 1 0\n");
    EXPECT_EQ(t.rowText(0), "hi");
    EXPECT_EQ(t.rowText(1), "pane");
    EXPECT_TRUE(isActive(t->tmuxClient));

    // Replies go to tmux as send-keys for the pane.
    t.feed("%output %1 \\033[6n\n");
    RecordingStream stream;
    flushPaneReplies(*t, t->tmuxClient, 1, stream);
    // The cursor report is ESC [ 3 ; 1 R in hex. It names row 3 because hi and pane each ended
    // with a line feed.
    EXPECT_EQ(stream.written, "send-keys -t %1 -H 1b 5b 33 3b 31 52\n");
    // Flushing to the pane must also consume the reply, or the terminal would send it a second
    // time as its own.
    EXPECT_EQ(t.replies(), "");

    // The end of the child's output leaves control mode, and output is the terminal's own again.
    endOfStream(t->tmuxClient);
    t.feed("%output %1 x\n");
    EXPECT_EQ(t.rowText(2), "%output %1 x");
}

// Generated host output with control-mode pieces, through a terminal whose switches are on: nothing
// may crash or read out of bounds whatever the order.
TEST(TmuxControl, GeneratedInputsRunClean)
{
    constexpr std::string_view pieces[] = {
        "\x1bP1000p", "\x1b\\", "%output %", "%extended-output %", "%begin 1 1 0\n", "%end 1 1 0\n",
        "%error 1 1 0\n", "%exit\n", "%window-pane-changed @1 %", "\\", "\\0", "\\03", "\\033", "\n", "\r", " ",
        ":", "%", "99999999999", "\x1b", "\x1b[6n", "\xf0\x9f\x98\x80",
    };
    // The fixed seed makes the 500 inputs the same on each run, so a failure can be reproduced.
    std::mt19937 random(64);
    for (int count = 0; count < 500; ++count) {
        TestTerminal t(Runtime::services(), 6, 20);
        t->tmuxClient.enabled = true;
        t->tmuxClient.detect = random() % 4 != 0;
        std::string input;
        const int length = static_cast<int>(random() % 40);
        for (int i = 0; i < length; ++i) {
            // About half the steps append a protocol piece. The others append one byte, a third of
            // the time any value and otherwise printable ASCII from 0x20 to 0x7E.
            if (random() % 2 == 0)
                input += pieces[random() % std::size(pieces)];
            else
                input += static_cast<char>(random() % 3 == 0 ? random() : 0x20 + random() % 0x5F);
        }
        t.feed(input);
        RecordingStream stream;
        // Flushed whether or not the input left control mode on or a reply waiting, so both cases
        // are exercised.
        flushPaneReplies(*t, t->tmuxClient, 1, stream);
        endOfStream(t->tmuxClient);
        EXPECT_FALSE(isActive(t->tmuxClient));
        EXPECT_LE(t->tmuxClient.lineLength, TmuxClient::lineCapacity);
    }
}
