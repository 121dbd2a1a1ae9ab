#pragma once

// One pane's selection over a terminal: the selection record over the terminal's buffer rows (history
// first on the primary screen, the screen rows alone on the alternate one), the pointer gesture making
// it, the pane's word characters, and the readers that turn the selected cells into copied text.

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "screen/LineIdentity.h"
#include "screen/SelectionState.h"
#include "selection/Gesture.h"
#include "selection/RichTextSeam.h"
#include "selection/SelectedText.h"
#include "selection/SelectionEngine.h"
#include "selection/StyledFlavors.h"
#include "selection/Tracking.h"
#include "text/RowMeta.h"

namespace Halcyrune {
struct Terminal;
struct CellPalette;
} // namespace Halcyrune

namespace Halcyrune::Selection {

// The style of a press, given by the caller with each press.
struct GestureStyle {
    std::uint8_t rectangular = 0; // a dragged selection is a rectangle
    std::uint8_t smartToken = 0; // SmartTokenMode of a double click
    std::uint8_t gestureMode = 0; // GestureMode: 1 extends the existing selection
    std::uint8_t pressReported = 0; // the press goes to the application; the session ignores it
};

struct Session {
    SelectionState selection;
    Gesture gesture;
    Engine engine;
    GestureStyle style;
    std::int32_t pressBufferRow = 0;
    std::int32_t dragBufferRow = 0;
    double pointerX = std::numeric_limits<double>::quiet_NaN();
    double pointerY = std::numeric_limits<double>::quiet_NaN();
    std::int32_t caretAnchorColumn = 0;
    std::int32_t caretAnchorLineColumn = 0;
    std::int32_t caretColumn = 0;
    std::int32_t caretAnchorLetter = 0;
    std::int32_t caretLetter = 0;
    std::int32_t caretAnchorEndColumn = 0;
    std::int32_t caretAnchorEndLetter = 0;
    std::uint8_t caretArmed = 0;
    // Tracking across output and resizes: the terminal's row numbering at the last synchronisation.
    std::uint64_t trackedAppendedLines = 0;
    std::int32_t trackedScrollback = 0;
    std::int32_t trackedLayoutRevision = 0;
    std::uint8_t trackedScreen = 0;
    std::uint8_t tracking = 0;
    std::uint64_t screenDigest = 0;
    std::uint8_t digestValid = 0;
    // The terminal's content generations then (output processed, cells written): while neither they
    // nor the numbering moved, the screen is the one tracked.
    std::uint64_t trackedProcessedGeneration = 0;
    std::uint64_t trackedCellWrites = 0;
    // The selection's cells and the gesture's rows named by their lines.
    Screen::LogicalPosition anchorName {};
    Screen::LogicalPosition headName {};
    Screen::LogicalPosition pressRowName {};
    Screen::LogicalPosition dragRowName {};
    std::uint8_t namesValid = 0;
    std::uint8_t namedActive = 0;
    std::uint8_t namedGestureOpen = 0;
    std::int32_t namedMode = 0;
    std::int32_t namedAnchorRow = 0;
    std::int32_t namedAnchorColumn = 0;
    std::int32_t namedHeadRow = 0;
    std::int32_t namedHeadColumn = 0;
    std::int32_t namedPressRow = 0;
    std::int32_t namedDragRow = 0;
    std::int32_t namedLayoutRevision = 0;
    // The viewport as last observed, and the line its top row shows while scrolled back.
    std::int32_t observedScrollback = 0;
    std::uint64_t observedAppendedLines = 0;
    std::int32_t observedLayoutRevision = 0;
    std::uint8_t observed = 0;
    Screen::LogicalPosition viewportAnchor {};
    std::uint8_t viewportAnchorValid = 0;
    std::int32_t viewportAnchorEpoch = 0;
    std::uint8_t anchoringViewport = 0;
};

void init(Session& session);

// The pointer's rows and columns.
int selectionBufferRowOf(const Terminal& terminal, int visibleRow, int viewOffset);
int selectionVisibleRowOf(const Terminal& terminal, int visibleRow, int viewOffset);
int selectionRowOf(const Terminal& terminal, int bufferRow);
int logicalColumnUnderScreenCell(const Terminal& terminal, int visibleRow, int viewOffset, int column);
struct LineRun {
    std::int32_t first = 0;
    std::int32_t last = 0;
};
// The buffer rows of the logical line holding bufferRow (joined by wrapped row ends).
LineRun logicalLineRun(const Terminal& terminal, int bufferRow);

bool beginGesture(Session& session, Terminal& terminal, int visibleRow, int column, int clickCount, int viewOffset,
    const GestureStyle& style, double x, double y);
bool dragGesture(Session& session, Terminal& terminal, int visibleRow, int column, int viewOffset, double x, double y);
bool endGesture(Session& session);
bool isGestureOpen(const Session& session);
bool clearSelectionForReportedPress(Session& session, const GestureStyle& style);
void selectAllText(Session& session, const Terminal& terminal);
std::optional<SelectionBounds> selectedBounds(Session& session, Terminal& terminal);

// Copied text.
std::string selectedText(Session& session, Terminal& terminal);
// selectedText, or with right-to-left copy on, each line's characters in reverse order.
std::string copiedText(Session& session, Terminal& terminal);
// The line attribute of a buffer row: 0 single, 1 double width, 2 double-height top, 3 bottom.
LineAttribute screenRowLineAttribute(const Terminal& terminal, int bufferRow);

ClipboardFlavors styledClipboard(Session& session, Terminal& terminal, StyleColorMode colorMode,
    const CellPalette& palette, const StyledFont& font, StyledFlavors flavors);

} // namespace Halcyrune::Selection
