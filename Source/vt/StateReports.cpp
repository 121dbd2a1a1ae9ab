/*
 * Answers requests for the terminal's state and takes such answers back to restore it. The report
 * functions format cursor details, tab stops, or modes and margins into a reply; the restore
 * functions parse the same layouts from a device control payload. Each restore checks the text
 * before it changes the terminal, so a malformed one has no effect. Both directions share
 * renditionBits and reportedModes, which must stay in step with the format. A separate request
 * sums the cells of a rectangle under flags kept in the terminal.
 */
#include "vt/DeviceControl.h"
#include "vt/StateReports.h"

#include "screen/RectangularAreas.h"
#include "screen/ScreenState.h"
#include "text/CellGrid.h"
#include "vt/AlignedTab.h"
#include "vt/Charsets.h"
#include "vt/Dispatch.h"
#include "vt/Modes.h"
#include "vt/Parser.h"
#include "vt/RectangularAreas.h"
#include "vt/Replies.h"
#include "vt/TabStops.h"
#include "vt/Terminal.h"

#include <array>
#include <cstdio>
#include <string_view>

namespace Halcyrune::VT {

namespace {

// Operating levels are held as 61 to 65, so level 4 is 64.
constexpr std::uint8_t level4 = 64;
// Room for the whole reply, introducer and terminator included; a longer list of stops is not sent
// at all.
constexpr std::size_t tabReportCapacity = 4104;
// Tested before another digit is added, so a field reaches at most 167772159 and cannot overflow
// 32 bits.
constexpr std::int32_t largestRestoredNumber = 16777215;
// Also tested before each digit, which caps a number at 10249 however many digits are sent.
constexpr std::int32_t largestTabNumber = 1024;

using VT::Attribute;

// The modes the terminal state report carries, bit i for entry i.
struct ReportedMode {
    bool isPrivate;
    std::uint32_t number;
};
// The order is part of the report format: entry 4, DECAWM, is worth 16 in the mask. Reordering
// entries would make earlier saved reports restore the wrong modes.
constexpr ReportedMode reportedModes[] = {
    {true, modeNumber(PrivateMode::DECCKM)},  {true, modeNumber(PrivateMode::DECSCLM)},
    {true, modeNumber(PrivateMode::DECSCNM)}, {true, modeNumber(PrivateMode::DECOM)},
    {true, modeNumber(PrivateMode::DECAWM)},  {true, modeNumber(PrivateMode::DECARM)},
    {true, modeNumber(PrivateMode::DECTCEM)}, {true, modeNumber(PrivateMode::DECNRCM)},
    {true, modeNumber(PrivateMode::ReverseWrap)}, {true, modeNumber(PrivateMode::DECNKM)},
    {true, modeNumber(PrivateMode::DECBKM)},  {true, modeNumber(PrivateMode::DECLRMM)},
    {false, modeNumber(ANSIMode::KAM)},       {false, modeNumber(ANSIMode::IRM)},
    {false, modeNumber(ANSIMode::SRM)},       {false, modeNumber(ANSIMode::LNM)},
};
static_assert(std::size(reportedModes) == 16);

// Uses the same answers as the mode queries. A permanently set mode counts as set; anything else,
// unknown modes included, gives a 0 bit.
bool modeIsSet(const Terminal& terminal, const ReportedMode& mode)
{
    const ModeReport report = mode.isPrivate ? decrqmDECState(terminal, static_cast<PrivateMode>(mode.number))
                                             : decrqmANSIState(terminal, static_cast<ANSIMode>(mode.number));
    return report == ModeReport::set || report == ModeReport::permanentlySet;
}

bool is96Set(std::int32_t number)
{
    return number == Charset::isoLatin1 || (number >= Charset::firstISORightHalf && number <= Charset::lastISORightHalf);
}

// A view into the string buffer, not a copy. Callers must be done with it before the buffer is
// filled again, and must call this before setting stringLength to 0, or they get empty text.
std::string_view payloadText(const Terminal& terminal)
{
    if (!terminal.strings.stringBuffer)
        return {};
    return {terminal.strings.stringBuffer, static_cast<std::size_t>(terminal.strings.stringLength)};
}

// Attribute bits as the cursor information report packs them.
struct AttributeBit {
    Attribute attribute;
    int bit;
};
// Conceal is listed for restoring only; the report skips it.
constexpr AttributeBit renditionBits[] = {
    {Attribute::bold, 0}, {Attribute::underline, 1}, {Attribute::blink, 2}, {Attribute::inverse, 3}, {Attribute::conceal, 4},
};

// Small bit sets are sent as one printable character by adding 0x40. Bold with inverse is 1 + 8 =
// 9, sent as 0x49, 'I'. byteField takes the 0x40 off again.
void reportCursorInformation(Terminal& terminal)
{
    const Screen::State& screen = *terminal.activeScreen();
    const AttributeSet flags = screen.pen.flags;
    int rendition = 0;
    for (const AttributeBit& entry : renditionBits)
        if (entry.attribute != Attribute::conceal && flags.contains(entry.attribute))
            rendition |= 1 << entry.bit;
    const int protection = flags.contains(Attribute::protected_) ? 1 : 0;
    // Origin mode is 1, a pending single shift 2 or 4, and a pending wrap 8, so the character
    // stays within 0x40 to 0x4F, the range the restore accepts.
    const int state = (terminal.originMode ? 1 : 0) | (terminal.singleShift == 2 ? 2 : 0)
        | (terminal.singleShift == 3 ? 4 : 0) | (screen.pendingWrap ? 8 : 0);
    int sizes = 0;
    for (int slot = 0; slot < 4; ++slot)
        if (is96Set(terminal.charsets[slot]))
            sizes |= 1 << slot;
    char reply[80];
    // Positions go out one-based and the page is always 1. A grSet of 0 is sent as 2, and
    // restoreCursorInformation turns 2 back into 0.
    const int length = std::snprintf(reply, sizeof reply, "\x1bP1$u%d;%d;1;%c;%c;%c;%d;%d;%c;%c%c%c%c\x1b\\",
                                     screen.cursorRow + 1, screen.cursorColumn + 1, 0x40 + rendition, 0x40 + protection,
                                     0x40 + state, terminal.glSet, terminal.grSet == 0 ? 2 : terminal.grSet, 0x40 + sizes,
                                     characterSetDesignationFinal(terminal.charsets[0]),
                                     characterSetDesignationFinal(terminal.charsets[1]),
                                     characterSetDesignationFinal(terminal.charsets[2]),
                                     characterSetDesignationFinal(terminal.charsets[3]));
    // snprintf returns the length it wanted, so this test keeps a cut-off reply from being sent.
    if (length > 0 && static_cast<std::size_t>(length) < sizeof reply)
        respond(terminal, Capability::reportPresentation, std::span<const char>(reply, static_cast<std::size_t>(length)));
}

void reportTabStops(Terminal& terminal)
{
    std::array<char, tabReportCapacity> reply;
    std::size_t length = 0;
    // Appends the whole text or nothing, and returns false when it would not fit.
    const auto put = [&](std::string_view text) {
        if (length + text.size() > reply.size())
            return false;
        std::copy(text.begin(), text.end(), reply.begin() + static_cast<std::ptrdiff_t>(length));
        length += text.size();
        return true;
    };
    put("\x1bP2$u");
    bool first = true;
    const int width = std::min(terminal.columns, tabStopColumns);
    for (int column = 0; column < width; ++column) {
        if (!terminal.tabStops.test(static_cast<std::size_t>(column)))
            continue;
        char number[16];
        // Stops are sent one-based with slashes between them: columns 8 and 16 become "9/17". The
        // flag only decides whether a slash comes first.
        const int digits = std::snprintf(number, sizeof number, first ? "%d" : "/%d", column + 1);
        if (!put(std::string_view(number, static_cast<std::size_t>(digits))))
            return;
        first = false;
    }
    if (put("\x1b\\"))
        respondBulk(terminal, Capability::reportChecksum, std::span<const char>(reply.data(), length));
}

void reportTerminalState(Terminal& terminal)
{
    const Screen::State& screen = *terminal.activeScreen();
    unsigned mask = 0;
    for (std::size_t bit = 0; bit < std::size(reportedModes); ++bit)
        if (modeIsSet(terminal, reportedModes[bit]))
            mask |= 1u << bit;
    // With left and right margins switched off, the full width is reported whatever the screen
    // holds, so the fields always describe the area in effect.
    const bool margins = terminal.leftRightMarginMode;
    char reply[96];
    // Eight fields in the order decrstsApply reads them: version, level, control width, mode mask,
    // then top, bottom, left and right. The leading 1 is the only version it accepts.
    const int length = std::snprintf(reply, sizeof reply, "\x1bP1$s%u;%u;%d;%u;%d;%d;%d;%d\x1b\\", 1u,
                                     unsigned {terminal.operatingLevel}, terminal.replies.eightBitControls ? 2 : 1, mask,
                                     screen.marginTop + 1, screen.marginBottom + 1, margins ? screen.marginLeft + 1 : 1,
                                     margins ? screen.marginRight + 1 : terminal.columns);
    if (length > 0 && static_cast<std::size_t>(length) < sizeof reply)
        respond(terminal, Capability::reportModes, std::span<const char>(reply, static_cast<std::size_t>(length)));
}

// The checksum value of one cell under the flags; false when the cell adds nothing.
bool checksumValue(const Terminal& terminal, const Cell& cell, std::uint8_t flags, std::uint32_t& value)
{
    // A character that spans several columns counts through its lead cell, not once more for each
    // column.
    if (cell.pen.flags.contains(Attribute::multicellContinuation))
        return false;
    // A cell never written counts as a space, unless flag 8 leaves it out.
    if (cell.codePoint == 0) {
        if (flags & 8)
            return false;
        value = 32;
    } else if (flags & 16) {
        value = cell.codePoint;
        // A cluster adds up all its code points. With a nonzero id the pool's sequence replaces
        // the cell's own code point in the sum; with id 0 the single extra one sits in the cell
        // itself.
        if (hasExtraCodePoint(cell)) {
            const std::uint16_t id = textRefID(cell);
            if (id != 0) {
                value = 0;
                for (const std::uint32_t codePoint : terminal.clusterPool.sequence(id))
                    value += codePoint;
            } else {
                value += cell.extraCodePoint;
            }
        }
    } else {
        // Without flag 16 only the low byte counts, so U+0141 adds the same 0x41 as 'A'.
        value = cell.codePoint & 0xFF;
    }
    // Flag 2 turns the attribute weights off. Without it a bold 'A' is 0x41 + 0x80 = 0xC1.
    if (!(flags & 2)) {
        constexpr struct {
            Attribute attribute;
            std::uint32_t weight;
        } weights[] = {
            {Attribute::bold, 0x80},    {Attribute::blink, 0x40},   {Attribute::inverse, 0x20},
            {Attribute::underline, 0x10}, {Attribute::conceal, 0x08}, {Attribute::protected_, 0x04},
        };
        for (const auto& entry : weights)
            if (cell.pen.flags.contains(entry.attribute))
                value += entry.weight;
    }
    // Tested after the weights, so without flag 4 a plain space adds nothing, while a bold one
    // still adds 0xA0.
    return value != 32 || (flags & 4);
}

// Splits text at ';' into at most fields.size() pieces; the count, or -1 when there are more.
int splitFields(std::string_view text, std::span<std::string_view> fields)
{
    // Empty pieces are kept: "1;;2" gives three, and empty text gives one. Callers compare the
    // count with the number they need.
    std::size_t count = 0;
    for (;;) {
        if (count == fields.size())
            return -1;
        const std::size_t end = text.find(';');
        fields[count++] = text.substr(0, end);
        if (end == std::string_view::npos)
            return static_cast<int>(count);
        text.remove_prefix(end + 1);
    }
}

bool decimalField(std::string_view text, int low, int high, int& value)
{
    // Eight digits at most keep the sum below 100000000, well inside an int. Signs and blanks are
    // refused, and value means nothing after a failure.
    if (text.empty() || text.size() > 8)
        return false;
    value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    return value >= low && value <= high;
}

// Takes exactly one character and returns it less 0x40, so low has to be at least 0x40. The casts
// keep bytes above 0x7F from comparing as negative.
bool byteField(std::string_view text, int low, int high, int& value)
{
    if (text.size() != 1 || static_cast<std::uint8_t>(text[0]) < low || static_cast<std::uint8_t>(text[0]) > high)
        return false;
    value = static_cast<std::uint8_t>(text[0]) - 0x40;
    return true;
}

// An intermediate of 0 means there was none.
struct Designation {
    std::uint8_t intermediate = 0;
    std::uint8_t final = 0;
};

// Four designations, each an optional intermediate and a final, and nothing else.
bool designationField(std::string_view text, std::array<Designation, 4>& designations)
{
    // No separator is needed because intermediates and finals come from different ranges: "BB%5B"
    // reads as B, B, %5 and B. Leftover characters make the field invalid.
    std::size_t at = 0;
    for (Designation& designation : designations) {
        designation = {};
        if (at < text.size() && text[at] >= 0x20 && text[at] <= 0x2F)
            designation.intermediate = static_cast<std::uint8_t>(text[at++]);
        if (at >= text.size() || text[at] < 0x30 || text[at] > 0x7E)
            return false;
        designation.final = static_cast<std::uint8_t>(text[at++]);
    }
    return at == text.size();
}

void restoreCursorInformation(Terminal& terminal, std::string_view text)
{
    std::array<std::string_view, 10> fields;
    if (splitFields(text, fields) != 10)
        return;
    int row, column, page, rendition, protection, state, gl, gr, sizes;
    std::array<Designation, 4> designations;
    // All ten fields are checked before the first assignment below, so one bad field leaves
    // cursor, pen and character sets alone. The position must lie within the present screen size.
    if (!decimalField(fields[0], 1, terminal.rows, row) || !decimalField(fields[1], 1, terminal.columns, column)
        || !decimalField(fields[2], 1, 1, page) || !byteField(fields[3], 0x40, 0x5F, rendition)
        || !byteField(fields[4], 0x40, 0x41, protection) || !byteField(fields[5], 0x40, 0x4F, state)
        || !decimalField(fields[6], 0, 3, gl) || !decimalField(fields[7], 0, 3, gr)
        || !byteField(fields[8], 0x40, 0x4F, sizes) || !designationField(fields[9], designations)) {
        return;
    }
    Screen::State& screen = *terminal.activeScreen();
    screen.cursorRow = row - 1;
    screen.cursorColumn = column - 1;
    // Only the listed attributes and protection change; other pen flags keep their values.
    for (const AttributeBit& entry : renditionBits)
        screen.pen.flags.set(entry.attribute, (rendition >> entry.bit) & 1);
    screen.pen.flags.set(Attribute::protected_, protection & 1);
    terminal.originMode = state & 1;
    // If both shift bits are set, the shift to G3 wins.
    terminal.singleShift = (state & 4) ? 3 : (state & 2) ? 2 : 0;
    screen.pendingWrap = (state & 8) ? 1 : 0;
    terminal.glSet = gl;
    terminal.grSet = gr == 2 ? 0 : gr;
    // Bit n of sizes says whether slot n holds a 96-character set, which has to go along with the
    // final to choose the set.
    for (int slot = 0; slot < 4; ++slot)
        designateCharacterSet(terminal, slot, (sizes >> slot) & 1, designations[static_cast<std::size_t>(slot)].intermediate,
                              designations[static_cast<std::size_t>(slot)].final);
}

void restoreTabStops(Terminal& terminal, std::string_view text)
{
    // A separate first pass, so that a stray character is found before any existing stop has been
    // cleared.
    for (const char c : text)
        if (!(c >= '0' && c <= '9') && c != '/')
            return;
    // An unfinished aligned tab string is ended while the old stops are still in place.
    if (terminal.alignedTabPending)
        finishAlignedTabString(terminal);
    // From here the list replaces the stops entirely, so an empty payload leaves none.
    clearAllTabStops(terminal);
    std::int32_t number = 0;
    // Ends one number. Zero, as left by an empty piece in "9//17", and columns beyond the screen
    // or the stop table set nothing.
    const auto setStop = [&] {
        if (number >= 1 && number <= terminal.columns && number <= tabStopColumns)
            terminal.tabStops.set(static_cast<std::size_t>(number - 1));
        number = 0;
    };
    for (const char c : text) {
        if (c == '/') {
            setStop();
        } else if (number <= largestTabNumber) {
            number = number * 10 + (c - '0');
        }
    }
    // The last number has no slash after it, so it is stored here.
    setStop();
}

} // namespace

void csiH_decrqpsr(Terminal& terminal, std::uint8_t)
{
    // The kind of report must be given; a request without parameters gets no answer.
    if (terminal.parser.csiParameters.count < 1)
        return;
    switch (terminal.parser.csiParameters.values[0]) {
    case 1: reportCursorInformation(terminal); break;
    case 2: reportTabStops(terminal); break;
    default: break;
    }
}

void csiH_decrqtsr(Terminal& terminal, std::uint8_t)
{
    if (terminal.parser.csiParameters.count >= 1 && terminal.parser.csiParameters.values[0] == 1)
        reportTerminalState(terminal);
}

void csiH_decrqcra(Terminal& terminal, std::uint8_t)
{
    // The id is only echoed, so the program can match the reply to its request.
    const std::int32_t id = parameterOr(terminal, 0, 0);
    // Zero-based and inclusive; it stays the whole screen when nothing follows the page.
    Screen::RectArea area {0, 0, terminal.rows - 1, terminal.columns - 1};
    // The page is not consulted: this terminal has one, and programs that check the screen ask with page 0
    // (DEC's default for 1) and still mean the rectangle they give.
    if (terminal.parser.csiParameters.count > 2 && !decRectFromParameters(terminal, 2, area))
        return;
    const std::uint8_t flags = terminal.checksumFlags;
    // Sixteen bits wide, so the sum wraps at 65536.
    std::uint16_t sum = 0;
    if (terminal.grid) {
        for (int row = area.top; row <= area.bottom; ++row) {
            for (int column = area.left; column <= area.right; ++column) {
                // A position for which the grid has no cell is summed as a default blank.
                const Cell cell = terminal.grid->logicalCellValueAt(row, column).value_or(defaultBlankCell);
                std::uint32_t value = 0;
                if (checksumValue(terminal, cell, flags, value))
                    sum = static_cast<std::uint16_t>(sum + value);
            }
        }
    }
    // Without flag 1 the reply carries the two's complement: a sum of 0x0041 goes out as FFBF.
    if (!(flags & 1))
        sum = static_cast<std::uint16_t>(-sum);
    char reply[32];
    const int length = std::snprintf(reply, sizeof reply, "\x1bP%d!~%04X\x1b\\", id, unsigned {sum});
    if (length > 0 && static_cast<std::size_t>(length) < sizeof reply)
        respond(terminal, Capability::reportChecksum, std::span<const char>(reply, static_cast<std::size_t>(length)));
}

// Ignored below level 4. Without a parameter all flags become 0, which differs from the soft
// reset's default of 22. The mask keeps the five bits that the checksum code reads.
void csiH_xtchecksum(Terminal& terminal, std::uint8_t)
{
    if (terminal.operatingLevel < level4)
        return;
    const Parameters& parameters = terminal.parser.csiParameters;
    terminal.checksumFlags = parameters.count > 0 ? static_cast<std::uint8_t>(parameters.values[0] & 0x1F) : 0;
}

void dcsH_decrsps(Terminal& terminal)
{
    const std::string_view text = payloadText(terminal);
    const Parameters& parameters = terminal.parser.dcsParameters;
    if (parameters.count == 1) {
        if (parameters.values[0] == 1)
            restoreCursorInformation(terminal, text);
        else if (parameters.values[0] == 2)
            restoreTabStops(terminal, text);
    }
    // Cleared last, since text still points into the buffer while the restore runs.
    terminal.strings.stringLength = 0;
}

// Kept apart from decrstsApply so that the payload is dropped whichever of its early returns is
// taken.
void dcsH_decrsts(Terminal& terminal)
{
    decrstsApply(terminal);
    terminal.strings.stringLength = 0;
}

void decrstsApply(Terminal& terminal)
{
    const Parameters& parameters = terminal.parser.dcsParameters;
    if (parameters.count < 1 || parameters.values[0] != 1 || terminal.parser.dcsIntermediate == invalidPrefix)
        return;
    std::array<std::int32_t, 8> fields {};
    std::size_t count = 0;
    bool digits = false;
    for (const char c : payloadText(terminal)) {
        if (c == ';') {
            // Each field needs at least one digit. Counting up before the comparison stops a ninth
            // field from being written past the array.
            if (!digits || ++count == fields.size())
                return;
            digits = false;
        } else if (c >= '0' && c <= '9') {
            if (fields[count] > largestRestoredNumber)
                return;
            fields[count] = fields[count] * 10 + (c - '0');
            digits = true;
        } else {
            return;
        }
    }
    // count is the index of the last field, so it must be 7, and a trailing semicolon is refused
    // because no digit follows it.
    if (!digits || count != fields.size() - 1)
        return;
    const auto [version, level, controls, mask, top, bottom, left, right] = fields;
    // Top must be above bottom and left before right, so a region has at least two rows and two
    // columns. Nothing has been changed up to this point.
    if (version != 1 || level < 61 || level > 65 || !(1 <= top && top < bottom && bottom <= terminal.rows)
        || !(1 <= left && left < right && right <= terminal.columns)) {
        return;
    }
    terminal.operatingLevel = static_cast<std::uint8_t>(level);
    // Any value other than 2 selects seven-bit controls.
    terminal.replies.eightBitControls = controls == 2;
    // Every listed mode is either set or reset, none is left as it was. Mask bits above 15 are
    // ignored.
    for (std::size_t bit = 0; bit < std::size(reportedModes); ++bit) {
        const ReportedMode& mode = reportedModes[bit];
        const auto change = (static_cast<std::uint32_t>(mask) >> bit & 1u) ? Modes::ModeChange::set : Modes::ModeChange::reset;
        if (mode.isPrivate)
            setPrivateMode(terminal, static_cast<PrivateMode>(mode.number), change);
        else
            setANSIMode(terminal, static_cast<ANSIMode>(mode.number), change);
    }
    // Margins are written after the modes, so the reported values stand whatever a mode change did
    // to them.
    Screen::State& screen = *terminal.activeScreen();
    screen.marginTop = top - 1;
    screen.marginBottom = bottom - 1;
    screen.marginLeft = left - 1;
    screen.marginRight = right - 1;
    // Has to come last, when origin mode and margins both have their restored values.
    Screen::cursorClampOrigin(terminal);
}

} // namespace Halcyrune::VT
