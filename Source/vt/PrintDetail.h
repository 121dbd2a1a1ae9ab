#pragma once

// Shared by the print path's files: the bounds of a row, the cells it writes and the records it
// keeps for clusters and REP.

#include "text/Cell.h"
#include "text/GraphemeBreak.h"
#include "vt/Terminal.h"

#include <cstdint>
#include <optional>

namespace Halcyrune::VT::PrintDetail {

inline constexpr std::uint16_t leadBit = static_cast<std::uint16_t>(Attribute::multicellLead);
inline constexpr std::uint16_t continuationBit = static_cast<std::uint16_t>(Attribute::multicellContinuation);
inline constexpr std::uint16_t presentationFixedBit = static_cast<std::uint16_t>(Attribute::presentationOverride);
inline constexpr std::uint16_t emojiBit = static_cast<std::uint16_t>(Attribute::emojiPresentation);

inline constexpr std::uint8_t extendedPictographicProperty = 0x80;
inline constexpr std::uint8_t emojiPresentationProperty = 0x04;
inline constexpr std::uint8_t graphemeClassMask = 0x78;

inline std::uint16_t withoutBits(AttributeSet flags, std::uint16_t bits)
{
    return static_cast<std::uint16_t>(flags.raw() & ~bits);
}

inline bool isExtendedPictographic(std::uint32_t codePoint)
{
    return (Unicode::unicodePropsOf(codePoint) & extendedPictographicProperty) != 0;
}

// Where a character may go on a row: the right limit R and the left edge E.
struct RowLimits {
    std::int32_t right;
    std::int32_t left;
};

// Inline: every text run asks it of its row.
inline bool isDoubleWidthRow(const Terminal& terminal, std::int32_t row)
{
    if (!terminal.grid || row < 0 || row >= terminal.rows)
        return false;
    return isDoubleSized(terminal.grid->rowMetaAt(row).lineAttribute);
}
// R and E of the row; E is 0 in right-to-left mode when the cursor already stands left of it.
RowLimits rowLimits(const Terminal& terminal, std::int32_t row);

// The cell written where a broken wide character or a lower band must be erased.
Cell repairBlank(const Pen& pen);
// A cell of the active pen with the given flag word and the current hyperlink. Inline, as are the
// records below: every word of a redraw takes them.
inline Cell penCell(const Terminal& terminal, std::uint32_t codePoint, std::uint16_t flags)
{
    Cell cell = defaultBlankCell;
    cell.codePoint = codePoint;
    cell.pen = terminal.activeScreen()->pen;
    cell.pen.flags = AttributeSet::fromRaw(flags);
    cell.linkID = terminal.activeLinkID;
    return cell;
}
std::optional<Cell> cellValue(const Terminal& terminal, std::int32_t row, std::int32_t column);
// A glyph's lower band whose text-size slot is in use.
bool isLiveSizedCell(const Terminal& terminal, const Cell& cell);
// The grid holds sized text and the row is marked as holding some.
bool rowHoldsSizedText(const Terminal& terminal, std::int32_t row);
// How many of the count cells from the column come before the first live sized cell of the row.
int cellsBeforeLiveSizedCell(const Terminal& terminal, std::int32_t row, std::int32_t column, int count);

// Whether a code point may still join the cell printed last: nothing moved the cursor since.
bool clusterMayExtend(const Terminal& terminal);
// The last-cell record after a character whose base cell is at (row, column).
inline void recordLastCell(Terminal& terminal, std::int32_t row, std::int32_t column, std::uint32_t codePoint)
{
    const Screen::State& screen = *terminal.activeScreen();
    terminal.lastCellKnown = true;
    terminal.lastCellRow = row;
    terminal.lastCellColumn = column;
    terminal.lastCellScreen = terminal.activeScreenIndex;
    terminal.lastCodePoint = codePoint;
    // ASCII starts a cluster with no state: the reset of every word of a redraw is a clear.
    if (codePoint < 0x80)
        terminal.graphemeState = Unicode::GraphemeState {};
    else
        Unicode::graphemeStateReset(terminal.graphemeState, codePoint);
    terminal.lastCursor[0] = screen.cursorColumn;
    terminal.lastCursor[1] = screen.cursorRow;
    terminal.lastPendingWrap = screen.pendingWrap;
    terminal.clusterCodePoints[0] = codePoint;
    terminal.clusterLength = 1;
}
inline void setRepeatCharacter(Terminal& terminal, std::uint32_t raw, std::uint32_t resolved, std::uint32_t second)
{
    terminal.lastGraphicKind = RepeatKind::character;
    terminal.lastGraphicUnit = 1;
    terminal.lastGraphicCharacter[0] = raw;
    terminal.lastGraphicCharacter[1] = resolved;
    terminal.lastGraphicCharacter[2] = second;
    terminal.lastGraphicClusterLength = 0;
}
// REP's record after the open cluster changed: the whole cluster as the cell shows it (a lone code
// point when the cluster holds one). resolvedBase is the base as the character sets wrote it.
void setRepeatCluster(Terminal& terminal, std::uint32_t resolvedBase);

// Sets the pending-wrap flag at the end of a row, offering the row to the output triggers.
void setPendingWrapAtRowEnd(Terminal& terminal);
// The line feed of an automatic wrap.
void wrapLinefeed(Terminal& terminal);
// The wrap before a character: to the row's left edge (right limit right-to-left) of the next row,
// marking the row left as wrapped.
void wrapToNextRow(Terminal& terminal);

} // namespace Halcyrune::VT::PrintDetail
