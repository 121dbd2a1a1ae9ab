#include <gtest/gtest.h>

#include "vt/BytePipelineDetail.h"
#include "vt/TestTerminal.h"

#include <cstdio>
#include <random>
#include <string>

using namespace Halcyrune;
using namespace Halcyrune::Testing;
using Unicode::Encoding;

namespace {

void useEncoding(TestTerminal& t, Encoding encoding)
{
    Unicode::encReset(t->inputDecoder, encoding);
}

// What a stream written to the log held, read back before the terminal closes it.
std::string logged(std::FILE* log)
{
    std::fflush(log);
    std::rewind(log);
    std::string text;
    char buffer[256];
    for (std::size_t count; (count = std::fread(buffer, 1, sizeof buffer, log)) > 0;)
        text.append(buffer, count);
    return text;
}

} // namespace

// Stopping where synchronized output ends ----------------------------------------------------------

TEST(SyncClear, StopsJustAfterTheFinalByteThatEndsSynchronizedOutput)
{
    const std::string stream = "\x1b[?2026htext\x1b[?2026lmore";
    TestTerminal t;
    bool cleared = false;
    const std::int32_t consumed = VT::processBytesUpToSyncClear(t.terminal.get(), stream, &cleared);
    EXPECT_EQ(consumed, static_cast<std::int32_t>(stream.find('l') + 1));
    EXPECT_TRUE(cleared);
    EXPECT_EQ(t.rowText(0), "text");

    // The caller hands the rest over later.
    EXPECT_EQ(VT::processBytesUpToSyncClear(t.terminal.get(), std::string_view(stream).substr(consumed), &cleared), 4);
    EXPECT_FALSE(cleared);
    EXPECT_EQ(t.rowText(0), "textmore");
}

TEST(SyncClear, FindsTheEndAcrossCallsAndInEveryInputEncoding)
{
    for (Encoding encoding : {Encoding::UTF8, Encoding::Latin1, Encoding::ShiftJIS}) {
        TestTerminal t;
        useEncoding(t, encoding);
        bool cleared = true;
        EXPECT_EQ(VT::processBytesUpToSyncClear(t.terminal.get(), "\x1b[?2026habc", &cleared), 11);
        EXPECT_FALSE(cleared);
        EXPECT_EQ(VT::processBytesUpToSyncClear(t.terminal.get(), "de\x1b[?20", &cleared), 7);
        EXPECT_EQ(VT::processBytesUpToSyncClear(t.terminal.get(), "26lfg", &cleared), 3);
        EXPECT_TRUE(cleared) << static_cast<int>(encoding);
        EXPECT_EQ(t.rowText(0), "abcde");
    }
}

TEST(SyncClear, StopsForWaitingRepliesAfterTheNextSequence)
{
    TestTerminal t;
    std::string requests;
    for (int i = 0; i < 30; ++i)
        requests += "\x1b[6n";
    t.feed(requests);
    ASSERT_GE(t->replies.replyQueueLength, 128);
    bool cleared = true;
    // Printed text is not a place to stop; the report request is.
    EXPECT_EQ(VT::processBytesUpToSyncClear(t.terminal.get(), "abc\x1b[6nxyz", &cleared), 7);
    EXPECT_FALSE(cleared);
    EXPECT_EQ(t.rowText(0), "abc");
}

// Placements, colours and words of a redraw go on one after another in the fast paths; the
// sequence that ends synchronized output, or the first one dispatched while replies wait, still
// stops the read right after it.
TEST(SyncClear, StopsInsideARedrawRightAfterTheSequenceThatStops)
{
    struct Case {
        const char* name;
        std::string stream;
        std::string stopsAfter;
        bool repliesWaiting;
        std::string firstRow;
    };
    const Case cases[] = {
        {"synchronized output ends", "\x1b[?2026h\x1b[1;1Hab\x1b[31mcd\x1b[?2026l\x1b[2;1Hxy\x1b[32mzz", "\x1b[?2026l", false,
         "abcd"},
        {"replies wait", "\x1b[1;1Hab\x1b[2;1H\x1b[31mcd\x1b[6n\x1b[2;1Hxy\x1b[32mzz", "\x1b[31m", true, "ab"},
    };
    for (const Case& c : cases) {
        TestTerminal t;
        if (c.repliesWaiting) {
            for (int i = 0; i < 30; ++i)
                t.feed("\x1b[6n");
        }
        bool cleared = false;
        const std::int32_t consumed = VT::processBytesUpToSyncClear(t.terminal.get(), c.stream, &cleared);
        EXPECT_EQ(consumed, static_cast<std::int32_t>(c.stream.find(c.stopsAfter) + c.stopsAfter.size())) << c.name;
        EXPECT_EQ(cleared, !c.repliesWaiting) << c.name;
        EXPECT_EQ(t.rowText(0), c.firstRow) << c.name;
        EXPECT_EQ(t.rowText(1), "") << c.name;
    }
}

TEST(SyncClear, NullTerminalConsumesNothingAndLogsOnlyWhatWasConsumed)
{
    bool cleared = true;
    EXPECT_EQ(VT::processBytesUpToSyncClear(nullptr, "abc", &cleared), 0);
    EXPECT_FALSE(cleared);
    VT::processBytes(nullptr, "abc");

    TestTerminal t;
    std::FILE* log = std::tmpfile();
    ASSERT_NE(log, nullptr);
    t->logStream.reset(log);
    t->logAlways = 1;
    VT::processBytesUpToSyncClear(t.terminal.get(), "\x1b[?2026hx\x1b[?2026lrest", nullptr);
    EXPECT_EQ(logged(log), "\x1b[?2026hx\x1b[?2026l");
}

// Legacy input encodings ---------------------------------------------------------------------------

TEST(LegacyInput, LogReceivesTheRawBytesBeforeConversion)
{
    TestTerminal t;
    std::FILE* log = std::tmpfile();
    ASSERT_NE(log, nullptr);
    t->logStream.reset(log);
    t->logAlways = 1;
    useEncoding(t, Encoding::Latin1);
    t.feed("caf\xe9");
    EXPECT_EQ(logged(log), "caf\xe9");
    EXPECT_EQ(t.rowText(0), "caf\xc3\xa9");
}

TEST(LegacyInput, CodingSystemSwitchesInTheMiddleOfASpan)
{
    TestTerminal t;
    t.feed("\xc3\xa9\x1b%@\xe9\x9b"
           "1m\xe9\x1b%G\xc3\xa9");
    EXPECT_EQ(t.rowText(0), utf8(U"\u00E9\u00E9\u00E9\u00E9"));
    EXPECT_TRUE(t.pen().flags.contains(VT::Attribute::bold));
    EXPECT_EQ(t->inputDecoder.encoding, Encoding::UTF8);
}

TEST(LegacyInput, ChunksLeaveWhatSingleBytesLeave)
{
    // Text of each encoding with sequences, strings and controls, fed whole and byte by byte.
    struct Case {
        Encoding encoding;
        std::string text;
    };
    const Case cases[] = {
        {Encoding::Latin1, "abc\xe9\xe8 \x1b[1m\xfc\x9b" "4m\xe0\x9d" "0;t\xe9\x9c" "x\r\n\x0e\xe9\x0f\x1b(0lqk\x1b(B"},
        {Encoding::Windows1252, "\x80 \x93q\x94 \x96 \x1b]0;\x9c\x07\x9b\xe9\r\n"},
        {Encoding::ShiftJIS, "\x82\xa0\x82\xa2\x93\xfa\x96\x7b\x8c\xea \x1b[31m\x83\x65\x83\x58\x83\x67\x1b]0;\x82\xa0\x9c"},
        {Encoding::EUCJP, "\xa4\xa2\xa4\xa4\xc6\xfc\xcb\xdc\xb8\xec\x1b[1m\x8e\xb1\xa4"},
        {Encoding::GB18030, "\xc4\xe3\xba\xc3\x81\x30\x81\x30 \x1bP$qm\x1b\\\xd6\xd0"},
        {Encoding::Big5, "\xa4\xa4\xa4\xe5\x1b[2J\xa7\x41\xa6\x6e"},
        {Encoding::CP949, "\xc7\xd1\xb1\xdb\x1b[3m\xb0\xa1"},
    };
    std::mt19937 random(7);
    for (const Case& c : cases) {
        std::string stream;
        for (int i = 0; i < 60; ++i)
            stream += c.text;
        TestTerminal whole(10, 37);
        TestTerminal split(10, 37);
        TestTerminal single(10, 37);
        for (TestTerminal* t : {&whole, &split, &single})
            useEncoding(*t, c.encoding);
        whole.feed(stream);
        for (std::size_t at = 0; at < stream.size();) {
            const std::size_t length = std::min<std::size_t>(1 + random() % 1500, stream.size() - at);
            split.feed(stream.substr(at, length));
            at += length;
        }
        single.feedBytewise(stream);
        const std::string expected = terminalStateText(*single);
        EXPECT_EQ(firstStateDifference(expected, terminalStateText(*whole)), "") << static_cast<int>(c.encoding);
        EXPECT_EQ(firstStateDifference(expected, terminalStateText(*split)), "") << static_cast<int>(c.encoding);
    }
}

TEST(LegacyInput, StringTerminatorByteEndsAStringOnlyBetweenCharacters)
{
    // In these encodings 0x9C is also a trail byte: after a lead byte it belongs to the character.
    for (Encoding encoding : {Encoding::ShiftJIS, Encoding::GB18030, Encoding::Big5}) {
        StringDispatchLog strings;
        TestTerminal t {strings.services()};
        useEncoding(t, encoding);
        t.feed("\x1b]0;ab\x9c");
        t.feed("\x1b]0;c\x81\x9c"
               "d\x07");
        ASSERT_EQ(strings.entries().size(), 2u) << static_cast<int>(encoding);
        EXPECT_EQ(strings.entries()[0], "osc 0;ab");
        EXPECT_EQ(strings.entries()[1].rfind("osc(bel) 0;c", 0), 0u) << strings.entries()[1];
        EXPECT_EQ(strings.entries()[1].back(), 'd');
    }
}

TEST(LegacyInput, Windows1252PrintsTheBytesOtherSetsUseForControls)
{
    StringDispatchLog strings;
    TestTerminal t {strings.services()};
    useEncoding(t, Encoding::Windows1252);
    t.feed("\x80\x93x\x94\x96\x9b"
           "1m\x1b]0;a\x9c"
           "b\x07");
    EXPECT_EQ(t.rowText(0), utf8(U"\u20AC\u201Cx\u201D\u2013\u203A1m"));
    EXPECT_FALSE(t.pen().flags.contains(VT::Attribute::bold));
    ASSERT_EQ(strings.entries().size(), 1u);
    EXPECT_EQ(strings.entries()[0], "osc(bel) 0;a" + utf8(U"\u0153") + "b");

    // So does KOI8-R: its frames, shades and degree sign sit there (DCS, CSI and ST elsewhere).
    TestTerminal koi8 {strings.services()};
    useEncoding(koi8, Encoding::KOI8R);
    koi8.feed("\x80\x90\x9b"
              "1m\x9c\x81");
    EXPECT_EQ(koi8.rowText(0), utf8(U"\u2500\u2591\u23211m\u00B0\u2502"));
    EXPECT_FALSE(koi8->activeScreen()->pen.flags.contains(VT::Attribute::bold));

    // Latin-1 has the C1 controls there.
    TestTerminal latin1 {strings.services()};
    useEncoding(latin1, Encoding::Latin1);
    latin1.feed("\x9b"
                "1mx");
    EXPECT_EQ(latin1.rowText(0), "x");
    EXPECT_TRUE(latin1->activeScreen()->pen.flags.contains(VT::Attribute::bold));
}

TEST(LegacyInput, ADecoderThatTakesNothingShowsOneReplacementAndGoesOn)
{
    TestTerminal t;
    useEncoding(t, Encoding::ShiftJIS);
    t.feed("\x82");
    ASSERT_NE(t->inputDecoder.stage, 0);
    // The character the held lead byte completes needs three bytes of UTF-8 and the output has room
    // for two: the decoder takes nothing, so the byte becomes U+FFFD and the call moves on.
    const std::uint8_t chunk[] = {0xa0};
    std::uint8_t scratch[2];
    EXPECT_EQ(VT::PipelineDetail::convertLegacyChunk(*t, chunk, scratch), 1u);
    EXPECT_EQ(t->inputDecoder.stage, 0);
    EXPECT_EQ(t.cell(0, 0).codePoint, 0xFFFDu);
    t.feed("\x82\xa0");
    EXPECT_EQ(t.cell(0, 1).codePoint, 0x3042u);
}

// Scroll lanes -------------------------------------------------------------------------------------

TEST(ScrollLanes, DeferredLineFeedsLeaveTheRowsOfImmediateOnes)
{
    // A wrapped row brought to the bottom by SD no longer wraps once a line feed scrolls it up.
    const std::string stream = "\x1b[2;1Habcdefg\x1b[T\x1b[3;3H\n\nxy\n";
    TestTerminal deferred(3, 5);
    TestTerminal immediate(3, 5);
    deferred->scrollLaneEnabled = 1;
    deferred.feed(stream);
    immediate.feed(stream);
    EXPECT_EQ(firstStateDifference(terminalStateText(*immediate), terminalStateText(*deferred)), "");
}
