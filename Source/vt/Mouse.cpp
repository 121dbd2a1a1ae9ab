/*
 * Turns pointer events into the escape sequences a program reads, and keeps the tracking and
 * hilite flags in the terminal's pointer state. An event first passes the tracking-mode filter,
 * then goes out in the first enabled encoding: SGR pixels, SGR, URXVT, UTF-8, and otherwise X10
 * bytes. The report helpers check the size before copying, so a report that does not fit leaves
 * the caller's buffer untouched and yields 0. Retiring stale tracking also clears the hilite
 * state, since both live in the same pointer state.
 */
#include "vt/Mouse.h"

#include "vt/Replies.h"
#include "vt/Terminal.h"

#include <algorithm>
#include <cstring>

namespace Halcyrune {

namespace {

constexpr int motionBit = 32;
// The X10 byte encoding carries values up to 255 as value + 32.
constexpr int largestX10Coordinate = 222;
// One more than the coordinate limit because a code gets 32 added and a 0-based cell 33: 223 + 32
// and 222 + 33 both give 255.
constexpr int largestX10Code = 223;
// The UTF-8 encoding carries values up to 2047 (two bytes).
constexpr int largestUTF8Coordinate = 2014;
constexpr int largestUTF8Value = 0x7FF;
constexpr int pixelOffset = 32768;

// Copies a composed report into the caller's buffer, or nothing when it does not fit.
int deliver(const ReplyBuilder& report, std::span<char> buffer)
{
    if (report.overflow || report.length > buffer.size())
        return 0;
    std::memcpy(buffer.data(), report.buffer, static_cast<std::size_t>(report.length));
    return static_cast<int>(report.length);
}

// The final letter carries press or release (M or m), so the code can keep the real button on a
// release.
int sgrReport(int code, int x, int y, Mouse::EventType type, std::span<char> buffer)
{
    ReplyBuilder report;
    report.put("\x1b[<");
    report.putDecimal(code);
    report.put(";");
    report.putDecimal(x);
    report.put(";");
    report.putDecimal(y);
    report.put(type == Mouse::EventType::release ? "m" : "M");
    return deliver(report, buffer);
}

// 7403 sends pixel positions offset so that positions left of or above the pane stay positive.
int offsetPixel(int value)
{
    // The test comes before the addition so that a hugely negative value cannot reach zero or
    // below: -1 gives 32767, -32766 gives 2, and anything lower gives 1.
    return value < -(pixelOffset - 2) ? 1 : value + pixelOffset;
}

int cellPixel(int cell, std::uint16_t size)
{
    // The 1-based first pixel of the cell: cell 3 at size 10 gives 31. A size of 0 counts as 1.
    return cell * std::max<int>(size, 1) + 1;
}

// Expects 0 to 2047 and room for two bytes. For example, 300 becomes 0xC4 0xAC.
int appendUTF8Value(char* out, int value)
{
    if (value < 0x80) {
        out[0] = static_cast<char>(value);
        return 1;
    }
    out[0] = static_cast<char>(0xC0 | (value >> 6));
    out[1] = static_cast<char>(0x80 | (value & 0x3F));
    return 2;
}

int utf8Report(int code, int column, int row, std::span<char> buffer)
{
    // Far cells are pinned to the limit, since 2014 + 33 is 2047, whereas a code that is too large
    // drops the whole report.
    const int values[3] = {code + 32, std::min(column, largestUTF8Coordinate) + 33,
                           std::min(row, largestUTF8Coordinate) + 33};
    if (values[0] > largestUTF8Value)
        return 0;
    // Three prefix bytes plus at most two for each of the three values.
    char report[9] = {'\x1b', '[', 'M'};
    int length = 3;
    for (int value : values)
        length += appendUTF8Value(report + length, value);
    if (static_cast<std::size_t>(length) > buffer.size())
        return 0;
    std::memcpy(buffer.data(), report, static_cast<std::size_t>(length));
    return length;
}

int x10Report(int code, int column, int row, std::span<char> buffer)
{
    // Unlike the UTF-8 form, a cell past the limit is not clamped: the event goes unreported
    // rather than showing a wrong position.
    if (column > largestX10Coordinate || row > largestX10Coordinate || code > largestX10Code || buffer.size() < 6)
        return 0;
    const char report[6] = {'\x1b', '[', 'M', static_cast<char>(code + 32), static_cast<char>(column + 33),
                            static_cast<char>(row + 33)};
    std::memcpy(buffer.data(), report, sizeof report);
    return 6;
}

// Pointer tracking, or the relative pointer mode (7403) that reports every motion on its own.
bool tracksPointerOrRelativeMotion(const Terminal& terminal)
{
    return Mouse::tracksPointer(&terminal) || terminal.pointer.mode7403;
}

} // namespace

namespace Mouse {

int encodeReport(Terminal* terminal, EventType type, int button, int row, int column, int modifiers,
                 std::span<char> buffer, int pixelX, int pixelY)
{
    if (!terminal || row < 0 || column < 0 || buffer.empty())
        return 0;
    const Terminal& t = *terminal;
    const bool motion = type == EventType::motion;
    // X10 tracking without the normal, button-event or any-event mode reports presses alone and
    // strips the modifiers.
    if (t.pointer.mouseX10 && !t.pointer.mouseNormal && !t.pointer.mouseButtonEvent && !t.pointer.mouseAnyEvent) {
        if (type != EventType::press)
            return 0;
        modifiers = 0;
    } else {
        if (!t.pointer.mouseNormal && !t.pointer.mouseHilite && !t.pointer.mouseButtonEvent && !t.pointer.mouseAnyEvent && !t.pointer.mode7403)
            return 0;
        // Motion needs relative mode, any-event tracking, or button-event tracking with a button
        // held.
        if (motion && !(t.pointer.mode7403 || (t.pointer.mouseButtonEvent && button != noButton) || t.pointer.mouseAnyEvent))
            return 0;
    }
    const int motionCode = motion ? motionBit : 0;

    if (t.pointer.mouseSGRPixels) {
        const int code = std::max(button, 0) + modifiers + motionCode;
        int x = pixelX >= 0 ? pixelX : cellPixel(column, t.windowFacts.cellPixelSize.width);
        int y = pixelY >= 0 ? pixelY : cellPixel(row, t.windowFacts.cellPixelSize.height);
        // Relative mode takes the raw pixels even when negative, so the cell fallback computed
        // above is replaced.
        if (t.pointer.mode7403) {
            x = offsetPixel(pixelX);
            y = offsetPixel(pixelY);
        }
        return sgrReport(code, x, y, type, buffer);
    }
    if (t.pointer.mouseSGR)
        return sgrReport(std::max(button, 0) + modifiers + motionCode, column + 1, row + 1, type, buffer);

    // These encodings have no release marker, so a release is sent as code 3 and the button's
    // identity is lost. Motion with no button and modifiers 4 gives 3 + 32 + 4 = 39.
    const int code = (type == EventType::release ? noButton : button) + motionCode + modifiers;
    if (code < 0)
        return 0;
    if (t.pointer.mouseURXVT) {
        ReplyBuilder report;
        report.put("\x1b[");
        report.putDecimal(code + 32);
        report.put(";");
        report.putDecimal(column + 1);
        report.put(";");
        report.putDecimal(row + 1);
        report.put("M");
        return deliver(report, buffer);
    }
    if (t.pointer.mouseUTF8)
        return utf8Report(code, column, row, buffer);
    return x10Report(code, column, row, buffer);
}

bool tracksPointer(const Terminal* terminal)
{
    return terminal
           && (terminal->pointer.mouseX10 || terminal->pointer.mouseNormal || terminal->pointer.mouseHilite || terminal->pointer.mouseButtonEvent
               || terminal->pointer.mouseAnyEvent);
}

bool retireTrackingIfStale(Terminal* terminal, std::int32_t& remembered, std::int32_t value, bool changed)
{
    if (!terminal)
        return false;
    Terminal& t = *terminal;
    if (!tracksPointerOrRelativeMotion(t)) {
        remembered = 0;
        return false;
    }
    // Zero means no identity is remembered yet. The first call that sees tracking on stores the
    // value, say 41; a later call with 57 and changed set turns tracking off.
    if (remembered == 0) {
        remembered = value;
        return false;
    }
    if (value <= 0 || !changed || value == remembered)
        return false;
    // Forgetting the identity lets the next program that enables tracking be learned afresh. The
    // encoding flags are left as they are.
    remembered = 0;
    t.pointer.mouseX10 = false;
    t.pointer.mouseNormal = false;
    t.pointer.mouseHilite = false;
    t.pointer.mouseButtonEvent = false;
    t.pointer.mouseAnyEvent = false;
    t.pointer.mode7403 = false;
    clearHiliteState(t);
    return true;
}

void beginHiliteAwait(Terminal* terminal, Ticks now)
{
    if (!terminal || !terminal->pointer.mouseHilite)
        return;
    terminal->pointer.hiliteStarted = false;
    terminal->pointer.hiliteAwaiting = true;
    terminal->pointer.hiliteDeadline = now + hiliteAnswerWait;
}

void clearHiliteState(Terminal& terminal)
{
    terminal.pointer.hiliteStarted = false;
    terminal.pointer.hiliteAwaiting = false;
    std::fill(std::begin(terminal.pointer.hiliteRegion), std::end(terminal.pointer.hiliteRegion), 0);
    terminal.pointer.hiliteDeadline = 0;
}

namespace Locator {

int encodeHiliteEndReport(int startColumn, int startRow, int endColumn, int endRow, int mouseColumn, int mouseRow,
                          int form, std::span<char> buffer)
{
    // Clamping to 1..223 keeps each sent byte within 33..255, so it never falls among the control
    // codes below 32.
    const auto byte = [](int value) { return static_cast<char>(std::clamp(value, 1, 223) + 32); };
    if (form == 0) {
        if (buffer.size() < 5)
            return 0;
        const char report[5] = {'\x1b', '[', 't', byte(endColumn), byte(endRow)};
        std::memcpy(buffer.data(), report, sizeof report);
        return 5;
    }
    if (buffer.size() < 9)
        return 0;
    const char report[9] = {'\x1b', '[', 'T', byte(startColumn), byte(startRow), byte(endColumn), byte(endRow),
                            byte(mouseColumn), byte(mouseRow)};
    std::memcpy(buffer.data(), report, sizeof report);
    return 9;
}

} // namespace Locator
} // namespace Mouse

int encodeMouseReport(Terminal* terminal, Mouse::EventType type, int button, int row, int column, int modifiers,
                      std::span<char> buffer, int pixelX, int pixelY)
{
    return Mouse::encodeReport(terminal, type, button, row, column, modifiers, buffer, pixelX, pixelY);
}

} // namespace Halcyrune
