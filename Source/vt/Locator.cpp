/*
 * Implements DEC locator reporting, in which the application asks for pointer reports through
 * control sequences. The CSI handlers store what is wanted in terminal.pointer: whether reporting
 * is on, which button events count, and a filter rectangle. Mouse events go through reportEvent,
 * which records the position and buttons and then encodes a report if those settings call for one.
 * A request from the application is answered from the same recorded state, so it returns the last
 * position seen. In one-shot mode the first report of either kind switches reporting off.
 */
#include "vt/Dispatch.h"
#include "vt/Mouse.h"
#include "vt/Parser.h"
#include "vt/Replies.h"
#include "vt/Terminal.h"

#include <algorithm>
#include <cstring>

namespace Halcyrune {

namespace {

constexpr int requestedReportEvent = 1;
constexpr int filterExitEvent = 10;
constexpr std::uint16_t largestPosition = 65535;

std::uint16_t storedPosition(int value)
{
    // Clamped before narrowing: 70000 becomes 65535, where a plain cast would wrap it to 4464.
    return static_cast<std::uint16_t>(std::clamp(value, 0, static_cast<int>(largestPosition)));
}

// The corners may come in either order, and the edges count as inside.
bool outsideFilter(const Terminal& terminal, int row, int column)
{
    const std::uint16_t* filter = terminal.pointer.locatorFilter; // top, left, bottom, right
    const int top = std::min(filter[0], filter[2]);
    const int bottom = std::max(filter[0], filter[2]);
    const int left = std::min(filter[1], filter[3]);
    const int right = std::max(filter[1], filter[3]);
    return row < top || row > bottom || column < left || column > right;
}

} // namespace

namespace Mouse::Locator {

// Returns the length written, without a terminating zero, or 0 when the report does not fit. Event
// 2 with buttons 4 at row 5, column 10, page 1 gives ESC [ 2;4;5;10;1&w. An unknown position (0)
// leaves out row, column and page, and event 0 stands alone as the answer that no locator is
// available.
int encodeReport(int event, int buttons, int row, int column, int page, std::span<char> buffer)
{
    ReplyBuilder report;
    report.put("\x1b[");
    report.putDecimal(event);
    if (event != 0) {
        report.put(";");
        report.putDecimal(buttons);
        if (row > 0 && column > 0) {
            report.put(";");
            report.putDecimal(row);
            report.put(";");
            report.putDecimal(column);
            report.put(";");
            report.putDecimal(page);
        }
    }
    report.put("&w");
    if (report.overflow || report.length > buffer.size())
        return 0;
    std::memcpy(buffer.data(), report.buffer, static_cast<std::size_t>(report.length));
    return static_cast<int>(report.length);
}

int buttonBit(int button)
{
    // The first three buttons run downwards in the mask: button 0 is 4, button 1 is 2 and button 2
    // is 1.
    constexpr int bits[4] = {4, 2, 1, 8};
    return button >= 0 && button < 4 ? bits[button] : 0;
}

int reportEvent(Terminal* terminal, EventType type, int button, int row, int column, int buttons,
                std::span<char> buffer)
{
    if (!terminal || !terminal->pointer.locatorEnabled || row < 1 || column < 1)
        return 0;
    Terminal& t = *terminal;
    // Recorded before deciding whether to report, because csiH_decefr and csiH_decrqlp rely on the
    // latest position even when this event sends nothing.
    t.pointer.locatorRow = storedPosition(row);
    t.pointer.locatorColumn = storedPosition(column);
    t.pointer.locatorButtons = static_cast<std::uint8_t>(buttons & 0x0F);
    int event = 0;
    if (type == EventType::press && button >= 0 && button <= 3 && t.pointer.locatorReportPress) {
        // Presses have even codes and releases the odd code after: button 2 gives 6 when pressed
        // and 7 when released.
        event = 2 + 2 * button;
    } else if (type == EventType::release && button >= 0 && button <= 3 && t.pointer.locatorReportRelease) {
        event = 3 + 2 * button;
    } else if (type == EventType::motion && t.pointer.locatorFilterArmed && outsideFilter(t, t.pointer.locatorRow, t.pointer.locatorColumn)) {
        // A rectangle reports one exit only; the application must send DECEFR again to arm
        // another.
        t.pointer.locatorFilterArmed = false;
        event = filterExitEvent;
    }
    if (event == 0)
        return 0;
    const int written = encodeReport(event, t.pointer.locatorButtons, t.pointer.locatorRow, t.pointer.locatorColumn, 1, buffer);
    // Events that produced no report have returned above and leave the one-shot request pending.
    if (t.pointer.locatorOneShot)
        t.pointer.locatorEnabled = false;
    return written;
}

void reset(Terminal& terminal)
{
    terminal.pointer.locatorEnabled = false;
    terminal.pointer.locatorOneShot = false;
    terminal.pointer.locatorCellUnits = false;
    terminal.pointer.locatorReportPress = false;
    terminal.pointer.locatorReportRelease = false;
    // Position 0 means none seen yet, since real rows and columns start at 1.
    terminal.pointer.locatorRow = 0;
    terminal.pointer.locatorColumn = 0;
    terminal.pointer.locatorButtons = 0;
    std::fill(std::begin(terminal.pointer.locatorFilter), std::end(terminal.pointer.locatorFilter), 0);
    terminal.pointer.locatorFilterArmed = false;
}

} // namespace Mouse::Locator

namespace VT {

void csiH_decelr(Terminal& terminal, std::uint8_t)
{
    const std::int32_t enable = terminal.parser.csiParameters.count > 0 ? terminal.parser.csiParameters.values[0] : 0;
    terminal.pointer.locatorEnabled = enable == 1 || enable == 2;
    terminal.pointer.locatorOneShot = enable == 2;
    // A filter belongs to the reporting session that set it, so each DECELR drops it.
    terminal.pointer.locatorFilterArmed = false;
    terminal.pointer.locatorCellUnits = parameterOmitted(terminal, 1) || terminal.parser.csiParameters.values[1] != 1;
}

void csiH_decsle(Terminal& terminal, std::uint8_t)
{
    // An empty list acts as a single 0. Parameters apply in order: 1;3 enables presses and
    // releases, while 1;0 ends with both off.
    const int count = std::max(terminal.parser.csiParameters.count, 1);
    for (int i = 0; i < count; ++i) {
        switch (i < terminal.parser.csiParameters.count ? terminal.parser.csiParameters.values[i] : 0) {
        case 0:
            terminal.pointer.locatorReportPress = false;
            terminal.pointer.locatorReportRelease = false;
            terminal.pointer.locatorFilterArmed = false;
            break;
        case 1: terminal.pointer.locatorReportPress = true; break;
        case 2: terminal.pointer.locatorReportPress = false; break;
        case 3: terminal.pointer.locatorReportRelease = true; break;
        case 4: terminal.pointer.locatorReportRelease = false; break;
        default: break;
        }
    }
}

void csiH_decefr(Terminal& terminal, std::uint8_t)
{
    if (!terminal.pointer.locatorEnabled)
        return;
    // A side left out follows the last locator position, or opens the rectangle to the screen edge.
    const auto side = [&](int index, std::uint16_t last, std::uint16_t unset) {
        const std::int32_t value = parameterOr(terminal, index, 0);
        if (value > 0)
            return storedPosition(value);
        return last != 0 ? last : unset;
    };
    // With the pointer last at row 5, column 10 and no parameters, the rectangle is that single
    // cell, so the first motion to another cell reports. With no position known it spans 1 to
    // 65535 both ways.
    terminal.pointer.locatorFilter[0] = side(0, terminal.pointer.locatorRow, 1);
    terminal.pointer.locatorFilter[1] = side(1, terminal.pointer.locatorColumn, 1);
    terminal.pointer.locatorFilter[2] = side(2, terminal.pointer.locatorRow, largestPosition);
    terminal.pointer.locatorFilter[3] = side(3, terminal.pointer.locatorColumn, largestPosition);
    terminal.pointer.locatorFilterArmed = true;
}

void csiH_decrqlp(Terminal& terminal, std::uint8_t)
{
    char report[ReplyBuilder::capacity];
    const int length = terminal.pointer.locatorEnabled
                           ? Mouse::Locator::encodeReport(requestedReportEvent, terminal.pointer.locatorButtons,
                                                          terminal.pointer.locatorRow, terminal.pointer.locatorColumn, 1, report)
                           : Mouse::Locator::encodeReport(0, 0, 0, 0, 1, report);
    if (length > 0)
        respond(terminal, Capability::reportLocator, std::span<const char>(report, static_cast<std::size_t>(length)));
    // Cleared only after the reply is built, since the choice of report above depends on
    // locatorEnabled.
    if (terminal.pointer.locatorOneShot)
        terminal.pointer.locatorEnabled = false;
}

} // namespace VT
} // namespace Halcyrune
