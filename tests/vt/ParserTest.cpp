/*
 * Feeds control sequences to a test terminal and then looks at what they left behind: parser
 * state, collected parameters, pen, cursor, row text, replies and events. Parser state lasts from
 * one feed to the next, so a test can stop inside a sequence, inspect the half-built record and go
 * on. Where strings such as OSC or APC matter, the terminal is built on the services of a
 * StringDispatchLog, whose entries name the kind of string and its payload. Text placed after a
 * sequence shows where the parser took it to end. The last test needs no terminal and compares two
 * ways of filling a Parameters record.
 */
#include <gtest/gtest.h>

#include "vt/Dispatch.h"
#include "vt/Parameters.h"
#include "vt/Parser.h"
#include "vt/TestTerminal.h"

#include <random>
#include <string>
#include <vector>

using namespace Halcyrune;
using namespace Halcyrune::Testing;
using S = VT::Parser::State;

namespace {

// Reads the pen that coming text will use, not the attributes of a cell, so it tells whether an
// SGR 1 took effect even when nothing was printed.
bool bold(TestTerminal& t)
{
    return t->activeScreen()->pen.flags.contains(VT::Attribute::bold);
}

} // namespace

TEST(Parser, LeadingSeparatorGivesTwoOmittedParameters)
{
    TestTerminal t;
    t.feed("\x1b[;H");
    // One separator stands between two empty parameters, so the count is 2. Index 2 is past the
    // end and must read as omitted too.
    EXPECT_EQ(t->parser.csiParameters.count, 2);
    EXPECT_TRUE(VT::parameterOmitted(*t, 0));
    EXPECT_TRUE(VT::parameterOmitted(*t, 1));
    EXPECT_TRUE(VT::parameterOmitted(*t, 2));
    EXPECT_EQ(VT::parameterOr(*t, 0, 1), 1);
}

TEST(Parser, ExplicitZeroReadsAsTheDefault)
{
    TestTerminal t;
    t.feed("\x1b[0;7H");
    EXPECT_FALSE(VT::parameterOmitted(*t, 0));
    // A zero that was typed is not omitted, yet parameterOr still replaces it with the fallback 1.
    // An index of -1 gives the fallback as well.
    EXPECT_EQ(VT::parameterOr(*t, 0, 1), 1);
    EXPECT_EQ(VT::parameterOr(*t, 1, 1), 7);
    EXPECT_EQ(VT::parameterOr(*t, -1, 4), 4);
}

TEST(Parser, ThirtyOneParametersKeepThirty)
{
    TestTerminal t;
    std::string sequence = "\x1b[";
    // The loop writes 1; to 31; and 77 follows, which makes 32 parameters. The first 30 are kept,
    // so slot 29 holds 30, and the surplus sets overflow without disturbing it.
    for (int i = 1; i <= 31; ++i)
        sequence += std::to_string(i) + ";";
    sequence += "77m";
    t.feed(sequence);
    EXPECT_EQ(t->parser.csiParameters.count, 30);
    EXPECT_TRUE(t->parser.csiParameters.overflow);
    EXPECT_EQ(t->parser.csiParameters.values[29], 30);
    EXPECT_FALSE(VT::parameterOmitted(*t, 29));
}

TEST(Parser, ParameterValuesSaturate)
{
    TestTerminal t;
    t.feed("\x1b[123456A");
    EXPECT_EQ(t->parser.csiParameters.values[0], 99999);
    // 99999 is the largest value held: it passes unchanged, while 100000 is cut to it. The 1 that
    // follows shows that saturation does not spill into the next parameter.
    t.feed("\x1b[99999;100000;1B");
    EXPECT_EQ(t->parser.csiParameters.values[0], 99999);
    EXPECT_EQ(t->parser.csiParameters.values[1], 99999);
    EXPECT_EQ(t->parser.csiParameters.values[2], 1);
}

TEST(Parser, MalformedSequencesReachNoHandler)
{
    struct Case {
        // Without the final byte the parser stays in CSISequence, and the finished header can be
        // judged against the final given separately.
        const char* bytes; // without the final byte
        std::uint8_t final;
        bool accepted;
    };
    const Case cases[] = {
        {"\x1b[?1;?2", 'h', false}, // a prefix after a parameter
        {"\x1b[1$2", 'p', false},   // a digit after an intermediate
        {"\x1b[1  ", 'q', false},   // two intermediates
        {"\x1b[1:2", 'H', false},   // sub-parameters outside SGR
        {"\x1b[<?", 'u', false},    // two prefixes
        {"\x1b[4:3", 'm', true},    // SGR takes sub-parameters
        {"\x1b[1:2,", '~', true},   // and so does DECPS
        {"\x1b[?1;2", 'h', true},
        {"\x1b[1;2", 'H', true},
    };
    for (const Case& c : cases) {
        TestTerminal t;
        t.feed(c.bytes);
        // If the header had already ended the sequence, the record asked about below would not be
        // that of an open CSI, so the case stops here.
        ASSERT_EQ(t->parser.parserState, S::CSISequence) << c.bytes;
        EXPECT_EQ(VT::csiSequenceAccepted(*t, c.final), c.accepted) << c.bytes;
        if (!c.accepted) {
            EXPECT_EQ(VT::csiHandlerFor(*t, c.final), nullptr) << c.bytes;
        }
    }
}

TEST(Parser, SubParametersReachSGR)
{
    TestTerminal t;
    t.feed("\x1b[4:3m");
    const Pen& pen = t->activeScreen()->pen;
    EXPECT_TRUE(pen.flags.contains(VT::Attribute::underline));
    EXPECT_EQ(PenFields::underlineStyle.get(pen.decoration), 3u);
    // The flag belongs to the value after the colon: slot 0 holds 4 with the colon behind it, slot
    // 1 holds 3 and is marked as a sub-parameter.
    EXPECT_EQ(t->parser.csiParameters.subParameterFlags[1], 1);
}

TEST(Parser, EncodedC1InsideASequenceIsSkipped)
{
    TestTerminal t;
    // C2 9B is U+009B in UTF-8. Both bytes are passed over and the CSI goes on to 1m. The literal
    // is split because a hex escape takes in all hex digits that follow, and the 1 would become
    // part of it.
    t.feed("\x1b[\xc2\x9b"
           "1m");
    EXPECT_TRUE(bold(t));
    EXPECT_EQ(t->parser.parserState, S::Ground);
    EXPECT_EQ(t.rowText(0), "");
}

TEST(Parser, EncodedNonC1InsideASequenceEndsItAndPrints)
{
    TestTerminal t;
    // C2 A9 is U+00A9, not a control: the C2 is lost and the A9 abandons the CSI.
    t.feed("\x1b[\xc2\xa9"
           "1mx");
    EXPECT_FALSE(bold(t));
    EXPECT_EQ(t->parser.parserState, S::Ground);
    // The CSI is already over when 1m arrives, so those bytes print as text instead of setting
    // bold.
    EXPECT_EQ(t.rowText(0), "1mx");
}

TEST(Parser, HighByteAbandonsACSIAndTheRestPrints)
{
    TestTerminal t;
    t.feed("\x1b[1\xff"
           "2m");
    EXPECT_FALSE(bold(t));
    // FF ends the CSI and is itself consumed: no replacement character appears, and the 1
    // collected before it is lost.
    EXPECT_EQ(t.rowText(0), "2m");
}

TEST(Parser, C1ControlsActOnlyInLegacyInput)
{
    TestTerminal utf8;
    // In UTF-8 input a lone 9B is a malformed byte, so it prints as U+FFFD and 1m follows as text.
    utf8.feed("\x9b"
              "1m");
    EXPECT_FALSE(bold(utf8));
    EXPECT_EQ(utf8.rowText(0), "\xef\xbf\xbd"
                               "1m");

    TestTerminal latin1;
    // ESC % @ switches to legacy input. There 9B opens a CSI, and E9 is one character, which
    // rowText gives back in UTF-8 as C3 A9.
    latin1.feed("\x1b%@\x9b"
                "1m\xe9");
    EXPECT_TRUE(bold(latin1));
    EXPECT_EQ(latin1.rowText(0), "\xc3\xa9");
}

TEST(Parser, SplitAtEveryByteGivesTheSameResult)
{
    const std::string stream = "ab\x1b[1mc\xc3\xa9\x1b]0;title\x07"
                               "d\x1bP1$qm\x1b\\\xe2\x82\xac\x1b[4:3mz";
    StringDispatchLog strings;
    TestTerminal whole {strings.services()};
    whole.feed(stream);
    // Both terminals write to the same log, so the entries of the first run must be copied before
    // the second is fed. Afterwards the log has to be twice as long.
    const auto wholeStrings = strings.entries();
    TestTerminal split {strings.services()};
    split.feedBytewise(stream);
    EXPECT_EQ(strings.entries().size(), wholeStrings.size() * 2);
    EXPECT_EQ(split.rowText(0), whole.rowText(0));
    EXPECT_EQ(split.rowText(0), "abc\xc3\xa9"
                                "d\xe2\x82\xac"
                                "z");
    EXPECT_TRUE(samePen(split->activeScreen()->pen, whole->activeScreen()->pen));
    EXPECT_EQ(split.cursorColumn(), whole.cursorColumn());
}

TEST(Parser, OSCEndsWithBellOrST)
{
    StringDispatchLog strings;
    TestTerminal t {strings.services()};
    t.feed("\x1b]0;one\x07");
    t.feed("\x1b]2;two\x1b\\");
    // Raw 9D and 9C are not controls in UTF-8 input, so this prints as text between two
    // replacement characters and logs nothing.
    t.feed("\x9d"
           "3;raw\x9c");
    // CAN drops the string and x prints. In the next feed an ESC not followed by a backslash drops
    // abc as well, but that same ESC opens the CSI that sets bold.
    t.feed("\x1b]0;cancelled\x18x");
    t.feed("\x1b]0;abc\x1b[1m");
    EXPECT_EQ(strings.entries(), (std::vector<std::string> {"osc(bel) 0;one", "osc 2;two"}));
    EXPECT_EQ(t->replies.oscTerminatedByBell, 0);
    EXPECT_TRUE(bold(t));
    EXPECT_EQ(t.rowText(0), "\xef\xbf\xbd"
                            "3;raw\xef\xbf\xbdx");
}

TEST(Parser, STByteEndsAnOSCOnlyInLegacyInput)
{
    StringDispatchLog strings;
    TestTerminal t {strings.services()};
    // In UTF-8 input 9C is kept as payload and the string runs on to the bell. After ESC % @ the
    // same byte ends the string, so d prints.
    t.feed("\x1b]0;a\x9c"
           "b\x07");
    t.feed("\x1b%@\x1b]0;c\x9c"
           "d");
    ASSERT_EQ(strings.entries().size(), 2u);
    EXPECT_EQ(strings.entries()[0], "osc(bel) 0;a\x9c"
                                    "b");
    EXPECT_EQ(strings.entries()[1], "osc 0;c");
    EXPECT_EQ(t.rowText(0), "d");
}

TEST(Parser, LongOSCIsCutAtItsLimit)
{
    StringDispatchLog strings;
    TestTerminal t {strings.services()};
    t.feed("\x1b]2;" + std::string(70000, 'x') + "\x1b\\");
    ASSERT_EQ(strings.entries().size(), 1u);
    // The limit covers the whole payload: 2; and 70000 letters make 70002 bytes, of which 65536
    // stay. The cut string is still dispatched.
    EXPECT_EQ(strings.entries()[0].size(), std::string("osc ").size() + 65536);
    EXPECT_LE(t->strings.stringCapacity, 65536);

    // OSC 52 is not held to that limit: its 100000 letters arrive whole, after the 52;c; prefix.
    t.feed("\x1b]52;c;" + std::string(100000, 'A') + "\x07");
    ASSERT_EQ(strings.entries().size(), 2u);
    EXPECT_EQ(strings.entries()[1].size(), std::string("osc(bel) 52;c;").size() + 100000);
}

TEST(Parser, LinuxPaletteFormsNeedNoTerminator)
{
    StringDispatchLog strings;
    TestTerminal t {strings.services()};
    // R is complete by itself and P after seven more characters, so x and y print. The closing BEL
    // then rings as an ordinary control, which shows that no string is open.
    t.feed("\x1b]Rx\x1b]P1a0b0c0y\x07");
    EXPECT_EQ(strings.entries(), (std::vector<std::string> {"palette R", "palette P1a0b0c0"}));
    EXPECT_EQ(t.rowText(0), "xy");
    EXPECT_EQ(t.log, (EventLog {"bell"}));
}

TEST(Parser, DCSHeaderIsCollected)
{
    TestTerminal t;
    // Parameters in a DCS header stop at 65535, so 70000 is cut. The empty third one still counts
    // and reads as 0.
    t.feed("\x1bP1;70000;$x");
    EXPECT_EQ(t->parser.parserState, S::DCSPayload);
    EXPECT_EQ(t->parser.dcsParameters.count, 3);
    EXPECT_EQ(t->parser.dcsParameters.values[0], 1);
    EXPECT_EQ(t->parser.dcsParameters.values[1], 65535);
    EXPECT_EQ(t->parser.dcsParameters.values[2], 0);
    EXPECT_EQ(t->parser.dcsIntermediate, '$');
    EXPECT_EQ(t->parser.dcsFinal, 'x');
    EXPECT_EQ(t->parser.dcsHeaderDone, 1);

    // ESC backslash closes the previous DCS first, as a new header is collected only after the old
    // string has ended. The value 127 takes the intermediate's place when the header has a form
    // that is not accepted.
    t.feed("\x1b\\\x1bP$1x");
    EXPECT_EQ(t->parser.dcsIntermediate, 127); // a parameter after the intermediate

    t.feed("\x1b\\\x1bP+q");
    EXPECT_EQ(t->parser.dcsIntermediate, '+');
    t.feed("\x1b\\\x1bP1+q");
    EXPECT_EQ(t->parser.dcsIntermediate, 127); // XTGETTCAP takes no parameters
    t.feed("\x1b\\\x1bP?5q");
    EXPECT_EQ(t->parser.dcsIntermediate, 127); // a private marker
    t.feed("\x1b\\");
    EXPECT_EQ(t->parser.dcsHeaderDone, 0);
    EXPECT_EQ(t->parser.parserState, S::Ground);
}

TEST(Parser, DCSPayloadKeepsDoubledEscapesAndEndsOnOtherEscapes)
{
    TestTerminal t;
    // ESC ESC does not end the payload, and both bytes are stored. The final byte z is stored too,
    // as the first byte of the buffer.
    t.feed("\x1bPzab\x1b\x1b"
           "c");
    EXPECT_EQ(std::string(t->strings.stringBuffer, static_cast<std::size_t>(t->strings.stringLength)), "zab\x1b\x1b"
                                                                                       "c");
    t.feed("\x1b[1m");
    EXPECT_EQ(t->parser.parserState, S::Ground);
    EXPECT_TRUE(bold(t));
    EXPECT_EQ(t->parser.dcsHeaderDone, 0);
}

TEST(Parser, APCIsHandedOnAndIgnoresBell)
{
    StringDispatchLog strings;
    TestTerminal t {strings.services()};
    // BEL neither ends an APC nor enters its payload. An empty APC is handed on too, and so is one
    // cut off by another escape, where an OSC would be dropped.
    t.feed("\x1b_Ga=1\x07;b\x1b\\");
    t.feed("\x1b_\x1b\\");
    t.feed("\x1b_x\x1b[1m");
    EXPECT_EQ(strings.entries(), (std::vector<std::string> {"apc Ga=1;b", "apc ", "apc x"}));
    EXPECT_TRUE(bold(t));
    EXPECT_TRUE(t.log.empty());
}

TEST(Parser, SOSEndsOnlyWithST)
{
    TestTerminal t;
    // CAN, SUB, BEL and an ESC followed by x are all swallowed here, so the state after this feed
    // must still be SOSString.
    t.feed("\x1bXa\x18"
           "b\x1a"
           "c\x1bxd\x07");
    EXPECT_EQ(t->parser.parserState, S::SOSString);
    t.feed("\x1b\\e");
    EXPECT_EQ(t->parser.parserState, S::Ground);
    EXPECT_EQ(t.rowText(0), "e");
    EXPECT_TRUE(t.log.empty());
}

TEST(Parser, PMRingsTheBellAndAnyEscapeEndsIt)
{
    TestTerminal t;
    // The BEL inside the PM rings while a and b vanish. The ESC of the SGR ends the string and
    // still starts its own sequence.
    t.feed("\x1b^a\x07"
           "b\x1b[1mc");
    EXPECT_TRUE(bold(t));
    EXPECT_EQ(t.rowText(0), "c");
    EXPECT_EQ(t.log, (EventLog {"bell"}));
}

TEST(Parser, CancelAndSubstituteEndSequences)
{
    TestTerminal t;
    t.feed("\x1b[1\x18"
           "a\x1b[1\x1a"
           "b");
    // CAN ends the CSI silently, whereas SUB ends it and leaves U+2426 on the screen. The letters
    // after them print as text.
    EXPECT_FALSE(bold(t));
    EXPECT_EQ(t.rowText(0), "a\xe2\x90\xa6"
                            "b");
}

TEST(Parser, ControlsInsideACSIActWithoutEndingIt)
{
    TestTerminal t;
    // The backspace moves the cursor from column 2 to 1 at once, and the m that follows still
    // completes the SGR with its parameter 1.
    t.feed("ab\x1b[1\x08m");
    EXPECT_TRUE(bold(t));
    EXPECT_EQ(t.cursorColumn(), 1);
}

TEST(Parser, UnknownSequencesAreIgnored)
{
    StringDispatchLog strings;
    TestTerminal t {strings.services()};
    // Only the closing a may show up. Any other character on the row would mean that a sequence
    // ended too early, for example before the 5 of ESC ) % 5.
    t.feed("\x1b[>1;2;3z\x1b[?$~\x1b!x\x1b#9\x1b(B\x1b)%5\x1b%Q\x1b y\x1b|a");
    EXPECT_EQ(t->parser.parserState, S::Ground);
    EXPECT_EQ(t.rowText(0), "a");
    EXPECT_TRUE(strings.entries().empty());
    EXPECT_TRUE(t.replies().empty());
}

TEST(Parser, VT52CursorAddressing)
{
    struct Case {
        std::string bytes;
        int row;
        int column;
    };
    // Row and column are sent with 0x20 added: 0x25 and 0x2a give 5 and 10. Bytes below 0x20 count
    // as 0, and 0x7f, which would be 95, stops at the last row 23 and column 79. The last two
    // cases start from 1,1 and return to the origin by single moves or by ESC H.
    const Case cases[] = {
        {"\x1bY\x25\x2a", 5, 10},
        {"\x1bY\x20\x10", 0, 0},
        {"\x1bY\x7f\x7f", 23, 79},
        {"\x1bY\x21\x21\x1b" "A\x1b" "D", 0, 0},
        {"\x1bY\x21\x21\x1b" "B\x1b" "C\x1b" "H", 0, 0},
    };
    for (const Case& c : cases) {
        TestTerminal t;
        t->vt52Mode = 1;
        t->parser.parserState = S::VT52Ground;
        t.feed(c.bytes);
        EXPECT_EQ(t.cursorRow(), c.row) << c.bytes;
        EXPECT_EQ(t.cursorColumn(), c.column) << c.bytes;
        EXPECT_EQ(t->parser.parserState, S::VT52Ground) << c.bytes;
    }
}

TEST(Parser, VT52EscapesAndReturnToANSI)
{
    TestTerminal t;
    t->vt52Mode = 1;
    t->parser.parserState = S::VT52Ground;
    t.feed("ab\x1bZ\x1b=\x1b" "F");
    EXPECT_EQ(t.replies(), "\x1b/Z");
    EXPECT_TRUE(t.modeSet(VT::PrivateMode::DECNKM));
    EXPECT_EQ(t->vt52GraphicsMode, 1);
    // ESC Y moves to the origin so that ESC K can erase ab. ESC < then leaves VT52 mode and clears
    // graphics mode, so the SGR after it is read as ANSI.
    t.feed("\x1bY\x20\x20\x1bK\x1b<\x1b[1m");
    EXPECT_EQ(t->vt52Mode, 0);
    EXPECT_EQ(t->vt52GraphicsMode, 0);
    EXPECT_EQ(t->parser.parserState, S::Ground);
    EXPECT_EQ(t.rowText(0), "");
    EXPECT_TRUE(bold(t));
}

TEST(Parser, LegacyEmulationAddressesTheCursorAndSetsAttributes)
{
    TestTerminal t;
    t->parser.emulation = VT::Emulation::legacy3;
    // ESC = takes row and column with 0x20 added, which puts x at row 5, column 10. ESC G changes
    // the pen for y but not the x already written, and the trailing ESC [ prints nothing.
    t.feed("\x1b=\x25\x2a" "x\x1bG\x03y\x1b[");
    EXPECT_EQ(t.rowText(5), "          xy");
    EXPECT_EQ(t.cell(5, 11).pen.flags.raw(), 0x30);
    EXPECT_EQ(t.cell(5, 10).pen.flags.raw(), 0);
    t->parser.emulation = VT::Emulation::legacy5;
    t.feed("\x1bG\x01z");
    EXPECT_EQ(t.cell(5, 12).pen.flags.raw(), 0x30); // ESC G takes an attribute only for 3 and 4
    EXPECT_EQ(t.rowText(5), "          xyz");
}

TEST(Parser, ParserAtGround)
{
    TestTerminal t;
    EXPECT_FALSE(VT::isParserAtGround(nullptr));
    EXPECT_TRUE(VT::isParserAtGround(t.terminal.get()));
    t.feed("\x1b[1");
    EXPECT_FALSE(VT::isParserAtGround(t.terminal.get()));
    // VT52Ground counts as ground too, once the terminal is in VT52 mode.
    t->vt52Mode = 1;
    t->parser.parserState = S::VT52Ground;
    EXPECT_TRUE(VT::isParserAtGround(t.terminal.get()));
}

TEST(Parser, LineFeedsAtTheBottomScrollIntoHistory)
{
    TestTerminal t;
    std::string text;
    for (int line = 0; line < 30; ++line)
        text += "line " + std::to_string(line) + "\r\n";
    t.feedBytewise(text.substr(0, 40));
    t.feed(text.substr(40));
    EXPECT_EQ(t.rowText(0), "line 7");
    EXPECT_EQ(t.rowText(22), "line 29");
    EXPECT_EQ(t.rowText(23), "");
    EXPECT_EQ(t->scrollbackCount, 7);
    EXPECT_EQ(t.cursorRow(), 23);
}

// Collecting parameters in bulk must give the record that digit and separator give byte by byte,
// whatever the list's shape and however much of it a read holds.
TEST(Parser, BulkParameterCollectionMatchesDigitByDigit)
{
    std::vector<std::string> lists = {"", "1", ";", ";;", "5;", ";5", "25;120", "1;2;3;4;5;6;7;8", "9999;0;0009",
                                      "12345;1", "99999999", "1:2;3", "38;5;196", "38:2::10:20:30", "1;2;3;4;5;6;7;8;9",
                                      "0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;1"};
    // The fixed seed gives the same lists on each run. Three of the 14 characters are semicolons,
    // which keeps numbers short and separators frequent.
    std::mt19937 random(5);
    const char alphabet[] = "0123456789;;;:";
    for (int i = 0; i < 2000; ++i) {
        std::string list;
        const int length = static_cast<int>(random() % 24);
        for (int k = 0; k < length; ++k)
            list += alphabet[random() % (sizeof alphabet - 1)];
        lists.push_back(list);
    }
    for (const std::string& list : lists) {
        // The tails vary how much follows the list. Digits or semicolons after the stopping byte
        // must be left alone, and < is the character right after ; in ASCII.
        for (const std::string& after : {std::string("H"), std::string("H0123456789abcdefghij"), std::string("<m"),
                                         std::string(">") + std::string(20, ';')}) {
            const std::string text = list + after;
            const auto* data = reinterpret_cast<const std::uint8_t*>(text.data());
            for (std::int32_t maximum : {VT::maximumCSIParameterValue, 255}) {
                VT::Parameters bulk;
                bulk.clear();
                const std::int32_t stop = bulk.collect(data, 0, static_cast<std::int32_t>(text.size()), maximum);
                VT::Parameters single;
                single.clear();
                std::int32_t at = 0;
                // The digits, the colon and the semicolon are neighbours in ASCII, so one range
                // covers what a list may hold.
                for (; at < static_cast<std::int32_t>(text.size()) && data[at] >= '0' && data[at] <= ';'; ++at) {
                    if (data[at] <= '9')
                        single.digit(data[at], maximum);
                    else
                        single.separator(data[at]);
                }
                SCOPED_TRACE(text);
                EXPECT_EQ(stop, at);
                EXPECT_EQ(bulk.count, single.count);
                EXPECT_EQ(bulk.overflow, single.overflow);
                EXPECT_EQ(bulk.omittedMask, single.omittedMask);
                // Slots past count are compared as well, so bulk collection may not leave stray
                // values there.
                for (int k = 0; k < VT::maximumCSIParameters; ++k) {
                    EXPECT_EQ(bulk.values[k], single.values[k]) << k;
                    EXPECT_EQ(bulk.subParameterFlags[k], single.subParameterFlags[k]) << k;
                }
            }
        }
    }
}
