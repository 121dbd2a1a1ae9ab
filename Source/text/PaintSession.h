#pragma once

#include "text/CellGrid.h"

#include <cstdint>

namespace Halcyrune {

// One paint pass over a grid's damage: first the pending scroll, then the rows that really differ
// from what was painted. Its destructor records how far the pass got.
class PaintSession {
public:
    explicit PaintSession(CellGrid* grid);
    PaintSession(PaintSession&& other) noexcept;
    PaintSession(const PaintSession&) = delete;
    PaintSession& operator=(const PaintSession&) = delete;
    PaintSession& operator=(PaintSession&&) = delete;
    ~PaintSession();

    bool nextPendingScroll(Screen::PendingScroll& out) const;
    void ackScroll(const Screen::PendingScroll& scroll);
    bool nextDirtyRow(RowIndex& out);
    void ackRow(RowIndex row);

    CellGrid* grid;
    std::int32_t nextRow = 0;
    std::uint8_t fullRedraw = 0;   // taken from the grid when the pass began
    std::uint8_t inert = 0;        // no grid (or no storage): the pass does nothing
    std::uint8_t acknowledged = 0; // a row or scroll was acknowledged
    std::uint8_t finished = 0;     // the row walk reached the end
};

} // namespace Halcyrune
