/*
 * Checks what a terminal starts with, what a hard reset restores or keeps, and how resizing and
 * clearing the buffer treat the grid, the history and queued replies. The reset tests put the
 * state out of its defaults by hand, send ESC c or call hardReset, and compare afterwards. The ESC
 * c literals are split in two because c is a hex digit and would join the escape before it.
 * Several tests look at object addresses and use counts, since clients, streams and the grid have
 * to be the same objects after a reset.
 */
#include <gtest/gtest.h>

#include "screen/HistoryClearing.h"
#include "screen/Hooks.h"
#include "screen/LineIdentity.h"
#include "screen/LineStore.h"
#include "screen/Resize.h"
#include "vt/AlignedTab.h"
#include "vt/CharacterCancellation.h"
#include "vt/CursorMovement.h"
#include "vt/Lifecycle.h"
#include "vt/Parser.h"
#include "vt/Reports.h"
#include "vt/Resize.h"
#include "vt/TestTerminal.h"

#include <algorithm>
#include <cstdio>
#include <string>

using namespace Halcyrune;
using namespace Halcyrune::Testing;

TEST(Terminal, NewTerminalHasAnEightyByTwentyFourGrid)
{
    Terminal terminal;
    ASSERT_NE(terminal.grid, nullptr);
    EXPECT_EQ(terminal.grid->rowCount, 24);
    EXPECT_EQ(terminal.grid->columnCount, 80);
    EXPECT_EQ(terminal.grid->activeScreen, 0);
    EXPECT_EQ(*terminal.grid->cellAt(23, 79), defaultBlankCell);
    EXPECT_EQ(terminal.columns, 80);
    EXPECT_EQ(terminal.rows, 24);
    EXPECT_EQ(terminal.statusRowCells, nullptr);

    EXPECT_EQ(terminal.scrollbackLimit, 800);
    EXPECT_EQ(terminal.historyEpoch, 1u);
    EXPECT_EQ(terminal.bufferRowEpoch, 1);
    EXPECT_EQ(terminal.promptMarkRow, -1);
    EXPECT_EQ(terminal.nextLinkID, 1);
    EXPECT_EQ(terminal.marginBellColumn, 70);
    EXPECT_EQ(terminal.ambiguousWidth, 1);
    EXPECT_EQ(terminal.scrollLaneEnabled | terminal.bandLaneEnabled, 0);
    EXPECT_EQ(terminal.scrollLaneBlank, Cell {});

    EXPECT_FALSE(terminal.tabStops.test(0));
    // Stops fall on the multiples of 8, with column 0 left out.
    for (int column = 1; column < 80; ++column)
        EXPECT_EQ(terminal.tabStops.test(static_cast<std::size_t>(column)), column % 8 == 0) << column;
    EXPECT_TRUE(terminal.verticalTabStops.none());
}

TEST(Terminal, WorksWithoutServicesAndKeepsItsTableToItself)
{
    // No harness: the record starts with every outside service absent.
    Terminal terminal;
    // Compares addresses: a terminal without services refers to the shared inert table itself, not
    // to a copy.
    EXPECT_EQ(&terminal.services(), &VT::inertServices());
    EXPECT_EQ(terminal.services().dispatchOSC, nullptr);
    EXPECT_EQ(terminal.services().afterProcessHook, nullptr);
    EXPECT_EQ(terminal.services().clearImagePlacementsInRows, nullptr);

    // A terminal's table serves that terminal only.
    StringDispatchLog log;
    TestTerminal recorded {log.services()};
    TestTerminal plain;
    // Both terminals get a title sequence, but the log may show an entry for the one that was
    // built with its services.
    plain.feed("\x1b]0;plain\x07");
    EXPECT_TRUE(log.entries().empty());
    recorded.feed("\x1b]0;recorded\x07");
    EXPECT_EQ(log.entries(), (std::vector<std::string> {"osc(bel) 0;recorded"}));

    // The core's own work needs no table. A size change reports itself in band and ends the cluster the print path was extending.
    terminal.inBandResizeReports = 1;
    // Set by hand so that the resize has something to forget: a cluster extended after the size
    // change could refer to a cell that has moved.
    terminal.lastCellKnown = 1;
    resize(terminal, 30, 100, Modes::ReflowMode::keepLines, Modes::AnchorMode::plain, Modes::ResizeUrgency::complete);
    EXPECT_EQ(terminal.lastCellKnown, 0);
    char reply[64];
    const std::int32_t length = drainOutput(&terminal, reply);
    // The report gives rows before columns, then the pixel height and width, which are 0 here. The
    // std::max keeps a negative length from turning into a huge size_t.
    EXPECT_EQ(std::string(reply, static_cast<std::size_t>(std::max(length, 0))), "\x1b[48;30;100;0;0t");
}

TEST(Terminal, ConstructionDefaults)
{
    Terminal terminal;
    EXPECT_EQ(terminal.activeScreen(), &terminal.screens[0]);
    // Both screens start with the same cursor, margins and pen over one shared grid; their wrapped
    // views differ in the screen they name.
    for (const Screen::State& screen : terminal.screens) {
        EXPECT_EQ(screen.cursorRow, 0);
        EXPECT_EQ(screen.cursorColumn, 0);
        EXPECT_EQ(screen.marginTop, 0);
        EXPECT_EQ(screen.marginBottom, 23);
        EXPECT_EQ(screen.marginLeft, 0);
        EXPECT_EQ(screen.marginRight, 79);
        EXPECT_TRUE(samePen(screen.pen, defaultPen));
        EXPECT_EQ(screen.wrappedView.grid, terminal.grid.get());
    }
    EXPECT_EQ(terminal.screens[1].wrappedView.screen, ScreenMode::alternate);

    EXPECT_EQ(terminal.parser.parserState, VT::Parser::State::Ground);
    // A set bit marks a parameter as omitted, so a fresh parser has the whole mask set.
    EXPECT_EQ(terminal.parser.csiParameters.omittedMask, ~0u);
    EXPECT_EQ(terminal.lastGraphicUnit, 1);
    EXPECT_EQ(terminal.lastTriggerRow, -1);
    EXPECT_EQ(terminal.marginBellArmed, 1);
    EXPECT_EQ(terminal.strings.stringCapacity, 256);
    EXPECT_EQ(terminal.strings.stringBuffer[255], 0);

    EXPECT_EQ(terminal.autowrapMode, 1);
    EXPECT_EQ(terminal.cursorVisible, 1);
    EXPECT_EQ(terminal.windowFocused, 1);
    EXPECT_EQ(terminal.operatingLevel, 'A');
    EXPECT_EQ(terminal.checksumFlags, 22);
    EXPECT_EQ(terminal.keys.modifierFunctionTwoKeys, 48);
    EXPECT_EQ(terminal.keys.modifierKeyOptions[1], 2);
    EXPECT_EQ(terminal.keys.modifierKeyOptions[2], 2);
    EXPECT_EQ(terminal.cursorStyle, 0) << "the configured cursor";
    EXPECT_EQ(terminal.capabilityOrigin, 0);
    EXPECT_TRUE(terminal.tmuxClient.lineStart);
    EXPECT_EQ(terminal.imageByteBudget, 268435456);
    EXPECT_EQ(terminal.richTextStorageLimit, 1048576);

    const std::uint8_t expected[4][3] = {{0, 0, 0}, {51, 51, 204}, {204, 33, 33}, {135, 135, 135}};
    const int registers[4] = {0, 1, 2, 7};
    // The rows of expected pair with registers by position, so the last row is checked against
    // register 7.
    for (int i = 0; i < 4; ++i)
        for (int channel = 0; channel < 3; ++channel)
            EXPECT_EQ(terminal.sixelColorRegisters[registers[i]][channel], expected[i][channel]);
    EXPECT_EQ(terminal.sixelColorRegisters[15][0], 204);
    EXPECT_EQ(terminal.sixelColorRegisters[16][0], 0);
}

TEST(HardReset, WideColumnModeReturnsToEightyColumnsKeepingTheRows)
{
    TestTerminal t(30, 132);
    // The reset goes back to 80 columns because of this mode, not because of the width.
    t->columnMode132 = 1;
    t.feed("\x1b" "c");
    EXPECT_EQ(t->columns, 80);
    EXPECT_EQ(t->rows, 30);
    EXPECT_EQ(t->grid->columnCount, 80);
    EXPECT_EQ(t->grid->rowCount, 30);
    EXPECT_FALSE(t.modeSet(VT::PrivateMode::DECCOLM));
    EXPECT_EQ(t->activeScreen()->marginBottom, 29);
    EXPECT_EQ(t->activeScreen()->marginRight, 79);

    // Without the 132-column mode the reset keeps the width of 100, and the default stops reach
    // past 80.
    TestTerminal other(30, 100);
    other.feed("\x1b" "c");
    EXPECT_EQ(other->columns, 100);
    EXPECT_EQ(other->rows, 30);
    EXPECT_TRUE(other->tabStops.test(96));
}

TEST(SizeChange, ForgetsTheQualifiedAreasOfBothScreens)
{
    TestTerminal t;
    // Areas are defined for both screens although one is displayed, because a size change has to
    // drop them for the hidden one too.
    t->qualifiedAreas.define(ScreenMode::primary, {20, 70}, Screen::AreaProtection::unprotected);
    t->qualifiedAreas.define(ScreenMode::alternate, {2, 7}, Screen::AreaProtection::protected_);
    resize(*t, 24, 80, Modes::ReflowMode::keepLines, Modes::AnchorMode::plain, Modes::ResizeUrgency::complete);
    EXPECT_EQ(t->qualifiedAreas.counts[0], 1u) << "an unchanged size keeps them";
    resize(*t, 10, 40, Modes::ReflowMode::keepLines, Modes::AnchorMode::plain, Modes::ResizeUrgency::complete);
    EXPECT_EQ(t->qualifiedAreas.counts[0], 0u);
    EXPECT_EQ(t->qualifiedAreas.counts[1], 0u);
}

// After one resize to the largest size the grid's storage goes back to what 24 x 80 needs (it held
// about 100 MB before); a hard reset after it does not bring it back.
TEST(SizeChange, ShrinkingFromAHugeSizeGivesTheMemoryBack)
{
    for (Modes::ReflowMode reflow : {Modes::ReflowMode::keepLines, Modes::ReflowMode::rewrap}) {
        TestTerminal t;
        resize(*t, 1024, 1024, reflow, Modes::AnchorMode::plain, Modes::ResizeUrgency::complete);
        // Makes sure the storage really grew; otherwise the check after shrinking would prove
        // nothing.
        ASSERT_EQ(t->grid->rowCapacity * t->grid->columnCapacity, 1024 * 1024);
        t.feed("\x1b[Htop line");
        resize(*t, 24, 80, reflow, Modes::AnchorMode::plain, Modes::ResizeUrgency::complete);
        // 24 x 80 needs 1920 cells, and the bound of 3072 leaves some room for rounding the
        // capacity up.
        EXPECT_LE(t->grid->rowCapacity * t->grid->columnCapacity, 32 * 96);
        // The text is compared for keepLines alone; rewrapping is checked here for its storage.
        if (reflow == Modes::ReflowMode::keepLines) {
            EXPECT_EQ(t.rowText(0), "top line");
        }
        t.feed("\x1b" "c");
        EXPECT_LE(t->grid->rowCapacity * t->grid->columnCapacity, 32 * 96);
        EXPECT_EQ(t.rowText(0), "");
    }
}

TEST(HardReset, KeepsClientsWithoutCountingThemAgain)
{
    TestTerminal t;
    ScriptedPolicy policy;
    installClient(*t, &policy);
    t->capabilityOrigin = 2;
    // One use each is the terminal's own. A reset that took the clients over without balancing the
    // count would show up as 2 or 0.
    EXPECT_EQ(t.window.useCount, 1u);
    EXPECT_EQ(policy.useCount, 1u);
    // Kept to show that the reset reuses the grid object, which the screens' wrapped views point
    // to.
    CellGrid* grid = t->grid.get();

    t.feed("\x1b" "c");
    EXPECT_EQ(t->windowClient.get(), &t.window);
    EXPECT_EQ(t->shellClient.get(), &t.shell);
    EXPECT_EQ(t->triggerClient.get(), &t.trigger);
    EXPECT_EQ(t->effectRoute.get(), &t.bell);
    EXPECT_EQ(t->terminalClock.get(), &t.clock);
    EXPECT_EQ(t->capabilityPolicy.get(), &policy);
    EXPECT_EQ(t->capabilityOrigin, 2);
    for (const ClientObject* client :
         std::initializer_list<const ClientObject*> {&t.window, &t.shell, &t.trigger, &t.bell, &t.clock, &policy})
        EXPECT_EQ(client->useCount, 1u);
    EXPECT_EQ(t->grid.get(), grid);
    EXPECT_EQ(t->activeScreen()->wrappedView.grid, grid);
    EXPECT_EQ(t.log, (EventLog {"window.invalidate"}));

    t.feed("\x07");
    EXPECT_EQ(t.log.back(), "bell");
    // The terminal has to go while the clients still exist, so that their counts can be read at 0.
    // It also matters for policy, which is declared after t and is therefore destroyed before it.
    t.terminal.reset();
    for (const ClientObject* client :
         std::initializer_list<const ClientObject*> {&t.window, &t.shell, &t.trigger, &t.bell, &t.clock, &policy})
        EXPECT_EQ(client->useCount, 0u);
}

TEST(HardReset, RepliesQueuedEarlierInTheSameReadSurvive)
{
    TestTerminal t;
    // VT52 takes both the mode flag and the parser state; the flag alone would leave the parser in
    // its ordinary ground state.
    t->vt52Mode = 1;
    t->parser.parserState = VT::Parser::State::VT52Ground;
    const std::string large(300, 'x');
    respond(*t, Capability::reportState, large.c_str());
    // ESC Z asks for the VT52 identity, and ESC < returns to ANSI mode so that ESC c counts as a
    // reset. The replies queued before the reset must come out in their order.
    t.feed("\x1bZ\x1b<\x1b" "c");
    EXPECT_EQ(t.replies(), large + "\x1b/Z");

    t->replies.eightBitControls = 1;
    respond(*t, Capability::reportState, "\x1b[0n");
    t.feed("\x1b" "c");
    EXPECT_EQ(t->replies.eightBitControls, 0);
    // The reply was queued while 8-bit controls were on and keeps its 0x9b, although the reset has
    // switched them off by the time it is read.
    EXPECT_EQ(t.replies(), "\x9b" "0n");
}

TEST(HardReset, ClearsModesAndStateButKeepsSettings)
{
    TestTerminal t;
    t.feed("hello\x1b[1m\x1b%@");
    t->autowrapMode = 0;
    t->tabStops.reset();
    t->verticalTabStops.set(3);
    t->charsets[1] = 5;
    t->activeScreen()->marginTop = 4;
    t->scrollbackLimit = 10;
    t->invalidUTF8Policy = Unicode::InvalidUTF8Policy::Latin1;
    t->parser.emulation = VT::Emulation::legacy4;
    t->scrollLaneEnabled = 1;
    t->windowFocused = 0;
    ASSERT_TRUE(t->answerbackText.tryAssign("answer").has_value());
    // Taken after the feed, so that the later comparison sees the effect of hardReset alone.
    const std::uint64_t processed = t->processedGeneration;
    const std::int32_t decodes = t->decodeGeneration;
    hardReset(*t);

    EXPECT_EQ(t.rowText(0), "");
    EXPECT_TRUE(samePen(t.pen(), defaultPen));
    EXPECT_TRUE(t.modeSet(VT::PrivateMode::DECAWM));
    EXPECT_TRUE(t->tabStops.test(8));
    EXPECT_TRUE(t->verticalTabStops.none());
    EXPECT_EQ(t->charsets[1], 0);
    EXPECT_EQ(t->activeScreen()->marginTop, 0);
    EXPECT_EQ(t.cursorColumn(), 0);

    // The limit of 10 does not survive: it comes back as 24, the number of rows.
    EXPECT_EQ(t->scrollbackLimit, 24);
    // The encoding chosen with ESC % @ counts as a setting and outlives the reset.
    EXPECT_EQ(t->inputDecoder.encoding, Unicode::Encoding::Latin1);
    EXPECT_EQ(t->invalidUTF8Policy, Unicode::InvalidUTF8Policy::Latin1);
    EXPECT_EQ(t->parser.emulation, VT::Emulation::legacy4);
    EXPECT_EQ(t->scrollLaneEnabled, 1);
    EXPECT_EQ(t->windowFocused, 0);
    EXPECT_EQ(t->answerbackText.view(), "answer");
    EXPECT_EQ(t->processedGeneration, processed);
    // The reset raises decodeGeneration by one and takes bufferRowEpoch from its initial 1 to 2,
    // while processedGeneration stays as it was.
    EXPECT_EQ(t->decodeGeneration, decodes + 1);
    EXPECT_EQ(t->bufferRowEpoch, 2);
}

TEST(HardReset, CarriesStreamsAndHooks)
{
    // Static because the hook is a lambda without captures and can reach no local variable. It is
    // zeroed separately so that a repeated run starts again from 0.
    static int afterCalls;
    afterCalls = 0;
    VT::Services counting = VT::inertServices();
    counting.afterProcessHook = [](void*) { ++afterCalls; };
    TestTerminal t;
    std::FILE* log = std::tmpfile();
    ASSERT_NE(log, nullptr);
    // The terminal owns the stream from here on; log is a borrowed pointer, good for as long as t
    // lives.
    t->logStream.reset(log);
    t->logAlways = 1;
    VT::useServices(*t, counting);
    t->tmuxClient.currentPane = 7;

    t.feed("a\x1b" "cb");
    EXPECT_EQ(t->logStream.get(), log);
    EXPECT_EQ(t->tmuxClient.currentPane, 7);
    // One read counts once, even with a reset in the middle of it.
    EXPECT_EQ(afterCalls, 1);
    t.feed("c");
    EXPECT_EQ(afterCalls, 2);
    EXPECT_EQ(t.rowText(0), "bc");

    // The buffered bytes have to be written out and the position set back before the same stream
    // can be read.
    std::fflush(log);
    std::rewind(log);
    char logged[16] = {};
    // The log holds the input as it came: a, ESC, c, b and c make five bytes, including those of
    // the reset.
    EXPECT_EQ(std::fread(logged, 1, sizeof logged, log), 5u);
    EXPECT_EQ(std::string(logged, 5), "a\x1b" "cbc");
    // The terminal closes the stream when it goes.
}

TEST(HardReset, StopsTheStringInProgressAndDropsTheUndoRecord)
{
    StringDispatchLog strings;
    TestTerminal t {strings.services()};
    t->graphicCancellation = std::make_unique<Terminal::GraphicCancellation>();
    // The string is left without a terminator. The ESC of the next feed ends it, so it is still
    // dispatched in full before the c resets the terminal.
    t.feed("\x1b_" + std::string(100000, 'k'));
    t.feed("\x1b" "c");
    EXPECT_EQ(t->graphicCancellation, nullptr);
    EXPECT_EQ(t->parser.parserState, VT::Parser::State::Ground);
    EXPECT_EQ(strings.entries(), (std::vector<std::string> {"apc " + std::string(100000, 'k')}));
    // The buffer that held the long string is given up too.
    EXPECT_EQ(t->strings.apcBuffer.data, nullptr);
}

TEST(HardReset, LineIdentitiesContinueFromTheNumbersBefore)
{
    TestTerminal t;
    t->lineStore = std::make_unique<Screen::LineStore>();
    t->lineStore->init(100);
    std::vector<Cell> row(80, defaultBlankCell);
    row[0].codePoint = 'a';
    for (int line = 0; line < 3; ++line)
        t->lineStore->append(row.data(), 80, LineAttribute::single, 0, false, false);
    // The store is filled by hand, so the count has to be set to match. Buffer rows 0 to 2 are
    // then history, and row 3 is the top of the screen.
    t->scrollbackCount = 3;
    const auto numbered = Screen::capturePosition(*t, 2, 0, 0);
    const auto pinned = Screen::capturePosition(*t, 3, 0, 0);
    ASSERT_TRUE(numbered && pinned);

    t.feed("\x1b" "c");
    EXPECT_EQ(t->lineStore, nullptr);
    EXPECT_EQ(t->historyEpoch, 2u);
    // Numbering goes on after the three lines already used. If it began at 0 again, a position
    // captured before the reset could resolve to an unrelated new line.
    EXPECT_GE(t->lineNumberBase, 3u);
    EXPECT_FALSE(Screen::resolvePosition(*t, *numbered, Screen::RevisionCheck::ignore));
    EXPECT_FALSE(Screen::resolvePosition(*t, *pinned, Screen::RevisionCheck::ignore));
    const auto fresh = Screen::capturePosition(*t, 0, 0, 0);
    ASSERT_TRUE(fresh);
    EXPECT_NE(fresh->line, pinned->line);
    EXPECT_NE(fresh->line, numbered->line);
}

TEST(ClearBuffer, KeepsTheLineBeingTyped)
{
    TestTerminal t;
    std::string text;
    for (int line = 0; line < 40; ++line)
        text += "output " + std::to_string(line) + "\r\n";
    t.feed(text + "\x1b[1m$ typed\x1b[0m");
    // 40 line feeds put the cursor on the 41st line, and 41 - 24 leaves 17 lines in the history.
    ASSERT_EQ(t->scrollbackCount, 17);
    ASSERT_EQ(t.cursorRow(), 23);
    // The mark counts from the oldest history row, so the screen's last row is 17 + 23 = 40. After
    // the clear the same line is row 0.
    t->promptMarkRow = t->scrollbackCount + 23;
    t->grid->rowMeta(23)->mark = RowMark::promptStart;
    const std::int32_t epoch = t->bufferRowEpoch;
    // A text size is interned but given to no cell, so clearing has to free its slot.
    TextSizeSpec unused;
    unused.scale = 2;
    ASSERT_NE(t->textSizes.intern(unused), 0u);

    clearBufferPreserveInput(t.terminal.get());
    EXPECT_EQ(t->textSizes.slotsInUse(), 0) << "slots no cell names are reclaimed";
    EXPECT_EQ(t->scrollbackCount, 0);
    EXPECT_EQ(t.rowText(0), "$ typed");
    // The line moves with its attributes, not as bare text.
    EXPECT_TRUE(t.cell(0, 0).pen.flags.contains(VT::Attribute::bold));
    for (int row = 1; row < 24; ++row)
        EXPECT_EQ(t.rowText(row), "") << row;
    EXPECT_EQ(t.cursorRow(), 0);
    // The cursor stays behind the seven characters of the typed line, so the next x is appended to
    // it.
    EXPECT_EQ(t.cursorColumn(), 7);
    EXPECT_EQ(t->promptMarkRow, 0);
    EXPECT_EQ(t->grid->rowMetaAt(0).mark, RowMark::promptStart);
    EXPECT_EQ(t->bufferRowEpoch, epoch + 1);
    t.feed("x");
    EXPECT_EQ(t.rowText(0), "$ typedx");

    // A null terminal has to be accepted without a crash.
    clearBufferPreserveInput(nullptr);
}
