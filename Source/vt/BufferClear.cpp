/*
 * Clears the screen and history while carrying the text left of the cursor over to row 0. What
 * must survive (the cells, the row mark, whether the prompt mark was here) is read into locals
 * first, because later steps erase the grid and zero the scrollback count it is read from.
 */
#include "vt/Lifecycle.h"

#include "screen/LineStore.h"
#include "screen/MulticellRepair.h"
#include "screen/PositionMaintenance.h"
#include "screen/SizedText.h"
#include "vt/Parser.h"
#include "vt/Services.h"
#include "vt/Terminal.h"

#include <algorithm>

namespace Halcyrune {

void clearBufferPreserveInput(Terminal* terminal)
{
    if (!terminal)
        return;
    Terminal& t = *terminal;
    VT::flushPendingLanes(t);
    ++t.bufferRowEpoch;

    // The part of the cursor row left of the cursor is the line being typed: it becomes row 0.
    Screen::State& screen = *t.activeScreen;
    // The outer limit is the size of the cells array below. A cursor at column 7 keeps columns 0
    // to 6.
    const int kept = std::min(std::clamp(screen.cursorColumn, 0, t.columns), maximumGridColumns);
    const int row = std::clamp(screen.cursorRow, 0, t.rows - 1);
    Cell cells[maximumGridColumns];
    for (int column = 0; column < kept; ++column)
        cells[column] = t.grid ? t.grid->logicalCellValueAt(row, column).value_or(defaultBlankCell) : defaultBlankCell;
    const std::uint8_t mark = t.grid ? t.grid->rowMetaAt(row).mark : 0;
    // promptMarkRow counts from the top of the scrollback: with 100 history rows and the cursor on
    // row 5, only 105 matches. This must be compared before scrollbackCount is zeroed.
    const bool promptOnCursorRow = t.promptMarkRow == t.scrollbackCount + row;

    if (t.lineStore)
        t.lineStore->clear();
    t.scrollbackCount = 0;
    Screen::retireHistory(t);
    t.promptMarkRow = promptOnCursorRow ? 0 : -1;

    if (auto dispose = VT::services().disposeAllImages)
        dispose(t);
    screen.cursorRow = 0;
    screen.cursorColumn = 0;
    screen.pendingWrap = 0;
    if (CellGrid* grid = t.grid.get()) {
        for (int r = 0; r < t.rows; ++r) {
            grid->eraseRow(r, defaultBlankCell);
            grid->resetRowMeta(r);
        }
        grid->setRowSpan(0, 0, RowView(cells, static_cast<std::size_t>(kept)));
        if (RowMeta* meta = grid->rowMeta(0))
            meta->mark = mark;
        // Cutting the row at the cursor can split a wide character, so row 0 is scrubbed after the
        // copy.
        Screen::scrubBlockDamage(t, 0, 0);
    }
    Screen::reclaimTextSizeSpecs(t);
    Screen::notePositionsScreenReplaced(t, t.activeScreenIndex ? Screen::Buffer::alternate : Screen::Buffer::primary);

    screen.cursorColumn = kept;
    VT::cancelRepeat(t);
    if (t.grid) {
        t.grid->requestFullRedraw();
        t.grid->invalidateShadow();
    }
}

} // namespace Halcyrune
