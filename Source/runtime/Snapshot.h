#pragma once

// What the main thread reads of a pane's terminal without the model lock: the key modes for the key
// encoder, the sizes, the pointer modes, the cursor, the colours, the program status and the search.

#include "runtime/KeyboardType.h"
#include "selection/SearchStatus.h"

#include <array>
#include <cstdint>

namespace Halcyrune {

struct Terminal;

namespace Runtime {

// The terminal's key and input modes; one byte each (1 = set) unless said.
struct ModeSnapshot {
    std::uint8_t cursorKeys = 0;         // DECCKM
    std::uint8_t keyPositions = 0;       // DECKPM
    std::uint8_t eightBitControls = 0;   // S8C1T
    std::uint8_t keyReportMask = 0x30;   // DECSMKR: modifier keys reported as key positions
    std::uint8_t keySuppressMask = 0;    // DECSMKR: modifiers removed from reports
    std::uint8_t applicationKeypad = 0;  // DECNKM
    std::uint8_t numLockModifiers = 1;   // 1035: special modifiers for Alt and NumLock
    Keys::Keymap::KeyboardType keyboardType = Keys::Keymap::KeyboardType::standard;
    bool linuxConsoleKeys = false;      // XTSETTCAP selected the "linux" description
    std::uint8_t pasteNotifications = 0; // 5522
    std::uint8_t bracketedPaste = 0;     // 2004
    std::uint8_t sendReceive = 1;        // SRM
    std::uint8_t vt52 = 0;
    std::uint8_t newLine = 0;            // LNM
    std::uint8_t autoRepeat = 1;         // DECARM
    std::uint8_t metaSendsEscape = 1;    // 1036
    std::uint8_t mode77096 = 1;
    std::uint8_t altSendsEscape = 0;     // 1039
    std::uint8_t metaSetsEighthBit = 0;  // 1034
    std::uint8_t deleteSendsDEL = 0;     // 1037
    std::uint8_t alternateScreen = 0;    // the active screen: 0 primary, 1 alternate
    std::uint8_t scrollbarShown = 1;     // 30
    std::uint8_t passwordPrompt = 0;
    std::uint8_t fullscreenContent = 0;  // 7402
    std::uint8_t displayPoweredDown = 0; // the display-idle state blanked the display
    std::uint16_t kittyFlagsPrimary = 0;
    std::uint16_t kittyFlagsAlternate = 0;
    std::array<std::uint8_t, 8> modifyKeys {}; // XTMODKEYS, 255 disabled
    std::array<std::uint8_t, 8> formatKeys {}; // XTFMTKEYS
    std::uint32_t userDefinedKeyCount = 0;     // 0 without a DECUDK table
};

struct RuntimeSnapshot {
    std::uint32_t gridGeneration = 0; // the runtime's count of grid resizes
    Search::Status search;
    std::int32_t rows = 0;
    std::int32_t columns = 0;
    std::uint32_t historyRows = 0;
    std::uint32_t historyRowsVisible = 0; // 0 while the alternate screen is active
    std::uint64_t historyLineCount = 0;
    std::uint64_t historyAppendedTotal = 0;
    std::int32_t bufferRowEpoch = 0;
    std::uint32_t resetGeneration = 0;
    std::uint8_t tektronixActive = 0;
    std::uint8_t tektronixState = 0;
    bool mouseTracking = false;    // X10, normal, highlight, button-event or any-event tracking
    bool mousePointerMode = false; // 7403
    bool mouseMotion = false;      // button-event or any-event tracking
    bool mouseAnyMotion = false;
    bool mouseHighlight = false;
    bool highlightAwait = false; // a highlight-tracking answer is awaited
    bool syncActive = false;     // 2026
    bool columns132 = false;     // DECCOLM
    bool fullscreenContent = false; // the frame is drawn edge to edge
    std::uint32_t fullscreenContentValue = 0;
    std::uint32_t fontRequestLength = 0;
    bool mouseSgrPixels = false; // 1016
    bool alternateScroll = false; // 1007 while the alternate screen is active
    std::uint8_t locatorEnabled = 0;
    bool pointerShapeSet = false;
    std::uint32_t pointerShape = 0;
    std::uint8_t progressState = 0;
    std::uint8_t progressValue = 0;
    bool statusColorSet = false;
    std::array<std::uint8_t, 3> statusColor {};
    std::uint8_t statusUrgency = 255;
    std::uint8_t statusKind = 0;
    std::uint8_t statusDetail = 0;
    std::uint8_t statusExtra = 255;
    std::uint8_t programIcon = 0;
    std::uint8_t activityLabelLength = 0;
    std::array<char, 48> activityLabel {};
    std::uint32_t activityTextHash = 0;
    ModeSnapshot modes;
    bool cursorVisible = false;
    std::int32_t cursorColumn = 0;
    std::int32_t cursorRow = 0;
    std::uint8_t cursorStyle = 0; // DECSCUSR
    std::uint8_t cursorBlinkSetting = 0;
    std::uint8_t gridBlinkEnabled = 0;
    bool anyCellBlinks = false;
    bool imageAnimating = false;
    std::array<float, 3> backgroundColor {};
    std::array<float, 3> linkColor {};
    std::uint64_t paletteGeneration = 0;
    std::uint32_t titleGeneration = 0; // the runtime's count of title changes
};

// Model lock held.
ModeSnapshot sampleModes(const Terminal& terminal);

// Fills the snapshot from the terminal, with generation as its grid generation; leaves the search
// status and the title generation as the caller prepared them. Nothing without a terminal.
void captureSnapshotFromTerm(Terminal* terminal, std::uint32_t generation, RuntimeSnapshot& snapshot);

// The light form during a flood: the sizes, the pointer and fullscreen fields and the modes only.
void captureLightSnapshot(Terminal& terminal, RuntimeSnapshot& snapshot);

} // namespace Runtime
} // namespace Halcyrune
