#pragma once

#include "screen/LineIdentity.h"
#include "screen/LineStore.h"
#include "screen/State.h"
#include "text/ByteBuffer.h"
#include "text/Cell.h"
#include "text/CellGrid.h"
#include "text/FallibleVector.h"
#include "text/HyperlinkTable.h"
#include "text/TextStores.h"
#include "vt/Clients.h"

#include <bitset>
#include <cstdint>
#include <memory>

namespace Halcyrune {

// The whole state of one terminal. The parser, the print path, the screen operations and the
// history all work on this one record; each concern keeps its members together in a section below.
struct Terminal {
    Terminal();
    ~Terminal();
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    static constexpr int initialColumns = 80;
    static constexpr int initialRows = 24;
    static constexpr int replyQueueCapacity = 256;

    // Screens and cells ----------------------------------------------------------------------------
    Screen::State screens[2];             // primary, alternate
    Screen::State* activeScreen = &screens[0];
    std::uint8_t activeScreenIndex = 0; // 0 primary, 1 alternate
    std::int32_t columns = initialColumns;
    std::int32_t rows = initialRows;
    std::unique_ptr<CellGrid> grid;     // null only while being built or when memory was refused
    Cell* statusRowCells = nullptr;     // the status row's 1,024 cells, when there is one

    // Character sets -------------------------------------------------------------------------------
    std::int32_t singleShift = 0; // 0 none, 2 after SS2, 3 after SS3
    std::int32_t charsets[4] = {}; // G0..G3 designations
    std::int32_t glSet = 0;
    std::int32_t grSet = 0;

    // Modes (1 = set) ------------------------------------------------------------------------------
    std::uint8_t autowrapMode = 0;        // DECAWM
    std::uint8_t originMode = 0;          // DECOM
    std::uint8_t leftRightMarginMode = 0; // DECLRMM
    std::uint8_t rightToLeftMode = 0;     // DECRLM
    std::uint8_t reverseVideoMode = 0;    // DECSCNM
    std::uint8_t eraseColorMode = 0;      // DECECM
    std::uint8_t eraseMode = 0;           // ERM
    std::uint8_t statusLineActive = 0;
    std::uint8_t autoPrintMode = 0;
    std::uint8_t reflowOnResize = 0;
    std::uint8_t reversedImplicitMovement = 0; // SIMD 1
    std::int32_t lineHome = 0;                 // SLH, 0-based
    std::int32_t lineLimit = 0;                // SLL, 1-based, 0 unset
    std::uint8_t attributeChangeExtent = 0;    // DECSACE: 2 rectangle, else stream
    std::uint8_t protectionKinds = 0;          // bit 0 DECSCA used, bit 1 SPA/EPA/DAQ used
    std::uint16_t normalTextColors[2] = {defaultColor, defaultColor}; // DECAC; above 15 unset
    std::uint8_t ambiguousWidth = 1;           // columns of an East Asian Ambiguous character

    // Tab stops and margin bell --------------------------------------------------------------------
    std::bitset<1024> tabStops;
    std::bitset<1024> verticalTabStops;
    std::int32_t marginBellColumn = initialColumns - 10;

    std::int32_t eraseGeneration = 0; // raised by ED 2

    // Scroll lanes: line feeds counted while printable output streams ------------------------------
    std::uint8_t scrollLaneEnabled = 0;
    std::uint8_t scrollLaneActive = 0;
    std::int32_t scrollLanePending = 0;
    Cell scrollLaneBlank = {};
    std::uint8_t bandLaneEnabled = 0;
    std::uint8_t bandLaneActive = 0;
    std::int32_t bandLanePending = 0;
    std::int32_t bandLaneTop = 0;
    std::int32_t bandLaneBottom = 0;
    std::int32_t bandLaneLeft = 0;
    std::int32_t bandLaneRight = 0;
    Cell bandLaneBlank = {};

    // History --------------------------------------------------------------------------------------
    std::unique_ptr<Screen::LineStore> lineStore; // created by the first row that enters history
    std::int32_t scrollbackCount = 0;
    std::int32_t scrollbackLimit = 800;
    std::int32_t lineStoreCapacity = 0;
    std::uint64_t lineNumberBase = 0;
    std::uint32_t historyEpoch = 1;
    // Created by the first captured position; positions are captured through a const terminal.
    mutable std::unique_ptr<Screen::LineIdentity> lineIdentity;

    // Row numbering --------------------------------------------------------------------------------
    std::int32_t promptMarkRow = -1;        // absolute row of the current prompt, -1 none
    std::int32_t bufferRowEpoch = 1;        // raised whenever absolute rows are renumbered
    std::int32_t pendingReflowColumns = 0;
    std::uint8_t pendingReflowAnchor = 0;

    // Text stores: what does not fit in a cell ----------------------------------------------------
    TextSizeTable textSizes;
    std::int32_t textSizeReclaimBackoff = 0; // requests refused without a reclaim scan
    RunTextStore runText;
    std::int32_t runTextSweepBackoff = 0; // stores made without a sweep
    ClusterPool clusterPool;

    // Hyperlinks -----------------------------------------------------------------------------------
    std::uint16_t activeLinkID = 0;
    std::uint16_t nextLinkID = 1; // 0 once every id has been handed out
    std::int32_t linkCount = 0;
    std::int32_t linkStart = 0;
    FallibleVector<std::uint16_t> freeLinkIDs;
    std::int32_t linkReclaimCountdown = 0;
    std::unique_ptr<Attributes::Hyperlinks::Table> hyperlinks; // null until the first link is stored

    // Media ----------------------------------------------------------------------------------------
    std::int32_t imagePlacementCount = 0;

    // Replies to the host: the inline queue is always older than the overflow ---------------------
    char replyQueue[replyQueueCapacity] = {};
    std::int32_t replyQueueLength = 0;
    ByteBuffer replyOverflow;               // at most 4 MiB
    std::uint8_t repliesAnsweredElsewhere = 0; // another party answers: replies are dropped here
    std::uint8_t eightBitControls = 0;      // S8C1T: replies in their C1 form
    std::uint8_t oscTerminatedByBell = 0;   // the OSC being answered ended with BEL

    // Clients and capabilities ---------------------------------------------------------------------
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
    ClientBinding<CapabilityPolicy> capabilityPolicy; // null: the built-in decisions
    std::uint8_t capabilityOrigin = 0;                // CapabilityOrigin
};

} // namespace Halcyrune
