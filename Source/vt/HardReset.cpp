#include "vt/Lifecycle.h"
#include "vt/Resize.h"

#include "platform/TaskQueue.h"
#include "screen/Hooks.h"
#include "screen/PositionMaintenance.h"
#include "screen/Resize.h"
#include "vt/Dispatch.h"
#include "vt/Services.h"
#include "vt/TabStops.h"
#include "vt/Terminal.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace Halcyrune {

namespace {

// Moves what a hard reset keeps from one record to another: settings by copy, owned objects (clients,
// streams, the trigger evaluator, the grid, pending replies) by handing them over, so the record they
// leave neither closes, frees nor uncounts them. Used once out of the old record and once into the new.
void transferCarried(Terminal& to, Terminal& from)
{
    to.windowFocused = from.windowFocused;
    to.answerbackText = std::move(from.answerbackText);
    to.autoResize = from.autoResize;
    Unicode::encReset(to.inputDecoder, from.inputDecoder.encoding);
    // A reset in the middle of a read: the rest of the read is still UTF-8 (or not).
    to.utf8Mode = from.utf8Mode;
    to.invalidUTF8Policy = from.invalidUTF8Policy;
    to.parser.emulation = from.parser.emulation;
    to.passwordDetect = from.passwordDetect;
    to.bellPending = from.bellPending;
    to.bellCount = from.bellCount;
    // Attention the user has not seen yet, and the contexts the pane runs in, outlive the reset; the
    // program statuses, progress and half-sent notifications do not.
    to.notificationAttention = from.notificationAttention;
    to.attentionTitle = std::move(from.attentionTitle);
    to.attentionBody = std::move(from.attentionBody);
    to.contexts.open = std::move(from.contexts.open);
    to.contexts.lastEnded = std::move(from.contexts.lastEnded);
    to.scaledTextEnabled = from.scaledTextEnabled;
    to.proportionalTextEnabled = from.proportionalTextEnabled;
    to.windowFacts = from.windowFacts;
    to.sequenceGate = from.sequenceGate;
    to.permissions = from.permissions;
    to.clipboardPolicy = from.clipboardPolicy;
    // A read waiting for the user is still answered; chunks and an open write session are dropped.
    to.clipboard.read = from.clipboard.read;
    to.clipboard.committedAliases = std::move(from.clipboard.committedAliases);
    to.scrollbackLimit = from.scrollbackLimit;
    to.imageByteBudget = from.imageByteBudget;
    to.richTextStorageLimit = from.richTextStorageLimit;
    to.scrollLaneEnabled = from.scrollLaneEnabled;
    to.bandLaneEnabled = from.bandLaneEnabled;
    to.configuredCursorShape = from.configuredCursorShape;
    to.configuredCursorBlinks = from.configuredCursorBlinks;
    to.cursorBlinkDelay = from.cursorBlinkDelay;
    to.cursorBlinkPeriod = from.cursorBlinkPeriod;
    to.configuredCursorMotion = from.configuredCursorMotion;
    to.configuredCursorMotionDuration = from.configuredCursorMotionDuration;
    to.bellMode = from.bellMode;
    to.syncEndCount = from.syncEndCount;
    to.cursorHideCount = from.cursorHideCount;
    to.allowMouseOps = from.allowMouseOps;
    to.allowPasteControls = from.allowPasteControls;
    // A reset returns to the configured colours (a theme's), not to the built-in ones.
    to.basePalette = from.basePalette;
    to.palette = from.basePalette;
    to.tektronixColorsConfigured = from.tektronixColorsConfigured;
    to.configuredTektronixForeground = from.configuredTektronixForeground;
    to.configuredTektronixBackground = from.configuredTektronixBackground;

    to.windowClient = std::move(from.windowClient);
    to.clipboardClient = std::move(from.clipboardClient);
    to.effectRoute = std::move(from.effectRoute);
    to.terminalClock = std::move(from.terminalClock);
    to.shellClient = std::move(from.shellClient);
    to.dragDropClient = std::move(from.dragDropClient);
    to.dragDropSession = std::move(from.dragDropSession);
    to.oscFallbackClient = std::move(from.oscFallbackClient);
    to.fileReadClient = std::move(from.fileReadClient);
    to.textMeasureClient = std::move(from.textMeasureClient);
    to.triggerClient = std::move(from.triggerClient);
    to.clearNotifier = std::move(from.clearNotifier);
    to.capabilityPolicy = std::move(from.capabilityPolicy);
    to.capabilityOrigin = from.capabilityOrigin;
    to.replies.repliesAnsweredElsewhere = from.replies.repliesAnsweredElsewhere;

    // Replies queued earlier in the same read still go out.
    std::memcpy(to.replies.replyQueue, from.replies.replyQueue, sizeof to.replies.replyQueue);
    to.replies.replyQueueLength = std::exchange(from.replies.replyQueueLength, 0);
    to.replies.replyOverflow = std::move(from.replies.replyOverflow);

    to.triggerEngine = std::move(from.triggerEngine);
    to.richText = std::move(from.richText);
    to.pendingSound = std::move(from.pendingSound);
    to.fontRequests = std::move(from.fontRequests);
    to.oscFontName = std::move(from.oscFontName);
    to.fontRequestsPending = from.fontRequestsPending;
    to.logStream = std::move(from.logStream);
    to.logAlways = from.logAlways;
    to.printSink = std::exchange(from.printSink, nullptr);
    to.tmuxClient = from.tmuxClient;
    to.hooks = from.hooks;
    to.sixelDecodeQueue = std::move(from.sixelDecodeQueue);
    to.waitingDecodes = from.waitingDecodes;
    to.dcsPassthroughDepth = from.dcsPassthroughDepth;
    if (from.grid)
        to.grid = std::move(from.grid);

    // Counters that readers compare go on from where they were, never back.
    to.historyEpoch = from.historyEpoch;
    to.lineNumberBase = std::max(from.lineNumberBase, from.lineStore ? from.lineStore->highestNumber : 0);
    to.bufferRowEpoch = from.bufferRowEpoch;
    to.decodeGeneration = from.decodeGeneration;
    to.paletteGeneration = from.paletteGeneration;
    to.activityGeneration = from.activityGeneration;
    to.statusGeneration = from.statusGeneration;
    to.progressGeneration = from.progressGeneration;
    to.commandLineGeneration = from.commandLineGeneration;
    to.processedGeneration = from.processedGeneration;
    to.eraseGeneration = from.eraseGeneration;
}

// The kept grid, cleared to the kept size, is the one both screens look at.
void attachGrid(Terminal& terminal, int rows, int columns)
{
    CellGrid* grid = terminal.grid.get();
    if (grid) {
        grid->dropShapedRowCache();
        grid->init(rows, columns);
        grid->requestFullRedraw();
    }
    for (Screen::State& screen : terminal.screens) {
        screen.lineAttributeView.grid = grid;
        screen.wrappedView.grid = grid;
        screen.markView.grid = grid;
    }
}

} // namespace

void hardReset(Terminal& terminal)
{
    if (auto reset = terminal.services().resetDragDrop)
        reset(terminal);
    if (auto reset = terminal.services().resetRichText)
        reset(terminal);
    terminal.graphicCancellation.reset();

    const int rows = terminal.rows;
    const int columns = terminal.columnMode132 ? Terminal::initialColumns : terminal.columns;
    // The history goes, but line identities never repeat: numbering continues past the old names.
    const bool numberedHistory = Screen::hasNumberedHistoryInEpoch(terminal);
    const Screen::LineIdentityContinuation continuation = Screen::lineIdentityContinuation(terminal);
    const bool promptWasActive = terminal.passwordPromptActive;
    Terminal kept(TerminalInitialization::keepBuffers);
    transferCarried(kept, terminal);
    terminal.~Terminal();
    new (&terminal) Terminal(TerminalInitialization::fresh);
    transferCarried(terminal, kept);

    attachGrid(terminal, rows, columns);
    if (numberedHistory)
        ++terminal.historyEpoch;
    Screen::restoreLineIdentity(terminal, continuation);
    if (terminal.scrollbackLimit < 25)
        terminal.scrollbackLimit = 24;
    terminal.scrollbackLimit = std::min(terminal.scrollbackLimit, 1000000);
    resize(terminal, rows, columns, Modes::ReflowMode::keepLines, Modes::AnchorMode::plain,
           Modes::ResizeUrgency::complete);
    // The fresh record's stops were set for its own width; a narrower screen must not keep them.
    VT::resetTabStops(terminal);
    ++terminal.bufferRowEpoch;
    ++terminal.decodeGeneration;
    ++terminal.paletteGeneration;
    ++terminal.activityGeneration;
    ++terminal.statusGeneration;
    ++terminal.progressGeneration;
    ++terminal.commandLineGeneration;

    if (WindowClient* window = terminal.windowClient.get()) {
        // The rebuilt record starts without a prompt; the window must not keep protecting input.
        if (promptWasActive)
            window->setPasswordPromptActive(false);
        window->invalidate();
    }
    Screen::notifyMousePointerShape(terminal);
    if (auto silence = terminal.services().silenceAfterReset)
        silence(terminal);
}

namespace VT {

void escapeH_ris(Terminal& terminal, std::uint8_t)
{
    hardReset(terminal);
}

} // namespace VT
} // namespace Halcyrune
