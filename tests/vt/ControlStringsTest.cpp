/*
 * Covers strings sent inside escape sequences: OSC, DCS, APC, PM and SOS. The parser collects
 * bytes into a buffer up to a limit that depends on the kind of string, and the terminator hands
 * the text to a service, which these tests replace with a log. What happens past the limit
 * differs: OSC and DCS text is cut, while an APC string is dropped whole. Bulk appenders take long
 * runs at once, so the closing tests compare them with byte-by-byte collection, including the
 * exact point of overflow.
 */
#include <gtest/gtest.h>

#include "vt/ControlStrings.h"
#include "vt/Parser.h"
#include "vt/TestTerminal.h"

#include <algorithm>
#include <string>
#include <vector>

using namespace Halcyrune;
using namespace Halcyrune::Testing;
using S = VT::Parser::State;

namespace {

// The list is reached through a static call, so two terminals in one test write to the same one.
std::vector<std::string>& dispatched()
{
    return StringDispatchLog::entries();
}

// Feeds through the parser alone, one byte at a time, as the reference for the bulk appenders.
void feedEachByte(TestTerminal& t, std::string_view bytes)
{
    // Set just for the loop and then put back to 0, not to an earlier value, so the terminal must
    // come in with it at 0.
    t->utf8Mode = 1;
    for (char byte : bytes)
        VT::processByteInner(*t, static_cast<std::uint8_t>(byte), VT::GraphicCapture::Capture);
    t->utf8Mode = 0;
}


} // namespace

TEST(ControlStrings, OSCEndsWithBellOrStringTerminator)
{
    StringDispatchLog log;
    TestTerminal t {log.services()};
    t.feed("\x1b]0;t\x07" "\x1b]0;t\x1b\\" "x");
    // The log marks a string ended by BEL. The second string ends with ESC \, so the flag checked
    // next must be back to 0.
    EXPECT_EQ(dispatched(), (std::vector<std::string> {"osc(bel) 0;t", "osc 0;t"}));
    EXPECT_EQ(t->replies.oscTerminatedByBell, 0);
    EXPECT_EQ(t.rowText(0), "x");
}

TEST(ControlStrings, OSCTextIsCutAtItsLimit)
{
    StringDispatchLog log;
    TestTerminal t {log.services()};
    t.feed("\x1b]2;" + std::string(70000, 'a') + "\x1b\\");
    ASSERT_EQ(dispatched().size(), 1u);
    // The limit counts the "2;" as well: 65536 bytes of text after the log's own four-byte prefix.
    EXPECT_EQ(dispatched()[0].size(), std::string("osc ").size() + 65536);
    EXPECT_EQ(dispatched()[0].substr(0, 7), "osc 2;a");
    // A large buffer goes back to its usual size after the hand-off.
    EXPECT_EQ(t->strings.stringCapacity, Terminal::initialStringCapacity);
}

TEST(ControlStrings, ClipboardOSCArrivesWhole)
{
    StringDispatchLog log;
    TestTerminal t {log.services()};
    // One mebibyte is sixteen times the ordinary limit, so this fails if command 52 is collected
    // under the limit used for titles.
    const std::string payload(1 << 20, 'Q');
    t.feed("\x1b]52;c;" + payload + "\x07");
    ASSERT_EQ(dispatched().size(), 1u);
    EXPECT_EQ(dispatched()[0], "osc(bel) 52;c;" + payload);
}

TEST(ControlStrings, InterruptedOSC)
{
    struct Case {
        const char* name;
        std::string input;
        std::string row;
        bool bold;
    };
    // An ESC that is not followed by a backslash abandons the string but is not lost itself: it
    // opens the bold sequence. SUB leaves its visible symbol, U+2426, and CAN leaves nothing.
    const Case cases[] = {
        {"CAN dispatches nothing", "\x1b]0;abc\x18" "text", "text", false},
        {"SUB dispatches nothing and prints", "\x1b]0;abc\x1a" "t", "\xE2\x90\xA6t", false},
        {"ESC starts a new sequence", "\x1b]0;abc\x1b[1mx", "x", true},
    };
    for (const Case& c : cases) {
        StringDispatchLog log;
        TestTerminal t {log.services()};
        t.feed(c.input);
        EXPECT_TRUE(dispatched().empty()) << c.name;
        EXPECT_EQ(t.rowText(0), c.row) << c.name;
        EXPECT_EQ(t.pen().flags.contains(VT::Attribute::bold), c.bold) << c.name;
        EXPECT_EQ(t->parser.parserState, S::Ground) << c.name;
    }
}

TEST(ControlStrings, LinuxPaletteFormsNeedNoTerminator)
{
    StringDispatchLog log;
    TestTerminal t {log.services()};
    // R is complete in itself, so the "x" prints at once.
    t.feed("\x1b]Rx");
    // P takes exactly seven hex digits, so the BEL after them is an ordinary bell, the single one
    // counted below. In the next line "g" is not a hex digit, so that string is a normal OSC and
    // its BEL merely ends it.
    t.feed("\x1b]P0a0b0c0\x07");
    t.feed("\x1b]Pg0\x07");
    EXPECT_EQ(dispatched(), (std::vector<std::string> {"palette R", "palette P0a0b0c0", "osc(bel) Pg0"}));
    EXPECT_EQ(t.rowText(0), "x");
    EXPECT_EQ(t.bells(), 1);
}

TEST(ControlStrings, MaximumOSCLength)
{
    struct Case {
        const char* text;
        char next;
        std::int32_t limit;
    };
    // The limit is judged from the digits so far plus the next byte: "5" then "2" makes 52 and
    // gets the large one, while "521" does not. Leading zeros are accepted up to eight digits;
    // "00000005" then "2" is a ninth digit and keeps the small limit.
    const Case cases[] = {
        {"52", ';', 67108863}, {"5", '2', 67108863},   {"1337", ';', 67108863}, {"133", '7', 67108863},
        {"521", ';', 65536},   {"0052", ';', 67108863}, {"2", ';', 65536},       {"", '5', 65536},
        {"00000052", '1', 65536}, {"00000005", '2', 65536},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VT::maxOSCBufferBytes(c.text, static_cast<std::uint8_t>(c.next)), c.limit) << c.text << c.next;
}

TEST(ControlStrings, DCSPassesDoubledEscapes)
{
    TestTerminal t;
    t.feed("\x1bPxab\x1b\x1b" "cd\x1b\\");
    // A doubled ESC does not end the string, and both bytes are kept for whoever reads the
    // payload.
    EXPECT_EQ(std::string(t->strings.stringBuffer, static_cast<std::size_t>(t->strings.stringLength)), "xab\x1b\x1b" "cd");
    EXPECT_EQ(t->parser.parserState, S::Ground);
}

TEST(ControlStrings, DCSTextIsCutAtItsLimit)
{
    TestTerminal t;
    // Left without a terminator so that the buffer can be examined while the string is still open.
    t.feed("\x1bPx" + std::string(70000, 'd'));
    EXPECT_EQ(t->strings.stringLength, 65536);
    EXPECT_EQ(t->parser.dcsPayloadOverflow, 1);
}

TEST(ControlStrings, APCOverItsLimitIsDroppedAndTheNextOneWorks)
{
    StringDispatchLog log;
    TestTerminal t {log.services()};
    t.feed("\x1b_");
    // 64 chunks of 1 MiB make 67108864 bytes, exactly the limit and not yet an overflow. The
    // single "x" after them is one too many.
    const std::string chunk(1 << 20, 'G');
    for (int i = 0; i < 64; ++i)
        t.feed(chunk);
    EXPECT_EQ(t->strings.apcOverflow, 0);
    EXPECT_EQ(t->strings.apcBuffer.length, 67108864);
    t.feed("x\x1b\\");
    EXPECT_TRUE(dispatched().empty());
    // The dropped string's memory is released, and the next string starts with a new buffer. An
    // empty APC string is still dispatched.
    EXPECT_EQ(t->strings.apcBuffer.data, nullptr);

    t.feed("\x1b_Ga=q\x1b\\" "\x1b_\x1b\\");
    EXPECT_EQ(dispatched(), (std::vector<std::string> {"apc Ga=q", "apc "}));
}

TEST(ControlStrings, APCBytewiseOverflowMatchesTheLimit)
{
    TestTerminal t;
    t.feed("\x1b_");
    // One byte short of the limit, so the single put of "b" fills the buffer exactly and "c" is
    // the byte that overflows.
    const std::string filler(67108863, 'a');
    VT::appendAPCPayloadRun(*t, reinterpret_cast<const std::uint8_t*>(filler.data()), 0,
                            static_cast<std::int32_t>(filler.size()));
    VT::actAPCPut(*t, 'b');
    EXPECT_EQ(t->strings.apcOverflow, 0);
    EXPECT_EQ(t->strings.apcBuffer.length, 67108864);
    EXPECT_EQ(t->strings.apcBuffer.data[t->strings.apcBuffer.length - 1], 'b');
    // A terminating zero follows the text and is not counted in the length, so the buffer needs
    // one byte more than the limit.
    EXPECT_EQ(t->strings.apcBuffer.data[t->strings.apcBuffer.length], '\0');
    VT::actAPCPut(*t, 'c');
    EXPECT_EQ(t->strings.apcOverflow, 1);
    EXPECT_EQ(t->strings.apcBuffer.length, 0);
}

TEST(ControlStrings, RefusedAPCIsNotDispatched)
{
    StringDispatchLog log;
    // Static so that the lambda can use it without a capture. It is zeroed by hand because it
    // would keep its value if the test ran again in the same process.
    static int chunkResets;
    chunkResets = 0;
    VT::Services gated = log.services();
    gated.apcAllowed = [](const Terminal&, std::uint8_t command) { return command != 'G'; };
    gated.resetKittyChunks = [](Terminal&) { ++chunkResets; };
    TestTerminal t {gated};
    t.feed("\x1b_Gm=1\x1b\\" "\x1b_X\x1b\\");
    EXPECT_EQ(dispatched(), (std::vector<std::string> {"apc X"}));
    // A refused graphics string must not leave earlier chunks waiting for a continuation that will
    // never be accepted.
    EXPECT_EQ(chunkResets, 1);
}

TEST(ControlStrings, PrivacyMessageAndStartOfString)
{
    TestTerminal t;
    // BEL rings inside a privacy message without ending it, so "still" is swallowed too.
    t.feed("\x1b^pm\x07still\x1b\\a");
    EXPECT_EQ(t.bells(), 1);
    t.feed("\x1b^pm\x1b[1mb");
    // Start-of-string is stricter than a privacy message: CAN, SUB and even a bold sequence are
    // swallowed until ESC \, so "not" never prints.
    t.feed("\x1bXsos\x18\x1a\x1b[1mnot\x1b\\c");
    EXPECT_EQ(t.rowText(0), "abc");
    EXPECT_TRUE(t.pen().flags.contains(VT::Attribute::bold));
    EXPECT_EQ(t->lastGraphicKind, RepeatKind::character);
}

TEST(ControlStrings, ControlStringsCancelRepeat)
{
    for (const char* introducer : {"\x1b]0;x\x07", "\x1bPx\x1b\\", "\x1b_x\x1b\\", "\x1b^x\x1b\\", "\x1bXx\x1b\\"}) {
        TestTerminal t;
        // Repeating three times has nothing to repeat, since the string came after the "a".
        t.feed(std::string("a") + introducer + "\x1b[3b");
        EXPECT_EQ(t.rowText(0), "a") << introducer;
        EXPECT_EQ(t->lastGraphicKind, RepeatKind::nothing) << introducer;
    }
}

// The bulk appenders leave what the parser leaves when it takes the same bytes one at a time.
TEST(ControlStrings, BulkAppendersMatchBytewiseCollection)
{
    const std::string big(70000, 'z');
    // The long entries pass the 65536 limit, so truncation is compared as well. The last one has
    // no terminator, which compares a string still being collected.
    const std::string cases[] = {
        "\x1b]0;title\x07",
        "\x1b]2;" + big + "\x1b\\",
        "\x1b]52;c;" + big + big + "\x07",
        "\x1b]1337;" + big + "\x07",
        "\x1b]0;ab\x1b]0;cd\x07",
        "\x1b]0;ab\x18" "xy",
        "\x1bPx" + big + "\x1b\\",
        "\x1bPxab\x07" "cd\x1b\x1b" "ef\x1b\\",
        "\x1b_Gabc\x1b\\",
        "\x1b_" + big + "\x1b" "c",
        "\x1b]0;" + big,
    };
    for (const std::string& input : cases) {
        StringDispatchLog log;
        TestTerminal bulk {log.services()};
        bulk.feed(input);
        // Copied before clearing, because the second terminal logs to the same list.
        const std::vector<std::string> bulkDispatched = dispatched();
        dispatched().clear();
        TestTerminal single {log.services()};
        feedEachByte(single, input);
        // Just the start of the input, to keep a failure message from printing 70000 characters.
        const std::string label = input.substr(0, 12);
        EXPECT_EQ(bulkDispatched, dispatched()) << label;
        EXPECT_EQ(bulk->parser.parserState, single->parser.parserState) << label;
        EXPECT_EQ(bulk->strings.stringLength, single->strings.stringLength) << label;
        EXPECT_EQ(std::string_view(bulk->strings.stringBuffer, static_cast<std::size_t>(bulk->strings.stringLength)),
                  std::string_view(single->strings.stringBuffer, static_cast<std::size_t>(single->strings.stringLength)))
            << label;
        EXPECT_EQ(bulk->parser.dcsPayloadOverflow, single->parser.dcsPayloadOverflow) << label;
        EXPECT_EQ(bulk->strings.apcBuffer.length, single->strings.apcBuffer.length) << label;
        EXPECT_EQ(bulk->strings.apcOverflow, single->strings.apcOverflow) << label;
        EXPECT_EQ(bulk.rowText(0), single.rowText(0)) << label;
    }
}

TEST(ControlStrings, SixelPayloadStopsAtSixteenMebibytes)
{
    // Stops eight bytes short of the limit, so of the 16 tail bytes eight fit and eight are
    // dropped.
    const std::string filler(16777216 - 8, '~');
    const std::string tail(16, '?');
    const auto bytes = [](const std::string& text) { return reinterpret_cast<const std::uint8_t*>(text.data()); };
    TestTerminal bulk;
    TestTerminal single;
    // The parser is put into the payload state by hand, so no introducer is needed and both
    // terminals start alike.
    for (TestTerminal* t : {&bulk, &single}) {
        (*t)->parser.parserState = S::DCSPayload;
        (*t)->parser.dcsToSixelBuffer = 1;
        VT::appendDCSPayloadRun(**t, bytes(filler), 0, static_cast<std::int32_t>(filler.size()));
    }
    // The result counts bytes consumed, not stored: all 16 are taken from the input although half
    // are discarded, so the caller moves past them.
    EXPECT_EQ(VT::appendDCSPayloadRun(*bulk, bytes(tail), 0, 16), 16);
    for (char byte : tail)
        VT::actDCSPayloadPut(*single, static_cast<std::uint8_t>(byte));
    for (TestTerminal* t : {&bulk, &single}) {
        EXPECT_EQ((*t)->strings.sixelPayloadLength, 16777216);
        EXPECT_EQ((*t)->strings.sixelPayloadOverflow, 1);
        EXPECT_EQ((*t)->strings.sixelPayload[16777215], '?');
    }
}
