/*
 * Turns printed bytes into cells of the active screen and moves the cursor past them. A byte goes
 * either down a short path for plain ASCII or through the UTF-8 decoder and the character sets to
 * one emitter, which settles joining, wrapping, insertion and overwriting before it writes a
 * narrow or a wide cell. The record of the last cell ties one character to the next: a later code
 * point joins it only while cursor, screen and pending wrap are as they were left. Cells are
 * captured before they change, between the begin and disarm calls of graphic cancellation, so
 * changes to the grid have to stay inside that bracket. The pending wrap is shared state too:
 * filling a row only sets it, and the next character carries it out.
 */
#include "vt/Print.h"

#include "screen/Blanks.h"
#include "screen/Editing.h"
#include "screen/Scrolling.h"
#include "vt/AlignedTab.h"
#include "vt/Bell.h"
#include "vt/CharacterCancellation.h"
#include "vt/Charsets.h"
#include "vt/CursorMovement.h"
#include "vt/Parser.h"
#include "vt/PrintDetail.h"
#include "vt/StatusLine.h"
#include "vt/Terminal.h"
#include "vt/Triggers.h"

#include <algorithm>

namespace Halcyrune::VT {

using namespace PrintDetail;

// Shared records and bounds -------------------------------------------------------------------

RowLimits PrintDetail::rowLimits(const Terminal& terminal, std::int32_t row)
{
    // Limits are zero-based and inclusive. With 80 columns a double-width row ends at column 39,
    // so a right margin of 59 gives right = 39 and a line home of 50 is pulled back to 39.
    const Screen::State& screen = *terminal.activeScreen();
    int lastUsable = terminal.columns - 1;
    int right = terminal.leftRightMarginMode ? screen.marginRight : lastUsable;
    if (isDoubleWidthRow(terminal, row)) {
        lastUsable = terminal.columns / 2 - 1;
        right = std::min(right, lastUsable);
    }
    int left = std::max(terminal.leftRightMarginMode ? screen.marginLeft : 0, std::min(lastUsable, terminal.lineHome));
    // A right-to-left cursor already left of the line home or margin may run on to column 0.
    if (terminal.rightToLeftMode && screen.cursorColumn < left)
        left = 0;
    return {right, left};
}

// The blank that replaces the orphaned half of a wide character; it comes from the same eraseCell
// that makes erased cells, with the given pen.
Cell PrintDetail::repairBlank(const Pen& pen)
{
    return Screen::eraseCell(pen);
}

// Returns a copy of the cell, or nothing when the terminal has no grid, so callers need no grid
// test of their own.
std::optional<Cell> PrintDetail::cellValue(const Terminal& terminal, std::int32_t row, std::int32_t column)
{
    if (!terminal.grid)
        return std::nullopt;
    return terminal.grid->logicalCellValueAt(row, column);
}

// Both conditions count: a cell whose size slot no longer resolves to a spec is treated as
// ordinary text, even if its block row is still set.
bool PrintDetail::isLiveSizedCell(const Terminal& terminal, const Cell& cell)
{
    return PenFields::blockRow.get(cell.pen.face) != 0 && terminal.textSizes.specOf(PenFields::textSizeSlot.get(cell.pen.sizing));
}

bool PrintDetail::rowHoldsSizedText(const Terminal& terminal, std::int32_t row)
{
    // The order matters: the grid and the row bounds are tested before rowMetaAt is asked, and the
    // grid-wide flag spares ordinary screens the row lookup.
    return terminal.grid && terminal.grid->hasSizedText && row >= 0 && row < terminal.rows
        && (terminal.grid->rowMetaAt(row).flags & RowFlag::hasMulticell) != 0;
}

// How many of the count cells from column on can be written before a live sized cell is met. If
// the first one lies at column + 2 the result is 2, if it lies at column itself 0, and with none
// it is count.
int PrintDetail::cellsBeforeLiveSizedCell(const Terminal& terminal, std::int32_t row, std::int32_t column, int count)
{
    if (!rowHoldsSizedText(terminal, row))
        return count;
    for (int offset = 0; offset < count; ++offset) {
        const std::optional<Cell> cell = cellValue(terminal, row, column + offset);
        if (cell && isLiveSizedCell(terminal, *cell))
            return offset;
    }
    return count;
}

// Any cursor movement, screen switch or change of the pending wrap since the last character breaks
// the match, so a combining mark that follows cannot alter a cell the cursor has left.
bool PrintDetail::clusterMayExtend(const Terminal& terminal)
{
    const Screen::State& screen = *terminal.activeScreen();
    return terminal.lastCellKnown && terminal.lastCellScreen == terminal.activeScreenIndex
        && terminal.lastCursor[0] == screen.cursorColumn && terminal.lastCursor[1] == screen.cursorRow
        && terminal.lastPendingWrap == screen.pendingWrap;
}

void PrintDetail::setRepeatCluster(Terminal& terminal, std::uint32_t resolvedBase)
{
    // The clamp holds the copy below to 16 code points and lets the length fit its eight-bit
    // field. A single code point needs only the plain repeat record.
    const int length = std::clamp(terminal.clusterLength, 1, 16);
    setRepeatCharacter(terminal, terminal.clusterCodePoints[0], resolvedBase, 0);
    if (length < 2)
        return;
    std::copy_n(terminal.clusterCodePoints, length, terminal.lastGraphicCluster);
    terminal.lastGraphicClusterLength = static_cast<std::uint8_t>(length);
}

void PrintDetail::setPendingWrapAtRowEnd(Terminal& terminal)
{
    Screen::State& screen = *terminal.activeScreen();
    // The cursor stays where it is; the next character does the wrapping if autowrap is on, and
    // otherwise overwrites at the cursor.
    screen.pendingWrap = 1;
    // The row is full, so its triggers are matched now. Remembering the row marks it as evaluated
    // until a later print into it resets lastTriggerRow to -1.
    if (rowTriggersInstalled(terminal)) {
        evaluateRowTriggersMatch(terminal, screen.cursorRow);
        terminal.lastTriggerRow = screen.cursorRow;
    }
}

void PrintDetail::wrapLinefeed(Terminal& terminal)
{
    // An armed cancellation takes precedence over the scroll lane, because this linefeed belongs
    // to the character that may be cancelled.
    if (graphicCancellationArmed(terminal)) {
        cancellableWrapLinefeed(terminal);
    } else if (terminal.scrollLaneActive && Screen::scrollLaneEligible(terminal)) {
        Screen::scrollLaneLinefeed(terminal);
    } else {
        // A lane that is active but no longer eligible is flushed before the ordinary linefeed
        // acts on the grid.
        if (terminal.scrollLaneActive)
            Screen::scrollLaneFlushActive(terminal);
        linefeed(terminal);
    }
    const Screen::State& screen = *terminal.activeScreen();
    terminal.stringStartColumn = screen.cursorColumn + screen.pendingWrap;
}

void PrintDetail::wrapToNextRow(Terminal& terminal)
{
    Screen::State& screen = *terminal.activeScreen();
    const RowLimits limits = rowLimits(terminal, screen.cursorRow);
    screen.cursorColumn = terminal.rightToLeftMode ? limits.right : limits.left;
    wrapLinefeed(terminal);
    // The new row may have another width than the one just left, so the right-to-left starting
    // column is taken again from its own limits.
    if (terminal.rightToLeftMode)
        screen.cursorColumn = rowLimits(terminal, screen.cursorRow).right;
    screen.pendingWrap = 0;
    // The flag goes on the row above the cursor, the one that ran over. After a scroll that is
    // still the right row, since its text moved up by one; at row 0 there is no row to mark.
    if (screen.cursorRow > 0)
        screen.wrappedView[screen.cursorRow - 1] = true;
}

// Cells -----------------------------------------------------------------------------------------

bool cellMatchesPen(const Cell& cell, const Pen& pen, AttributeSet flags)
{
    const Pen& cellPen = cell.pen;
    constexpr std::uint16_t underlineMask = 0x1FFF;
    // The RGB values count only where the pen uses direct colour; for other colours a leftover RGB
    // value in the cell makes no difference. Of the underline word only the low 13 bits are
    // compared.
    return cellPen.flags == flags && cellPen.foreground == pen.foreground && cellPen.background == pen.background
        && (cellPen.underline & underlineMask) == (pen.underline & underlineMask) && cellPen.decoration == pen.decoration
        && cellPen.sizing == pen.sizing && cellPen.face == pen.face
        && (pen.foreground != directColor || cellPen.foregroundRGB == pen.foregroundRGB)
        && (pen.background != directColor || cellPen.backgroundRGB == pen.backgroundRGB)
        && (PenFields::underlineColor.get(pen.underline) != directColor || cellPen.underlineRGB == pen.underlineRGB);
}

namespace {

// Whether the grid already shows exactly this cell's text, link and pen.
bool alreadyHolds(const Cell& existing, const Cell& wanted, const Pen& pen)
{
    // A wanted cell without extra text matches only a cell without any. One with a second code
    // point needs textRef 1 and the same code point, so a cell with any other text reference
    // counts as different and is rewritten.
    const bool sameText = wanted.textRef == 0 ? existing.textRef == 0
                                              : existing.textRef == 1 && existing.extraCodePoint == wanted.extraCodePoint;
    return existing.codePoint == wanted.codePoint && sameText && existing.linkID == wanted.linkID
        && cellMatchesPen(existing, pen, wanted.pen.flags);
}

// One narrow cell, unless it is there already; half of a wide character it overwrites is blanked.
void writeNarrowCell(Terminal& terminal, int row, int column, const Cell& cell)
{
    CellGrid* grid = terminal.grid.get();
    if (!grid)
        return;
    const Pen& pen = terminal.activeScreen()->pen;
    // A synthesised cell lives inside read and any other is pointed to in place, so read has to
    // outlive existing.
    const CellRead read = grid->logicalCellReadAt(row, column);
    const Cell* existing = read.synthesised ? &read.value : read.cell;
    if (!existing)
        return;
    if (alreadyHolds(*existing, cell, pen))
        return;
    // The other half of the wide character has to go before the new cell is set, or it would stay
    // behind alone. As existing may point into the grid, it is not read after this call.
    if (existing->pen.flags.containsAny(leadBit | continuationBit))
        grid->clearWideOverlap(row, column, column, repairBlank(pen));
    grid->setCellKnownDiff(RowIndex(row), ColumnIndex(column), cell);
}

// Zero means no second code point and leaves the cell as penCell made it.
void withSecondCodePoint(Cell& cell, std::uint32_t second)
{
    if (second != 0) {
        cell.extraCodePoint = second;
        cell.textRef = textRefExtraCodePoint;
    }
}

// The last-cell record after a character, with the variation selector given with it; REP then
// repeats both, as it repeats the same two printed one after the other.
void recordPrintedCharacter(Terminal& terminal, int row, int column, std::uint32_t raw, std::uint32_t resolved,
                            std::uint32_t second)
{
    recordLastCell(terminal, row, column, raw);
    if (second == 0)
        return;
    // Called for its effect on the state: the break rules must have seen the selector, so that the
    // next code point is judged against it and not against raw.
    Unicode::graphemeExtends(terminal.graphemeState, raw, second);
    terminal.lastCodePoint = second;
    terminal.clusterCodePoints[1] = second;
    terminal.clusterLength = 2;
    setRepeatCluster(terminal, resolved);
}

void ringMarginBell(Terminal& terminal)
{
    if (!terminal.marginBell)
        return;
    const int column = terminal.activeScreen()->cursorColumn;
    // The bell is armed left of its column and rings once on reaching it. With the bell at column
    // 72, a cursor seen at 71 arms it, 72 rings, and it stays silent until the cursor is seen left
    // of 72 again.
    if (column < terminal.marginBellColumn) {
        terminal.marginBellArmed = true;
    } else if (column == terminal.marginBellColumn && terminal.marginBellArmed) {
        ringBell(terminal);
        terminal.marginBellArmed = false;
    }
}

// Printable ASCII in the plainest state: one cell, no wrap to resolve, nothing to join.
bool asciiFastPathApplies(const Terminal& terminal)
{
    const Screen::State& screen = *terminal.activeScreen();
    // Each of these states needs a step that only the full emitter has. The 0x300 test agrees with
    // joinPreviousCluster: ASCII can join only after a code point from 0x300 up.
    if (terminal.alignedTabPending || !terminal.grid || terminal.statusLineActive || terminal.insertMode
        || terminal.vt52GraphicsMode || screen.pendingWrap || terminal.rightToLeftMode || terminal.singleShift != 0
        || !charsetDesignatedASCII(terminal, terminal.glSet) || terminal.lastCodePoint >= 0x300)
        return false;
    const int row = screen.cursorRow;
    const int column = screen.cursorColumn;
    // The limit column itself is refused, so the fast path can advance the cursor without ever
    // having to set a pending wrap. With a right limit of 79, column 78 is taken and column 79
    // goes to the full emitter.
    if (row < 0 || row >= terminal.rows || column < 0 || column >= rowLimits(terminal, row).right)
        return false;
    if (rowHoldsSizedText(terminal, row)) {
        const std::optional<Cell> cell = cellValue(terminal, row, column);
        if (cell && isLiveSizedCell(terminal, *cell))
            return false;
    }
    return true;
}

// Call only after asciiFastPathApplies has returned true: the grid is used without a test and the
// cursor is advanced without a limit.
void printASCIIFast(Terminal& terminal, std::uint8_t byte, GraphicCapture capture)
{
    Screen::State& screen = *terminal.activeScreen();
    const int row = screen.cursorRow;
    const int column = screen.cursorColumn;
    if (capture == GraphicCapture::Skip) {
        discardGraphicCancellation(terminal);
    } else {
        beginGraphicCancellation(terminal);
        // One neighbour on each side is captured as well, since overwriting half of a wide
        // character also blanks its other half.
        captureGraphicCells(terminal, row, column - 1, column + 1);
    }
    if (terminal.grid->hasSizedText)
        eraseOverwrittenTextBands(terminal, row, column, column);
    setRepeatCharacter(terminal, byte, byte, 0);
    // The row's text is changing, so an earlier trigger evaluation of it no longer stands.
    if (terminal.lastTriggerRow == row)
        terminal.lastTriggerRow = -1;
    writeNarrowCell(terminal, row, column, penCell(terminal, byte, withoutBits(screen.pen.flags, emojiBit)));
    ++screen.cursorColumn;
    // Recorded after the cursor has moved, because clusterMayExtend compares the recorded cursor
    // with the live one.
    recordLastCell(terminal, row, column, byte);
    if (capture == GraphicCapture::Capture)
        disarmGraphicCancellation(terminal);
}

// A character through the character sets; the single shift it used is kept for CCH to restore.
void emitThroughCharsets(Terminal& terminal, std::uint32_t codePoint, GraphicCapture capture)
{
    // Read before the character is resolved, which may use the shift up.
    const std::int32_t singleShift = terminal.singleShift;
    emitCharacter(terminal, codePoint, resolveCodePoint(terminal, codePoint), 0, capture);
    noteGraphicSingleShift(terminal, singleShift);
}

bool isSingleByteEncoding(Unicode::Encoding encoding)
{
    // Depends on the order of the enumeration: the single-byte encodings must stay together
    // between these two values.
    return encoding >= Unicode::Encoding::Latin1 && encoding <= Unicode::Encoding::Windows1252;
}

// A byte that is not valid UTF-8 where no sequence was open, as the invalid-UTF-8 policy shows it.
void showInvalidByte(Terminal& terminal, std::uint8_t byte)
{
    switch (terminal.invalidUTF8Policy) {
    case Unicode::InvalidUTF8Policy::Drop: return;
    case Unicode::InvalidUTF8Policy::Latin1: emitThroughCharsets(terminal, byte, GraphicCapture::Capture); return;
    default: emitCharacter(terminal, 0xFFFD, 0xFFFD, 0, GraphicCapture::Capture); return;
    }
}

// A sequence cut short by a byte that cannot continue it.
void printInterruptedSequence(Terminal& terminal)
{
    // The whole cut sequence shows as one character. The bytes E2 82 41 give one U+FFFD for E2 82
    // under the default policy, and 41 is then decoded afresh as A; under Latin1 the lead byte E2
    // is shown in its place.
    switch (terminal.invalidUTF8Policy) {
    case Unicode::InvalidUTF8Policy::Drop: return;
    case Unicode::InvalidUTF8Policy::Latin1: emitThroughCharsets(terminal, terminal.pendingLeadByte, GraphicCapture::Capture); return;
    default: emitCharacter(terminal, 0xFFFD, 0xFFFD, 0, GraphicCapture::Capture); return;
    }
}

// A decoded code point: the C1 range is not printed (an encoded NEL still moves to the next line).
void printDecoded(Terminal& terminal, std::uint32_t codePoint, GraphicCapture capture)
{
    // The bytes C2 85 decode to 0x85 and act as a next line; C2 9B decodes to 0x9B and is dropped.
    if (codePoint >= 0x80 && codePoint <= 0x9F) {
        if (codePoint == 0x85)
            actC1NextLine(terminal, 0x85);
        return;
    }
    emitThroughCharsets(terminal, codePoint, capture);
}

// A byte fed to the decoder with no sequence open.
void decodeFreshByte(Terminal& terminal, std::uint8_t byte, GraphicCapture capture)
{
    std::uint32_t codePoint = 0;
    // The decoder answers 0 when it needs more bytes, 1 when a code point is complete and anything
    // else for a byte it cannot take. The lead byte is kept in case the sequence is cut short
    // later.
    switch (Unicode::utf8Feed(terminal.utf8Decoder, byte, codePoint)) {
    case 0: terminal.pendingLeadByte = byte; return;
    case 1: printDecoded(terminal, codePoint, capture); return;
    default: showInvalidByte(terminal, byte); return;
    }
}

// Whether a variation selector given with a character can stay with it in one cell.
bool secondStaysWithCharacter(const Terminal& terminal, std::uint32_t second, GraphicCapture capture)
{
    if (capture != GraphicCapture::Skip || terminal.alignedTabPending || terminal.statusLineActive
        || terminal.rightToLeftMode || rowTriggersInstalled(terminal))
        return false;
    // Only U+FE0F can widen the character to two columns, so other selectors need no check for
    // room.
    if (second != 0xFE0F)
        return true;
    if (terminal.insertMode)
        return false;
    const Screen::State& screen = *terminal.activeScreen();
    const RowLimits limits = rowLimits(terminal, screen.cursorRow);
    // The column where the character will land once a pending wrap is carried out. Both cells must
    // fit there: with a right limit of 79, a start at 78 passes and one at 79 does not.
    const int start = screen.pendingWrap && terminal.autowrapMode ? limits.left : screen.cursorColumn;
    return start < limits.right && start + 1 < terminal.columns;
}

// Zero columns means the code point gets no cell of its own; emoji decides the emoji bit of the
// written cell.
struct CharacterWidth {
    int columns;
    bool emoji;
};

CharacterWidth characterWidth(const Terminal& terminal, std::uint32_t raw, std::uint32_t second)
{
    if (raw >= 0x20 && raw <= 0x7E)
        return {1, false};
    const std::uint8_t properties = Unicode::unicodePropsOf(raw);
    // The low two bits hold the width itself, 0 to 2, or 3 for an ambiguous character, whose width
    // is a terminal setting.
    const int widthClass = properties & 3;
    int width = widthClass == 3 ? terminal.ambiguousWidth : widthClass;
    const bool pictographic = (properties & extendedPictographicProperty) != 0;
    const AttributeSet flags = terminal.activeScreen()->pen.flags;
    // A presentation forced by the pen wins over both the character's default and a variation
    // selector, as this returns before second is looked at.
    if (flags.contains(Attribute::presentationOverride) && raw >= 0x80 && raw <= 0x10FFFF && pictographic) {
        const bool emoji = flags.contains(Attribute::emojiPresentation);
        return {emoji ? 2 : 1, emoji};
    }
    bool emoji = raw > 0x7F && (properties & emojiPresentationProperty) != 0;
    // U+2764 followed by U+FE0F becomes an emoji two columns wide. Any other selector clears the
    // emoji flag but leaves the width alone.
    if (second != 0 && pictographic) {
        emoji = second == 0xFE0F;
        if (emoji)
            width = 2;
    }
    return {width, emoji};
}

// The cells around the previous cell, before a code point joins its cluster.
void captureClusterCells(Terminal& terminal)
{
    const int row = terminal.lastCellRow;
    if (rowHoldsSizedText(terminal, row))
        captureGraphicCells(terminal, row, 0, terminal.columns - 1);
    else
        captureGraphicCells(terminal, row, terminal.lastCellColumn - 2, terminal.lastCellColumn + 2);
}

// Joins raw (and the second code point, when it joins too) to the previous cell's cluster; false
// when raw starts a new character.
bool joinPreviousCluster(Terminal& terminal, std::uint32_t raw, std::uint32_t second)
{
    // Two code points below 0x300 are taken as separate without consulting the break rules, which
    // keeps plain text cheap.
    if ((raw < 0x300 && terminal.lastCodePoint < 0x300) || !clusterMayExtend(terminal))
        return false;
    // The test runs on a copy, so a code point that starts a new character leaves the stored state
    // untouched.
    Unicode::GraphemeState state = terminal.graphemeState;
    if (!Unicode::graphemeExtends(state, terminal.lastCodePoint, raw))
        return false;
    terminal.graphemeState = state;
    // The cells have to be captured before clusterAppend changes them.
    captureClusterCells(terminal);
    clusterAppend(terminal, raw);
    if (second != 0) {
        state = terminal.graphemeState;
        if (Unicode::graphemeExtends(state, raw, second)) {
            terminal.graphemeState = state;
            clusterAppend(terminal, second);
        }
    }
    return true;
}

void captureCharacterCells(Terminal& terminal, int row, int column, int width)
{
    // Insertion shifts the rest of the row and sized text can reach beyond the written cells, so
    // the whole row is kept. Otherwise one cell on each side is enough: width 2 at column 10
    // captures 9 to 12.
    if (terminal.insertMode || rowHoldsSizedText(terminal, row))
        captureGraphicCells(terminal, row, 0, terminal.columns - 1);
    else
        captureGraphicCells(terminal, row, column - 1, column + width);
}

void advanceAfterNarrow(Terminal& terminal, const RowLimits& limits)
{
    Screen::State& screen = *terminal.activeScreen();
    // The mirror image of the left-to-right case: the row is full at the left limit, and until
    // then the cursor steps down.
    if (terminal.rightToLeftMode) {
        if (screen.cursorColumn <= limits.left)
            setPendingWrapAtRowEnd(terminal);
        else
            --screen.cursorColumn;
    } else if (screen.cursorColumn >= limits.right) {
        setPendingWrapAtRowEnd(terminal);
    } else {
        ++screen.cursorColumn;
    }
}

// The caller has already begun or discarded the graphic cancellation. The steps depend on their
// order: joining comes before wrapping, so that a combining mark stays with a character at the
// row's end, and wrapping before the target column is fixed.
void emitCharacterUnarmed(Terminal& terminal, std::uint32_t raw, std::uint32_t resolved, std::uint32_t second)
{
    setRepeatCharacter(terminal, raw, resolved, second);
    if (terminal.alignedTabPending) {
        emitAlignedTabCharacter(terminal, raw, resolved, second);
        return;
    }
    Screen::State& screen = *terminal.activeScreen();
    // With a wrap pending the character is expected on the next row, so the evaluation of this one
    // still holds.
    if (terminal.lastTriggerRow == screen.cursorRow && !screen.pendingWrap)
        terminal.lastTriggerRow = -1;
    const CharacterWidth width = characterWidth(terminal, raw, second);

    if (terminal.statusLineActive) {
        captureGraphicCells(terminal, screen.cursorRow, 0, terminal.columns - 1);
        emitCharacterToStatusRow(terminal, resolved);
        return;
    }
    // A zero-width code point that finds nothing to join writes no cell and leaves a pending wrap
    // in place.
    if (joinPreviousCluster(terminal, raw, second) || width.columns == 0)
        return;

    RowLimits limits = rowLimits(terminal, screen.cursorRow);
    if (screen.pendingWrap && terminal.autowrapMode) {
        wrapToNextRow(terminal);
        limits = rowLimits(terminal, screen.cursorRow);
    }
    // A wide character does not fit with only the limit column left: at column 79 with a right
    // limit of 79 it moves to the next row and column 79 stays as it was.
    if (width.columns == 2 && terminal.autowrapMode
        && (terminal.rightToLeftMode ? screen.cursorColumn <= limits.left : screen.cursorColumn >= limits.right)) {
        wrapToNextRow(terminal);
        limits = rowLimits(terminal, screen.cursorRow);
    }
    if (terminal.grid && terminal.grid->hasSizedText) {
        // This may move the cursor, hence the fresh limits below; on false the character is not
        // written.
        if (!movePastLowerTextBands(terminal, width.columns, limits.left, limits.right))
            return;
        limits = rowLimits(terminal, screen.cursorRow);
    }

    const int row = screen.cursorRow;
    // Right to left, a wide character ends at the cursor: with the cursor at 10 it takes columns 9
    // and 10, and 9 is its lead cell.
    const int column = terminal.rightToLeftMode ? std::max(limits.left, screen.cursorColumn - width.columns + 1)
                                                : screen.cursorColumn;
    // Capturing comes before the insertion and the erasing of sized text below, both of which
    // already change the row.
    captureCharacterCells(terminal, row, column, width.columns);
    if (terminal.insertMode && terminal.grid) {
        if (terminal.rightToLeftMode)
            Screen::insertCharactersRightToLeft(terminal, width.columns);
        else
            Screen::shiftRowCharacters(terminal, width.columns, Screen::ShiftDirection::insert);
    }
    if (terminal.grid && terminal.grid->hasSizedText)
        eraseOverwrittenTextBands(terminal, row, column, std::min(column + width.columns, terminal.columns) - 1);
    if (width.columns == 2 && column + 1 < terminal.columns) {
        emitWideCharacter(terminal, row, column, raw, resolved, second, width.emoji, limits.right);
        return;
    }

    // Also a wide character in the screen's last column (autowrap off): it keeps one cell.
    const std::uint16_t flags = static_cast<std::uint16_t>(withoutBits(screen.pen.flags, emojiBit) | (width.emoji ? emojiBit : 0));
    Cell cell = penCell(terminal, resolved, flags);
    withSecondCodePoint(cell, second);
    writeNarrowCell(terminal, row, column, cell);
    advanceAfterNarrow(terminal, limits);
    recordPrintedCharacter(terminal, row, column, raw, resolved, second);
}

} // namespace

// Entry points ------------------------------------------------------------------------------------

void putCharacter(Terminal& terminal, std::uint8_t byte, GraphicCapture capture)
{
    // While a sequence is open even an ASCII byte goes to the decoder, which must see that the
    // sequence was cut. That path checks the margin bell itself, hence the return.
    if (byte >= 0x80 || terminal.utf8Decoder.remaining != 0) {
        putCharacterNonASCII(terminal, byte, capture);
        return;
    }
    if (byte >= 0x20 && byte <= 0x7E && asciiFastPathApplies(terminal))
        printASCIIFast(terminal, byte, capture);
    else
        emitThroughCharsets(terminal, byte, capture);
    ringMarginBell(terminal);
}

void putCharacterNonASCII(Terminal& terminal, std::uint8_t byte, GraphicCapture capture)
{
    Unicode::UTF8Decoder& decoder = terminal.utf8Decoder;
    const bool sequenceOpen = decoder.remaining != 0;
    // A high byte is looked up in the GR set only outside UTF-8 mode, in a single-byte encoding,
    // and with a single shift or a nonzero GR set in force; otherwise it goes to the decoder.
    if (!sequenceOpen && byte >= 0xA0 && !terminal.utf8Mode && isSingleByteEncoding(terminal.inputDecoder.encoding)
        && (terminal.singleShift != 0 || terminal.grSet != 0)) {
        const std::int32_t singleShift = terminal.singleShift;
        emitCharacter(terminal, byte, resolveGRByte(terminal, byte), 0, capture);
        noteGraphicSingleShift(terminal, singleShift);
    } else if (!sequenceOpen) {
        decodeFreshByte(terminal, byte, capture);
    } else {
        std::uint32_t codePoint = 0;
        switch (Unicode::utf8Feed(decoder, byte, codePoint)) {
        case 0: break;
        case 1: printDecoded(terminal, codePoint, capture); break;
        default:
            // The byte was not taken: the cut sequence shows first, then the byte starts afresh.
            Unicode::utf8Reset(decoder);
            printInterruptedSequence(terminal);
            decodeFreshByte(terminal, byte, capture);
            break;
        }
    }
    ringMarginBell(terminal);
}

void emitCharacter(Terminal& terminal, std::uint32_t raw, std::uint32_t resolved, std::uint32_t second,
                   GraphicCapture capture)
{
    // When the pair cannot share one print it becomes two, and the selector then joins through
    // joinPreviousCluster. Both calls pass 0 as second, so the recursion ends there.
    if (second != 0 && !secondStaysWithCharacter(terminal, second, capture)) {
        emitCharacter(terminal, raw, resolved, 0, GraphicCapture::Skip);
        // REP then repeats what these two prints left: the cluster the selector joined.
        emitCharacter(terminal, second, second, 0, capture);
        return;
    }
    if (capture == GraphicCapture::Skip) {
        // What was kept for cancelling the previous character would not match the screen after
        // this print.
        discardGraphicCancellation(terminal);
        emitCharacterUnarmed(terminal, raw, resolved, second);
        return;
    }
    // Armed for the whole emission, so that wrapLinefeed takes its cancellable way if the
    // character wraps.
    beginGraphicCancellation(terminal);
    emitCharacterUnarmed(terminal, raw, resolved, second);
    disarmGraphicCancellation(terminal);
}

void emitGraphicCodePoint(Terminal& terminal, std::uint32_t codePoint)
{
    // The code point is passed as its own resolved form, so the character sets do not apply.
    emitCharacter(terminal, codePoint, codePoint, 0, GraphicCapture::Capture);
}

// The caller guarantees that column + 1 is still on the screen. The lead cell carries the text and
// the continuation cell has code point 0.
void emitWideCharacter(Terminal& terminal, std::int32_t row, std::int32_t column, std::uint32_t raw,
                       std::uint32_t resolved, std::uint32_t second, bool emoji, std::int32_t rightLimit)
{
    Screen::State& screen = *terminal.activeScreen();
    const AttributeSet penFlags = screen.pen.flags;
    Cell lead = penCell(terminal, resolved,
                        static_cast<std::uint16_t>(withoutBits(penFlags, leadBit | emojiBit) | leadBit | (emoji ? emojiBit : 0)));
    withSecondCodePoint(lead, second);
    const Cell continuation = penCell(
        terminal, 0, static_cast<std::uint16_t>(withoutBits(penFlags, continuationBit | presentationFixedBit | emojiBit) | continuationBit));
    if (CellGrid* grid = terminal.grid.get()) {
        const std::optional<Cell> existingLead = grid->logicalCellValueAt(row, column);
        const std::optional<Cell> existingContinuation = grid->logicalCellValueAt(row, column + 1);
        // Both halves must match before the write is skipped; if only one differs, the pair is
        // written together.
        const bool unchanged = existingLead && existingContinuation && alreadyHolds(*existingLead, lead, screen.pen)
            && alreadyHolds(*existingContinuation, continuation, screen.pen);
        if (!unchanged)
            grid->writeWideCell(row, column, lead, continuation, repairBlank(screen.pen));
    }
    if (terminal.rightToLeftMode) {
        const int leftEdge = rowLimits(terminal, row).left;
        screen.cursorColumn = std::max(column - 1, leftEdge);
        // The lead cell stands on the left edge, so the row is full in this direction.
        if (leftEdge >= column)
            setPendingWrapAtRowEnd(terminal);
    } else if (column + 1 < rightLimit) {
        // With a right limit of 79, a character at column 77 fills 77 and 78 and the cursor goes
        // to 79.
        screen.cursorColumn = column + 2;
    } else {
        screen.cursorColumn = column;
        setPendingWrapAtRowEnd(terminal);
    }
    recordPrintedCharacter(terminal, row, column, raw, resolved, second);
}

void finishLineSemanticRole(Terminal& terminal)
{
    // On another screen the flag stays set, so the role is ended by a later call made on the
    // primary screen.
    if (!terminal.roleEndsAtLineEnd || terminal.activeMode() != ScreenMode::primary)
        return;
    // The aligned string is finished while the pen still carries the role; only then are the role
    // bits cleared, leaving the rest of the underline word as it was.
    finishAlignedTabString(terminal);
    Pen& pen = terminal.activeScreen()->pen;
    pen.underline = static_cast<std::uint16_t>(pen.underline & ~PenFields::semanticRole.mask());
    terminal.commandInputActive = false;
    terminal.roleEndsAtLineEnd = false;
}

} // namespace Halcyrune::VT
