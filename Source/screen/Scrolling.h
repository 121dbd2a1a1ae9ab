#pragma once

#include "text/RowMeta.h"

#include <cstdint>
#include <optional>
#include <span>

namespace Halcyrune {

struct Cell;

namespace Screen {

struct Model;

enum class HorizontalScrollDirection : std::uint8_t {
    left = 0,  // SL
    right = 1, // SR
};

// Scrolls the active scroll region. Rows that leave the top of the full primary screen go into
// history; elsewhere they are dropped. Nothing happens for n < 1.
void scrollRegionUp(Model& terminal, int n);
void scrollRegionDown(Model& terminal, int n);
// Scrolls the region up by n rows in as many passes as its height needs: content taller than the
// region (a picture) leaves it whole, into history on the full primary screen.
void scrollRegionUpBy(Model& terminal, std::int64_t n);
// n more full-screen scrolls into history of a screen whose rows all hold the blank the scroll
// brings in (the screen has scrolled its height with this pen): n copies of the top row go into
// history and the screen stays as it is.
void scrollBlankScreenIntoHistory(Model& terminal, std::int64_t n);
// SU and SD: nothing while the cursor is outside the left/right margins.
void scrollUp(Model& terminal, int n);
void scrollDown(Model& terminal, int n);
void scrollViewportUp(Model* terminal, int n);
// A rectangle of the active screen, with the erase blank.
void scrollRectUp(Model& terminal, int top, int bottom, int left, int right, int n);
void scrollRectDown(Model& terminal, int top, int bottom, int left, int right, int n);
// SL and SR over the scroll region, when the cursor lies inside it.
void scrollRegionHorizontal(Model& terminal, int n, HorizontalScrollDirection direction);

// The scroll lane: full-screen line feeds of streaming output only turn the grid's ring and count;
// the band lane: one-row scrolls of a band between left/right margins are only recorded. Anything
// that reads or rewrites rows commits them first.
bool scrollLaneEligible(const Model& terminal);
void scrollLaneLinefeed(Model& terminal);
// The line feed's turn of the ring when its departing row went into history already.
void scrollLaneRotate(Model& terminal);
// Lines that would enter at the bottom and leave at the top within one lane need not touch the grid:
// the top `count` rows go into history at once (the next `count` feeds only turn the ring), then
// the passing lines of printable ASCII in the default pen, each as one feed of the lane.
void scrollLaneSendRowsAhead(Model& terminal, int count);
void scrollLanePassLines(Model& terminal, std::span<const std::span<const std::uint8_t>> lines);
void scrollLaneFlushActive(Model& terminal);
void bandLaneFlushActive(Model& terminal);
// After the pen changed: commits each lane whose blank is no longer the scroll blank.
void scrollLaneFlushIfBlankChanged(Model& terminal);

// Appends row of the active screen to history, creating the history store on first use.
void scrollbackAppendGridRow(Model& terminal, int row);
// The same, copies times over.
void scrollbackAppendGridRowCopies(Model& terminal, int row, std::int64_t copies);
// Appends given cells to history (resize and reflow).
void scrollbackAppend(Model* terminal, const Cell* cells, int length, LineAttribute attribute, std::uint8_t mark,
                      bool wrapped, bool needsShaping);
// Marks the row as holding a proportional run when one of its cells names a proportional size record.
void latchFlowedRow(Model& terminal, ScreenMode screen, int row);
// Repairs broken wide and sized characters on rows top..bottom after a band scroll.
void scrubScrolledRows(Model& terminal, int top, int bottom, const Cell& blank);

// The history limit for a configured setting: 10,000 without one, at least 24 and at most 1,000,000.
int historyLimitFromSetting(std::optional<int> setting);

} // namespace Screen

// Commits both lanes: the runtime calls it before it reads cells or resizes.
void termFlushScrollLane(Screen::Model& terminal);

} // namespace Halcyrune
