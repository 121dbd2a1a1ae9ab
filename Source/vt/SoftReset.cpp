/*
 * Puts the terminal back to its defaults on a soft reset, and sets the cursor's look on request.
 * csiH_decstr leads to softResetInternal, which runs the helpers in a fixed order: modes, margins,
 * pen, character sets and reporting, then colours and protection, and last the presentation modes.
 * Screen state is reset on the active screen, while the modes belong to the terminal.
 * csiH_decscusr stands apart and writes just the two cursor style fields.
 */
#include "screen/ScreenState.h"
#include "vt/Charsets.h"
#include "vt/CursorStyle.h"
#include "vt/Dispatch.h"
#include "vt/KeyboardModes.h"
#include "vt/Modes.h"
#include "vt/Mouse.h"
#include "vt/Parser.h"
#include "vt/RectangularAreas.h"
#include "vt/Services.h"
#include "vt/Sgr.h"
#include "vt/Terminal.h"

#include <algorithm>

namespace Halcyrune::VT {

namespace {

// 16 + 4 + 2 as checksumValue reads them: whole code points, spaces counted, attributes left out.
// Bit 1 is clear, so the sum is sent negated.
constexpr std::uint8_t defaultChecksumFlags = 22;

// Most of these go back to off; cursor visibility, autowrap, sendReceive and autoRepeat are the
// ones whose default is on.
void resetCursorAndModes(Terminal& terminal)
{
    terminal.cursorStyle = 0;
    terminal.cursorBlink = false;
    terminal.cursorVisible = true;
    terminal.autowrapMode = true;
    terminal.applicationCursorKeys = false;
    terminal.keypadApplicationMode = false;
    terminal.originMode = false;
    // The saved cursor and pending wrap are held per screen, and only the active screen's are
    // dropped.
    terminal.activeScreen()->hasSavedCursor = 0;
    terminal.activeScreen()->pendingWrap = 0;

    terminal.insertMode = false;
    terminal.eraseMode = false;
    terminal.sgrReplacing = false;
    terminal.keyboardLocked = false;
    terminal.rightToLeftMode = false;
    terminal.keyPositionMode = false;
    terminal.paletteUpdateReports = false;
    terminal.pointer.mode7403 = false;
    terminal.reverseWrap = false;
    terminal.extendedReverseWrap = false;
    terminal.sixelDisplayMode = false;
    terminal.mode7400 = Mode7400State::untouched;
    terminal.statusNationalReplacement = false;
    terminal.newLineMode = false;
    terminal.sendReceive = true;
    terminal.autoRepeat = true;
    terminal.nationalReplacement = false;
}

void resetMarginsAndStatusLine(Terminal& terminal)
{
    // Margins are zero-based and inclusive, so on 24 rows the bottom one is 23.
    Screen::State& screen = *terminal.activeScreen();
    screen.marginTop = 0;
    screen.marginBottom = terminal.rows - 1;
    terminal.leftRightMarginMode = false;
    screen.marginLeft = 0;
    screen.marginRight = terminal.columns - 1;
    Screen::forgetMargins(screen);
    terminal.statusLineActive = false;
    terminal.statusColumn = 0;
}

// The pen starts over entirely, protection included, in the DECAC normal-text colours when set.
void resetPen(Terminal& terminal)
{
    Pen& pen = terminal.activeScreen()->pen;
    pen = defaultPen;
    SGR::applyNormalTextColors(terminal, pen);
}

void resetCharacterSetsAndReporting(Terminal& terminal)
{
    resetCharacterSets(terminal);
    terminal.userPreferredSupplemental = SupplementalSet::isoLatin1;
    resetKeyReporting(terminal);
    Mouse::Locator::reset(terminal);
    Mouse::clearHiliteState(terminal);
    terminal.checksumFlags = defaultChecksumFlags;
    terminal.replies.eightBitControls = false;
}

void endPresentationModes(Terminal& terminal)
{
    // Read before the flags are cleared, since afterwards nothing would tell that the picture on
    // screen is out of date.
    const bool redraw = terminal.reverseVideoMode || terminal.synchronizedOutput;
    terminal.reverseVideoMode = false;
    terminal.synchronizedOutput = false;
    terminal.syncHoldStart = 0;
    if (redraw && terminal.grid)
        terminal.grid->requestFullRedraw();
    // The exit hook is optional and runs last, when the rest of the reset is already in place.
    if (terminal.tektronixMode)
        if (auto leave = terminal.services().tektronixExit)
            leave(terminal);
}

} // namespace

void softResetInternal(Terminal& terminal)
{
    resetCursorAndModes(terminal);
    resetMarginsAndStatusLine(terminal);
    resetPen(terminal);
    resetCharacterSetsAndReporting(terminal);
    // Colours are reset only where the host supplies this service.
    if (auto resetColors = terminal.services().resetIndexedColors)
        resetColors(terminal);
    protectionReset(terminal);
    endPresentationModes(terminal);
}

void csiH_decstr(Terminal& terminal, std::uint8_t)
{
    softResetInternal(terminal);
}

void csiH_decscusr(Terminal& terminal, std::uint8_t)
{
    if (decideCapability(terminal, Capability::setCursorShape) != CapabilityDecision::allow)
        return;
    // A sequence without parameters means style 0. Values above 7 match neither branch and leave
    // the cursor as it is.
    const std::int32_t style = terminal.parser.csiParameters.count == 0 ? 0 : terminal.parser.csiParameters.values[0];
    if (style >= 1 && style <= 6) {
        terminal.cursorStyle = static_cast<std::uint8_t>(style);
        // Odd styles blink and even ones are steady: 3 blinks, 4 does not.
        terminal.cursorBlink = terminal.cursorStyle % 2;
    } else if (style == 0 || style == 7) {
        // Back to the cursor the user configured, as programs that restore the cursor at exit expect.
        terminal.cursorStyle = 0;
        // Style 0 alone does not say whether to blink, so that is taken from the configured
        // cursor's code, where odd again means blinking.
        terminal.cursorBlink =
            configuredCursorCode(terminal.configuredCursorShape, terminal.configuredCursorBlinks != 0) % 2;
    }
}

} // namespace Halcyrune::VT
