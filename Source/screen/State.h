#pragma once

#include "text/Pen.h"
#include "text/RowMetaView.h"

#include <cstdint>

namespace Halcyrune::Screen {

// The cursor record of one screen: position, scroll margins, pen, the cursor DECSC saved, recently
// used left/right margins, and views of this screen's row metadata. The terminal holds one for the
// primary and one for the alternate screen; screen operations reach them through activeScreen.
struct State {
    static constexpr int rememberedMarginSlots = 8;

    std::int32_t cursorColumn = 0;
    std::int32_t cursorRow = 0;
    std::int32_t marginTop = 0;
    std::int32_t marginBottom = 0; // inclusive
    std::int32_t marginLeft = 0;
    std::int32_t marginRight = 0; // inclusive
    std::int32_t rememberedMargins[rememberedMarginSlots][2] = {}; // (left, right), most recent first
    std::int32_t rememberedMarginCount = 0;
    Pen pen = defaultPen;
    std::int32_t savedColumn = 0;
    std::int32_t savedRow = 0;
    Pen savedPen = defaultPen;
    std::int32_t savedGL = 0;
    std::int32_t savedGR = 0;
    std::int32_t savedCharsets[4] = {};
    std::int32_t savedSingleShift = 0;
    std::uint8_t savedAutowrap = 0; // recorded, never restored
    std::uint8_t savedOriginMode = 0;
    std::uint8_t savedPendingWrap = 0;
    std::int32_t savedMarginTop = 0; // recorded, never restored
    std::int32_t savedMarginBottom = 0;
    std::uint8_t hasSavedCursor = 0;
    std::uint8_t pendingWrap = 0; // the next printable character wraps first
    LineAttributeView lineAttributeView;
    LineWrappedView wrappedView;
    RowMarkView markView;
};

// The state of a fresh screen of the given size: home cursor, full-screen margins, default pen,
// views over the given grid and screen.
inline State initialState(int rows, int columns, CellGrid* grid, ScreenMode screen)
{
    State state;
    state.marginBottom = rows - 1;
    state.marginRight = columns - 1;
    state.lineAttributeView = {grid, screen};
    state.wrappedView = {grid, screen};
    state.markView = {grid, screen};
    return state;
}

} // namespace Halcyrune::Screen
