/*
 * Joins the history and screen rows of one buffer into a single run, and translates between rows,
 * row indices, line numbers and line names. makeRowSpace copies row counts and raw pointers, so a
 * RowSpace has to be built again once history or grid changes. The line queries rest on the
 * wrapped flag: a wrapped row runs on into the next one. Names are numbers shifted by sorted
 * segments of offsets in the LineIdentity, which also holds the pins for each buffer. Adding to a
 * full pin list first collects, which can shift pin indices.
 */
#include "screen/RowSpace.h"

#include <algorithm>
#include <new>

#include "screen/Model.h"

namespace Halcyrune::Screen {

// ---- row space -----------------------------------------------------------------------------

RowSpace makeRowSpace(const Model& terminal, Buffer buffer)
{
    RowSpace space;
    space.grid = terminal.grid && terminal.grid->hasStorage() ? terminal.grid.get() : nullptr;
    space.buffer = buffer;
    space.screenRows = space.grid ? space.grid->rowCount : 0;
    space.columns = std::max(1, space.grid ? space.grid->columnCount : terminal.columns);
    space.lineNumberBase = terminal.lineNumberBase;
    // A buffer other than the primary gets no store: historyRows and oldestIndex stay 0, so its
    // row indices equal its row numbers.
    if (buffer == Buffer::primary && terminal.lineStore) {
        space.store = terminal.lineStore.get();
        space.historyRows = space.store->count;
        space.oldestIndex = space.store->oldestIndex();
    }
    return space;
}

std::optional<int> RowSpace::rowOfIndex(std::uint64_t index) const
{
    // Testing the lower bound first keeps the unsigned subtraction from wrapping. With oldestIndex
    // 100 and 30 rows, index 129 gives row 29 and 130 gives nothing.
    if (index < oldestIndex || index - oldestIndex >= static_cast<std::uint64_t>(size()))
        return std::nullopt;
    return static_cast<int>(index - oldestIndex);
}

RowSpace::Row RowSpace::cellsOf(int row) const
{
    Row result;
    if (!contains(row))
        return result;
    if (isHistoryRow(row)) {
        const ScrollLine* line = store->at(row);
        if (line == nullptr || line->cells == nullptr)
            return result;
        result.cells = line->cells;
        result.length = line->length;
        result.extent = writtenLength(*line);
        return result;
    }
    const ScreenMode screen = buffer;
    const int screenRow = row - historyRows;
    const std::span<const Cell> cells = grid->rowCells(screen, screenRow);
    result.cells = cells.data();
    result.length = static_cast<int>(cells.size());
    // The content width is only a starting bound. A width of 10 over 8 cells starts at 8, and if
    // cells 6 and 7 are unwritten the extent becomes 6.
    int extent = std::min(grid->rowContentWidth(screen, screenRow), result.length);
    while (extent > 0 && isUnwrittenCell(result.cells[extent - 1]))
        --extent;
    result.extent = extent;
    return result;
}

std::uint64_t writtenCells(const RowSpace::Row& row, int from, int to)
{
    std::uint64_t n = 0;
    for (int c = std::max(from, 0); c < std::min(to, row.extent); ++c)
        n += isUnwrittenCell(row.cells[c]) ? 0 : 1;
    return n;
}

bool RowSpace::isWrapped(int row) const
{
    if (!contains(row))
        return false;
    if (isHistoryRow(row))
        return store->slotAt(row).wrapped != 0;
    const int s = static_cast<int>(buffer);
    const int screenRow = row - historyRows;
    if (!grid->rowStates[s] || screenRow >= grid->rowCount)
        return false;
    return (grid->rowStateAt(s, screenRow).meta.flags & RowFlag::wrapped) != 0;
}

bool RowSpace::frontContinues() const
{
    return store != nullptr && store->frontContinues == LineStore::LineContinuity::continues;
}

bool RowSpace::startsLine(int row) const
{
    // Row 0 has no row above to ask, so the store's record of its front decides; without a store,
    // row 0 starts a line.
    if (row == 0)
        return !frontContinues();
    return !isWrapped(row - 1);
}

// This is the number of the line on the first screen row, even when that line began in history: an
// open line still goes by nextNumber until it is complete.
std::uint64_t RowSpace::screenBaseNumber() const { return store ? store->nextNumber : lineNumberBase; }

std::optional<std::uint64_t> RowSpace::lineNumberAt(int row) const
{
    if (!contains(row))
        return std::nullopt;
    if (isHistoryRow(row))
        return store->lineNumberAt(row);
    std::uint64_t number = screenBaseNumber();
    for (int r = historyRows; r < row; ++r)
        number += isWrapped(r) ? 0 : 1;
    return number;
}

int RowSpace::firstRowOfLineAt(int row) const
{
    while (row > 0 && isWrapped(row - 1))
        --row;
    return row;
}

int RowSpace::lastRowOfLineAt(int row) const
{
    while (row + 1 < size() && isWrapped(row))
        ++row;
    return row;
}

int RowSpace::openLineFirstRow() const
{
    // An open line begins in history and runs onto the screen, so the last history row is wrapped.
    // The -1 matches no row when passed to screenExtentOf.
    if (store == nullptr || historyRows == 0 || !isWrapped(historyRows - 1))
        return -1;
    return firstRowOfLineAt(historyRows - 1);
}

std::optional<int> RowSpace::firstRowOfLine(std::uint64_t number) const
{
    if (number < lineNumberBase || (store && number < store->frontLineNumber()))
        return std::nullopt;
    if (store && number < store->nextNumber) {
        const auto line = store->logicalLine(number);
        return line ? std::optional<int>(line->first) : std::nullopt;
    }
    if (store && number == store->nextNumber) {
        if (const auto open = store->openLine())
            return open->first;
    }
    std::uint64_t current = screenBaseNumber();
    for (int r = historyRows; r < size(); ++r) {
        if (r > historyRows && !isWrapped(r - 1))
            ++current;
        if (current > number)
            break;
        // The startsLine test matters on the first screen row: if it continues a line from above,
        // it has the right number but is not that line's first row.
        if (current == number && startsLine(r))
            return r;
    }
    return std::nullopt;
}

ScreenLineEnds RowSpace::screenLineEnds() const
{
    ScreenLineEnds ends;
    ends.rows = screenRows <= ScreenLineEnds::capacity ? screenRows : 0;
    // Going bottom up, a wrapped row copies the answer just stored below it: with rows 3 and 4
    // wrapped and 5 not, all three get 5. The bottom row ends itself, which keeps row + 1 inside
    // the array.
    for (int row = ends.rows - 1; row >= 0; --row) {
        const bool continues = row + 1 < screenRows && isWrapped(screenRowIndex(row));
        ends.end[std::size_t(row)] = continues ? ends.end[std::size_t(row) + 1] : static_cast<std::int16_t>(row);
    }
    return ends;
}

std::optional<std::pair<int, int>> RowSpace::screenExtentOf(const LinePin& pin, int openLineFirst,
                                                            const ScreenLineEnds* ends) const
{
    const std::optional<int> row = rowOfIndex(pin.row);
    if (!row || screenRows == 0)
        return std::nullopt;
    int start;
    // A history pin reaches the screen only through the open line, so openLineFirst must come from
    // openLineFirstRow on the same row space; other history pins have no extent here.
    if (!isHistoryRow(*row))
        start = *row - historyRows;
    else if (*row == openLineFirst)
        start = -1;
    else
        return std::nullopt;
    if (pin.parent != 0)
        return std::pair{start, start};
    int end = std::max(start, 0);
    if (ends && end < ends->rows)
        return std::pair{start, int(ends->end[std::size_t(end)])};
    while (end + 1 < screenRows && isWrapped(screenRowIndex(end)))
        ++end;
    return std::pair{start, end};
}

// ---- naming --------------------------------------------------------------------------------

namespace {

// The segment with the greatest start not above the number, the first when none.
const NameSegment& segmentForNumber(const LineIdentity& identity, std::uint64_t number)
{
    const auto& segments = identity.segments;
    // Finds the first segment after index 0 that starts above the number, then steps back one. The
    // list must be non-empty and in rising order. Starts 0, 10 and 20 with number 15 end at low 2,
    // giving the segment at 10.
    std::uint64_t low = 1, high = segments.size();
    while (low < high) {
        const std::uint64_t mid = low + (high - low) / 2;
        if (segments[mid].start <= number)
            low = mid + 1;
        else
            high = mid;
    }
    return segments[low - 1];
}

std::uint64_t firstNameOf(const NameSegment& segment)
{
    return segment.start + static_cast<std::uint64_t>(segment.offset);
}

// The segment whose first name is the greatest not above the name; the caller has checked that
// the first segment's is.
std::uint64_t segmentForName(const FallibleVector<NameSegment>& segments, LineID name)
{
    // Index 0 is never tested, and first names must rise from segment to segment.
    std::uint64_t low = 1, high = segments.size();
    while (low < high) {
        const std::uint64_t mid = low + (high - low) / 2;
        if (firstNameOf(segments[mid]) <= name)
            low = mid + 1;
        else
            high = mid;
    }
    return low - 1;
}

} // namespace

LineID nameOfNumber(const LineIdentity& identity, std::uint64_t number)
{
    if (identity.segments.empty())
        return number & ~anonymousNameBit;
    const NameSegment& segment = segmentForNumber(identity, number);
    // A negative offset larger than the number would wrap to a huge name, so 0 is returned: offset
    // -5 and number 4 give 0. Adding 1 before negating avoids signed overflow at the minimum.
    if (segment.offset < 0 && number < static_cast<std::uint64_t>(-(segment.offset + 1)) + 1)
        return 0;
    return number + static_cast<std::uint64_t>(segment.offset);
}

NameGap nameGapOf(const LineIdentity& identity, LineID name)
{
    const auto& segments = identity.segments;
    if (segments.empty())
        return name < identity.nameFloor ? NameGap::belowFloor : NameGap::none;
    if (name < firstNameOf(segments[0]))
        return NameGap::belowFloor;
    const std::uint64_t index = segmentForName(segments, name);
    const std::uint64_t number = name - static_cast<std::uint64_t>(segments[index].offset);
    // A jump in offsets leaves names that no number has. With segments {0, 0} and {10, 5}, numbers
    // 9 and 10 are named 9 and 15; name 12 falls in the first segment, works back to 12, and is
    // past start 10.
    if (index + 1 < segments.size() && number >= segments[index + 1].start)
        return NameGap::betweenSegments;
    if (number < identity.nameFloor)
        return NameGap::belowFloor;
    return NameGap::none;
}

std::optional<std::uint64_t> numberOfName(const LineIdentity& identity, LineID name)
{
    // This also settles the condition segmentForName sets, that the name is not below the first
    // segment's.
    if (nameGapOf(identity, name) != NameGap::none)
        return std::nullopt;
    if (identity.segments.empty())
        return name;
    return name - static_cast<std::uint64_t>(identity.segments[segmentForName(identity.segments, name)].offset);
}

void noteNameHandedOut(LineIdentity& identity, LineID name)
{
    if (name + 1 > identity.nextName)
        identity.nextName = name + 1;
}

LineIdentity* ensureIdentity(const Model& terminal)
{
    // Created on first use, even through a const Model. A failed allocation returns null instead
    // of throwing, so callers must test the result.
    if (!terminal.lineIdentity)
        terminal.lineIdentity.reset(new (std::nothrow) LineIdentity);
    return terminal.lineIdentity.get();
}

bool ensureSegments(LineIdentity& identity)
{
    if (!identity.segments.empty())
        return true;
    if (!identity.segments.tryReserve(4))
        return false;
    return identity.segments.tryPushBack(NameSegment{0, 0}).has_value();
}

// ---- pins ----------------------------------------------------------------------------------

std::optional<std::uint64_t> findPin(const BufferPins& pins, LineID name)
{
    for (std::uint64_t i = 0; i < pins.pins.size(); ++i) {
        if (pins.pins[i].name == name)
            return i;
    }
    return std::nullopt;
}

bool hasPieces(const BufferPins& pins, LineID name)
{
    for (const LinePin& pin : pins.pins) {
        if (pin.parent == name)
            return true;
    }
    return false;
}

void stampPin(BufferPins& pins, LinePin& pin)
{
    pin.revision = pins.revisionCounter;
    // The counter wraps to 1, not 0, because collectPins takes revision 0 as a condition for
    // dropping a carried pin as redundant.
    pins.revisionCounter = pins.revisionCounter == UINT32_MAX ? 1 : pins.revisionCounter + 1;
}

namespace {

// Drops forgotten pins, pins outside the row space, pieces of gone parents and carried pins the
// numbered name finds anyway; then, if still full, the earliest carried pin, or failing that the
// oldest plain pin in history, with its pieces.
// False when nothing could be made room for.
bool collectPins(const Model& terminal, const LineIdentity& identity, BufferPins& pins, Buffer buffer)
{
    const RowSpace space = makeRowSpace(terminal, buffer);
    const std::uint64_t considered = std::min<std::uint64_t>(pins.pins.size(), LineIdentity::pinLimit);
    auto plainSurvives = [&](const LinePin& pin) {
        const std::optional<int> row = space.rowOfIndex(pin.row);
        if (pin.state == PinState::forgotten || !row)
            return false;
        // Such a pin is redundant: its line starts in history and its number already yields the
        // same name, so numberOfName can find it without a pin.
        if (pin.state == PinState::carried && pin.revision == 0 && space.isHistoryRow(*row) && space.startsLine(*row)) {
            const std::optional<std::uint64_t> number = space.lineNumberAt(*row);
            if (number && nameOfNumber(identity, *number) == pin.name)
                return false;
        }
        return true;
    };
    // Plain pins first, so that pieces see whether their parent stays.
    FallibleVector<std::uint8_t> keep;
    if (!keep.tryResize(pins.pins.size()))
        return false;
    for (std::uint64_t i = 0; i < pins.pins.size(); ++i)
        keep[i] = i >= considered || (pins.pins[i].parent == 0 && plainSurvives(pins.pins[i]));
    for (std::uint64_t i = 0; i < considered; ++i) {
        const LinePin& piece = pins.pins[i];
        if (piece.parent == 0)
            continue;
        const std::optional<std::uint64_t> parent = findPin(pins, piece.parent);
        // Parents past the considered range were kept without a check, so their state and row are
        // tested here as well.
        keep[i] = parent && keep[*parent] && pins.pins[*parent].state != PinState::forgotten
                  && space.rowOfIndex(pins.pins[*parent].row).has_value();
    }
    // Compacts in place and in order; kept never passes i, so no pin is overwritten before it is
    // read. Indices found earlier become stale.
    std::uint64_t kept = 0;
    for (std::uint64_t i = 0; i < pins.pins.size(); ++i) {
        if (keep[i])
            pins.pins[kept++] = pins.pins[i];
    }
    while (pins.pins.size() > kept)
        pins.pins.pop_back();
    if (pins.pins.size() < LineIdentity::pinLimit)
        return true;

    if (buffer != Buffer::primary)
        return false;
    // The earliest carried pin goes first: every reflow that moves lines between history and screen
    // carries their old names again, so carried pins pile up (several for one line), while a live pin
    // was asked for by someone holding its position.
    std::optional<std::uint64_t> oldest;
    for (std::uint64_t i = 0; i < pins.pins.size() && !oldest; ++i) {
        if (pins.pins[i].parent == 0 && pins.pins[i].state == PinState::carried)
            oldest = i;
    }
    const bool carriedFound = oldest.has_value();
    for (std::uint64_t i = 0; i < pins.pins.size() && !carriedFound; ++i) {
        const LinePin& pin = pins.pins[i];
        const std::optional<int> row = space.rowOfIndex(pin.row);
        // Row indices grow towards the screen, so the smallest is the oldest. Plain pins on the
        // screen are passed over; if no others exist, collection fails.
        if (pin.parent == 0 && row && space.isHistoryRow(*row) && (!oldest || pin.row < pins.pins[*oldest].row))
            oldest = i;
    }
    if (!oldest)
        return false;
    const LineID name = pins.pins[*oldest].name;
    kept = 0;
    for (std::uint64_t i = 0; i < pins.pins.size(); ++i) {
        if (pins.pins[i].name != name && pins.pins[i].parent != name)
            pins.pins[kept++] = pins.pins[i];
    }
    while (pins.pins.size() > kept)
        pins.pins.pop_back();
    return true;
}

} // namespace

std::optional<std::uint64_t> addPin(const Model& terminal, Buffer buffer, const LinePin& pin)
{
    LineIdentity* identity = terminal.lineIdentity.get();
    if (!identity)
        return std::nullopt;
    BufferPins& pins = identity->pinsOf(buffer);
    // Collection runs only at the limit, and if it frees nothing the new pin is refused and the
    // caller gets no index.
    if (pins.pins.size() >= LineIdentity::pinLimit && !collectPins(terminal, *identity, pins, buffer))
        return std::nullopt;
    if (!pins.pins.tryPushBack(pin))
        return std::nullopt;
    return pins.pins.size() - 1;
}

std::optional<std::uint64_t> pinLine(const Model& terminal, Buffer buffer, std::uint64_t rowIndex)
{
    LineIdentity* identity = ensureIdentity(terminal);
    if (!identity)
        return std::nullopt;
    BufferPins& pins = identity->pinsOf(buffer);
    for (std::uint64_t i = 0; i < pins.pins.size(); ++i) {
        const LinePin& pin = pins.pins[i];
        // An existing pin is reused only when it has no parent, no start offset and no pieces, so
        // asking twice for an undivided row gives the same name.
        if (pin.state != PinState::forgotten && pin.row == rowIndex && pin.parent == 0 && pin.startOffset == 0
            && !hasPieces(pins, pin.name))
            return i;
    }
    LinePin pin;
    pin.name = pins.nextAnonymous | anonymousNameBit;
    pin.row = rowIndex;
    const std::optional<std::uint64_t> added = addPin(terminal, buffer, pin);
    // The counter moves on only after the pin is in, so a failed add uses up no name.
    if (added)
        ++pins.nextAnonymous;
    return added;
}

void carryLine(const Model& terminal, std::uint64_t number, std::uint64_t rowIndex)
{
    LineIdentity* identity = terminal.lineIdentity.get();
    if (!identity || number < identity->nameFloor)
        return;
    const LineID name = nameOfNumber(*identity, number);
    // Recorded before the duplicate check, so nextName passes this name even if no pin is added.
    noteNameHandedOut(*identity, name);
    if (findPin(identity->primaryPins, name))
        return;
    LinePin pin;
    pin.name = name;
    pin.row = rowIndex;
    pin.state = PinState::carried;
    addPin(terminal, Buffer::primary, pin);
}

} // namespace Halcyrune::Screen
