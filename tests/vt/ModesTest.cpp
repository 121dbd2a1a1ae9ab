/*
 * Drives a whole terminal with escape sequences and checks the state they leave: mode reports,
 * private and ANSI modes, saved modes, the alternate screen, display timers, resets and page size.
 * Each case builds its own TestTerminal, feeds bytes through the parser, then reads terminal
 * fields, screen text, queued replies or the log of window requests. Some fields are written
 * directly first, to set up a state or a permission before the sequence under test. Time is passed
 * in as plain tick numbers or set on the test clock, so nothing waits. Steps within a case build
 * on the state left by earlier ones, so their order matters.
 */
#include "vt/TestTerminal.h"

#include "screen/RowViews.h"
#include "vt/Charsets.h"
#include "vt/Modes.h"
#include "vt/Mouse.h"
#include "vt/Resize.h"
#include "vt/Services.h"

#include <gtest/gtest.h>

#include <string>

namespace Halcyrune {
namespace {

using Testing::TestTerminal;

// Asks the terminal for a mode's state by escape sequence and returns its raw answer. The string
// is empty when the terminal does not answer.
std::string decrqm(TestTerminal& t, int mode, bool dec = true)
{
    // Discards replies still queued from earlier input, so that the returned string holds this
    // answer alone.
    t.replies();
    t.feed((dec ? "\x1b[?" : "\x1b[") + std::to_string(mode) + "$p");
    return t.replies();
}

// The state DECRQM gives for a DEC private mode.
int decState(TestTerminal& t, int mode)
{
    // The cast lets tests pass bare mode numbers. The result uses the DECRQM values: 0 unknown, 1
    // set, 2 reset, 3 permanently set, 4 permanently reset.
    return static_cast<int>(VT::decrqmDECState(*t, static_cast<VT::PrivateMode>(mode)));
}

TEST(ModeReports, AnswerPermanentAndInvertedStates)
{
    TestTerminal t;
    EXPECT_EQ(decrqm(t, 2027), "\x1b[?2027;3$y");
    // Mode 2027 is permanently set, so the reset must change nothing and the answer stays 3.
    t.feed("\x1b[?2027l");
    EXPECT_EQ(decrqm(t, 2027), "\x1b[?2027;3$y");
    EXPECT_EQ(decrqm(t, 21, false), "\x1b[21;0$y");
    EXPECT_EQ(decrqm(t, 7), "\x1b[?7;1$y");
    EXPECT_EQ(decrqm(t, 1, false), "\x1b[1;4$y");

    // The dec flag picks the private form with a question mark. The same number names different
    // modes in the two forms: 2 answers reset as an ANSI mode but set as a private one.
    struct Case {
        int mode;
        bool dec;
        const char* answer;
    };
    const Case cases[] = {
        {2, false, "\x1b[2;2$y"},     {3, false, "\x1b[3;2$y"},       {6, false, "\x1b[6;0$y"},
        {12, false, "\x1b[12;1$y"},   {17, false, "\x1b[17;4$y"},     {99, false, "\x1b[99;0$y"},
        {2, true, "\x1b[?2;1$y"},     {10, true, "\x1b[?10;4$y"},     {13, true, "\x1b[?13;2$y"},
        {61, true, "\x1b[?61;1$y"},   {95, true, "\x1b[?95;2$y"},     {1020, true, "\x1b[?1020;1$y"},
        {1022, true, "\x1b[?1022;1$y"}, {1048, true, "\x1b[?1048;2$y"}, {9999, true, "\x1b[?9999;0$y"},
        {0, true, "\x1b[?0;0$y"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(decrqm(t, c.mode, c.dec), c.answer) << c.mode;

    // Mode 13 reports the configured blink rather than anything a sequence stored: it answered 2
    // in the table and answers 1 once the setting changes.
    t->configuredCursorBlinks = 1;
    EXPECT_EQ(decrqm(t, 13), "\x1b[?13;1$y");
    // The VT220 level has no DECRQM.
    t->operatingLevel = 62;
    EXPECT_EQ(decrqm(t, 7), "");
}

// Every mode that is a plain byte is set, reported, reset and reported again.
TEST(PrivateModes, EveryStoredModeRoundTrips)
{
    // Modes that count, share a value or move the cursor, such as 25, 1052 and 6, are left out
    // because set and reset do more there than flip a byte. They have their own tests below.
    const int modes[] = {1,    4,    7,    8,    12,   18,   19,   34,   35,   40,   41,   43,   44,   45,
                         46,   60,   61,   64,   66,   67,   68,   80,   81,   95,   96,   102,  117,  1004,
                         1007, 1010, 1011, 1014, 1034, 1035, 1036, 1037, 1039, 1040, 1041, 1042, 1043, 1044,
                         1045, 1070, 2001, 2002, 2003, 2004, 2005, 2006, 2031, 5522, 7403, 7723, 8452, 77096};
    TestTerminal t;
    for (int mode : modes) {
        t.feed("\x1b[?" + std::to_string(mode) + "h");
        EXPECT_EQ(decState(t, mode), 1) << mode;
        t.feed("\x1b[?" + std::to_string(mode) + "l");
        EXPECT_EQ(decState(t, mode), 2) << mode;
    }
    // These two fields hold the opposite of their mode. The loop ended by resetting modes 61 and
    // 95, which report 2, yet both fields are 1.
    EXPECT_EQ(t->verticalCouplingOff, 1);
    EXPECT_EQ(t->clearOnColumnChange, 1);
}

TEST(PrivateModes, SeveralParametersApplyInOrder)
{
    TestTerminal t;
    t.feed("\x1b[?1;66;1004h");
    EXPECT_TRUE(t.modeSet(VT::PrivateMode::DECCKM));
    EXPECT_TRUE(t.modeSet(VT::PrivateMode::DECNKM));
    EXPECT_TRUE(t.modeSet(VT::PrivateMode::FocusEvents));
    // Without the question mark the numbers address the ANSI modes, so 4 and 20 reach insert and
    // new line mode.
    t.feed("\x1b[4;20h");
    EXPECT_EQ(t->insertMode, 1);
    EXPECT_EQ(t->newLineMode, 1);
    // The field is stored inverted: resetting ANSI mode 21 turns sgrReplacing on.
    t.feed("\x1b[21l");
    EXPECT_EQ(t->sgrReplacing, 1);
    // ESC > and ESC = write the same keypad mode that private mode 66 set above.
    t.feed("\x1b>");
    EXPECT_FALSE(t.modeSet(VT::PrivateMode::DECNKM));
    t.feed("\x1b=");
    EXPECT_TRUE(t.modeSet(VT::PrivateMode::DECNKM));
}

TEST(PrivateModes, AnsiModeResetEntersVT52AndSetReturns)
{
    TestTerminal t;
    // Resetting mode 2 has to change the flag and the parser state together, because the parser
    // reads escape sequences differently from the next byte on.
    t.feed("\x1b[?2l");
    EXPECT_EQ(t->vt52Mode, 1);
    EXPECT_EQ(t->parser.parserState, VT::Parser::State::VT52Ground);
    // The literal is split because A is a hexadecimal digit: written as one string, the compiler
    // would read it as part of the \x1b escape.
    t.feed("\x1b" "A");
    t.feed("\x1b<");
    EXPECT_EQ(t->vt52Mode, 0);
    EXPECT_EQ(t->parser.parserState, VT::Parser::State::Ground);
}

// The counter goes up each time the cursor turns from visible to hidden. It is not a nesting
// depth: a repeated hide adds nothing, and showing the cursor does not lower it.
TEST(PrivateModes, CursorVisibilityCountsHides)
{
    TestTerminal t;
    t.feed("\x1b[?25l\x1b[?25l");
    EXPECT_FALSE(t.modeSet(VT::PrivateMode::DECTCEM));
    EXPECT_EQ(t->cursorHideCount, 1u);
    // One show is enough after two hides, so this hide is a new transition and takes the count
    // from 1 to 2.
    t.feed("\x1b[?25h\x1b[?25l");
    EXPECT_EQ(t->cursorHideCount, 2u);
}

TEST(PrivateModes, OriginModeHomesToTheMargin)
{
    TestTerminal t;
    t->activeScreen()->marginTop = 5;
    t->activeScreen()->marginBottom = 10;
    t->activeScreen()->cursorRow = 2;
    t->activeScreen()->cursorColumn = 7;
    // Set by hand to show that homing through mode 6 moves the cursor but leaves a pending wrap in
    // place.
    t->activeScreen()->pendingWrap = 1;
    t.feed("\x1b[?6h");
    EXPECT_EQ(t.cursorRow(), 5);
    EXPECT_EQ(t.cursorColumn(), 0);
    EXPECT_TRUE(t.cursor().pendingWrap);
    // Resetting the mode homes as well, this time to the top of the screen, as rows no longer
    // count from the margin.
    t.feed("\x1b[?6l");
    EXPECT_EQ(t.cursorRow(), 0);
}

TEST(PrivateModes, LeftRightMarginModeDropsLineAttributesAndResetsMargins)
{
    TestTerminal t;
    // One row on each screen is marked, because turning the mode on has to make lines single width
    // on the inactive screen too.
    t->screens[0].lineAttributeView[3] = LineAttribute::doubleWidth;
    t->screens[1].lineAttributeView[4] = LineAttribute::doubleHeightTop;
    t.feed("\x1b[?69h");
    EXPECT_EQ(t->screens[0].lineAttributeView[3], LineAttribute::single);
    EXPECT_EQ(t->screens[1].lineAttributeView[4], LineAttribute::single);
    t->activeScreen()->marginLeft = 4;
    t->activeScreen()->marginRight = 20;
    // Leaving the mode gives back the full width of the 80-column screen, columns 0 to 79,
    // whatever margins were set meanwhile.
    t.feed("\x1b[?69l");
    EXPECT_FALSE(t.modeSet(VT::PrivateMode::DECLRMM));
    EXPECT_EQ(t->activeScreen()->marginLeft, 0);
    EXPECT_EQ(t->activeScreen()->marginRight, 79);
}

TEST(PrivateModes, NationalReplacementFollowsTheAddressedDisplay)
{
    TestTerminal t;
    t.feed("\x1b[?42h");
    EXPECT_EQ(t->nationalReplacement, 1);
    // Mode 36 is the inverse view of the value behind mode 42, so it reads reset while 42 is set.
    EXPECT_EQ(decState(t, 36), 2);
    // With the status line active, both modes read and write the status line's own value. Mode 42
    // therefore reads reset here, although the main display still has it on.
    t->statusLineActive = 1;
    EXPECT_EQ(decState(t, 42), 2);
    // Resetting the inverse mode turns replacement on, and only for the status line.
    t.feed("\x1b[?36l");
    EXPECT_EQ(t->statusNationalReplacement, 1);
    EXPECT_EQ(t->nationalReplacement, 1);
}

TEST(PrivateModes, FunctionKeyModesShareOneValue)
{
    TestTerminal t;
    // The function key modes are choices of one number, not separate flags. Mode 1052 stores 3, so
    // 1051 reads reset.
    t.feed("\x1b[?1052h");
    EXPECT_EQ(t->functionKeyMode, 3);
    EXPECT_EQ(decState(t, 1052), 1);
    EXPECT_EQ(decState(t, 1051), 2);
    // Resetting a mode of this group clears the shared value even when another mode of the group
    // had set it.
    t.feed("\x1b[?1060l");
    EXPECT_EQ(t->functionKeyMode, 0);
}

TEST(PrivateModes, PermissionsAndCapabilitiesGateSomeModes)
{
    TestTerminal t;
    t->allowPasteControls = 0;
    t.feed("\x1b[?2004h\x1b[?5522h");
    EXPECT_FALSE(t.modeSet(VT::PrivateMode::BracketedPaste));
    EXPECT_FALSE(t.modeSet(VT::PrivateMode::ClipboardPasteEvents));
    t->allowPasteControls = 1;
    t.feed("\x1b[?2004h");
    // The permission guards only the set. A program must still be able to switch bracketed paste
    // off after the permission is withdrawn.
    t->allowPasteControls = 0;
    t.feed("\x1b[?2004l");
    EXPECT_FALSE(t.modeSet(VT::PrivateMode::BracketedPaste));

    Testing::ScriptedPolicy policy;
    policy.set(Capability::changeWindow, CapabilityDecision::deny);
    // With window changes denied, the request to hide the scrollbar is ignored and no window call
    // reaches the log.
    installClient(*t, &policy);
    t.feed("\x1b[?30l\x1b[?7402h");
    EXPECT_TRUE(t.modeSet(VT::PrivateMode::ShowScrollbar));
    EXPECT_TRUE(t.modeSet(VT::PrivateMode::FullscreenContent));
    EXPECT_TRUE(t.log.empty());
    // The cast picks the policy overload, since installClient also takes a window client.
    // Installing null removes the local policy, after which both resets go through.
    installClient(*t, static_cast<CapabilityPolicy*>(nullptr));
    t.feed("\x1b[?7402l\x1b[?30l");
    EXPECT_FALSE(t.modeSet(VT::PrivateMode::ShowScrollbar));
    // Two modes changed but only the edge-to-edge one calls the window, so the log has one entry.
    // The assertion guards the index on the next line.
    ASSERT_EQ(t.log.size(), 1u);
    EXPECT_EQ(t.log[0], "window.edgeToEdge 0");
}

TEST(PrivateModes, SmallValueModes)
{
    TestTerminal t;
    t.feed("\x1b[?7400l");
    EXPECT_EQ(t->mode7400, VT::Mode7400State::reset);
    EXPECT_EQ(decState(t, 7400), 2);
    t.feed("\x1b[?7400h");
    EXPECT_EQ(t->mode7400, VT::Mode7400State::set);
    // The reset is tried before and after a set because the results differ: alone it leaves the
    // mode off, but once the mode has been set a reset does not clear it.
    t.feed("\x1b[?101l");
    EXPECT_FALSE(t.modeSet(VT::PrivateMode::DECARSM));
    t.feed("\x1b[?101h\x1b[?101l");
    EXPECT_TRUE(t.modeSet(VT::PrivateMode::DECARSM));
    // Setting mode 7700 copies the current ambiguous width into the last announced one, hence the
    // 2.
    t->ambiguousWidth = 2;
    t.feed("\x1b[?7700h");
    EXPECT_EQ(t->lastAnnouncedAmbiguousWidth, 2);
    EXPECT_EQ(decState(t, 1021), 1);
    t.feed("\x1b[?7401h");
    EXPECT_EQ(t->passwordPromptAnnounced, 1);
    EXPECT_EQ(decState(t, 7401), 1);
    // Mode 1048 answered reset on the fresh terminal in the report table. It reads set once it has
    // saved a cursor.
    t.feed("\x1b[?1048h");
    EXPECT_EQ(decState(t, 1048), 1);
}

// Pointer tracking ------------------------------------------------------------------------------

TEST(MouseModes, TrackingModesExcludeEachOther)
{
    TestTerminal t;
    t.feed("\x1b[?1000h");
    EXPECT_TRUE(t.modeSet(VT::PrivateMode::NormalMouse));
    // Resetting a tracking mode stops whichever one is active: 1002 was never set, yet its reset
    // ends the tracking that 1000 began.
    t.feed("\x1b[?1002l");
    EXPECT_FALSE(t.modeSet(VT::PrivateMode::NormalMouse));
    t.feed("\x1b[?1000h\x1b[?1003h");
    EXPECT_FALSE(t.modeSet(VT::PrivateMode::NormalMouse));
    EXPECT_TRUE(t.modeSet(VT::PrivateMode::AnyEventMouse));
    EXPECT_TRUE(Mouse::tracksPointer(t.terminal.get()));
    t.feed("\x1b[?9l");
    EXPECT_FALSE(Mouse::tracksPointer(t.terminal.get()));

    t.feed("\x1b[?1015h\x1b[?1006h");
    EXPECT_FALSE(t.modeSet(VT::PrivateMode::URXVTMouse));
    EXPECT_TRUE(t.modeSet(VT::PrivateMode::SGRMouse));
    // Encodings differ from tracking modes here. They replace each other when set, but a reset
    // counts only for the encoding in use, so 1005 leaves SGR on and 1006 clears it.
    t.feed("\x1b[?1005l");
    EXPECT_TRUE(t.modeSet(VT::PrivateMode::SGRMouse));
    t.feed("\x1b[?1006l");
    EXPECT_FALSE(t.modeSet(VT::PrivateMode::SGRMouse));
}

TEST(MouseModes, HiliteStateLastsOnlyWhileHiliteTracking)
{
    TestTerminal t;
    t.feed("\x1b[?1001h");
    // The wait started at tick 100 ends at 124, which is 24 ticks later.
    Mouse::beginHiliteAwait(t.terminal.get(), 100);
    EXPECT_EQ(t->pointer.hiliteAwaiting, 1);
    EXPECT_EQ(t->pointer.hiliteDeadline, 124u);
    // Setting hilite tracking again while it is on keeps the wait. Switching to another tracking
    // mode cancels it.
    t.feed("\x1b[?1001h");
    EXPECT_EQ(t->pointer.hiliteAwaiting, 1);
    t.feed("\x1b[?1000h");
    EXPECT_EQ(t->pointer.hiliteAwaiting, 0);
    EXPECT_FALSE(t.modeSet(VT::PrivateMode::HiliteMouse));
    // Outside hilite tracking the call has no effect, so no wait can start that nothing would end.
    Mouse::beginHiliteAwait(t.terminal.get(), 100);
    EXPECT_EQ(t->pointer.hiliteAwaiting, 0);
}

TEST(MouseModes, RefusedWithoutPermissionButAlwaysResettable)
{
    TestTerminal t;
    t.feed("\x1b[?1000h\x1b[?1006h");
    t->allowMouseOps = 0;
    // The refused sets must also leave the earlier choices alone: tracking stays with 1000 and the
    // encoding with 1006. Both can still be reset without the permission.
    t.feed("\x1b[?1003h\x1b[?1015h");
    EXPECT_TRUE(t.modeSet(VT::PrivateMode::NormalMouse));
    EXPECT_FALSE(t.modeSet(VT::PrivateMode::AnyEventMouse));
    EXPECT_TRUE(t.modeSet(VT::PrivateMode::SGRMouse));
    t.feed("\x1b[?1000l\x1b[?1006l");
    EXPECT_FALSE(t.modeSet(VT::PrivateMode::NormalMouse));
    EXPECT_FALSE(t.modeSet(VT::PrivateMode::SGRMouse));
}

// Saving and restoring ---------------------------------------------------------------------------

TEST(SavedModes, ThirtyThreeSavesDropTheFirst)
{
    TestTerminal t;
    t.feed("\x1b[?1h\x1b[?1s");
    // Mode 1 plus these 32 make 33 saves for 32 slots. The oldest entry drops out and the rest
    // move down, so 1000 lands in slot 0 and 1031 in slot 31.
    for (int mode = 1000; mode < 1032; ++mode)
        t.feed("\x1b[?" + std::to_string(mode) + "s");
    EXPECT_EQ(t->savedModeNumbers[0], 1000);
    EXPECT_EQ(t->savedModeNumbers[31], 1031);
    // Mode 1 is no longer saved: restoring it resets it.
    t.feed("\x1b[?1r");
    EXPECT_FALSE(t.modeSet(VT::PrivateMode::DECCKM));
}

TEST(SavedModes, RestoreReturnsTheSavedStateAndKeepsTheSlot)
{
    TestTerminal t;
    // Saves one mode that is off and one that is on. The next line flips both before restoring, so
    // a restore that did nothing would fail.
    t.feed("\x1b[?7l\x1b[?1004h\x1b[?7;1004s");
    t.feed("\x1b[?7h\x1b[?1004l\x1b[?7;1004r");
    EXPECT_FALSE(t.modeSet(VT::PrivateMode::DECAWM));
    EXPECT_TRUE(t.modeSet(VT::PrivateMode::FocusEvents));
    // A restore does not use up the saved state, so a second one still turns wrapping off.
    t.feed("\x1b[?7h\x1b[?7r");
    EXPECT_FALSE(t.modeSet(VT::PrivateMode::DECAWM));
    // Saving again reuses the slot.
    t.feed("\x1b[?7h\x1b[?7s\x1b[?7l\x1b[?7r");
    EXPECT_TRUE(t.modeSet(VT::PrivateMode::DECAWM));
    // A zero marks a free slot. Modes 7 and 1004 fill slots 0 and 1, and saving 7 again must not
    // take a third.
    EXPECT_EQ(t->savedModeNumbers[2], 0);
}

TEST(SavedModes, UnsavedModesResetExceptAnsiMode)
{
    TestTerminal t;
    // Restoring a mode that was never saved resets it. Mode 2 is the exception, since resetting it
    // would put the terminal into VT52 mode.
    t.feed("\x1b[?2r");
    EXPECT_EQ(t->vt52Mode, 0);
    EXPECT_EQ(t->parser.parserState, VT::Parser::State::Ground);
    // Wrapping starts on, so it going off proves the reset. Mode number 70000 is not accepted for
    // saving and takes no slot.
    t.feed("\x1b[?7r\x1b[?70000s\x1b[?70000r");
    EXPECT_FALSE(t.modeSet(VT::PrivateMode::DECAWM));
    EXPECT_EQ(t->savedModeNumbers[0], 0);
}

// Screens ----------------------------------------------------------------------------------------

TEST(AlternateScreen, SavesCursorSwitchesAndClears)
{
    TestTerminal t;
    t.feed("primary");
    t->activeScreen()->cursorRow = 4;
    t->activeScreen()->cursorColumn = 9;
    t.feed("\x1b[?1049h");
    EXPECT_EQ(t->activeScreenIndex, 1);
    EXPECT_EQ(t.cursorRow(), 4);
    EXPECT_EQ(t.cursorColumn(), 9);
    EXPECT_EQ(t.rowText(0), "");
    EXPECT_EQ(decState(t, 1049), 1);
    // Modes 47 and 1049 both report which screen is active, so entering through one makes the
    // other read set.
    EXPECT_EQ(decState(t, 47), 1);

    t.feed("alternate");
    t->activeScreen()->cursorRow = 2;
    t->activeScreen()->cursorColumn = 2;
    // Setting 1049 again on the alternate screen clears it once more and saves the cursor in that
    // screen's own slot. The primary's saved row stays 4, which the return below depends on.
    t.feed("\x1b[?1049h");
    EXPECT_EQ(t->activeScreenIndex, 1);
    EXPECT_EQ(t.rowText(0), "");
    EXPECT_EQ(t->screens[1].savedRow, 2);
    EXPECT_EQ(t->screens[0].savedRow, 4);

    t.feed("\x1b[?1049l");
    EXPECT_EQ(t->activeScreenIndex, 0);
    EXPECT_EQ(t.rowText(0), "primary");
    EXPECT_EQ(t.cursorRow(), 4);
    EXPECT_EQ(t.cursorColumn(), 9);
}

TEST(AlternateScreen, OlderModesKeepTheCursorAndAskPermission)
{
    TestTerminal t;
    t->activeScreen()->cursorRow = 2;
    t->activeScreen()->cursorColumn = 3;
    t.feed("\x1b[?47h");
    EXPECT_EQ(t->activeScreenIndex, 1);
    EXPECT_EQ(t.cursorRow(), 2);
    EXPECT_EQ(t.cursorColumn(), 3);
    // Mode 47 does not clear on leaving and 1047 does not clear on entering, so the text survives
    // the round trip. It starts at column 3, where the cursor was carried over.
    t.feed("kept\x1b[?47l\x1b[?1047h");
    EXPECT_EQ(t.rowText(2), "   kept");
    // Leaving through 1047 erases the alternate screen first.
    t.feed("\x1b[?1047l\x1b[?47h");
    EXPECT_EQ(t.rowText(2), "");
    // Resetting 1046 forbids the alternate screen and returns to the primary at once. The later
    // switches through 47 and 1049 are then ignored.
    t.feed("\x1b[?1046l");
    EXPECT_EQ(t->activeScreenIndex, 0);
    t.feed("\x1b[?47h\x1b[?1049h");
    EXPECT_EQ(t->activeScreenIndex, 0);
    EXPECT_EQ(decState(t, 1049), 2);
}

TEST(AlternateScreen, KittyKeyboardFlagsGoWithTheScreen)
{
    TestTerminal t;
    // The flags are pushed on the primary screen. The alternate screen has its own, so the query
    // there answers 0, and 5 comes back with the primary.
    t.feed("\x1b[>5u\x1b[?1049h");
    t.replies();
    t.feed("\x1b[?u");
    EXPECT_EQ(t.replies(), "\x1b[?0u");
    t.feed("\x1b[?1049l\x1b[?u");
    EXPECT_EQ(t.replies(), "\x1b[?5u");
}

// Synchronized output and the display clock ------------------------------------------------------

TEST(SynchronizedOutput, HoldsFramesForSixtyOneTicksAtMost)
{
    TestTerminal t;
    Terminal* terminal = t.terminal.get();
    EXPECT_FALSE(Modes::SyncOutput::shouldWithholdFrame(terminal, 500));
    t.feed("\x1b[?2026h");
    EXPECT_TRUE(Modes::SyncOutput::isActive(terminal));
    // Asking for the remaining time does not start the hold, so the full 61 is given. The hold
    // starts with the first withheld frame, which records tick 500.
    EXPECT_EQ(Modes::SyncOutput::ticksUntilHoldExpires(terminal, 500), 61u);
    EXPECT_TRUE(Modes::SyncOutput::shouldWithholdFrame(terminal, 500));
    EXPECT_EQ(t->syncHoldStart, 500u);
    EXPECT_EQ(Modes::SyncOutput::ticksUntilHoldExpires(terminal, 520), 41u);
    EXPECT_TRUE(Modes::SyncOutput::shouldWithholdFrame(terminal, 560));
    // A tick before the start counts as still holding. A plain unsigned subtraction would wrap to
    // a huge age and end the hold.
    EXPECT_TRUE(Modes::SyncOutput::shouldWithholdFrame(terminal, 499));
    // At 561 the age is 61 and the hold expires. The check itself then turns the mode off and
    // clears the start, so it is not a pure query.
    EXPECT_FALSE(Modes::SyncOutput::shouldWithholdFrame(terminal, 561));
    EXPECT_FALSE(Modes::SyncOutput::isActive(terminal));
    EXPECT_EQ(t->syncHoldStart, 0u);
    EXPECT_EQ(Modes::SyncOutput::ticksUntilHoldExpires(terminal, 561), 0u);
}

TEST(SynchronizedOutput, EndingCountsAndAStartAtZeroStillHolds)
{
    TestTerminal t;
    Terminal* terminal = t.terminal.get();
    t.feed("\x1b[?2026h");
    // A start of 0 means no hold has begun, so a hold that begins at tick 0 is stored as 1.
    EXPECT_TRUE(Modes::SyncOutput::shouldWithholdFrame(terminal, 0));
    EXPECT_EQ(t->syncHoldStart, 1u);
    t.feed("\x1b[?2026h");
    EXPECT_EQ(t->syncHoldStart, 1u);
    // The deadline has passed, but no frame check has ended the hold yet. The answer stays at 1
    // instead of 0 while the mode is on.
    EXPECT_EQ(Modes::SyncOutput::ticksUntilHoldExpires(terminal, 100), 1u);
    // Only the reset that really ends a synchronized update is counted; the second finds the mode
    // off.
    t.feed("\x1b[?2026l\x1b[?2026l");
    EXPECT_EQ(t->syncEndCount, 1u);
    EXPECT_EQ(t->syncHoldStart, 0u);
}

TEST(DisplayIdle, BlanksAfterThirtyMinutesAndWakesOnInput)
{
    TestTerminal t;
    Terminal* terminal = t.terminal.get();
    EXPECT_FALSE(Modes::DisplayIdle::advance(terminal, 10));
    EXPECT_FALSE(Modes::DisplayIdle::ticksUntilDeadline(terminal, 10));
    // Output arms the clock once the mode is on.
    t.clock.ticks = 10;
    t.feed("\x1b[?97h");
    EXPECT_EQ(t->displayIdleArmed, 1);
    // Disarmed by hand to show that asking for the deadline gives the full 108000 ticks without
    // arming, while advance arms the clock at the tick it is given.
    t->displayIdleArmed = 0;
    EXPECT_EQ(Modes::DisplayIdle::ticksUntilDeadline(terminal, 50), 108000u);
    EXPECT_FALSE(Modes::DisplayIdle::advance(terminal, 10));
    EXPECT_EQ(t->displayIdleArmed, 1);
    EXPECT_EQ(Modes::DisplayIdle::ticksUntilDeadline(terminal, 110), 107900u);
    // Armed at tick 10, the display blanks at 10 + 108000 = 108010. One tick earlier nothing
    // happens.
    EXPECT_FALSE(Modes::DisplayIdle::advance(terminal, 108009));
    const std::uint64_t generation = t->processedGeneration;
    EXPECT_TRUE(Modes::DisplayIdle::advance(terminal, 108010));
    EXPECT_EQ(t->displayIdle, 1);
    // Blanking moves the processed generation on by one, and advance returns true only on the tick
    // that blanks.
    EXPECT_EQ(t->processedGeneration, generation + 1);
    EXPECT_FALSE(Modes::DisplayIdle::advance(terminal, 200000));
    EXPECT_FALSE(Modes::DisplayIdle::ticksUntilDeadline(terminal, 200000));

    Modes::DisplayIdle::noteInput(terminal, 200000);
    EXPECT_EQ(t->displayIdle, 0);
    // Input at 200000 put the deadline at 308000. Long past it the remaining time is 0 and does
    // not wrap below zero.
    EXPECT_EQ(Modes::DisplayIdle::ticksUntilDeadline(terminal, 400000), 0u);

    // Output wakes the display too, at the terminal clock's time.
    ASSERT_TRUE(Modes::DisplayIdle::advance(terminal, 400000));
    t.clock.ticks = 400100;
    t.feed("x");
    EXPECT_EQ(t->displayIdle, 0);
    EXPECT_EQ(t->lastActivity, 400100u);

    // Switching the mode off wakes an idle display.
    ASSERT_TRUE(Modes::DisplayIdle::advance(terminal, 600000));
    t.feed("\x1b[?97l");
    EXPECT_EQ(t->displayIdle, 0);
}

// Runtime services ---------------------------------------------------------------------------------

TEST(ModeServices, FocusReportsAndBellNotification)
{
    TestTerminal t;
    // Focus changes send nothing until mode 1004 is set.
    Modes::focusChanged(t.terminal.get(), 0);
    EXPECT_EQ(t.replies(), "");
    EXPECT_TRUE(Modes::bellWantsNotification(t.terminal.get()));
    t.feed("\x1b[?1004h");
    Modes::focusChanged(t.terminal.get(), 1);
    Modes::focusChanged(t.terminal.get(), 0);
    EXPECT_EQ(t.replies(), "\x1b[I\x1b[O");
    // Both services accept a null terminal: one does nothing and the other answers false.
    Modes::focusChanged(nullptr, 1);
    EXPECT_FALSE(Modes::bellWantsNotification(nullptr));
}

TEST(ModeServices, SnapRulesAndSetters)
{
    TestTerminal t;
    Terminal* terminal = t.terminal.get();
    EXPECT_FALSE(Modes::shouldSnapToTail(terminal, Modes::SnapTrigger::output));
    EXPECT_TRUE(Modes::shouldSnapToTail(terminal, Modes::SnapTrigger::keyPress));
    // At the start only key presses return the view to the newest line. These two modes swap that,
    // which shows each trigger has its own setting.
    t.feed("\x1b[?1010h\x1b[?1011l");
    EXPECT_TRUE(Modes::shouldSnapToTail(terminal, Modes::SnapTrigger::output));
    EXPECT_FALSE(Modes::shouldSnapToTail(terminal, Modes::SnapTrigger::keyPress));

    // The setter and mode 1020 share one state, so choosing Latin-1 makes the mode read reset.
    Modes::setInputEncoding(terminal, Unicode::Encoding::Latin1);
    EXPECT_EQ(decState(t, 1020), 2);
    Modes::setInputEncoding(terminal, Unicode::Encoding::UTF8);
    EXPECT_EQ(decState(t, 1020), 1);

    Modes::setInvalidUTF8Policy(terminal, 2);
    EXPECT_EQ(Modes::invalidUTF8Policy(terminal), Unicode::InvalidUTF8Policy::Latin1);
    // An unknown policy number is ignored and the previous choice stays.
    Modes::setInvalidUTF8Policy(terminal, 9);
    EXPECT_EQ(Modes::invalidUTF8Policy(terminal), Unicode::InvalidUTF8Policy::Latin1);

    // A leftover state from a half-read sequence must not carry over into another emulation, so
    // switching clears it.
    t->parser.legacyParserState = 3;
    Modes::setEmulation(terminal, VT::Emulation::legacy4);
    EXPECT_EQ(t->parser.emulation, VT::Emulation::legacy4);
    EXPECT_EQ(t->parser.legacyParserState, 0);
    Modes::setEmulation(terminal, VT::Emulation::vt);
}

TEST(ModeServices, AlternateScrollSendsCursorKeys)
{
    TestTerminal t;
    EXPECT_FALSE(Modes::alternateScrollActive(t.terminal.get()));
    t.feed("\x1b[?1007h");
    // The mode alone is not enough: the alternate screen has to be active as well.
    EXPECT_FALSE(Modes::alternateScrollActive(t.terminal.get()));
    t.feed("\x1b[?1049h");
    EXPECT_TRUE(Modes::alternateScrollActive(t.terminal.get()));

    char buffer[8];
    // Each cursor key takes three bytes and the buffer has eight, so a count of 5 yields two whole
    // keys and never a partial one. A buffer of two bytes yields nothing.
    EXPECT_EQ(Modes::alternateScrollBurst(false, 1, 5, buffer), 6);
    EXPECT_EQ(std::string(buffer, 6), "\x1b[A\x1b[A");
    EXPECT_EQ(Modes::alternateScrollBurst(true, 2, 1, buffer), 3);
    EXPECT_EQ(std::string(buffer, 3), "\x1bOB");
    EXPECT_EQ(Modes::alternateScrollBurst(true, 1, 0, buffer), 0);
    EXPECT_EQ(Modes::alternateScrollBurst(true, 1, 1, std::span<char>(buffer, 2)), 0);
}

// Soft reset and cursor style --------------------------------------------------------------------

TEST(SoftReset, ReturnsModesPenMarginsAndReportingToTheirStart)
{
    TestTerminal t;
    // Moves each of these modes away from its starting value, so that the checks after the reset
    // cannot pass by default.
    t.feed("\x1b[4h\x1b[20h\x1b[?7l\x1b[?6h\x1b[?25l\x1b[?1h\x1b[?45h\x1b[?2026h\x1b[?5h\x1b[?81h");
    t.feed("\x1b[1;4m\x1b[>4;2m\x1b[>3u\x1b[?1001h\x1b[1'z\x1b[1'{");
    t->activeScreen()->marginTop = 3;
    t->activeScreen()->hasSavedCursor = 1;
    t->charsets[0] = 5;
    t->replies.eightBitControls = 1;
    t->pointer.hiliteAwaiting = 1;
    t->activeScreen()->rememberedMarginCount = 2;

    bool paletteReset = false;
    // The lambda captures nothing, so it reaches the local flag through this static pointer.
    static bool* paletteFlag;
    paletteFlag = &paletteReset;
    VT::Services hooks = VT::inertServices();
    hooks.resetIndexedColors = [](Terminal&) { *paletteFlag = true; };
    VT::useServices(*t, hooks);
    t.feed("\x1b[!p");
    // The inert services go back in at once, because the hook writes through a pointer to a local
    // variable.
    VT::useServices(*t, VT::inertServices());

    EXPECT_TRUE(paletteReset);
    EXPECT_EQ(t->insertMode, 0);
    EXPECT_EQ(t->newLineMode, 0);
    EXPECT_TRUE(t.modeSet(VT::PrivateMode::DECAWM));
    EXPECT_FALSE(t.modeSet(VT::PrivateMode::DECOM));
    EXPECT_TRUE(t.modeSet(VT::PrivateMode::DECTCEM));
    EXPECT_FALSE(t.modeSet(VT::PrivateMode::DECCKM));
    EXPECT_FALSE(t.modeSet(VT::PrivateMode::ReverseWrap));
    EXPECT_FALSE(t.modeSet(VT::PrivateMode::SynchronizedOutput));
    EXPECT_FALSE(t.modeSet(VT::PrivateMode::DECSCNM));
    EXPECT_FALSE(t.modeSet(VT::PrivateMode::DECKPM));
    EXPECT_EQ(t->cursorStyle, 0);
    EXPECT_TRUE(Testing::samePen(t.pen(), defaultPen));
    EXPECT_EQ(t->activeScreen()->marginTop, 0);
    EXPECT_EQ(t->activeScreen()->rememberedMarginCount, 0);
    EXPECT_EQ(t->activeScreen()->hasSavedCursor, 0);
    EXPECT_EQ(t->charsets[0], VT::Charset::ascii);
    EXPECT_EQ(t->replies.eightBitControls, 0);
    EXPECT_EQ(t->keys.modifierKeyOptions[4], 0);
    EXPECT_EQ(t->keys.kittyKeyboardFlags[0], 0);
    EXPECT_EQ(t->keys.kittyKeyboardDepth[0], 0);
    EXPECT_EQ(t->pointer.locatorEnabled, 0);
    EXPECT_EQ(t->pointer.locatorReportPress, 0);
    EXPECT_EQ(t->pointer.hiliteAwaiting, 0);
    // Tracking itself is not a soft-reset mode.
    EXPECT_TRUE(t.modeSet(VT::PrivateMode::HiliteMouse));
}

TEST(SoftReset, ConformanceLevelStartsWithOne)
{
    TestTerminal t;
    // Selecting a level performs a soft reset first, then applies the level. Level 64 alone turns
    // on eight-bit controls, while a second parameter of 1 selects seven-bit ones.
    t.feed("\x1b[4h\x1b[?6h\x1b[64\"p");
    EXPECT_EQ(t->insertMode, 0);
    EXPECT_FALSE(t.modeSet(VT::PrivateMode::DECOM));
    EXPECT_EQ(t->operatingLevel, 64);
    EXPECT_EQ(t->replies.eightBitControls, 1);
    t.feed("\x1b[62;1\"p");
    EXPECT_EQ(t->replies.eightBitControls, 0);
}

TEST(SoftReset, PenTakesTheNormalTextColours)
{
    TestTerminal t;
    t->normalTextColors[0] = 3;
    t->normalTextColors[1] = 5;
    t.feed("\x1b[!p");
    const Pen& pen = t->activeScreen()->pen;
    EXPECT_EQ(pen.foreground, 3);
    EXPECT_EQ(pen.background, 5);
    // The pen takes the colours and also marks each as the normal text colour. Both marks are
    // packed into the underline field.
    EXPECT_EQ(PenFields::foregroundIsNormalText.get(pen.underline), 1u);
    EXPECT_EQ(PenFields::backgroundIsNormalText.get(pen.underline), 1u);
}

TEST(CursorStyle, SetsStyleAndBlink)
{
    struct Case {
        const char* sequence;
        int style;
        int blink;
    };
    // The rows run in order on one terminal. Style 9 is unknown and changes nothing, so its
    // expected values are those of the row before it.
    const Case cases[] = {
        {"\x1b[1 q", 1, 1}, {"\x1b[ q", 0, 0},  {"\x1b[5 q", 5, 1}, {"\x1b[0 q", 0, 0}, // the configured steady block
        {"\x1b[2 q", 2, 0}, {"\x1b[5 q", 5, 1}, {"\x1b[6 q", 6, 0}, {"\x1b[9 q", 6, 0},
    };
    TestTerminal t;
    for (const Case& c : cases) {
        t.feed(c.sequence);
        // The added 1 skips the escape byte, so a failure message prints readable text.
        EXPECT_EQ(t->cursorStyle, c.style) << c.sequence + 1;
        EXPECT_EQ(t->cursorBlink, c.blink) << c.sequence + 1;
    }
    t->configuredCursorShape = VT::CursorShape::Bar;
    t->configuredCursorBlinks = 1;
    // Style 7 goes back to the configured cursor: the style becomes 0 and the blink follows the
    // setting, on here and off after the next change.
    t.feed("\x1b[7 q");
    EXPECT_EQ(t->cursorStyle, 0);
    EXPECT_TRUE(t.modeSet(VT::PrivateMode::CursorBlink));
    t->configuredCursorBlinks = 0;
    t.feed("\x1b[7 q");
    EXPECT_FALSE(t.modeSet(VT::PrivateMode::CursorBlink));

    Testing::ScriptedPolicy policy;
    policy.set(Capability::setCursorShape, CapabilityDecision::deny);
    installClient(*t, &policy);
    t.feed("\x1b[3 q");
    EXPECT_EQ(t->cursorStyle, 0);
    // The policy is destroyed before the terminal, as it was declared later, so it has to be
    // removed here.
    installClient(*t, static_cast<CapabilityPolicy*>(nullptr));
}

// Page size ----------------------------------------------------------------------------------------

TEST(PageSize, ColumnModeNeedsModeFortyAndClearsUnlessAsked)
{
    TestTerminal t;
    // Without mode 40 the column switch is ignored completely: no resize, no mode change, no
    // window request.
    t.feed("text\x1b[?3h");
    EXPECT_EQ(t->columns, 80);
    EXPECT_FALSE(t.modeSet(VT::PrivateMode::DECCOLM));
    EXPECT_TRUE(t.log.empty());

    t->activeScreen()->marginTop = 3;
    t->activeScreen()->cursorRow = 5;
    // An accepted switch also clears the screen, homes the cursor and resets the margins to the
    // new width, 0 to 131.
    t.feed("\x1b[?40h\x1b[?3h");
    EXPECT_EQ(t->columns, 132);
    EXPECT_EQ(decState(t, 3), 1);
    EXPECT_EQ(t.rowText(0), "");
    EXPECT_EQ(t.cursorRow(), 0);
    EXPECT_EQ(t->activeScreen()->marginTop, 0);
    EXPECT_EQ(t->activeScreen()->marginRight, 131);
    ASSERT_FALSE(t.log.empty());
    EXPECT_EQ(t.log.back(), "window.columns 132");

    // With DECNCSM at the VT500 level the screen keeps its text.
    t.feed("kept\x1b[?95h\x1b[?3l");
    EXPECT_EQ(t->columns, 80);
    EXPECT_EQ(t.rowText(0), "kept");
    EXPECT_EQ(t.log.back(), "window.columns 80");
    // Mode 95 is still set, but at level 64 it has no effect and the switch clears again.
    t->operatingLevel = 64;
    t.feed("\x1b[?3h");
    EXPECT_EQ(t.rowText(0), "");

    // A hard reset in 132 columns returns to 80.
    t.feed("\x1b" "c");
    EXPECT_EQ(t->columns, 80);
}

// A column switch that clears the screen leaves the scrollback as it was: the lines a width change
// would bring back onto the screen are not fetched only to be erased.
TEST(PageSize, ColumnSwitchesThatClearKeepTheScrollback)
{
    TestTerminal t;
    for (int line = 1; line <= 100; ++line)
        t.feed(std::to_string(line) + "\r\n");
    const int history = t->scrollbackCount;
    ASSERT_EQ(history, 77);
    t.feed("\x1b[?40h\x1b[?3h\x1b[?3l\x1b[?3h");
    EXPECT_EQ(t->columns, 132);
    EXPECT_EQ(t->scrollbackCount, history);
    for (int row = 0; row < history; ++row)
        EXPECT_EQ(Screen::absoluteRowText(*t, row, 132), std::to_string(row + 1)) << row;
    EXPECT_EQ(t.rowText(0), "");
}

// A size change the host asks for (DECCOLM keeping the screen, XTWINOPS 8) rewraps the screen and the
// newest lines only; older history rows keep their width until a window resize completes the reflow,
// so switching back and forth costs the screen, not the history. Nothing is lost either way.
TEST(PageSize, HostSizeChangesLeaveOlderHistoryToTheWindowResize)
{
    // At 120 characters a line fits one row of 132 columns but needs two rows of 80, so the row
    // count tells whether it was rewrapped.
    const std::string line(120, 'x');
    // Line i starts with the digit i % 10 in place of its first x.
    const auto numbered = [&](int i, std::size_t length) {
        std::string text = line.substr(0, length);
        text[0] = static_cast<char>('0' + i % 10);
        return text;
    };
    for (const char* change : {"\x1b[?40h\x1b[?95h\x1b[?3h\x1b[?3l\x1b[?3h\x1b[?3l", "\x1b[8;24;132t\x1b[8;24;80t"}) {
        TestTerminal t(24, 132);
        installClient(*t, static_cast<WindowClient*>(nullptr)); // the terminal resizes itself
        t->scrollbackLimit = 2000;
        for (int i = 1; i <= 600; ++i)
            t.feed(numbered(i, 120) + "\r\n");
        // The 600 lines and the cursor's empty one make 601, less the 24 on screen.
        ASSERT_EQ(t->scrollbackCount, 577);
        t.feed(change);
        ASSERT_EQ(t->columns, 80);
        // A complete rewrap would have made every history line two rows.
        EXPECT_LT(t->scrollbackCount, 577 + 4 * 24) << change;
        // Each history row still holds a whole line (read as wide as the screen).
        EXPECT_EQ(Screen::absoluteRowText(*t, 1, 80), numbered(2, 80)) << change;

        // The complete resize now splits each history line into a row of 80 and a row of 40,
        // giving at least 1154 rows.
        resize(*t, 24, 80, Modes::ReflowMode::rewrap, Modes::AnchorMode::plain, Modes::ResizeUrgency::complete);
        EXPECT_GE(t->scrollbackCount, 2 * 577) << change;
        for (int i = 0; i < 2 * 577; i += 2) {
            const std::string first = Screen::absoluteRowText(*t, i, 80);
            ASSERT_EQ(first, numbered(i / 2 + 1, 80)) << change << i;
            ASSERT_EQ(Screen::absoluteRowText(*t, i + 1, 80), line.substr(80)) << change << i;
        }
    }
}

TEST(PageSize, ColumnsPerPageAndLinesPerScreen)
{
    TestTerminal t;
    // Only supported widths are taken, so 100 is ignored. The empty parameter further down selects
    // 80.
    t.feed("\x1b[100$|");
    EXPECT_EQ(t->columns, 80);
    t.feed("\x1b[132$|");
    EXPECT_EQ(t->columns, 132);
    // The two letters fill columns 77 and 78, just inside 80, so narrowing and widening must both
    // keep them. Unlike mode 3, this sequence does not clear.
    t->activeScreen()->cursorColumn = 77;
    t.feed("AB\x1b[$|");
    EXPECT_EQ(t->columns, 80);
    EXPECT_EQ(t.rowText(0), std::string(77, ' ') + "AB");
    t.feed("\x1b[132$|");
    EXPECT_EQ(t.rowText(0), std::string(77, ' ') + "AB");

    t.feed("\x1b[30*|");
    EXPECT_EQ(t->rows, 30);
    t.feed("\x1b[0*|\x1b[5000*|");
    // A request for 5000 lines is cut to 1024.
    EXPECT_EQ(t->rows, 1024);
    // At level 63 the line count can no longer be changed, and at level 62 the column request is
    // ignored too.
    t->operatingLevel = 63;
    t.feed("\x1b[24*|");
    EXPECT_EQ(t->rows, 1024);
    t->operatingLevel = 62;
    t.feed("\x1b[80$|");
    EXPECT_EQ(t->columns, 132);
}

TEST(HardReset, KeepsPermissionsAndClearsModes)
{
    TestTerminal t;
    // The permission belongs to the host, not to the program, so a hard reset must leave it alone
    // while clearing what the sequences changed.
    t->allowMouseOps = 0;
    t.feed("\x1b[?1049h\x1b[?2026h\x1b[?1s\x1b[>2u\x1b" "c");
    EXPECT_EQ(t->allowMouseOps, 0);
    EXPECT_EQ(t->activeScreenIndex, 0);
    EXPECT_FALSE(t.modeSet(VT::PrivateMode::SynchronizedOutput));
    EXPECT_EQ(t->savedModeNumbers[0], 0);
    EXPECT_EQ(t->keys.kittyKeyboardFlags[0], 0);
}

} // namespace
} // namespace Halcyrune
