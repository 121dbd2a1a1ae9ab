#include "vt/PlainLines.h"

#include "screen/Scrolling.h"
#include "vt/CharacterCancellation.h"
#include "vt/Charsets.h"
#include "vt/Parser.h"
#include "vt/PrintDetail.h"
#include "vt/Terminal.h"
#include "vt/TextRunsDetail.h"

#include <algorithm>
#include <string_view>

// What the run emitter, CR and LF check for every line holds for all lines of such output, so it
// is checked once; what they do per line is done here in the same order.

namespace Halcyrune::VT {

using namespace PrintDetail;

namespace {

constexpr std::int32_t lineEndBytes = 2; // CR LF

// The modes under which the run emitter would decline, CR would return elsewhere than column 0 or
// LF would do more than turn the scroll lane.
bool plainLinesPossible(const Terminal& terminal, const Screen::State& screen)
{
    if (screen.cursorColumn != 0 || screen.pendingWrap || !terminal.grid || terminal.grid->hasSizedText
        || terminal.statusLineActive || terminal.alignedTabPending || terminal.insertMode || terminal.rightToLeftMode
        || terminal.vt52GraphicsMode || terminal.marginBell || terminal.singleShift != 0 || terminal.newLineMode
        || terminal.reversedImplicitMovement || terminal.leftRightMarginMode || terminal.lineHome != 0
        || terminal.roleEndsAtLineEnd || terminal.bandLaneActive)
        return false;
    if (!charsetDesignatedASCII(terminal, terminal.glSet) || screen.pen.flags.contains(Attribute::presentationOverride))
        return false;
    return Screen::scrollLaneEligible(terminal);
}

// The length of the plain line at data[at], or -1 when no complete one starts there. A line of one
// character is left to the per-character path, which prints it.
std::int32_t plainLineLength(const Terminal& terminal, const std::uint8_t* data, std::int32_t at, std::int32_t end)
{
    const std::int32_t length = RunDetail::printablePrefix(data + at, std::min(end - at, terminal.columns));
    if (length == 1 || length >= terminal.columns || end - at - length < lineEndBytes)
        return -1;
    return data[at + length] == '\r' && data[at + length + 1] == '\n' ? length : -1;
}

// The run emitter's work on the line; false, having changed nothing, where it would decline.
bool printLine(Terminal& terminal, int row, const Cell& runCell, std::string_view text)
{
    const auto first = static_cast<std::uint8_t>(text.front());
    if (isDoubleWidthRow(terminal, row) || RunDetail::joinsPreviousCluster(terminal, first))
        return false;
    discardGraphicCancellation(terminal);
    if (terminal.lastTriggerRow == row)
        terminal.lastTriggerRow = -1;
    CellGrid& grid = *terminal.grid;
    const int length = static_cast<int>(text.size());
    if (grid.writeShortASCIIRun(row, 0, runCell, text) != ShortRunWrite::written) {
        grid.clearWideOverlapEdges(row, 0, length - 1, repairBlank(terminal.activeScreen()->pen));
        grid.writeASCIIRun(row, 0, runCell, text);
    }
    terminal.activeScreen()->cursorColumn = length;
    const auto last = static_cast<std::uint8_t>(text.back());
    setRepeatCharacter(terminal, last, last, 0);
    recordLastCell(terminal, row, length - 1, last);
    return true;
}

// CR then LF: REP's record of CR is replaced by LF's at once.
void returnAndFeed(Terminal& terminal, Screen::State& screen)
{
    resetUTF8Decoder(terminal);
    screen.cursorColumn = 0;
    screen.pendingWrap = 0;
    recordControlForRepeat(terminal, '\n');
    terminal.lastTriggerRow = -1;
    Screen::scrollLaneLinefeed(terminal);
    terminal.stringStartColumn = 0;
}

} // namespace

std::int32_t emitPlainLines(Terminal& terminal, const std::uint8_t* data, std::int32_t start, std::int32_t end)
{
    Screen::State& screen = *terminal.activeScreen();
    if (!plainLinesPossible(terminal, screen))
        return 0;
    const int row = screen.cursorRow;
    const Cell runCell = penCell(terminal, 0, withoutBits(screen.pen.flags, emojiBit));
    std::int32_t at = start;
    while (at < end) {
        const std::int32_t length = plainLineLength(terminal, data, at, end);
        if (length < 0)
            break;
        const std::string_view text(reinterpret_cast<const char*>(data + at), static_cast<std::size_t>(length));
        if (length > 0 && !printLine(terminal, row, runCell, text))
            break;
        returnAndFeed(terminal, screen);
        at += length + lineEndBytes;
    }
    return at - start;
}

} // namespace Halcyrune::VT
