/*
 * Keeps the horizontal and vertical tab stops as two bitsets and moves the cursor between them.
 * The control handlers go through a few small helpers that check positions against the 1024-entry
 * table, since the bitset's test and set throw beyond it. Alignments live in two vectors that stay
 * empty until csiH_alignedTab needs them and must then both be full size. A horizontal tab ends
 * the aligned string being collected, moves the cursor and then starts the next one. The field
 * functions treat the cells between two neighbouring stops as a unit to erase or justify.
 */
#include "vt/TabStops.h"

#include "screen/Editing.h"
#include "screen/QualifiedAreas.h"
#include "screen/ScreenState.h"
#include "vt/AlignedTab.h"
#include "vt/Charsets.h"
#include "vt/CursorMovement.h"
#include "vt/Parser.h"
#include "vt/StatusLine.h"
#include "vt/Terminal.h"

#include <algorithm>

namespace Halcyrune::VT {

// Character and line tab stops, and the alignment an aligned stop gives the text that follows an HT
// to it. Columns and rows from 1024 on carry no stops.

namespace {

bool onStopTable(int position)
{
    return position >= 0 && position < tabStopColumns;
}

void forgetAlignments(Terminal& terminal)
{
    terminal.tabAlignments = {};
    terminal.tabAlignCharacters = {};
}

bool alignmentsExist(const Terminal& terminal)
{
    // setStop indexes both vectors after this one test, so neither may be short.
    return terminal.tabAlignments.size() == tabStopColumns && terminal.tabAlignCharacters.size() == tabStopColumns;
}

// Both alignment vectors at full size, or neither changed.
bool createAlignments(Terminal& terminal)
{
    if (alignmentsExist(terminal))
        return true;
    // The old size is kept so that a failed second allocation can undo the first and leave no
    // half-made pair.
    const std::uint64_t before = terminal.tabAlignments.size();
    if (!terminal.tabAlignments.tryResize(tabStopColumns))
        return false;
    if (!terminal.tabAlignCharacters.tryResize(tabStopColumns)) {
        (void)terminal.tabAlignments.tryResize(before);
        return false;
    }
    return true;
}

void setStop(Terminal& terminal, int column, TabAlignment alignment, std::uint32_t character)
{
    if (!onStopTable(column))
        return;
    terminal.tabStops.set(static_cast<std::size_t>(column));
    // Without the vectors every stop counts as unaligned, so there is nothing to store. With them,
    // a plain stop writes none over the alignment the column had before.
    if (alignmentsExist(terminal)) {
        terminal.tabAlignments[static_cast<std::uint64_t>(column)] = static_cast<std::uint8_t>(alignment);
        terminal.tabAlignCharacters[static_cast<std::uint64_t>(column)] = character;
    }
}

void clearStop(Terminal& terminal, int column)
{
    // Only the bit is cleared here; the column's alignment entry stays until setStop overwrites it
    // or clearAllStops empties the vectors.
    if (onStopTable(column))
        terminal.tabStops.reset(static_cast<std::size_t>(column));
}

void clearAllStops(Terminal& terminal)
{
    terminal.tabStops.reset();
    forgetAlignments(terminal);
}

void setLineStop(Terminal& terminal, int row, bool on)
{
    if (onStopTable(row))
        terminal.verticalTabStops.set(static_cast<std::size_t>(row), on);
}

int leftBound(const Terminal& terminal)
{
    // The left margin bounds backward tabs only while origin mode and left-right margins are both
    // on.
    return terminal.originMode && terminal.leftRightMarginMode ? terminal.activeScreen()->marginLeft : 0;
}

// The first stop right of column, up to bound; the bound when there is none.
int nextStop(const Terminal& terminal, int column, int bound)
{
    // The bound is inclusive. With stops every 8 columns and a bound of 79, column 8 goes to 16
    // and column 75 to 79. From column 1023 on no stop can follow, so the bound is the answer.
    const int last = std::min(bound, tabStopColumns - 1);
    for (int candidate = std::max(column + 1, 0); candidate <= last; ++candidate)
        if (terminal.tabStops.test(static_cast<std::size_t>(candidate)))
            return candidate;
    return bound;
}

// The last stop left of column, down to bound; the bound when there is none.
int previousStop(const Terminal& terminal, int column, int bound)
{
    // The search starts left of the column, so a cursor on stop 16 goes back to 8 rather than
    // staying; from column 5 with a bound of 0 it reaches 0.
    for (int candidate = std::min(column - 1, tabStopColumns - 1); candidate >= bound && candidate >= 0; --candidate)
        if (terminal.tabStops.test(static_cast<std::size_t>(candidate)))
            return candidate;
    return bound;
}

template <typename EachValue>
void forEachParameter(const Terminal& terminal, EachValue&& each)
{
    // A sequence without parameters still makes one call, with the value 0.
    const int count = std::max(1, std::min(terminal.parser.csiParameters.count, maximumCSIParameters));
    for (int index = 0; index < count; ++index)
        each(index < terminal.parser.csiParameters.count ? terminal.parser.csiParameters.values[index] : 0);
}

} // namespace

void resetTabStops(Terminal& terminal)
{
    clearAllStops(terminal);
    const int columns = std::min(terminal.columns, tabStopColumns);
    // An 80-column screen gets stops at 8 to 72. Column 0 has none, and the line stops are not
    // touched.
    for (int column = 8; column < columns; column += 8)
        terminal.tabStops.set(static_cast<std::size_t>(column));
}

void clearAllTabStops(Terminal& terminal)
{
    clearAllStops(terminal);
}

void setTabStopAtCursor(Terminal& terminal)
{
    const int column = terminal.activeScreen()->cursorColumn;
    if (column < terminal.columns)
        setStop(terminal, column, TabAlignment::none, 0);
}

void setLineTabStopAtCursor(Terminal& terminal)
{
    setLineStop(terminal, terminal.activeScreen()->cursorRow, true);
}

void actExecuteHorizontalTab(Terminal& terminal, std::uint8_t byte)
{
    // The string being collected belongs to the stop reached earlier, so it has to end before the
    // cursor moves.
    finishAlignedTabString(terminal);
    terminal.lastCellKnown = false;
    resetUTF8Decoder(terminal);
    // The status line has its own column and no aligned strings, so the tab ends here and neither
    // the main cursor nor the repeat record changes.
    if (terminal.statusLineActive) {
        setStatusColumn(terminal, nextStop(terminal, terminal.statusColumn, terminal.columns - 1));
        return;
    }
    recordControlForRepeat(terminal, byte);
    Screen::State& screen = *terminal.activeScreen();
    // The more(1) fix: a tab after a full line starts the next one, as the program counted.
    if (terminal.moreFix && screen.pendingWrap) {
        linefeed(terminal);
        screen.cursorColumn = 0;
    }
    screen.cursorColumn = nextStop(terminal, screen.cursorColumn, effectiveRightVisible(terminal));
    // This comes after the move because the new string is tied to the stop the tab has just
    // reached.
    beginAlignedTabString(terminal);
}

void csiH_cht(Terminal& terminal, std::uint8_t)
{
    Screen::State& screen = *terminal.activeScreen();
    const int bound = effectiveRightVisible(terminal);
    for (int n = parameterOr(terminal, 0, 1); n > 0; --n) {
        screen.cursorColumn = nextStop(terminal, screen.cursorColumn, bound);
        // Once at the bound, further steps would change nothing, so a huge count ends early.
        if (screen.cursorColumn >= bound)
            break;
    }
}

void csiH_cbt(Terminal& terminal, std::uint8_t)
{
    Screen::State& screen = *terminal.activeScreen();
    const int bound = leftBound(terminal);
    for (int n = parameterOr(terminal, 0, 1); n > 0; --n) {
        screen.cursorColumn = previousStop(terminal, screen.cursorColumn, bound);
        // As in csiH_cht, the loop ends at the bound, here the left one.
        if (screen.cursorColumn <= bound)
            break;
    }
}

void csiH_cvt(Terminal& terminal, std::uint8_t)
{
    Screen::State& screen = *terminal.activeScreen();
    const int last = std::min(terminal.rows, tabStopColumns) - 1;
    int target = -1;
    int remaining = parameterOr(terminal, 0, 1);
    // target holds the last stop passed, so a count larger than the number of stops goes to the
    // lowest one. With stops at rows 5 and 10, the cursor in row 2 and a count of 3, it goes to
    // row 10; with no stop below, the cursor stays.
    for (int row = screen.cursorRow + 1; row <= last && remaining > 0; ++row) {
        if (terminal.verticalTabStops.test(static_cast<std::size_t>(row))) {
            target = row;
            --remaining;
        }
    }
    if (target < 0)
        return;
    screen.cursorRow = target;
    // The cursor has left the line whose end was reached, so the next character must not wrap.
    screen.pendingWrap = 0;
    cursorClampFull(terminal);
}

void csiH_tbc(Terminal& terminal, std::uint8_t)
{
    const Screen::State& screen = *terminal.activeScreen();
    // An omitted parameter counts as 0 and clears the stop at the cursor. Values 2 and 3 act
    // alike, and unknown values do nothing.
    switch (parameterOr(terminal, 0, 0)) {
    case 0: clearStop(terminal, screen.cursorColumn); break;
    case 1: setLineStop(terminal, screen.cursorRow, false); break;
    case 2:
    case 3: clearAllStops(terminal); break;
    case 4: terminal.verticalTabStops.reset(); break;
    case 5:
        clearAllStops(terminal);
        terminal.verticalTabStops.reset();
        break;
    default: break;
    }
}

void csiH_ctc(Terminal& terminal, std::uint8_t)
{
    // The parameters act one after another, so 0 and 1 together set both a character stop and a
    // line stop at the cursor.
    forEachParameter(terminal, [&](std::int32_t value) {
        const Screen::State& screen = *terminal.activeScreen();
        switch (value) {
        case 0: setTabStopAtCursor(terminal); break;
        case 1: setLineStop(terminal, screen.cursorRow, true); break;
        case 2: clearStop(terminal, screen.cursorColumn); break;
        case 3: setLineStop(terminal, screen.cursorRow, false); break;
        case 4:
        case 5: clearAllStops(terminal); break;
        case 6: terminal.verticalTabStops.reset(); break;
        default: break;
        }
    });
}

void csiH_tsr(Terminal& terminal, std::uint8_t)
{
    const std::int32_t column = parameterOr(terminal, 0, 0);
    // Columns arrive 1-based: 9 clears the stop at index 8. An omitted parameter gives 0, which
    // clears nothing.
    if (column >= 1 && column <= terminal.columns)
        clearStop(terminal, column - 1);
}

void csiH_alignedTab(Terminal& terminal, std::uint8_t final)
{
    TabAlignment alignment;
    switch (final) {
    case '`': alignment = TabAlignment::trailingEdge; break;
    case 'a': alignment = TabAlignment::leadingEdge; break;
    case 'b': alignment = TabAlignment::centred; break;
    case 'c': alignment = TabAlignment::onCharacter; break;
    default: return;
    }
    const std::int32_t column = parameterOr(terminal, 0, 0);
    if (column < 1 || column > terminal.columns || column > tabStopColumns)
        return;
    std::uint32_t character = 0;
    if (alignment == TabAlignment::onCharacter) {
        // An omitted character means a space. Only 32-127 and 160-255 are accepted, which keeps
        // out the control ranges, and the value then goes through the character sets in force.
        const std::int32_t wanted = parameterOmitted(terminal, 1) ? ' ' : terminal.parser.csiParameters.values[1];
        if (!((wanted >= 32 && wanted <= 127) || (wanted >= 160 && wanted <= 255)))
            return;
        character = static_cast<std::uint32_t>(resolveGraphicCharacter(terminal, wanted));
    }
    // The vectors must exist before setStop, which would otherwise set a plain stop and lose the
    // alignment. If memory is refused, no stop is set at all.
    if (!createAlignments(terminal))
        return;
    setStop(terminal, column - 1, alignment, character);
}

void escapeH_hts(Terminal& terminal, std::uint8_t)
{
    setTabStopAtCursor(terminal);
}

void escapeH_vts(Terminal& terminal, std::uint8_t)
{
    setLineTabStopAtCursor(terminal);
}

void escapeH_htj(Terminal& terminal, std::uint8_t)
{
    justifyActiveField(terminal);
    finishAlignedTabString(terminal);
}

std::optional<std::pair<int, int>> activeCharacterField(const Terminal& terminal)
{
    if (terminal.statusLineActive)
        return std::nullopt;
    const Screen::State& state = *terminal.activeScreen();
    // Stops end at column 1023, so a wider row is searched only up to there.
    const int width = std::min(Screen::rowWidth(terminal, state, state.cursorRow), static_cast<int>(terminal.tabStops.size()));
    const int column = state.cursorColumn;
    if (column < 0 || column >= width)
        return std::nullopt;
    // The search to the left includes the cursor's own column and the one to the right does not,
    // so a cursor on a stop is in the field that begins there. With stops every 8 columns, column
    // 20 gives 16 and 24. Column 5 gives none, as no stop lies at or left of it.
    int start = column;
    while (start >= 0 && !terminal.tabStops.test(static_cast<std::size_t>(start)))
        --start;
    if (start < 0)
        return std::nullopt;
    int end = column + 1;
    while (end < width && !terminal.tabStops.test(static_cast<std::size_t>(end)))
        ++end;
    if (end >= width)
        return std::nullopt;
    return std::pair {start, end};
}

void eraseInField(Terminal& terminal, int mode)
{
    if (mode < 0 || mode > 2)
        return;
    const std::optional<std::pair<int, int>> field = activeCharacterField(terminal);
    if (!field)
        return;
    const Screen::State& state = *terminal.activeScreen();
    // Both ends are inclusive. In a field from 16 to 24 with the cursor at 20, mode 0 erases
    // 20-23, mode 1 erases 16-20 and mode 2 erases 16-23.
    int first = field->first;
    int last = field->second - 1;
    if (mode == 0)
        first = state.cursorColumn;
    else if (mode == 1)
        last = state.cursorColumn;
    Screen::eraseSpanRespectingGuard(terminal, state.cursorRow, first, last, Screen::eraseBlank(terminal));
}

void justifyActiveField(Terminal& terminal)
{
    const std::optional<std::pair<int, int>> field = activeCharacterField(terminal);
    if (!field || !terminal.grid)
        return;
    Screen::State& state = *terminal.activeScreen();
    const auto [start, end] = *field;
    // Searching back from the field's end finds the last occupied cell. In a field from 16 to 24
    // whose text ends at 18, textEnd is 19 and the shift is 5, so that last cell lands at 23. A
    // blank field leaves textEnd at start.
    int textEnd = start;
    for (int column = end - 1; column >= start; --column) {
        const std::optional<Cell> cell = terminal.grid->logicalCellValueAt(state.cursorRow, column);
        // The trailing cells of a wide or sized character may have no code point of their own but
        // still count as text, or the shift would be too long.
        if (cell && (cell->codePoint != 0 || cell->pen.flags.contains(VT::Attribute::multicellContinuation))) {
            textEnd = column + 1;
            break;
        }
    }
    Screen::shiftRowCellsAt(terminal, state.cursorRow, start, end, end - textEnd, Screen::ShiftDirection::insert);
    // The end is itself a stop inside the row, so the cursor now stands at the start of the next
    // field.
    state.cursorColumn = end;
    state.pendingWrap = 0;
}

} // namespace Halcyrune::VT
