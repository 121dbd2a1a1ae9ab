#include "vt/AlignedTab.h"
#include "vt/Resize.h"

#include "screen/Editing.h"
#include "screen/Resize.h"
#include "text/GraphemeBreak.h"
#include "text/MulticellScrub.h"
#include "vt/CharacterCancellation.h"
#include "vt/CursorMovement.h"
#include "vt/Lifecycle.h"
#include "vt/Print.h"
#include "vt/PrintDetail.h"
#include "vt/TabStops.h"
#include "vt/Terminal.h"

#include <algorithm>
#include <new>

namespace Halcyrune::VT {

// An HT that reaches an aligned stop opens a string: the text that follows is printed into a private
// one-row terminal, and after every character the cursor row is rebuilt from the copy taken when the
// string began, with the string placed so that its alignment point lands on the stop.

namespace {

constexpr int scratchColumns = tabStopColumns;

bool isContinuation(const Cell& cell)
{
    return cell.pen.flags.contains(Attribute::multicellContinuation);
}

bool isWideLead(const Cell& cell)
{
    return cell.pen.flags.contains(Attribute::multicellLead);
}

// Whether the character would join the cluster printed last in the scratch row.
bool continuesLastCluster(const Terminal& scratch, std::uint32_t raw)
{
    if (!PrintDetail::clusterMayExtend(scratch))
        return false;
    Unicode::GraphemeState state = scratch.graphemeState;
    return Unicode::graphemeExtends(state, scratch.lastCodePoint, raw);
}

// The string as the scratch row holds it.
struct ScratchString {
    const Terminal& scratch;
    int width; // its columns, a pending wrap counted

    Cell operator[](int k) const { return scratch.grid->logicalCellValueAt(0, k).value_or(defaultBlankCell); }
};

// The offset inside the string of the point that lands on the stop.
int alignmentOffset(const Terminal& terminal, const ScratchString& string)
{
    const int width = string.width;
    const int first = width > 0 && isWideLead(string[0]) ? 2 : 1;
    int last = std::max(width - 1, 0);
    while (last > 0 && isContinuation(string[last]))
        --last;
    const auto column = static_cast<std::uint64_t>(terminal.alignedTabStop);
    const std::uint8_t alignment = column < terminal.tabAlignments.size() ? terminal.tabAlignments[column] : 0;
    switch (static_cast<TabAlignment>(alignment)) {
    case TabAlignment::centred: return (last + first) / 2;
    case TabAlignment::leadingEdge: return last;
    case TabAlignment::trailingEdge: return first;
    case TabAlignment::onCharacter: {
        const std::uint32_t character = terminal.tabAlignCharacters[column];
        for (int k = 0; k < width; ++k) {
            const Cell cell = string[k];
            if (!isContinuation(cell) && cell.codePoint == character)
                return k + (isWideLead(cell) ? 1 : 0);
        }
        return first;
    }
    default: return 0;
    }
}

// A cell copied out of the scratch terminal names its cluster in the scratch pool; here it needs one
// of this terminal's own.
Cell adoptCell(Terminal& terminal, const Terminal& scratch, Cell cell)
{
    const std::uint16_t id = textRefID(cell);
    if (id == 0)
        return cell;
    const std::span<const std::uint32_t> codePoints = scratch.clusterPool.sequence(id);
    std::uint16_t adopted = 0;
    if (!codePoints.empty())
        adopted = terminal.clusterPool.intern(codePoints.first(std::min<std::size_t>(codePoints.size(), ClusterPool::maximumLength)));
    setTextRefID(cell, adopted);
    return cell;
}

// The row as it was, with the string at column start, clipped to left..right; under insert mode the
// saved text from the string's start moves right to make room.
void rebuildRow(Terminal& terminal, Cell* row, const ScratchString& string, int start, int left, int right)
{
    const int width = string.width;
    const int columns = std::min<int>(terminal.columns, static_cast<int>(terminal.alignedSavedRow.size()));
    std::copy_n(terminal.alignedSavedRow.data(), columns, row);
    if (terminal.insertMode) {
        const int from = std::min(std::max(start, left), right + 1);
        const int shift = std::min(right + 1 - from, width);
        if (shift > 0) {
            std::copy_backward(row + from, row + right + 1 - shift, row + right + 1);
            std::fill(row + from, row + from + shift, Screen::eraseBlank(terminal));
        }
    }
    const int first = std::max(0, left - start);
    const int end = std::min(width, right + 1 - start);
    for (int k = first; k < end; ++k)
        row[start + k] = adoptCell(terminal, string.scratch, string[k]);
    int low = columns;
    int high = -1;
    Screen::scrubMulticellOrphans(row, columns, PrintDetail::repairBlank(terminal.activeScreen()->pen), &terminal.textSizes,
                                  terminal.ambiguousWidth == 2 ? Unicode::Width::AmbiguousWidth::Wide
                                                               : Unicode::Width::AmbiguousWidth::Narrow,
                                  low, high);
}

Terminal* readyScratch(Terminal& terminal)
{
    if (!terminal.alignedScratch)
        terminal.alignedScratch.reset(new (std::nothrow) Terminal(TerminalInitialization::fresh));
    Terminal* scratch = terminal.alignedScratch.get();
    if (!scratch)
        return nullptr;
    hardReset(*scratch);
    resize(*scratch, 1, scratchColumns, Modes::ReflowMode::keepLines, Modes::AnchorMode::plain,
           Modes::ResizeUrgency::complete);
    scratch->autowrapMode = false;
    scratch->ambiguousWidth = terminal.ambiguousWidth;
    return scratch->grid ? scratch : nullptr;
}

} // namespace

void finishAlignedTabString(Terminal& terminal)
{
    if (!terminal.alignedTabPending)
        return;
    terminal.alignedTabPending = false;
    terminal.alignedSavedRow.clear();
    terminal.lastCellKnown = false;
}

void beginAlignedTabString(Terminal& terminal)
{
    const Screen::State& screen = *terminal.activeScreen();
    const auto column = static_cast<std::uint64_t>(screen.cursorColumn);
    if (column >= terminal.tabAlignments.size() || !terminal.tabStops.test(column) || terminal.tabAlignments[column] == 0)
        return;
    if (!terminal.grid || !terminal.alignedSavedRow.tryResize(static_cast<std::uint64_t>(terminal.columns)))
        return;
    if (!readyScratch(terminal))
        return;
    for (int c = 0; c < terminal.columns; ++c)
        terminal.alignedSavedRow[static_cast<std::uint64_t>(c)] =
            terminal.grid->logicalCellValueAt(screen.cursorRow, c).value_or(defaultBlankCell);
    terminal.alignedTabRow = screen.cursorRow;
    terminal.alignedTabStop = screen.cursorColumn;
    terminal.alignedTabPending = true;
    terminal.alignedTabFailed = false;
}

void emitAlignedTabCharacter(Terminal& terminal, std::uint32_t raw, std::uint32_t resolved, std::uint32_t second)
{
    Terminal* scratch = terminal.alignedScratch.get();
    if (terminal.alignedTabFailed || !scratch || !scratch->grid || !terminal.grid)
        return;
    Screen::State& scratchScreen = *scratch->activeScreen();
    if (scratchScreen.pendingWrap && !continuesLastCluster(*scratch, raw)) {
        terminal.alignedTabFailed = true;
        return;
    }
    scratchScreen.pen = terminal.activeScreen()->pen;
    scratch->activeLinkID = terminal.activeLinkID;
    // Under CCH the string's own terminal takes the snapshot of the character, the row its copy.
    const bool cancellable = graphicCancellationArmed(terminal);
    if (cancellable && terminal.alignedTabRow >= 0 && terminal.alignedTabRow < terminal.rows) {
        captureGraphicCells(terminal, terminal.alignedTabRow, 0, terminal.columns - 1);
        noteAlignedTabCharacter(terminal);
    }
    emitCharacter(*scratch, raw, resolved, second, cancellable ? GraphicCapture::Capture : GraphicCapture::Skip);

    const ScratchString string {*scratch, std::min(scratchScreen.cursorColumn + scratchScreen.pendingWrap, scratchColumns)};
    const int start = terminal.alignedTabStop - alignmentOffset(terminal, string);
    const int width = string.width;

    Screen::State& screen = *terminal.activeScreen();
    const int left = terminal.leftRightMarginMode ? screen.marginLeft : 0;
    int right = terminal.leftRightMarginMode ? screen.marginRight : terminal.columns - 1;
    const int row = terminal.alignedTabRow;
    if (row >= 0 && row < terminal.rows && screen.lineAttributeView[row] != LineAttribute::single)
        right = std::min(right, terminal.columns / 2 - 1);

    Cell cells[maximumGridColumns];
    rebuildRow(terminal, cells, string, start, left, right);
    if (row >= 0 && row < terminal.rows) {
        const int columns = std::min<int>(terminal.columns, static_cast<int>(terminal.alignedSavedRow.size()));
        terminal.grid->setRowSpan(row, 0, RowView(cells, static_cast<std::size_t>(columns)));
    }
    screen.cursorRow = row;
    screen.cursorColumn = std::min(right, std::max(left, start + width));
    screen.pendingWrap = start + width > right ? 1 : 0;
}

} // namespace Halcyrune::VT
