/*
 * Decides what a pointer or scroll event does in a terminal: a report to the child, keys for the
 * shell, a selection change or a viewport scroll. routePointer passes the event down an ordered
 * series of steps; the early ones can end it, the last two both run. The outcome is a route of
 * bytes and flags for the caller to act on. What must survive between events, such as armed
 * clicks, the last reported cell and scroll remainders, lives in the PointerLadder, so the press,
 * motion and release of a gesture must go through the same ladder in order.
 */
#include "runtime/PointerRouting.h"
#include "media/RichTextBlocks.h"
#include "media/Tektronix.h"
#include "media/TektronixGeometry.h"

#include "preferences/Effective.h"
#include "screen/RowViews.h"
#include "selection/CaretGesture.h"
#include "selection/RichTextSeam.h"
#include "selection/Session.h"
#include "text/Pen.h"
#include "vt/Mouse.h"
#include "vt/Terminal.h"
#include "vt/WindowOperations.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <span>

namespace Halcyrune::Input {

namespace {

// A click repeats an earlier one on the same cell within this many ticks.
constexpr Ticks repeatClickTicks = 31;
// At three bytes a key the longest burst is 510 bytes. routeScroll writes these keys into
// route.bytes by index, so raising this number needs a ScrollRoute::capacity that holds three
// bytes for each key.
constexpr int largestCursorKeyBurst = 170;
constexpr std::uint32_t shownDragHints = 2;
// The count is raised when a grab begins and compared with <=, so grabs one, two and three show
// the hint and the fourth does not.
constexpr std::uint32_t hintedGrabs = 3;

using Kind = PointerFact::Kind;

Mouse::EventType eventTypeOf(Kind kind)
{
    switch (kind) {
    case Kind::press:
        return Mouse::EventType::press;
    case Kind::release:
        return Mouse::EventType::release;
    case Kind::motion:
        return Mouse::EventType::motion;
    }
    return Mouse::EventType::motion;
}

bool anyModifier(const PointerFact& fact)
{
    return fact.shift || fact.alt || fact.control || fact.super;
}

// Facts may lie outside the grid, as when a drag leaves the window. With 80 columns, 0 to 79 pass
// and 80 does not.
bool inBounds(const Terminal& terminal, std::int64_t row, std::int64_t column)
{
    return row >= 0 && row < terminal.rows && column >= 0 && column < terminal.columns;
}

// The cell must be identical and the gap below the limit: 30 ticks still count as a repeat, 31 do
// not.
bool repeats(std::int64_t row, std::int64_t column, Ticks tick, const PointerFact& fact, Ticks now)
{
    return fact.row == row && fact.column == column && now - tick < repeatClickTicks;
}

// Half the int range is kept rather than all of it, so that callers such as locatorStep can add 1
// to the result without signed overflow.
int clampInt(std::int64_t value)
{
    return static_cast<int>(std::clamp<std::int64_t>(value, std::numeric_limits<int>::min() / 2,
                                                     std::numeric_limits<int>::max() / 2));
}

const Screen::State& activeScreen(const Terminal& terminal)
{
    return terminal.screens[terminal.activeScreenIndex];
}

// The column a click lands on: the nearest cell boundary of the fractional position.
std::int64_t targetColumn(const Terminal& terminal, const PointerFact& fact)
{
    // Rounding a NaN or an infinity has no defined result, so the whole cell stands in when the
    // fractional position is unknown.
    if (!std::isfinite(fact.columnPosition))
        return fact.column;
    // Position 4.4 gives boundary 4 and 4.6 gives 5. The upper limit is terminal.columns itself,
    // the boundary after the last cell, so the result is not always a valid cell index.
    return std::clamp<std::int64_t>(std::llround(fact.columnPosition), 0, terminal.columns);
}

// Whether every row from `from` up to (not including) `to` continues into the next by a soft wrap.
bool joinedBySoftWraps(const Terminal& terminal, std::int64_t from, std::int64_t to)
{
    // The order of the two rows does not matter. Between rows 3 and 5, rows 3 and 4 are checked;
    // equal rows check nothing and count as joined.
    for (std::int64_t row = std::min(from, to); row < std::max(from, to); ++row)
        if (!Screen::visibleRowWrapped(&terminal, 0, static_cast<int>(row)))
            return false;
    return true;
}

// Appends one cursor key per cell of distance, to the left when it is negative. The keys are built
// in a vector of their own and added with a single insert, so when memory runs out the output has
// gained nothing rather than part of the run.
void appendCursorKeys(std::vector<char>& out, const Terminal& terminal, std::int64_t distance)
{
    const char final = distance < 0 ? 'D' : 'C';
    const std::int64_t count = std::llabs(distance);
    std::vector<char> keys;
    try {
        // Three bytes is the longer of the two key forms, so the loop does not have to grow the
        // vector.
        keys.reserve(static_cast<std::size_t>(count) * 3);
        for (std::int64_t i = 0; i < count; ++i) {
            if (terminal.replies.eightBitControls) {
                keys.push_back(static_cast<char>(0x9B));
            } else {
                keys.push_back('\x1b');
                keys.push_back(terminal.applicationCursorKeys ? 'O' : '[');
            }
            keys.push_back(final);
        }
        out.insert(out.end(), keys.begin(), keys.end());
    } catch (const std::bad_alloc&) {
        // A vector that cannot grow stays as it was.
    }
}

// Arrow keys that take the shell's cursor to the clicked cell; only within one logical line.
// True when the cursor moved or already stands there.
bool moveReadlinePoint(PointerRoute& route, const Terminal& terminal, std::int64_t row, std::int64_t column)
{
    const Screen::State& screen = activeScreen(terminal);
    if (!joinedBySoftWraps(terminal, screen.cursorRow, row))
        return false;
    // Rows count as full widths because the wrapped rows form one line. With 80 columns, a cursor
    // at row 5, column 70 and a click at row 6, column 10, the distance is 10 + 80 - 70 = 20 keys
    // to the right.
    const std::int64_t distance
        = column + static_cast<std::int64_t>(terminal.columns) * (row - screen.cursorRow) - screen.cursorColumn;
    // Distance 0 writes no keys but still succeeds, which lets deleteSelectionAtPrompt go on to
    // its delete bytes when the cursor already stands after the selection.
    if (distance != 0)
        appendCursorKeys(route.keys, terminal, distance);
    return true;
}

// Both tests are needed: an empty cell also has code point 0, but without the flag it counts as a
// character of its own.
bool isContinuationCell(const Cell& cell)
{
    return cell.codePoint == 0 && (cell.pen.flags.raw() & static_cast<std::uint16_t>(VT::Attribute::multicellContinuation));
}

// The characters of a linear selection on the screen (continuation cells of wide characters are
// part of their character).
std::int64_t selectedCharacters(const Terminal& terminal, const SelectionBounds& bounds, int firstScreenRow)
{
    std::int64_t count = 0;
    for (int row = bounds.startRow; row <= bounds.endRow; ++row) {
        // The end column is inclusive. With 80 columns, a selection from row 2, column 75 to row
        // 3, column 4 visits five cells on each row, ten in all.
        const int first = row == bounds.startRow ? bounds.startColumn : 0;
        const int last = row == bounds.endRow ? bounds.endColumn : terminal.columns - 1;
        for (int column = first; column <= last; ++column) {
            // The bounds are in buffer rows while visibleCell takes screen rows, hence the
            // subtraction. A cell that cannot be had is counted as a character.
            const Cell* cell = Screen::visibleCell(&terminal, 0, row - firstScreenRow, column);
            if (!cell || !isContinuationCell(*cell))
                ++count;
        }
    }
    return count;
}

// A repeated right release over a selection at the prompt: the cursor moves to the cell after the
// selection and one delete byte per selected character erases it.
void deleteSelectionAtPrompt(PointerRoute& route, Terminal& terminal, Selection::Session& selection,
                             const PointerPolicy& policy)
{
    // A block of columns is not one run of the shell's line, so a single cursor move followed by
    // deletes could not erase it.
    if (selection.selection.mode == SelectionMode::rectangular)
        return;
    const std::optional<SelectionBounds> bounds = Selection::selectedBounds(selection, terminal);
    if (!bounds)
        return;
    const int firstScreenRow = Selection::selectionBufferRowOf(terminal, 0, 0);
    const int startRow = bounds->startRow - firstScreenRow;
    const int endRow = bounds->endRow - firstScreenRow;
    const Screen::State& screen = activeScreen(terminal);
    // Cells that have scrolled off the screen cannot be reached with cursor keys, so a selection
    // that is partly outside it is left alone.
    if (startRow < 0 || endRow >= terminal.rows)
        return;
    // The range takes in the cursor's row as well as the selection, so the cursor and the whole
    // selection must belong to one logical line before anything is sent.
    const int top = std::min(startRow, screen.cursorRow);
    const int bottom = std::max(endRow, screen.cursorRow);
    if (!joinedBySoftWraps(terminal, top, bottom))
        return;
    std::int64_t afterRow = endRow;
    std::int64_t afterColumn = bounds->endColumn + 1;
    // A wide character at the end covers its continuation cell too.
    while (afterColumn < terminal.columns) {
        const Cell* cell = Screen::visibleCell(&terminal, 0, endRow, static_cast<int>(afterColumn));
        if (!cell || !isContinuationCell(*cell))
            break;
        ++afterColumn;
    }
    // A selection that ends in the last column of a wrapped row is followed by the start of the
    // next row: with 80 columns, row 4, column 80 becomes row 5, column 0.
    if (afterColumn >= terminal.columns && afterRow + 1 < terminal.rows
        && Screen::visibleRowWrapped(&terminal, 0, endRow)) {
        ++afterRow;
        afterColumn = 0;
    }
    if (!moveReadlinePoint(route, terminal, afterRow, afterColumn))
        return;
    // Characters are counted rather than cells because one delete byte stands for one character: a
    // wide character over two cells adds one byte, not two.
    const std::int64_t characters = selectedCharacters(terminal, *bounds, firstScreenRow);
    try {
        // The deletes are appended behind the cursor keys, and that order must hold. If this
        // insert fails for lack of memory, the keys already in the route stay and the cursor
        // merely moves.
        route.keys.insert(route.keys.end(), static_cast<std::size_t>(characters), static_cast<char>(policy.deleteByte));
    } catch (const std::bad_alloc&) {
    }
}

struct RightButtonMode {
    bool on = false;
};

// The right button selects only while nothing else claims it: no pointer tracking, lock, locator
// or keyboard lock, no modifier, and a view that is not scrolled back. As a side effect the call
// may disarm the earlier right release, so it belongs once at the start of an event.
RightButtonMode rightButtonMode(PointerLadder& ladder, const Terminal& terminal, const PointerFact& fact)
{
    const bool eligible = terminal.readlineButton3 && !terminal.pointer.mode7403 && !terminal.pointer.locatorEnabled
                          && !terminal.keyboardLocked && !Mouse::tracksPointer(&terminal) && !anyModifier(fact)
                          && !fact.forceSelection && !fact.keepSelection && fact.viewportOffset == 0;
    if (eligible && fact.button == PointerButton::right && inBounds(terminal, fact.row, fact.column))
        return {true};
    // A press of another button, a position outside the grid or a lost precondition breaks the
    // pair of right clicks. Motion and releases of other buttons inside the grid leave it armed.
    if (!eligible || fact.kind == Kind::press || !inBounds(terminal, fact.row, fact.column))
        ladder.rightReleaseArmed = false;
    return {false};
}

// Consumes the event on every path, so later steps never run under the lock. Bytes are written
// only when SGR pixel reports are on.
bool pointerLockStep(PointerRoute& route, Terminal& terminal, const PointerFact& fact, int buttonCode, int modifiers)
{
    route.handled = true;
    if (!terminal.pointer.mouseSGRPixels)
        return true;
    if (fact.kind == Kind::motion && fact.deltaX == 0 && fact.deltaY == 0)
        return true;
    const bool motion = fact.kind == Kind::motion;
    // A locked pointer has no position, so the cell goes out as 0, 0 and the pixel arguments carry
    // the movement instead. Presses and releases pass 0 for both.
    const int length = Mouse::encodeReport(&terminal, eventTypeOf(fact.kind), buttonCode, 0, 0, modifiers,
                                           std::span<char>(route.report), motion ? fact.deltaX : 0,
                                           motion ? clampInt(fact.deltaY) : 0);
    route.reportLength = static_cast<std::size_t>(length);
    return true;
}

bool locatorStep(PointerRoute& route, Terminal& terminal, const PointerFact& fact, int buttonCode)
{
    // Pixels are used only when both are known and the child has not asked for cell units. Adding
    // 1 makes either kind 1-based, so the top left cell is 1, 1.
    const bool pixels = fact.pixelX >= 0 && fact.pixelY >= 0 && !terminal.pointer.locatorCellUnits;
    const int row = clampInt((pixels ? fact.pixelY : fact.row) + 1);
    const int column = clampInt((pixels ? fact.pixelX : fact.column) + 1);
    const int length = Mouse::Locator::reportEvent(&terminal, eventTypeOf(fact.kind), buttonCode, row, column,
                                                   static_cast<int>(fact.locatorModifiers),
                                                   std::span<char>(route.locator));
    route.locatorLength = static_cast<std::size_t>(std::max(length, 0));
    // A motion may fill route.locator yet does not end the routing, so the same event can still
    // serve a later step, for example a selection drag.
    if (length > 0 && fact.kind != Kind::motion) {
        route.handled = true;
        return true;
    }
    return false;
}

// Answers the release that belongs to a press which reportStep marked as pending. It has to come
// before ordinary reporting, which would otherwise send that release as a normal button report.
bool highlightEndStep(PointerRoute& route, PointerLadder& ladder, Terminal& terminal, const PointerFact& fact)
{
    if (fact.kind != Kind::release || fact.button != PointerButton::left || !ladder.highlightPending)
        return false;
    // The end defaults to the press cell, already 1-based, and is replaced only when the release
    // falls inside the grid.
    int column = ladder.highlightStartColumn;
    int row = ladder.highlightStartRow;
    if (inBounds(terminal, fact.row, fact.column)) {
        column = static_cast<int>(fact.column) + 1;
        row = static_cast<int>(fact.row) + 1;
    }
    const int length = Mouse::Locator::encodeHiliteEndReport(0, 0, column, row, 0, 0, 0, std::span<char>(route.report));
    route.reportLength = static_cast<std::size_t>(std::max(length, 0));
    // The wait ends even when the encoder gave no bytes; a flag left standing would swallow the
    // release of a later press.
    ladder.highlightPending = false;
    Mouse::clearHiliteState(terminal);
    route.handled = true;
    route.repaint = true;
    route.highlightTracking = true;
    return true;
}

// Tells whether a left-button event may go to a child that tracks the pointer. A forced selection
// or a held selection chord keeps it back, and routePointer then lets it run on to the selection
// step.
bool leftReportable(const PointerLadder& ladder, const PointerFact& fact, const PointerPolicy& policy)
{
    if (fact.forceSelection || chordHeld(policy.selectChord, fact) || chordHeld(policy.blockSelectChord, fact))
        return false;
    // While a selection gesture is active its motion stays with the selection, even if the chord
    // has been let go in the middle of the drag.
    return fact.kind != Kind::motion || !ladder.gestureActive;
}

// Raises the hint about the selection chord when the user drags while the child receives the
// mouse. reportStep calls it after a report was written, so the press cell it measures from is the
// one of a reported press.
void dragHint(PointerRoute& route, PointerLadder& ladder, const PointerFact& fact, const PointerPolicy& policy,
              Ticks now)
{
    if (fact.kind != Kind::motion || fact.button != PointerButton::left || !fact.buttonHeld)
        return;
    if (ladder.selectionOverride || ladder.dragStarted || !ladder.pressCellKnown)
        return;
    // The hint makes sense only if Shift belongs to the selection chord and is not already held.
    if (fact.alt || fact.super || fact.shift || !policy.selectChord.shift || !fact.hintAllowed)
        return;
    if (ladder.dragHintCount > shownDragHints)
        return;
    // Small jitter is ignored: after a press at row 5, column 10 a move to column 11 stays silent,
    // and column 12 brings the hint.
    if (std::llabs(fact.row - ladder.pressRow) < 2 && std::llabs(fact.column - ladder.pressColumn) < 2)
        return;
    ++ladder.dragHintCount;
    // Marks this drag as dealt with, so its further motions return early; the next press resets
    // it.
    ladder.dragStarted = true;
    ladder.hintKind = 2;
    ladder.hintTick = now;
    route.hint = 2;
    route.repaint = true;
}

// The block over a screen cell whose program hears of the pointer over it; null when there is none.
const RichText::Block* reportingBlock(const Terminal& terminal, int row, int column)
{
    const RichText::Block* block = RichText::blockCovering(terminal, RichText::activeScreen(terminal), row, column);
    return block && block->reportsPointer ? block : nullptr;
}

// The pointer event over a block as the block's program reads it: OSC 7405 with the block's id and
// content tag, the event, button and modifiers, the 1-based cell, and the caret and character the
// block's layout finds under the pointer. Returns the bytes written, 0 when the text would not fit.
int blockReport(PointerRoute& route, Terminal& terminal, const RichText::Block& block, const PointerFact& fact,
                int buttonCode, int modifiers)
{
    std::uint32_t caret = 0;
    std::uint32_t character = 0;
    // Without a layout the caret and the character are reported as 0.
    if (const RichText::Layout* layout = RichText::layoutOf(terminal, block)) {
        const int row = clampInt(fact.row);
        const Selection::BlockPoint point = Selection::blockLayoutPoint(*layout, block, row, clampInt(fact.column),
                                                                        fact.columnPosition, fact.rowPosition);
        caret = layout->caretAt(point.x, point.y);
        character = layout->characterAt(point.x, point.y);
    }
    const char event = fact.kind == Kind::press ? 'p' : fact.kind == Kind::release ? 'r' : 'm';
    char text[2 * PointerRoute::reportCapacity];
    // For a left press on the first cell without modifiers the fields read e=p, b=0, m=0, x=1 and
    // y=1.
    const int length = std::snprintf(text, sizeof text, "\x1b]7405;a=p:i=%u:D=%u:e=%c:b=%d:m=%d:x=%d:y=%d:c=%u:k=%u\x1b\\",
                                     unsigned {block.id}, unsigned {block.contentTag}, event, buttonCode, modifiers,
                                     clampInt(fact.column) + 1, clampInt(fact.row) + 1, unsigned {caret},
                                     unsigned {character});
    // snprintf returns the length it needed, not what it stored, so this test also catches text
    // that was cut. A shortened sequence would lack its terminator, so nothing is sent instead.
    if (length <= 0 || static_cast<std::size_t>(length) >= PointerRoute::reportCapacity)
        return 0;
    std::copy_n(text, length, route.report);
    return length;
}

// Step 6: an event the child asked to hear about. False when nothing was written.
bool reportStep(PointerRoute& route, PointerLadder& ladder, Terminal& terminal, Selection::Session* selection,
                const PointerFact& fact, const PointerPolicy& policy, int buttonCode, int modifiers, Ticks now)
{
    std::int64_t pixelX = fact.pixelX;
    std::int64_t pixelY = fact.pixelY;
    if (pixelX >= 0 && pixelY >= 0) {
        // An area not known yet limits nothing: every position would otherwise read as 0.
        const auto [width, height] = reportedTextAreaPixels(terminal);
        if (width > 0)
            pixelX = std::min<std::int64_t>(pixelX, width);
        if (height > 0)
            pixelY = std::min<std::int64_t>(pixelY, height);
    }
    const int row = clampInt(fact.row);
    const int column = clampInt(fact.column);
    const bool pixelsKnown = pixelX >= 0 && pixelY >= 0;
    // Blocks are looked up on the active screen, whose cells match what is under the pointer only
    // while the view is not scrolled back.
    const RichText::Block* block = fact.viewportOffset == 0 ? reportingBlock(terminal, row, column) : nullptr;
    int length = 0;
    if (block) {
        // The child hears of the block only for events its tracking mode reports at all.
        char scratch[PointerRoute::reportCapacity];
        if (Mouse::encodeReport(&terminal, eventTypeOf(fact.kind), buttonCode, row, column, modifiers,
                                std::span<char>(scratch), clampInt(pixelX), clampInt(pixelY)) <= 0)
            return false;
        // This branch leaves the dedup record alone, so motion within one cell still reaches the
        // block, whose caret may differ there.
        length = blockReport(route, terminal, *block, fact, buttonCode, modifiers);
    } else {
        if (fact.kind == Kind::motion) {
            // With pixel reports on and the pixel known, a move inside the cell is news; otherwise
            // only a change of cell is. The check also stores the new position, so it must run
            // once per motion.
            const bool fresh = terminal.pointer.mouseSGRPixels && pixelsKnown
                                   ? ladder.dedup.shouldReport1016(clampInt(pixelX), clampInt(pixelY))
                                   : ladder.dedup.shouldReport(row, column);
            // The duplicate counts as dealt with although no bytes were written, and route.handled
            // stays false.
            if (!fresh)
                return true;
        } else if (fact.kind == Kind::press) {
            ladder.dedup.notePress(row, column);
        }
        length = Mouse::encodeReport(&terminal, eventTypeOf(fact.kind), buttonCode, row, column, modifiers,
                                     std::span<char>(route.report), clampInt(pixelX), clampInt(pixelY));
    }
    if (length <= 0)
        return false;
    route.reportLength = static_cast<std::size_t>(length);
    // The cell is recorded as it came in, while the pixels are those already limited to the text
    // area.
    route.last = {true, static_cast<std::uint8_t>(fact.kind), buttonCode, modifiers, fact.row, fact.column, pixelX, pixelY};
    route.handled = true;
    // A press the child receives drops the current selection together with its gesture, unless the
    // event asks to keep it. The ladder's flag has to fall with the gesture, or leftReportable
    // would hold back the motions that follow.
    if (fact.kind == Kind::press && !fact.keepSelection && selection) {
        Selection::clearForUserInput(&selection->selection);
        Selection::gestureReset(&selection->gesture);
        ladder.gestureActive = false;
        route.repaint = true;
        route.selectionChanged = true;
    }
    if (fact.kind == Kind::press && fact.button == PointerButton::left) {
        if (terminal.pointer.mouseHilite) {
            Mouse::beginHiliteAwait(&terminal, now);
            ladder.highlightPending = true;
            // Stored 1-based because highlightEndStep sends these values unchanged when the
            // release lands outside the grid.
            ladder.highlightStartColumn = column + 1;
            ladder.highlightStartRow = row + 1;
            route.highlightTracking = true;
            route.repaint = true;
        }
        // Gives dragHint the point it measures from, and opens a new drag that may show the hint
        // again.
        ladder.pressCellKnown = true;
        ladder.pressRow = fact.row;
        ladder.pressColumn = fact.column;
        ladder.dragStarted = false;
    }
    dragHint(route, ladder, fact, policy, now);
    return true;
}

// Step 7: a click that moves the shell's cursor. True when it consumed the event.
void clickToMoveStep(PointerRoute& route, PointerLadder& ladder, const Terminal& terminal, const PointerFact& fact,
                     Ticks now)
{
    const bool eligible = !terminal.keyboardLocked && !Mouse::tracksPointer(&terminal) && !anyModifier(fact)
                          && !fact.forceSelection && !fact.keepSelection && fact.viewportOffset == 0
                          && inBounds(terminal, fact.row, fact.column);
    const bool armed = ladder.clickToMoveArmed;
    // The flag is taken and cleared at once, so a click stays armed only where a branch below sets
    // it again. An ineligible event in between therefore cancels the click.
    ladder.clickToMoveArmed = false;
    if (!eligible)
        return;
    if (fact.kind == Kind::press && fact.button == PointerButton::left) {
        if (terminal.readlineButton1 && fact.clickCount == 1) {
            ladder.clickToMoveArmed = true;
            ladder.clickToMoveRow = fact.row;
            ladder.clickToMoveColumn = fact.column;
            ladder.clickToMoveTick = now;
        }
    } else if (fact.kind == Kind::press && fact.button == PointerButton::middle) {
        // The middle button acts on the press itself and needs no arming.
        if (terminal.readlineButton2)
            moveReadlinePoint(route, terminal, fact.row, targetColumn(terminal, fact));
    } else if (fact.kind == Kind::release && fact.button == PointerButton::left) {
        // The release must match the armed press in cell and time, so a drag or a long hold does
        // not move the shell's cursor.
        if (armed && fact.clickCount == 1 && terminal.readlineButton1
            && repeats(ladder.clickToMoveRow, ladder.clickToMoveColumn, ladder.clickToMoveTick, fact, now))
            moveReadlinePoint(route, terminal, fact.row, targetColumn(terminal, fact));
    } else if (fact.kind == Kind::motion && fact.buttonHeld) {
        // Motion inside the pressed cell keeps the click alive; leaving the cell loses it even if
        // the pointer comes back. The tick is not renewed, so the time still runs from the press.
        if (armed && fact.row == ladder.clickToMoveRow && fact.column == ladder.clickToMoveColumn)
            ladder.clickToMoveArmed = true;
    }
}

// The end of the selection farther from the click becomes the anchor, so that the press extends it.
void anchorFartherEnd(Selection::Session& selection, const Terminal& terminal, const PointerFact& fact)
{
    SelectionState& state = selection.selection;
    if (!state.active)
        return;
    const std::int64_t row = Selection::selectionBufferRowOf(terminal, static_cast<int>(fact.row), 0);
    const auto distance = [&](std::int64_t r, std::int64_t c) {
        // Distance is counted in cells along the text. With 80 columns and a click at row 12,
        // column 5, a head at row 10, column 0 is 165 cells away and an anchor at row 12, column
        // 20 is 15, so the two change places. On a tie they stay.
        return std::llabs((r - row) * terminal.columns + (c - fact.column));
    };
    if (distance(state.headRow, state.headColumn) > distance(state.anchorRow, state.anchorColumn)) {
        std::swap(state.anchorRow, state.headRow);
        std::swap(state.anchorColumn, state.headColumn);
    }
}

// Starts, extends, drags and ends the selection gesture. It acts on the left button, or on the
// right one in right-button mode, and does nothing without a selection session.
// ladder.gestureActive links the three kinds of event: press sets it, motion and release require
// it.
void selectionStep(PointerRoute& route, PointerLadder& ladder, Terminal& terminal, Selection::Session* selection,
                   const PointerFact& fact, const PointerPolicy& policy, bool rightMode, Ticks now)
{
    if (!selection || (fact.button != PointerButton::left && !rightMode))
        return;
    const bool blockChord = chordHeld(policy.blockSelectChord, fact);
    // Remembers that a selection was made over a tracking child; dragHint stays quiet once this is
    // set.
    if (Mouse::tracksPointer(&terminal) && (chordHeld(policy.selectChord, fact) || blockChord || fact.forceSelection))
        ladder.selectionOverride = true;
    const int row = clampInt(fact.row);
    const int column = clampInt(fact.column);
    const int offset = clampInt(fact.viewportOffset);
    const double x = fact.columnPosition;
    const double y = fact.rowPosition;
    switch (fact.kind) {
    case Kind::press: {
        // This press was not reported, so dragHint must not measure from the cell of an older one.
        ladder.pressCellKnown = false;
        ladder.dragStarted = false;
        bool extend = false;
        if (rightMode) {
            // Decided at the press and checked again at the release. It needs an earlier right
            // release on the same cell within the time limit and a click count of 2.
            ladder.rightPressRepeats = ladder.rightReleaseArmed && fact.clickCount == 2
                                       && repeats(ladder.rightReleaseRow, ladder.rightReleaseColumn,
                                                  ladder.rightReleaseTick, fact, now);
            anchorFartherEnd(*selection, terminal, fact);
            // An existing selection is extended from its farther end; without one the right press
            // starts a new selection.
            extend = selection->selection.active != 0;
        } else {
            // With tracking on, Shift may be the chord that brought the press here, so it does not
            // also extend the selection.
            extend = fact.shift && !Mouse::tracksPointer(&terminal);
        }
        const Selection::GestureStyle style {static_cast<std::uint8_t>(blockChord),
                                             static_cast<std::uint8_t>(policy.smartDoubleClick),
                                             static_cast<std::uint8_t>(extend),
                                             static_cast<std::uint8_t>(fact.keepSelection)};
        // In right-button mode the second press of a double click still counts as a single one, so
        // it starts a plain gesture rather than one of two clicks.
        const int clicks = rightMode ? 1 : clampInt(fact.clickCount);
        // The gesture counts as active when one is open, even if beginGesture returned false.
        ladder.gestureActive = Selection::beginGesture(*selection, terminal, row, column, clicks, offset, style, x, y)
                               || Selection::isGestureOpen(*selection);
        // A plain single click selects between the carets nearest the pointer rather than between cells.
        if (fact.button == PointerButton::left && clicks == 1 && !fact.shift && !fact.alt && !blockChord
            && std::isfinite(x) && Selection::isGestureOpen(*selection)) {
            const int caret = static_cast<int>(targetColumn(terminal, fact));
            Selection::configureCharacterCaretGesture(
                *selection, terminal, Selection::resolveSelectionCaret(terminal, offset, row, caret, x, y));
        }
        route.handled = true;
        route.gestureActive = ladder.gestureActive;
        break;
    }
    case Kind::release: {
        if (!ladder.gestureActive)
            break;
        Selection::endGesture(*selection);
        ladder.gestureActive = false;
        route.handled = true;
        route.selectionChanged = true;
        // Read after endGesture, so it describes the selection the finished gesture left behind.
        route.hasSelectionAtRelease = selection->selection.active != 0;
        if (!rightMode)
            break;
        // The time runs from the first release. If that was at tick 100, a second release on the
        // same cell at 125 is a repeat; one at 131 is too late and becomes a new first release.
        const bool repeat = ladder.rightReleaseArmed && ladder.rightPressRepeats && fact.clickCount == 2
                            && repeats(ladder.rightReleaseRow, ladder.rightReleaseColumn, ladder.rightReleaseTick,
                                       fact, now);
        if (repeat) {
            // Disarming here keeps a third click from counting as another repeat.
            ladder.rightReleaseArmed = false;
            if (policy.rightDoubleClickDeletes && selection->selection.active)
                deleteSelectionAtPrompt(route, terminal, *selection, policy);
        } else {
            ladder.rightReleaseArmed = true;
            ladder.rightReleaseRow = fact.row;
            ladder.rightReleaseColumn = fact.column;
            ladder.rightReleaseTick = now;
        }
        break;
    }
    case Kind::motion: {
        if (!fact.buttonHeld || !ladder.gestureActive)
            break;
        int dragRow = row;
        int dragColumn = column;
        const bool rectangular = selection->selection.mode == SelectionMode::rectangular;
        if (fact.row < 0) {
            dragRow = 0;
            dragColumn = 0;
        } else if (fact.row >= terminal.rows && !rectangular) {
            // Below the screen a linear drag runs to the last cell: with 24 rows, row 30 becomes
            // row 23 and the column the last one. A rectangular selection keeps the pointer's own
            // row and column, since the column sets its edge.
            dragRow = terminal.rows - 1;
            dragColumn = terminal.columns - 1;
        }
        // A gesture of two clicks goes through dragGesture even when a caret is armed.
        if (selection->caretArmed && selection->gesture.clickCount != 2) {
            // Off the screen the caret goes to the first row's start or the last row's end.
            double caretX = x;
            int caret = static_cast<int>(targetColumn(terminal, fact));
            if (fact.row < 0) {
                caretX = 0;
                caret = 0;
            } else if (fact.row >= terminal.rows) {
                // The caret is a boundary, so the end of a row is terminal.columns, not the last
                // cell's index.
                caretX = terminal.columns;
                caret = terminal.columns;
            }
            Selection::dragCharacterCaretGesture(*selection, terminal,
                                                 Selection::resolveSelectionCaret(terminal, offset, dragRow, caret,
                                                                                  caretX, y),
                                                 offset);
        } else {
            Selection::dragGesture(*selection, terminal, dragRow, dragColumn, offset, x, y);
        }
        route.handled = true;
        route.selectionChanged = true;
        break;
    }
    }
}

} // namespace

// xterm's numbering: 0 to 2 for the main buttons and 128 upwards for the extra ones. It leaves
// bits 4, 8 and 16 to xtermMouseModifiers, so the encoder can combine the two.
int xtermButtonCode(PointerButton button)
{
    switch (button) {
    case PointerButton::left:
        return 0;
    case PointerButton::middle:
        return 1;
    case PointerButton::right:
        return 2;
    case PointerButton::other:
        // An unidentified button is reported as the left one.
        return 0;
    case PointerButton::none:
        return Mouse::noButton;
    case PointerButton::button8:
        return 128;
    case PointerButton::button9:
        return 129;
    case PointerButton::button10:
        return 130;
    case PointerButton::button11:
        return 131;
    }
    return 0;
}

int xtermWheelButtonCode(WheelDirection direction)
{
    switch (direction) {
    case WheelDirection::up:
        return 64;
    case WheelDirection::down:
        return 65;
    case WheelDirection::left:
        return 66;
    case WheelDirection::right:
        return 67;
    }
    return 65;
}

// The larger axis wins and a tie goes to the vertical: dx 3 with dy -3 is down. A zero delta would
// also read as down, so routeScroll returns before it gets here with one.
WheelDirection wheelDirectionFromScrollDelta(double dx, double dy)
{
    if (std::fabs(dy) >= std::fabs(dx))
        return dy > 0 ? WheelDirection::up : WheelDirection::down;
    return dx > 0 ? WheelDirection::left : WheelDirection::right;
}

// Uses the same tie rule as wheelDirectionFromScrollDelta and keeps the sign: dx -5 with dy 2
// gives -5.
double wheelDominantDelta(double dx, double dy)
{
    return std::fabs(dx) <= std::fabs(dy) ? dy : dx;
}

int xtermMouseModifiers(bool shift, bool meta, bool control)
{
    // The bools become 0 or 1, so Shift with Control gives 4 + 16 = 20.
    return 4 * shift + 8 * meta + 16 * control;
}

// Asking also records: a true result stores the cell, so the same question asked twice answers
// false the second time.
bool MotionDedup::shouldReport(std::int32_t newRow, std::int32_t newColumn)
{
    if (newRow == row && newColumn == column)
        return false;
    noteCell(newRow, newColumn);
    return true;
}

// Works on the pixel alone and leaves the cell record as it was.
bool MotionDedup::shouldReport1016(std::int32_t x, std::int32_t y)
{
    if (x == pixelX && y == pixelY)
        return false;
    pixelX = x;
    pixelY = y;
    return true;
}

void MotionDedup::noteCell(std::int32_t newRow, std::int32_t newColumn)
{
    row = newRow;
    column = newColumn;
}

void MotionDedup::notePress(std::int32_t newRow, std::int32_t newColumn)
{
    noteCell(newRow, newColumn);
    // A value no clamped pixel can take, so in pixel mode the first motion after a press is
    // reported. By cells the opposite holds: motion inside the pressed cell is a duplicate,
    // because the press has recorded that cell.
    pixelX = std::numeric_limits<std::int32_t>::min();
    pixelY = std::numeric_limits<std::int32_t>::min();
}

// Reads a chord such as "ctrl + Shift" piece by piece between the plus signs, without regard to
// case or surrounding blanks. Unknown pieces are skipped without an error, so a text with no known
// name leaves the chord as it was created.
ModifierChord chordFromSpec(std::string_view chordText)
{
    // "control" and "command" have seven letters, the most of the names below. A longer piece
    // cannot match, and the limit also keeps the copy inside its buffer.
    constexpr std::size_t longestName = 7;
    ModifierChord chord;
    while (true) {
        const std::size_t plus = chordText.find('+');
        std::string_view name = chordText.substr(0, plus);
        while (!name.empty() && (name.front() == ' ' || name.front() == '\t'))
            name.remove_prefix(1);
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t'))
            name.remove_suffix(1);
        if (name.size() <= longestName) {
            char lower[longestName + 1] = {};
            // tolower is undefined for negative values other than EOF, which a plain char can
            // hold, hence the cast.
            for (std::size_t i = 0; i < name.size(); ++i)
                lower[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[i])));
            const std::string_view n(lower, name.size());
            if (n == "ctrl" || n == "control")
                chord.control = 1;
            else if (n == "alt" || n == "opt" || n == "option" || n == "meta")
                chord.alt = 1;
            else if (n == "shift")
                chord.shift = 1;
            else if (n == "super" || n == "cmd" || n == "command" || n == "win")
                chord.super = 1;
        }
        if (plus == std::string_view::npos)
            break;
        chordText.remove_prefix(plus + 1);
    }
    return chord;
}

ModifierChord chordOf(const PointerFact& fact)
{
    // The fields go in the order super, control, alt, shift; the superOnly constant in
    // pointerReportingState relies on the same order.
    return {fact.super, fact.control, fact.alt, fact.shift};
}

bool chordHeld(const ModifierChord& chord, const PointerFact& fact)
{
    // The match is exact: a Shift chord is not held while Control and Shift are down. An empty
    // chord is never held, or each event without modifiers would count as one.
    return !chord.empty() && chordOf(fact) == chord;
}

PointerPolicy pointerPolicyFromPreferences(const Preferences::Values& values)
{
    // Policy fields not assigned here, such as deleteByte and rightDoubleClickDeletes, keep their
    // defaults.
    PointerPolicy policy;
    policy.smartDoubleClick = Preferences::Effective::smartDoubleClick(values);
    policy.linksOverrideReporting = Preferences::Effective::linksOverrideReporting(values);
    policy.blockSelectChord = chordFromSpec(Preferences::Effective::blockSelectModifier(values));
    policy.selectChord = chordFromSpec(Preferences::Effective::selectModifier(values));
    return policy;
}

namespace {

// Where the pointer stands on the Tektronix page: its pixel in the text area (or its fractional cell
// when the pixel is unknown) mapped back through the page's projection over the text area.
Tek::DevicePoint tektronixPointer(const Terminal& terminal, const PointerFact& fact)
{
    const auto [width, height] = reportedTextAreaPixels(terminal);
    const auto along = [](double position, std::int64_t cell, std::int32_t cells, std::int32_t pixels) {
        // Without a fractional position the middle of the cell is taken: cell 10 of 80 columns
        // over 800 pixels gives 10.5 / 80 * 800 = 105.
        const double fraction = std::isfinite(position) ? position : double(cell) + 0.5;
        return float(cells > 0 ? fraction / cells * pixels : 0);
    };
    // Each axis chooses by itself, so a known x can go together with a y worked out from the row.
    const float x = fact.pixelX >= 0 ? float(fact.pixelX) : along(fact.columnPosition, fact.column, terminal.columns, width);
    const float y = fact.pixelY >= 0 ? float(fact.pixelY) : along(fact.rowPosition, fact.row, terminal.rows, height);
    const Tek::Projection projection = Tek::makeBeamProjection(
        Tek::tekScreenWidth(), Tek::tekScreenHeight(), 0, 0, float(width), float(height), 1);
    return Tek::unproject(projection, x, y);
}

// In graphic input a press answers the crosshair, "l", "m" or "r" with the pointer's address, and
// ends the mode; the rest of the events are swallowed.
bool tektronixInputStep(PointerRoute& route, PointerLadder& ladder, Terminal& terminal, const PointerFact& fact)
{
    if (!terminal.tektronixMode || !Tek::tekGINActive(terminal))
        return false;
    route.tektronixInput = true;
    // A release is kept from the later steps but not marked as handled; tektronixInput tells the
    // caller where it went.
    route.handled = fact.kind != Kind::release;
    const Tek::DevicePoint crosshair = tektronixPointer(terminal, fact);
    // Kept up to date by motion too, because tektronixKeyReport sends this position when the mode
    // is answered with a key.
    ladder.crosshairX = crosshair.x;
    ladder.crosshairY = crosshair.y;
    if (fact.kind != Kind::press)
        return true;
    const char key = fact.button == PointerButton::middle ? 'm' : fact.button == PointerButton::right ? 'r' : 'l';
    Tek::tekGINReport(terminal, key, crosshair);
    route.repaint = true;
    return true;
}

} // namespace

// Runs the numbered steps on one event. Their order is part of the behaviour: modes that take over
// the pointer come before reporting, and reporting before the shell's cursor and the selection.
// The steps write into the same route, so one that does not end the routing can still leave bytes
// in it.
PointerRoute routePointer(PointerLadder& ladder, Terminal& terminal, Selection::Session* selection,
                          const PointerFact& fact, const PointerPolicy& policy, Ticks now)
{
    PointerRoute route;
    // 1. Right-button selection mode.
    const bool rightMode = rightButtonMode(ladder, terminal, fact).on;
    const int modifiers = rightMode ? 0 : xtermMouseModifiers(fact.shift, fact.alt, fact.control);
    // 2.
    const int buttonCode = xtermButtonCode(fact.button);
    // 3. Pointer lock and the DEC locator.
    const bool lock = terminal.pointer.mode7403;
    const bool locator = terminal.pointer.locatorEnabled;
    // A waiting click is dropped here because the early returns below can skip step 7, where it
    // would otherwise be cleared. A press may arm a new one in that step.
    if (fact.kind == Kind::press || lock || locator || terminal.tektronixMode || Mouse::tracksPointer(&terminal))
        ladder.clickToMoveArmed = false;
    if (lock && pointerLockStep(route, terminal, fact, buttonCode, modifiers))
        return route;
    if (locator && locatorStep(route, terminal, fact, buttonCode))
        return route;
    // 4. Tektronix graphic input.
    if (tektronixInputStep(route, ladder, terminal, fact))
        return route;
    // 5. The end of a highlight-tracking press.
    if (highlightEndStep(route, ladder, terminal, fact))
        return route;
    // 6. Reporting.
    if (Mouse::tracksPointer(&terminal)
        && (fact.button != PointerButton::left || leftReportable(ladder, fact, policy))) {
        // The event stops here whether or not anything was written, so a press the encoder gives
        // no bytes for does not turn into a selection.
        if (!reportStep(route, ladder, terminal, selection, fact, policy, buttonCode, modifiers, now))
            return route;
        route.repaint = route.repaint || route.selectionChanged;
        return route;
    }
    // 7. Clicks that move the shell's cursor.
    clickToMoveStep(route, ladder, terminal, fact, now);
    // 8. Selection.
    selectionStep(route, ladder, terminal, selection, fact, policy, rightMode, now);
    // 9.
    if (route.selectionChanged)
        route.repaint = true;
    return route;
}

// Sends a scroll to one of four places, in this order: the locked pointer, a child that tracks the
// mouse, cursor keys on the alternate screen, or the viewport. The line count is worked out once,
// and the part of a line left over is kept in the ladder.
ScrollRoute routeScroll(PointerLadder& ladder, Terminal& terminal, const ScrollFact& fact,
                        const Screen::ScrollTuning::Policy& tuning)
{
    ScrollRoute route;
    const bool vertical = std::fabs(fact.dx) <= std::fabs(fact.dy);
    const double delta = vertical ? fact.dy : fact.dx;
    const bool alternateScroll
        = terminal.activeMode() == ScreenMode::alternate && (terminal.alternateScroll || fact.alternateScroll);
    const bool lock = terminal.pointer.mode7403;
    bool report = false;
    bool cursorKeys = false;
    if (lock) {
        route.handled = true;
        // The lock still swallows the scroll when it cannot be reported, so the viewport stays
        // where it is.
        if (!terminal.pointer.mouseSGRPixels)
            return route;
        report = true;
    } else if (Mouse::tracksPointer(&terminal)) {
        report = true;
    } else if (vertical && alternateScroll) {
        cursorKeys = true;
    } else {
        route.scrollsViewport = true;
    }
    // The destination is already set at this point, but a zero delta leaves the stored remainders
    // untouched.
    if (delta == 0)
        return route;
    // Each axis has its own remainder, so small deltas add up over several events and sideways
    // movement does not disturb vertical scrolling.
    Screen::ScrollTuning::FractionalAccumulator accumulator {vertical ? ladder.verticalRemainder
                                                                      : ladder.horizontalRemainder};
    const auto device = fact.precise ? Screen::ScrollTuning::InputDeviceType::precise
                                     : Screen::ScrollTuning::InputDeviceType::wheel;
    const int lines = Screen::ScrollTuning::linesForDelta(delta, tuning, accumulator, device);
    (vertical ? ladder.verticalRemainder : ladder.horizontalRemainder) = accumulator.remainder;

    if (route.scrollsViewport) {
        route.lines = lines;
        return route;
    }
    if (cursorKeys) {
        const int count = std::min(std::abs(lines), largestCursorKeyBurst);
        const char key[3] = {'\x1b', terminal.applicationCursorKeys ? 'O' : '[', lines > 0 ? 'A' : 'B'};
        for (int i = 0; i < count; ++i)
            for (char c : key)
                route.bytes[route.length++] = c;
        // An event too small for a whole line sends no keys and counts as unhandled, though its
        // remainder has been stored.
        route.handled = route.length > 0;
        return route;
    }
    if (!report)
        return route;
    // A precise device sends one report per whole line, possibly none; a wheel sends one per
    // event, whatever line count the tuning gave.
    const int reports = fact.precise ? std::abs(lines) : 1;
    const int code = xtermWheelButtonCode(wheelDirectionFromScrollDelta(fact.dx, fact.dy));
    const int modifiers = xtermMouseModifiers(fact.shift, fact.alt, fact.control);
    const int pixelX = lock ? 0 : clampInt(fact.pixelX);
    const int pixelY = lock ? 0 : clampInt(fact.pixelY);
    for (int i = 0; i < reports; ++i) {
        const int written = Mouse::encodeReport(&terminal, Mouse::EventType::press, code, clampInt(fact.row),
                                                clampInt(fact.column), modifiers,
                                                std::span<char>(route.bytes + route.length, ScrollRoute::capacity - route.length),
                                                pixelX, pixelY);
        // Stops at the last report that was written; the span passed above shrinks by the bytes
        // already used.
        if (written <= 0)
            break;
        route.length += static_cast<std::size_t>(written);
    }
    route.handled = route.length > 0;
    return route;
}

void notePointerLockGrab(PointerLadder& ladder, bool grab)
{
    // Only the change from free to grabbed counts, so repeated calls with grab set do not use up
    // the hints.
    if (grab && !ladder.grabbed)
        ++ladder.grabCount;
    ladder.grabbed = grab;
}

namespace {
bool releaseChordHeld(const PointerLockKeyState& keys)
{
    // Exactly Control and Super; another modifier or key spoils the chord.
    return keys.control && keys.super && !keys.shift && !keys.alt && !keys.otherKey;
}
} // namespace

// Call it when the keys change. The clock starts on the first call that finds the chord held, and
// later calls do not restart it; letting go or losing the grab clears it.
void notePointerLockChord(PointerLadder& ladder, const PointerLockKeyState& keys, Ticks now)
{
    if (!ladder.grabbed || !releaseChordHeld(keys)) {
        ladder.chordHeld = false;
        return;
    }
    if (!ladder.chordHeld) {
        ladder.chordHeld = true;
        ladder.chordStart = now;
    }
}

// Call it as time passes. It returns true once the chord has been held for pointerLockChordTicks,
// and marks the lock as refused. Clearing chordHeld keeps the next tick from firing again.
bool tickPointerLockChord(PointerLadder& ladder, const PointerLockKeyState& keys, Ticks now)
{
    if (!ladder.chordHeld || !ladder.grabbed || !releaseChordHeld(keys)) {
        ladder.chordHeld = false;
        return false;
    }
    if (now - ladder.chordStart < pointerLockChordTicks)
        return false;
    ladder.chordHeld = false;
    ladder.lockRefused = true;
    return true;
}

Ticks pointerLockChordTicksUntilDeadline(const PointerLadder& ladder, Ticks now)
{
    if (!ladder.chordHeld)
        return 0;
    // Signed 64-bit arithmetic lets a missed deadline come out negative instead of wrapping to a
    // huge wait. The result is 0 both for a deadline that has passed and when no chord is held.
    const auto left = static_cast<std::int64_t>(ladder.chordStart) + pointerLockChordTicks - static_cast<std::int64_t>(now);
    return left > 0 ? static_cast<Ticks>(left) : 0;
}

std::uint8_t hintShowing(const PointerLadder& ladder, Ticks now)
{
    // The grab hint hides the drag hint for as long as the grab lasts, and it does not expire by
    // time.
    if (ladder.grabbed && ladder.grabCount <= hintedGrabs)
        return 1;
    if (ladder.hintKind != 0 && now - ladder.hintTick < hintLifeTicks)
        return ladder.hintKind;
    return 0;
}

// Returns the tick at which the hint ends, or 0 when there is nothing to wait for: no hint, or a
// grab hint without a time limit. The tick may already lie in the past.
Ticks hintExpiryTicks(const PointerLadder& ladder)
{
    if (ladder.grabbed && ladder.grabCount <= hintedGrabs)
        return 0;
    return ladder.hintKind != 0 ? ladder.hintTick + hintLifeTicks : 0;
}

PointerReportingState pointerReportingState(const PointerMoment& moment, const PointerPolicy& policy)
{
    const auto held = [&](const ModifierChord& chord) { return !chord.empty() && moment.chord == chord; };
    PointerReportingState state;
    state.reporting = moment.reporting;
    state.selectChordHeld = held(policy.selectChord);
    // A forced selection counts as the block chord being held, even with no modifier down.
    state.blockSelectChordHeld = held(policy.blockSelectChord) || moment.force;
    const ModifierChord superOnly {1, 0, 0, 0};
    // If Super itself is the selection chord and the child gets reports, holding it means
    // selecting, so it does not also count as Super alone. linksOverride gives way in the same
    // case.
    state.superAlone = moment.chord == superOnly && !(moment.reporting && state.selectChordHeld);
    state.reserved = policy.reserved;
    state.linksOverride = policy.linksOverrideReporting && !(moment.reporting && state.selectChordHeld);
    return state;
}

// Picks the shape by rank: a forced default, a link, the shape the program set, the Tektronix
// crosshair, and last what dragging or selecting calls for. A null terminal skips the program's
// part.
PAL::MousePointerShape pointerShape(const Terminal* terminal, const PointerShapeContext& context)
{
    using Shape = PAL::MousePointerShape;
    if (context.forceDefault)
        return Shape::standard;
    if (terminal) {
        const bool alternate = terminal->activeMode() == ScreenMode::alternate;
        const std::uint8_t count = alternate ? terminal->alternatePointerShapeCount : terminal->primaryPointerShapeCount;
        const Shape* shapes = alternate ? terminal->alternatePointerShapes : terminal->primaryPointerShapes;
        if (terminal->tektronixMode || context.overLink || count > 0) {
            if (context.overLink)
                return Shape::pointer;
            // The shapes form a stack for each screen and the last one counts: with three entries,
            // shapes[2] is shown.
            if (count > 0)
                return shapes[count - 1];
            // Tektronix mode ends here even without a link or a set shape, so it never shows the
            // text pointer.
            return terminal->tektronixMode && Tek::tekGINActive(*terminal) ? Shape::crosshair : Shape::standard;
        }
    } else if (context.overLink) {
        return Shape::pointer;
    }
    if (context.dragging)
        return Shape::grab;
    // The pointer is free for selecting when the child does not track it or the user has
    // overridden the tracking.
    const bool free = !terminal || !Mouse::tracksPointer(terminal) || context.selectionOverride;
    if (context.blockSelect)
        return free ? Shape::crosshair : Shape::standard;
    if (free)
        return context.pastText && !context.selecting ? Shape::standard : Shape::text;
    return Shape::standard;
}

// Answers graphic input with a typed character and the crosshair position that tektronixInputStep
// last stored. Only printable ASCII, 0x20 to 0x7E, is taken.
bool tektronixKeyReport(PointerLadder& ladder, Terminal& terminal, std::uint32_t codePoint)
{
    if (!terminal.tektronixMode || codePoint < 0x20 || codePoint > 0x7E)
        return false;
    return Tek::tekGINReport(terminal, char(codePoint), {ladder.crosshairX, ladder.crosshairY});
}

bool isSnapPolicyConsulted(SelectionPresence presence, std::int64_t linesAdded)
{
    // While the user is selecting, the policy is not asked, so new output cannot pull the view
    // away from the text.
    return linesAdded > 0 && presence != SelectionPresence::selecting;
}

std::optional<std::int64_t> viewportAfterOutput(SelectionPresence presence, std::int64_t linesAdded,
                                                OutputSnapPolicy policy, std::int64_t maximum, std::int64_t offset)
{
    if (linesAdded <= 0 || (presence != SelectionPresence::selecting && policy == OutputSnapPolicy::returnToLive))
        return std::nullopt;
    if (offset <= 0)
        return linesAdded;
    // The offset grows with the output so that the same lines stay in view: offset 20 with 3 new
    // lines becomes 23. With offset 10, 5 new lines and a maximum of 12 it stops at 12.
    return std::min(offset + linesAdded, maximum);
}

} // namespace Halcyrune::Input
