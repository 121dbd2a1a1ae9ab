// Capturing logical positions and resolving them back to rows and columns.

#include <algorithm>

#include "screen/Model.h"
#include "screen/RowSpace.h"

namespace Halcyrune::Screen {

namespace {

// Turns a row and column into a line name plus a count of written cells, and later walks that
// count back to wherever the line now stands. A line wholly in history normally goes by its
// number, while a line that reaches the screen gets a pin whose row is looked up at resolve time.
// Resolving tries pins before numbers, so capture must not hand out a number whose live pin stands
// elsewhere. Counting written cells instead of columns keeps a position valid when the line wraps
// differently, and excess records how far into unwritten space it lay.
Unexpected<PositionError> failure(PositionError error) { return Unexpected<PositionError>(error); }

// Where a position lands among the cells l..k of a row: k is the written cell the count reached,
// l the column after the written cell before it; excess places it in the gap between them.
int placeInGap(int l, int k, std::uint16_t excess)
{
    if (excess == 0)
        return k;
    // With l = 3 and k = 7, an excess of 2 gives column 5, while 9 would overrun the gap and is
    // held at column 6, just before the written cell. With no gap (l equal to k) the result is k
    // itself.
    if (l + excess < k)
        return l + excess;
    return l < k ? k - 1 : k;
}

// Has two outcomes: with inPiece set, piece and remaining are meaningful and the caller must
// finish in that piece, which may stand on another row; otherwise location is the final answer.
struct Walk {
    bool inPiece = false;
    std::uint64_t piece = 0;     // pin index of the piece the walk ended in
    std::uint64_t remaining = 0; // written cells of the piece before the position
    CellLocation location;
};

// Pieces are pins whose parent is the line's name, each owning an inclusive column range. The scan
// is linear over the pins and the first match wins.
std::optional<std::uint64_t> pieceAtColumn(const BufferPins& pins, LineID parent, int column)
{
    for (std::uint64_t i = 0; i < pins.pins.size(); ++i) {
        const LinePin& pin = pins.pins[i];
        if (pin.parent == parent && column >= pin.firstColumn && column <= pin.lastColumn)
            return i;
    }
    return std::nullopt;
}

// Counts written cells from the start row over the wrapped rows that follow it until the count
// reaches the target. A pinned start row split into pieces is scanned column by column.
Walk walkToCell(const RowSpace& space, const BufferPins* pins, LineID pinName, int startRow, std::uint64_t target,
                std::uint16_t excess)
{
    // Both the column scan and its cost are limited to lines that really have pieces; callers
    // resolving by number pass null pins.
    const bool scanPieces = pins != nullptr && hasPieces(*pins, pinName);
    std::uint64_t count = 0;
    int row = startRow;
    int l = 0;
    for (;;) {
        const RowSpace::Row cells = space.cellsOf(row);
        l = 0;
        // A piece can own columns beyond what the row now holds, so the pinned row is scanned over
        // the full width rather than up to its extent.
        const int end = scanPieces && row == startRow ? space.columns : cells.extent;
        for (int c = 0; c < end; ++c) {
            if (scanPieces && row == startRow) {
                if (const auto piece = pieceAtColumn(*pins, pinName, c)) {
                    const LinePin& pin = pins->pins[*piece];
                    // The count never exceeds the target here, so the unsigned subtraction cannot
                    // wrap. With target 12, count 5 and a piece of 10 cells, the walk ends in the
                    // piece with 7 cells remaining.
                    if (target - count < pin.cellCount)
                        return Walk{true, *piece, target - count, {}};
                    // The piece is passed over as a whole using its recorded cell count, because
                    // its cells may no longer be on this row.
                    count += pin.cellCount;
                    c = std::max<int>(c, pin.lastColumn);
                    continue;
                }
                if (c >= cells.extent)
                    continue;
            }
            // Unwritten cells take up columns but are not counted, which matches how capture
            // computes the offset.
            if (isUnwrittenCell(cells.cells[c]))
                continue;
            if (count == target) {
                const int column = std::clamp(placeInGap(l, c, excess), 0, space.columns - 1);
                return Walk{false, 0, 0, {row, column}};
            }
            ++count;
            l = c + 1;
        }
        // A target equal to the cells of a wrapped row is not met on that row, so the walk carries
        // on and lands at the start of the next one.
        if (!space.isWrapped(row) || row + 1 >= space.size())
            break;
        ++row;
    }
    // The line ended before the target was met, so the position lies after its last written cell.
    // For a row holding three cells and an excess of 4 this gives column 7, capped at the last
    // column.
    return Walk{false, 0, 0, {row, std::min(space.columns - 1, l + excess)}};
}

// The row a pinned line or piece stands on, or why a position in it cannot be resolved.
Expected<int, PositionError> pinnedRow(const RowSpace& space, const LinePin& pin, const LogicalPosition& position,
                                       RevisionCheck check)
{
    if (pin.state == PinState::forgotten)
        return failure(PositionError::unavailable);
    // The revision is compared before the row is looked up, so under an exact check a rewritten
    // line reports revised even if its row has also left history.
    if (check == RevisionCheck::exact && pin.revision != position.revision)
        return failure(PositionError::revised);
    if (pin.row < space.oldestIndex)
        return failure(PositionError::gone);
    const std::optional<int> row = space.rowOfIndex(pin.row);
    if (!row)
        return failure(PositionError::unavailable);
    return *row;
}

// Repeats the cell walk inside one piece, on the piece's own row and against its own state and
// revision. Columns outside the piece belong to other content and are never returned.
LocationResult resolveInPiece(const RowSpace& space, const LinePin& piece, const LogicalPosition& position,
                              RevisionCheck check, std::uint64_t remaining)
{
    const Expected<int, PositionError> row = pinnedRow(space, piece, position, check);
    if (!row)
        return failure(row.error());
    const RowSpace::Row cells = space.cellsOf(*row);
    const int last = std::min<int>(piece.lastColumn, space.columns - 1);
    std::uint64_t count = 0;
    int l = piece.firstColumn;
    for (int c = piece.firstColumn; c <= last && c < cells.extent; ++c) {
        if (isUnwrittenCell(cells.cells[c]))
            continue;
        if (count == remaining)
            return CellLocation{*row, std::min(placeInGap(l, c, position.excess), last)};
        ++count;
        l = c + 1;
    }
    // Fewer written cells were found than the piece should hold, so the position falls just after
    // the last one, still within the piece.
    return CellLocation{*row, std::min(l, last)};
}

} // namespace

Buffer activeBuffer(const Model& terminal)
{
    return terminal.activeMode() == ScreenMode::alternate ? Buffer::alternate : Buffer::primary;
}

bool hasActivePins(const Model& terminal)
{
    return terminal.lineIdentity && !terminal.lineIdentity->pinsOf(activeBuffer(terminal)).pins.empty();
}

// The row counts from the oldest history row, not from the top of the screen. The offset covers
// the whole logical line, so rows wrapped before this one are added first.
PositionResult capturePosition(const Model& terminal, int row, int column, std::uint16_t tag)
{
    const Buffer buffer = activeBuffer(terminal);
    const RowSpace space = makeRowSpace(terminal, buffer);
    if (!space.grid || space.screenRows == 0 || space.grid->columnCount == 0 || !space.contains(row))
        return failure(PositionError::unavailable);

    const int first = space.firstRowOfLineAt(row);
    if (first == 0 && space.frontContinues())
        return failure(PositionError::gone); // the line began in evicted history

    std::uint64_t offset = 0;
    for (int r = first; r < row; ++r) {
        const RowSpace::Row cells = space.cellsOf(r);
        offset += writtenCells(cells, 0, cells.extent);
    }
    const RowSpace::Row cells = space.cellsOf(row);
    column = std::clamp(column, 0, space.columns - 1);
    // A continuation cell belongs to the wide character on its left, so the position moves back to
    // that character's first cell: column 5 of a character at 4 and 5 becomes 4.
    while (column > 0 && column < cells.length
           && cells.cells[column].pen.flags.contains(VT::Attribute::multicellContinuation))
        --column;
    offset += writtenCells(cells, 0, column);

    std::uint16_t excess = 0;
    const bool onUnwritten = column < cells.extent && isUnwrittenCell(cells.cells[column]);
    // Past the text of a wrapped row no excess is kept, since the line goes on below. Otherwise l
    // backs up to the end of the written text: with two written cells and column 5, offset is 2
    // and excess is 3.
    if (onUnwritten || (column >= cells.extent && !space.isWrapped(row))) {
        int l = std::min(column, cells.extent);
        while (l > 0 && isUnwrittenCell(cells.cells[l - 1]))
            --l;
        excess = static_cast<std::uint16_t>(std::min(column - l, 0xFFFF));
    }
    // The offset is summed in 64 bits but stored in 32, so a longer line is refused rather than
    // truncated.
    if (offset > UINT32_MAX)
        return failure(PositionError::unavailable);
    LineIdentity* identity = ensureIdentity(terminal);
    if (!identity)
        return failure(PositionError::unavailable);

    const auto offset32 = static_cast<std::uint32_t>(offset);
    // The line's last row is tested too, because a line that starts in history and runs onto the
    // screen can still change and needs a pin.
    if (space.isHistoryRow(row) && space.isHistoryRow(space.lastRowOfLineAt(row))) {
        // Wholly in history: named by its number, no pin needed.
        const std::optional<std::uint64_t> number = space.lineNumberAt(first);
        if (!number || *number < identity->nameFloor)
            return failure(PositionError::gone);
        const LineID name = nameOfNumber(*identity, *number);
        const std::optional<std::uint64_t> held = findPin(identity->primaryPins, name);
        const LinePin* pin = held ? &identity->primaryPins.pins[*held] : nullptr;
        // A live pin under this name would win at resolve time. The plain number is therefore
        // usable only if that pin is at this line's first row with no start offset; otherwise the
        // line is pinned below.
        if (!pin || pin->state == PinState::forgotten || (pin->row == space.rowIndex(first) && pin->startOffset == 0)) {
            noteNameHandedOut(*identity, name);
            return LogicalPosition{name, offset32, 0, tag, excess, Buffer::primary};
        }
    }
    const std::optional<std::uint64_t> index = pinLine(terminal, buffer, space.rowIndex(first));
    if (!index)
        return failure(PositionError::unavailable);
    const LinePin& pin = identity->pinsOf(buffer).pins[*index];
    return LogicalPosition{pin.name, offset32, pin.revision, tag, excess, buffer};
}

// Names a history line by number without checking that it exists; a missing line shows up when the
// position is resolved. If a live pin of the same name stands on another row, the line is pinned
// and named by that pin instead.
PositionResult historyPosition(const Model& terminal, std::uint64_t lineNumber, std::uint32_t offset)
{
    LineIdentity* identity = ensureIdentity(terminal);
    if (!identity)
        return failure(PositionError::unavailable);
    const LineID name = nameOfNumber(*identity, lineNumber);
    noteNameHandedOut(*identity, name);
    if (!identity->primaryPins.pins.empty() && terminal.lineStore) {
        const LineStore& store = *terminal.lineStore;
        if (const auto line = store.logicalLine(lineNumber)) {
            const std::uint64_t firstIndex = store.oldestIndex() + static_cast<std::uint64_t>(line->first);
            const auto held = findPin(identity->primaryPins, name);
            if (held && identity->primaryPins.pins[*held].state != PinState::forgotten
                && identity->primaryPins.pins[*held].row != firstIndex) {
                const std::optional<std::uint64_t> index = pinLine(terminal, Buffer::primary, firstIndex);
                if (!index)
                    return failure(PositionError::unavailable);
                const LinePin& pin = identity->primaryPins.pins[*index];
                return LogicalPosition{pin.name, offset, pin.revision, 0, 0, Buffer::primary};
            }
        }
    }
    return LogicalPosition{name, offset, 0, 0, 0, Buffer::primary};
}

LocationResult resolvePosition(const Model& terminal, const LogicalPosition& position, RevisionCheck check)
{
    if (position.buffer != activeBuffer(terminal))
        return failure(PositionError::otherBuffer);
    const RowSpace space = makeRowSpace(terminal, position.buffer);
    if (!space.grid)
        return failure(PositionError::unavailable);
    const LineIdentity* identity = terminal.lineIdentity.get();

    if (identity) {
        const BufferPins& pins = identity->pinsOf(position.buffer);
        if (const auto held = findPin(pins, position.line)) {
            const LinePin& pin = pins.pins[*held];
            // A piece is reached through its parent line, never by its own name.
            if (pin.parent != 0)
                return failure(PositionError::unavailable);
            const Expected<int, PositionError> row = pinnedRow(space, pin, position, check);
            if (!row)
                return failure(row.error());
            // The walk starts at the pinned row's first cell, so the start offset is added to the
            // position's own: 10 and 5 give target 15. Widening first keeps the sum from wrapping.
            const Walk walk = walkToCell(space, &pins, pin.name, *row,
                                         std::uint64_t(pin.startOffset) + position.offset, position.excess);
            if (walk.inPiece)
                return resolveInPiece(space, pins.pins[walk.piece], position, check, walk.remaining);
            return walk.location;
        }
    }

    // From here on the name must translate to a history line number, which neither
    // alternate-buffer lines nor anonymous names have.
    if (position.buffer == Buffer::alternate || (position.line & anonymousNameBit))
        return failure(PositionError::unavailable);
    // Positions named by number are captured with revision 0, so a nonzero one came from a pin
    // that is no longer there to compare with.
    if (check == RevisionCheck::exact && position.revision != 0)
        return failure(PositionError::revised);
    std::uint64_t number = position.line;
    if (identity) {
        switch (nameGapOf(*identity, position.line)) {
        case NameGap::belowFloor:
            return failure(PositionError::gone);
        case NameGap::betweenSegments:
            return failure(PositionError::unavailable);
        case NameGap::none:
            // Dereferencing relies on the gap check having ruled out names without a number.
            number = *numberOfName(*identity, position.line);
            break;
        }
    }
    if (number < terminal.lineNumberBase || (space.store && number < space.store->frontLineNumber()))
        return failure(PositionError::gone);
    const std::uint64_t next = space.screenBaseNumber();
    if (number > next)
        return failure(PositionError::unavailable);
    const std::optional<int> first = space.firstRowOfLine(number);
    // Numbers below the screen's base number belonged to history and have left it, whereas the
    // base number itself was never lost.
    if (!first)
        return failure(number < next ? PositionError::gone : PositionError::unavailable);
    // The row found continues a line whose beginning was evicted, so offsets counted from it would
    // be wrong.
    if (!space.startsLine(*first))
        return failure(PositionError::gone);
    if (!space.isHistoryRow(*first))
        return failure(PositionError::unavailable);
    return walkToCell(space, nullptr, 0, *first, position.offset, position.excess).location;
}

// A pinned name takes its number from the row where the pin stands now, so it follows renumbering.
// Unpinned names go through the name mapping, or equal the number when no identity exists yet.
std::optional<std::uint64_t> lineNumberOf(const Model& terminal, LineID name)
{
    const LineIdentity* identity = terminal.lineIdentity.get();
    if (identity) {
        if (const auto held = findPin(identity->primaryPins, name)) {
            const LinePin& pin = identity->primaryPins.pins[*held];
            const RowSpace space = makeRowSpace(terminal, Buffer::primary);
            const std::optional<int> row = space.rowOfIndex(pin.row);
            if (pin.state == PinState::forgotten || !row || !space.startsLine(*row))
                return std::nullopt;
            return space.lineNumberAt(*row);
        }
    }
    if (name & anonymousNameBit)
        return std::nullopt;
    if (!identity)
        return name;
    return numberOfName(*identity, name);
}

PositionResult captureAlternateRow(const Model& terminal, int row)
{
    if (activeBuffer(terminal) != Buffer::alternate)
        return failure(PositionError::otherBuffer);
    const RowSpace space = makeRowSpace(terminal, Buffer::alternate);
    if (!space.grid || row < 0 || row >= space.screenRows)
        return failure(PositionError::unavailable);
    // In the alternate buffer the row index is the screen row itself, so no conversion is needed.
    const std::optional<std::uint64_t> index = pinLine(terminal, Buffer::alternate, static_cast<std::uint64_t>(row));
    if (!index)
        return failure(PositionError::unavailable);
    const LinePin& pin = terminal.lineIdentity->alternatePins.pins[*index];
    return LogicalPosition{pin.name, 0, pin.revision, 0, 0, Buffer::alternate};
}

Expected<int, PositionError> resolveAlternateRow(const Model& terminal, const LogicalPosition& position, int column)
{
    if (activeBuffer(terminal) != Buffer::alternate)
        return failure(PositionError::otherBuffer);
    const LineIdentity* identity = terminal.lineIdentity.get();
    if (!identity || position.buffer != Buffer::alternate)
        return failure(PositionError::unavailable);
    const BufferPins& pins = identity->alternatePins;
    const std::optional<std::uint64_t> held = findPin(pins, position.line);
    if (!held || pins.pins[*held].parent != 0)
        return failure(PositionError::unavailable);
    // Pieces of one line can stand on different rows, so the column decides which pin answers; a
    // column outside every piece uses the line's own pin. The revision is not compared.
    const std::optional<std::uint64_t> piece = pieceAtColumn(pins, position.line, column);
    const LinePin& pin = pins.pins[piece ? *piece : *held];
    // Without a grid the row count is 0, which makes the bounds test below reject every pin.
    const int rows = terminal.grid ? terminal.grid->rowCount : 0;
    if (pin.state == PinState::forgotten || pin.row >= static_cast<std::uint64_t>(rows))
        return failure(PositionError::unavailable);
    return static_cast<int>(pin.row);
}

} // namespace Halcyrune::Screen
