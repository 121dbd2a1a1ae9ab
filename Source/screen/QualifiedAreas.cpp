/*
 * Keeps each screen's sorted list of area boundaries in step with new boundaries, row shifts and
 * scrolling, and erases inside one area. Boundaries enter through defineQualifiedArea, are moved
 * or dropped in place by the two shift paths, and are read by eraseInArea, which turns rows and
 * columns into linear positions to find the area around the cursor. That search stops at the first
 * boundary past the cursor, so every edit of a list has to leave it sorted.
 */
#include "screen/QualifiedAreas.h"

#include "screen/Editing.h"
#include "screen/Hooks.h"
#include "screen/Model.h"
#include "screen/ScreenState.h"
#include "screen/ScrollingDetail.h"

#include <algorithm>
#include <cstring>

namespace Halcyrune::Screen {

namespace {

using detail::activeMode;

// Erases positions from..to (reading order, inclusive) row by row, keeping the wrapped flags
// true to what is left.
void erasePositions(Model& terminal, long long from, long long to, const Cell& blank)
{
    State& state = *terminal.activeScreen();
    const int columns = terminal.columns;
    // With 80 columns, positions 75..170 become row 0 columns 75 to 79, all of row 1, then row 2
    // columns 0 to 10; each pass ends by jumping to the start of the next row.
    for (long long position = from; position <= to;) {
        const int row = static_cast<int>(position / columns);
        const int first = static_cast<int>(position % columns);
        const int last = static_cast<int>(std::min<long long>(to - static_cast<long long>(row) * columns, columns - 1));
        eraseSpanRespectingGuard(terminal, row, first, last, blank);
        // A wrapped flag joins a row's last column to column 0 of the row below, so erasing either
        // side of that join has to clear it.
        if (last == columns - 1)
            state.wrappedView[row] = false;
        if (first == 0 && row > 0)
            state.wrappedView[row - 1] = false;
        position = static_cast<long long>(row + 1) * columns;
    }
}

} // namespace

void QualifiedAreaStore::define(ScreenMode screen, AreaStart start, AreaProtection protection)
{
    const int s = Halcyrune::screenIndex(screen);
    std::uint32_t* list = entries[s];
    int count = static_cast<int>(counts[s]);
    const bool isProtected_ = protection == AreaProtection::protected_;
    const std::uint32_t entry = pack(start.row, start.column, isProtected_);
    int at = 0;
    while (at < count && positionKey(list[at]) < positionKey(entry))
        ++at;
    // A boundary at the same position is replaced before the capacity test, so redefining one in a
    // full list drops nothing.
    if (at < count && positionKey(list[at]) == positionKey(entry)) {
        list[at] = entry;
        return;
    }
    if (count == capacity) {
        // Full: the earliest boundary makes room.
        std::memmove(list, list + 1, sizeof(std::uint32_t) * (capacity - 1));
        --count;
        // Dropping the first entry moves the others down one, and the insertion index follows: 64
        // becomes 63, while 0 stays 0 when the new boundary precedes them all.
        at = std::max(at - 1, 0);
    }
    std::memmove(list + at + 1, list + at, sizeof(std::uint32_t) * static_cast<std::size_t>(count - at));
    list[at] = entry;
    counts[s] = static_cast<std::uint32_t>(count + 1);
}

void QualifiedAreaStore::shiftRows(ScreenMode screen, int top, int bottom, int delta)
{
    if (delta == 0 || (counts[0] == 0 && counts[1] == 0))
        return;
    const int s = Halcyrune::screenIndex(screen);
    std::uint32_t* list = entries[s];
    int kept = 0;
    for (std::uint32_t i = 0; i < counts[s]; ++i) {
        std::uint32_t entry = list[i];
        const int row = rowOf(entry);
        if (row >= top && row <= bottom) {
            // With rows 2..10 and delta 3, a boundary on row 8 moves to row 5, while one on row 4
            // would land on row 1 and is dropped. Survivors are packed down in place, which works
            // because kept never passes i.
            const int moved = row - delta;
            if (moved < top || moved > bottom)
                continue;
            entry = pack(moved, columnOf(entry), isProtected(entry));
        }
        list[kept++] = entry;
    }
    // Boundaries inside the rows move together and stay inside them, so the order holds.
    counts[s] = static_cast<std::uint32_t>(kept);
}

void defineQualifiedArea(Model& terminal, AreaProtection protection)
{
    if (terminal.statusLineActive)
        return;
    const State& state = *terminal.activeScreen();
    AreaStart start {state.cursorRow, state.cursorColumn};
    // The last row has no next row to move to, so there the boundary stays at the cursor even
    // while a wrap is pending.
    if (state.pendingWrap && state.cursorRow + 1 < terminal.rows)
        start = {state.cursorRow + 1, 0};
    terminal.qualifiedAreas.define(activeMode(terminal), start, protection);
}

void noteAreaRowsShifted(Model& terminal, int top, int bottom, int delta)
{
    terminal.qualifiedAreas.shiftRows(activeMode(terminal), top, bottom, delta);
}

void scrollAreasIntoHistory(Model& terminal, int n)
{
    if (n <= 0)
        return;
    QualifiedAreaStore& store = terminal.qualifiedAreas;
    std::uint32_t* list = store.entries[0];
    std::uint32_t kept = 0;
    for (std::uint32_t i = 0; i < store.counts[0]; ++i) {
        std::uint32_t entry = list[i];
        const int row = QualifiedAreaStore::rowOf(entry);
        // With n = 2, a boundary on row 5 moves to row 3 and one on row 1 is dropped; an entry at
        // or past terminal.rows keeps its place.
        if (row < terminal.rows) {
            if (row - n < 0)
                continue;
            entry = QualifiedAreaStore::pack(row - n, QualifiedAreaStore::columnOf(entry),
                                             QualifiedAreaStore::isProtected(entry));
        }
        list[kept++] = entry;
    }
    store.counts[0] = kept;
}

void forgetQualifiedAreas(Model& terminal)
{
    terminal.qualifiedAreas = QualifiedAreaStore {};
}

void eraseInArea(Model& terminal, int mode)
{
    const int s = terminal.activeScreenIndex;
    const QualifiedAreaStore& store = terminal.qualifiedAreas;
    if (mode < 0 || mode > 2 || terminal.statusLineActive || store.counts[s] == 0)
        return;
    const State& state = *terminal.activeScreen();
    const long long columns = terminal.columns;
    const long long screenEnd = columns * terminal.rows;
    auto positionOf = [columns](std::uint32_t entry) {
        return QualifiedAreaStore::rowOf(entry) * columns + QualifiedAreaStore::columnOf(entry);
    };
    const long long cursor = state.cursorRow * columns + state.cursorColumn;

    // The last boundary at or before the cursor opens the cursor's area. The index stays -1 when
    // the cursor is ahead of the first boundary, and then nothing is erased.
    int area = -1;
    for (std::uint32_t i = 0; i < store.counts[s] && positionOf(store.entries[s][i]) <= cursor; ++i)
        area = static_cast<int>(i);
    if (area < 0)
        return;
    const std::uint32_t boundary = store.entries[s][area];
    // The contents of a protected area are erased only while eraseMode is set.
    if (QualifiedAreaStore::isProtected(boundary) && !terminal.eraseMode)
        return;
    const long long start = positionOf(boundary);
    long long end = screenEnd;
    // The end is exclusive, and is held to the screen in case the next boundary lies past its last
    // row.
    if (static_cast<std::uint32_t>(area + 1) < store.counts[s])
        end = std::min(positionOf(store.entries[s][area + 1]), screenEnd);

    // With 80 columns, boundaries at positions 90 and 160 and the cursor at 100, mode 0 erases
    // 100..159, mode 1 erases 90..100 and mode 2 erases 90..159.
    long long from = start;
    long long to = end - 1;
    if (mode == 0)
        from = cursor;
    else if (mode == 1)
        to = cursor;
    if (to < from || to >= screenEnd)
        return;
    erasePositions(terminal, from, to, eraseBlank(terminal));
}

} // namespace Halcyrune::Screen
