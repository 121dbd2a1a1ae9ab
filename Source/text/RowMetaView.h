#pragma once

#include "text/CellGrid.h"
#include "text/RowMeta.h"

#include <cstdint>

namespace Halcyrune {

namespace detail {
// The words that row-metadata views without a grid read and write.
extern RowMeta rowMetaFallback[1024];
} // namespace detail

// The RowMeta word a row-metadata view resolves row to: the fallback table without a grid, the
// grid's scratch word (zeroed, so writes are lost) for rows the grid holds no state for.
inline RowMeta& resolveRowMeta(CellGrid* grid, ScreenMode screen, std::int32_t row)
{
    if (!grid)
        return detail::rowMetaFallback[row < 0 ? 0 : row > 1023 ? 1023 : row];
    return grid->rowMetaOf(screen, row);
}

// A view of one screen's wrapped flags; indexing it gives a proxy for one row's flag.
struct LineWrappedView {
    struct Reference {
        CellGrid* grid;
        ScreenMode screen;
        std::int32_t row;

        Reference(CellGrid* owner, ScreenMode mode, std::int32_t index) : grid(owner), screen(mode), row(index) {}
        Reference(const Reference&) = default;
        // Copies the other row's wrapped flag into this row, leaving this row's other bits alone.
        Reference& operator=(const Reference& other);
        Reference& operator=(bool wrapped);
        operator bool() const;
    };

    CellGrid* grid = nullptr;
    ScreenMode screen = ScreenMode::primary;

    Reference operator[](std::int32_t row) const { return Reference(grid, screen, row); }
};

// A view of one screen's line attributes.
struct LineAttributeView {
    struct Reference {
        CellGrid* grid;
        ScreenMode screen;
        std::int32_t row;

        Reference& operator=(LineAttribute attribute);
        operator LineAttribute() const { return resolveRowMeta(grid, screen, row).lineAttribute; }
    };

    CellGrid* grid = nullptr;
    ScreenMode screen = ScreenMode::primary;

    Reference operator[](std::int32_t row) const { return Reference {grid, screen, row}; }
};

// A view of one screen's shell-integration row marks.
struct RowMarkView {
    struct Reference {
        CellGrid* grid;
        ScreenMode screen;
        std::int32_t row;

        Reference& operator=(std::uint8_t mark);
        Reference& operator|=(std::uint8_t mark);
        operator std::uint8_t() const;
    };

    CellGrid* grid = nullptr;
    ScreenMode screen = ScreenMode::primary;

    Reference operator[](std::int32_t row) const { return Reference {grid, screen, row}; }
};

} // namespace Halcyrune
