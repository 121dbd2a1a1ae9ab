/*
 * Keeps rich-text blocks in step with the cells they stand on. A block exists twice: as a record
 * in its screen's store, with a row that turns negative in the history, and as marks on the cells
 * its rectangles cover. placeBlock checks everything, plans the storage, removes what it replaces,
 * scrolls, marks the cells and then adds the record; removeAt takes back both halves and the
 * cached layout. When rows move, the shift functions adjust the records, and reconcileBlocks
 * removes blocks whose marks were overwritten or whose place is gone.
 */
#include "media/RichTextBlocks.h"

#include "media/RichTextCache.h"
#include "media/RichTextTerminal.h"
#include "screen/MulticellRepair.h"
#include "screen/RectangularAreas.h"
#include "screen/Scrolling.h"
#include "vt/Capabilities.h"
#include "vt/Terminal.h"

#include <algorithm>
#include <cstdlib>

namespace Halcyrune::RichText {

namespace {

bool hasRichTextMark(const Cell& cell)
{
    return PenFields::richTextCovered.get(cell.pen.face) != 0;
}

// The rectangles a block covers: its visible ones, or its whole rectangle as one.
template <class Visit>
void forEachRectangle(const Block& block, Visit&& visit)
{
    if (block.visibleRects.empty()) {
        visit(VisibleRect {0, 0, block.width, block.height});
        return;
    }
    for (const VisibleRect& rect : block.visibleRects)
        visit(rect);
}

// The ends are exclusive, so ranges that merely touch do not overlap: 2 to 5 and 5 to 8 are apart,
// 2 to 6 and 5 to 8 meet.
bool overlaps(std::int64_t aStart, std::int64_t aEnd, std::int64_t bStart, std::int64_t bEnd)
{
    return aStart < bEnd && bStart < aEnd;
}

// Whether any covered rectangle of one block meets any of the other's, at their absolute places.
bool blocksMeet(const Block& a, std::int64_t aRow, std::int64_t aColumn, const Block& b)
{
    // The first block's place comes from the arguments and not from its own fields, because
    // placeBlock compares at the cursor while block.row already allows for scrolling.
    bool met = false;
    forEachRectangle(a, [&](const VisibleRect& ra) {
        forEachRectangle(b, [&](const VisibleRect& rb) {
            met = met
                || (overlaps(aRow + ra.y, aRow + ra.y + ra.height, std::int64_t {b.row} + rb.y,
                        std::int64_t {b.row} + rb.y + rb.height)
                    && overlaps(aColumn + ra.x, aColumn + ra.x + ra.width, std::int64_t {b.column} + rb.x,
                        std::int64_t {b.column} + rb.x + rb.width));
        });
    });
    return met;
}

bool fullScreenRegion(const Terminal& terminal)
{
    // Left and right margins count only while their mode is on. placeBlock scrolls only when this
    // holds, so that whole rows of the whole screen move.
    const Screen::State& state = *terminal.activeScreen();
    return state.marginTop == 0 && state.marginBottom == terminal.rows - 1
        && (!terminal.leftRightMarginMode
            || (state.marginLeft == 0 && state.marginRight == terminal.columns - 1));
}

// The primary screen's index of the oldest block lying wholly in the history, not replaced; -1 none.
std::int64_t oldestHistoryBlock(const FallibleVector<Block>& blocks, std::span<const std::uint8_t> replaced,
    std::span<const std::uint8_t> evicted)
{
    std::int64_t oldest = -1;
    for (std::uint64_t i = 0; i < blocks.size(); ++i) {
        // The size tests let callers pass empty flag spans. A block whose bottom() is above 0
        // still reaches a visible row and is not a candidate.
        if ((i < replaced.size() && replaced[i]) || (i < evicted.size() && evicted[i]) || blocks[i].bottom() > 0)
            continue;
        // The strict comparison keeps the lower index when two blocks share a row, so repeated
        // searches choose in the same order.
        if (oldest < 0 || blocks[i].row < blocks[static_cast<std::uint64_t>(oldest)].row)
            oldest = static_cast<std::int64_t>(i);
    }
    return oldest;
}

// Builds the cell written under a block: a space in the current pen, stripped of multicell, text
// size and proportional settings so that no other feature claims it, and carrying the mark
// keepsFooting looks for.
Cell markedCell(const Pen& pen)
{
    Cell cell = defaultBlankCell;
    cell.codePoint = ' ';
    cell.pen = pen;
    const auto multicell = static_cast<std::uint16_t>(static_cast<std::uint16_t>(VT::Attribute::multicellLead)
        | static_cast<std::uint16_t>(VT::Attribute::multicellContinuation)
        | static_cast<std::uint16_t>(VT::Attribute::emojiPresentation));
    cell.pen.flags = AttributeSet::fromRaw(static_cast<std::uint16_t>(pen.flags.raw() & ~multicell));
    PenFields::textSizeSlot.set(cell.pen.sizing, 0);
    PenFields::blockRow.set(cell.pen.face, 0);
    PenFields::proportional.set(cell.pen.face, 0);
    PenFields::richTextCovered.set(cell.pen.face, 1);
    return cell;
}

// Whether a block still stands on its marked cells (rows in the history are not examined).
bool keepsFooting(const Terminal& terminal, ScreenMode screen, const Block& block)
{
    // Overlays may lose their marks without being dropped.
    if (block.overlay)
        return true;
    const CellGrid& grid = *terminal.grid;
    const std::int32_t last = std::min(block.bottom(), terminal.rows);
    for (std::int32_t row = std::max(block.row, 0); row < last; ++row) {
        const std::span<const Cell> cells = grid.rowCells(screen, row);
        // Must precede the mark test, which indexes cells up to the block's right edge.
        if (cells.size() < std::uint64_t {block.column} + block.width)
            return false;
        const std::int32_t y = row - block.row;
        bool marked = true;
        // Looks only at rectangles that cross this row; gaps between them may hold ordinary text.
        // The visitor cannot stop the walk, so marked makes the remaining calls return at once.
        forEachRectangle(block, [&](const VisibleRect& rect) {
            if (!marked || y < rect.y || y >= rect.y + rect.height)
                return;
            const std::uint64_t first = std::uint64_t {block.column} + rect.x;
            for (std::uint64_t column = first; column < first + rect.width; ++column)
                if (!hasRichTextMark(cells[column])) {
                    marked = false;
                    return;
                }
        });
        if (!marked)
            return false;
    }
    return true;
}

void reconcileScreen(Terminal& terminal, ScreenMode screen)
{
    // Dereferenced without a test, so a record must exist; reconcileBlocks makes sure of that.
    TerminalRecord& record = *existingRecord(terminal);
    FallibleVector<Block>& blocks = record.blocks.blocksOf(screen);
    const bool primary = screen == ScreenMode::primary;
    // Runs backwards because removeAt closes the gap, which shifts the later indexes but not those
    // still to be visited.
    for (std::uint64_t i = blocks.size(); i-- > 0;) {
        const Block& block = blocks[i];
        bool lost = block.bottom() > terminal.rows || block.column + block.width > terminal.columns;
        // On the primary screen a block may live on in the history until its first row drops out:
        // with 100 history rows, row -100 stays and row -101 is lost. The alternate screen allows
        // no negative row.
        if (primary)
            lost = lost || block.row < -terminal.scrollbackCount;
        else
            lost = lost || block.row < 0;
        if (!lost && !(!primary && block.height == 0))
            lost = !keepsFooting(terminal, screen, block);
        if (lost)
            removeAt(terminal, screen, i);
    }
}

} // namespace

// Works on screen rows, negative ones included. The 64-bit differences cannot overflow, and cells
// in the gaps between visible rectangles are not covered.
bool Block::covers(std::int32_t cellRow, std::int32_t cellColumn) const
{
    const std::int64_t y = std::int64_t {cellRow} - row;
    const std::int64_t x = std::int64_t {cellColumn} - column;
    if (y < 0 || y >= height || x < 0 || x >= width)
        return false;
    if (visibleRects.empty())
        return true;
    for (const VisibleRect& rect : visibleRects)
        if (rect.x <= x && x < rect.x + rect.width && rect.y <= y && y < rect.y + rect.height)
            return true;
    return false;
}

// Counts what the containers have reserved, not what they use. Room for 2 rectangles and 10 text
// units, with no runs or fonts, gives 16 + 40 = 56 bytes.
std::uint64_t contentBytes(const Block& block)
{
    return block.visibleRects.capacity() * 8 + block.document.text.capacity() * 4
        + block.document.runs.capacity() * 32 + block.document.fonts.capacity() * 257;
}

// Takes over the block and gives it the next serial number. The reference answered holds only
// until the list changes again.
Block& BlockStore::add(ScreenMode screen, Block&& block)
{
    FallibleVector<Block>& blocks = blocksOf(screen);
    // Room is checked up front so that the push below cannot fail, which is why its result is
    // ignored.
    if (blocks.size() >= blocks.capacity())
        std::abort(); // the caller reserves the room first
    block.serial = nextSerial++;
    (void)blocks.tryPushBack(std::move(block));
    return blocks.back();
}

// Moves the later blocks down by one, so their order is kept and their indexes drop by one.
void BlockStore::remove(ScreenMode screen, std::uint64_t index)
{
    FallibleVector<Block>& blocks = blocksOf(screen);
    if (index >= blocks.size())
        return;
    for (std::uint64_t i = index; i + 1 < blocks.size(); ++i)
        blocks[i] = std::move(blocks[i + 1]);
    blocks.pop_back();
}

bool BlockStore::tryReserve(ScreenMode screen, std::uint64_t capacity)
{
    // The limit on the number of blocks is enforced here for each screen separately.
    if (capacity > maximumBlocks)
        return false;
    return static_cast<bool>(blocksOf(screen).tryReserve(capacity));
}

std::uint64_t BlockStore::storageBytes() const
{
    // Reserved slots are charged at the fixed block size even when empty, in line with the sums in
    // planAdmission.
    std::uint64_t total = (primaryBlocks.capacity() + alternateBlocks.capacity()) * blockBytes;
    for (const Block& block : primaryBlocks)
        total += contentBytes(block);
    for (const Block& block : alternateBlocks)
        total += contentBytes(block);
    return total;
}

BlockStore::Plan BlockStore::planAdmission(ScreenMode screen, const Block& candidate,
    std::span<const std::uint8_t> replaced, std::uint64_t limit) const
{
    // Blocks wholly in the history are given up oldest first until the candidate fits; rows never go.
    std::uint8_t evicted[maximumBlocks] = {};
    const std::span<const std::uint8_t> noFlags;
    // The flags index the screen the candidate goes to. For the alternate screen they must not be
    // applied to the primary list, which the search for history blocks walks.
    const std::span<const std::uint8_t> primaryReplaced = screen == ScreenMode::primary ? replaced : noFlags;
    Plan plan;
    // Only simulates: blocks are flagged in a local array and placeBlock does the removing. Each
    // further pass flags one more block, so the loop ends when the candidate fits or no history
    // block is left.
    for (;;) {
        std::uint64_t total = (primaryBlocks.capacity() + alternateBlocks.capacity()) * blockBytes;
        std::uint64_t survivors = 0;
        for (ScreenMode each : {ScreenMode::primary, ScreenMode::alternate}) {
            const FallibleVector<Block>& blocks = blocksOf(each);
            for (std::uint64_t i = 0; i < blocks.size(); ++i) {
                const bool gone = (each == screen && i < replaced.size() && replaced[i])
                    || (each == ScreenMode::primary && i < maximumBlocks && evicted[i]);
                if (gone)
                    continue;
                total += contentBytes(blocks[i]);
                if (each == screen)
                    ++survivors;
            }
        }
        // The capacity never shrinks. With 4 slots full and one block replaced, 3 survive and 4
        // slots suffice; with none replaced a fifth slot is charged.
        const std::uint64_t capacity = std::max(survivors + 1, blocksOf(screen).capacity());
        total += (capacity - blocksOf(screen).capacity()) * blockBytes + contentBytes(candidate);
        // Both conditions can force evictions: too many bytes on the two screens together, or too
        // many blocks on the target screen.
        if (total <= limit && survivors < maximumBlocks) {
            plan.capacity = capacity;
            plan.ok = true;
            return plan;
        }
        // Candidates come from the primary screen's history even when the new block is for the
        // alternate screen, since the byte limit is shared.
        const std::int64_t oldest = oldestHistoryBlock(primaryBlocks, primaryReplaced, evicted);
        if (oldest < 0)
            return plan;
        evicted[oldest] = 1;
        ++plan.evictions;
    }
}

// An empty list is valid and means the whole block. Rectangles must be non-empty, inside the block
// and free of overlap: spans of columns 0 to 2 and 2 to 3 in a row may stand side by side, 0 to 2
// and 1 to 3 may not.
bool validVisibleRects(std::span<const VisibleRect> rects, std::uint16_t width, std::uint16_t height)
{
    if (rects.size() > maximumVisibleRects)
        return false;
    for (std::size_t i = 0; i < rects.size(); ++i) {
        const VisibleRect& a = rects[i];
        if (a.width < 1 || a.height < 1 || a.x >= width || a.y >= height || a.x + a.width > width
            || a.y + a.height > height)
            return false;
        // Compares with the earlier rectangles only, which tests each pair once.
        for (std::size_t j = 0; j < i; ++j) {
            const VisibleRect& b = rects[j];
            if (overlaps(a.x, a.x + a.width, b.x, b.x + b.width) && overlaps(a.y, a.y + a.height, b.y, b.y + b.height))
                return false;
        }
    }
    return true;
}

ScreenMode activeScreen(const Terminal& terminal)
{
    return terminal.activeMode();
}

bool hasBlocks(const Terminal& terminal)
{
    const TerminalRecord* record = existingRecord(terminal);
    return record && !record->blocks.empty();
}

// Places a block at the cursor of the active screen. The refusals come first and the removing,
// scrolling and marking afterwards, so a refused placement leaves the existing blocks as they
// were.
Expected<void, PlaceError> placeBlock(Terminal& terminal, const Placement& placement, Document document)
{
    const std::uint64_t textLength = document.text.size();
    // A caret or top index may equal the text length, which is its end. A scrolled top needs grid
    // line mode, and pointer reports need both an id and a content tag.
    if (!terminal.grid || placement.width == 0 || placement.height == 0
        || !validVisibleRects(placement.visibleRects, placement.width, placement.height)
        || (placement.caret != noCaret && placement.caret > textLength) || placement.topIndex > textLength
        || (placement.topIndex != 0 && placement.lineMode != LineMode::grid)
        || (placement.reportsPointer == 1 && (placement.id == 0 || placement.contentTag == 0)))
        return Unexpected(PlaceError::geometry);
    TerminalRecord* record = recordOf(terminal);
    if (!record)
        return Unexpected(PlaceError::limit);
    Screen::scrollLaneFlushActive(terminal);
    Screen::bandLaneFlushActive(terminal);

    const ScreenMode screen = activeScreen(terminal);
    Screen::State& state = *terminal.activeScreen();
    const std::int32_t column = state.cursorColumn;
    const std::int32_t top = state.cursorRow;
    if (placement.height > terminal.rows || placement.width > terminal.columns - column)
        return Unexpected(PlaceError::geometry);
    // The rows that do not fit below the cursor: with 24 rows, the cursor on row 22 and a height
    // of 4, this is 22 + 4 - 24 = 2, and the block ends up on row 20.
    const std::int32_t excess = std::max(0, top + placement.height - terminal.rows);
    if (excess > 0 && !fullScreenRegion(terminal))
        return Unexpected(PlaceError::geometry);
    // Clipped to the screen, since the excess rows do not exist until the scroll; in the example
    // above rows 22 and 23 are tested.
    const std::int32_t lastRow = std::min(top + placement.height - 1, terminal.rows - 1);
    for (std::int32_t row = std::max(top, 0); row <= lastRow; ++row)
        if (terminal.grid->rowMetaOf(screen, row).lineAttribute != LineAttribute::single)
            return Unexpected(PlaceError::geometry);
    if (decideCapability(terminal, Capability::placeRichText) != CapabilityDecision::allow)
        return Unexpected(PlaceError::denied);

    Block block;
    block.id = placement.id;
    block.contentTag = placement.contentTag;
    block.row = top - excess;
    block.column = static_cast<std::uint16_t>(column);
    block.width = placement.width;
    block.height = placement.height;
    block.overflow = placement.overflow;
    block.alignment = placement.alignment;
    block.lineMode = placement.lineMode;
    block.reportsPointer = placement.reportsPointer;
    block.overlay = placement.overlay;
    block.caret = placement.caret;
    block.topIndex = placement.topIndex;
    block.insets = placement.insets;
    block.verticalAlignment = placement.verticalAlignment;

    if (!placement.visibleRects.empty()
        && !block.visibleRects.tryAssign(placement.visibleRects.begin(), placement.visibleRects.end()))
        return Unexpected(PlaceError::limit);
    FallibleVector<Block>& blocks = record->blocks.blocksOf(screen);
    std::uint8_t replaced[maximumBlocks] = {};
    for (std::uint64_t i = 0; i < blocks.size() && i < maximumBlocks; ++i) {
        const Block& old = blocks[i];
        const bool sameId = placement.id != 0 && old.id == placement.id;
        // The same id with the same non-zero tag stands for the same content, so a different
        // document is a conflict. With another tag, or none, the old block is simply replaced.
        if (sameId && placement.contentTag != 0 && old.contentTag == placement.contentTag
            && !(old.document == document))
            return Unexpected(PlaceError::conflict);
        // Both are compared where they stand now: the new block at the cursor, before any scrolling.
        replaced[i] = sameId || blocksMeet(block, top, column, old) ? 1 : 0;
    }
    // Moved only after the loop above has compared it, and before the plan, which counts the
    // document's bytes as part of the block.
    block.document = std::move(document);

    const std::span<const std::uint8_t> flags(replaced, std::min<std::uint64_t>(blocks.size(), maximumBlocks));
    const BlockStore::Plan plan = record->blocks.planAdmission(screen, block, flags,
        static_cast<std::uint64_t>(std::max(terminal.richTextStorageLimit, 0)));
    // The last refusal. The slots are reserved now because BlockStore::add aborts without them.
    if (!plan.ok || !record->blocks.tryReserve(screen, plan.capacity))
        return Unexpected(PlaceError::limit);

    // From the highest index down, so the flags still match the blocks that remain.
    for (std::uint64_t i = flags.size(); i-- > 0;)
        if (replaced[i])
            removeAt(terminal, screen, i);
    for (std::uint32_t n = 0; n < plan.evictions; ++n) {
        // Needs no flags: the replaced blocks are already gone and each eviction leaves the list,
        // so the search repeats the plan's choices. It must run before the scroll, which could
        // change which blocks lie in the history.
        const std::int64_t oldest = oldestHistoryBlock(record->blocks.primaryBlocks, {}, {});
        if (oldest < 0)
            break;
        removeAt(terminal, ScreenMode::primary, static_cast<std::uint64_t>(oldest));
    }
    if (excess > 0)
        Screen::scrollUp(terminal, excess);

    const Cell marked = markedCell(state.pen);
    Cell row[1024];
    std::fill_n(row, std::min<std::int32_t>(placement.width, 1024), marked);
    forEachRectangle(block, [&](const VisibleRect& rect) {
        const std::int32_t first = block.row + rect.y;
        const std::int32_t left = column + rect.x;
        Screen::rectErase(terminal, {first, left, first + rect.height - 1, left + rect.width - 1});
        for (std::int32_t y = first; y < first + rect.height; ++y)
            terminal.grid->setRowSpan(screen, y, left, RowView(row, rect.width));
    });
    Screen::scrubBlockDamage(terminal, block.row, block.bottom() - 1);
    // Copied out because the block is moved into the store on the line after next.
    const std::int32_t blockColumn = block.column;
    const std::int32_t below = block.bottom();
    record->blocks.add(screen, std::move(block));

    if (placement.keepCursor != 1) {
        // The cursor goes to the block's first column on the row below it. With 24 rows and a
        // block ending on row 23, the screen scrolls once if the region is full and the cursor
        // takes row 23.
        Screen::State& cursor = *terminal.activeScreen();
        cursor.cursorColumn = blockColumn;
        if (below > terminal.rows - 1) {
            if (fullScreenRegion(terminal))
                Screen::scrollUp(terminal, 1);
            cursor.cursorRow = terminal.rows - 1;
        } else
            cursor.cursorRow = below;
        // A wrap left pending from the old position would otherwise break the line before the next
        // character.
        cursor.pendingWrap = 0;
    }
    return {};
}

// Removes a block's marks, record and layout, and must be given the index as it stands now.
// References to blocks of that screen are no longer usable afterwards.
void removeAt(Terminal& terminal, ScreenMode screen, std::uint64_t index)
{
    TerminalRecord* record = existingRecord(terminal);
    if (!record)
        return;
    FallibleVector<Block>& blocks = record->blocks.blocksOf(screen);
    if (index >= blocks.size())
        return;
    const Block& block = blocks[index];
    if (terminal.grid) {
        const std::int32_t last = std::min(terminal.rows, block.bottom());
        const std::int32_t right = std::min<std::int32_t>(terminal.columns, block.column + block.width);
        Cell cleared[1024];
        // Starts at the screen's top, so marks on rows already in the history are left alone.
        for (std::int32_t row = std::max(block.row, 0); row < last; ++row) {
            const std::span<const Cell> cells = terminal.grid->rowCells(screen, row);
            const std::int32_t end = std::min<std::int32_t>(right, static_cast<std::int32_t>(cells.size()));
            for (std::int32_t column = block.column; column < end; ++column) {
                const Cell& cell = cells[static_cast<std::size_t>(column)];
                // Cells in the block's gaps are passed over, as are cells that have been
                // overwritten and lost their mark.
                if (!block.covers(row, column) || !hasRichTextMark(cell))
                    continue;
                // Changes just the mark; the cell's character and colours are written back as they
                // were.
                cleared[0] = cell;
                PenFields::richTextCovered.set(cleared[0].pen.face, 0);
                terminal.grid->setRowSpan(screen, row, column, RowView(cleared, 1));
            }
        }
    }
    record->blocks.remove(screen, index);
    // Must follow the removal, because layouts are kept for whatever blocks the store still holds.
    record->layouts.retainOnly(record->blocks);
}

void removeBlocks(Terminal& terminal, std::optional<std::uint16_t> id)
{
    if (decideCapability(terminal, Capability::placeRichText) != CapabilityDecision::allow)
        return;
    TerminalRecord* record = existingRecord(terminal);
    // No id means every block on the active screen. An id of 0 removes nothing, as 0 is what
    // blocks without an id carry.
    if (!record || (id && *id == 0))
        return;
    const ScreenMode screen = activeScreen(terminal);
    for (std::uint64_t i = record->blocks.blocksOf(screen).size(); i-- > 0;)
        if (!id || record->blocks.blocksOf(screen)[i].id == *id)
            removeAt(terminal, screen, i);
}

// Works like removeBlocks on the active screen but asks for no capability.
void removeOverlays(Terminal& terminal)
{
    TerminalRecord* record = existingRecord(terminal);
    if (!record)
        return;
    const ScreenMode screen = activeScreen(terminal);
    for (std::uint64_t i = record->blocks.blocksOf(screen).size(); i-- > 0;)
        if (record->blocks.blocksOf(screen)[i].overlay)
            removeAt(terminal, screen, i);
}

// Affects the primary screen only. With n = 3 a block on row 1 moves to row -2; blocks pushed past
// the end of the history are dropped later by reconcileScreen.
void scrollBlocksIntoHistory(Terminal& terminal, std::int32_t n)
{
    TerminalRecord* record = existingRecord(terminal);
    if (!record || n <= 0)
        return;
    for (Block& block : record->blocks.primaryBlocks)
        block.row -= n;
}

// A positive n moves blocks down, the opposite sign to scrollBlocksIntoHistory and
// noteRowsShifted.
void shiftBlocks(Terminal& terminal, ScreenMode screen, std::int32_t n)
{
    TerminalRecord* record = existingRecord(terminal);
    if (!record)
        return;
    for (Block& block : record->blocks.blocksOf(screen))
        block.row += n;
}

// Follows a shift of rows top to bottom, up by n or down when n is negative. Blocks outside the
// region are untouched; a block inside moves along if it fits before and after, else it is
// removed.
void noteRowsShifted(Terminal& terminal, std::int32_t top, std::int32_t bottom, std::int32_t n)
{
    TerminalRecord* record = existingRecord(terminal);
    if (!record)
        return;
    const ScreenMode screen = activeScreen(terminal);
    const Screen::State& state = *terminal.activeScreen();
    // With narrowed side margins only part of each row moves, which could tear a block, so a block
    // touching the region is removed.
    const bool narrowMargins = terminal.leftRightMarginMode
        && (state.marginLeft > 0 || state.marginRight < terminal.columns - 1);
    FallibleVector<Block>& blocks = record->blocks.blocksOf(screen);
    for (std::uint64_t i = blocks.size(); i-- > 0;) {
        Block& block = blocks[i];
        const std::int64_t first = block.row;
        const std::int64_t last = std::int64_t {block.row} + block.height - 1;
        if (!(first <= bottom && last >= top))
            continue;
        // For rows 5 to 15 and n = 2, a block on rows 7 to 9 moves to 5 to 7, while one on 6 to 8
        // would start at 4 and is removed.
        const bool stays = !narrowMargins && first >= top && last <= bottom && first - n >= top && last - n <= bottom;
        if (stays)
            block.row -= n;
        else
            removeAt(terminal, screen, i);
    }
}

// Checks both screens, whichever is active, and returns early when there are no blocks, so it
// costs little for a terminal without rich text.
void reconcileBlocks(Terminal& terminal)
{
    TerminalRecord* record = existingRecord(terminal);
    if (!record || record->blocks.empty() || !terminal.grid)
        return;
    Screen::scrollLaneFlushActive(terminal);
    Screen::bandLaneFlushActive(terminal);
    reconcileScreen(terminal, ScreenMode::primary);
    reconcileScreen(terminal, ScreenMode::alternate);
}

// The first match in list order wins when blocks share a cell. The pointer holds only until that
// screen's list changes.
const Block* blockCovering(const Terminal& terminal, ScreenMode screen, std::int32_t row, std::int32_t column)
{
    const TerminalRecord* record = existingRecord(terminal);
    if (!record)
        return nullptr;
    for (const Block& block : record->blocks.blocksOf(screen))
        if (block.covers(row, column))
            return &block;
    return nullptr;
}

// Refuses a limit below what is already stored, so lowering it never evicts a block.
bool setStorageLimit(Terminal& terminal, std::uint32_t bytes)
{
    const TerminalRecord* record = existingRecord(terminal);
    if (bytes > largestStorageLimit || (record && bytes < record->blocks.storageBytes()))
        return false;
    terminal.richTextStorageLimit = static_cast<std::int32_t>(bytes);
    return true;
}

const Layout* layoutOf(Terminal& terminal, const Block& block)
{
    TerminalRecord* record = recordOf(terminal);
    return record ? record->layouts.layoutOf(block, record->typography) : nullptr;
}

// A block without a layout has nothing to copy and answers 0.
std::uint32_t copyableLength(Terminal& terminal, const Block& block)
{
    const Layout* layout = layoutOf(terminal, block);
    return layout ? layout->visibleLength : 0;
}

} // namespace Halcyrune::RichText
