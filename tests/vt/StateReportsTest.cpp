/*
 * Checks the reports that describe a terminal's state, the replies to setting queries, and the
 * restore sequences that take such a report back in. Single queries go through expectReplies, a
 * terminal per row. The restore tests take a report, disturb the state, feed the body back and ask
 * again, so report and restore have to agree byte for byte. They also feed damaged bodies, which
 * must be refused as a whole, leaving the state as it was.
 */
#include <gtest/gtest.h>

#include "vt/ReplyCases.h"
#include "vt/TestTerminal.h"

#include <string>

using namespace Halcyrune;
using Halcyrune::Testing::TestTerminal;

namespace {

std::string dcs(std::string_view body)
{
    return "\x1bP" + std::string(body) + "\x1b\\";
}

// The text between a DCS reply's introducer and its ST.
std::string replyBody(const std::string& reply, std::string_view introducer)
{
    // EXPECT is used because ASSERT leaves a function without a value and this one returns a
    // string; the body is still cut out after a mismatch.
    EXPECT_EQ(reply.substr(0, introducer.size()), introducer);
    EXPECT_EQ(reply.substr(reply.size() - 2), "\x1b\\");
    return reply.substr(introducer.size(), reply.size() - introducer.size() - 2);
}

} // namespace

TEST(StateReports, PresentationAndTerminalState)
{
    expectReplies({
        {"", "\x1b[2$w", dcs("2$u9/17/25/33/41/49/57/65/73")},
        {"\x1b[3g\x1b[5G\x1bH", "\x1b[2$w", dcs("2$u5")},
        {"\x1b[3g", "\x1b[2$w", dcs("2$u")},
        {"", "\x1b[1$w", dcs("1$u1;1;1;@;@;@;0;2;@;BBBB")},
        {"\x1b[3;7H\x1b[1;4;5;7m\x1b[1\"q\x1b)0\x1b.A\x1b~\x1bN", "\x1b[1$w", dcs("1$u3;7;1;O;A;B;0;1;D;B0AB")},
        {"\x1b[?6h\x1b[5;20r\x1b[80Gx", "\x1b[1$w", dcs("1$u5;80;1;@;@;I;0;2;@;BBBB")},
        {"", "\x1b[$w\x1b[3$w", ""},
        {"", "\x1b[1$u", dcs("1$s1;65;1;16496;1;24;1;80")},
        {"\x1b[64;1\"p\x1b[?1;6;69h\x1b[4h\x1b[3;10r\x1b[5;40s", "\x1b[1$u",
         dcs("1$s1;64;1;26745;3;10;5;40")},
        {"", "\x1b[$u\x1b[2$u", ""},
    });
}

TEST(StateReports, RectangleChecksum)
{
    // A blank screen sums to 1920 cells * 0x20 = 0xF000, negated to 1000. AB gives 0x41 + 0x42 =
    // 0x83, negated to FF7D; bold adds 0x80 per cell, hence 0183. With flag 16 the combining mark
    // counts as well: 0xE9 + 0x301 = 0x3EA.
    expectReplies({
        {"", "\x1b[1*y", dcs("1!~1000")},
        {"", "\x1b[*y", dcs("0!~1000")},
        {"AB", "\x1b[3;1;1;1;1;2*y", dcs("3!~FF7D")},
        {"\x1b[1mAB", "\x1b[3;1;1;1;1;2*y", dcs("3!~FF7D")},
        // Attributes count once flag 2 is clear; the sum is sent as it is with flag 1.
        {"\x1b[1#y\x1b[1mAB", "\x1b[3;1;1;1;1;2*y", dcs("3!~0183")},
        // Flag 8 skips never-written cells; without flag 4 blanks do not count.
        {"\x1b[1#y A", "\x1b[1;1;1;1;1;3*y", dcs("1!~0041")},
        {"\x1b[5#y A", "\x1b[1;1;1;1;1;3*y", dcs("1!~0081")},
        {"\x1b[13#y A", "\x1b[1;1;1;1;1;3*y", dcs("1!~0061")},
        {"\x1b[17#y\xc3\xa9\xcc\x81", "\x1b[1;1;1;1;1;1*y", dcs("1!~03EA")},
        {"\x1b[1#y\xc3\xa9\xcc\x81", "\x1b[1;1;1;1;1;1*y", dcs("1!~00E9")},
        {"", "\x1b[1;1;5;1;4;1*y", ""},
        // Below level 4 the flags stay.
        {"\x1b[63;1\"p\x1b[1#y", "\x1b[1*y", dcs("1!~1000")},
    });
}

TEST(StateReports, RectangleChecksumReadsTheRectangleWhateverThePage)
{
    // 'A' + 'B' + two blanks, negated; the whole screen would give 1000.
    const std::string rectangleSum = dcs("1!~FF3D");
    // The second parameter is the page, given as 0, as 1 and left empty. The four cells sum to
    // 0xC3 in each case.
    expectReplies({
        {"AB", "\x1b[1;0;1;1;2;2*y", rectangleSum},
        {"AB", "\x1b[1;1;1;1;2;2*y", rectangleSum},
        {"AB", "\x1b[1;;1;1;2;2*y", rectangleSum},
    });
}

TEST(SettingQueries, DECRQSSAnswersTheSettings)
{
    // A reply starts with 1$r when the setting is known and 0$r when it is not, which includes
    // colours that were never assigned. At level 61 there is no reply at all. Joined requests
    // expect their replies in the order asked.
    expectReplies({
        {"", dcs("$qr"), dcs("1$r1;24r")},
        {"", dcs("$qm"), dcs("1$r0m")},
        {"\x1b[1;31m", dcs("$qm"), dcs("1$r0;1;31m")},
        {"", dcs("$qx"), dcs("0$r")},
        {"", dcs("$q"), dcs("0$r")},
        {"\x1b[61\"p", dcs("$qr"), ""},
        {"\x1b[?69h\x1b[3;60s", dcs("$qs"), dcs("1$r3;60s")},
        {"", dcs("$qs"), dcs("1$r1;80s")},
        {"", dcs("$qt"), dcs("1$r24t")},
        {"", dcs("$q$|"), dcs("1$r80$|")},
        {"", dcs("$q\"p"), dcs("1$r65;1\"p")},
        {"\x1b[1\"q", dcs("$q\"q"), dcs("1$r1\"q")},
        {"", dcs("$q q"), dcs("1$r2 q")}, // the configured cursor: a steady block here
        {"\x1b[3 q\x1b[0 q", dcs("$q q"), dcs("1$r2 q")},
        {"\x1b[6 q", dcs("$q q"), dcs("1$r6 q")},
        {"\x1b[2$~\x1b[1$}", dcs("$q$}") + dcs("$q$~"), dcs("1$r1$}") + dcs("1$r2$~")},
        {"\x1b[2*x", dcs("$q*x"), dcs("1$r2*x")},
        {"", dcs("$q*|"), dcs("1$r24*|")},
        {"", dcs("$q>1m"), dcs("1$r>1;2m")},
        {"\x1b[>4n", dcs("$q>4m"), dcs("1$r>4;65535m")},
        {"", dcs("$q>8m") + dcs("$q>m"), dcs("0$r") + dcs("0$r")},
        {"\x1b[>0;2t", dcs("$q>t") + dcs("$q>2t"), dcs("1$r>1;0;1;0t") + dcs("1$r>1t")},
        {"", dcs("$q1,|"), dcs("0$r")},
        {"\x1b[1;7;4,|", dcs("$q1,|"), dcs("1$r1;7;4,|")},
        {"\x1b[3;2;5,}", dcs("$q3,}") + dcs("$q4,}"), dcs("1$r3;2;5,}") + dcs("0$r")},
        {"", dcs("$q,~"), dcs("1$r7:8:6:48:5000:5000:7:5000:20000:20000:7:64;255:255:255:255;49:7:15:255;25:10,~")},
    });
}

TEST(StateRestores, CursorInformationAndTabStopsComeBackExactly)
{
    TestTerminal t;
    // The cursor moves to row 3 within margins that begin at row 4, yet the report below says row
    // 6: it gives the row on the screen, even in origin mode.
    t.feed("\x1b[4;20r\x1b[?6h\x1b[3;12H\x1b[1;7m\x1b)0\x1b[3g\x1b[5G\x1bH\x1b[33G\x1bH");
    t.feed("\x1b[1$w\x1b[2$w");
    const std::string replies = t.replies();
    const std::size_t split = replies.find("\x1bP2$u");
    const std::string cursorBody = replyBody(replies.substr(0, split), "\x1bP1$u");
    const std::string tabBody = replyBody(replies.substr(split), "\x1bP2$u");
    EXPECT_EQ(cursorBody, "6;33;1;I;@;A;0;2;@;B0BB");
    EXPECT_EQ(tabBody, "5/33");
    const TestTerminal::Cursor cursor = t.cursor();
    const Pen pen = t.pen();

    t.feed("\x1b[!p\x1b[m\x1b[H");
    // Adds stops at columns 1 and 9, which the restore must remove; it replaces the stops and does
    // not add to them.
    t.feed("\x1bH\x1b[9G\x1bH");
    t.feed(dcs("1$t" + cursorBody) + dcs("2$t" + tabBody));
    EXPECT_EQ(t.cursor(), cursor);
    EXPECT_TRUE(Testing::samePen(t.pen(), pen));
    EXPECT_EQ(t->charsets[1], 1);
    EXPECT_TRUE(t.modeSet(VT::PrivateMode::DECOM));
    t.feed("\x1b[1$w\x1b[2$w");
    EXPECT_EQ(t.replies(), replies);

    // GR 2 stands for no GR invocation; a page other than 1 or a bad field changes nothing.
    t.feed("\x1b}" + dcs("1$t1;1;1;@;@;@;0;2;@;BBBB"));
    EXPECT_EQ(t->grSet, 0);
    EXPECT_EQ(t.cursor(), (TestTerminal::Cursor {0, 0}));
    // The bodies fail on the page, the number of character sets, an extra field, column 81 and a
    // rendition letter out of range. They all ask for another position and GR set 1, so a partly
    // applied restore would show.
    for (const char* body : {"5;5;2;@;@;@;0;1;@;BBBB", "5;5;1;@;@;@;0;1;@;BBB", "5;5;1;@;@;@;0;1;@;BBBBB",
                             "5;5;1;@;@;@;0;1;@;BBBB;", "5;81;1;@;@;@;0;1;@;BBBB", "5;5;1;`;@;@;0;1;@;BBBB"}) {
        t.feed(dcs(std::string("1$t") + body));
        EXPECT_EQ(t.cursor(), (TestTerminal::Cursor {0, 0})) << body;
        EXPECT_EQ(t->grSet, 0) << body;
    }
    // A character that is not a number voids the whole list and the old stops remain, whereas the
    // columns 0, 2000 and 81 in the next list are merely passed over.
    t.feed(dcs("2$t9/x") + "\x1b[2$w");
    EXPECT_EQ(t.replies(), dcs("2$u5/33"));
    t.feed(dcs("2$t3/0/2000/80/81") + "\x1b[2$w");
    EXPECT_EQ(t.replies(), dcs("2$u3/80"));
}

TEST(StateRestores, TerminalStateRestoreChecksEveryField)
{
    TestTerminal t;
    // Each body breaks one rule, such as a top margin of 0, margins on the same row, level 60,
    // right margin 81, a missing, extra or empty field, or a mode number too large. The report
    // afterwards must be that of a fresh terminal.
    for (const char* body : {"1;65;1;16496;0;24;1;80", "1;65;1;16496;5;5;1;80", "1;60;1;16496;1;24;1;80",
                             "2;65;1;16496;1;24;1;80", "1;65;1;16496;1;24;1;81", "1;65;1;16496;1;24;1",
                             "1;65;1;16496;1;24;1;80;1", "1;65;1;16496;1;;1;80", "1;65;1;999999999;1;24;1;80"}) {
        t.feed(dcs(std::string("1$p") + body) + "\x1b[1$u");
        EXPECT_EQ(t.replies(), dcs("1$s1;65;1;16496;1;24;1;80")) << body;
    }
    t.feed(dcs("2$p1;64;1;16496;2;20;1;80") + "\x1b[1$u");
    EXPECT_EQ(t.replies(), dcs("1$s1;65;1;16496;1;24;1;80"));

    // Origin mode, autowrap off, insert mode, left and right margins.
    t.feed("\x1b[9;9H" + dcs("1$p1;64;1;10248;2;20;3;70") + "\x1b[1$u");
    EXPECT_EQ(t.replies(), dcs("1$s1;64;1;10248;2;20;3;70"));
    EXPECT_TRUE(t.modeSet(VT::ANSIMode::IRM));
    EXPECT_FALSE(t.modeSet(VT::PrivateMode::DECAWM));
    // Origin mode homes the cursor, and the new margins then hold it.
    EXPECT_EQ(t.cursor(), (TestTerminal::Cursor {1, 2}));
}
