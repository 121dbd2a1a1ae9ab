#include "vt/PlainLines.h"

#include "screen/Scrolling.h"
#include "vt/CharacterCancellation.h"
#include "vt/Charsets.h"
#include "vt/Parser.h"
#include "vt/PrintDetail.h"
#include "vt/Terminal.h"
#include "vt/TextRunsDetail.h"

#include <algorithm>
#include <span>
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

// CR then LF, up to the turn of the lane; REP's record of CR is replaced by LF's at once.
void returnAndFeed(Terminal& terminal, Screen::State& screen, void (*lanes)(Screen::Model&))
{
    resetUTF8Decoder(terminal);
    screen.cursorColumn = 0;
    screen.pendingWrap = 0;
    recordControlForRepeat(terminal, '\n');
    terminal.lastTriggerRow = -1;
    lanes(terminal);
    terminal.stringStartColumn = 0;
}

// The row holds the line's text as the compact bytes of a row the lane brought in, with nothing
// else recorded on it: every later line printed on such a row would leave the same.
bool holdsPlainText(const CellGrid& grid, int row, std::size_t length)
{
    const std::optional<std::span<const std::uint8_t>> bytes = grid.compactASCIIRow(row);
    return bytes && bytes->size() == length && grid.rowMetaAt(row) == RowMeta {};
}

constexpr int maximumPassingLines = 512;

// The lines from data[at] of two printable characters or more, up to the first other line.
struct PlainLineRun {
    std::int32_t lengths[maximumPassingLines];
    int count = 0;
    std::int32_t bytes = 0;
};

void scanPlainLines(const Terminal& terminal, const std::uint8_t* data, std::int32_t at, std::int32_t end,
                    PlainLineRun& run)
{
    run.count = 0;
    run.bytes = 0;
    while (run.count < maximumPassingLines) {
        const std::int32_t length = plainLineLength(terminal, data, at + run.bytes, end);
        if (length < 2)
            return;
        run.lengths[run.count++] = length;
        run.bytes += length + lineEndBytes;
    }
}

// A run of at least a screenful of lines: the rows above the cursor and the lines that would leave
// before the run ends go into history without touching the grid; the last rows - 1 lines are
// printed as one by one, each feed only turning the ring.
void passLines(Terminal& terminal, Screen::State& screen, const Cell& runCell, const std::uint8_t* data,
               const PlainLineRun& run)
{
    const int row = screen.cursorRow;
    const int printed = terminal.rows - 1;
    const int passing = run.count - printed;
    Screen::scrollLaneSendRowsAhead(terminal, printed);
    // Handed over in groups: a group as long as the longest run would cost its setting-up on every
    // run, however few lines pass.
    constexpr int groupLines = 64;
    std::span<const std::uint8_t> passingLines[groupLines];
    std::int32_t at = 0;
    for (int first = 0; first < passing; first += groupLines) {
        const int held = std::min(groupLines, passing - first);
        for (int line = 0; line < held; ++line) {
            passingLines[line] = std::span(data + at, static_cast<std::size_t>(run.lengths[first + line]));
            at += run.lengths[first + line] + lineEndBytes;
        }
        Screen::scrollLanePassLines(terminal, std::span(passingLines, static_cast<std::size_t>(held)));
    }
    for (int line = passing; line < run.count; ++line) {
        const std::int32_t length = run.lengths[line];
        printLine(terminal, row, runCell,
                  std::string_view(reinterpret_cast<const char*>(data + at), static_cast<std::size_t>(length)));
        returnAndFeed(terminal, screen, Screen::scrollLaneRotate);
        at += length + lineEndBytes;
    }
}

} // namespace

std::int32_t emitPlainLines(Terminal& terminal, const std::uint8_t* data, std::int32_t start, std::int32_t end)
{
    Screen::State& screen = *terminal.activeScreen();
    if (!plainLinesPossible(terminal, screen))
        return 0;
    const int row = screen.cursorRow;
    const Cell runCell = penCell(terminal, 0, withoutBits(screen.pen.flags, emojiBit));
    // Whether the rows the lane brings in are known to take a line as plain text.
    bool freshRowsPlain = false;
    bool fed = false;
    PlainLineRun run;
    // A run found too short for the screen is not looked at again line by line.
    std::int32_t scannedTo = start;
    std::int32_t at = start;
    while (at < end) {
        if (freshRowsPlain && terminal.rows >= 2 && at >= scannedTo) {
            scanPlainLines(terminal, data, at, end, run);
            if (run.count >= terminal.rows) {
                passLines(terminal, screen, runCell, data + at, run);
                at += run.bytes;
                continue;
            }
            scannedTo = at + run.bytes;
        }
        const std::int32_t length = plainLineLength(terminal, data, at, end);
        if (length < 0)
            break;
        const std::string_view text(reinterpret_cast<const char*>(data + at), static_cast<std::size_t>(length));
        if (length > 0 && !printLine(terminal, row, runCell, text))
            break;
        if (fed && length >= 2)
            freshRowsPlain = holdsPlainText(*terminal.grid, row, text.size());
        returnAndFeed(terminal, screen, Screen::scrollLaneLinefeed);
        fed = true;
        at += length + lineEndBytes;
    }
    return at - start;
}

} // namespace Halcyrune::VT
