/*
 * Copies a terminal's state into a RuntimeSnapshot and publishes it for readers that do not touch
 * the terminal. The full path runs from republishSnapshotForTerm through captureSnapshotFromTerm,
 * which flushes pending scrolling and then fills the fields group by group, to publishReads, which
 * also informs the model observer and publishes the user-defined keys. The light path,
 * publishLightSnapshot, samples only the cheap fields, hands the modes back to its caller and
 * leaves the published snapshot as it was. snapshotDeferred links the two: the light path sets it
 * and the next publishReads clears it.
 */
#include "runtime/Snapshot.h"

#include "codec/MurmurHash.h"
#include "codec/Wire.h"
#include "media/Tektronix.h"
#include "osc/Notifications.h"
#include "osc/TabStatus.h"
#include "runtime/ProgramIcons.h"
#include "runtime/TerminalAccess.h"
#include "runtime/TerminalRuntime.h"
#include "screen/Scrolling.h"
#include "vt/BlinkScan.h"
#include "vt/FrameEdge.h"
#include "vt/Terminal.h"
#include "workspace/ActivityLabels.h"

#include <algorithm>
#include <tuple>

// The font request, pointer shapes, image animation and the palette's default and
// link colours are not kept by the terminal core: their snapshot fields hold the values of a
// snapshot never captured.

namespace Halcyrune::Runtime {

namespace {

// The visible activity text is hashed rather than kept; this much of it counts.
constexpr std::size_t activityTextLimit = 2560;
constexpr std::uint64_t activityTextSeed = 0xC70F6907;

bool on(std::uint8_t mode)
{
    return mode != 0;
}

// Shared by the full and the light capture, so whatever is added here is paid for on both paths.
// It only reads the terminal and does not flush the scroll lane.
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
    snapshot.fontRequestLength = static_cast<std::uint32_t>(terminal.oscFontName.size());
    snapshot.locatorEnabled = terminal.pointer.locatorEnabled;
    snapshot.modes = sampleModes(terminal);
}

// A palette colour as red, green and blue bytes (the palette repeats each byte in 16 bits).
std::array<std::uint8_t, 3> bytesOf(const PaletteRGB& color)
{
    // Taking the high byte undoes the repetition exactly: 0x8080 gives 0x80.
    return {static_cast<std::uint8_t>(color.red >> 8), static_cast<std::uint8_t>(color.green >> 8),
            static_cast<std::uint8_t>(color.blue >> 8)};
}

// The tab colour of a program status: blue working, green done, yellow blocked, red failed, and
// between white and grey for the quiet states.
std::array<std::uint8_t, 3> statusColorOf(const TermPalette& palette, OSC::ProgramState state)
{
    using OSC::ProgramState;
    switch (state) {
    case ProgramState::working:
        return bytesOf(palette.colors[4]);
    case ProgramState::done:
        return bytesOf(palette.colors[2]);
    case ProgramState::blocked:
        return bytesOf(palette.colors[3]);
    case ProgramState::error:
        return bytesOf(palette.colors[1]);
    // Idle and any state not listed leave the switch and get the blend computed below.
    default:
        break;
    }
    const std::array<std::uint8_t, 3> white = bytesOf(palette.colors[7]);
    const std::array<std::uint8_t, 3> grey = bytesOf(palette.colors[8]);
    std::array<std::uint8_t, 3> blend {};
    // The sum is formed in int, so two bytes cannot overflow it, and the added 1 rounds halves up:
    // 230 and 127 give 358 / 2 = 179.
    for (std::size_t i = 0; i < blend.size(); ++i)
        blend[i] = static_cast<std::uint8_t>((white[i] + grey[i] + 1) / 2);
    return blend;
}

// How soon the user should look: 0 a failure first, 5 nothing pressing.
std::uint8_t statusUrgencyOf(OSC::ProgramState state)
{
    using OSC::ProgramState;
    switch (state) {
    case ProgramState::working:
        return 4;
    case ProgramState::done:
        return 3;
    case ProgramState::blocked:
        return 1;
    case ProgramState::error:
        return 0;
    // Idle and unlisted states end here. The value 2 is not handed out, and a snapshot without a
    // program status keeps the field's default of 255, which sorts after all of these.
    default:
        return 5;
    }
}

// The status as the tab shows it: the kind of its badge and, for a blocked program, what it waits for.
std::pair<std::uint8_t, std::uint8_t> statusKindOf(const OSC::ProgramStatus& status)
{
    using OSC::ProgramState;
    switch (status.state) {
    case ProgramState::idle:
        return {1, 0};
    case ProgramState::working:
        return {3, 0};
    case ProgramState::done:
        return {4, 0};
    case ProgramState::blocked:
        return {6, static_cast<std::uint8_t>(status.blockedKind)};
    case ProgramState::error:
        return {7, 0};
    // An unlisted state still gets a nonzero kind, so 0, the field's default, is left to snapshots
    // without a program status.
    default:
        return {2, 0};
    }
}

void captureActivity(std::string_view label, RuntimeSnapshot& snapshot)
{
    // The copy relies on cutPoint returning no more than the label's own length and the array's 48
    // bytes. No terminator is written, so readers must go by activityLabelLength; a label that
    // fills the array has no zero after it.
    const std::size_t length = Protocol::Sync::cutPoint(label, snapshot.activityLabel.size());
    std::copy_n(label.begin(), length, snapshot.activityLabel.begin());
    snapshot.activityLabelLength = static_cast<std::uint8_t>(length);

    std::string visible = App::visibleActivityText(label);
    Protocol::Sync::cut(visible, activityTextLimit);
    // With no visible text the hash stays at its default of 0.
    if (visible.empty())
        return;
    // Only the low 32 bits of the 64-bit hash are kept.
    const auto hash = static_cast<std::uint32_t>(Codec::murmurHash64A(visible, activityTextSeed));
    // A hash that happens to be 0 is stored as 1, so that 0 keeps meaning that there is no visible
    // text.
    snapshot.activityTextHash = std::max<std::uint32_t>(hash, 1);
}

// The progress is captured in either case. With a primary status entry the colour, urgency, kind,
// icon and activity come from the program status; without one only an explicitly set tab colour is
// taken and the other status fields keep their defaults.
void captureProgramStatus(const Terminal& terminal, RuntimeSnapshot& snapshot)
{
    getProgress(&terminal, &snapshot.progressState, &snapshot.progressValue);
    const OSC::ProgramStatusStore& store = terminal.programStatuses;
    const OSC::ProgramStatus* entry = store.primary();
    if (!entry) {
        // The packed colour holds red in its lowest byte: 0x332211 becomes red 0x11, green 0x22
        // and blue 0x33.
        if (const std::optional<std::uint32_t> color = tabColor(&terminal)) {
            snapshot.statusColorSet = true;
            snapshot.statusColor = {static_cast<std::uint8_t>(*color), static_cast<std::uint8_t>(*color >> 8),
                                    static_cast<std::uint8_t>(*color >> 16)};
        }
        return;
    }
    snapshot.statusColorSet = true;
    snapshot.statusColor = statusColorOf(terminal.palette, entry->state);
    snapshot.statusUrgency = statusUrgencyOf(entry->state);
    std::tie(snapshot.statusKind, snapshot.statusDetail) = statusKindOf(*entry);
    // A negative progress means unknown and is stored as 255; larger values are capped, so 140
    // becomes 100 and cannot be mistaken for 255. Other states leave the default, which is 255 as
    // well.
    if (entry->state == OSC::ProgramState::working)
        snapshot.statusExtra = entry->progress < 0 ? 255 : static_cast<std::uint8_t>(std::min(entry->progress, 100));
    snapshot.programIcon = static_cast<std::uint8_t>(programIconGroup(store.effectiveApp(*entry)));
    // The label is worked out from the whole store, not from the primary entry alone.
    captureActivity(App::programActivityLabel(store), snapshot);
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
    modes.keyboardType = static_cast<Keys::Keymap::KeyboardType>(terminal.functionKeyMode);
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
    // Both copies run over the full source array, so the option arrays in the terminal must not
    // grow beyond the eight entries of modifyKeys and formatKeys.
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
    // This must come before the first field is read, so that all of them describe the terminal
    // after the flush. It is also why this function needs a terminal it may change.
    termFlushScrollLane(t);
    snapshot.gridGeneration = generation;
    captureLightFields(t, snapshot);
    const TerminalAccess::Sizes sizes = TerminalAccess::sizes(t);
    snapshot.historyRows = sizes.historyRows;
    snapshot.historyRowsVisible = sizes.historyRowsVisible;
    snapshot.historyLineCount = sizes.historyLineCount;
    snapshot.historyAppendedTotal = sizes.historyAppendedTotal;
    snapshot.bufferRowEpoch = sizes.bufferRowEpoch;
    // The mode alone is not enough: on the primary screen the field is false even while the mode
    // is set.
    snapshot.alternateScroll = t.activeMode() == ScreenMode::alternate && on(t.alternateScroll);
    // Without an active screen the cursor fields are left alone, which in a fresh snapshot means
    // hidden at column 0, row 0.
    if (const Screen::State* screen = t.activeScreen()) {
        snapshot.cursorVisible = on(t.cursorVisible);
        snapshot.cursorColumn = screen->cursorColumn;
        snapshot.cursorRow = screen->cursorRow;
    }
    snapshot.cursorStyle = t.cursorStyle;
    snapshot.cursorBlinkSetting = t.cursorBlink;
    // The grid's flag guards the cell scan in the next statement: anyCellBlinks runs only when the
    // flag is exactly 1, so a grid without blinking text costs no scan.
    snapshot.gridBlinkEnabled = t.grid ? t.grid->hasBlink : 0;
    snapshot.anyCellBlinks = snapshot.gridBlinkEnabled == 1 && Rendering::anyCellBlinks(t);
    snapshot.paletteGeneration = t.paletteGeneration;
    snapshot.tektronixActive = t.tektronixMode ? 1 : 0;
    snapshot.tektronixState = static_cast<std::uint8_t>(Tek::tekMode(t));
    captureProgramStatus(t, snapshot);
}

void captureLightSnapshot(Terminal& terminal, RuntimeSnapshot& snapshot)
{
    captureLightFields(terminal, snapshot);
}

// Publication -----------------------------------------------------------------------------------------

void TerminalRuntime::publishReads(const RuntimeSnapshot& snapshot, Terminal* terminal)
{
    // The observer and the key table are served before the snapshot goes out, so the table is
    // published ahead of the userDefinedKeyCount that describes it. When the terminal has no
    // table, publishedKeys keeps its earlier content and the snapshot's count of 0 is what tells
    // readers that there are no keys.
    if (terminal) {
        if (modelObserver)
            modelObserver->modelChanged(*terminal);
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
    // Each publication starts from default values, so a field the capture skips falls back to its
    // default instead of keeping its last published value. The title generation and search status
    // belong to the runtime, not the terminal, and have to be added before publishing.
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
    // Setting the lowest bit keeps the stamp from ever being zero, at the cost of at most one
    // microsecond: 1000 is stored as 1001.
    lastFullSnapshotMicroseconds = PAL::monotonicMicros() | 1u;
}

ModeSnapshot TerminalRuntime::publishLightSnapshot()
{
    Terminal* terminal = m_terminal.get();
    // Without a terminal the caller gets default modes, and snapshotDeferred is not touched.
    if (!terminal)
        return {};
    RuntimeSnapshot light;
    captureLightSnapshot(*terminal, light);
    if (terminal->userDefinedKeys)
        publishedKeys.publish(*terminal->userDefinedKeys);
    // From here until the next publishReads the published snapshot may lag behind the terminal.
    snapshotDeferred = true;
    return light.modes;
}

} // namespace Halcyrune::Runtime
