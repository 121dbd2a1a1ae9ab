#include <benchmark/benchmark.h>

#include "screen/Editing.h"
#include "screen/RectangularAreas.h"
#include "vt/Terminal.h"

#include <string>

using namespace Halcyrune;

namespace {

void printRow(Terminal& terminal, int row)
{
    static const std::string text = "drwxr-xr-x  2 user user  4096 May 17 12:00 some-directory-name-that-is-long";
    terminal.grid->writeASCIIRun(row, 0, defaultBlankCell, text);
}

// An editor deleting and inserting a character in the middle of a line of text.
void deleteAndInsertCharacter(benchmark::State& state, Terminal& terminal)
{
    terminal.activeScreen()->cursorRow = 5;
    terminal.activeScreen()->cursorColumn = 20;
    for (auto _ : state) {
        Screen::deleteCharacters(terminal, 1);
        Screen::insertCharacters(terminal, 1);
    }
    state.SetItemsProcessed(state.iterations() * 2);
}

void BM_DeleteAndInsertCharacter(benchmark::State& state)
{
    Terminal terminal;
    printRow(terminal, 5);
    deleteAndInsertCharacter(state, terminal);
}
BENCHMARK(BM_DeleteAndInsertCharacter);

// The same on a row that holds a wide character, which takes the repairing path.
void BM_DeleteAndInsertCharacterBesideWideText(benchmark::State& state)
{
    Terminal terminal;
    printRow(terminal, 5);
    Cell lead {0x4E2D, defaultPen, 0, 0, 0};
    lead.pen.flags.insert(VT::Attribute::multicellLead);
    Cell continuation = lead;
    continuation.codePoint = 0;
    continuation.pen.flags = AttributeSet::fromRaw(static_cast<std::uint16_t>(VT::Attribute::multicellContinuation));
    terminal.grid->writeWideCell(5, 60, lead, continuation, defaultBlankCell);
    deleteAndInsertCharacter(state, terminal);
}
BENCHMARK(BM_DeleteAndInsertCharacterBesideWideText);

// A shell redrawing its prompt line: print, then erase to the end of the line.
void BM_PrintAndEraseToEndOfLine(benchmark::State& state)
{
    Terminal terminal;
    terminal.activeScreen()->cursorRow = 10;
    terminal.activeScreen()->cursorColumn = 30;
    for (auto _ : state) {
        printRow(terminal, 10);
        Screen::eraseInLine(terminal, 0);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PrintAndEraseToEndOfLine);

// A full-screen application clearing and refilling the screen.
void BM_EraseDisplay(benchmark::State& state)
{
    Terminal terminal;
    for (auto _ : state) {
        for (int row = 0; row < terminal.rows; ++row)
            printRow(terminal, row);
        Screen::eraseInDisplay(terminal, 2);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EraseDisplay);

// An editor opening and closing a line in the middle of the screen.
void BM_InsertAndDeleteLine(benchmark::State& state)
{
    Terminal terminal;
    for (int row = 0; row < terminal.rows; ++row)
        printRow(terminal, row);
    terminal.activeScreen()->cursorRow = 8;
    for (auto _ : state) {
        Screen::insertLines(terminal, 1);
        Screen::deleteLines(terminal, 1);
    }
    state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_InsertAndDeleteLine);

// DECCRA of the whole screen one row down.
void BM_CopyRectangle(benchmark::State& state)
{
    Terminal terminal;
    for (int row = 0; row < terminal.rows; ++row)
        printRow(terminal, row);
    const Screen::RectArea area {0, 0, terminal.rows - 2, terminal.columns - 1};
    for (auto _ : state)
        Screen::rectCopy(terminal, area, 2, 1);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CopyRectangle);

} // namespace
