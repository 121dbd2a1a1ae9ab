/*
 * Places text that covers a chosen block of cells: a single glyph, a grapheme cluster, a stored
 * text run, or a proportional run. Each placement first works out a block that fits the margins,
 * refusing if there is none, then writes the cells, moves the cursor past them and records what a
 * repeat or a late combining mark may act on. Glyphs, clusters and text runs share
 * placeGlyphBlock, which never scrolls. Proportional runs are fitted by fitProportionalRun, whose
 * result either placeProportionalRun uses or setProportionalRunInGridFace takes to set the same
 * text as ordinary cells.
 */
#include "vt/SizedText.h"

#include "screen/Blanks.h"
#include "screen/MulticellRepair.h"
#include "screen/ScreenState.h"
#include "screen/ScrollingDetail.h"
#include "screen/SizedText.h"
#include "text/GraphemeBreak.h"
#include "text/SizedBlock.h"
#include "vt/CharacterCancellation.h"
#include "vt/CursorMovement.h"
#include "vt/Terminal.h"

#include <algorithm>
#include <optional>

namespace Halcyrune::VT {

namespace {

using Screen::baseColumns;
using Screen::clusterPresentation;
using Screen::eraseCell;
using Screen::gridGraphemeAt;
using Screen::GridGrapheme;
using Screen::writeSizedBlock;
using Screen::internRunText;
using Screen::rowWidth;
using Screen::scrubScreenRange;
using Screen::State;
using Screen::storeClusterText;
using Screen::detail::activeMode;
using Screen::detail::ambiguousWidth;

constexpr std::uint16_t emojiFlag = static_cast<std::uint16_t>(Attribute::emojiPresentation);
// These bits describe a cell's part in a block or its glyph. Left in a pen, they would mark newly
// written cells with a role they do not have.
constexpr std::uint16_t cellOnlyFlags = static_cast<std::uint16_t>(Attribute::multicellLead)
                                        | static_cast<std::uint16_t>(Attribute::multicellContinuation)
                                        | emojiFlag;
// The number of code points armClusterContinuation keeps. A longer cluster is cut only in that
// copy; the break state still sees all of it.
constexpr std::size_t clusterLimit = 16;
// The band number of a cell has three bits.
constexpr int maximumScale = 7;

// Both columns are inclusive, so the width is right - left + 1.
struct HorizontalBounds {
    int left;
    int right;
};

struct BlockPlacement {
    int row;
    int column;
    int width;
    int height;
};

// Margins that cover the whole row count as no margins.
HorizontalBounds horizontalBounds(const Terminal& terminal)
{
    const State& state = *terminal.activeScreen();
    if (terminal.leftRightMarginMode && !(state.marginLeft <= 0 && state.marginRight >= terminal.columns - 1))
        return {state.marginLeft, state.marginRight};
    return {0, terminal.columns - 1};
}

int verticalLimit(const Terminal& terminal)
{
    // Taken from the cursor's row before any wrap. Inside the vertical margins the bottom margin
    // is the limit; above or below them it is the last screen row.
    const State& state = *terminal.activeScreen();
    if (state.cursorRow >= state.marginTop && state.cursorRow <= state.marginBottom)
        return state.marginBottom;
    return terminal.rows - 1;
}

// The last column a block may claim on the row: the bound, or the last shown column of a
// double-width or double-height row.
int claimRightOnRow(const Terminal& terminal, const State& state, int row, int right)
{
    if (row < 0 || row >= terminal.rows)
        return right;
    // A row width of 40 ends the claim at column 39 even when the bound is 79.
    return std::min(right, rowWidth(terminal, state, row) - 1);
}

void standAfterClaim(Terminal& terminal, int row, int column, int width)
{
    State& state = *terminal.activeScreen();
    const int limit = claimRightOnRow(terminal, state, row, horizontalBounds(terminal).right);
    state.cursorRow = row;
    // With the limit at 79, a block of 10 from column 70 would leave the cursor at 80, so it stays
    // at 79 with a wrap pending. A block of 9 ends with the cursor on 79 and no wrap.
    state.cursorColumn = std::min(limit, column + width);
    state.pendingWrap = limit < column + width ? 1 : 0;
}

// The pen a placement writes with: the cursor's, without the bits that only cells carry.
Pen placementPen(const Terminal& terminal)
{
    Pen pen = terminal.activeScreen()->pen;
    pen.flags = AttributeSet::fromRaw(static_cast<std::uint16_t>(pen.flags.raw() & ~cellOnlyFlags));
    return pen;
}

void setEmoji(Pen& pen, bool emoji)
{
    if (emoji)
        pen.flags.insert(VT::Attribute::emojiPresentation);
    else
        pen.flags.remove(VT::Attribute::emojiPresentation);
}

// A REP after a placement repeats the placed character.
void recordRepeatCharacter(Terminal& terminal, std::uint32_t codePoint)
{
    // For a cluster or a run the callers pass just the first code point, so that is all a repeat
    // prints.
    terminal.lastGraphicKind = RepeatKind::character;
    terminal.lastGraphicUnit = 1;
    terminal.lastGraphicCharacter[0] = codePoint;
    terminal.lastGraphicCharacter[1] = codePoint;
    terminal.lastGraphicCharacter[2] = 0;
    terminal.lastGraphicClusterLength = 0;
}

// Lets the print path extend the cluster whose lead cells start at (row, column) by a code point
// that arrives later.
void armClusterContinuation(Terminal& terminal, int row, int column, std::span<const std::uint32_t> cluster)
{
    // Reads the cursor as it stands, so this must run after the placement has moved it. The
    // cluster must not be empty, as its first and last elements are read.
    const State& state = *terminal.activeScreen();
    terminal.lastCellKnown = true;
    terminal.lastCellRow = row;
    terminal.lastCellColumn = column;
    terminal.lastCellScreen = terminal.activeScreenIndex;
    terminal.lastCursor[0] = state.cursorColumn;
    terminal.lastCursor[1] = state.cursorRow;
    terminal.lastPendingWrap = state.pendingWrap;
    const std::size_t kept = std::min(cluster.size(), clusterLimit);
    std::fill(std::begin(terminal.clusterCodePoints), std::end(terminal.clusterCodePoints), 0u);
    std::copy_n(cluster.begin(), kept, terminal.clusterCodePoints);
    terminal.clusterLength = static_cast<std::int32_t>(kept);
    Unicode::graphemeStateReset(terminal.graphemeState, cluster[0]);
    // Called for its effect on the state, not for its answer: the state has to have seen every
    // code point before it can judge the next one.
    for (std::size_t i = 1; i < cluster.size(); ++i)
        Unicode::graphemeExtends(terminal.graphemeState, cluster[i - 1], cluster[i]);
    terminal.lastCodePoint = cluster.back();
}

// Rewrites the lead cell of every band of a placed block.
template <typename Change>
void changeLeads(Terminal& terminal, const BlockPlacement& block, Change&& change)
{
    CellGrid& grid = *terminal.grid;
    for (int band = 0; band < block.height; ++band) {
        // This is a copy of the cell, so the change takes effect only through the setCell below.
        std::optional<Cell> lead = grid.logicalCellValueAt(block.row + band, block.column);
        if (!lead)
            continue;
        change(*lead);
        grid.setCell(RowIndex(block.row + band), ColumnIndex(block.column), *lead);
    }
}

// Writes a placed block: a single cell for a 1 x 1 block, else lead and continuation bands.
bool writeBlock(Terminal& terminal, const BlockPlacement& block, std::uint32_t codePoint, const Pen& pen,
                std::uint32_t slot, const Cell& blank)
{
    CellGrid& grid = *terminal.grid;
    // A 1 x 1 block has no continuation cells, so the plain cell carries the size slot itself, in
    // band 0.
    if (block.width == 1 && block.height == 1) {
        grid.clearWideOverlap(block.row, block.column, block.column, blank);
        Cell cell {codePoint, pen, 0, terminal.activeLinkID, 0};
        PenFields::textSizeSlot.set(cell.pen.sizing, slot);
        PenFields::blockRow.set(cell.pen.face, 0);
        grid.setCell(RowIndex(block.row), ColumnIndex(block.column), cell);
        return true;
    }
    return writeSizedBlock(grid, block.row, block.column, block.width, block.height, codePoint, pen, slot, blank,
                           terminal.activeLinkID);
}

std::optional<BlockPlacement> placeGlyphBlock(Terminal& terminal, std::uint32_t codePoint, const TextSizeSpec& sizeSpec,
                                              std::uint32_t slot)
{
    if (sizeSpec.scale == 0 || sizeSpec.scale > maximumScale || slot == 0 || !terminal.grid)
        return std::nullopt;
    State& state = *terminal.activeScreen();
    // An explicit width wins; otherwise the code point's own columns count, with at least 1 so
    // that a zero-width character still gets a block.
    const int unit = sizeSpec.width != 0 ? sizeSpec.width
                                         : std::max(baseColumns(codePoint, ambiguousWidth(terminal)), 1);
    // Scale multiplies both sides: a unit of 2 at scale 3 claims 6 columns and 3 rows.
    BlockPlacement block {state.cursorRow, 0, unit * sizeSpec.scale, sizeSpec.scale};
    const HorizontalBounds bounds = horizontalBounds(terminal);
    if (bounds.right - bounds.left + 1 < block.width)
        return std::nullopt;
    const int limit = verticalLimit(terminal);
    // A cursor left of the margin starts at the margin. One too far right for the block is dealt
    // with by the next test.
    block.column = std::max(bounds.left, state.cursorColumn);
    if (block.column + block.width - 1 > bounds.right || state.pendingWrap) {
        if (terminal.autowrapMode) {
            // Only the candidate moves to the next row; the cursor itself is untouched until the
            // block has been written, so a refusal leaves it in place.
            block.row = state.cursorRow + 1;
            block.column = bounds.left;
        } else {
            // Without autowrap the block is pushed back to end at the bound: with the bound at 79,
            // a width of 6 starts at column 74.
            block.column = bounds.right - block.width + 1;
        }
    }
    // A sized character never scrolls the screen to make room.
    if (block.row + block.height - 1 > limit)
        return std::nullopt;

    Pen pen = placementPen(terminal);
    // Judged from the first code point alone. placeSizedCluster sets the flag again once it knows
    // the presentation of the whole cluster.
    setEmoji(pen, Unicode::Width::isEmojiPresentation(codePoint));
    if (!writeBlock(terminal, block, codePoint, pen, slot, eraseCell(state.pen)))
        return std::nullopt;
    scrubScreenRange(terminal, activeMode(terminal), block.row, block.row + block.height - 1);
    state.cursorColumn = std::min(bounds.right, block.column + block.width);
    state.cursorRow = block.row;
    // Set when the block touches the right bound: column 74 plus 6 is 80, past 79, so the next
    // character wraps.
    state.pendingWrap = block.column + block.width > bounds.right ? 1 : 0;
    discardGraphicCancellation(terminal);
    recordRepeatCharacter(terminal, codePoint);
    return block;
}

} // namespace

bool placeSizedGlyph(Terminal& terminal, std::uint32_t codePoint, const TextSizeSpec& sizeSpec, std::uint32_t slot)
{
    return placeGlyphBlock(terminal, codePoint, sizeSpec, slot).has_value();
}

bool placeSizedCluster(Terminal& terminal, std::span<const std::uint32_t> cluster, const TextSizeSpec& sizeSpec,
                       std::uint32_t slot)
{
    if (cluster.empty())
        return false;
    const std::optional<BlockPlacement> block = placeGlyphBlock(terminal, cluster[0], sizeSpec, slot);
    if (!block)
        return false;
    const bool emoji = clusterPresentation(cluster, ambiguousWidth(terminal)).emoji;
    // Each band's lead gets the full cluster, not just the top one, so the bands agree on text and
    // presentation.
    changeLeads(terminal, *block, [&](Cell& lead) {
        storeClusterText(terminal, lead, cluster);
        setEmoji(lead.pen, emoji);
    });
    armClusterContinuation(terminal, block->row, block->column, cluster);
    return true;
}

bool placeSizedTextRun(Terminal& terminal, std::span<const std::uint32_t> text, const TextSizeSpec& sizeSpec,
                       std::uint32_t slot)
{
    if (text.empty() || sizeSpec.textRun == 0)
        return false;
    // Stored before placing, so that a failure to store, shown by id 0, leaves the screen as it
    // was.
    const std::uint16_t id = internRunText(terminal, text);
    if (id == 0)
        return false;
    // A refusal leaves the stored run for the next sweep.
    const std::optional<BlockPlacement> block = placeGlyphBlock(terminal, text[0], sizeSpec, slot);
    if (!block)
        return false;
    changeLeads(terminal, *block, [&](Cell& lead) {
        // The text now comes from the stored run, so the single extra code point is cleared and
        // the reference takes its place.
        lead.extraCodePoint = 0;
        lead.textRef = static_cast<std::uint16_t>(id << textRefIDShift);
    });
    std::size_t lastStart = 0;
    Unicode::GraphemeState state;
    Unicode::graphemeStateReset(state, text[0]);
    // Finds where the last grapheme of the run begins, as only that one can still grow. For a, b,
    // c and a combining acute, the start moves to 1, then 2, and stays there because the accent
    // extends c.
    for (std::size_t i = 1; i < text.size(); ++i)
        if (!Unicode::graphemeExtends(state, text[i - 1], text[i]))
            lastStart = i;
    armClusterContinuation(terminal, block->row, block->column, text.subspan(lastStart));
    return true;
}

ProportionalRunPlacement fitProportionalRun(const Terminal& terminal, const TextSizeSpec& sizeSpec)
{
    // Only computes; the terminal is const and stays unchanged. Callers go by found, and when
    // scrollFirst is set they must feed a line before they write at the returned row.
    ProportionalRunPlacement placement;
    if (!terminal.grid || sizeSpec.proportional == 0 || sizeSpec.cells == 0 || sizeSpec.scale > maximumScale)
        return placement;
    const State& state = *terminal.activeScreen();
    // Scale 0 counts as 1 here, whereas placeGlyphBlock refuses it.
    const int scale = std::max<int>(sizeSpec.scale, 1);
    const int width = sizeSpec.cells * scale;
    const HorizontalBounds bounds = horizontalBounds(terminal);
    const int claim = claimRightOnRow(terminal, state, state.cursorRow, bounds.right);
    if (claim - bounds.left + 1 < width)
        return placement;
    int column = std::max(bounds.left, state.cursorColumn);
    int row = state.cursorRow;
    // The same choice as for glyphs, but measured against the claim of the cursor's row, which a
    // double-width line makes shorter.
    if (column + width - 1 > claim || state.pendingWrap) {
        if (terminal.autowrapMode) {
            row = state.cursorRow + 1;
            column = bounds.left;
        } else {
            column = claim - width + 1;
        }
    }
    const int limit = verticalLimit(terminal);
    if (row + scale - 1 > limit) {
        // Only a one-row run wrapping off the bottom margin gets room, by a line feed first.
        const bool inRegion = state.cursorRow >= state.marginTop && state.cursorRow <= state.marginBottom;
        // With the cursor and the limit on row 23, a wrap asks for row 24. The line feed makes
        // room, so the run is placed on row 23. Taller runs, or a cursor above the margin, are
        // refused.
        if (inRegion && sizeSpec.scale < 2 && state.cursorRow == state.marginBottom && row == limit + 1) {
            placement = {limit, column, 1, 1};
        }
        return placement;
    }
    // The cursor's own row was tested above, but a wrapped run lands on a row that may be
    // narrower, so that row's claim is tested too.
    if (row == state.cursorRow
        || claimRightOnRow(terminal, state, row, bounds.right) >= column + width - 1)
        placement = {row, column, 0, 1};
    return placement;
}

bool placeProportionalRun(Terminal& terminal, std::span<const std::uint32_t> text, const TextSizeSpec& sizeSpec,
                          std::uint32_t slot)
{
    if (text.empty() || sizeSpec.proportional == 0 || slot == 0 || !terminal.grid)
        return false;
    const ProportionalRunPlacement placement = fitProportionalRun(terminal, sizeSpec);
    if (!placement.found)
        return false;
    // Stored only after a fit is found, so a run without room adds nothing to the stored texts.
    const std::uint16_t id = internRunText(terminal, text);
    if (id == 0)
        return false;
    const int scale = std::max<int>(sizeSpec.scale, 1);
    const BlockPlacement block {placement.row, placement.column, sizeSpec.cells * scale, scale};
    State& state = *terminal.activeScreen();
    if (placement.scrollFirst) {
        // The run itself carries out the pending wrap, so the flag is dropped before the line
        // feed.
        state.pendingWrap = 0;
        linefeed(terminal);
    }
    if (!writeBlock(terminal, block, text[0], placementPen(terminal), slot, eraseCell(state.pen)))
        return false;
    changeLeads(terminal, block, [&](Cell& lead) {
        lead.extraCodePoint = 0;
        lead.textRef = static_cast<std::uint16_t>(id << textRefIDShift);
    });
    scrubScreenRange(terminal, activeMode(terminal), block.row, block.row + block.height - 1);
    // Every row the block covers is marked, not just the first, so the mark holds for each band.
    for (int band = 0; band < block.height; ++band)
        terminal.grid->rowMetaOf(activeMode(terminal), block.row + band).flags |= RowFlag::holdsFlowedRun;
    standAfterClaim(terminal, block.row, block.column, block.width);
    discardGraphicCancellation(terminal);
    // Unlike a cluster, this run cannot be extended by a later code point, so the last cell is
    // forgotten and nothing is armed.
    terminal.lastCellKnown = false;
    recordRepeatCharacter(terminal, text[0]);
    return true;
}

void setProportionalRunInGridFace(Terminal& terminal, std::span<const std::uint32_t> text, const TextSizeSpec& sizeSpec,
                                  const ProportionalRunPlacement& placement)
{
    if (!terminal.grid || text.empty())
        return;
    // The run claims the same width as the scaled block would, but its text is set on one row
    // whatever the scale.
    const int width = std::max<int>(sizeSpec.scale, 1) * sizeSpec.cells;
    // Also protects the fixed cell array below, which holds maximumGridColumns cells.
    if (width < 1 || width > maximumGridColumns)
        return;
    State& state = *terminal.activeScreen();
    if (placement.scrollFirst) {
        state.pendingWrap = 0;
        linefeed(terminal);
    }
    const int row = placement.row;
    const int column = placement.column;
    if (row < 0 || row >= terminal.rows || column < 0 || column + width > terminal.columns)
        return;

    const Unicode::Width::AmbiguousWidth ambiguous = ambiguousWidth(terminal);
    std::size_t fitted = 0;
    int used = 0;
    // Takes whole graphemes while they fit and drops the rest. In 5 columns, two wide ones use 4;
    // a third would need 6 and ends the loop.
    while (fitted < text.size()) {
        const GridGrapheme grapheme = gridGraphemeAt(text, fitted, ambiguous);
        if (used + grapheme.columns > width)
            break;
        used += grapheme.columns;
        fitted = grapheme.end;
    }
    int offset = 0;
    // With 6 columns and 3 used, alignment 1 starts the text at offset 3, alignment 2 at offset 1,
    // and other values at 0.
    if (sizeSpec.horizontalAlign == 1)
        offset = width - used;
    else if (sizeSpec.horizontalAlign == 2)
        offset = (width - used) / 2;

    const Cell blank = eraseCell(state.pen);
    Cell cells[maximumGridColumns];
    // The whole width starts blank, so the columns beside the text are erased and keep no old
    // content.
    std::fill_n(cells, width, blank);
    Pen pen = placementPen(terminal);
    // These are ordinary cells, so they must not point to a size slot or a block band.
    PenFields::textSizeSlot.set(pen.sizing, 0);
    PenFields::blockRow.set(pen.face, 0);
    // Repeats the first pass's splitting, so the columns add up to used. As offset + used never
    // exceeds width, the second cell of a wide grapheme stays within the span.
    for (std::size_t at = 0; at < fitted;) {
        const GridGrapheme grapheme = gridGraphemeAt(text, at, ambiguous);
        Cell cell {text[at], pen, 0, terminal.activeLinkID, 0};
        setEmoji(cell.pen, grapheme.emoji);
        storeClusterText(terminal, cell, text.subspan(at, grapheme.end - at));
        if (grapheme.columns == 2) {
            cell.pen.flags.insert(VT::Attribute::multicellLead);
            // Copies the lead's pen, so colours and emoji flag match, then swaps the lead bit for
            // the continuation bit. Its code point is 0 because the lead holds the text.
            Cell continuation {0, cell.pen, 0, terminal.activeLinkID, 0};
            continuation.pen.flags.remove(VT::Attribute::multicellLead);
            continuation.pen.flags.insert(VT::Attribute::multicellContinuation);
            cells[offset + 1] = continuation;
        }
        cells[offset] = cell;
        offset += grapheme.columns;
        at = grapheme.end;
    }

    CellGrid& grid = *terminal.grid;
    grid.clearWideOverlap(row, column, column + width - 1, blank);
    grid.setRowSpan(row, column, RowView(cells, static_cast<std::size_t>(width)));
    scrubScreenRange(terminal, activeMode(terminal), row, row);
    discardGraphicCancellation(terminal);
    terminal.lastCellKnown = false;
    recordRepeatCharacter(terminal, text[0]);
    // Moves past the full claimed width, not just the text, so the cursor ends where the
    // proportional form would have left it.
    standAfterClaim(terminal, row, column, width);
}

} // namespace Halcyrune::VT
