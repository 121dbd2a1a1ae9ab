#include "runtime/Snapshot.h"

#include "runtime/TerminalAccess.h"
#include "runtime/TerminalRuntime.h"
#include "screen/Scrolling.h"
#include "vt/BlinkScan.h"
#include "vt/FrameEdge.h"
#include "vt/Terminal.h"

#include <algorithm>

// Program status, progress, the font request, pointer shapes, Tektronix state, image animation and
// the palette's default and link colours are not kept by the terminal core: their snapshot fields
// hold the values of a snapshot never captured.

namespace Halcyrune::Runtime {

namespace {

bool on(std::uint8_t mode)
{
    return mode != 0;
}

void captureLightFields(const Terminal& terminal, RuntimeSnapshot& snapshot)
{
    snapshot.rows = terminal.rows;
    snapshot.columns = terminal.columns;
    const TerminalAccess::MouseFlags mouse = TerminalAccess::mouseFlags(terminal);
    snapshot.mouseTracking = mouse.tracking;
    snapshot.mousePointerMode = on(terminal.pointer.mode7403);
    snapshot.mouseMotion = mouse.motion;
    snapshot.mouseAnyMotion = mouse.anyMotion;
    snapshot.mouseHighlight = mouse.highlight;
    snapshot.highlightAwait = on(terminal.pointer.hiliteAwaiting);
    snapshot.mouseSgrPixels = mouse.sgrPixels;
    snapshot.syncActive = on(terminal.synchronizedOutput);
    snapshot.columns132 = on(terminal.columnMode132);
    snapshot.fullscreenContent = Rendering::isFrameEdgeToEdge(terminal);
    snapshot.fullscreenContentValue = terminal.fullscreenContentDisplay.fillColor;
    snapshot.locatorEnabled = terminal.pointer.locatorEnabled;
    snapshot.modes = sampleModes(terminal);
}

} // namespace

ModeSnapshot sampleModes(const Terminal& terminal)
{
    ModeSnapshot modes;
    modes.cursorKeys = terminal.applicationCursorKeys;
    modes.keyPositions = terminal.keyPositionMode;
    modes.eightBitControls = terminal.replies.eightBitControls;
    modes.keyReportMask = terminal.keys.modifierFunctionTwoKeys;
    modes.keySuppressMask = terminal.keys.modifierFunctionThreeKeys;
    modes.applicationKeypad = terminal.keypadApplicationMode;
    modes.numLockModifiers = terminal.numLockModifiers;
    modes.keyboardType = terminal.functionKeyMode;
    modes.linuxConsoleKeys = terminal.linuxKeyMode;
    modes.pasteNotifications = terminal.clipboardPasteEvents;
    modes.bracketedPaste = terminal.bracketedPaste;
    modes.sendReceive = terminal.sendReceive;
    modes.vt52 = terminal.vt52Mode;
    modes.newLine = terminal.newLineMode;
    modes.autoRepeat = terminal.autoRepeat;
    modes.metaSendsEscape = terminal.metaSendsEscape;
    modes.mode77096 = terminal.mode77096;
    modes.altSendsEscape = terminal.altSendsEscape;
    modes.metaSetsEighthBit = terminal.metaSetsEighthBit;
    modes.deleteSendsDEL = terminal.deleteSendsDEL;
    modes.alternateScreen = terminal.activeScreenIndex;
    modes.scrollbarShown = terminal.showScrollbar;
    modes.passwordPrompt = terminal.passwordPromptActive;
    modes.fullscreenContent = terminal.fullscreenContentMode;
    modes.displayPoweredDown = terminal.displayIdle;
    modes.kittyFlagsPrimary = terminal.keys.kittyKeyboardFlags[0];
    modes.kittyFlagsAlternate = terminal.keys.kittyKeyboardFlags[1];
    std::copy(std::begin(terminal.keys.modifierKeyOptions), std::end(terminal.keys.modifierKeyOptions), modes.modifyKeys.begin());
    std::copy(std::begin(terminal.keys.keyFormatOptions), std::end(terminal.keys.keyFormatOptions), modes.formatKeys.begin());
    modes.userDefinedKeyCount = terminal.userDefinedKeys ? terminal.userDefinedKeys->count : 0;
    return modes;
}

void captureSnapshotFromTerm(Terminal* terminal, std::uint32_t generation, RuntimeSnapshot& snapshot)
{
    if (!terminal)
        return;
    Terminal& t = *terminal;
    termFlushScrollLane(t);
    snapshot.gridGeneration = generation;
    captureLightFields(t, snapshot);
    const TerminalAccess::Sizes sizes = TerminalAccess::sizes(t);
    snapshot.historyRows = sizes.historyRows;
    snapshot.historyRowsVisible = sizes.historyRowsVisible;
    snapshot.historyLineCount = sizes.historyLineCount;
    snapshot.alternateScroll = t.activeScreenIndex == 1 && on(t.alternateScroll);
    if (const Screen::State* screen = t.activeScreen()) {
        snapshot.cursorVisible = on(t.cursorVisible);
        snapshot.cursorColumn = screen->cursorColumn;
        snapshot.cursorRow = screen->cursorRow;
    }
    snapshot.cursorStyle = t.cursorStyle;
    snapshot.cursorBlinkSetting = t.cursorBlink;
    snapshot.gridBlinkEnabled = t.grid ? t.grid->hasBlink : 0;
    snapshot.anyCellBlinks = snapshot.gridBlinkEnabled == 1 && Rendering::anyCellBlinks(t);
    snapshot.paletteGeneration = t.paletteGeneration;
}

void captureLightSnapshot(Terminal& terminal, RuntimeSnapshot& snapshot)
{
    captureLightFields(terminal, snapshot);
}

// Publication -----------------------------------------------------------------------------------------

void TerminalRuntime::publishReads(const RuntimeSnapshot& snapshot, Terminal* terminal)
{
    if (terminal) {
        if (modelChangedHook)
            modelChangedHook(modelChangedContext, terminal);
        if (terminal->userDefinedKeys)
            publishedKeys.publish(*terminal->userDefinedKeys);
    }
    publishedSnapshot.publish(snapshot);
    snapshotDeferred = false;
}

void TerminalRuntime::republishSnapshotForTerm(Terminal* terminal)
{
    if (!terminal)
        return;
    RuntimeSnapshot snapshot;
    captureSnapshotFromTerm(terminal, gridGeneration, snapshot);
    snapshot.titleGeneration = titleGeneration;
    snapshot.search = searchStatus;
    publishReads(snapshot, terminal);
}

void TerminalRuntime::republishSnapshot()
{
    republishSnapshotForTerm(m_terminal.get());
}

void TerminalRuntime::publishFullSnapshot()
{
    republishSnapshot();
    lastFullSnapshotMicroseconds = PAL::monotonicMicros() | 1u;
}

ModeSnapshot TerminalRuntime::publishLightSnapshot()
{
    Terminal* terminal = m_terminal.get();
    if (!terminal)
        return {};
    RuntimeSnapshot light;
    captureLightSnapshot(*terminal, light);
    if (terminal->userDefinedKeys)
        publishedKeys.publish(*terminal->userDefinedKeys);
    snapshotDeferred = true;
    return light.modes;
}

} // namespace Halcyrune::Runtime
