/*
 * Attaches an in-memory printer to a small terminal and checks which bytes or rows reach it and
 * which stay on the screen. In controller mode the input goes to the printer until the ending
 * sequence; otherwise media copy sequences print rows as text. The last test runs with no printer
 * attached.
 */
#include <gtest/gtest.h>

#include "vt/Parser.h"
#include "vt/TestTerminal.h"

#include <string>

using namespace Halcyrune;
using namespace Halcyrune::Testing;

namespace {

constexpr const char* startController = "\x1B[5i";

} // namespace

TEST(Printer, ControllerModeSendsTheBytesToThePrinterUntilMC4)
{
    struct Case {
        const char* name;
        std::string bytes;
        std::string printed;
        std::string row;
    };
    // Strings with a NUL inside are built with an explicit length, as they would otherwise end at
    // it. In the broken match the first ESC goes to the printer and the second begins the real
    // terminator.
    const Case cases[] = {
        {"ends with ESC [ 4 i", "abc\x1B[4idef", "abc", "def"},
        {"ends with CSI 4 i", "abc\x9B" "4idef", "abc", "def"},
        {"MC 5 is swallowed, other sequences pass", "a\x1B[5ib\x1B[6ic\x9B" "5i\x1B[4i", "ab\x1B[6ic", ""},
        {"an ESC breaking a match starts the next", "x\x1B\x1B[4iy", "x\x1B", "y"},
        {"flow control and NUL are dropped", std::string("a\x11" "b\x13" "c\0d\x1B[4i", 12), "abcd", ""},
        {"NUL passes without mode 102", std::string("\x1B[?102l") + startController + std::string("a\0b\x1B[4i", 7),
         std::string("a\0b", 3), ""},
    };
    for (const Case& c : cases) {
        // Mode 102 has to be reset before controller mode starts, since afterwards the sequence
        // would go to the printer, so that case brings its own start.
        const bool startsItself = c.bytes.rfind("\x1B[?102l", 0) == 0;
        const std::string bytes = startsItself ? c.bytes : startController + c.bytes;
        // Whole, one byte per read, and cut into two reads at every point.
        for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
            // Declared before the terminal, so it is destroyed after the terminal it is attached
            // to.
            MemoryPrinter printer;
            TestTerminal t(4, 20);
            ASSERT_TRUE(printer.attach(t));
            if (cut == bytes.size()) {
                t.feedBytewise(bytes);
            } else {
                t.feed(std::string_view(bytes).substr(0, cut));
                t.feed(std::string_view(bytes).substr(cut));
            }
            const std::string how = cut == bytes.size() ? "one byte per read" : "cut at " + std::to_string(cut);
            EXPECT_EQ(printer.text(), c.printed) << c.name << ", " << how;
            EXPECT_EQ(t.rowText(0), c.row) << c.name << ", " << how;
            EXPECT_EQ(t->printerControllerState, 0) << c.name << ", " << how;
        }
    }
}

TEST(Printer, APartlyReceivedTerminatorKeepsTheParserFromCountingAsIdle)
{
    MemoryPrinter printer;
    TestTerminal t(4, 20);
    ASSERT_TRUE(printer.attach(t));
    t.feed("\x1B[5iab\x1B[");
    // The held-back ESC [ may still become the terminator, so it is neither printed nor counted as
    // idle; the 4 extends the match and the i completes it.
    EXPECT_FALSE(VT::isParserAtGround(t.terminal.get()));
    EXPECT_EQ(printer.text(), "ab");
    t.feed("4");
    EXPECT_FALSE(VT::isParserAtGround(t.terminal.get()));
    t.feed("i");
    EXPECT_TRUE(VT::isParserAtGround(t.terminal.get()));
    t.feed("\x1B[31mred");
    EXPECT_EQ(t.rowText(0), "red");
    EXPECT_EQ(printer.text(), "ab");
}

TEST(Printer, MediaCopyPrintsRowsAsText)
{
    struct Case {
        const char* name;
        std::string bytes;
        std::string printed;
    };
    // Four rows that show the text rules: trailing blanks are cut, an empty row still gives a
    // newline, and the combining mark is left out while its base is kept.
    const std::string rows = "one  \r\n\r\n" + utf8(U"w\u4E00e\u0301") + "\r\nfour";
    // Auto print sends a row when a line feed, vertical tab or index leaves it, so four is missing
    // because the mode ends while the cursor is still on its row.
    const Case cases[] = {
        {"screen", rows + "\x1B[i", "one\n\n" + utf8(U"w\u4E00e") + "\nfour\n"},
        {"scroll region", rows + "\x1B[2;3r\x1B[0i", "\n" + utf8(U"w\u4E00e") + "\n"},
        {"screen despite the region (mode 19)", rows + "\x1B[2;3r\x1B[?19h\x1B[i", "one\n\n" + utf8(U"w\u4E00e") + "\nfour\n"},
        {"form feed (mode 18)", rows + "\x1B[1;2r\x1B[?18h\x1B[i", "one\n\n\f"},
        {"cursor row", rows + "\x1B[1;2H\x1B[?1i", "one\n"},
        {"every row", rows + "\x1B[2;3r\x1B[?10i", "one\n\n" + utf8(U"w\u4E00e") + "\nfour\n"},
        {"DEC MC 11 as MC 0", "ab\x1B[2;3r\x1B[?11i", "\n\n"},
        {"auto print", "\x1B[?5ione\r\ntwo\r\x0Bthree\r\x1B" "Dfour\x1B[?4i\r\nfive\r\n", "one\ntwo\nthree\n"},
        {"MC 5 ends auto print", "\x1B[?5i\x1B[5i\x1B[4ione\r\n", ""},
        {"unknown parameters", "ab\x1B[?i\x1B[?0i\x1B[3i\x1B[?12i", ""},
    };
    for (const Case& c : cases) {
        MemoryPrinter printer;
        TestTerminal t(4, 20);
        ASSERT_TRUE(printer.attach(t));
        t.feed(c.bytes);
        EXPECT_EQ(printer.text(), c.printed) << c.name;
    }
}

TEST(Printer, WithoutAPrinterNothingIsPrintedAndOutputIsNeverSwallowed)
{
    TestTerminal t(4, 20);
    // With no printer, controller mode must not start, or x and everything after it would
    // disappear from the screen.
    t.feed("\x1B[5ix\x1B[?102l");
    EXPECT_EQ(t.rowText(0), "x");
    EXPECT_EQ(t->printerControllerState, 0);

    // The parser's record of the last sequence is the same on both sides.
    t.feed("\x1B[?1i");
    const std::string before = terminalStateText(*t);
    t.feed("\x1B[?10i\x1B[i\x1B[?1i");
    EXPECT_EQ(terminalStateText(*t), before);
    EXPECT_EQ(t.replies(), "");
}
