/*
 * Turns control sequence parameters into rectangles, attribute masks and guard marks, and leaves
 * the cell work to the Screen functions. The handlers that work on a rectangle check the operating
 * level, resolve the rectangle through decRectFromParameters, and do nothing if either step fails.
 * Protection is held in the active screen's pen, as a flag for DECSCA and a separate guard field
 * for SPA, EPA and DAQ, while protectionKinds on the terminal records which of the two kinds has
 * been used. The extent chosen by DECSACE also stays on the terminal, for later attribute changes
 * to read.
 */
#include "vt/RectangularAreas.h"

#include "screen/Editing.h"
#include "screen/QualifiedAreas.h"
#include "screen/RectangularAreas.h"
#include "vt/Charsets.h"
#include "vt/Parser.h"
#include "vt/Terminal.h"

#include <algorithm>

namespace Halcyrune::VT {

// The VT400 rectangle functions, DEC protection (DECSCA with the selective erases) and ISO guarded
// areas (SPA, EPA, DAQ). The cell work is the screen's; here parameters become rectangles and marks.

namespace {

constexpr int rectangleLevel = 64;
constexpr int protectionLevel = 62;
// Bits added to protectionKinds. They record use, not the current state: turning protection off
// sets them too, and protectionReset leaves them as they are.
constexpr std::uint8_t decProtectionUsed = 0x01;
constexpr std::uint8_t guardsUsed = 0x02;

constexpr std::uint16_t bold = static_cast<std::uint16_t>(Attribute::bold);
constexpr std::uint16_t underline = static_cast<std::uint16_t>(Attribute::underline);
constexpr std::uint16_t blink = static_cast<std::uint16_t>(Attribute::blink);
constexpr std::uint16_t inverse = static_cast<std::uint16_t>(Attribute::inverse);
// Kept out of the group that attribute 0 stands for, so a 0 neither clears it in the cells nor
// toggles it.
constexpr std::uint16_t invisible = static_cast<std::uint16_t>(Attribute::conceal);
// What attribute 0 of DECCARA and DECRARA stands for.
constexpr std::uint16_t resettable = bold | underline | blink | inverse;

bool rectanglesAllowed(const Terminal& terminal)
{
    return terminal.operatingLevel >= rectangleLevel;
}

// The flag of an SGR-numbered attribute that DECCARA and DECRARA may change (1, 4, 5, 7, 8, or with
// 20 added to turn it off); 0 for any other number.
std::uint16_t attributeFlag(std::int32_t number)
{
    switch (number) {
    case 1: return bold;
    case 4: return underline;
    case 5: return blink;
    case 7: return inverse;
    case 8: return invisible;
    default: return 0;
    }
}

std::uint16_t attributeOffFlag(std::int32_t number)
{
    // Bold is turned off by 22, not 21, so it is handled apart. The others follow the rule of 20:
    // 24 becomes 4 and 28 becomes 8, while 21 and unknown numbers give 0.
    return number == 22 ? bold : number > 22 ? attributeFlag(number - 20) : 0;
}

// The attribute parameters after the four of the rectangle; none counts as one 0.
template <typename Visit>
void forEachAttribute(const Terminal& terminal, Visit&& visit)
{
    // The cap keeps the index within maximumCSIParameters even if the count is larger.
    const int count = std::min(terminal.parser.csiParameters.count, maximumCSIParameters);
    if (count <= 4) {
        visit(0);
        return;
    }
    for (int index = 4; index < count; ++index)
        visit(terminal.parser.csiParameters.values[index]);
}

// Runs the callback once per parameter, in order, and once with 0 when the sequence carries none,
// so a bare DECSED erases from the cursor on.
template <typename EachMode>
void forEachMode(const Terminal& terminal, EachMode&& each)
{
    const int count = std::max(1, std::min(terminal.parser.csiParameters.count, maximumCSIParameters));
    for (int index = 0; index < count; ++index)
        each(index < terminal.parser.csiParameters.count ? terminal.parser.csiParameters.values[index] : 0);
}

void selectiveEraseRows(Terminal& terminal, int top, int left, int bottom, int right)
{
    // Empty spans come up in normal use: erasing below the last row or above the first asks for
    // rows that do not exist, and callers rely on this test to drop them.
    if (top > bottom || left > right)
        return;
    Screen::rectSelectiveErase(terminal, Screen::RectArea {top, left, bottom, right});
}

void setGuard(Terminal& terminal, bool guarded)
{
    // Ending a guarded area is recorded as well as starting one.
    terminal.protectionKinds |= guardsUsed;
    PenFields::guarded.set(terminal.activeScreen()->pen.face, guarded ? 1 : 0);
}

} // namespace

bool decRectFromParameters(const Terminal& terminal, int first, Screen::RectArea& area)
{
    const Screen::State& screen = *terminal.activeScreen();
    std::int32_t top = parameterOr(terminal, first, 1);
    std::int32_t left = parameterOr(terminal, first + 1, 1);
    std::int32_t bottom = parameterOr(terminal, first + 2, terminal.rows);
    std::int32_t right = parameterOr(terminal, first + 3, terminal.columns);
    std::int32_t bottomLimit = terminal.rows;
    std::int32_t rightLimit = terminal.columns;
    // Origin mode counts from the margins. With marginTop 4 and marginBottom 9, rows 2 to 20
    // become 6 to 24, are cut to 6 to 10, and come out 0-based as 5 to 9. Columns shift only while
    // left and right margins are in use.
    if (terminal.originMode) {
        top += screen.marginTop;
        bottom += screen.marginTop;
        bottomLimit = screen.marginBottom + 1;
        if (terminal.leftRightMarginMode) {
            left += screen.marginLeft;
            right += screen.marginLeft;
            rightLimit = screen.marginRight + 1;
        }
    }
    // Only the far edges are cut. A rectangle that starts beyond the limit thus ends before it
    // begins and is refused below, with area left unwritten.
    bottom = std::min(bottom, bottomLimit);
    right = std::min(right, rightLimit);
    if (bottom < top || right < left)
        return false;
    area = Screen::RectArea {top - 1, left - 1, bottom - 1, right - 1};
    return true;
}

// Rectangles -----------------------------------------------------------------------------------------

void csiH_decfra(Terminal& terminal, std::uint8_t)
{
    if (!rectanglesAllowed(terminal))
        return;
    const std::int32_t character = parameterOr(terminal, 0, ' ');
    // Control codes (0 to 31 and 127 to 159) and numbers above 255 make the whole command do
    // nothing.
    if (!((character >= 32 && character <= 126) || (character >= 160 && character <= 255)))
        return;
    Screen::RectArea area;
    // The rectangle starts at parameter 1 because parameter 0 is the fill character.
    if (!decRectFromParameters(terminal, 1, area))
        return;
    // Resolved after the range test, which therefore applies to the number as it was sent.
    const std::int32_t resolved = resolveGraphicCharacter(terminal, character);
    Screen::rectFill(terminal, area, static_cast<std::uint32_t>(resolved));
}

void csiH_decera(Terminal& terminal, std::uint8_t)
{
    Screen::RectArea area;
    if (rectanglesAllowed(terminal) && decRectFromParameters(terminal, 0, area))
        Screen::rectErase(terminal, area);
}

void csiH_decsera(Terminal& terminal, std::uint8_t)
{
    Screen::RectArea area;
    if (rectanglesAllowed(terminal) && decRectFromParameters(terminal, 0, area))
        Screen::rectSelectiveErase(terminal, area);
}

void csiH_deccara(Terminal& terminal, std::uint8_t)
{
    Screen::RectArea area;
    if (!rectanglesAllowed(terminal) || !decRectFromParameters(terminal, 0, area))
        return;
    // The two masks never share a bit, since each branch that adds a flag to one takes it from the
    // other, and so the later parameter wins. 0;1 sets bold and clears underline, blink and
    // inverse; 1;0 clears all four. Unknown numbers change neither mask.
    std::uint16_t set = 0;
    std::uint16_t clear = 0;
    forEachAttribute(terminal, [&](std::int32_t number) {
        if (number == 0) {
            set = 0;
            clear = resettable;
        } else if (const std::uint16_t flag = attributeFlag(number)) {
            set |= flag;
            clear &= static_cast<std::uint16_t>(~flag);
        } else if (const std::uint16_t off = attributeOffFlag(number)) {
            clear |= off;
            set &= static_cast<std::uint16_t>(~off);
        }
    });
    Screen::rectChangeAttributes(terminal, area, set, clear, terminal.attributeChangeExtent);
}

void csiH_decrara(Terminal& terminal, std::uint8_t)
{
    Screen::RectArea area;
    if (!rectanglesAllowed(terminal) || !decRectFromParameters(terminal, 0, area))
        return;
    std::uint16_t toggles = 0;
    forEachAttribute(terminal, [&](std::int32_t number) {
        // Exclusive or makes repeats cancel: 1;1 toggles nothing, and 0;1 toggles underline, blink
        // and inverse but not bold. The turn-off numbers, such as 24, have no effect here.
        toggles ^= number == 0 ? resettable : attributeFlag(number);
    });
    Screen::rectReverseAttributes(terminal, area, AttributeSet::fromRaw(toggles), terminal.attributeChangeExtent);
}

void csiH_deccra(Terminal& terminal, std::uint8_t)
{
    Screen::RectArea area;
    if (!rectanglesAllowed(terminal) || !decRectFromParameters(terminal, 0, area))
        return;
    const Screen::State& screen = *terminal.activeScreen();
    // The page numbers (parameters 4 and 7) name the one page there is.
    std::int32_t top = parameterOr(terminal, 5, 1);
    std::int32_t left = parameterOr(terminal, 6, 1);
    if (terminal.originMode) {
        // The destination moves with the origin as the source does, but it is not cut to the
        // margins here.
        top += screen.marginTop;
        if (terminal.leftRightMarginMode)
            left += screen.marginLeft;
    }
    // The source area is 0-based by now, while the destination's top and left are still passed
    // 1-based.
    Screen::rectCopy(terminal, area, top, left);
}

void csiH_decic(Terminal& terminal, std::uint8_t)
{
    // The one parameter is a number of columns, not part of a rectangle.
    if (rectanglesAllowed(terminal))
        Screen::insertColumns(terminal, parameterOr(terminal, 0, 1));
}

void csiH_decdc(Terminal& terminal, std::uint8_t)
{
    if (rectanglesAllowed(terminal))
        Screen::deleteColumns(terminal, parameterOr(terminal, 0, 1));
}

// Changes no cells itself. The choice holds for each later DECCARA and DECRARA until the next
// DECSACE; the fill, erase and copy handlers do not pass it on.
void csiH_decsace(Terminal& terminal, std::uint8_t)
{
    // 2 selects the rectangle; anything else, the stream between its corners.
    terminal.attributeChangeExtent = parameterOr(terminal, 0, 0) == 2 ? Screen::AttributeExtent::rectangle
                                                                      : Screen::AttributeExtent::stream;
}

// DEC protection --------------------------------------------------------------------------------------

void csiH_decsca(Terminal& terminal, std::uint8_t)
{
    if (terminal.operatingLevel < protectionLevel)
        return;
    const std::int32_t mode = parameterOr(terminal, 0, 0);
    // Leaves before the use of protection is recorded. Of the modes that remain, 1 turns
    // protection on, and 0 and 2 both turn it off.
    if (mode > 2)
        return;
    terminal.protectionKinds |= decProtectionUsed;
    // Only the pen changes, so cells already on the screen keep the protection they have.
    terminal.activeScreen()->pen.flags.set(Attribute::protected_, mode == 1);
}

void selectiveEraseInLine(Terminal& terminal, int mode)
{
    if (mode < 0 || mode > 2)
        return;
    Screen::State& screen = *terminal.activeScreen();
    // Erasing cancels a wrap that is waiting, but the cursor stays put. An unknown mode has
    // returned by now and leaves the wrap waiting.
    screen.pendingWrap = 0;
    const int row = screen.cursorRow;
    const int last = terminal.columns - 1;
    switch (mode) {
    case 0: selectiveEraseRows(terminal, row, screen.cursorColumn, row, last); break;
    case 1: selectiveEraseRows(terminal, row, 0, row, screen.cursorColumn); break;
    default: selectiveEraseRows(terminal, row, 0, row, last); break;
    }
}

void selectiveEraseInDisplay(Terminal& terminal, int mode)
{
    if (mode < 0 || mode > 2)
        return;
    Screen::State& screen = *terminal.activeScreen();
    screen.pendingWrap = 0;
    const int row = screen.cursorRow;
    const int lastRow = terminal.rows - 1;
    const int lastColumn = terminal.columns - 1;
    switch (mode) {
    case 0:
        // The area from the cursor on is not one rectangle, so it takes two. On a screen of 24 by
        // 80 with the cursor at row 5, column 10, this erases columns 10 to 79 of row 5, and the
        // next call all of rows 6 to 23.
        selectiveEraseRows(terminal, row, screen.cursorColumn, row, lastColumn);
        selectiveEraseRows(terminal, row + 1, 0, lastRow, lastColumn);
        break;
    case 1:
        // With the cursor on row 0 this asks for rows 0 to -1, which is dropped as empty, and only
        // the part up to and including the cursor is erased.
        selectiveEraseRows(terminal, 0, 0, row - 1, lastColumn);
        selectiveEraseRows(terminal, row, 0, row, screen.cursorColumn);
        break;
    default: selectiveEraseRows(terminal, 0, 0, lastRow, lastColumn); break;
    }
}

void csiH_decsed(Terminal& terminal, std::uint8_t)
{
    forEachMode(terminal, [&](std::int32_t mode) { selectiveEraseInDisplay(terminal, mode); });
}

void csiH_decsel(Terminal& terminal, std::uint8_t)
{
    forEachMode(terminal, [&](std::int32_t mode) { selectiveEraseInLine(terminal, mode); });
}

void protectionReset(Terminal& terminal)
{
    // Only the active screen's pen is reset; cells keep their marks.
    Pen& pen = terminal.activeScreen()->pen;
    pen.flags.remove(Attribute::protected_);
    PenFields::guarded.set(pen.face, 0);
}

// ISO guarded areas ------------------------------------------------------------------------------------

void escapeH_spa(Terminal& terminal, std::uint8_t)
{
    setGuard(terminal, true);
}

void escapeH_epa(Terminal& terminal, std::uint8_t)
{
    setGuard(terminal, false);
}

void csiH_daq(Terminal& terminal, std::uint8_t)
{
    // Starts from the pen's present guard, so that numbers below 12 with no meaning of their own
    // here, such as 4, keep it while an area is still defined.
    bool guarded = PenFields::guarded.get(terminal.activeScreen()->pen.face) != 0;
    bool considered = false;
    forEachMode(terminal, [&](std::int32_t number) {
        // Numbers from 12 up are passed over, and a sequence of nothing else does nothing at all.
        // Otherwise the last 0, 1 or 8 decides: 1;0 ends unguarded, and 0;15 does too.
        if (number >= 12)
            return;
        considered = true;
        if (number == 0)
            guarded = false;
        else if (number == 1 || number == 8)
            guarded = true;
    });
    if (!considered)
        return;
    // The pen takes the same guard as the area, so what is written next matches it.
    setGuard(terminal, guarded);
    Screen::defineQualifiedArea(terminal, guarded ? Screen::AreaProtection::protected_ : Screen::AreaProtection::unprotected);
}

} // namespace Halcyrune::VT
