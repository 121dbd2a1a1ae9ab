/*
 * Drives the Tektronix mode of the terminal with raw bytes and reads back the primitives it
 * recorded. TekTerminal enters the mode as it is built; describe() then turns the recorded page
 * into one short line of text, so a case is just bytes in and text out. Other tests look at the
 * state itself, to follow the beam, the live and the completed page, and what survives leaving the
 * mode and entering it again. Position reports are compared byte by byte.
 */
#include <gtest/gtest.h>

#include "media/Tektronix.h"
#include "vt/TestTerminal.h"

#include <array>
#include <sstream>
#include <string>

namespace Halcyrune::Testing {
namespace {

// Built on the first call and shared afterwards, with the Tektronix functions filled in over the
// inert ones.
const VT::Services& tektronixServices()
{
    static const VT::Services table = [] {
        VT::Services filled = VT::inertServices();
        Tek::installServices(filled);
        return filled;
    }();
    return table;
}

// Encodes the full five-byte form of an address, so the position does not depend on bytes sent
// before it.
std::string address(int x, int y)
{
    const std::array<char, 5> bytes = Tek::encodeAddress({std::int16_t(x), std::int16_t(y)});
    return std::string(bytes.data(), bytes.size());
}

// Writes a letter for the kind, then the line style or character size, then the coordinates: "v1
// 0,0 40,40" is a vector in style 1. An empty page gives an empty string, which the cases use to
// expect no drawing.
std::string describe(const Tek::Primitive* primitives, std::int32_t count)
{
    std::ostringstream out;
    for (std::int32_t i = 0; i < count; ++i) {
        const Tek::Primitive& p = primitives[i];
        if (i > 0)
            out << "; ";
        switch (p.kind) {
        case Tek::PrimitiveKind::vector:
            out << "v" << int(p.lineStyle) << " " << p.p0.x << "," << p.p0.y << " " << p.p1.x << "," << p.p1.y;
            break;
        case Tek::PrimitiveKind::point: out << "p" << int(p.lineStyle) << " " << p.p0.x << "," << p.p0.y; break;
        case Tek::PrimitiveKind::character:
            out << "c" << int(p.charSize) << " '" << char(p.code) << "' " << p.p0.x << "," << p.p0.y;
            break;
        }
    }
    return out.str();
}

struct TekTerminal : TestTerminal {
    TekTerminal() : TestTerminal(tektronixServices()) { feed("\x1b[?38h"); }
    // The first * yields the test wrapper and the second the terminal inside it, which the Tek
    // functions take.
    std::string page() { return describe(Tek::tekPrimitives(**this), Tek::tekPrimitiveCount(**this)); }
    std::string shown() { return describe(Tek::tekDisplayPrimitives(**this), Tek::tekDisplayCount(**this)); }
};

TEST(Tektronix, ReadersRecordWhatTheBytesPlot)
{
    struct Case {
        const char* name;
        std::string bytes;
        std::string page;
    };
    // In the extra byte 0x6f the low four bits are set, two for y and two for x, hence 3,3; a low
    // y of 1 then gives 1 x 4 + 3 = 7. The lone low x gives 896 + 20 = 916. Size 0 characters
    // advance 56 addresses, size 1 characters 51, and a tab moves one cell. After RS the pen is
    // up, so the first A moves to 1,0 without a mark; P lowers it.
    const Case cases[] = {
        {"GS and two addresses draw one vector", "\x1d" + address(100, 200) + address(1000, 2000),
         "v0 100,200 1000,2000"},
        {"BEL after GS draws from the old beam", "\x1d\x07" + address(100, 200), "v0 0,0 100,200"},
        // 1000 keeps its high bits and its low two bits; the new low x brings 5 << 2.
        {"a lone low x keeps the rest of the address",
         "\x1d" + address(100, 200) + address(1000, 2000) + "\x45", "v0 100,200 1000,2000; v0 1000,2000 916,2000"},
        {"the extra byte gives x and y their two low bits", std::string("\x1c\x20\x6f\x60\x20\x40"), "p0 3,3"},
        {"a third low y byte is ignored", std::string("\x1c\x20\x6f\x61\x7f\x20\x40"), "p0 3,7"},
        {"addresses past the page are clamped", "\x1c" + address(4095, 4000), "p0 4095,3119"},
        {"a dotted vector carries its style", "\x1b\x61\x1d" + address(0, 0) + address(40, 40), "v1 0,0 40,40"},
        {"defocused styles act as focused", "\x1b\x6c\x1c" + address(8, 8), "p4 8,8"},
        {"characters take size and place", "\x1b\x39" "AB", "c1 'A' 0,3032; c1 'B' 51,3032"},
        {"BS stops at the margin, CR returns", "A\x08\x08" "B\rC\t" "D", "c0 'A' 0,3032; c0 'B' 0,3032; c0 'C' 0,3032; c0 'D' 112,3032"},
        {"US puts the alpha cursor on the beam", "\x1d" + address(400, 800) + "\x1f" "A", "c0 'A' 400,800"},
        {"incremental plot draws with the pen down", "\x1e" "A P" "AEI", "p0 2,0; p0 3,1; p0 4,0"},
        {"the pen stays lifted after RS", "\x1eP\x1e" "AA", ""},
    };
    for (const Case& c : cases) {
        // A new terminal for each case, since beam, pen, style and size carry over from one
        // sequence to the next.
        TekTerminal terminal;
        terminal.feed(c.bytes);
        EXPECT_EQ(terminal.page(), c.page) << c.name;
    }
}

TEST(Tektronix, AlphaTextFillsLinesAndWrapsIntoTheSecondColumn)
{
    TekTerminal line;
    line.feed(std::string(75, 'A'));
    const Tek::Primitive* primitives = Tek::tekPrimitives(*line);
    // 73 x 56 = 4088 is the last cell that starts on the line; the next character goes to the left
    // margin, 88 addresses lower.
    EXPECT_EQ(primitives[73].p0, (Tek::DevicePoint {4088, 3032})) << "the 74th character ends the line";
    EXPECT_EQ(primitives[74].p0, (Tek::DevicePoint {0, 2944}));

    TekTerminal bottom;
    bottom.feed(std::string(34, '\n') + "A");
    // 34 line feeds from the top leave 3032 - 34 x 88 = 40. One more has no room and goes to the
    // top of the second column, whose margin at 2048 is also where CR returns.
    EXPECT_EQ(bottom.page(), "c0 'A' 0,40");
    TekTerminal wrapped;
    wrapped.feed(std::string(35, '\n') + "A\r\n" "B");
    EXPECT_EQ(wrapped.page(), "c0 'A' 2048,3032; c0 'B' 2048,2944");
}

TEST(Tektronix, AFullPageDropsAndAFormFeedStartsAnother)
{
    TekTerminal terminal;
    // With the pen down each D moves up one address and records a point. The page holds 4096, so
    // the last one is dropped, while the beam stops at the top edge, 3119.
    terminal.feed("\x1eP" + std::string(4097, 'D'));
    const Tek::State& state = *terminal->tek;
    EXPECT_EQ(state.primitiveCount, 4096);
    EXPECT_EQ(state.beam, (Tek::DevicePoint {0, 3119})) << "the beam moves on";
    EXPECT_TRUE(state.listFull);
    EXPECT_TRUE(state.listFullReported);

    // Completes the page: its primitives become the display page, the live page starts empty and
    // both full flags are cleared, so a later full page can be reported again. The plot mode ends
    // as well.
    terminal.feed("\x1b\x0c");
    EXPECT_EQ(state.primitiveCount, 0);
    EXPECT_EQ(state.displayCount, 4096);
    EXPECT_FALSE(state.listFull);
    EXPECT_FALSE(state.listFullReported) << "the report is armed again";
    EXPECT_EQ(state.mode, Tek::Mode::alpha);

    terminal.feed("X");
    EXPECT_EQ(terminal.page(), "c0 'X' 0,3032") << "the live page grows beside the completed one";
    EXPECT_EQ(Tek::tekDisplayCount(*terminal), 4096);
}

TEST(Tektronix, EscapesLeaveTheModeAndTheVTScreenTakesOver)
{
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"ESC [ ? 3 8 l", "\x1b[?38l"},
        {"ESC ETX", "\x1b\x03"},
        {"ESC CAN", "\x1b\x18"},
    };
    for (const Case& c : cases) {
        TekTerminal terminal;
        terminal.feed("\x1b[?38h" "A" + c.bytes + "B");
        EXPECT_FALSE(terminal->tektronixMode) << c.name;
        // The single A proves that the repeated entry sequence neither cleared the page nor
        // printed its bytes; the B, sent after leaving, must reach the VT screen and not the page.
        EXPECT_EQ(terminal.page(), "c0 'A' 0,3032") << c.name << ": ESC [ ? 3 8 h inside is ignored";
        EXPECT_EQ(terminal.rowText(0), "B") << c.name;
    }

    // Inside the mode DECSTR is the emulation's own bytes; the reset that leaves comes from outside.
    TekTerminal reset;
    reset.feed("Q\x1b[!p");
    EXPECT_TRUE(reset->tektronixMode);
    // Resets from outside the byte stream, where the same reset sent as text was swallowed. The R
    // that follows lands in the first VT row.
    VT::softResetInternal(*reset);
    reset.feed("R");
    EXPECT_FALSE(reset->tektronixMode);
    EXPECT_EQ(reset.page(), "c0 'Q' 0,3032") << "the page survives leaving";
    EXPECT_EQ(reset.rowText(0), "R");
}

TEST(Tektronix, EnteringAgainEmptiesThePagesButKeepsTheBeam)
{
    TekTerminal terminal;
    // Draws a vector, completes the page, picks size 2, turns on graphic input and leaves. One
    // primitive therefore sits on the display page, ready to be cleared by the second entry.
    terminal.feed("\x1d" + address(100, 200) + address(300, 400) + "\x1b\x0c" "\x1b\x3a\x1b\x1a" "\x1b\x03");
    terminal.feed("\x1b[?38h");
    const Tek::State& state = *terminal->tek;
    EXPECT_EQ(state.primitiveCount + state.displayCount, 0);
    EXPECT_EQ(state.beam, (Tek::DevicePoint {300, 400}));
    EXPECT_EQ(state.charSize, 2);
    EXPECT_TRUE(Tek::tekGINActive(*terminal));
    EXPECT_EQ(state.mode, Tek::Mode::alpha);
}

TEST(Tektronix, PositionReportAndGraphicInput)
{
    TekTerminal terminal;
    // The five bytes set the beam to the far corner: y = 24 x 128 + 11 x 4 + 3 = 3119 and x = 31 x
    // 128 + 31 x 4 + 3 = 4095.
    terminal.feed("\x1d" "8ok?_\x1b\x05" "xyz\x1f" "Q");
    // After the first byte come high x, low x, high y and low y, five bits each with 0x20 added:
    // 31, 31, 24, 11. The two lowest bits of each coordinate are not sent.
    EXPECT_EQ(terminal.replies(), "\x20\x3f\x3f\x38\x2b\r");
    EXPECT_EQ(terminal.page(), "c0 'Q' 4095,3119") << "printables after the report are dropped until a control";

    EXPECT_FALSE(Tek::tekGINReport(*terminal, 'l', {2048, 1560})) << "not in graphic input";
    terminal.feed("\x1b\x1a");
    ASSERT_TRUE(Tek::tekGINActive(*terminal));
    EXPECT_TRUE(Tek::tekGINReport(*terminal, 'l', {2048, 1560}));
    // The key comes first, then the address as above: 2048 / 128 = 16 gives 0x30, and 1560 = 12 x
    // 128 + 6 x 4 gives 0x2c and 0x26. One report ends graphic input.
    EXPECT_EQ(terminal.replies(), "l\x30\x20\x2c\x26\r");
    EXPECT_FALSE(Tek::tekGINActive(*terminal));
}

TEST(Tektronix, BellRingsOutsideGraphMode)
{
    TekTerminal terminal;
    // The first BEL arrives in alpha mode and rings; after GS the same byte controls drawing and
    // stays silent.
    terminal.feed("\x07\x1d\x07");
    EXPECT_EQ(terminal.bells(), 1);
}

} // namespace
} // namespace Halcyrune::Testing
