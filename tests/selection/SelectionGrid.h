#pragma once

// A small in-memory grid that answers the selection callbacks: code points, flag words with the lead
// and continuation bits, clusters held in a cell, letters supplied from elsewhere (a run's text),
// colours and attributes, wrapped rows and row extents. Shared by the tests and the benchmarks.

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "selection/SelectedText.h"
#include "selection/SelectionEngine.h"
#include "selection/StyledFlavors.h"

namespace Halcyrune::Testing {

inline constexpr RGB white {255, 255, 255};
inline constexpr RGB black {0, 0, 0};

struct CellStyle {
    RGB foreground = white;
    RGB background = black;
    bool bold = false;
    bool italic = false;
    bool underline = false;
};

class SelectionGrid {
public:
    SelectionGrid(int rows, int columns)
        : rows(rows)
        , columns(columns)
        , cells_(static_cast<std::size_t>(rows) * columns)
        , wrapped_(rows, false)
        , extents_(rows, columns)
    {
    }

    const int rows;
    const int columns;

    // One narrow character per cell.
    void write(int row, int column, std::u32string_view text, CellStyle style = {})
    {
        const std::uint8_t index = styleIndex(style);
        for (const char32_t c : text) {
            Slot& slot = at(row, column++);
            slot = Slot {};
            slot.codePoint = c;
            slot.style = index;
        }
    }

    // A wide character: its lead cell and the continuation cell to its right.
    void writeWide(int row, int column, char32_t c, CellStyle style = {})
    {
        Slot& lead = at(row, column);
        lead = Slot {};
        lead.codePoint = c;
        lead.flags = Selection::leadFlag;
        lead.style = styleIndex(style);
        Slot& continuation = at(row, column + 1);
        continuation = Slot {};
        continuation.flags = Selection::continuationFlag;
        continuation.style = lead.style;
    }

    // A cluster held in the cell; the cell shows its first code point. Returns its pool index.
    int addCluster(std::u32string_view codePoints) { return addToPool(codePoints); }
    void setCluster(int row, int column, int index)
    {
        at(row, column).codePoint = pool_[index].empty() ? 0 : pool_[index][0];
        at(row, column).cluster = index;
    }

    // Letters supplied to the cell from elsewhere, as a run hands out its text; `cut` when they are
    // already cut to the selection (a block's or a scaled run's text).
    void setLetters(int row, int column, std::u32string_view letters, bool cut = false)
    {
        at(row, column).letters = addToPool(letters);
        at(row, column).cut = cut;
        if (at(row, column).codePoint == 0 && !letters.empty())
            at(row, column).codePoint = letters[0];
    }

    void setWrapped(int row, bool wrapped = true) { wrapped_[row] = wrapped; }
    void setExtent(int row, int extent) { extents_[row] = extent; }

    // Callbacks.
    static std::uint32_t cellAt(void* context, int row, int column)
    {
        const Slot* slot = self(context).find(row, column);
        return slot ? slot->codePoint : 0;
    }
    static std::uint16_t flagsAt(void* context, int row, int column)
    {
        const Slot* slot = self(context).find(row, column);
        return slot ? slot->flags : 0;
    }
    static int wrappedAt(void* context, int row)
    {
        const SelectionGrid& grid = self(context);
        return row >= 0 && row < grid.rows && grid.wrapped_[row];
    }
    static int rowExtentAt(void* context, int row)
    {
        const SelectionGrid& grid = self(context);
        return row >= 0 && row < grid.rows ? grid.extents_[row] : grid.columns;
    }
    static Selection::TextCell textCellAt(void* context, int row, int column)
    {
        Selection::TextCell cell;
        if (const Slot* slot = self(context).find(row, column))
            self(context).fill(cell, *slot);
        return cell;
    }
    // The row read: cells holding one code point of their own, with no cluster, letters or
    // continuation flag, as textCellAt would hand them out.
    static int plainCellsAt(void* context, int row, int column, int count, std::uint32_t* codePoints)
    {
        const SelectionGrid& grid = self(context);
        if (row < 0 || row >= grid.rows || column < 0 || column >= grid.columns)
            return 0;
        const Slot* slots = &grid.cells_[static_cast<std::size_t>(row) * grid.columns + column];
        const int available = std::min(count, grid.columns - column);
        int read = 0;
        for (; read < available; ++read) {
            const Slot& slot = slots[read];
            if ((slot.flags & Selection::continuationFlag) || slot.cluster >= 0 || slot.letters >= 0)
                break;
            codePoints[read] = slot.codePoint;
        }
        return read;
    }
    static Selection::StyledCell styledCellAt(void* context, int row, int column)
    {
        Selection::StyledCell cell;
        cell.foreground = white;
        cell.background = black;
        if (const Slot* slot = self(context).find(row, column)) {
            self(context).fill(cell, *slot);
            const CellStyle& style = self(context).styles_[slot->style];
            cell.foreground = style.foreground;
            cell.background = style.background;
            cell.bold = style.bold;
            cell.italic = style.italic;
            cell.underline = style.underline;
        }
        return cell;
    }

    // Queries.
    void* context() { return this; }

    bool bounds(const SelectionState& state, SelectionBounds& out)
    {
        return Selection::getBoundsWide(&state, rows, columns, cellAt, this, flagsAt, this, &out, wrappedAt, this);
    }

    // Copies with the row read, as a terminal grid offers it.
    std::string copy(const SelectionBounds& bounds, SelectionMode mode)
    {
        std::string out;
        Selection::appendSelectionText(out, &bounds, mode, columns, cellAt, this, textCellAt, this, softWrapFor(mode),
            wrappedAt, this, rowExtentAt, this, plainCellsAt, this);
        return out;
    }

    // Copies reading every cell through textCellAt.
    std::string copyCellByCell(const SelectionBounds& bounds, SelectionMode mode)
    {
        std::string out;
        Selection::appendSelectionText(out, &bounds, mode, columns, cellAt, this, textCellAt, this, softWrapFor(mode),
            wrappedAt, this, rowExtentAt, this);
        return out;
    }

    // Resolves the state and copies it, as the session does.
    std::string copy(const SelectionState& state)
    {
        SelectionBounds resolved;
        return bounds(state, resolved) ? copy(resolved, state.mode) : std::string();
    }

    Selection::StyledRuns styled(const SelectionBounds& bounds, SelectionMode mode, Selection::StyleColorMode colorMode,
        Selection::StyledFont font = {})
    {
        return Selection::buildStyledRuns(&bounds, mode, columns, cellAt, this, textCellAt, this, styledCellAt, this,
            softWrapFor(mode), wrappedAt, this, colorMode, font, white, black, rowExtentAt, this);
    }

private:
    // Sixteen bytes, so that the benchmarks read as much memory per cell as a terminal's rows do.
    struct Slot {
        std::uint32_t codePoint = 0;
        std::uint16_t flags = 0;
        std::uint8_t style = 0; // index into styles_
        bool cut = false;
        std::int32_t cluster = -1;
        std::int32_t letters = -1;
    };
    static_assert(sizeof(Slot) == 16);

    static SelectionGrid& self(void* context) { return *static_cast<SelectionGrid*>(context); }
    static Selection::SoftWrapNewline softWrapFor(SelectionMode mode)
    {
        return mode == SelectionMode::rectangular ? Selection::SoftWrapNewline::on : Selection::SoftWrapNewline::off;
    }

    std::uint8_t styleIndex(const CellStyle& style)
    {
        for (std::size_t i = 0; i < styles_.size(); ++i) {
            const CellStyle& known = styles_[i];
            if (known.foreground == style.foreground && known.background == style.background && known.bold == style.bold
                && known.italic == style.italic && known.underline == style.underline)
                return static_cast<std::uint8_t>(i);
        }
        styles_.push_back(style);
        return static_cast<std::uint8_t>(styles_.size() - 1);
    }

    int addToPool(std::u32string_view codePoints)
    {
        pool_.emplace_back(codePoints.begin(), codePoints.end());
        return static_cast<int>(pool_.size()) - 1;
    }

    Slot& at(int row, int column) { return cells_[static_cast<std::size_t>(row) * columns + column]; }
    const Slot* find(int row, int column) const
    {
        if (row < 0 || row >= rows || column < 0 || column >= columns)
            return nullptr;
        return &cells_[static_cast<std::size_t>(row) * columns + column];
    }

    template <typename Cell> void fill(Cell& cell, const Slot& slot) const
    {
        cell.codePoint = slot.codePoint;
        cell.skip = (slot.flags & Selection::continuationFlag) != 0;
        if (slot.letters >= 0) {
            cell.text = pool_[slot.letters];
            cell.selectionCut = slot.cut;
            if constexpr (requires { cell.useText; })
                cell.useText = 1;
        } else if (slot.cluster >= 0) {
            const std::vector<std::uint32_t>& cluster = pool_[slot.cluster];
            cell.count = static_cast<int>(std::min<std::size_t>(cluster.size(), Selection::maxCellCodePoints));
            std::copy_n(cluster.begin(), cell.count, cell.codePoints.begin());
        } else if (slot.codePoint != 0) {
            cell.codePoints[0] = slot.codePoint;
            cell.count = 1;
        }
    }

    std::vector<Slot> cells_;
    std::vector<bool> wrapped_;
    std::vector<int> extents_;
    std::vector<std::vector<std::uint32_t>> pool_;
    std::vector<CellStyle> styles_ {CellStyle {}};
};

} // namespace Halcyrune::Testing
