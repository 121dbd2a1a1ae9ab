#pragma once

#include "screen/Hooks.h"
#include "vt/Services.h"
#include "vt/Terminal.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace Halcyrune::Testing {

// A service table that records the calls the screen operations make into the components above
// them, and answers whether rich-text blocks exist.
struct HookRecorder {
    static inline std::vector<std::string> calls;
    static inline bool richTextBlocks = false;
    VT::Services services = VT::inertServices();

    HookRecorder()
    {
        calls.clear();
        richTextBlocks = false;
        Screen::Hooks& hooks = services;
        hooks.clearImagePlacementsInRows = [](Screen::Model&, int top, int bottom) {
            calls.push_back("clearImages " + std::to_string(top) + " " + std::to_string(bottom));
        };
        hooks.scrollImagePlacementsUp = [](Screen::Model&, int n) { calls.push_back("imagesUp " + std::to_string(n)); };
        hooks.hasRichTextBlocks = [](const Screen::Model&) { return richTextBlocks; };
        hooks.noteRichTextRowsShifted = [](Screen::Model&, int top, int bottom, int delta) {
            calls.push_back("richTextShifted " + std::to_string(top) + " " + std::to_string(bottom) + " "
                            + std::to_string(delta));
        };
        hooks.scrollRichTextBlocksIntoHistory = [](Screen::Model&, int n) {
            calls.push_back("richTextIntoHistory " + std::to_string(n));
        };
        hooks.removeRichTextOverlays = [](Screen::Model& terminal) {
            calls.push_back("removeOverlays " + std::to_string(terminal.activeScreenIndex));
        };
        hooks.dropPendingMeasurements = [](Screen::Model&) { calls.push_back("dropMeasurements"); };
        hooks.notifyMousePointerShape = [](Screen::Model& terminal) {
            calls.push_back("pointerShape " + std::to_string(terminal.activeScreenIndex));
        };
    }
    HookRecorder(const HookRecorder&) = delete;
    HookRecorder& operator=(const HookRecorder&) = delete;
};

class TerminalTest : public ::testing::Test {
protected:
    HookRecorder hooks;
    Terminal terminal;

    TerminalTest() { VT::useServices(terminal, hooks.services); }

    Screen::State& state() { return *terminal.activeScreen(); }
    CellGrid& grid() { return *terminal.grid; }

    // Gives the terminal another size with fresh screen states (no content is kept).
    void setSize(int rows, int columns)
    {
        terminal.rows = rows;
        terminal.columns = columns;
        terminal.grid->resize(rows, columns, Modes::ReflowMode::keepLines);
        for (int i = 0; i < 2; ++i)
            terminal.screens[i] = Screen::initialState(rows, columns, terminal.grid.get(), static_cast<ScreenMode>(i));
    }

    void cursorAt(int row, int column)
    {
        state().cursorRow = row;
        state().cursorColumn = column;
    }

    // Plain ASCII in the default pen, as the print path writes it; '.' leaves a cell unwritten.
    void writeText(int row, std::string_view text, int column = 0)
    {
        Cell cell = defaultBlankCell;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '.')
                continue;
            cell.codePoint = static_cast<unsigned char>(text[i]);
            grid().setCell(RowIndex(row), ColumnIndex(column + static_cast<int>(i)), cell);
        }
    }

    // The lead and continuation cells of a wide character (any code point, so tests may use ASCII).
    void writeWide(int row, int column, char32_t codePoint, const Pen& pen = defaultPen)
    {
        Cell lead {static_cast<std::uint32_t>(codePoint), pen, 0, 0, 0};
        lead.pen.flags.insert(VT::Attribute::multicellLead);
        Cell continuation = lead;
        continuation.codePoint = 0;
        continuation.pen.flags.remove(VT::Attribute::multicellLead);
        continuation.pen.flags.insert(VT::Attribute::multicellContinuation);
        grid().setCell(RowIndex(row), ColumnIndex(column), lead);
        grid().setCell(RowIndex(row), ColumnIndex(column + 1), continuation);
    }

    // A row of the active screen: unwritten cells read '.'.
    std::string rowText(int row)
    {
        std::string text;
        for (const Cell& cell : grid().rowCells(row))
            text += cell.codePoint ? static_cast<char>(cell.codePoint) : '.';
        return text;
    }

    // rowText without the unwritten cells at its end.
    std::string trimmedRow(int row)
    {
        std::string text = rowText(row);
        while (!text.empty() && text.back() == '.')
            text.pop_back();
        return text;
    }

    // Like rowText, with continuation cells of wide characters shown as '+'.
    std::string rowShape(int row)
    {
        std::string text;
        for (const Cell& cell : grid().rowCells(row)) {
            if (cell.pen.flags.contains(VT::Attribute::multicellContinuation))
                text += '+';
            else
                text += cell.codePoint ? static_cast<char>(cell.codePoint) : '.';
        }
        return text;
    }

    std::string historyText(int position)
    {
        const Screen::ScrollLine* line = terminal.lineStore ? terminal.lineStore->at(position) : nullptr;
        if (!line)
            return "<none>";
        std::string text;
        for (int i = 0; i < line->length; ++i)
            text += line->cells[i].codePoint ? static_cast<char>(line->cells[i].codePoint) : '.';
        return text;
    }
};

} // namespace Halcyrune::Testing
