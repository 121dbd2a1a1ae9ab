/*
 * Checks the bytes sent for pointer events: the mouse report encodings, which events each tracking
 * mode reports, hilite end reports and the DEC locator. Modes are set by feeding sequences, then
 * the encoders are called directly with a buffer, and their returned length says how much was
 * written. A length of 0 means there is no report, because the event is not wanted or does not
 * fit. Rows and columns go into mouse reports counted from 0 and come out counted from 1, column
 * first.
 */
#include "vt/TestTerminal.h"

#include "vt/Mouse.h"

#include <gtest/gtest.h>

#include <string>

namespace Halcyrune {
namespace {

using Mouse::EventType;
using Testing::TestTerminal;

// Returns the report as a string, empty when there is none. A pixel position of -1 means none is
// given, and size makes the buffer look smaller; it must not exceed the 64 bytes behind it.
std::string report(TestTerminal& t, EventType type, int button, int row, int column, int modifiers = 0,
                   int pixelX = -1, int pixelY = -1, std::size_t size = 64)
{
    char buffer[64];
    const int length = Mouse::encodeReport(t.terminal.get(), type, button, row, column, modifiers,
                                           std::span<char>(buffer, size), pixelX, pixelY);
    return std::string(buffer, static_cast<std::size_t>(length));
}

TEST(MouseReports, EncodingsOfOnePress)
{
    TestTerminal t;
    t.feed("\x1b[?1000h");
    // Each value is sent as one byte with 32 added: button 0 gives 0x20, column 10 gives 42 or
    // 0x2a, row 5 gives 37 or 0x25.
    EXPECT_EQ(report(t, EventType::press, 0, 4, 9), "\x1b[M\x20\x2a\x25");
    EXPECT_EQ(report(t, EventType::press, 0, 0, 300), "");
    // Column 223 plus 32 is 255, the last value one byte can hold. Column 301 above has no report
    // at all.
    EXPECT_EQ(report(t, EventType::press, 0, 0, 222), "\x1b[M\x20\xff\x21");
    EXPECT_EQ(report(t, EventType::press, 0, 0, 1, 0, -1, -1, 5), "");

    t.feed("\x1b[?1006h");
    EXPECT_EQ(report(t, EventType::press, 0, 0, 300), "\x1b[<0;301;1M");
    // SGR keeps the button on release, 2 plus modifier 4, and marks the release with a small m.
    EXPECT_EQ(report(t, EventType::release, 2, 3, 4, 4), "\x1b[<6;5;4m");
    EXPECT_EQ(report(t, EventType::press, 0, 0, 300, 0, -1, -1, 10), "");

    t.feed("\x1b[?1015h");
    // This form has no release letter, so the button is lost: 3 for a release plus 32 gives 35.
    EXPECT_EQ(report(t, EventType::release, 1, 3, 4), "\x1b[35;5;4M");

    t.feed("\x1b[?1005h");
    // Column 201 plus 32 is 233, written as the two UTF-8 bytes c3 a9. Larger positions are capped
    // at 2047, the last two-byte value.
    EXPECT_EQ(report(t, EventType::press, 0, 0, 200), "\x1b[M\x20\xc3\xa9\x21");
    EXPECT_EQ(report(t, EventType::press, 0, 5000, 5000), "\x1b[M\x20\xdf\xbf\xdf\xbf");
    EXPECT_EQ(report(t, EventType::press, 0, 0, 200, 0, -1, -1, 6), "");

    EXPECT_EQ(report(t, EventType::press, 0, -1, 0), "");
    char buffer[8];
    EXPECT_EQ(Mouse::encodeReport(nullptr, EventType::press, 0, 0, 0, 0, buffer, -1, -1), 0);
    EXPECT_EQ(encodeMouseReport(t.terminal.get(), EventType::press, 0, 0, 0, 0, std::span<char>(), -1, -1), 0);
}

TEST(MouseReports, WhichEventsEachTrackingModeReports)
{
    TestTerminal t;
    EXPECT_EQ(report(t, EventType::press, 0, 0, 0), "");
    t.feed("\x1b[?9h\x1b[?1006h");
    // Mode 9 reports presses only and leaves the modifiers out, so 16 does not show in the button
    // number.
    EXPECT_EQ(report(t, EventType::press, 1, 0, 0, 16), "\x1b[<1;1;1M");
    EXPECT_EQ(report(t, EventType::release, 1, 0, 0), "");
    EXPECT_EQ(report(t, EventType::motion, 1, 0, 0), "");

    t.feed("\x1b[?1000h");
    EXPECT_EQ(report(t, EventType::release, 1, 0, 0), "\x1b[<1;1;1m");
    EXPECT_EQ(report(t, EventType::motion, 0, 0, 0), "");

    t.feed("\x1b[?1002h");
    EXPECT_EQ(report(t, EventType::motion, Mouse::noButton, 0, 0), "");
    EXPECT_EQ(report(t, EventType::motion, 0, 1, 2), "\x1b[<32;3;2M");

    t.feed("\x1b[?1003h");
    // Motion adds 32, and no button counts as 3, hence 35. Mode 1002 above reports motion only
    // while a button is held.
    EXPECT_EQ(report(t, EventType::motion, Mouse::noButton, 1, 2), "\x1b[<35;3;2M");

    t.feed("\x1b[?1003l\x1b[?7403h");
    EXPECT_EQ(report(t, EventType::motion, Mouse::noButton, 1, 2), "\x1b[<35;3;2M");
}

TEST(MouseReports, PixelCoordinates)
{
    TestTerminal t;
    t->windowFacts.cellPixelSize = {10, 20};
    t.feed("\x1b[?1000h\x1b[?1016h");
    EXPECT_EQ(report(t, EventType::press, 0, 2, 3, 0, 35, 47), "\x1b[<0;35;47M");
    // With no pixel position the cell's first pixel is used: 3 × 10 + 1 = 31 across and 2 × 20 + 1
    // = 41 down.
    EXPECT_EQ(report(t, EventType::press, 0, 2, 3), "\x1b[<0;31;41M");
    EXPECT_EQ(report(t, EventType::press, -5, 2, 3), "\x1b[<0;31;41M");
    // Without a known cell size the report falls back to cell positions.
    t->windowFacts.cellPixelSize = {0, 0};
    EXPECT_EQ(report(t, EventType::release, 1, 2, 3), "\x1b[<1;4;3m");

    t.feed("\x1b[?7403h");
    // Mode 7403 adds 32768 so that positions outside the window stay positive: -10 becomes 32758.
    // Anything that would fall below 1 is sent as 1.
    EXPECT_EQ(report(t, EventType::motion, Mouse::noButton, 0, 0, 0, -10, 5), "\x1b[<35;32758;32773M");
    EXPECT_EQ(report(t, EventType::motion, Mouse::noButton, 0, 0, 0, -40000, -32767), "\x1b[<35;1;1M");
}

TEST(MouseTracking, RetiredWhenTheWatchedIdentityChanges)
{
    TestTerminal t;
    std::int32_t remembered = 7;
    // With no tracking on there is nothing to watch, so the remembered identity is cleared.
    EXPECT_FALSE(Mouse::retireTrackingIfStale(t.terminal.get(), remembered, 10, true));
    EXPECT_EQ(remembered, 0);

    t.feed("\x1b[?1001h");
    Mouse::beginHiliteAwait(t.terminal.get(), 5);
    EXPECT_FALSE(Mouse::retireTrackingIfStale(t.terminal.get(), remembered, 10, true));
    EXPECT_EQ(remembered, 10);
    // An unconfirmed identity, or an identity of 0 as below, is no proof of a change, so tracking
    // goes on. Only a confirmed different one retires it, together with the hilite wait.
    EXPECT_FALSE(Mouse::retireTrackingIfStale(t.terminal.get(), remembered, 11, false));
    EXPECT_FALSE(Mouse::retireTrackingIfStale(t.terminal.get(), remembered, 10, true));
    EXPECT_FALSE(Mouse::retireTrackingIfStale(t.terminal.get(), remembered, 0, true));
    EXPECT_TRUE(Mouse::retireTrackingIfStale(t.terminal.get(), remembered, 11, true));
    EXPECT_EQ(remembered, 0);
    EXPECT_FALSE(t.modeSet(VT::PrivateMode::HiliteMouse));
    EXPECT_EQ(t->pointer.hiliteAwaiting, 0);
    EXPECT_FALSE(Mouse::retireTrackingIfStale(nullptr, remembered, 11, true));
}

TEST(MouseTracking, HiliteEndReports)
{
    char buffer[16];
    // The last argument picks the form: 0 sends only the end position, 1 sends all six values.
    // Position 400 is capped at the byte 0xff, and a 0 is raised to 1, sent as 0x21.
    EXPECT_EQ(Mouse::Locator::encodeHiliteEndReport(1, 2, 3, 400, 5, 0, 0, buffer), 5);
    EXPECT_EQ(std::string(buffer, 5), "\x1b[t\x23\xff");
    EXPECT_EQ(Mouse::Locator::encodeHiliteEndReport(1, 2, 3, 4, 5, 0, 1, buffer), 9);
    EXPECT_EQ(std::string(buffer, 9), "\x1b[T\x21\x22\x23\x24\x25\x21");
    EXPECT_EQ(Mouse::Locator::encodeHiliteEndReport(1, 2, 3, 4, 5, 6, 1, std::span<char>(buffer, 8)), 0);
    EXPECT_EQ(Mouse::Locator::encodeHiliteEndReport(1, 2, 3, 4, 5, 6, 0, std::span<char>(buffer, 4)), 0);
}

// The DEC locator --------------------------------------------------------------------------------

int locatorEvent(TestTerminal& t, EventType type, int button, int row, int column, int buttons, std::string& out)
{
    char buffer[64];
    const int length = Mouse::Locator::reportEvent(t.terminal.get(), type, button, row, column, buttons, buffer);
    // The string is replaced even when the length is 0, so no earlier report is left in it.
    out.assign(buffer, static_cast<std::size_t>(length));
    return length;
}

TEST(Locator, RequestsAndEventReports)
{
    TestTerminal t;
    t.feed("\x1b['|");
    EXPECT_EQ(t.replies(), "\x1b[0&w");

    std::string out;
    // The locator is off, so the event is not even remembered: the first request after enabling
    // answers without a position.
    EXPECT_EQ(locatorEvent(t, EventType::press, 0, 3, 4, 4, out), 0);

    t.feed("\x1b[1'z");
    EXPECT_EQ(t->pointer.locatorCellUnits, 1);
    t.feed("\x1b['|");
    EXPECT_EQ(t.replies(), "\x1b[1;0&w");
    // Enabled but with no events selected, the press sends nothing, yet its position and buttons
    // are kept for the next request.
    EXPECT_EQ(locatorEvent(t, EventType::press, 0, 3, 4, 4, out), 0);
    EXPECT_EQ(t->pointer.locatorRow, 3);
    t.feed("\x1b['|");
    EXPECT_EQ(t.replies(), "\x1b[1;4;3;4;1&w");

    t.feed("\x1b[1;3'{");
    locatorEvent(t, EventType::press, 2, 5, 6, 1, out);
    EXPECT_EQ(out, "\x1b[6;1;5;6;1&w");
    locatorEvent(t, EventType::release, 2, 5, 6, 0, out);
    EXPECT_EQ(out, "\x1b[7;0;5;6;1&w");
    t.feed("\x1b[2;4'{");
    EXPECT_EQ(locatorEvent(t, EventType::press, 0, 5, 6, 4, out), 0);
    // Row 0 is no valid position. The event must not overwrite the last one, which the request
    // below still reports as 5;6.
    EXPECT_EQ(locatorEvent(t, EventType::press, 0, 0, 6, 4, out), 0);

    // A one-shot locator answers once.
    t.feed("\x1b[2'z\x1b['|\x1b['|");
    EXPECT_EQ(t.replies(), "\x1b[1;4;5;6;1&w\x1b[0&w");
    t.feed("\x1b[1;1'z");
    EXPECT_EQ(t->pointer.locatorCellUnits, 0);
    t.feed("\x1b[0'z");
    EXPECT_EQ(t->pointer.locatorEnabled, 0);
}

TEST(Locator, FilterRectangleReportsLeavingOnce)
{
    TestTerminal t;
    std::string out;
    // A filter sent while the locator is off is not armed.
    t.feed("\x1b[10;10;20;20'w");
    EXPECT_EQ(t->pointer.locatorFilterArmed, 0);
    // The corners may come in either order. The edges belong to the rectangle, so column 10 is
    // inside and 21 is the first outside.
    t.feed("\x1b[1'z\x1b[20;20;10;10'w");
    EXPECT_EQ(locatorEvent(t, EventType::motion, Mouse::noButton, 15, 10, 0, out), 0);
    EXPECT_GT(locatorEvent(t, EventType::motion, Mouse::noButton, 15, 21, 0, out), 0);
    EXPECT_EQ(out, "\x1b[10;0;15;21;1&w");
    // Leaving disarmed the filter, so further motion outside stays silent but still updates the
    // last position.
    EXPECT_EQ(locatorEvent(t, EventType::motion, Mouse::noButton, 30, 30, 0, out), 0);

    // Sides left out follow the last position, or open to the screen edge.
    t.feed("\x1b[;;;'w");
    EXPECT_EQ(t->pointer.locatorFilter[0], 30);
    EXPECT_EQ(t->pointer.locatorFilter[3], 30);
    // A position of 0 means none is known, so the sides left out open to 1 and 65535.
    t->pointer.locatorRow = 0;
    t->pointer.locatorColumn = 0;
    t.feed("\x1b[;5'w");
    EXPECT_EQ(t->pointer.locatorFilter[0], 1);
    EXPECT_EQ(t->pointer.locatorFilter[1], 5);
    EXPECT_EQ(t->pointer.locatorFilter[2], 65535);
    EXPECT_EQ(t->pointer.locatorFilter[3], 65535);
    t.feed("\x1b['{");
    EXPECT_EQ(t->pointer.locatorFilterArmed, 0);
}

TEST(Locator, ReportFormsAndButtonBits)
{
    char buffer[32];
    EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(Mouse::Locator::encodeReport(0, 4, 3, 4, 1, buffer))),
              "\x1b[0&w");
    EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(Mouse::Locator::encodeReport(3, 4, 0, 4, 1, buffer))),
              "\x1b[3;4&w");
    EXPECT_EQ(Mouse::Locator::encodeReport(3, 4, 5, 6, 1, std::span<char>(buffer, 4)), 0);
    // The first three buttons count down from 4 to 1 and the fourth is 8. Numbers outside 0 to 3
    // have no bit.
    const int bits[] = {4, 2, 1, 8, 0};
    for (int button = 0; button < 5; ++button)
        EXPECT_EQ(Mouse::Locator::buttonBit(button), bits[button]);
    EXPECT_EQ(Mouse::Locator::buttonBit(-1), 0);
}

} // namespace
} // namespace Halcyrune
