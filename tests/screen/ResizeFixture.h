/*
 * Simulates printing on a terminal, resizes it, and reads back what it holds, so a test can
 * compare content before and after. Text goes in through type, which moves the cursor, sets the
 * pending wrap and flags wrapped rows directly in the active screen's state. A resize goes through
 * resizeTo. Reading starts at allRows, which lists history and then the screen; logicalLines joins
 * its rows by their wrapped flags, and text turns cells into short strings for comparison. Writing
 * follows the active screen, while reading is fixed to the primary one.
 */
#pragma once

// A terminal that the resize and reflow tests type into as the print path would: characters fill
// rows, wrap at the right edge (a wide character that does not fit starts the next row and leaves
// the row it left wrapped and one cell short), and rows scrolled off the top enter history.

#include "screen/Resize.h"
#include "screen/Scrolling.h"
#include "screen/TerminalFixture.h"
#include "text/Width.h"
#include "vt/Resize.h"

#include <string>
#include <string_view>
#include <vector>

namespace Halcyrune::Testing {

class ResizeTest : public TerminalTest {
protected:
    using Line = std::vector<Cell>;

    // Static, with the terminal as an argument, so a test can resize one other than the fixture's
    // own. The overload below passes the fixture's terminal.
    static Screen::ResizeResult resizeTo(Terminal& terminal, int rows, int columns,
                                  Modes::ReflowMode reflow = Modes::ReflowMode::rewrap,
                                  Modes::AnchorMode anchor = Modes::AnchorMode::plain,
                                  Modes::ResizeUrgency urgency = Modes::ResizeUrgency::complete)
    {
        return VT::resizeGrid(terminal, rows, columns, reflow, anchor, urgency);
    }
    Screen::ResizeResult resizeTo(int rows, int columns, Modes::ReflowMode reflow = Modes::ReflowMode::rewrap,
                           Modes::AnchorMode anchor = Modes::AnchorMode::plain,
                           Modes::ResizeUrgency urgency = Modes::ResizeUrgency::complete)
    {
        return resizeTo(terminal, rows, columns, reflow, anchor, urgency);
    }

    static void type(Terminal& terminal, std::u32string_view text, const Pen& pen = defaultPen)
    {
        for (const char32_t character : text) {
            if (character == U'\n') {
                newline(terminal);
                continue;
            }
            // At least one column, so a character of width zero or less still takes a cell and
            // moves the cursor.
            const int width = std::max<int>(1, Unicode::Width::forCodePoint(character, Unicode::Width::AmbiguousWidth::Narrow));
            Screen::State& state = *terminal.activeScreen();
            // At 80 columns a wide character at column 79 needs 79 + 2 = 81 columns, so it wraps
            // and column 79 stays unwritten. The test also keeps the write to cursorColumn + 1
            // below inside the row.
            if (state.pendingWrap || state.cursorColumn + width > terminal.columns) {
                // As the print path does: the line feed first, then the row left is marked wrapped.
                state.cursorColumn = 0;
                state.pendingWrap = 0;
                lineDown(terminal);
                // Whether lineDown moved the cursor or scrolled the region under it, the row just
                // left is now the one above the cursor. At row 0 there is no such row on the
                // screen to mark.
                if (state.cursorRow > 0)
                    state.wrappedView[state.cursorRow - 1] = true;
            }
            Cell cell = defaultBlankCell;
            cell.codePoint = static_cast<std::uint32_t>(character);
            cell.pen = pen;
            CellGrid& grid = *terminal.grid;
            if (width == 2) {
                // The lead flag is set before the copy is taken, so the right half must drop it
                // again. That half has no code point of its own but shares the pen.
                cell.pen.flags.insert(VT::Attribute::multicellLead);
                Cell continuation = cell;
                continuation.codePoint = 0;
                continuation.pen.flags.remove(VT::Attribute::multicellLead);
                continuation.pen.flags.insert(VT::Attribute::multicellContinuation);
                grid.setCell(RowIndex(state.cursorRow), ColumnIndex(state.cursorColumn + 1), continuation);
            }
            grid.setCell(RowIndex(state.cursorRow), ColumnIndex(state.cursorColumn), cell);
            state.cursorColumn += width;
            // Filling the last column leaves the cursor on it instead of wrapping. After 80
            // characters at 80 columns it is at column 79 with pendingWrap set, and only the next
            // character starts a new row.
            if (state.cursorColumn >= terminal.columns) {
                state.cursorColumn = terminal.columns - 1;
                state.pendingWrap = 1;
            }
        }
    }
    void type(std::u32string_view text, const Pen& pen = defaultPen) { type(terminal, text, pen); }

    // Ends a logical line: unlike the wrap in type, it leaves the row above without a wrapped
    // mark, so logicalLines starts a new line after it.
    static void newline(Terminal& terminal)
    {
        terminal.activeScreen()->cursorColumn = 0;
        terminal.activeScreen()->pendingWrap = 0;
        lineDown(terminal);
    }

    // Scrolls only when the cursor is exactly on the bottom margin. Below the margin it moves down
    // until the last row and then stays there.
    static void lineDown(Terminal& terminal)
    {
        Screen::State& state = *terminal.activeScreen();
        if (state.cursorRow == state.marginBottom)
            Screen::scrollRegionUp(terminal, 1);
        else if (state.cursorRow < terminal.rows - 1)
            ++state.cursorRow;
    }

    // Every row of history and the primary screen, oldest first: cells up to the written extent.
    static std::vector<Line> allRows(const Terminal& terminal, std::vector<bool>* wrapped = nullptr)
    {
        // The flags are appended to wrapped, one for each row, so the caller must pass an empty
        // vector for the indexes to match.
        std::vector<Line> rows;
        const auto add = [&](const Cell* cells, int length, bool isWrapped) {
            while (length > 0 && cells[length - 1] == defaultBlankCell)
                --length;
            rows.emplace_back(cells, cells + length);
            if (wrapped)
                wrapped->push_back(isWrapped);
        };
        if (terminal.lineStore)
            for (int p = 0; p < terminal.lineStore->count; ++p) {
                const Screen::ScrollLine* line = terminal.lineStore->at(p);
                // A stored line without cells still adds an empty row, which keeps positions in
                // the result equal to positions in the store.
                add(line->cells, line->cells ? line->length : 0, line->wrapped != 0);
            }
        for (int row = 0; row < terminal.rows; ++row) {
            const std::span<const Cell> cells = terminal.grid->rowCells(ScreenMode::primary, row);
            add(cells.data(), static_cast<int>(cells.size()),
                (terminal.grid->rowMetaOf(ScreenMode::primary, row).flags & RowFlag::wrapped) != 0);
        }
        return rows;
    }

    // The logical lines of history and the primary screen, trailing empty lines removed.
    static std::vector<Line> logicalLines(const Terminal& terminal)
    {
        std::vector<bool> wrapped;
        const std::vector<Line> rows = allRows(terminal, &wrapped);
        std::vector<Line> lines;
        bool open = false;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            // A row continues the line before it if that earlier row was wrapped. At 80 columns,
            // 100 characters are rows of 80 and 20 and come back as one line of 100. The cell a
            // wide character left unwritten at the edge was trimmed by allRows, so it leaves no
            // gap in the joined line.
            if (!open)
                lines.emplace_back();
            lines.back().insert(lines.back().end(), rows[i].begin(), rows[i].end());
            open = wrapped[i];
        }
        while (!lines.empty() && lines.back().empty())
            lines.pop_back();
        return lines;
    }

    // Row text of history and screen: '.' for an unwritten cell, '#' for the right half of a wide one.
    static std::string text(const Line& line)
    {
        std::string out;
        for (const Cell& cell : line) {
            // Tested before the code point, because a right half has code point 0 and would
            // otherwise print as '.'. A wide character therefore reads "W#".
            if (cell.pen.flags.contains(VT::Attribute::multicellContinuation))
                out += '#';
            else if (cell.codePoint == 0)
                out += '.';
            else if (cell.codePoint < 0x80)
                out += static_cast<char>(cell.codePoint);
            else
                out += 'W';
        }
        return out;
    }

    std::vector<std::string> screenTexts()
    {
        std::vector<std::string> texts;
        for (int row = 0; row < terminal.rows; ++row) {
            const std::span<const Cell> cells = grid().rowCells(ScreenMode::primary, row);
            int length = static_cast<int>(cells.size());
            while (length > 0 && cells[static_cast<std::size_t>(length - 1)] == defaultBlankCell)
                --length;
            texts.push_back(text(Line(cells.data(), cells.data() + length)));
        }
        return texts;
    }

    bool screenWrapped(int row) { return (grid().rowMetaOf(ScreenMode::primary, row).flags & RowFlag::wrapped) != 0; }
};

} // namespace Halcyrune::Testing
