#include "vt/Lifecycle.h"

#include "screen/Hooks.h"
#include "vt/Dispatch.h"
#include "vt/Services.h"
#include "vt/Terminal.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace Halcyrune {

namespace {

// What a hard reset carries from the old record into the new one. Owned objects are moved out, so
// the old record's destructor neither closes, frees nor uncounts them, and moved back in afterwards.
struct CarriedState {
    std::int32_t rows;
    std::int32_t columns;
    std::uint8_t windowFocused;
    FallibleString answerbackText;
    std::uint8_t autoResize;
    Unicode::Encoding inputEncoding;
    std::uint8_t invalidUTF8Policy;
    std::uint8_t emulation;
    std::uint8_t passwordDetect;
    std::int32_t scrollbackLimit;
    std::int64_t imageByteBudget;
    std::int32_t richTextStorageLimit;
    std::uint8_t scrollLaneEnabled;
    std::uint8_t bandLaneEnabled;
    std::uint8_t configuredCursorShape;
    std::uint8_t configuredCursorBlinks;
    std::uint32_t syncEndCount;
    std::uint32_t cursorHideCount;

    GatedClient<WindowClient> windowClient;
    ClientBinding<ClipboardClient> clipboardClient;
    ClientBinding<EffectRoute> effectRoute;
    ClientBinding<TerminalClock> terminalClock;
    ClientBinding<ShellClient> shellClient;
    GatedClient<DragDrop::Client> dragDropClient;
    ClientBinding<OSCFallbackClient> oscFallbackClient;
    ClientBinding<FileReadClient> fileReadClient;
    ClientBinding<TextMeasureClient> textMeasureClient;
    ClientBinding<TriggerClient> triggerClient;
    ClientBinding<CapabilityPolicy> capabilityPolicy;
    std::uint8_t capabilityOrigin;
    std::uint8_t repliesAnsweredElsewhere;

    // Replies queued earlier in the same read still go out.
    char replyQueue[Terminal::replyQueueCapacity];
    std::int32_t replyQueueLength;
    ByteBuffer replyOverflow;

    Triggers::Engine* triggerEngine;
    std::FILE* logStream;
    std::uint8_t logAlways;
    std::FILE* printSink;
    Protocol::Tmux::TmuxClient tmuxClient;
    void* hookContext;
    void (*afterProcessHook)(void*);
    Terminal* (*tmuxPaneResolver)(void*, std::int32_t);
    TaskQueue* sixelDecodeQueue;
    std::unique_ptr<CellGrid> grid;

    // Counters readers compare: each goes on from where it was, never back.
    std::uint32_t historyEpoch;
    std::uint64_t lineNumberBase;
    std::int32_t bufferRowEpoch;
    std::int32_t decodeGeneration;
    std::uint32_t paletteGeneration;
    std::uint32_t activityGeneration;
    std::uint32_t statusGeneration;
    std::uint64_t processedGeneration;
    std::int32_t eraseGeneration;
};

void carryOut(Terminal& terminal, CarriedState& carried)
{
    carried.rows = terminal.rows;
    carried.columns = terminal.columnMode132 ? Terminal::initialColumns : terminal.columns;
    carried.windowFocused = terminal.windowFocused;
    carried.answerbackText = std::move(terminal.answerbackText);
    carried.autoResize = terminal.autoResize;
    carried.inputEncoding = terminal.inputDecoder.encoding;
    carried.invalidUTF8Policy = terminal.invalidUTF8Policy;
    carried.emulation = terminal.emulation;
    carried.passwordDetect = terminal.passwordDetect;
    carried.scrollbackLimit = terminal.scrollbackLimit;
    carried.imageByteBudget = terminal.imageByteBudget;
    carried.richTextStorageLimit = terminal.richTextStorageLimit;
    carried.scrollLaneEnabled = terminal.scrollLaneEnabled;
    carried.bandLaneEnabled = terminal.bandLaneEnabled;
    carried.configuredCursorShape = terminal.configuredCursorShape;
    carried.configuredCursorBlinks = terminal.configuredCursorBlinks;
    carried.syncEndCount = terminal.syncEndCount;
    carried.cursorHideCount = terminal.cursorHideCount;

    carried.windowClient = std::move(terminal.windowClient);
    carried.clipboardClient = std::move(terminal.clipboardClient);
    carried.effectRoute = std::move(terminal.effectRoute);
    carried.terminalClock = std::move(terminal.terminalClock);
    carried.shellClient = std::move(terminal.shellClient);
    carried.dragDropClient = std::move(terminal.dragDropClient);
    carried.oscFallbackClient = std::move(terminal.oscFallbackClient);
    carried.fileReadClient = std::move(terminal.fileReadClient);
    carried.textMeasureClient = std::move(terminal.textMeasureClient);
    carried.triggerClient = std::move(terminal.triggerClient);
    carried.capabilityPolicy = std::move(terminal.capabilityPolicy);
    carried.capabilityOrigin = terminal.capabilityOrigin;
    carried.repliesAnsweredElsewhere = terminal.repliesAnsweredElsewhere;

    std::memcpy(carried.replyQueue, terminal.replyQueue, sizeof carried.replyQueue);
    carried.replyQueueLength = terminal.replyQueueLength;
    carried.replyOverflow = std::move(terminal.replyOverflow);

    carried.triggerEngine = std::exchange(terminal.triggerEngine, nullptr);
    carried.logStream = std::exchange(terminal.logStream, nullptr);
    carried.logAlways = terminal.logAlways;
    carried.printSink = std::exchange(terminal.printSink, nullptr);
    carried.tmuxClient = terminal.tmuxClient;
    carried.hookContext = terminal.hookContext;
    carried.afterProcessHook = terminal.afterProcessHook;
    carried.tmuxPaneResolver = terminal.tmuxPaneResolver;
    carried.sixelDecodeQueue = terminal.sixelDecodeQueue;
    carried.grid = std::move(terminal.grid);

    carried.historyEpoch = terminal.historyEpoch;
    carried.lineNumberBase = terminal.lineNumberBase;
    carried.bufferRowEpoch = terminal.bufferRowEpoch;
    carried.decodeGeneration = terminal.decodeGeneration;
    carried.paletteGeneration = terminal.paletteGeneration;
    carried.activityGeneration = terminal.activityGeneration;
    carried.statusGeneration = terminal.statusGeneration;
    carried.processedGeneration = terminal.processedGeneration;
    carried.eraseGeneration = terminal.eraseGeneration;
}

void carryIn(Terminal& terminal, CarriedState& carried)
{
    if (carried.grid) {
        // The kept grid replaces the one the constructor made; its contents go.
        if (terminal.grid)
            terminal.grid->freeBuffers();
        terminal.grid = std::move(carried.grid);
        terminal.grid->dropShapedRowCache();
        terminal.grid->init(carried.rows, carried.columns);
        terminal.grid->requestFullRedraw();
        for (Screen::State& screen : terminal.screens) {
            screen.lineAttributeView.grid = terminal.grid.get();
            screen.wrappedView.grid = terminal.grid.get();
            screen.markView.grid = terminal.grid.get();
        }
    }
    terminal.scrollbackLimit = carried.scrollbackLimit < 25 ? 24 : std::min(carried.scrollbackLimit, 1000000);
    VT::setSizeDiscardingContent(terminal, carried.rows, carried.columns);

    terminal.windowFocused = carried.windowFocused;
    terminal.answerbackText = std::move(carried.answerbackText);
    terminal.autoResize = carried.autoResize;
    Unicode::encReset(terminal.inputDecoder, carried.inputEncoding);
    terminal.invalidUTF8Policy = carried.invalidUTF8Policy;
    terminal.emulation = carried.emulation;
    terminal.passwordDetect = carried.passwordDetect;
    terminal.imageByteBudget = carried.imageByteBudget;
    terminal.richTextStorageLimit = carried.richTextStorageLimit;
    terminal.scrollLaneEnabled = carried.scrollLaneEnabled;
    terminal.bandLaneEnabled = carried.bandLaneEnabled;
    terminal.configuredCursorShape = carried.configuredCursorShape;
    terminal.configuredCursorBlinks = carried.configuredCursorBlinks;
    terminal.syncEndCount = carried.syncEndCount;
    terminal.cursorHideCount = carried.cursorHideCount;

    terminal.windowClient = std::move(carried.windowClient);
    terminal.clipboardClient = std::move(carried.clipboardClient);
    terminal.effectRoute = std::move(carried.effectRoute);
    terminal.terminalClock = std::move(carried.terminalClock);
    terminal.shellClient = std::move(carried.shellClient);
    terminal.dragDropClient = std::move(carried.dragDropClient);
    terminal.oscFallbackClient = std::move(carried.oscFallbackClient);
    terminal.fileReadClient = std::move(carried.fileReadClient);
    terminal.textMeasureClient = std::move(carried.textMeasureClient);
    terminal.triggerClient = std::move(carried.triggerClient);
    terminal.capabilityPolicy = std::move(carried.capabilityPolicy);
    terminal.capabilityOrigin = carried.capabilityOrigin;
    terminal.repliesAnsweredElsewhere = carried.repliesAnsweredElsewhere;

    std::memcpy(terminal.replyQueue, carried.replyQueue, sizeof carried.replyQueue);
    terminal.replyQueueLength = carried.replyQueueLength;
    terminal.replyOverflow = std::move(carried.replyOverflow);

    terminal.triggerEngine = carried.triggerEngine;
    terminal.logStream = carried.logStream;
    terminal.logAlways = carried.logAlways;
    terminal.printSink = carried.printSink;
    terminal.tmuxClient = carried.tmuxClient;
    terminal.hookContext = carried.hookContext;
    terminal.afterProcessHook = carried.afterProcessHook;
    terminal.tmuxPaneResolver = carried.tmuxPaneResolver;
    terminal.sixelDecodeQueue = carried.sixelDecodeQueue;

    terminal.historyEpoch = carried.historyEpoch;
    terminal.lineNumberBase = carried.lineNumberBase;
    terminal.bufferRowEpoch = carried.bufferRowEpoch + 1;
    terminal.decodeGeneration = carried.decodeGeneration + 1;
    terminal.paletteGeneration = carried.paletteGeneration + 1;
    terminal.activityGeneration = carried.activityGeneration + 1;
    terminal.statusGeneration = carried.statusGeneration + 1;
    terminal.processedGeneration = carried.processedGeneration;
    terminal.eraseGeneration = carried.eraseGeneration;
}

} // namespace

void hardReset(Terminal& terminal)
{
    if (auto reset = VT::services().resetDragDrop)
        reset(terminal);
    terminal.graphicCancellation.reset();

    CarriedState carried;
    carryOut(terminal, carried);
    terminal.~Terminal();
    new (&terminal) Terminal(TerminalInitialization::fresh);
    carryIn(terminal, carried);

    if (WindowClient* window = terminal.windowClient.get())
        window->invalidate();
    Screen::notifyMousePointerShape(terminal);
}

namespace VT {

void escapeH_ris(Terminal& terminal, std::uint8_t)
{
    hardReset(terminal);
}

void setSizeDiscardingContent(Terminal& terminal, int rows, int columns)
{
    rows = std::clamp(rows, 2, maximumGridRows);
    columns = std::clamp(columns, 2, maximumGridColumns);
    if (CellGrid* grid = terminal.grid.get()) {
        if (grid->rowCount != rows || grid->columnCount != columns) {
            // Nothing is kept, so storage that must grow is rebuilt at the new size instead of copied.
            if (grid->rowCapacity < rows || grid->columnCapacity < columns)
                grid->freeBuffers();
            grid->init(rows, columns);
            grid->requestFullRedraw();
        }
    }
    if (rows == terminal.rows && columns == terminal.columns)
        return;
    for (int column = terminal.columns; column < columns; ++column)
        terminal.tabStops.set(static_cast<std::size_t>(column), column % 8 == 0);
    for (int row = rows; row < terminal.rows; ++row)
        terminal.verticalTabStops.reset(static_cast<std::size_t>(row));
    terminal.rows = rows;
    terminal.columns = columns;
    terminal.marginBellColumn = columns < 11 ? 0 : columns - 10;
    for (Screen::State& screen : terminal.screens) {
        screen.marginTop = 0;
        screen.marginBottom = rows - 1;
        screen.marginLeft = 0;
        screen.marginRight = columns - 1;
        screen.cursorRow = std::min(screen.cursorRow, rows - 1);
        screen.cursorColumn = std::min(screen.cursorColumn, columns - 1);
        screen.pendingWrap = 0;
    }
    ++terminal.bufferRowEpoch;
}

} // namespace VT
} // namespace Halcyrune
