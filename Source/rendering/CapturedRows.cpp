/*
 * Takes out of a Terminal what drawing a frame needs. frameSourceOf gathers colours, cursor and
 * modes into a FrameSource that also keeps pointers into the terminal, so the terminal must
 * outlive the use of that source. refreshCapturedRows brings a caller's copy of the visible rows
 * up to date: it reads them all again, or first shifts the rows it already has and reads only the
 * damaged ones. The two lookups for clusters and link kinds get the terminal back as an untyped
 * context pointer.
 */
#include "rendering/FrameCapture.h"

#include "media/ImageStore.h"

#include <algorithm>
#include <cstring>

#include "screen/CellText.h"
#include "screen/HistoryClearing.h"
#include "screen/Hyperlinks.h"
#include "screen/RowViews.h"
#include "screen/ScreenState.h"
#include "vt/FrameEdge.h"
#include "vt/Terminal.h"

namespace Halcyrune::Rendering {

namespace {

// The terminal's colours, read in one place: the palette a frame draws with and the colours kept beside
// it.
void readTerminalColors(const Terminal& terminal, FrameSource& source)
{
    source.palette = &terminal.palette;
    source.paletteGeneration = terminal.paletteGeneration;
    source.paletteGenerationTrusted = true;
    source.cursorColor = terminal.palette.cursorColor;
    source.selectionBackgroundSet = terminal.selectionBackgroundSet;
    source.selectionBackground = terminal.selectionBackground;
    source.selectionForegroundSet = terminal.selectionForegroundSet;
    source.selectionForeground = terminal.selectionForeground;
    source.cursorTextColorSet = terminal.cursorTextColorSet;
    source.cursorTextColor = terminal.cursorTextColor;
}

// Shifts the contents of rows top to bottom, both inclusive, up for a positive delta and down for
// a negative one. The rows left over at the end keep their old cells, so the plan's damage has to
// mark them: with rows 0 to 9 and delta 2, rows 8 and 9.
void moveRows(std::span<Cell> cells, std::int32_t rows, std::int32_t columns, const CapturedRowRefresh& plan)
{
    const std::int32_t delta = plan.delta;
    const std::int32_t distance = delta < 0 ? -delta : delta;
    // A shift by the height of the band or more leaves no row to keep, so nothing is moved.
    if (delta == 0 || plan.top < 0 || plan.bottom >= rows || plan.bottom < plan.top
        || plan.bottom - plan.top < distance)
        return;
    const auto row = [&](std::int32_t index) { return cells.data() + std::size_t(index) * std::size_t(columns); };
    // Delta is not zero here, so source and target are different whole rows and memcpy gets no
    // overlapping memory.
    const std::size_t bytes = std::size_t(columns) * sizeof(Cell);
    if (delta < 0) {
        // Runs from the bottom so that each row is read before it is overwritten: for rows 0 to 9
        // and delta -2, row 9 takes row 7 first and row 2 takes row 0 last.
        for (std::int32_t i = plan.bottom; i >= plan.top + distance; --i)
            std::memcpy(row(i), row(i - distance), bytes);
    } else {
        // The mirror case: upward moves have to start at the top for the same reason.
        for (std::int32_t i = plan.top; i <= plan.bottom - distance; ++i)
            std::memcpy(row(i), row(i + distance), bytes);
    }
}

// The context must be the Terminal itself, as the cast cannot check it.
Attributes::LinkRun::LinkKind terminalLinkKind(std::uint16_t id, const void* terminal)
{
    return Attributes::LinkRun::kindForLinkID(static_cast<const Terminal*>(terminal), id);
}

} // namespace

int terminalClusterCodePoints(const Cell& cell, std::span<std::uint32_t> codePoints, const void* terminal)
{
    if (codePoints.empty() || cell.codePoint == 0 || !terminal)
        return 0;
    // Stored text is tried first. A negative answer falls back to the code points in the cell,
    // while 0 or more is final.
    if (cell.textRef > 1) {
        const int stored = cellStoredClusterCodePoints(*static_cast<const Terminal*>(terminal), cell,
            codePoints.data(), int(std::min<std::size_t>(codePoints.size(), TerminalFrameInputs::maximumClusterLength)));
        if (stored >= 0)
            return stored;
    }
    codePoints[0] = cell.codePoint;
    if (hasExtraCodePoint(cell) && codePoints.size() > 1) {
        codePoints[1] = cell.extraCodePoint;
        return 2;
    }
    return 1;
}

LinkKindResolver terminalLinkKindResolver() { return terminalLinkKind; }

FrameSource frameSourceOf(const Terminal& terminal)
{
    FrameSource source;
    source.rows = terminal.rows;
    source.columns = terminal.columns;
    source.historyLines = Screen::historyRowCount(terminal);
    source.contentRevision = terminal.processedGeneration;
    readTerminalColors(terminal, source);
    source.textSizes = &terminal.textSizes;
    source.ambiguousWidth = terminal.ambiguousWidth;
    source.reverseVideo = isReverseVideo(&terminal);
    source.rightEdgeGuide = terminal.rightEdgeGuide;
    source.blankFrame = terminal.blankFrame;
    source.cursorVisible = terminal.cursorVisible;
    source.passwordEntry = terminal.passwordPromptActive;
    const Screen::State* screen = terminal.activeScreen();
    source.cursorRow = screen->cursorRow;
    source.cursorColumn = screen->cursorColumn;
    source.cursorShape = cursorShape(terminal);
    source.alternateScreen = terminal.activeMode() != ScreenMode::primary;
    // With neither pooled clusters nor text runs, both fields keep their defaults and the cells
    // speak for themselves.
    if (terminal.clusterPool.count != 0 || terminal.runText.runs.size() != 0) {
        source.clusterCodePoints = terminalClusterCodePoints;
        source.clusterContext = &terminal;
    }
    if (terminal.softFont && terminal.softFont->loaded)
        source.softFont = terminal.softFont.get();
    if (Image::anyImageStored(terminal)) {
        source.images = terminal.imageSlots;
        source.placements = terminal.imagePlacements;
    }
    source.fullscreenContent = false;
    source.edgeToEdge = isFrameEdgeToEdge(terminal);
    return source;
}

void refreshCapturedRows(const Terminal& terminal, const CapturedRowRefresh& plan, std::span<Cell> cells,
    std::span<LineAttribute> lineAttributes, std::span<std::uint8_t> rowMarks)
{
    // The grid's shape follows from the spans: 1920 cells with 24 line attributes make 80 columns.
    // Spans that do not agree are left untouched.
    const std::size_t rowCount = lineAttributes.size();
    if (rowCount == 0 || rowMarks.size() != rowCount || cells.empty() || cells.size() % rowCount != 0)
        return;
    const std::int32_t rows = std::int32_t(rowCount);
    const std::int32_t columns = std::int32_t(cells.size() / rowCount);
    // A plan made for another number of rows, or without damage, cannot be applied to this copy,
    // so each row is read again.
    const bool incremental = plan.incremental && plan.rows == rowCount && plan.damage;
    // Has to come before the loop: damage is indexed by a row's place after the move, and fresh
    // rows must land on top of the shifted ones.
    if (incremental)
        moveRows(cells, rows, columns, plan);
    for (std::int32_t i = 0; i < rows; ++i) {
        const int line = plan.firstLine + i;
        // Attributes and marks are read for undamaged rows too, since moveRows shifts only cells.
        lineAttributes[std::size_t(i)] = Screen::rowLineAttribute(&terminal, line);
        rowMarks[std::size_t(i)] = Screen::rowMark(&terminal, line);
        if (!incremental || plan.damage[i] != 0)
            Screen::getDisplayRow(terminal, plan.viewOffset, i, cells.data() + std::size_t(i) * std::size_t(columns),
                columns);
    }
}

} // namespace Halcyrune::Rendering
