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
#include "vt/Services.h"
#include "vt/Terminal.h"

#include <algorithm>

namespace Halcyrune::VT {

namespace {

using Modes::ModeChange;
using Modes::ScreenChoice;

// DECRQM answers.
constexpr int modeUnknown = 0;
constexpr int modeSet = 1;
constexpr int modeReset = 2;
constexpr int modePermanentlySet = 3;
constexpr int modePermanentlyReset = 4;

// Below the VT300 level DECRQM is not answered.
constexpr std::uint8_t decrqmLevel = 63;

int stateOf(bool set)
{
    return set ? modeSet : modeReset;
}

// The DECNRCM flag of the display being addressed: the status line keeps its own.
std::uint8_t& nationalReplacementField(Terminal& terminal)
{
    return terminal.statusLineActive ? terminal.statusNationalReplacement : terminal.nationalReplacement;
}

// Modes that are a byte of the terminal. Those with an effect beyond the byte are set by
// setPrivateMode's own cases; every one of them is reported from its byte.
struct ModeFlag {
    std::int32_t mode;
    std::uint8_t Terminal::* field;
    bool inverted;
};

constexpr ModeFlag modeFlags[] = {
    {1, &Terminal::applicationCursorKeys, false},
    {2, &Terminal::vt52Mode, true},
    {3, &Terminal::columnMode132, false},
    {4, &Terminal::smoothScroll, false},
    {5, &Terminal::reverseVideoMode, false},
    {6, &Terminal::originMode, false},
    {7, &Terminal::autowrapMode, false},
    {8, &Terminal::autoRepeat, false},
    {9, &Terminal::mouseX10, false},
    {12, &Terminal::cursorBlink, false},
    {18, &Terminal::printFormFeed, false},
    {19, &Terminal::printExtentScreen, false},
    {25, &Terminal::cursorVisible, false},
    {30, &Terminal::showScrollbar, false},
    {34, &Terminal::rightToLeftMode, false},
    {35, &Terminal::fontShifting, false},
    {40, &Terminal::allow80To132, false},
    {41, &Terminal::moreFix, false},
    {43, &Terminal::graphicExpandedPrint, false},
    {44, &Terminal::marginBell, false},
    {45, &Terminal::reverseWrap, false},
    {46, &Terminal::logging, false},
    {60, &Terminal::horizontalCursorCoupling, false},
    {61, &Terminal::verticalCouplingOff, true},
    {64, &Terminal::pageCouplingOff, true},
    {66, &Terminal::keypadApplicationMode, false},
    {67, &Terminal::backarrowSendsBackspace, false},
    {68, &Terminal::keyboardUsage, false},
    {69, &Terminal::leftRightMarginMode, false},
    {80, &Terminal::sixelDisplayMode, false},
    {81, &Terminal::keyPositionMode, false},
    {95, &Terminal::clearOnColumnChange, true},
    {96, &Terminal::rightToLeftCopy, false},
    {97, &Terminal::displayIdleEnabled, false},
    {101, &Terminal::autoResize, false},
    {102, &Terminal::alternateTextColorUnderline, false},
    {117, &Terminal::eraseColorMode, false},
    {1000, &Terminal::mouseNormal, false},
    {1001, &Terminal::mouseHilite, false},
    {1002, &Terminal::mouseButtonEvent, false},
    {1003, &Terminal::mouseAnyEvent, false},
    {1004, &Terminal::focusReporting, false},
    {1005, &Terminal::mouseUTF8, false},
    {1006, &Terminal::mouseSGR, false},
    {1007, &Terminal::alternateScroll, false},
    {1010, &Terminal::snapOnOutput, false},
    {1011, &Terminal::snapOnKey, false},
    {1014, &Terminal::fastScroll, false},
    {1015, &Terminal::mouseURXVT, false},
    {1016, &Terminal::mouseSGRPixels, false},
    {1034, &Terminal::metaSetsEighthBit, false},
    {1035, &Terminal::numLockModifiers, false},
    {1036, &Terminal::metaSendsEscape, false},
    {1037, &Terminal::deleteSendsDEL, false},
    {1039, &Terminal::altSendsEscape, false},
    {1040, &Terminal::keepSelection, false},
    {1041, &Terminal::selectToClipboard, false},
    {1042, &Terminal::bellIsUrgent, false},
    {1043, &Terminal::popOnBell, false},
    {1044, &Terminal::keepClipboard, false},
    {1045, &Terminal::extendedReverseWrap, false},
    {1046, &Terminal::alternateScreenAllowed, false},
    {1070, &Terminal::privateColorRegisters, false},
    {2001, &Terminal::readlineButton1, false},
    {2002, &Terminal::readlineButton2, false},
    {2003, &Terminal::readlineButton3, false},
    {2004, &Terminal::bracketedPaste, false},
    {2005, &Terminal::readlineQuoting, false},
    {2006, &Terminal::readlineNewlinePaste, false},
    {2026, &Terminal::synchronizedOutput, false},
    {2027, &Terminal::graphemeClustering, false},
    {2031, &Terminal::paletteUpdateReports, false},
    {2048, &Terminal::inBandResizeReports, false},
    {5522, &Terminal::clipboardPasteEvents, false},
    {7402, &Terminal::fullscreenContentMode, false},
    {7403, &Terminal::mode7403, false},
    {7700, &Terminal::announceAmbiguousWidth, false},
    {7723, &Terminal::reflowOnResize, false},
    {8452, &Terminal::sixelCursorRight, false},
    {77096, &Terminal::mode77096, false},
};

static_assert(std::is_sorted(std::begin(modeFlags), std::end(modeFlags),
                             [](const ModeFlag& a, const ModeFlag& b) { return a.mode < b.mode; }));

const ModeFlag* modeFlag(int mode)
{
    const auto found = std::lower_bound(std::begin(modeFlags), std::end(modeFlags), mode,
                                        [](const ModeFlag& flag, int wanted) { return flag.mode < wanted; });
    return found != std::end(modeFlags) && found->mode == mode ? found : nullptr;
}

// Switches screens, the cursor position and pending wrap going along to the screen now shown.
void switchScreenKeepingCursor(Terminal& terminal, ScreenChoice choice)
{
    const Screen::State& before = *terminal.activeScreen();
    const int column = before.cursorColumn;
    const int row = before.cursorRow;
    const std::uint8_t pendingWrap = before.pendingWrap;
    Screen::applyAlternateScreenChange(terminal, choice);
    Screen::State& after = *terminal.activeScreen();
    after.cursorColumn = column;
    after.cursorRow = row;
    after.pendingWrap = pendingWrap;
}

ScreenChoice screenFor(bool alternate)
{
    return alternate ? ScreenChoice::alternate : ScreenChoice::primary;
}

void setAlternateScreenMode(Terminal& terminal, int mode, bool on)
{
    if (!terminal.alternateScreenAllowed)
        return;
    switch (mode) {
    case 47: switchScreenKeepingCursor(terminal, screenFor(on)); break;
    case 1047:
        if (!on && terminal.activeScreenIndex == 1)
            Screen::eraseInDisplay(terminal, 2);
        switchScreenKeepingCursor(terminal, screenFor(on));
        break;
    case 1049:
        if (on) {
            Screen::saveCursor(terminal);
            switchScreenKeepingCursor(terminal, ScreenChoice::alternate);
            Screen::eraseInDisplay(terminal, 2);
        } else {
            switchScreenKeepingCursor(terminal, ScreenChoice::primary);
            Screen::restoreCursor(terminal);
        }
        break;
    default: break;
    }
}

// Modes 9 and 1000-1003 exclude each other: any change switches every tracking mode off first.
void setTrackingMode(Terminal& terminal, std::uint8_t Terminal::* field, int mode, bool on)
{
    if (on && !terminal.allowMouseOps)
        return;
    const bool keepHilite = (on && mode == 1001) || !terminal.mouseHilite;
    terminal.mouseX10 = 0;
    terminal.mouseNormal = 0;
    terminal.mouseHilite = 0;
    terminal.mouseButtonEvent = 0;
    terminal.mouseAnyEvent = 0;
    if (!keepHilite)
        Mouse::clearHiliteState(terminal);
    terminal.*field = on ? 1 : 0;
}

// The coordinate encodings 1005, 1006, 1015 and 1016 exclude each other too.
void setEncodingMode(Terminal& terminal, std::uint8_t Terminal::* field, bool on)
{
    if (on) {
        if (!terminal.allowMouseOps)
            return;
        terminal.mouseUTF8 = 0;
        terminal.mouseSGR = 0;
        terminal.mouseURXVT = 0;
        terminal.mouseSGRPixels = 0;
    }
    terminal.*field = on ? 1 : 0;
}

void setLeftRightMarginMode(Terminal& terminal, bool on)
{
    terminal.leftRightMarginMode = on ? 1 : 0;
    if (on) {
        // Double-width and double-height rows cannot hold left and right margins.
        for (Screen::State& screen : terminal.screens)
            for (int row = 0; row < terminal.rows; ++row)
                screen.lineAttributeView[row] = 0;
        if (terminal.grid)
            terminal.grid->requestFullRedraw();
        return;
    }
    for (Screen::State& screen : terminal.screens) {
        screen.marginLeft = 0;
        screen.marginRight = terminal.columns - 1;
    }
}

void setOriginMode(Terminal& terminal, bool on)
{
    terminal.originMode = on ? 1 : 0;
    Screen::State& screen = *terminal.activeScreen();
    screen.cursorColumn = 0;
    screen.cursorRow = on ? screen.marginTop : 0;
    Screen::cursorClampOrigin(terminal);
}

void setSynchronizedOutput(Terminal& terminal, bool on)
{
    if (on) {
        if (!terminal.synchronizedOutput) {
            terminal.synchronizedOutput = 1;
            terminal.syncHoldStart = 0;
        }
        return;
    }
    if (terminal.synchronizedOutput) {
        terminal.synchronizedOutput = 0;
        terminal.syncHoldStart = 0;
        ++terminal.syncEndCount;
    }
}

// Paste modes change the bytes a paste sends; programs may switch them on only when allowed.
void setPasteMode(Terminal& terminal, std::uint8_t Terminal::* field, bool on)
{
    if (on && !terminal.allowPasteControls)
        return;
    terminal.*field = on ? 1 : 0;
}

constexpr int functionKeyModeValue(int mode)
{
    switch (mode) {
    case 1050: return 1;
    case 1051: return 2;
    case 1052: return 3;
    case 1053: return 4;
    case 1060: return 5;
    case 1061: return 6;
    default: return 0;
    }
}

} // namespace

void setANSIMode(Terminal& terminal, int mode, ModeChange change)
{
    const std::uint8_t on = change == ModeChange::set ? 1 : 0;
    switch (mode) {
    case 2: terminal.keyboardLocked = on; break;
    case 4: terminal.insertMode = on; break;
    case 6: terminal.eraseMode = on; break;
    case 12: terminal.sendReceive = on; break;
    case 20: terminal.newLineMode = on; break;
    case 21: terminal.sgrReplacing = on ? 0 : 1; break;
    default: break;
    }
}

int decrqmANSIState(const Terminal& terminal, int mode)
{
    switch (mode) {
    case 1:
    case 5:
    case 7:
    case 10:
    case 11: return modePermanentlyReset;
    case 2: return stateOf(terminal.keyboardLocked);
    case 3: return modeReset;
    case 4: return stateOf(terminal.insertMode);
    case 12: return stateOf(terminal.sendReceive);
    case 20: return stateOf(terminal.newLineMode);
    default: return mode >= 13 && mode <= 19 ? modePermanentlyReset : modeUnknown;
    }
}

void setPrivateMode(Terminal& terminal, int mode, ModeChange change)
{
    const bool on = change == ModeChange::set;
    switch (mode) {
    case 2:
        terminal.vt52Mode = on ? 0 : 1;
        if (on) {
            terminal.parserState = Parser::State::Ground;
        } else {
            terminal.vt52GraphicsMode = 0;
            terminal.parserState = Parser::State::VT52Ground;
        }
        return;
    case 3: setColumnMode(terminal, on); return;
    case 5:
        if (terminal.reverseVideoMode != (on ? 1 : 0)) {
            terminal.reverseVideoMode = on ? 1 : 0;
            if (terminal.grid)
                terminal.grid->requestFullRedraw();
        }
        return;
    case 6: setOriginMode(terminal, on); return;
    case 9: setTrackingMode(terminal, &Terminal::mouseX10, mode, on); return;
    case 1000: setTrackingMode(terminal, &Terminal::mouseNormal, mode, on); return;
    case 1001: setTrackingMode(terminal, &Terminal::mouseHilite, mode, on); return;
    case 1002: setTrackingMode(terminal, &Terminal::mouseButtonEvent, mode, on); return;
    case 1003: setTrackingMode(terminal, &Terminal::mouseAnyEvent, mode, on); return;
    case 1005: setEncodingMode(terminal, &Terminal::mouseUTF8, on); return;
    case 1006: setEncodingMode(terminal, &Terminal::mouseSGR, on); return;
    case 1015: setEncodingMode(terminal, &Terminal::mouseURXVT, on); return;
    case 1016: setEncodingMode(terminal, &Terminal::mouseSGRPixels, on); return;
    case 25:
        if (!on && terminal.cursorVisible)
            ++terminal.cursorHideCount;
        terminal.cursorVisible = on ? 1 : 0;
        return;
    case 30:
        if (decideCapability(terminal, Capability::changeWindow) == CapabilityDecision::allow)
            terminal.showScrollbar = on ? 1 : 0;
        return;
    case 36: nationalReplacementField(terminal) = on ? 0 : 1; return;
    case 38:
        if (on && !terminal.tektronixMode)
            if (auto enter = terminal.services().tektronixEnter)
                enter(terminal);
        return;
    case 42: nationalReplacementField(terminal) = on ? 1 : 0; return;
    case 47:
    case 1047:
    case 1049: setAlternateScreenMode(terminal, mode, on); return;
    case 69: setLeftRightMarginMode(terminal, on); return;
    case 97:
        terminal.displayIdleEnabled = on ? 1 : 0;
        if (!on) {
            const std::uint64_t now = terminalNow(terminal);
            Modes::DisplayIdle::advance(&terminal, static_cast<Ticks>(now));
        }
        return;
    case 101:
        if (on)
            terminal.autoResize = 1;
        return;
    case 1046:
        terminal.alternateScreenAllowed = on ? 1 : 0;
        if (!on && terminal.activeScreenIndex == 1)
            switchScreenKeepingCursor(terminal, ScreenChoice::primary);
        return;
    case 1048:
        if (on)
            Screen::saveCursor(terminal);
        else
            Screen::restoreCursor(terminal);
        return;
    case 1050:
    case 1051:
    case 1052:
    case 1053:
    case 1060:
    case 1061: terminal.functionKeyMode = on ? static_cast<std::uint8_t>(functionKeyModeValue(mode)) : 0; return;
    case 2004: setPasteMode(terminal, &Terminal::bracketedPaste, on); return;
    case 2005: setPasteMode(terminal, &Terminal::readlineQuoting, on); return;
    case 2006: setPasteMode(terminal, &Terminal::readlineNewlinePaste, on); return;
    case 5522: setPasteMode(terminal, &Terminal::clipboardPasteEvents, on); return;
    case 2026: setSynchronizedOutput(terminal, on); return;
    case 2048:
        terminal.inBandResizeReports = on ? 1 : 0;
        if (on)
            emitInBandResize(terminal);
        return;
    case 7400: terminal.mode7400 = on ? 1 : 2; return;
    case 7401:
        terminal.passwordPromptAnnounced = on ? 1 : 0;
        setPasswordPromptActive(terminal, on ? Modes::PasswordPrompt::active : Modes::PasswordPrompt::inactive);
        return;
    case 7402:
        terminal.fullscreenContentMode = on ? 1 : 0;
        if (WindowClient* window = effectClient(terminal, terminal.windowClient, Capability::changeWindow))
            window->setEdgeToEdge(on);
        return;
    case 7700:
        terminal.announceAmbiguousWidth = on ? 1 : 0;
        if (on)
            terminal.lastAnnouncedAmbiguousWidth = terminal.ambiguousWidth;
        return;
    default: break;
    }
    if (const ModeFlag* flag = modeFlag(mode))
        terminal.*(flag->field) = (on != flag->inverted) ? 1 : 0;
}

int decrqmDECState(const Terminal& terminal, int mode)
{
    switch (mode) {
    case 10:
    case 14:
    case 73: return modePermanentlyReset;
    case 13: return modeReset - (terminal.configuredCursorBlinks ? 1 : 0);
    case 36: return stateOf(!isNationalReplacementEnabled(terminal));
    case 42: return stateOf(isNationalReplacementEnabled(terminal));
    case 38: return stateOf(terminal.tektronixMode);
    case 47:
    case 1047:
    case 1049: return stateOf(terminal.activeScreenIndex == 1);
    case 1048: return stateOf(terminal.activeScreen()->hasSavedCursor);
    case 1020: return stateOf(terminal.inputDecoder.encoding == Unicode::Encoding::UTF8);
    case 1021: return stateOf(terminal.ambiguousWidth == 2);
    case 1022:
    case 1023: return modeSet;
    case 1050:
    case 1051:
    case 1052:
    case 1053:
    case 1060:
    case 1061: return stateOf(terminal.functionKeyMode == functionKeyModeValue(mode));
    case 2027: return modePermanentlySet;
    case 7400: return stateOf(terminal.mode7400 == 1);
    case 7401: return stateOf(terminal.passwordPromptActive);
    default: break;
    }
    if (const ModeFlag* flag = modeFlag(mode))
        return stateOf((terminal.*(flag->field) != 0) != flag->inverted);
    return modeUnknown;
}

// Handlers ------------------------------------------------------------------------------------------

namespace {

void forEachParameter(Terminal& terminal, void (*apply)(Terminal&, int, ModeChange), ModeChange change)
{
    const int count = std::min(terminal.csiParameters.count, maximumCSIParameters);
    for (int i = 0; i < count; ++i)
        apply(terminal, terminal.csiParameters.values[i], change);
}

void reportMode(Terminal& terminal, bool dec)
{
    if (terminal.operatingLevel < decrqmLevel)
        return;
    const int mode = terminal.csiParameters.count > 0 ? terminal.csiParameters.values[0] : 0;
    ReplyBuilder reply;
    reply.put(dec ? "\x1b[?" : "\x1b[");
    reply.putDecimal(mode);
    reply.put(";");
    reply.putDecimal(dec ? decrqmDECState(terminal, mode) : decrqmANSIState(terminal, mode));
    reply.put("$y");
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

void escapeH_deckpam(Terminal& terminal, std::uint8_t)
{
    terminal.keypadApplicationMode = 1;
}

void escapeH_deckpnm(Terminal& terminal, std::uint8_t)
{
    terminal.keypadApplicationMode = 0;
}

} // namespace Halcyrune::VT
