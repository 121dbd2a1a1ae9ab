/*
 * Feeds shell integration marks (OSC 133 and OSC 633) mixed with ordinary output, then reads back
 * the row marks, the cell roles, the stack of open commands and the exit statuses. In a full cycle
 * A starts the prompt, B the input and C the output, and D ends the command with its status. A
 * mark applies to the row the cursor is on when it arrives, so the line breaks in the fed strings
 * decide which row is marked. Marks and the stack persist between feeds, so independent cases use
 * a terminal of their own.
 */
#include <gtest/gtest.h>

#include "osc/OSCString.h"
#include "osc/OSCTerminal.h"

#include "screen/RowViews.h"
#include "text/Pen.h"
#include "text/RowMeta.h"

#include <string>

using namespace Halcyrune;
using Halcyrune::Testing::OSCTerminal;

namespace {

std::string mark133(std::string_view body)
{
    return osc("133;" + std::string(body));
}

// Returns a set of RowMark bits. Comparing the whole value also catches stray bits, while some
// tests mask out commandFailed because the other bits do not matter there.
int mark(OSCTerminal& t, int absoluteRow)
{
    return Screen::rowMark(&*t, absoluteRow);
}

// The role is packed into the pen's underline value, so a cell keeps the role that was current
// when its character was written: 0 for output, 1 for prompt, 2 for input.
int role(OSCTerminal& t, int row, int column)
{
    return static_cast<int>(PenFields::semanticRole.get(t.cell(row, column).pen.underline));
}

// Prompt and input share row 0, which therefore gathers several bits. The failure bit gets there
// last: D;127 arrives on row 2, but the failure is recorded on the row where the command's prompt
// began.
TEST(ShellIntegration, CommandCycleMarksRowsRolesAndStatus)
{
    OSCTerminal t;
    t.feed(mark133("A") + "$ " + mark133("B") + "ls\r\n" + mark133("C") + "out\r\n" + mark133("D;127"));
    EXPECT_EQ(t->lastExitStatus, 127);
    EXPECT_EQ(mark(t, 0), RowMark::promptStart | RowMark::commandStart | RowMark::commandRow | RowMark::commandFailed);
    EXPECT_EQ(mark(t, 1), RowMark::outputStart);
    EXPECT_EQ(mark(t, 2), RowMark::commandEnd);
    EXPECT_EQ(role(t, 0, 0), 1); // prompt
    EXPECT_EQ(role(t, 0, 2), 2); // input
    EXPECT_EQ(role(t, 1, 0), 0); // output
    EXPECT_EQ(t->commandOutputStarts, 1u);
    EXPECT_EQ(t->finishedCommandCount, 1u);
    EXPECT_EQ(t->finishedCommandTicks[0], 0); // the fake clock stands still
    EXPECT_EQ(t->promptMarkRow, -1);

    // Each mark on its own row, as a shell that ends every part with a line would leave them.
    OSCTerminal apart;
    // With A and B on different rows, commandRow and commandFailed stay with the row of A, while
    // commandStart goes to the row of B.
    apart.feed(mark133("A") + "$\r\n" + mark133("B") + "ls\r\n" + mark133("C") + "out\r\n" + mark133("D;1"));
    EXPECT_EQ(mark(apart, 0), RowMark::promptStart | RowMark::commandRow | RowMark::commandFailed);
    EXPECT_EQ(mark(apart, 1), RowMark::commandStart);
    EXPECT_EQ(mark(apart, 2), RowMark::outputStart);
    EXPECT_EQ(mark(apart, 3), RowMark::commandEnd);
}

// Digits are read up to the first other character, so "12abc" gives 12, and a huge number is held
// at 65535. Without a leading digit the status is -1, which means unknown and does not count as a
// failure.
TEST(ShellIntegration, ExitStatusForms)
{
    struct Case {
        const char* end;
        int status;
        bool failed;
    } const cases[] = {
        {"D;0", 0, false},         {"D", -1, false},       {"D;x", -1, false},
        {"D;99999999", 65535, true}, {"D;12abc", 12, true}, {"D;", -1, false},
    };
    for (const auto& c : cases) {
        OSCTerminal t;
        // The line break puts D on row 1, so a failure bit on row 0 shows that it was carried back
        // to the prompt row.
        t.feed(mark133("A") + mark133("C") + "\r\n" + mark133(c.end));
        EXPECT_EQ(t->lastExitStatus, c.status) << c.end;
        EXPECT_EQ((mark(t, 0) & RowMark::commandFailed) != 0, c.failed) << c.end;
    }
}

// An accepted A would move to a fresh line. Starting at column 3 makes that visible, so an
// unchanged cursor shows that the malformed mark was ignored.
TEST(ShellIntegration, MalformedPayloadsAreIgnored)
{
    for (const char* body : {"", "Ax", "Z", "A:aid=1", "E;x"}) {
        OSCTerminal t;
        t.feed("abc" + mark133(body));
        EXPECT_EQ(t.cursor(), (OSCTerminal::Cursor {0, 3, false})) << body;
        EXPECT_EQ(mark(t, 0), 0) << body;
        EXPECT_EQ(t->shellCommandDepth, 0) << body;
    }
}

TEST(ShellIntegration, PromptStartBeginsAFreshLine)
{
    // With ten columns, ten digits fill a line exactly and leave the wrap pending; with four rows,
    // row 3 is the bottom.
    OSCTerminal t(4, 10);
    t.feed("abcde" + mark133("A"));
    EXPECT_EQ(t.cursor(), (OSCTerminal::Cursor {1, 0, false}));
    EXPECT_EQ(mark(t, 1), RowMark::promptStart);

    t.feed(mark133("A")); // already at the start of a line
    EXPECT_EQ(t.cursor(), (OSCTerminal::Cursor {1, 0, false}));

    t.feed("\x1b[4;1H" "0123456789" + mark133("L")); // pending wrap on the bottom row: the screen scrolls
    EXPECT_EQ(t.cursor(), (OSCTerminal::Cursor {3, 0, false}));
    EXPECT_EQ(t.rowText(2), "0123456789");
    EXPECT_EQ(t.rowText(3), "");
}

// N first completes the command with the given identifier together with those nested inside it,
// then opens a new one. Here it finishes y and x, both with status -1 because none was reported,
// and leaves a new x as the single entry.
TEST(ShellIntegration, IdentifiersNestAndCompleteByName)
{
    OSCTerminal t;
    t.feed(mark133("A;aid=x") + mark133("C") + "\r\n" + mark133("A;aid=y") + mark133("C") + "\r\n");
    ASSERT_EQ(t->shellCommandDepth, 2);
    t.feed(mark133("N;aid=x"));
    EXPECT_EQ(t->finishedCommandCount, 2u);
    EXPECT_EQ(t->finishedExitStatus[0], -1);
    EXPECT_EQ(t->finishedExitStatus[1], -1);
    ASSERT_EQ(t->shellCommandDepth, 1);
    EXPECT_EQ(t->shellCommandStack[0].identifier(), "x");

    // An identifier nobody opened completes nothing.
    t.feed(mark133("N;aid=zz"));
    EXPECT_EQ(t->finishedCommandCount, 2u);
    // N still opens its own command, here on top of x.
    EXPECT_EQ(t->shellCommandDepth, 2);
}

// The prompts have different identifiers and none is completed, so they pile up. The seventeenth
// pushes out "1", and index 0 becomes "2".
TEST(ShellIntegration, SeventeenPromptsKeepTheNewestSixteen)
{
    OSCTerminal t;
    for (int i = 1; i <= 17; ++i)
        t.feed(mark133("A;aid=" + std::to_string(i)));
    ASSERT_EQ(t->shellCommandDepth, 16);
    EXPECT_EQ(t->shellCommandStack[0].identifier(), "2");
    EXPECT_EQ(t->shellCommandStack[15].identifier(), "17");
    // Entry 14 has the newest command on top of it.
    EXPECT_TRUE(t->shellCommandStack[14].covered);
}

// The limit is 256 bytes. One more and even the fresh line that A would begin is left out, so the
// cursor stays at column 5.
TEST(ShellIntegration, AnOverlongIdentifierIgnoresTheWholeCommand)
{
    OSCTerminal t;
    t.feed("abcde" + mark133("A;aid=" + std::string(257, 'a')));
    EXPECT_EQ(t.cursor(), (OSCTerminal::Cursor {0, 5, false}));
    EXPECT_EQ(mark(t, 0), 0);
    EXPECT_EQ(t->shellCommandDepth, 0);
    EXPECT_FALSE(t->promptSeen);

    t.feed(mark133("A;aid=" + std::string(256, 'a')));
    EXPECT_EQ(t->shellCommandDepth, 1);
    // A control character in the identifier refuses the command too. The literal is split because
    // "b" is a hex digit and would extend the escape.
    t.feed(mark133("A;aid=a\x01" "b"));
    EXPECT_EQ(t->shellCommandDepth, 1);
}

// The inner prompt starts on row 1 while the outer command is producing output. D closes the
// innermost command, so the outer one stays on the stack and its role comes back.
TEST(ShellIntegration, NestedCommandRestoresTheOuterOne)
{
    OSCTerminal t;
    t.feed(mark133("A;aid=outer") + "$ " + mark133("B") + "sh\r\n" + mark133("C") + mark133("A;aid=inner") + "> ");
    EXPECT_EQ(role(t, 1, 0), 1);
    t.feed(mark133("B") + "false\r\n" + mark133("C") + mark133("D;1"));
    ASSERT_EQ(t->shellCommandDepth, 1);
    // The inner prompt row is the one marked as failed, not the outer one.
    EXPECT_EQ(mark(t, 0) & RowMark::commandFailed, 0);
    EXPECT_NE(mark(t, 1) & RowMark::commandFailed, 0);
    // Lands on row 2, after D, and so shows which role the pen was given back.
    t.feed("x");
    EXPECT_EQ(role(t, 2, 0), 0); // the outer command was producing output
}

TEST(ShellIntegration, RightPromptEndsWithItsLine)
{
    OSCTerminal t;
    // A bare line feed keeps the column, so "o" is written at column 1 of the next row.
    t.feed(mark133("C") + mark133("P;k=r") + "R\n" + "o");
    EXPECT_EQ(role(t, 0, 0), 1);
    EXPECT_EQ(role(t, 1, 1), 0);
    EXPECT_FALSE(t->roleEndsAtLineEnd);

    // A prompt of kind s is not bound to its line: text after the line feed still has the prompt
    // role.
    OSCTerminal left;
    left.feed(mark133("P;k=s") + "L\n" + "p");
    EXPECT_EQ(role(left, 1, 1), 1);

    // Input that ends with its line: the next line is output again, also after NEL.
    OSCTerminal input;
    // NEL also returns to column 0, so "o" is checked there.
    input.feed(mark133("I") + "cmd\x1b" "E" + "o");
    EXPECT_EQ(role(input, 0, 0), 2);
    EXPECT_EQ(role(input, 1, 0), 0);
    EXPECT_FALSE(input->commandInputActive);
}

// On the alternate screen the marks leave no row marks, roles or stack entries, and A does not
// begin a fresh line, so "x" follows "abc" directly. The output counter and the exit status are
// still recorded.
TEST(ShellIntegration, AlternateScreenKeepsOnlyTheFacts)
{
    OSCTerminal t;
    t.feed("\x1b[?1049h" "abc" + mark133("A") + mark133("B") + "x");
    EXPECT_EQ(t.cursor(), (OSCTerminal::Cursor {0, 4, false}));
    EXPECT_EQ(t->shellCommandDepth, 0);
    EXPECT_EQ(role(t, 0, 3), 0);
    t.feed(mark133("C") + mark133("D;3"));
    EXPECT_EQ(t->commandOutputStarts, 1u);
    EXPECT_EQ(t->lastExitStatus, 3);
    t.feed("\x1b[?1049l");
    EXPECT_EQ(mark(t, 0), 0);
}

// A changed epoch means that the row number kept for the open command no longer holds. D then has
// to find the prompt row by its commandRow mark.
TEST(ShellIntegration, FailedCommandAfterRenumberingMarksTheNearestCommandRow)
{
    OSCTerminal t(10, 40);
    t.feed(mark133("A") + "$ cmd\r\n" + mark133("C") + "out\r\n");
    ++t->bufferRowEpoch; // the rows were renumbered under the open command
    t.feed(mark133("D;2"));
    EXPECT_NE(mark(t, 0) & RowMark::commandFailed, 0);

    // Without a prompt mark there is nothing to mark.
    OSCTerminal bare;
    bare.feed("out\r\n" + mark133("D;2"));
    EXPECT_EQ(bare->lastExitStatus, 2);
    EXPECT_EQ(mark(bare, 0), 0);
    EXPECT_EQ(mark(bare, 1), RowMark::commandEnd);
}

// The part after the last semicolon is the nonce and is dropped, so "a;b;nonce" keeps "a;b";
// without a semicolon the whole text is the command line. A doubled backslash becomes one, and \x
// with two hex digits becomes that byte, with either case of x.
TEST(ShellIntegration, CommandLineOfOSC633)
{
    struct Case {
        std::string payload;
        std::string stored;
    } const cases[] = {
        {"ls\\x20-l;nonce", "ls -l"},
        {"a\\\\b;n", "a\\b"},
        {"no-nonce", "no-nonce"},
        {"a;b;nonce", "a;b"},
        {"x\\q\\x4", "x\\q\\x4"},   // escapes that are neither form stay
        {"\\X41\\x6a;n", "Aj"},
    };
    std::uint32_t generation = 0;
    OSCTerminal t;
    for (const auto& c : cases) {
        t.feed(osc("633;E;" + c.payload));
        EXPECT_EQ(t->commandLine.view(), c.stored) << c.payload;
        EXPECT_EQ(t->commandLineGeneration, ++generation);
    }
    // The three-byte character is left out whole, because cutting it would leave invalid UTF-8 at
    // the end.
    t.feed(osc("633;E;" + std::string(8190, 'a') + "\xE2\x82\xAC" + ";n"));
    EXPECT_EQ(t->commandLine.size(), 8190u); // the euro sign would cross the limit
}

// These marks set rows and roles as OSC 133 does, but D;1 adds no failure bit to row 0.
TEST(ShellIntegration, MarksAndDirectoryOfOSC633)
{
    OSCTerminal t;
    t.feed(osc("633;A") + "$ " + osc("633;B") + "ls\r\n" + osc("633;C") + "o\r\n" + osc("633;D;1"));
    EXPECT_EQ(mark(t, 0), RowMark::promptStart | RowMark::commandStart | RowMark::commandRow);
    EXPECT_EQ(mark(t, 1), RowMark::outputStart);
    EXPECT_EQ(mark(t, 2), RowMark::commandEnd);
    EXPECT_EQ(t->lastExitStatus, -1); // the exit status is OSC 133's
    EXPECT_EQ(role(t, 0, 0), 1);
    EXPECT_EQ(role(t, 0, 2), 2);

    // Emptied so that the comparison below sees only the directory event.
    t.log.clear();
    t.feed(osc("633;P;Cwd=/tmp"));
    EXPECT_EQ(t->paneDirectory.view(), "/tmp");
    EXPECT_EQ(t.log, (Testing::EventLog {"shell.directory /tmp"}));
    t.feed(osc("633;P;Other=/x"));
    EXPECT_EQ(t->paneDirectory.view(), "/tmp");
}

TEST(ShellIntegration, HardResetClearsTheCommandState)
{
    OSCTerminal t;
    // Leaves a finished command with status 4, an open prompt and a stored command line, so the
    // reset has something to clear in each of them. The command line counts once when it is set
    // and once when the reset clears it, which gives 2.
    t.feed(mark133("A;aid=a") + mark133("C") + mark133("D;4") + mark133("A") + osc("633;E;ls;n"));
    t.feed("\x1b" "c");
    EXPECT_EQ(t->lastExitStatus, -1);
    EXPECT_EQ(t->shellCommandDepth, 0);
    EXPECT_FALSE(t->promptSeen);
    EXPECT_TRUE(t->commandLine.empty());
    EXPECT_EQ(t->commandLineGeneration, 2u); // counters go on, never back
}

} // namespace
