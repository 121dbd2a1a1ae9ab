#pragma once

#include "text/Cell.h"
#include "vt/StatusLine.h"

#include <cstdint>
#include <span>

namespace Halcyrune {

struct Terminal;

namespace Rendering {

// The terminal's status row storage (statusRowCellCount cells), or an empty span before it exists.
std::span<Cell> statusRow(Terminal& terminal);
std::span<const Cell> statusRow(const Terminal& terminal);

// Fills the first `columns` cells of the output with the status row shown in place of the last screen
// row: the host's own text (host-writable type) or the cursor position and grid size (indicator
// type). False, with the output untouched, when there is nothing to show: no terminal, another type,
// a scrolled-back view, an empty grid or an output shorter than `columns`.
bool fillStatusRow(const Terminal* terminal, std::int32_t rows, std::int32_t columns, std::int32_t scrollOffset,
    std::span<Cell> output);

} // namespace Rendering
} // namespace Halcyrune
