#pragma once

#include "screen/LineIdentity.h"
#include "screen/LineStore.h"
#include "screen/QualifiedAreas.h"
#include "screen/ScrollSearch.h"
#include "screen/State.h"
#include "text/Cell.h"
#include "text/CellGrid.h"
#include "text/FallibleVector.h"
#include "text/HyperlinkTable.h"
#include "text/TextStores.h"

#include <cstdint>
#include <memory>

namespace Halcyrune::Screen {

struct Hooks;

// What the screen operations work on: the grid and both screens' cursor records, the size, the
// history with its line identities, the stores for text that does not fit in a cell, hyperlinks,
// the scroll lanes, and the few settings of the emulation that decide where text goes. The terminal
// is built around one; it is never made on its own.
struct Model {
    static constexpr int initialColumns = 80;
    static constexpr int initialRows = 24;

    // Screens and cells ----------------------------------------------------------------------------
    State screens[2];                   // primary, alternate
    std::uint8_t activeScreenIndex = 0; // 0 primary, 1 alternate: the one record of which is active
    std::int32_t columns = initialColumns;
    std::int32_t rows = initialRows;
    std::unique_ptr<CellGrid> grid;     // null only while being built or when memory was refused
    Cell* statusRowCells = nullptr;     // the status row's 1,024 cells, when there is one

    // Settings of the emulation the screen operations obey ----------------------------------------
    std::uint8_t ambiguousWidth = 1; // columns of an East Asian Ambiguous character
    bool leftRightMarginMode = false; // DECLRMM: the left and right margins bound scrolls and edits
    bool eraseColorMode = false;      // DECECM: erased cells take the default colours, not the pen's
    bool originMode = false;          // DECOM: the cursor is addressed and kept inside the margins
    bool reverseVideoMode = false;    // DECSCNM: the whole screen is shown in reverse video
    bool eraseMode = false;           // ERM: erasing takes protected (guarded) cells too
    std::uint8_t protectionKinds = 0; // bit 0 DECSCA used, bit 1 SPA/EPA/DAQ used
    std::int32_t lineHome = 0;        // SLH, 0-based: the column line moves return to
    bool statusLineActive = false;    // the cursor addresses the status row, not the screen

    // The work components above the screen do when rows move; never null (see Hooks).
    const Hooks* hooks = nullptr;

    std::int32_t eraseGeneration = 0; // raised by ED 2
    Screen::QualifiedAreaStore qualifiedAreas;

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
    // Created by the first captured position; positions are captured through a const model.
    mutable std::unique_ptr<Screen::LineIdentity> lineIdentity;
    std::unique_ptr<Screen::ScrollSearch::ResultProjection> searchProjection; // rebuilt by the search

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

    // Rows anchored objects follow -----------------------------------------------------------------
    std::int32_t imagePlacementCount = 0;

    // The active screen's cursor record.
    State* activeScreen() { return &screens[activeScreenIndex]; }
    const State* activeScreen() const { return &screens[activeScreenIndex]; }
    ScreenMode activeMode() const { return static_cast<ScreenMode>(activeScreenIndex); }
    // Makes the screen active, in the grid too.
    void setActiveScreen(ScreenMode screen);

protected:
    Model();
    ~Model();
    Model(const Model&) = delete;
    Model& operator=(const Model&) = delete;
};

} // namespace Halcyrune::Screen
