// Following a selection and its gesture across renumbered buffer rows.

#include "selection/Tracking.h"

#include <algorithm>
#include <cstring>

#include "screen/LineIdentity.h"
#include "screen/RowViews.h"
#include "selection/BufferRows.h"
#include "selection/Session.h"
#include "vt/Terminal.h"

namespace Halcyrune::Selection {

namespace {

constexpr std::uint64_t fnvOffsetBasis = 0xcbf29ce484222325ull;
constexpr std::uint64_t fnvPrime = 0x100000001b3ull;

std::uint64_t hashBytes(std::uint64_t hash, const void* data, std::size_t size)
{
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    for (std::size_t i = 0; i < size; ++i)
        hash = (hash ^ bytes[i]) * fnvPrime;
    return hash;
}

// The selection and gesture as a snapshot records them: cells zero while inactive, rows zero while closed.
struct Ends {
    std::uint8_t active = 0;
    std::uint8_t gestureOpen = 0;
    std::int32_t mode = 0;
    std::int32_t anchorRow = 0;
    std::int32_t anchorColumn = 0;
    std::int32_t headRow = 0;
    std::int32_t headColumn = 0;
    std::int32_t pressRow = 0;
    std::int32_t dragRow = 0;

    bool operator==(const Ends&) const = default;
};

Ends currentEnds(const Session& session)
{
    Ends ends;
    const SelectionState& s = session.selection;
    ends.active = s.active ? 1 : 0;
    ends.gestureOpen = session.gesture.open ? 1 : 0;
    ends.mode = static_cast<std::int32_t>(s.mode);
    if (ends.active) {
        ends.anchorRow = s.anchorRow;
        ends.anchorColumn = s.anchorColumn;
        ends.headRow = s.headRow;
        ends.headColumn = s.headColumn;
    }
    if (ends.gestureOpen) {
        ends.pressRow = session.pressBufferRow;
        ends.dragRow = session.dragBufferRow;
    }
    return ends;
}

Ends namedEnds(const Session& session)
{
    Ends ends;
    ends.active = session.namedActive;
    ends.gestureOpen = session.namedGestureOpen;
    ends.mode = session.namedMode;
    ends.anchorRow = session.namedAnchorRow;
    ends.anchorColumn = session.namedAnchorColumn;
    ends.headRow = session.namedHeadRow;
    ends.headColumn = session.namedHeadColumn;
    ends.pressRow = session.namedPressRow;
    ends.dragRow = session.namedDragRow;
    return ends;
}

// The counters that move whenever the screen's content may have changed: every call of the byte
// pipeline that consumed output, and every change the grid makes to its cells (scrolls and erases
// included). Reading cells moves neither.
std::uint64_t cellWritesOf(const Terminal& terminal)
{
    return terminal.grid ? terminal.grid->writeCount : 0;
}

// Records the numbering the rows now follow. The digest is taken only while there is something to
// move and the primary screen is shown; a digest the caller already took of this screen is reused.
void recordTracking(Session& session, const Terminal& terminal, bool withDigest,
    std::optional<std::uint64_t> digest = std::nullopt)
{
    session.trackedAppendedLines = Screen::scrollbackTotalAppended(&terminal);
    session.trackedScrollback = historyOf(terminal);
    session.trackedLayoutRevision = terminal.bufferRowEpoch;
    session.trackedScreen = terminal.activeScreenIndex;
    session.trackedProcessedGeneration = terminal.processedGeneration;
    session.trackedCellWrites = cellWritesOf(terminal);
    session.tracking = 1;
    const bool take = withDigest && hasEnds(session) && !onAlternate(terminal);
    session.digestValid = take ? 1 : 0;
    session.screenDigest = !take ? 0 : digest ? *digest : screenDigest(terminal);
}

// The selection is gone with its text: no selection, no gesture, numbering recorded afresh.
bool drop(Session& session, const Terminal& terminal)
{
    const bool hadSelection = session.selection.active != 0;
    session.selection.active = 0;
    gestureReset(&session.gesture);
    recordTracking(session, terminal, false);
    nameEnds(session, terminal);
    return hadSelection;
}

// Whether the buffer rows still count as they did at the last synchronisation: nothing entered the
// history and nothing was laid out anew.
enum class Numbering : std::uint8_t {
    moved = 0,
    unchanged = 1,
};

// Re-names and records tracking after the rows were brought up to date. When a name cannot be taken
// (the line began in evicted history) the ends could not be followed by the next output, so the
// selection goes, unless the rows have not moved: then it stands where the user made it.
bool renameOrDrop(Session& session, const Terminal& terminal, bool changed, Numbering numbering,
    std::optional<std::uint64_t> digest = std::nullopt)
{
    nameEnds(session, terminal);
    if (!session.namesValid && numbering == Numbering::moved)
        return drop(session, terminal);
    recordTracking(session, terminal, true, digest);
    return changed;
}

struct Found {
    bool ok = false;
    std::int32_t row = 0;
    std::int32_t column = 0;
};

Found find(const Terminal& terminal, const Screen::LogicalPosition& name, int column)
{
    if (onAlternate(terminal)) {
        const Expected<int, Screen::PositionError> row = Screen::resolveAlternateRow(terminal, name, column);
        if (!row)
            return {};
        return {true, *row, column};
    }
    const Screen::LocationResult location = Screen::resolvePosition(terminal, name, Screen::RevisionCheck::exact);
    if (!location)
        return {};
    return {true, location->row, location->column};
}

// Finds every end again by its name (step by step as the rows moved, or after a new layout). A digest
// the caller took of the screen as it is now is recorded as it is.
bool resolveByName(
    Session& session, const Terminal& terminal, Numbering numbering, std::optional<std::uint64_t> digest)
{
    SelectionState& s = session.selection;
    const bool relaidOut = terminal.bufferRowEpoch != session.trackedLayoutRevision;
    if (!session.namesValid)
        return numbering == Numbering::unchanged ? renameOrDrop(session, terminal, false, numbering, digest)
                                                 : drop(session, terminal);
    if (!onAlternate(terminal) && s.active && s.mode == SelectionMode::rectangular && relaidOut)
        return drop(session, terminal);

    const Ends before = currentEnds(session);
    if (s.active) {
        const Found anchor = find(terminal, session.anchorName, s.anchorColumn);
        const Found head = find(terminal, session.headName, s.headColumn);
        if (!anchor.ok || !head.ok)
            return drop(session, terminal);
        if (!relaidOut && anchor.row - s.anchorRow != head.row - s.headRow)
            return drop(session, terminal);
        s.anchorRow = anchor.row;
        s.headRow = head.row;
        const int lastColumn = std::max(terminal.columns - 1, 0);
        if (s.mode == SelectionMode::line) {
            const LineRun anchorLine = logicalLineRun(terminal, s.anchorRow);
            const LineRun headLine = logicalLineRun(terminal, s.headRow);
            if (s.anchorRow <= s.headRow) {
                s.anchorRow = anchorLine.first;
                s.anchorColumn = 0;
                s.headRow = headLine.last;
                s.headColumn = lastColumn;
            } else {
                s.anchorRow = anchorLine.last;
                s.anchorColumn = lastColumn;
                s.headRow = headLine.first;
                s.headColumn = 0;
            }
        } else if (relaidOut && s.mode != SelectionMode::rectangular && !onAlternate(terminal)) {
            s.anchorColumn = anchor.column;
            s.headColumn = head.column;
        }
        s.anchorColumn = std::clamp(s.anchorColumn, 0, lastColumn);
        s.headColumn = std::clamp(s.headColumn, 0, lastColumn);
    }
    if (session.gesture.open) {
        const Found press = find(terminal, session.pressRowName, 0);
        const Found drag = find(terminal, session.dragRowName, 0);
        if (!press.ok || !drag.ok)
            return drop(session, terminal);
        if (!relaidOut && press.row - session.pressBufferRow != drag.row - session.dragBufferRow)
            return drop(session, terminal);
        session.pressBufferRow = press.row;
        session.dragBufferRow = drag.row;
    }
    const bool moved = s.active && !(currentEnds(session) == before);
    return renameOrDrop(session, terminal, moved, numbering, digest);
}

// Moves every end by the same number of rows (the screen kept its content while history grew); only
// used when no end lies in the history, whose rows do not follow the screen.
void moveEnds(Session& session, int rows)
{
    SelectionState& s = session.selection;
    if (s.active) {
        s.anchorRow += rows;
        s.headRow += rows;
    }
    if (session.gesture.open) {
        session.pressBufferRow += rows;
        session.dragBufferRow += rows;
    }
}

// Whether the last synchronisation still holds: no output processed and no cell written since, the
// same screen and numbering, the selection and gesture as they were named, and the digest taken when
// there is something to move. Synchronising again would find the same digest and the same names and
// change nothing, so the frames drawn between two batches of output skip the walk over the screen.
bool trackingStillHolds(const Session& session, const Terminal& terminal)
{
    if (!session.tracking || terminal.processedGeneration != session.trackedProcessedGeneration
        || cellWritesOf(terminal) != session.trackedCellWrites)
        return false;
    if (terminal.activeScreenIndex != session.trackedScreen || terminal.bufferRowEpoch != session.trackedLayoutRevision
        || historyOf(terminal) != session.trackedScrollback
        || Screen::scrollbackTotalAppended(&terminal) != session.trackedAppendedLines)
        return false;
    if (session.gesture.open && session.gesture.started && !session.selection.active)
        return false;
    const bool digestExpected = hasEnds(session) && !onAlternate(terminal);
    return (session.digestValid != 0) == digestExpected && currentEnds(session) == namedEnds(session);
}

bool anyEndInHistory(const Session& session)
{
    const int history = session.trackedScrollback;
    const SelectionState& s = session.selection;
    if (s.active && (s.anchorRow < history || s.headRow < history))
        return true;
    return session.gesture.open && (session.pressBufferRow < history || session.dragBufferRow < history);
}

} // namespace

std::uint64_t screenDigest(const Terminal& terminal)
{
    std::uint64_t hash = fnvOffsetBasis;
    if (!terminal.grid || !terminal.grid->hasStorage())
        return hash;
    const CellGrid& grid = *terminal.grid;
    const int screen = onAlternate(terminal) ? 1 : 0;
    const int columns = std::clamp(terminal.columns, 0, grid.columnCount);
    const int rows = std::min(terminal.rows, grid.rowCount);
    for (int row = 0; row < rows; ++row) {
        const int slot = grid.physicalRowSlot(screen, row);
        const RowState& state = grid.rowStates[screen][slot];
        const int width = std::clamp(state.filled, 0, columns);
        const std::uint8_t widthBytes[4] = {static_cast<std::uint8_t>(width), static_cast<std::uint8_t>(width >> 8),
            static_cast<std::uint8_t>(width >> 16), static_cast<std::uint8_t>(width >> 24)};
        hash = hashBytes(hash, widthBytes, sizeof widthBytes);
        const Cell* cells = grid.rowSlots[screen][slot];
        if (state.form == RowForm::compact) {
            // The cells a compact row stands for, as materialising it would write them.
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(cells);
            Cell cell = grid.blankTemplate;
            for (int column = 0; column < width; ++column) {
                cell.codePoint = bytes[column];
                hash = hashBytes(hash, &cell, sizeof cell);
            }
            continue;
        }
        if (grid.deferredSlot[screen] != slot) {
            hash = hashBytes(hash, cells, static_cast<std::size_t>(width) * sizeof(Cell));
            continue;
        }
        // A deferred blank row still holds its old cells where it reads as the template.
        const int deferredEnd = std::min(grid.deferredEnd[screen], grid.columnCapacity);
        for (int column = 0; column < width; ++column) {
            const bool blank = column >= grid.deferredStart[screen] && column < deferredEnd;
            hash = hashBytes(hash, blank ? &grid.blankTemplate : &cells[column], sizeof(Cell));
        }
    }
    return hash;
}

void nameEnds(Session& session, const Terminal& terminal)
{
    const bool alternate = onAlternate(terminal);
    bool named = true;
    const auto name = [&](int row, int column, Screen::LogicalPosition& out) {
        const Screen::PositionResult position =
            alternate ? Screen::captureAlternateRow(terminal, row) : Screen::capturePosition(terminal, row, column, 0);
        if (position)
            out = *position;
        else
            named = false;
    };
    const SelectionState& s = session.selection;
    if (s.active) {
        name(s.anchorRow, s.anchorColumn, session.anchorName);
        name(s.headRow, s.headColumn, session.headName);
    }
    if (session.gesture.open) {
        name(session.pressBufferRow, 0, session.pressRowName);
        name(session.dragBufferRow, 0, session.dragRowName);
    }
    session.namesValid = named ? 1 : 0;
    const Ends ends = currentEnds(session);
    session.namedActive = ends.active;
    session.namedGestureOpen = ends.gestureOpen;
    session.namedMode = ends.mode;
    session.namedAnchorRow = ends.anchorRow;
    session.namedAnchorColumn = ends.anchorColumn;
    session.namedHeadRow = ends.headRow;
    session.namedHeadColumn = ends.headColumn;
    session.namedPressRow = ends.pressRow;
    session.namedDragRow = ends.dragRow;
    session.namedLayoutRevision = terminal.bufferRowEpoch;
}

void endsNamedOnReturn(Session& session, const Terminal& terminal)
{
    if (!session.namesValid || !(currentEnds(session) == namedEnds(session))
        || session.namedLayoutRevision != terminal.bufferRowEpoch)
        nameEnds(session, terminal);
}

bool synchronizeBufferRows(Session& session, const Terminal& terminal)
{
    if (!session.tracking) {
        recordTracking(session, terminal, true);
        nameEnds(session, terminal);
        return false;
    }
    if (trackingStillHolds(session, terminal))
        return false;
    SelectionState& s = session.selection;
    if (session.gesture.open && session.gesture.started && !s.active) {
        // Cleared under the gesture (by user input): the gesture must not bring it back.
        gestureReset(&session.gesture);
        recordTracking(session, terminal, false);
        nameEnds(session, terminal);
        return false;
    }
    const bool relaidOut = terminal.bufferRowEpoch != session.trackedLayoutRevision;
    if (terminal.activeScreenIndex != session.trackedScreen || (onAlternate(terminal) && relaidOut))
        return drop(session, terminal);

    const std::uint64_t appended = Screen::scrollbackTotalAppended(&terminal);
    const std::int64_t grown = appended >= session.trackedAppendedLines
        ? static_cast<std::int64_t>(std::min<std::uint64_t>(appended - session.trackedAppendedLines, INT32_MAX))
        : -1;
    const std::int64_t evicted =
        std::clamp<std::int64_t>(grown - (historyOf(terminal) - session.trackedScrollback), 0, terminal.rows);

    if (!session.gesture.open) {
        session.namedGestureOpen = 0;
        session.namedPressRow = session.namedDragRow = 0;
    }
    if (!s.active) {
        session.namedActive = 0;
        session.namedAnchorRow = session.namedAnchorColumn = session.namedHeadRow = session.namedHeadColumn = 0;
        session.namedMode = static_cast<std::int32_t>(s.mode);
    }
    if (!hasEnds(session)) {
        recordTracking(session, terminal, true);
        return false;
    }
    const Numbering numbering = !relaidOut && grown == 0 ? Numbering::unchanged : Numbering::moved;
    if (!(currentEnds(session) == namedEnds(session))) {
        // Changed by the user since it was named: its rows are the current numbering's.
        return renameOrDrop(session, terminal, false, numbering);
    }
    std::optional<std::uint64_t> digest;
    if (session.digestValid && !relaidOut && grown >= 0 && grown < terminal.rows) {
        digest = screenDigest(terminal);
        if (*digest == session.screenDigest) {
            if (grown == 0)
                return renameOrDrop(session, terminal, false, numbering, digest);
            if (!anyEndInHistory(session)) {
                moveEnds(session, static_cast<int>(grown - evicted));
                return renameOrDrop(session, terminal, s.active != 0, Numbering::moved, digest);
            }
        }
    }
    return resolveByName(session, terminal, numbering, digest);
}

bool dropSelectionAcrossResize(SelectionState& selection, std::uint32_t layoutRevisionBefore, const Terminal& terminal)
{
    if (!selection.active || static_cast<std::uint32_t>(terminal.bufferRowEpoch) == layoutRevisionBefore)
        return false;
    if (selection.mode != SelectionMode::rectangular && !onAlternate(terminal))
        return false;
    selection.active = 0;
    return true;
}

} // namespace Halcyrune::Selection
