/*
 * Re-lays logical lines for a new width into a ring of rows whose cells live in one circular
 * arena. After allocate and reflowNoteTextSizes, the rows of a line go through reflowFeedRow and
 * reflowFlushLogical closes the line; a line that needs no re-laying goes in whole through
 * reflowCopyRow or reflowReferHistoryRow. Cells collect in a pending row, and proportional runs
 * split over several pieces are gathered first so that they can be split afresh or merged. Three
 * anchors carry offsets counted in output cells, corrected whenever a layout changes the cell
 * count and turned into a row and column when their line ends.
 */
#include "screen/ReflowState.h"

#include "screen/CellText.h"
#include "screen/Hooks.h"
#include "screen/Model.h"
#include "text/FallibleAllocation.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace Halcyrune::Screen::detail {

namespace {

bool isLead(const Cell& cell)
{
    return cell.pen.flags.contains(VT::Attribute::multicellLead);
}

bool isContinuation(const Cell& cell)
{
    return cell.pen.flags.contains(VT::Attribute::multicellContinuation);
}

std::uint32_t slotOf(const Cell& cell)
{
    return PenFields::textSizeSlot.get(cell.pen.sizing);
}

void setSlot(Cell& cell, std::uint32_t slot)
{
    PenFields::textSizeSlot.set(cell.pen.sizing, slot);
}

// Null when the cell's slot has no record or the record is not proportional, so callers need only
// one test. The pointer leads into the size table, which interning can change.
const TextSizeSpec* proportionalSpecOf(const ReflowState& state, const Cell& cell)
{
    const TextSizeSpec* sizeSpec = state.terminal->textSizes.specOf(slotOf(cell));
    return sizeSpec && sizeSpec->proportional ? sizeSpec : nullptr;
}

// The width a run was placed with: its placed width once a reflow re-laid it, else its own.
int placedWidth(const TextSizeSpec& sizeSpec)
{
    // A 10-cell run squeezed into 6 has cells 6 and placedCells 10, and its placed width is still
    // 10. This is how a later, wider layout knows how far to grow it back.
    return std::max(1, static_cast<int>(sizeSpec.placedCells != 0 ? sizeSpec.placedCells : sizeSpec.cells));
}

// On a double-width or double-height row a unit may only use half the columns.
int availableWidth(const ReflowState& state, LineAttribute attribute)
{
    // An 81-column row leaves 40 columns for a double-sized line; the lower bound of 1 keeps a
    // one-column screen from leaving none.
    return isDoubleSized(attribute) ? std::max(1, state.width / 2) : state.width;
}

// ---- the ring --------------------------------------------------------------------------------

void forgetIfOn(ReflowAnchor& anchor, std::int64_t serial)
{
    if (anchor.row == serial)
        anchor = ReflowAnchor{};
}

// The ring is full: the oldest row is lost, with the positions placed on it.
void dropOldestRow(ReflowState& state)
{
    const ReflowRow& oldest = state.rowAt(0);
    // The added high bit keeps the value nonzero even when the dropped row was not wrapped.
    state.lastDroppedWrapped = static_cast<std::uint16_t>(0x100 | oldest.wrapped);
    // Only a row that ends its logical line counts as a dropped line; a wrapped one is continued
    // by the row after it.
    if (!oldest.wrapped)
        ++state.droppedLines;
    // The oldest row's serial equals droppedRows, so anchors have to be compared before that
    // counter advances.
    forgetIfOn(state.cursor, state.droppedRows);
    forgetIfOn(state.topAnchor, state.droppedRows);
    forgetIfOn(state.savedAnchor, state.droppedRows);
    state.head = (state.head + 1) % state.capacity;
    --state.count;
    ++state.droppedRows;
    // Ring rows no longer match history lines one for one.
    state.verbatimPrefix = 0;
    state.verbatimRows = 0;
}

// Gives out the next ring record, losing the oldest row when the ring is full, so it cannot fail.
// The record may still hold the values of a row that was dropped, which is why callers set its
// fields anew.
ReflowRow& takeRow(ReflowState& state)
{
    if (state.count == state.capacity)
        dropOldestRow(state);
    ReflowRow& row = state.rowAt(state.count);
    ++state.count;
    return row;
}

// Closes the pending row and resets the pending state. It also works with no pending cells, and
// that is how an empty line gets its row.
void emitRow(ReflowState& state, bool wrapped)
{
    ReflowRow& row = takeRow(state);
    // The pending cells are already where the row's cells go.
    row.cells = state.takeCells(state.pendingLength);
    row.source = nullptr;
    row.historyPosition = -1;
    row.length = state.pendingLength;
    row.wrapped = wrapped ? 1 : 0;
    row.mark = state.lineMark;
    // Only the first row of a logical line keeps the line's attribute; rows produced by wrapping
    // are single.
    row.lineAttribute = state.firstRowPending ? state.lineAttribute : LineAttribute::single;
    row.needsShaping = state.pendingNeedsShaping;
    // The row's start is counted in cells emitted before it, the same measure the anchors use.
    row.offset = static_cast<std::uint64_t>(state.emittedCells);
    state.emittedCells += state.pendingLength;
    state.pendingLength = 0;
    state.pendingNeedsShaping = 0;
    state.firstRowPending = 0;
}

void appendCell(ReflowState& state, const Cell& cell)
{
    // A full row is emitted only when another cell arrives. At width 80 a line of 80 cells
    // therefore ends as one unwrapped row instead of a wrapped row and an empty one.
    if (state.pendingLength == state.width)
        emitRow(state, true);
    state.pendingCells[state.pendingLength++] = cell;
    if (isShapingCodePoint(cell.codePoint))
        state.pendingNeedsShaping = 1;
    state.hasContent = 1;
}

// Copies the single-cell characters from cells[i] on (up to the first wide or sized cell or n),
// a row's room at a time, as appendCell would one by one; returns where it stopped.
int appendSingleCells(ReflowState& state, const Cell* cells, int i, int n)
{
    while (i < n && !isMulticellCell(cells[i])) {
        if (state.pendingLength == state.width)
            emitRow(state, true);
        // With width 80, 70 cells pending and 200 to copy, the passes take 10, 80, 80 and 30
        // cells. The output pointer is taken anew in each pass because emitting a row moves the
        // pending cells' place.
        const int end = std::min(n, i + state.width - state.pendingLength);
        Cell* out = state.pendingCells + state.pendingLength;
        bool shaping = false;
        int k = i;
        for (; k < end && !isMulticellCell(cells[k]); ++k) {
            // Below U+0590 (most text) nothing needs shaping: one comparison instead of the ranges.
            if (cells[k].codePoint >= 0x0590)
                shaping |= isShapingCodePoint(cells[k].codePoint);
            out[k - i] = cells[k];
        }
        state.pendingLength += k - i;
        if (shaping)
            state.pendingNeedsShaping = 1;
        state.hasContent = 1;
        i = k;
    }
    return i;
}

// A unit is never split across rows: it starts the next row when this one has no room.
void appendUnit(ReflowState& state, const Cell* cells, int n)
{
    // A unit wider than the screen is cut to the width, since it could not fit on a fresh row
    // either.
    n = std::min(n, state.width);
    if (n <= 0)
        return;
    // At width 80 with 79 cells pending, a two-cell unit closes the row at length 79 and starts at
    // column 0 of the next.
    if (state.pendingLength + n > state.width && state.pendingLength > 0)
        emitRow(state, true);
    for (int i = 0; i < n; ++i) {
        state.pendingCells[state.pendingLength++] = cells[i];
        if (isShapingCodePoint(cells[i].codePoint))
            state.pendingNeedsShaping = 1;
    }
    state.hasContent = 1;
}

// Q input cells starting at offset `before` became P output cells: positions after them move, one
// inside them stays inside.
void correctOffsets(ReflowState& state, std::int64_t before, std::int64_t input, std::int64_t output)
{
    if (input == output)
        return;
    // If 10 cells at offset 100 become 6, an anchor at 115 moves to 111, one at 108 is pulled back
    // to 106 and one at 103 stays. Anchors already placed on a row are left alone.
    for (ReflowAnchor* anchor : {&state.cursor, &state.topAnchor, &state.savedAnchor}) {
        if (!anchor->pending())
            continue;
        if (anchor->offset >= before + input)
            anchor->offset += output - input;
        else if (anchor->offset > before)
            anchor->offset = std::min(before + output, anchor->offset);
    }
    // The running total lets reflowFeedRow turn an input position into an output offset.
    state.offsetCorrection += output - input;
}

// Runs the layout of `input` cells and corrects the positions for what it produced.
template <typename Layout>
void layOut(ReflowState& state, std::int64_t input, Layout&& layout)
{
    // Output is measured by counting before and after, so a layout need not report what it
    // appended, and one that appends nothing is handled the same way.
    const std::int64_t before = state.outputCells();
    layout();
    correctOffsets(state, before, input, state.outputCells() - before);
}

// ---- units and runs --------------------------------------------------------------------------

// Re-lays a proportional run's unit over w cells; false (nothing appended) for anything else or when
// no text-size slot is free.
bool appendRunAtWidth(ReflowState& state, const Cell* cells, int n, int w)
{
    const Cell& lead = cells[0];
    const TextSizeSpec* sizeSpec = isContinuation(lead) ? nullptr : proportionalSpecOf(state, lead);
    if (!sizeSpec || n < 1 || w < 1)
        return false;
    if (n == 1) {
        // A one-cell piece has no continuation to repeat: it keeps its cell rather than vanish.
        appendUnit(state, cells, 1);
        return true;
    }
    // The first placed width is carried along through repeated reflows. Narrowing a 10-cell run to
    // 6 records placedCells 10; when it is laid out at 10 again the field returns to 0.
    const int original = sizeSpec->placedCells != 0 ? sizeSpec->placedCells : sizeSpec->cells;
    TextSizeSpec relaid = *sizeSpec;
    relaid.cells = static_cast<std::uint16_t>(w);
    relaid.placedCells = static_cast<std::uint16_t>(w == original ? 0 : original);
    const std::uint32_t slot = state.terminal->textSizes.intern(relaid);
    // Storage is tested before any cell is appended, so a false return leaves the output
    // untouched.
    if (slot == 0)
        return false;
    w = std::min(w, state.width);
    // Extra width repeats the last cell and less width cuts the end: three cells over five columns
    // use cells 0, 1, 2, 2, 2, and over two columns use 0, 1.
    for (int i = 0; i < w; ++i) {
        Cell cell = cells[std::min(i, n - 1)];
        setSlot(cell, slot);
        state.unitCells[i] = cell;
    }
    // A one-cell unit has no continuation, so the lead flag has to go.
    if (w == 1)
        state.unitCells[0].pen.flags.remove(VT::Attribute::multicellLead);
    appendUnit(state, state.unitCells, w);
    return true;
}

// Picks the width for a unit that stays in one piece: the room of the row, or for a proportional
// run its placed width if that is smaller. A run narrowed from 10 cells to 6 thus grows back to 10
// once the row has room. A unit wider than the row that appendRunAtWidth turns down adds no cells.
void appendWholeRun(ReflowState& state, const Cell* cells, int n, LineAttribute attribute)
{
    int available = availableWidth(state, attribute);
    if (n > available) {
        appendRunAtWidth(state, cells, n, available);
        return;
    }
    if (!isContinuation(cells[0])) {
        if (const TextSizeSpec* sizeSpec = proportionalSpecOf(state, cells[0])) {
            available = std::min(available, placedWidth(*sizeSpec));
            if (n != available) {
                appendRunAtWidth(state, cells, n, available);
                return;
            }
        }
    }
    appendUnit(state, cells, n);
}

// Appends the pieces as they are, re-laying only those wider than the row allows.
void appendPiecesUnchanged(ReflowState& state, const Cell* cells, std::span<const std::int32_t> lengths,
                           LineAttribute attribute)
{
    const int available = availableWidth(state, attribute);
    // The lengths have to add up to the cells passed in, as they are the only guide to where the
    // next piece starts.
    for (const std::int32_t length : lengths) {
        if (length > available)
            appendRunAtWidth(state, cells, length, available);
        else
            appendUnit(state, cells, length);
        cells += length;
    }
}

// Ends gathering early and puts out the pieces collected so far, as they are. It has to run before
// any unrelated cell is appended, or the held pieces would come out after text that followed them.
void flushPendingRun(ReflowState& state, LineAttribute attribute)
{
    if (!state.gathering)
        return;
    state.gathering = 0;
    layOut(state, static_cast<std::int64_t>(state.pendingRun.size()), [&] {
        appendPiecesUnchanged(state, state.pendingRun.data(),
                              {state.pendingPieceLengths.data(), state.pendingPieceLengths.size()}, attribute);
    });
    state.pendingRun.clear();
    state.pendingPieceLengths.clear();
}

// A unit of a run built from the old lead: the anchor holds the first code point and names the run
// text, the continuation cells follow it.
void buildRunUnit(ReflowState& state, const Cell& lead, std::uint32_t codePoint, std::uint32_t slot,
                  std::uint16_t runID, int width)
{
    Cell anchor = lead;
    anchor.pen.flags.remove(VT::Attribute::multicellLead);
    anchor.pen.flags.remove(VT::Attribute::multicellContinuation);
    anchor.codePoint = codePoint;
    // The lead flag depends on the new width, not the old one: a one-cell unit carries neither
    // multicell flag and is known only by its size slot.
    if (width > 1)
        anchor.pen.flags.insert(VT::Attribute::multicellLead);
    setSlot(anchor, slot);
    PenFields::blockRow.set(anchor.pen.face, 0);
    anchor.extraCodePoint = 0;
    anchor.textRef = static_cast<std::uint16_t>(runID << textRefIDShift);
    // Copied after the slot is set, so each cell of the unit names the same size record; only the
    // anchor refers to the text.
    Cell continuation = anchor;
    continuation.codePoint = 0;
    continuation.pen.flags.remove(VT::Attribute::multicellLead);
    continuation.pen.flags.insert(VT::Attribute::multicellContinuation);
    continuation.textRef = 0;
    state.unitCells[0] = anchor;
    for (int i = 1; i < width; ++i)
        state.unitCells[i] = continuation;
}

// Each new piece gets its own size record and run text; all or nothing.
bool appendPieces(ReflowState& state, const Cell& lead, const TextSizeSpec& sizeSpec, int placed)
{
    Screen::Model& terminal = *state.terminal;
    const std::uint64_t pieceCount = state.runPieces.size();
    state.pieceSlots.clear();
    state.pieceRuns.clear();
    // Room for both lists is reserved first, so the pushes in the loop cannot fail and leave them
    // with different lengths.
    if (!state.pieceSlots.tryReserve(pieceCount) || !state.pieceRuns.tryReserve(pieceCount))
        return false;
    for (std::uint64_t i = 0; i < pieceCount; ++i) {
        const RunPiece& piece = state.runPieces[i];
        TextSizeSpec pieceSpec = sizeSpec;
        pieceSpec.cells = static_cast<std::uint16_t>(piece.cells);
        // Each piece records the width of the whole run, not its own, so that a later reflow can
        // merge the pieces back at full size.
        pieceSpec.placedCells = static_cast<std::uint16_t>(placed);
        // All pieces but the last are marked as continuing; feedProportionalUnit gathers by this
        // mark on the next reflow.
        pieceSpec.continues = i + 1 < pieceCount ? 1 : 0;
        const std::uint32_t slot = terminal.textSizes.intern(pieceSpec);
        const std::uint16_t runID = slot == 0 ? 0
            : terminal.runText.intern({state.runText.data() + piece.start, piece.end - piece.start});
        if (runID == 0)
            return false;
        static_cast<void>(state.pieceSlots.tryPushBack(slot));
        static_cast<void>(state.pieceRuns.tryPushBack(runID));
    }
    // Appending starts only once each piece has its slot and text, so after a failure the caller
    // can still lay the run out another way.
    for (std::uint64_t i = 0; i < pieceCount; ++i) {
        const RunPiece& piece = state.runPieces[i];
        const int width = std::clamp(piece.cells, 1, state.width);
        buildRunUnit(state, lead, state.runText[piece.start], state.pieceSlots[i], state.pieceRuns[i], width);
        appendUnit(state, state.unitCells, width);
    }
    return true;
}

// The pieces of a split run become one run again at its placed width.
bool mergeRun(ReflowState& state, const Cell& lead, const TextSizeSpec& sizeSpec, int placed)
{
    Screen::Model& terminal = *state.terminal;
    TextSizeSpec merged = sizeSpec;
    merged.cells = static_cast<std::uint16_t>(placed);
    // With no placed width and no continuation, the record describes an ordinary whole run again.
    merged.placedCells = 0;
    merged.continues = 0;
    const std::uint32_t slot = terminal.textSizes.intern(merged);
    const std::uint16_t runID = slot == 0 ? 0 : terminal.runText.intern({state.runText.data(), state.runText.size()});
    if (runID == 0)
        return false;
    const int width = std::min(placed, state.width);
    buildRunUnit(state, lead, state.runText[0], slot, runID, width);
    appendUnit(state, state.unitCells, width);
    return true;
}

// The text of every piece, in order, with where each piece's text ends.
bool gatherRunText(ReflowState& state, const Cell* cells, std::span<const std::int32_t> lengths)
{
    state.runText.clear();
    state.runBoundaries.clear();
    for (const std::int32_t length : lengths) {
        // The first cell of each piece leads to its text. Pieces "ab " and "cd" give the text "ab
        // cd" with boundaries 3 and 5. A run without any text returns false and is kept as it is.
        const std::span<const std::uint32_t> text = runTextCodePoints(state.terminal, *cells);
        for (const std::uint32_t codePoint : text)
            if (!state.runText.tryPushBack(codePoint))
                return false;
        if (!state.runBoundaries.tryPushBack(state.runText.size()))
            return false;
        cells += length;
    }
    return !state.runText.empty();
}

// The cells text[from..to) takes; a slice that ends at a break is measured without its trailing spaces.
int measureSlice(ReflowState& state, const Pen& pen, std::uint64_t from, std::uint64_t to)
{
    // In "hello world" the slice 0..6 is measured as "hello", so a space at a row's end takes no
    // room, though it stays in the piece's text. The last slice keeps its spaces, and a slice of
    // nothing but spaces keeps one.
    std::uint64_t end = to;
    if (to < state.runText.size())
        while (end - from > 1 && state.runText[end - 1] == U' ')
            --end;
    return proportionalRunCells(*state.terminal, {state.runText.data() + from, end - from}, pen);
}

// Greedy split of the run's text at spaces, filling the current row first. False when storage was
// refused.
bool splitRun(ReflowState& state, const Pen& pen, int placed)
{
    // With width 10, 4 cells pending and "aaa bbb cccc" at one cell per character, the pieces are
    // "aaa " in 3 cells and "bbb " in 3, which fill the row, then "cccc" in 4 on the next.
    const std::uint64_t length = state.runText.size();
    state.runBreaks.clear();
    state.runPieces.clear();
    // A break is the first character after a group of spaces, so the spaces stay with the piece
    // before it: "ab  cd e" breaks at 4 and 7.
    for (std::uint64_t i = 1; i < length; ++i)
        if (state.runText[i - 1] == U' ' && state.runText[i] != U' ')
            if (!state.runBreaks.tryPushBack(i))
                return false;
    const std::uint64_t* breaks = state.runBreaks.data();
    const std::uint64_t breakCount = state.runBreaks.size();

    std::uint64_t p = 0;
    int used = state.pendingLength;
    while (p < length) {
        const int room = state.width - used;
        // The width of the whole run is already known as its placed width, so only later
        // remainders are measured.
        const int rest = p == 0 ? placed : measureSlice(state, pen, p, length);
        if (rest <= room) {
            if (!state.runPieces.tryPushBack({p, length, rest}))
                return false;
            break;
        }
        // The farthest break after p whose slice still fits the room left on this row.
        const std::uint64_t first = static_cast<std::uint64_t>(std::upper_bound(breaks, breaks + breakCount, p) - breaks);
        // Binary search over the breaks relies on a longer slice never measuring narrower. Each
        // success moves low past it, so at the end low - 1 is the farthest fitting break and
        // fitting is its width.
        std::uint64_t low = first;
        std::uint64_t high = breakCount;
        int fitting = 0;
        while (low < high) {
            const std::uint64_t middle = low + (high - low) / 2;
            const int cells = measureSlice(state, pen, p, breaks[middle]);
            if (cells <= room) {
                fitting = cells;
                low = middle + 1;
            } else {
                high = middle;
            }
        }
        if (low > first) {
            const std::uint64_t end = breaks[low - 1];
            if (!state.runPieces.tryPushBack({p, end, fitting}))
                return false;
            used += fitting;
            p = end;
            continue;
        }
        // Not even one word fits beside what the row holds, so the same text is tried on an empty
        // row. Setting used to 0 keeps this branch from being taken twice in a row.
        if (used > 0) {
            used = 0;
            continue;
        }
        // The word is wider than a whole row; it still becomes a piece, narrowed to the row, so
        // the loop always moves forward.
        const std::uint64_t end = first < breakCount ? breaks[first] : length;
        const int cells = std::min(state.width, measureSlice(state, pen, p, end));
        if (!state.runPieces.tryPushBack({p, end, cells}))
            return false;
        used = cells;
        p = end;
    }
    return true;
}

// What a run falls back to when it cannot be split or merged: its pieces as they are.
void keepRun(ReflowState& state, const Cell* cells, std::span<const std::int32_t> lengths, LineAttribute attribute)
{
    if (lengths.size() == 1)
        appendWholeRun(state, cells, lengths[0], attribute);
    else
        appendPiecesUnchanged(state, cells, lengths, attribute);
}

// True when the new split has the same text ranges and widths as the old one. The existing cells
// can then be reused, without interning new records and texts.
bool samePieces(const ReflowState& state, std::span<const std::int32_t> lengths)
{
    if (state.runPieces.size() != lengths.size())
        return false;
    std::uint64_t start = 0;
    for (std::uint64_t i = 0; i < lengths.size(); ++i) {
        const RunPiece& piece = state.runPieces[i];
        if (piece.start != start || piece.end != state.runBoundaries[i] || piece.cells != lengths[i])
            return false;
        start = piece.end;
    }
    return true;
}

// Lays out a proportional run given as its pieces (one or more units): split at spaces to fill the
// rows, kept, merged back into one run, or re-laid at the available width.
void setRun(ReflowState& state, const Cell* cells, std::span<const std::int32_t> lengths, LineAttribute attribute)
{
    const Cell lead = cells[0];
    const TextSizeSpec* found = state.terminal->textSizes.specOf(slotOf(lead));
    if (!found) {
        keepRun(state, cells, lengths, attribute);
        return;
    }
    const TextSizeSpec sizeSpec = *found; // a copy: the table changes while pieces are interned
    const int placed = placedWidth(sizeSpec);
    // A single run that fits in the rest of the row needs no splitting, so its text is not
    // gathered.
    if (lengths.size() == 1 && state.pendingLength + placed <= state.width) {
        appendWholeRun(state, cells, lengths[0], attribute);
        return;
    }
    if (!gatherRunText(state, cells, lengths)) {
        keepRun(state, cells, lengths, attribute);
        return;
    }
    // Only runs on single-size rows with horizontalAlign 0 are split. A result of one piece means
    // no useful break was found, and the run is handled as a whole below.
    if (state.width < state.pendingLength + placed && attribute == LineAttribute::single
        && sizeSpec.horizontalAlign == 0 && splitRun(state, lead.pen, placed) && state.runPieces.size() > 1) {
        if (samePieces(state, lengths)) {
            for (const std::int32_t length : lengths) {
                appendUnit(state, cells, length);
                cells += length;
            }
            return;
        }
        // A failure here has appended nothing, so the code below can still place the run.
        if (appendPieces(state, lead, sizeSpec, placed))
            return;
    }
    if (lengths.size() < 2) {
        appendWholeRun(state, cells, lengths[0], attribute);
        return;
    }
    const int available = availableWidth(state, attribute);
    bool done = false;
    // The pieces fit on one row again and are merged at the placed width. Otherwise the whole text
    // becomes a single piece squeezed into the available width, which still records the placed
    // width for later.
    if (available >= placed) {
        done = mergeRun(state, lead, sizeSpec, placed);
    } else {
        state.runPieces.clear();
        done = state.runPieces.tryPushBack({0, state.runText.size(), available})
            && appendPieces(state, lead, sizeSpec, placed);
    }
    if (!done)
        appendPiecesUnchanged(state, cells, lengths, attribute);
}

// Unlike flushPendingRun, this runs when the last piece has arrived, so the run is complete and
// can be split anew or merged.
void layOutGatheredRun(ReflowState& state, LineAttribute attribute)
{
    state.gathering = 0;
    layOut(state, static_cast<std::int64_t>(state.pendingRun.size()), [&] {
        setRun(state, state.pendingRun.data(), {state.pendingPieceLengths.data(), state.pendingPieceLengths.size()},
               attribute);
    });
    state.pendingRun.clear();
    state.pendingPieceLengths.clear();
}

bool gatherPiece(ReflowState& state, const Cell* cells, int n)
{
    const std::uint64_t oldCells = state.pendingRun.size();
    // Cell storage is reserved before the length is recorded, so a refusal leaves the gathered run
    // without half a piece.
    if (!state.pendingRun.tryReserve(oldCells + static_cast<std::uint64_t>(n))
        || !state.pendingPieceLengths.tryPushBack(n))
        return false;
    for (int i = 0; i < n; ++i)
        static_cast<void>(state.pendingRun.tryPushBack(cells[i]));
    state.gathering = 1;
    return true;
}

// A unit naming a proportional size record: pieces of a split run are gathered until the last one arrives.
void feedProportionalUnit(ReflowState& state, const TextSizeSpec& sizeSpec, const Cell* cells, int n,
                          LineAttribute attribute)
{
    // A unit with scale 2 or more is never split or narrowed. If it is too wide nothing is
    // appended, and layOut pulls anchors inside it back to where it began.
    if (sizeSpec.scale >= 2) {
        flushPendingRun(state, attribute);
        const int available = availableWidth(state, attribute);
        layOut(state, n, [&] {
            if (n <= available)
                appendUnit(state, cells, n);
        });
        return;
    }
    // A unit that neither continues nor follows gathered pieces is a whole run and is laid out at
    // once.
    if (!state.gathering && !sizeSpec.continues) {
        const std::int32_t length = n;
        layOut(state, n, [&] { setRun(state, cells, {&length, 1}, attribute); });
        return;
    }
    // When gathering fails, the pieces held so far go out first to keep the text in order, then
    // this unit on its own.
    if (!gatherPiece(state, cells, n)) {
        flushPendingRun(state, attribute);
        layOut(state, n, [&] { appendWholeRun(state, cells, n, attribute); });
        return;
    }
    if (!sizeSpec.continues)
        layOutGatheredRun(state, attribute);
}

constexpr std::size_t hugePageBytes = std::size_t {2} << 20;

// The arena of a large reflow is written once from end to end: in pages of 2 MiB where the
// system gives them, a 64 MiB arena takes 32 page faults instead of 16,384.
Cell* allocateArena(std::size_t cells)
{
    const std::size_t bytes = cells * sizeof(Cell);
    // Blocks under 8 MiB come from the ordinary allocator. releaseArena repeats this test to
    // choose the matching release, so the two thresholds have to stay equal.
    if (bytes < 4 * hugePageBytes)
        return static_cast<Cell*>(allocateBlock(bytes));
    // aligned_alloc wants a size that is a multiple of the alignment, so 9 MiB is rounded up to 10
    // MiB. The madvise call is only a hint, and the block works the same if it is refused.
    const std::size_t rounded = (bytes + hugePageBytes - 1) / hugePageBytes * hugePageBytes;
    void* block = std::aligned_alloc(hugePageBytes, rounded);
    if (block)
        madvise(block, rounded, MADV_HUGEPAGE);
    return static_cast<Cell*>(block);
}

// The count has to be the one given to allocateArena, because it alone decides which allocator
// gets the block back.
void releaseArena(Cell* arena, std::int64_t cells)
{
    if (static_cast<std::size_t>(cells) * sizeof(Cell) < 4 * hugePageBytes)
        releaseBlock(arena);
    else
        std::free(arena);
}

bool allUnwritten(const Cell* cells, int n)
{
    return std::all_of(cells, cells + n, [](const Cell& cell) { return isUnwrittenCell(cell); });
}

} // namespace

// ---- the record ------------------------------------------------------------------------------

ReflowState::~ReflowState()
{
    if (rows) {
        std::destroy_n(rows, capacity);
        releaseBlock(rows);
    }
    releaseArena(arena, arenaSize);
}

bool ReflowState::allocate(int ringRows, int columns, std::int64_t arenaCells)
{
    const auto rowCount = static_cast<std::size_t>(ringRows);
    // The arena gets room for at least two full rows, so 80 columns with 10 cells asked for gives
    // 160.
    arenaCells = std::max<std::int64_t>(arenaCells, columns) + columns;
    if (static_cast<std::uint64_t>(arenaCells) > SIZE_MAX / sizeof(Cell))
        return false;
    void* rowBlock = allocateBlock(rowCount * sizeof(ReflowRow));
    void* cellBlock = rowBlock ? allocateArena(static_cast<std::size_t>(arenaCells)) : nullptr;
    // On failure the members are still unset, so the destructor has nothing from this call to
    // release.
    if (!rowBlock || !cellBlock) {
        releaseBlock(rowBlock);
        return false;
    }
    rows = static_cast<ReflowRow*>(rowBlock);
    arena = static_cast<Cell*>(cellBlock);
    arenaSize = arenaCells;
    arenaPosition = 0;
    pendingCells = arena;
    capacity = ringRows;
    width = columns;
    std::uninitialized_value_construct_n(rows, rowCount);
    return true;
}

// Claims n cells at the place where the pending row was being written, then picks the next such
// place. Both steps use the same test, that a full width must fit before the arena's end, so
// pendingCells always matches the next claim. With width 80 and 400 cells, a position of 330 wraps
// to 0.
Cell* ReflowState::takeCells(int n)
{
    if (arenaPosition + width > arenaSize)
        arenaPosition = 0;
    Cell* cells = arena + arenaPosition;
    arenaPosition += n;
    pendingCells = arenaPosition + width > arenaSize ? arena : arena + arenaPosition;
    return cells;
}

// ---- the line builder ------------------------------------------------------------------------

void reflowNoteTextSizes(ReflowState& state)
{
    // Has to run before rows are fed: unless hasProportional is set, reflowFeedRow does not look
    // for proportional units and no run is gathered.
    const TextSizeTable& table = state.terminal->textSizes;
    for (int i = 0; i < TextSizeTable::slotCount; ++i) {
        if (!table.inUse[i])
            continue;
        if (table.entries[i].placedCells != 0)
            state.hasPlacedCells = 1;
        if (table.entries[i].proportional)
            state.hasProportional = 1;
    }
}

void reflowFeedRow(ReflowState& state, const Cell* cells, int n, std::uint8_t mark, bool lineStart,
                   LineAttribute attribute)
{
    // The first row of a line sets the mark, attribute and start offset for the whole line; later
    // rows do not change them.
    if (lineStart && !state.hasContent) {
        state.lineMark = mark;
        state.lineAttribute = attribute;
        state.firstRowPending = 1;
        state.lineStartOffset = state.emittedCells;
    }
    state.rowAttribute = attribute;
    const std::int64_t rowStart = state.inputCells;
    int i = 0;
    while (i < n) {
        const Cell& cell = cells[i];
        // Plain cells map one to one, so no offset needs correcting and whole stretches can be
        // copied. With proportional text about, each cell has to be looked up, since a one-cell
        // run carries no multicell flag.
        if (!state.hasProportional && !state.gathering && !isMulticellCell(cell)) {
            i = appendSingleCells(state, cells, i, n);
            continue;
        }
        if (isContinuation(cell)) {
            // A continuation without its lead.
            flushPendingRun(state, attribute);
            // One input cell gives no output, so the anchors after it move back by one.
            layOut(state, 1, [] {});
            ++i;
            continue;
        }
        const TextSizeSpec* proportional = state.hasProportional ? proportionalSpecOf(state, cell) : nullptr;
        if (isLead(cell) || proportional) {
            // A unit is its first cell and the continuation cells directly after it, so a unit
            // does not reach past the end of the row.
            int end = i + 1;
            while (end < n && isContinuation(cells[end]))
                ++end;
            if (proportional) {
                feedProportionalUnit(state, *proportional, cells + i, end - i, attribute);
            } else {
                flushPendingRun(state, attribute);
                layOut(state, end - i, [&] { appendWholeRun(state, cells + i, end - i, attribute); });
            }
            i = end;
            continue;
        }
        if (state.gathering) {
            // Gathered cells are not laid out yet and still count one for one, so input position
            // plus offsetCorrection is the padding's output offset. Dropping the padding lets the
            // next row's piece join the run; any written cell ends the gathering.
            if (allUnwritten(cells + i, n - i)) {
                // The padding after a run that was split at the row's end.
                correctOffsets(state, rowStart + i + state.offsetCorrection, n - i, 0);
                break;
            }
            flushPendingRun(state, attribute);
        }
        appendCell(state, cell);
        ++i;
    }
    state.inputCells = rowStart + n;
}

// Ends the logical line: held pieces go out first, then the last row, unwrapped. Anchors are
// placed after that, because placing them looks only at rows already in the ring.
void reflowFlushLogical(ReflowState& state)
{
    flushPendingRun(state, state.rowAttribute);
    emitRow(state, false);
    state.firstRowPending = 0;
    state.hasContent = 0;
    reflowPlaceCursorInLine(state);
}

void reflowCopyRow(ReflowState& state, const Cell* cells, int n, std::uint8_t mark, LineAttribute attribute,
                   bool needsShaping, bool borrow)
{
    n = std::clamp(n, 0, state.width);
    state.lineStartOffset = state.emittedCells;
    ReflowRow& row = takeRow(state);
    // takeCells moves pendingCells, so the old place is kept to move an unfinished row's cells
    // from.
    const Cell* pending = state.pendingCells;
    row.cells = state.takeCells(n);
    // Cells of a row still being built move on with the next row's place.
    if (state.pendingLength > 0)
        std::memmove(static_cast<void*>(state.pendingCells), pending,
                     static_cast<std::size_t>(state.pendingLength) * sizeof(Cell));
    // A borrowed row only points at the caller's cells, which have to stay valid until
    // materializeBorrowedRows copies them. Its place in the arena is claimed already.
    row.source = borrow && n > 0 ? cells : nullptr;
    row.historyPosition = -1;
    // This has to follow the move above, as row.cells is the very place where the pending cells
    // were.
    if (n > 0 && !borrow)
        std::memcpy(static_cast<void*>(row.cells), cells, static_cast<std::size_t>(n) * sizeof(Cell));
    row.length = n;
    row.wrapped = 0;
    row.mark = mark;
    row.lineAttribute = attribute;
    row.needsShaping = needsShaping ? 1 : 0;
    row.offset = static_cast<std::uint64_t>(state.emittedCells);
    state.emittedCells += n;
    state.inputCells += n;
    reflowPlaceCursorInLine(state);
}

void reflowReferHistoryRow(ReflowState& state, int position, int n, std::uint8_t mark, LineAttribute attribute,
                           bool needsShaping)
{
    // Borrowing from a null source reserves cells and copies none; the history position then
    // stands in for the pointer. The length is read back from the row because reflowCopyRow may
    // have clamped it.
    reflowCopyRow(state, nullptr, n, mark, attribute, needsShaping, true);
    ReflowRow& row = state.rowAt(state.count - 1);
    row.source = nullptr;
    row.historyPosition = row.length > 0 ? position : -1;
}

void materializeBorrowedRows(ReflowState& state) { materializeBorrowedRows(state, 0, state.count); }

void materializeBorrowedRows(ReflowState& state, int first, int end)
{
    const Screen::LineStore* store = state.terminal ? state.terminal->lineStore.get() : nullptr;
    // The range is held to the rows in the ring. A row that has been filled in loses its source
    // and history position, so a second call passes over it.
    for (int position = std::max(first, 0); position < std::min(end, state.count); ++position) {
        ReflowRow& row = state.rowAt(position);
        const auto n = static_cast<std::size_t>(row.length);
        if (row.historyPosition >= 0) {
            // Decoded straight into the row's own cells; a row that cannot be read stays blank.
            const Cell* cells = store ? store->rowCellsForReading(row.historyPosition, {row.cells, n}) : nullptr;
            if (!cells)
                std::fill_n(row.cells, n, defaultBlankCell);
            else if (cells != row.cells)
                std::memcpy(static_cast<void*>(row.cells), cells, n * sizeof(Cell));
            row.historyPosition = -1;
            continue;
        }
        if (!row.source)
            continue;
        std::memcpy(static_cast<void*>(row.cells), row.source, n * sizeof(Cell));
        row.source = nullptr;
    }
}

void reflowPlaceCursorInLine(ReflowState& state)
{
    for (ReflowAnchor* anchor : {&state.topAnchor, &state.savedAnchor, &state.cursor}) {
        // Only anchors inside the line just finished are placed; the others wait for their own
        // line.
        if (!anchor->pending() || anchor->offset < state.lineStartOffset || anchor->offset > state.emittedCells)
            continue;
        // From the newest row back: the newest row's range includes its end, earlier ranges exclude it.
        for (int position = state.count - 1; position >= 0; --position) {
            const ReflowRow& row = state.rowAt(position);
            const auto start = static_cast<std::int64_t>(row.offset);
            const std::int64_t end = start + row.length;
            const bool newest = position == state.count - 1;
            // With rows of 80, 80 and 20 cells, offset 80 is column 0 of the second row and offset
            // 180 is column 20 of the last.
            if (anchor->offset >= start && (anchor->offset < end || (newest && anchor->offset == end))) {
                // A serial is stored because ring positions shift when the oldest row is dropped,
                // while a serial does not.
                anchor->row = state.serialAt(position);
                // An offset at the end of a full 80-cell row would be column 80, so it is held to
                // column 79.
                anchor->column = static_cast<std::int32_t>(std::clamp<std::int64_t>(anchor->offset - start, 0, state.width - 1));
                break;
            }
            // Rows further back end earlier still, so none of them can hold the offset.
            if (end < anchor->offset)
                break;
        }
    }
}

} // namespace Halcyrune::Screen::detail
