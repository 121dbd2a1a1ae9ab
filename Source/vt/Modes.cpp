/*
 * Carries out the sequences that set, reset and query terminal modes. The CSI handlers take mode
 * numbers from the parser's parameters and cast them to the mode enumerations, whose fixed
 * underlying type lets a number without an enumerator through to the default branches. Setting
 * goes through setANSIMode or setPrivateMode, whose switch handles modes with side effects and
 * leaves the rest to the modeFlags table. Querying goes through reportMode, which asks
 * decrqmANSIState or decrqmDECState and sends the answer. Setting and reporting read the same
 * table, so an inverted flag is described in one place.
 */
#include "vt/Modes.h"

#include "screen/Editing.h"
#include "screen/ScreenState.h"
#include "vt/Bell.h"
#include "vt/Charsets.h"
#include "vt/Dispatch.h"
#include "vt/Mouse.h"
#include "vt/PageSize.h"
#include "vt/Parser.h"
#include "vt/Replies.h"
#include "vt/Reports.h"
#include "vt/ScreenState.h"
#include "vt/Services.h"
#include "vt/Terminal.h"

#include <algorithm>

namespace Halcyrune::VT {

namespace {

using Modes::ModeChange;
using Modes::ScreenChoice;

// reportMode prints the numeric value of these states into its answer, so the numbers behind the
// enumerators are part of what programs see.
constexpr ModeReport modeUnknown = ModeReport::unknown;
constexpr ModeReport modeSet = ModeReport::set;
constexpr ModeReport modeReset = ModeReport::reset;
constexpr ModeReport modePermanentlySet = ModeReport::permanentlySet;
constexpr ModeReport modePermanentlyReset = ModeReport::permanentlyReset;

// Below the VT300 level DECRQM is not answered.
constexpr std::uint8_t decrqmLevel = 63;

ModeReport stateOf(bool set)
{
    return set ? modeSet : modeReset;
}

// The DECNRCM flag of the display being addressed: the status line keeps its own.
bool& nationalReplacementField(Terminal& terminal)
{
    return terminal.statusLineActive ? terminal.statusNationalReplacement : terminal.nationalReplacement;
}

// Modes that are a byte of the terminal. Those with an effect beyond the byte are set by
// setPrivateMode's own cases; every one of them is reported from its byte.
// Each flag is the terminal's own or one of its pointer reporting.
struct ModeFlag {
    // The sort key of modeFlags.
    PrivateMode mode;
    // Exactly one of field and pointerField is non-null; in() dereferences pointerField whenever
    // field is null.
    bool Terminal::* field;
    bool Terminal::PointerReporting::* pointerField;
    // True where the field stores the opposite of the mode: setting DECNCSM stores false in
    // clearOnColumnChange, and a stored false is reported as set.
    bool inverted;

    bool& in(Terminal& terminal) const { return field ? terminal.*field : terminal.pointer.*pointerField; }
    bool in(const Terminal& terminal) const { return field ? terminal.*field : terminal.pointer.*pointerField; }
};

// Names the choice in a table row, where a bare true would tell the reader nothing.
enum class Inverted : bool {
    no = false,
    yes = true,
};

// Builds a row for a field of Terminal itself.
constexpr ModeFlag terminalFlag(PrivateMode mode, bool Terminal::* field, Inverted inverted = Inverted::no)
{
    return {mode, field, nullptr, inverted == Inverted::yes};
}

// Builds a row for a field of PointerReporting; such rows are never inverted.
constexpr ModeFlag pointerFlag(PrivateMode mode, bool Terminal::PointerReporting::* field)
{
    return {mode, nullptr, field, false};
}

// Rows stand in ascending order of mode number, as the binary search in modeFlag needs. Some rows,
// such as DECCOLM and the mouse modes, serve only decrqmDECState, because setPrivateMode returns
// from its switch before it gets to the table. A new mode that is just a flag needs only a row at
// its sorted place; one with a side effect needs a case in setPrivateMode as well.
constexpr ModeFlag modeFlags[] = {
    terminalFlag(PrivateMode::DECCKM, &Terminal::applicationCursorKeys),
    terminalFlag(PrivateMode::DECANM, &Terminal::vt52Mode, Inverted::yes),
    terminalFlag(PrivateMode::DECCOLM, &Terminal::columnMode132),
    terminalFlag(PrivateMode::DECSCLM, &Terminal::smoothScroll),
    terminalFlag(PrivateMode::DECSCNM, &Terminal::reverseVideoMode),
    terminalFlag(PrivateMode::DECOM, &Terminal::originMode),
    terminalFlag(PrivateMode::DECAWM, &Terminal::autowrapMode),
    terminalFlag(PrivateMode::DECARM, &Terminal::autoRepeat),
    pointerFlag(PrivateMode::X10Mouse, &Terminal::PointerReporting::mouseX10),
    terminalFlag(PrivateMode::CursorBlink, &Terminal::cursorBlink),
    terminalFlag(PrivateMode::DECPFF, &Terminal::printFormFeed),
    terminalFlag(PrivateMode::DECPEX, &Terminal::printExtentScreen),
    terminalFlag(PrivateMode::DECTCEM, &Terminal::cursorVisible),
    terminalFlag(PrivateMode::ShowScrollbar, &Terminal::showScrollbar),
    terminalFlag(PrivateMode::DECRLM, &Terminal::rightToLeftMode),
    terminalFlag(PrivateMode::FontShifting, &Terminal::fontShifting),
    terminalFlag(PrivateMode::Allow80To132, &Terminal::allow80To132),
    terminalFlag(PrivateMode::MoreFix, &Terminal::moreFix),
    terminalFlag(PrivateMode::DECGEPM, &Terminal::graphicExpandedPrint),
    terminalFlag(PrivateMode::MarginBell, &Terminal::marginBell),
    terminalFlag(PrivateMode::ReverseWrap, &Terminal::reverseWrap),
    terminalFlag(PrivateMode::Logging, &Terminal::logging),
    terminalFlag(PrivateMode::DECHCCM, &Terminal::horizontalCursorCoupling),
    terminalFlag(PrivateMode::DECVCCM, &Terminal::verticalCouplingOff, Inverted::yes),
    terminalFlag(PrivateMode::DECPCCM, &Terminal::pageCouplingOff, Inverted::yes),
    terminalFlag(PrivateMode::DECNKM, &Terminal::keypadApplicationMode),
    terminalFlag(PrivateMode::DECBKM, &Terminal::backarrowSendsBackspace),
    terminalFlag(PrivateMode::DECKBUM, &Terminal::keyboardUsage),
    terminalFlag(PrivateMode::DECLRMM, &Terminal::leftRightMarginMode),
    terminalFlag(PrivateMode::DECSDM, &Terminal::sixelDisplayMode),
    terminalFlag(PrivateMode::DECKPM, &Terminal::keyPositionMode),
    terminalFlag(PrivateMode::DECNCSM, &Terminal::clearOnColumnChange, Inverted::yes),
    terminalFlag(PrivateMode::DECRLCM, &Terminal::rightToLeftCopy),
    terminalFlag(PrivateMode::DECCRTSM, &Terminal::displayIdleEnabled),
    terminalFlag(PrivateMode::DECARSM, &Terminal::autoResize),
    terminalFlag(PrivateMode::DECATCUM, &Terminal::alternateTextColorUnderline),
    terminalFlag(PrivateMode::DECECM, &Terminal::eraseColorMode),
    pointerFlag(PrivateMode::NormalMouse, &Terminal::PointerReporting::mouseNormal),
    pointerFlag(PrivateMode::HiliteMouse, &Terminal::PointerReporting::mouseHilite),
    pointerFlag(PrivateMode::ButtonEventMouse, &Terminal::PointerReporting::mouseButtonEvent),
    pointerFlag(PrivateMode::AnyEventMouse, &Terminal::PointerReporting::mouseAnyEvent),
    terminalFlag(PrivateMode::FocusEvents, &Terminal::focusReporting),
    pointerFlag(PrivateMode::UTF8Mouse, &Terminal::PointerReporting::mouseUTF8),
    pointerFlag(PrivateMode::SGRMouse, &Terminal::PointerReporting::mouseSGR),
    terminalFlag(PrivateMode::AlternateScroll, &Terminal::alternateScroll),
    terminalFlag(PrivateMode::SnapOnOutput, &Terminal::snapOnOutput),
    terminalFlag(PrivateMode::SnapOnKey, &Terminal::snapOnKey),
    terminalFlag(PrivateMode::FastScroll, &Terminal::fastScroll),
    pointerFlag(PrivateMode::URXVTMouse, &Terminal::PointerReporting::mouseURXVT),
    pointerFlag(PrivateMode::SGRPixelMouse, &Terminal::PointerReporting::mouseSGRPixels),
    terminalFlag(PrivateMode::MetaSetsEighthBit, &Terminal::metaSetsEighthBit),
    terminalFlag(PrivateMode::NumLockModifiers, &Terminal::numLockModifiers),
    terminalFlag(PrivateMode::MetaSendsEscape, &Terminal::metaSendsEscape),
    terminalFlag(PrivateMode::DeleteSendsDEL, &Terminal::deleteSendsDEL),
    terminalFlag(PrivateMode::AltSendsEscape, &Terminal::altSendsEscape),
    terminalFlag(PrivateMode::KeepSelection, &Terminal::keepSelection),
    terminalFlag(PrivateMode::SelectToClipboard, &Terminal::selectToClipboard),
    terminalFlag(PrivateMode::BellIsUrgent, &Terminal::bellIsUrgent),
    terminalFlag(PrivateMode::PopOnBell, &Terminal::popOnBell),
    terminalFlag(PrivateMode::KeepClipboard, &Terminal::keepClipboard),
    terminalFlag(PrivateMode::ExtendedReverseWrap, &Terminal::extendedReverseWrap),
    terminalFlag(PrivateMode::AlternateScreenAllowed, &Terminal::alternateScreenAllowed),
    terminalFlag(PrivateMode::PrivateColorRegisters, &Terminal::privateColorRegisters),
    terminalFlag(PrivateMode::ReadlineButton1, &Terminal::readlineButton1),
    terminalFlag(PrivateMode::ReadlineButton2, &Terminal::readlineButton2),
    terminalFlag(PrivateMode::ReadlineButton3, &Terminal::readlineButton3),
    terminalFlag(PrivateMode::BracketedPaste, &Terminal::bracketedPaste),
    terminalFlag(PrivateMode::ReadlineQuoting, &Terminal::readlineQuoting),
    terminalFlag(PrivateMode::ReadlineNewlinePaste, &Terminal::readlineNewlinePaste),
    terminalFlag(PrivateMode::SynchronizedOutput, &Terminal::synchronizedOutput),
    terminalFlag(PrivateMode::GraphemeClustering, &Terminal::graphemeClustering),
    terminalFlag(PrivateMode::PaletteUpdateReports, &Terminal::paletteUpdateReports),
    terminalFlag(PrivateMode::InBandResize, &Terminal::inBandResizeReports),
    terminalFlag(PrivateMode::ClipboardPasteEvents, &Terminal::clipboardPasteEvents),
    terminalFlag(PrivateMode::FullscreenContent, &Terminal::fullscreenContentMode),
    pointerFlag(PrivateMode::RelativePointer, &Terminal::PointerReporting::mode7403),
    terminalFlag(PrivateMode::AmbiguousWidthReports, &Terminal::announceAmbiguousWidth),
    terminalFlag(PrivateMode::ReflowOnResize, &Terminal::reflowOnResize),
    terminalFlag(PrivateMode::SixelCursorRight, &Terminal::sixelCursorRight),
    terminalFlag(PrivateMode::Mode77096, &Terminal::mode77096),
};

// Stops the build when a row is out of order, which could make lower_bound miss modes. Equal
// neighbours pass this test, so keep to one row per mode.
static_assert(std::is_sorted(std::begin(modeFlags), std::end(modeFlags),
                             [](const ModeFlag& a, const ModeFlag& b) { return a.mode < b.mode; }));

// Finds the row of a mode, or returns null. lower_bound gives the first row not below the wanted
// number, so the equality test is needed: for 11, which has no row, the search stops at
// CursorBlink, 12.
const ModeFlag* modeFlag(PrivateMode mode)
{
    const auto found = std::lower_bound(std::begin(modeFlags), std::end(modeFlags), mode,
                                        [](const ModeFlag& flag, PrivateMode wanted) { return flag.mode < wanted; });
    return found != std::end(modeFlags) && found->mode == mode ? found : nullptr;
}

// Switches screens, the cursor position and pending wrap going along to the screen now shown.
void switchScreenKeepingCursor(Terminal& terminal, ScreenChoice choice)
{
    // The three values are copied out before the switch, because afterwards activeScreen may
    // return the other screen, which has a cursor of its own.
    const Screen::State& before = *terminal.activeScreen();
    const int column = before.cursorColumn;
    const int row = before.cursorRow;
    const std::uint8_t pendingWrap = before.pendingWrap;
    applyAlternateScreenChange(terminal, choice);
    // Fetched again, since the earlier reference may belong to the screen just left.
    Screen::State& after = *terminal.activeScreen();
    after.cursorColumn = column;
    after.cursorRow = row;
    after.pendingWrap = pendingWrap;
}

ScreenChoice screenFor(bool alternate)
{
    return alternate ? ScreenChoice::alternate : ScreenChoice::primary;
}

// Handles the three modes that show the alternate screen. They differ in what happens around the
// switch: 47 only switches, 1047 erases the alternate screen on the way out, and 1049 saves the
// cursor and erases on the way in, then restores the cursor on the way out.
void setAlternateScreenMode(Terminal& terminal, PrivateMode mode, bool on)
{
    if (!terminal.alternateScreenAllowed)
        return;
    switch (mode) {
    case PrivateMode::AlternateScreen: switchScreenKeepingCursor(terminal, screenFor(on)); break;
    case PrivateMode::AlternateScreenCleared:
        // The erase comes before the switch, while the alternate screen is still active. The test
        // keeps a reset sent from the primary screen from wiping that screen.
        if (!on && terminal.activeMode() == ScreenMode::alternate)
            Screen::eraseInDisplay(terminal, 2);
        switchScreenKeepingCursor(terminal, screenFor(on));
        break;
    case PrivateMode::AlternateScreenSavedCursor:
        if (on) {
            // The order matters: the cursor is saved before the switch, and the erase comes after
            // it so that it clears the alternate screen and not the primary one.
            saveCursor(terminal);
            switchScreenKeepingCursor(terminal, ScreenChoice::alternate);
            Screen::eraseInDisplay(terminal, 2);
        } else {
            // The primary screen comes back first; restoreCursor then has the last word over the
            // position that the switch carried along.
            switchScreenKeepingCursor(terminal, ScreenChoice::primary);
            restoreCursor(terminal);
        }
        break;
    default: break;
    }
}

// Modes 9 and 1000-1003 exclude each other: any change switches every tracking mode off first.
void setTrackingMode(Terminal& terminal, bool Terminal::PointerReporting::* field, PrivateMode mode, bool on)
{
    // Only switching on needs permission; a program can still switch tracking off without it.
    if (on && !terminal.allowMouseOps)
        return;
    // Worked out before the flags are cleared. It is false only when hilite tracking was on and
    // this change does not set it again, and just then its leftover state has to be cleared.
    const bool keepHilite = (on && mode == PrivateMode::HiliteMouse) || !terminal.pointer.mouseHilite;
    terminal.pointer.mouseX10 = false;
    terminal.pointer.mouseNormal = false;
    terminal.pointer.mouseHilite = false;
    terminal.pointer.mouseButtonEvent = false;
    terminal.pointer.mouseAnyEvent = false;
    if (!keepHilite)
        Mouse::clearHiliteState(terminal);
    // After the clearing, a reset leaves no tracking mode on, even if a different one was active:
    // resetting 1000 also ends 1002.
    terminal.pointer.*field = on;
}

// The coordinate encodings 1005, 1006, 1015 and 1016 exclude each other too.
void setEncodingMode(Terminal& terminal, bool Terminal::PointerReporting::* field, bool on)
{
    // Only a set clears the other encodings. Resetting 1005 while 1006 is on leaves 1006 on.
    if (on) {
        if (!terminal.allowMouseOps)
            return;
        terminal.pointer.mouseUTF8 = false;
        terminal.pointer.mouseSGR = false;
        terminal.pointer.mouseURXVT = false;
        terminal.pointer.mouseSGRPixels = false;
    }
    terminal.pointer.*field = on;
}

void setLeftRightMarginMode(Terminal& terminal, bool on)
{
    terminal.leftRightMarginMode = on;
    if (on) {
        // Double-width and double-height rows cannot hold left and right margins.
        for (Screen::State& screen : terminal.screens)
            for (int row = 0; row < terminal.rows; ++row)
                screen.lineAttributeView[row] = LineAttribute::single;
        if (terminal.grid)
            terminal.grid->requestFullRedraw();
        return;
    }
    // Switching off gives every screen its full width back, columns 0 to 79 on an 80-column
    // terminal, so no narrow margin outlives the mode on the screen not shown.
    for (Screen::State& screen : terminal.screens) {
        screen.marginLeft = 0;
        screen.marginRight = terminal.columns - 1;
    }
}

// Either change also homes the cursor, to the top margin when switched on and to row 0 when
// switched off. The clamp runs last because it depends on the new mode and position.
void setOriginMode(Terminal& terminal, bool on)
{
    terminal.originMode = on;
    Screen::State& screen = *terminal.activeScreen();
    screen.cursorColumn = 0;
    screen.cursorRow = on ? screen.marginTop : 0;
    Screen::cursorClampOrigin(terminal);
}

// Starts or ends the withholding of frames. A syncHoldStart of 0 leaves it to
// SyncOutput::shouldWithholdFrame to start the clock when a frame is first asked about.
void setSynchronizedOutput(Terminal& terminal, bool on)
{
    if (on) {
        // A repeated set leaves the running hold alone, so setting the mode again does not restart
        // its clock.
        if (!terminal.synchronizedOutput) {
            terminal.synchronizedOutput = true;
            terminal.syncHoldStart = 0;
        }
        return;
    }
    // syncEndCount goes up only when a reset ends a hold. If the hold has already timed out, the
    // flag is false by now and a late reset does nothing.
    if (terminal.synchronizedOutput) {
        terminal.synchronizedOutput = false;
        terminal.syncHoldStart = 0;
        ++terminal.syncEndCount;
    }
}

// Paste modes change the bytes a paste sends; programs may switch them on only when allowed.
void setPasteMode(Terminal& terminal, bool Terminal::* field, bool on)
{
    if (on && !terminal.allowPasteControls)
        return;
    terminal.*field = on;
}

// Gives each function key layout its number in functionKeyMode, where 0 stands for none of them.
// As one number is stored, one layout can be active at a time: setting 1052 stores 3 and so
// replaces the 2 of 1051.
constexpr int functionKeyModeValue(PrivateMode mode)
{
    switch (mode) {
    case PrivateMode::TermcapFunctionKeys: return 1;
    case PrivateMode::SunFunctionKeys: return 2;
    case PrivateMode::HPFunctionKeys: return 3;
    case PrivateMode::SCOFunctionKeys: return 4;
    case PrivateMode::LegacyKeyboard: return 5;
    case PrivateMode::VT220Keyboard: return 6;
    default: return 0;
    }
}

} // namespace

// Stores the modes that have a field; any other number is ignored without an error.
void setANSIMode(Terminal& terminal, ANSIMode mode, ModeChange change)
{
    const bool on = change == ModeChange::set;
    switch (mode) {
    case ANSIMode::KAM: terminal.keyboardLocked = on; break;
    case ANSIMode::IRM: terminal.insertMode = on; break;
    case ANSIMode::ERM: terminal.eraseMode = on; break;
    case ANSIMode::SRM: terminal.sendReceive = on; break;
    case ANSIMode::LNM: terminal.newLineMode = on; break;
    // Stored the other way round: setting GRCM clears sgrReplacing.
    case ANSIMode::GRCM: terminal.sgrReplacing = !on; break;
    default: break;
    }
}

// Permanently reset tells the program that the mode is known but cannot be switched on; unknown is
// the answer for numbers not recognised here.
ModeReport decrqmANSIState(const Terminal& terminal, ANSIMode mode)
{
    switch (mode) {
    case ANSIMode::GATM:
    case ANSIMode::SRTM:
    case ANSIMode::VEM:
    case ANSIMode::HEM:
    case ANSIMode::PUM: return modePermanentlyReset;
    case ANSIMode::KAM: return stateOf(terminal.keyboardLocked);
    case ANSIMode::CRM: return modeReset;
    case ANSIMode::IRM: return stateOf(terminal.insertMode);
    case ANSIMode::SRM: return stateOf(terminal.sendReceive);
    case ANSIMode::LNM: return stateOf(terminal.newLineMode);
    // The range runs from 13 to 19, so 16 gives permanently reset, while 99 gives unknown.
    default: return mode >= ANSIMode::FEAM && mode <= ANSIMode::EBM ? modePermanentlyReset : modeUnknown;
    }
}

// Modes whose change does more than write a byte have a case that returns; the others break out to
// the table lookup at the end. The table path checks no permission, so a mode that needs one must
// have a case.
void setPrivateMode(Terminal& terminal, PrivateMode mode, ModeChange change)
{
    const bool on = change == ModeChange::set;
    switch (mode) {
    case PrivateMode::DECANM:
        // Setting DECANM means ANSI, hence the negation. The parser moves to the matching ground
        // state at once, so the next byte is already read by the rules of the new mode.
        terminal.vt52Mode = !on;
        if (on) {
            terminal.parser.parserState = Parser::State::Ground;
        } else {
            terminal.vt52GraphicsMode = false;
            terminal.parser.parserState = Parser::State::VT52Ground;
        }
        return;
    case PrivateMode::DECCOLM: setColumnMode(terminal, on); return;
    case PrivateMode::DECSCNM:
        // Only a real change asks for a repaint.
        if (terminal.reverseVideoMode != (on ? 1 : 0)) {
            terminal.reverseVideoMode = on;
            if (terminal.grid)
                terminal.grid->requestFullRedraw();
        }
        return;
    case PrivateMode::DECOM: setOriginMode(terminal, on); return;
    case PrivateMode::X10Mouse: setTrackingMode(terminal, &Terminal::PointerReporting::mouseX10, mode, on); return;
    case PrivateMode::NormalMouse: setTrackingMode(terminal, &Terminal::PointerReporting::mouseNormal, mode, on); return;
    case PrivateMode::HiliteMouse: setTrackingMode(terminal, &Terminal::PointerReporting::mouseHilite, mode, on); return;
    case PrivateMode::ButtonEventMouse: setTrackingMode(terminal, &Terminal::PointerReporting::mouseButtonEvent, mode, on); return;
    case PrivateMode::AnyEventMouse: setTrackingMode(terminal, &Terminal::PointerReporting::mouseAnyEvent, mode, on); return;
    case PrivateMode::UTF8Mouse: setEncodingMode(terminal, &Terminal::PointerReporting::mouseUTF8, on); return;
    case PrivateMode::SGRMouse: setEncodingMode(terminal, &Terminal::PointerReporting::mouseSGR, on); return;
    case PrivateMode::URXVTMouse: setEncodingMode(terminal, &Terminal::PointerReporting::mouseURXVT, on); return;
    case PrivateMode::SGRPixelMouse: setEncodingMode(terminal, &Terminal::PointerReporting::mouseSGRPixels, on); return;
    case PrivateMode::DECTCEM:
        // Counts changes from visible to hidden, so a repeated reset adds nothing.
        if (!on && terminal.cursorVisible)
            ++terminal.cursorHideCount;
        terminal.cursorVisible = on;
        return;
    case PrivateMode::ShowScrollbar:
        // Without permission the flag keeps its value, and DECRQM goes on reporting the old state.
        if (decideCapability(terminal, Capability::changeWindow) == CapabilityDecision::allow)
            terminal.showScrollbar = on;
        return;
    // DECHEM is DECNRCM inverted: both write the same field, so setting one resets the other.
    case PrivateMode::DECHEM: nationalReplacementField(terminal) = !on; return;
    case PrivateMode::DECTEK:
        // Only a set from outside Tektronix mode does something here, and the service that enters
        // it is optional.
        if (on && !terminal.tektronixMode)
            if (auto enter = terminal.services().tektronixEnter)
                enter(terminal);
        return;
    case PrivateMode::DECNRCM: nationalReplacementField(terminal) = on; return;
    case PrivateMode::AlternateScreen:
    case PrivateMode::AlternateScreenCleared:
    case PrivateMode::AlternateScreenSavedCursor: setAlternateScreenMode(terminal, mode, on); return;
    case PrivateMode::DECLRMM: setLeftRightMarginMode(terminal, on); return;
    case PrivateMode::DECCRTSM:
        // The flag must change before advance is called, because advance wakes an idle display
        // only when it finds the mode off.
        terminal.displayIdleEnabled = on;
        if (!on) {
            Modes::DisplayIdle::advance(&terminal, terminalNow(terminal).value_or(0));
        }
        return;
    case PrivateMode::DECARSM:
        if (on)
            terminal.autoResize = true;
        return;
    case PrivateMode::AlternateScreenAllowed:
        terminal.alternateScreenAllowed = on;
        // Switches directly, since setAlternateScreenMode would refuse now that
        // alternateScreenAllowed is false. Nothing is erased and no saved cursor is restored on
        // this path.
        if (!on && terminal.activeMode() == ScreenMode::alternate)
            switchScreenKeepingCursor(terminal, ScreenChoice::primary);
        return;
    case PrivateMode::SaveCursor:
        // Unlike 1049, this does not depend on alternateScreenAllowed.
        if (on)
            saveCursor(terminal);
        else
            restoreCursor(terminal);
        return;
    case PrivateMode::TermcapFunctionKeys:
    case PrivateMode::SunFunctionKeys:
    case PrivateMode::HPFunctionKeys:
    case PrivateMode::SCOFunctionKeys:
    case PrivateMode::LegacyKeyboard:
    // Resetting any of the six stores 0, even when a different one is active: after 1053 is set, a
    // reset of 1051 clears it too.
    case PrivateMode::VT220Keyboard: terminal.functionKeyMode = on ? static_cast<std::uint8_t>(functionKeyModeValue(mode)) : 0; return;
    case PrivateMode::BracketedPaste: setPasteMode(terminal, &Terminal::bracketedPaste, on); return;
    case PrivateMode::ReadlineQuoting: setPasteMode(terminal, &Terminal::readlineQuoting, on); return;
    case PrivateMode::ReadlineNewlinePaste: setPasteMode(terminal, &Terminal::readlineNewlinePaste, on); return;
    case PrivateMode::ClipboardPasteEvents: setPasteMode(terminal, &Terminal::clipboardPasteEvents, on); return;
    case PrivateMode::SynchronizedOutput: setSynchronizedOutput(terminal, on); return;
    case PrivateMode::InBandResize:
        terminal.inBandResizeReports = on;
        // Each set emits a report, even when the mode was already on, so a program need not wait
        // for the next resize.
        if (on)
            emitInBandResize(terminal);
        return;
    case PrivateMode::Mode7400: terminal.mode7400 = on ? Mode7400State::set : Mode7400State::reset; return;
    case PrivateMode::PasswordPrompt:
        terminal.passwordPromptAnnounced = on;
        setPasswordPromptActive(terminal, on ? Modes::PasswordPrompt::active : Modes::PasswordPrompt::inactive);
        return;
    case PrivateMode::FullscreenContent:
        // The flag records the request even when no window client is returned; only the effect on
        // the window depends on the changeWindow capability.
        terminal.fullscreenContentMode = on;
        if (WindowClient* window = effectClient(terminal, terminal.windowClient, Capability::changeWindow))
            window->setEdgeToEdge(on);
        return;
    case PrivateMode::AmbiguousWidthReports:
        terminal.announceAmbiguousWidth = on;
        // The current width is taken as already announced, which gives later changes a value to be
        // compared with.
        if (on)
            terminal.lastAnnouncedAmbiguousWidth = terminal.ambiguousWidth;
        return;
    default: break;
    }
    // The comparison flips the value for inverted rows: setting DECPCCM gives true != true, so
    // pageCouplingOff becomes false. A mode with neither a case nor a row is ignored.
    if (const ModeFlag* flag = modeFlag(mode))
        flag->in(terminal) = on != flag->inverted;
}

// Modes that are fixed, or whose state is not a plain flag, are answered in the switch; the table
// answers for the rest.
ModeReport decrqmDECState(const Terminal& terminal, PrivateMode mode)
{
    switch (mode) {
    case PrivateMode::ShowToolbar:
    case PrivateMode::CursorBlinkXOR:
    case PrivateMode::DECXRLM: return modePermanentlyReset;
    case PrivateMode::ConfiguredCursorBlink: return stateOf(terminal.configuredCursorBlinks);
    case PrivateMode::DECHEM: return stateOf(!isNationalReplacementEnabled(terminal));
    case PrivateMode::DECNRCM: return stateOf(isNationalReplacementEnabled(terminal));
    case PrivateMode::DECTEK: return stateOf(terminal.tektronixMode);
    case PrivateMode::AlternateScreen:
    case PrivateMode::AlternateScreenCleared:
    // All three numbers give the same answer, whichever of them made the switch.
    case PrivateMode::AlternateScreenSavedCursor: return stateOf(terminal.activeMode() == ScreenMode::alternate);
    // The saved cursor is looked up on the active screen, so the answer can differ after a screen
    // switch.
    case PrivateMode::SaveCursor: return stateOf(terminal.activeScreen()->hasSavedCursor);
    case PrivateMode::UTF8Input: return stateOf(terminal.inputDecoder.encoding == Unicode::Encoding::UTF8);
    case PrivateMode::AmbiguousWide: return stateOf(terminal.ambiguousWidth == 2);
    case PrivateMode::Mode1022:
    case PrivateMode::Mode1023: return modeSet;
    case PrivateMode::TermcapFunctionKeys:
    case PrivateMode::SunFunctionKeys:
    case PrivateMode::HPFunctionKeys:
    case PrivateMode::SCOFunctionKeys:
    case PrivateMode::LegacyKeyboard:
    // At most one of the six reports set, because all are compared with the one stored number.
    case PrivateMode::VT220Keyboard: return stateOf(terminal.functionKeyMode == functionKeyModeValue(mode));
    case PrivateMode::GraphemeClustering: return modePermanentlySet;
    case PrivateMode::Mode7400: return stateOf(terminal.mode7400 == Mode7400State::set);
    case PrivateMode::PasswordPrompt: return stateOf(terminal.passwordPromptActive);
    default: break;
    }
    // The same comparison as in setPrivateMode undoes the inversion: a vt52Mode of false gives
    // false != true, so DECANM is reported as set.
    if (const ModeFlag* flag = modeFlag(mode))
        return stateOf(flag->in(terminal) != flag->inverted);
    return modeUnknown;
}

// Handlers ------------------------------------------------------------------------------------------

namespace {

// Applies the change to the parameters from left to right. The order shows where modes exclude
// each other: if 1000 and 1002 are set in one sequence, 1002 stays on. The enumeration to cast to
// is deduced from the function passed in.
template <typename Mode>
void forEachParameter(Terminal& terminal, void (*apply)(Terminal&, Mode, ModeChange), ModeChange change)
{
    // The cap keeps the loop within maximumCSIParameters values; without parameters nothing is
    // applied.
    const int count = std::min(terminal.parser.csiParameters.count, maximumCSIParameters);
    for (int i = 0; i < count; ++i)
        apply(terminal, static_cast<Mode>(terminal.parser.csiParameters.values[i]), change);
}

// Answers the first parameter only, and repeats its number so that the program can match reply and
// query: the answer for private mode 2004 starts with ESC [ ? 2004 ;. Without a parameter the
// number is 0, which is reported as unknown.
void reportMode(Terminal& terminal, bool dec)
{
    if (terminal.operatingLevel < decrqmLevel)
        return;
    const int mode = terminal.parser.csiParameters.count > 0 ? terminal.parser.csiParameters.values[0] : 0;
    const ModeReport state = dec ? decrqmDECState(terminal, static_cast<PrivateMode>(mode))
                                 : decrqmANSIState(terminal, static_cast<ANSIMode>(mode));
    ReplyBuilder reply;
    reply.put(dec ? "\x1b[?" : "\x1b[");
    reply.putDecimal(mode);
    reply.put(";");
    reply.putDecimal(static_cast<int>(state));
    reply.put("$y");
    // A reply that did not fit is dropped whole, since a cut-off sequence would confuse the
    // program reading it.
    if (!reply.overflow)
        respond(terminal, Capability::reportModes, reply.text());
}

} // namespace

void csiH_sm(Terminal& terminal, std::uint8_t)
{
    forEachParameter(terminal, setANSIMode, ModeChange::set);
}

void csiH_rm(Terminal& terminal, std::uint8_t)
{
    forEachParameter(terminal, setANSIMode, ModeChange::reset);
}

void csiH_decset(Terminal& terminal, std::uint8_t)
{
    forEachParameter(terminal, setPrivateMode, ModeChange::set);
}

void csiH_decrst(Terminal& terminal, std::uint8_t)
{
    forEachParameter(terminal, setPrivateMode, ModeChange::reset);
}

void csiH_decrqm_ansi(Terminal& terminal, std::uint8_t)
{
    reportMode(terminal, false);
}

void csiH_decrqm_dec(Terminal& terminal, std::uint8_t)
{
    reportMode(terminal, true);
}

// Writes the same field as DECNKM, mode 66, so a DECRQM for that mode reflects this sequence too.
void escapeH_deckpam(Terminal& terminal, std::uint8_t)
{
    terminal.keypadApplicationMode = true;
}

// The counterpart of escapeH_deckpam, with the same effect as resetting mode 66.
void escapeH_deckpnm(Terminal& terminal, std::uint8_t)
{
    terminal.keypadApplicationMode = false;
}

} // namespace Halcyrune::VT
