#pragma once

#include "screen/Hooks.h"
#include "screen/Model.h"
#include "text/Width.h"

#include <cstdint>
#include <span>

// Shared by the files of the screen component.
namespace Halcyrune::Screen::detail {

inline ScreenMode activeMode(const Model& terminal)
{
    return terminal.activeScreenIndex ? ScreenMode::alternate : ScreenMode::primary;
}

inline Unicode::Width::AmbiguousWidth ambiguousWidth(const Model& terminal)
{
    return terminal.ambiguousWidth == 2 ? Unicode::Width::AmbiguousWidth::Wide : Unicode::Width::AmbiguousWidth::Narrow;
}

// The region spans every row.
inline bool fullHeight(const Model& terminal, const State& state)
{
    return state.marginTop == 0 && state.marginBottom == terminal.rows - 1;
}

// The region spans every column: left/right margins off or at the edges.
inline bool fullWidth(const Model& terminal, const State& state)
{
    return !terminal.leftRightMarginMode || (state.marginLeft == 0 && state.marginRight == terminal.columns - 1);
}

// Rows leaving this region go into history.
inline bool scrollsIntoHistory(const Model& terminal, const State& state)
{
    return terminal.activeMode() == ScreenMode::primary && fullHeight(terminal, state) && fullWidth(terminal, state);
}

// Finished lines are evaluated one by one (output triggers, auto print): no lane may skip them.
inline bool linesAreEvaluated(const Model& terminal)
{
    const auto evaluated = terminal.hooks->linesAreEvaluated;
    return evaluated && evaluated(terminal);
}

// The history store, created with the terminal's limit and numbering when first needed; null when
// memory was refused.
LineStore* historyStore(Model& terminal);
// Copies the history store's row count into scrollbackCount, where other threads may read it.
void publishHistoryCount(Model& terminal);

// Rows of the grid's compact text with nothing else recorded on them (or lines that would leave
// such rows) into history, in order.
void appendPlainRows(Model& terminal, std::span<const std::span<const std::uint8_t>> rows);

// n rows of the primary screen went into history: images and rich-text blocks go with them.
void followRowsIntoHistory(Model& terminal, int n);

// A scroll the painter has not followed yet cannot be shifted over rows rewritten cell by cell.
void redrawIfScrollPending(CellGrid& grid);

} // namespace Halcyrune::Screen::detail
