/*
 * Keeps saved positions and line names true while rows move, change or get new numbers. A pin
 * holds an absolute row, and each kind of row change moves it, stamps it as changed or marks it
 * forgotten. Numbered lines get their names through segments that map a range of numbers to names
 * by an offset; when numbers may be used again, a fresh segment starts above the names already
 * used. Names that must outlive their number are carried onto pins before that segment is made. A
 * reflow is bracketed by a begin and a finish call.
 */
#include "screen/PositionMaintenance.h"

#include <algorithm>

#include "screen/Model.h"
#include "screen/RowSpace.h"

namespace Halcyrune::Screen {

namespace {

// Both ranges include their ends, so 3..5 and 5..8 overlap.
bool overlaps(int from, int to, int top, int bottom) { return from <= bottom && to >= top; }

// The number the next line entering history will get; without a store, numbering stands at the
// base.
std::uint64_t nextLineNumber(const Model& terminal)
{
    return terminal.lineStore ? terminal.lineStore->nextNumber : terminal.lineNumberBase;
}

// The lowest name that no numbered line can have had: above every name handed out, above the
// names of every number used so far.
std::uint64_t freshNameFloor(const Model& terminal, const LineIdentity& identity)
{
    const std::uint64_t b = nextLineNumber(terminal);
    // Starting from at least 1 keeps 0 from being given out as a fresh name.
    std::uint64_t floor = std::max<std::uint64_t>(identity.nextName, 1);
    const std::uint64_t highest = std::max(b, terminal.lineStore ? terminal.lineStore->highestNumber : 0);
    const std::uint64_t firstStart = identity.segments.empty() ? 0 : identity.segments[0].start;
    // A number below the floor or before the first segment has no name to derive, so it is left
    // out of the maximum.
    if (highest >= identity.nameFloor && highest >= firstStart)
        floor = std::max(floor, nameOfNumber(identity, highest) + 1);
    // The last number before the next one can lie in another segment than the highest, with a
    // larger offset, so its name is checked as well.
    if (b > 0 && b - 1 >= identity.nameFloor)
        floor = std::max(floor, nameOfNumber(identity, b - 1) + 1);
    return floor;
}

// The pin stays in its list, so the indexes of the other pins hold; the reflow relies on this to
// match places with pins.
void forgetPin(LinePin& pin) { pin.state = PinState::forgotten; }

// Stamps every pin of the buffer whose on-screen rows meet top..bottom.
void stampRowsOf(Model& terminal, Buffer buffer, int top, int bottom)
{
    LineIdentity* identity = terminal.lineIdentity.get();
    if (!identity || !terminal.grid)
        return;
    const RowSpace space = makeRowSpace(terminal, buffer);
    const int openFirst = space.openLineFirstRow();
    const ScreenLineEnds ends = space.screenLineEnds();
    BufferPins& pins = identity->pinsOf(buffer);
    for (LinePin& pin : pins.pins) {
        if (pin.state == PinState::forgotten)
            continue;
        const auto extent = space.screenExtentOf(pin, openFirst, &ends);
        // A line that begins in history has a negative first row; clamping it to 0 compares just
        // the part on the screen.
        if (extent && overlaps(std::max(extent->first, 0), extent->second, top, bottom))
            stampPin(pins, pin);
    }
}

} // namespace

// ---- row changes ---------------------------------------------------------------------------

void notePositionsShiftedInPlace(Model& terminal, int top, int bottom, int n)
{
    // Rows top..bottom have moved up by n, or down when n is negative. With rows 5..10 and n = 2,
    // a pin on row 8 goes to 6, while one on row 6 would land on 4, outside the region, and is
    // forgotten.
    LineIdentity* identity = terminal.lineIdentity.get();
    if (!identity || !terminal.grid || bottom < top || n == 0)
        return;
    const Buffer buffer = activeBuffer(terminal);
    const RowSpace space = makeRowSpace(terminal, buffer);
    const int openFirst = space.openLineFirstRow();
    const ScreenLineEnds ends = space.screenLineEnds();
    BufferPins& pins = identity->pinsOf(buffer);
    bool carriedMet = false;
    for (LinePin& pin : pins.pins) {
        if (pin.state == PinState::forgotten)
            continue;
        const auto extent = space.screenExtentOf(pin, openFirst, &ends);
        if (!extent)
            continue;
        // Noted before the region is tested, so a carried pin outside the shifted rows counts too.
        carriedMet = carriedMet || pin.state == PinState::carried;
        const auto [start, end] = *extent;
        // A line starting outside the region keeps its row, but is stamped when some of its rows
        // lie inside: a line on rows 3..6 is changed by a shift of 5..10.
        if (start < top || start > bottom) {
            if (overlaps(std::max(start, 0), end, top, bottom))
                stampPin(pins, pin);
            continue;
        }
        const int moved = start - n;
        if (moved < top || moved > bottom) {
            forgetPin(pin);
            continue;
        }
        pin.row = space.rowIndex(space.screenRowIndex(moved));
        // The line reached below the region, so its head moved away from its tail.
        if (end > bottom)
            stampPin(pins, pin);
    }
    // Segments name lines by their history number, which concerns the primary buffer alone.
    if (buffer == Buffer::primary && carriedMet)
        startFreshLineNames(terminal);
}

// Shifts just the columns left..right of rows top..bottom, so a line cannot simply move with its
// row. The moving columns of a one-row line become a piece, a pin of its own that names the line
// as its parent and records its columns. Where that is not possible, the line is stamped as
// changed.
void notePositionsShiftedInBand(Model& terminal, int top, int bottom, int left, int right, int n)
{
    LineIdentity* identity = terminal.lineIdentity.get();
    if (!identity || !terminal.grid || right < left || bottom < top || n == 0)
        return;
    const Buffer buffer = activeBuffer(terminal);
    const RowSpace space = makeRowSpace(terminal, buffer);
    const int openFirst = space.openLineFirstRow();
    const ScreenLineEnds ends = space.screenLineEnds();
    BufferPins& pins = identity->pinsOf(buffer);
    FallibleVector<LinePin> newPieces;
    // The loop holds references into the pin list, so new pieces wait in a list of their own until
    // it is done.
    const std::uint64_t pinCount = pins.pins.size();
    for (std::uint64_t i = 0; i < pinCount; ++i) {
        LinePin& pin = pins.pins[i];
        if (pin.state == PinState::forgotten)
            continue;
        const auto extent = space.screenExtentOf(pin, openFirst, &ends);
        if (!extent || !overlaps(std::max(extent->first, 0), extent->second, top, bottom))
            continue;
        const auto [start, end] = *extent;
        if (pin.parent != 0) {
            if (!overlaps(pin.firstColumn, pin.lastColumn, left, right))
                continue;
            // A piece wholly inside the band travels with it, and one that is cut by an edge is
            // stamped. For a piece on columns 10..20, a band of 5..30 moves it and a band of
            // 15..30 stamps it.
            if (pin.firstColumn >= left && pin.lastColumn <= right) {
                const int moved = start - n;
                if (moved < top || moved > bottom)
                    forgetPin(pin);
                else
                    pin.row = space.rowIndex(space.screenRowIndex(moved));
            } else {
                stampPin(pins, pin);
            }
            continue;
        }
        // A line that begins in history, covers several rows or is pinned past its start cannot be
        // split into pieces.
        if (start < 0 || start != end || pin.startOffset != 0 || !space.startsLine(space.screenRowIndex(start))) {
            stampPin(pins, pin);
            continue;
        }
        // A one-row line: the band's columns become a piece that moves, the rest stays.
        bool meetingPiece = false, exactPiece = false;
        // A piece that already meets the band rules out a second one over the same columns. If its
        // columns are not exactly the band's, the line itself is stamped.
        for (const LinePin& piece : pins.pins) {
            if (piece.parent != pin.name || !overlaps(piece.firstColumn, piece.lastColumn, left, right))
                continue;
            meetingPiece = true;
            exactPiece = exactPiece || (piece.firstColumn == left && piece.lastColumn == right);
            if (piece.firstColumn != left || piece.lastColumn != right)
                stampPin(pins, pin);
        }
        if (meetingPiece)
            continue;
        LinePin piece;
        piece.parent = pin.name;
        piece.revision = pin.revision;
        piece.firstColumn = static_cast<std::uint16_t>(std::clamp(left, 0, 0xFFFF));
        piece.lastColumn = static_cast<std::uint16_t>(std::clamp(right, 0, 0xFFFF));
        // The band's cells already stand in their new row; count them there.
        const int moved = start - n;
        // The columns left the region. The piece is still recorded, as forgotten, so the list
        // shows that this part of the line was split off.
        if (moved < top || moved > bottom) {
            piece.row = pin.row;
            piece.state = PinState::forgotten;
        } else {
            piece.row = space.rowIndex(space.screenRowIndex(moved));
            const RowSpace::Row cells = space.cellsOf(space.screenRowIndex(moved));
            // The end column is exclusive here: a band of 10..19 counts the cells from 10 up to,
            // but not including, 20.
            piece.cellCount = static_cast<std::uint16_t>(writtenCells(cells, std::max(left, 0), right + 1));
        }
        // Without memory for the piece its move cannot be recorded, so the whole line counts as
        // changed.
        if (!newPieces.tryPushBack(piece))
            stampPin(pins, pin);
    }
    for (LinePin& piece : newPieces) {
        // Pieces take their names from the buffer's own counter, marked by a bit, and not from
        // line numbers.
        piece.name = pins.nextAnonymous++ | anonymousNameBit;
        if (!addPin(terminal, buffer, piece)) {
            // The parent is found again by name, since its reference belonged to the first loop.
            if (const auto parent = findPin(pins, piece.parent))
                stampPin(pins, pins.pins[*parent]);
        }
    }
}

void notePositionsRewritten(Model& terminal, int top, int bottom)
{
    if (bottom < top)
        return;
    // The rows stay where they are, so pins keep their place and are just stamped.
    stampRowsOf(terminal, activeBuffer(terminal), top, bottom);
}

void notePositionsScreenReplaced(Model& terminal, Buffer buffer)
{
    // The widest range meets every extent on the screen; pins without one, having no row there,
    // are left alone.
    stampRowsOf(terminal, buffer, INT32_MIN, INT32_MAX);
}

void notePositionsHistoryTailDeleted(Model& terminal, std::uint64_t oldEndIndex)
{
    LineIdentity* identity = terminal.lineIdentity.get();
    if (!identity)
        return;
    // Rows e up to oldEndIndex are gone, and what followed them closes up. With an old end of 500
    // and a new one of 480, a pin at 505 goes to 485, one at 490 is forgotten and one at 470
    // stays.
    const std::uint64_t e = terminal.lineStore ? terminal.lineStore->endIndex : 0;
    if (e < oldEndIndex) {
        for (LinePin& pin : identity->primaryPins.pins) {
            if (pin.state == PinState::forgotten)
                continue;
            if (pin.row >= oldEndIndex)
                pin.row -= oldEndIndex - e;
            else if (pin.row >= e)
                forgetPin(pin);
        }
    }
    // Lines numbered from here on must not take over the names of the deleted ones. This runs even
    // when the end did not move.
    startFreshLineNames(terminal);
}

void notePositionsPulledFromHistory(Model& terminal, std::uint64_t oldEndIndex)
{
    if (!terminal.lineIdentity || !terminal.grid || !terminal.lineStore
        || terminal.lineStore->endIndex >= oldEndIndex)
        return;
    const RowSpace space = makeRowSpace(terminal, Buffer::primary);
    const int openFirst = space.openLineFirstRow();
    // An open line begins in history and runs onto the screen, so the walk starts at its first
    // row; otherwise it starts at the first screen row.
    int row = openFirst >= 0 ? openFirst : space.historyRows;
    if (!space.contains(row) || space.rowIndex(row) >= oldEndIndex)
        return;
    // The pulled lines keep the names their numbers had in history.
    std::uint64_t number = terminal.lineStore->nextNumber;
    // Goes line by line, as a wrapped line has one number for all its rows. If the next number is
    // 40 and three lines came back, they carry the names of 40, 41 and 42.
    while (space.contains(row) && space.rowIndex(row) < oldEndIndex) {
        carryLine(terminal, number++, space.rowIndex(row));
        row = space.lastRowOfLineAt(row) + 1;
    }
    // Has to follow the loop: it drops the segments from the next number on, which the names just
    // carried were derived from.
    startFreshLineNames(terminal);
}

void notePositionsBlankRowsInsertedAtSeam(Model& terminal, int historyRows, int blankRows)
{
    LineIdentity* identity = terminal.lineIdentity.get();
    if (!identity || !terminal.grid || blankRows <= 0)
        return;
    const RowSpace space = makeRowSpace(terminal, Buffer::primary);
    // The last historyRows rows of history are pushed down together with the screen. With 100 rows
    // in history and historyRows 3, everything from row 97 moves.
    const int from = space.historyRows - std::clamp(historyRows, 0, space.historyRows);
    const std::uint64_t f = space.rowIndex(from);
    // The lines pushed down get new numbers; carry their names along first.
    for (int row = from; row < space.size(); ++row) {
        if (!space.startsLine(row))
            continue;
        if (const auto number = space.lineNumberAt(row))
            carryLine(terminal, *number, space.rowIndex(row));
    }
    // Comes after the carrying, so that pins added there are moved along with the rest.
    for (LinePin& pin : identity->primaryPins.pins) {
        if (pin.state != PinState::forgotten && pin.row >= f)
            pin.row += static_cast<std::uint64_t>(blankRows);
    }
}

void notePositionsResized(Model& terminal)
{
    LineIdentity* identity = terminal.lineIdentity.get();
    if (!identity)
        return;
    const RowSpace space = makeRowSpace(terminal, Buffer::primary);
    // Without a grid the primary buffer ends with its history, and the alternate one has no rows,
    // which forgets all its pins.
    const std::uint64_t primaryEnd = space.rowIndex(space.grid ? space.size() : space.historyRows);
    const std::uint64_t alternateEnd = space.grid ? static_cast<std::uint64_t>(space.screenRows) : 0;
    for (LinePin& pin : identity->primaryPins.pins) {
        if (pin.row >= primaryEnd)
            forgetPin(pin);
    }
    for (LinePin& pin : identity->alternatePins.pins) {
        if (pin.row >= alternateEnd)
            forgetPin(pin);
    }
}

void forgetPositions(Model& terminal, Buffer buffer)
{
    if (!terminal.lineIdentity)
        return;
    for (LinePin& pin : terminal.lineIdentity->pinsOf(buffer).pins)
        forgetPin(pin);
}

// ---- numbering and names -------------------------------------------------------------------

bool hasNumberedHistoryInEpoch(const Model& terminal)
{
    // Compares the highest number reached, not the lines still held, so it stays true after those
    // lines are deleted.
    return terminal.lineStore && terminal.lineStore->highestNumber > terminal.lineNumberBase;
}

HistoryAddress historyAddress(const Model& terminal)
{
    HistoryAddress address;
    address.epoch = terminal.historyEpoch;
    address.base = terminal.lineNumberBase;
    // The range runs from firstNumber up to, but not including, endNumber. Without a store both
    // are the base, which makes it empty.
    address.firstNumber = terminal.lineStore ? terminal.lineStore->frontLineNumber() : terminal.lineNumberBase;
    address.endNumber = nextLineNumber(terminal);
    return address;
}

void retireHistory(Model& terminal)
{
    if (!terminal.lineStore)
        return;
    const std::uint64_t highest = terminal.lineStore->highestNumber;
    // Nothing was numbered since the base was last set, so the epoch is not raised for an empty
    // history.
    if (terminal.lineNumberBase >= highest)
        return;
    ++terminal.historyEpoch;
    // Must come before the store restarts its numbering, because it reads the old first number and
    // whether the front line continues an earlier one.
    notePositionsRenumbered(terminal, highest);
    terminal.lineNumberBase = highest;
    terminal.lineStore->restartNumbering(highest, LineStore::LineContinuity::starts);
    startFreshLineNames(terminal);
}

void notePositionsRenumbered(Model& terminal, std::uint64_t a)
{
    LineIdentity* identity = terminal.lineIdentity.get();
    if (!identity || !terminal.lineStore || !ensureSegments(*identity))
        return;
    // The line numbered b will be numbered a, and later ones shift alike. A smaller a is refused,
    // as the unsigned shift would wrap.
    const std::uint64_t b = terminal.lineStore->firstNumber;
    if (a < b)
        return;
    auto& segments = identity->segments;
    // A segment ends where the next one starts, so the first covers no line still held once the
    // second starts at or below b.
    while (segments.size() >= 2 && segments[1].start <= b)
        segments.erase(segments.begin(), segments.begin() + 1);
    segments[0].start = b;
    const std::uint64_t shift = a - b;
    // Start and offset move in opposite directions, which leaves each name as it was. With b = 200
    // and a = 500, a segment at 200 with offset 10 becomes 500 with offset -290, and the first
    // line is still named 210.
    for (NameSegment& segment : segments) {
        segment.start += shift;
        segment.offset -= static_cast<std::int64_t>(shift);
    }
    const bool continues = terminal.lineStore->frontContinues == LineStore::LineContinuity::continues;
    // A front line that continues an earlier one has lost its start, so the floor goes one past
    // its number.
    identity->nameFloor = std::max(a + (continues ? 1 : 0), identity->nameFloor + shift);
}

void startFreshLineNames(Model& terminal)
{
    LineIdentity* identity = terminal.lineIdentity.get();
    if (!identity || !ensureSegments(*identity))
        return;
    const std::uint64_t b = nextLineNumber(terminal);
    if (terminal.lineStore && terminal.grid) {
        // The line crossing from history onto the screen keeps its name.
        const RowSpace space = makeRowSpace(terminal, Buffer::primary);
        const int open = space.openLineFirstRow();
        if (open >= 0 && space.startsLine(open))
            carryLine(terminal, b, space.rowIndex(open));
    }
    // Read before any segment is dropped, since the names already used are worked out from them.
    const std::uint64_t c = freshNameFloor(terminal, *identity);
    auto& segments = identity->segments;
    while (segments.size() > 1 && segments.back().start >= b)
        segments.pop_back();
    // Gives number b the name c: with b = 120 and c = 150 the offset is 30. When c is the smaller,
    // the unsigned difference wraps and the cast makes it negative.
    const NameSegment fresh{b, static_cast<std::int64_t>(c - b)};
    // No segment covers a number before b, so the fresh one takes the first place and needs no
    // memory.
    if (segments[0].start >= b) {
        segments[0] = fresh;
        return;
    }
    const HistoryAddress address = historyAddress(terminal);
    // Numbers below this are no longer looked up by name, so segments that end there can go.
    const std::uint64_t unused = std::max({address.firstNumber, address.base, identity->nameFloor});
    while (segments.size() >= 2 && segments[1].start <= unused)
        segments.erase(segments.begin(), segments.begin() + 1);
    // At the limit the oldest segment is given up. The floor rises to the start of the next one,
    // so its numbers are not named through a segment that is not theirs.
    if (segments.size() >= LineIdentity::segmentLimit) {
        identity->nameFloor = segments[1].start;
        segments.erase(segments.begin(), segments.begin() + 1);
    }
    if (!segments.tryPushBack(fresh))
        identity->nameFloor = std::max(identity->nameFloor, b);
}

// ---- reflow bracket ------------------------------------------------------------------------

void beginPositionReflow(Model& terminal, PositionReflow& reflow)
{
    // Call before the rows are rewrapped: numbers, the end of history and each pin's distance from
    // the start of its line are noted in the old layout.
    LineStore* store = terminal.lineStore.get();
    reflow.nextNumber = nextLineNumber(terminal);
    reflow.endIndex = store ? store->endIndex : 0;
    reflow.hadOpenLine = store && store->openLine() ? 1 : 0;
    reflow.active = terminal.lineIdentity ? 1 : 0;
    reflow.places.clear();
    LineIdentity* identity = terminal.lineIdentity.get();
    if (!terminal.grid || !identity || identity->primaryPins.pins.empty())
        return;
    BufferPins& pins = identity->primaryPins;
    // Room for every place is taken up front. If it is refused, the primary pins are forgotten,
    // since they could not be found again after the rewrap.
    if (!reflow.places.tryReserve(pins.pins.size())) {
        forgetPositions(terminal, Buffer::primary);
        return;
    }
    // Pieces do not survive a rewrap: their lines count as changed.
    for (LinePin& pin : pins.pins) {
        if (pin.parent == 0 && hasPieces(pins, pin.name))
            stampPin(pins, pin);
    }
    // Runs after the stamping, which still needs the parent names to tell which lines have pieces.
    for (LinePin& pin : pins.pins) {
        if (pin.parent != 0) {
            pin.parent = 0;
            forgetPin(pin);
        }
    }
    const RowSpace space = makeRowSpace(terminal, Buffer::primary);
    for (LinePin& pin : pins.pins) {
        // Each pin gets an entry, a forgotten one an empty entry, so that places and pins share
        // their indexes.
        PositionReflow::Place place;
        const std::optional<int> row = space.rowOfIndex(pin.row);
        if (pin.state != PinState::forgotten && row) {
            const int first = space.firstRowOfLineAt(*row);
            std::uint64_t offset = pin.startOffset;
            // Adds the written cells of the line's earlier rows. A pin with offset 5 on the third
            // row, after two rows of 80 written cells, is 165 cells into the line.
            for (int r = first; r < *row; ++r) {
                const RowSpace::Row cells = space.cellsOf(r);
                offset += writtenCells(cells, 0, cells.extent);
            }
            const std::optional<std::uint64_t> number = space.lineNumberAt(first);
            // The distance is unknown when the start of the line has left history, and without a
            // number the line cannot be found again. The offset must also fit the pin's 32 bits.
            if ((first == 0 && space.frontContinues()) || !number || offset > UINT32_MAX)
                forgetPin(pin);
            else
                place = {*number, offset};
        }
        reflow.places.tryPushBack(place); // reserved above
    }
}

void finishPositionReflow(Model& terminal, PositionReflow& reflow)
{
    if (!reflow.active)
        return;
    // Cleared at once, so a second finish does nothing.
    reflow.active = 0;
    LineIdentity* identity = terminal.lineIdentity.get();
    if (!terminal.grid || !identity) {
        reflow.places.clear();
        return;
    }
    const RowSpace space = makeRowSpace(terminal, Buffer::primary);
    BufferPins& pins = identity->primaryPins;
    // Places are empty when the begin call stopped early, and then no pin is touched.
    const std::uint64_t placed = std::min(pins.pins.size(), reflow.places.size());
    for (std::uint64_t i = 0; i < placed; ++i) {
        LinePin& pin = pins.pins[i];
        if (pin.state == PinState::forgotten)
            continue;
        const PositionReflow::Place& place = reflow.places[i];
        const std::optional<int> first = space.firstRowOfLine(place.number);
        if (!first) {
            forgetPin(pin);
            continue;
        }
        // The pin goes to the first row of its line with the whole distance as its offset, which
        // holds at any width.
        pin.row = space.rowIndex(*first);
        pin.startOffset = static_cast<std::uint32_t>(place.offset);
    }
    // Lines that moved from history onto the screen keep the names their numbers had.
    const int openFirst = space.openLineFirstRow();
    bool carried = false;
    // An open line had the number nextNumber itself, so it is included: with nextNumber 40 and an
    // open line, numbers up to 40 are looked at.
    const std::uint64_t end = reflow.nextNumber + reflow.hadOpenLine;
    for (std::uint64_t number = nextLineNumber(terminal); number < end; ++number) {
        const std::optional<int> first = space.firstRowOfLine(number);
        // Lines wholly in history still have their number; those on the screen, and the one
        // crossing onto it, need the name on a pin.
        if (first && (!space.isHistoryRow(*first) || *first == openFirst)) {
            carryLine(terminal, number, space.rowIndex(*first));
            carried = true;
        }
    }
    if (carried)
        startFreshLineNames(terminal);
    reflow.places.clear();
}

// ---- hard reset ----------------------------------------------------------------------------

LineIdentityContinuation lineIdentityContinuation(const Model& terminal)
{
    // Take this while the old identity still exists, as the fresh name is worked out from its
    // segments. Without an identity the result is not valid, and restoring it does nothing.
    const LineIdentity* identity = terminal.lineIdentity.get();
    if (!identity)
        return {};
    return {1, freshNameFloor(terminal, *identity), identity->primaryPins.nextAnonymous,
            identity->alternatePins.nextAnonymous};
}

void restoreLineIdentity(Model& terminal, const LineIdentityContinuation& continuation)
{
    if (!continuation.valid)
        return;
    LineIdentity* identity = ensureIdentity(terminal);
    if (!identity || !ensureSegments(*identity))
        return;
    identity->primaryPins.nextAnonymous = continuation.primaryNextAnonymous;
    identity->alternatePins.nextAnonymous = continuation.alternateNextAnonymous;
    const std::uint64_t s = nextLineNumber(terminal);
    identity->segments[0] = NameSegment{s, static_cast<std::int64_t>(continuation.freshName - s)};
    identity->nameFloor = s;
    // Names handed out directly also resume here, so neither way of naming repeats an old one.
    identity->nextName = continuation.freshName;
}

} // namespace Halcyrune::Screen
