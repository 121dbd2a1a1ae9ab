/*
 * Checks OSC 66 text sizing from its metadata, through the cells that scaled and proportional text
 * occupy, to the font measurements the terminal may adopt. FixedMeasurer replaces real shaping
 * with constant advances, so expected widths can be worked out by hand. Tests that install it in a
 * terminal end by installing a null client: it is declared after the terminal and so is destroyed
 * first.
 */
#include <gtest/gtest.h>

#include "osc/OSCTerminal.h"
#include "osc/TextSizing.h"

#include <string>

using namespace Halcyrune;
using Halcyrune::Testing::OSCTerminal;
using Halcyrune::Testing::ScriptedPolicy;
using Halcyrune::Testing::utf8;
using OSC::TextSizing::ProportionalFaceFacts;

namespace {

// Shapes every code point as one glyph of `advance` pixels (zero-width ones as none) over cells of
// ten pixels.
class FixedMeasurer final : public TextMeasureClient {
public:
    std::int32_t shapeProportionalRun(std::span<const std::uint32_t> codePoints, ProportionalRunStyle,
                                      std::span<ProportionalShapedGlyph> glyphs) override
    {
        std::size_t count = 0;
        // Stops when the output span is full, so the returned count never exceeds its size. The
        // last member ties a glyph to the index of its code point.
        for (std::size_t i = 0; i < codePoints.size() && count < glyphs.size(); ++i)
            glyphs[count++] = {codePoints[i], codePoints[i] == 0x200B ? 0.0f : advance, 0, 0,
                               static_cast<std::uint16_t>(i)};
        return static_cast<std::int32_t>(count);
    }
    float proportionalCellAdvanceInPixels() override { return 10; }
    std::int32_t proportionalRunCells(std::span<const std::uint32_t> codePoints, ProportionalRunStyle style) override
    {
        return answer;
    }

    float advance = 7;
    // Zero leaves the width to be worked out from the shaped glyphs, so "Hello" gives 5 * 7 = 35
    // pixels, or four cells of ten. A positive number is the measurer's own answer, whatever the
    // text.
    std::int32_t answer = 0;
};

std::string osc66(std::string_view metadata, std::string_view text, bool bell = false)
{
    return "\x1b]66;" + std::string(metadata) + ";" + std::string(text) + (bell ? "\x07" : "\x1b\\");
}

// Slot 0 means ordinary text; the tests expect another value where a size applies.
int sizeSlot(const Cell& cell)
{
    return PenFields::textSizeSlot.get(cell.pen.sizing);
}

// Invalid metadata discards the text as well, instead of printing it plainly. Refused are repeated
// keys, empty parts, a c without p=1 or outside 1 to 1024, and a fraction that is not below one,
// such as n=2:d=2. Leading zeros are accepted up to a point: "01024" is valid but "001024" is not.
TEST(TextSizing, MetadataValidity)
{
    const char* invalid[] = {"s=2:", "s=2:s=3", "n=1", "n=2:d=2", "h=3", "p=1", "p=1:w=2:c=3", "c=3",
                             "p=1:c=1025", "p=1:c=0", "p=2:c=3", "q=0:p=1", "s=8", "x=1", "s", "s=", ":s=2",
                             "s=0002", "c=001024:p=1", "s=a", "i=3", "p=1:q=1:d=2"};
    for (const char* metadata : invalid) {
        EXPECT_FALSE(OSC::TextSizing::parseRequest(metadata)) << metadata;
        OSCTerminal t;
        t.feed(osc66(metadata, "ab"));
        EXPECT_EQ(t.rowText(0), "") << metadata;
    }
    for (const char* metadata : {"", "n=1:d=2", "p=1:h=3:c=20", "s=7:w=7:v=2", "p=1:c=1024:i=255", "p=1:q=1", "c=01024:p=1"})
        EXPECT_TRUE(OSC::TextSizing::parseRequest(metadata)) << metadata;
    // A query asks for the width, so a cell count given along with it is not kept.
    EXPECT_EQ(OSC::TextSizing::parseRequest("p=1:q=1:c=5")->cells, 0);

    // Empty metadata is valid and prints ordinary text.
    OSCTerminal plain;
    plain.feed(osc66("", "hello"));
    EXPECT_EQ(plain.rowText(0), "hello");
    EXPECT_EQ(sizeSlot(plain.cell(0, 0)), 0);
}

// One byte above 4096 drops the whole text instead of cutting it. In 80 columns, 4096 characters
// fill 51 rows and leave 16 for the next, which after scrolling is the bottom row, 23.
TEST(TextSizing, TextLengthLimit)
{
    OSCTerminal t;
    t.feed(osc66("", std::string(4097, 'x')));
    EXPECT_EQ(t.cursor(), (OSCTerminal::Cursor {0, 0, false}));
    t.feed(osc66("", std::string(4096, 'x')));
    EXPECT_EQ(t.rowText(23), std::string(16, 'x'));
    // Neither a sequence without its fields nor one with empty text may touch the screen.
    t.feed("\x1b]66\x1b\\" + osc66("s=2", ""));
    EXPECT_EQ(t.rowText(23), std::string(16, 'x'));
}

// With s=2 a letter takes a block two cells wide and two rows high, so "b" starts at column 2 and
// the cursor ends at 4. With w=2 the text as a whole shares two cells.
TEST(TextSizing, ScaledClustersAndRuns)
{
    OSCTerminal t;
    t.feed(osc66("s=2", "ab"));
    EXPECT_EQ(t.cursorColumn(), 4);
    EXPECT_EQ(t.cell(0, 0).codePoint, U'a');
    EXPECT_EQ(t.cell(0, 2).codePoint, U'b');
    EXPECT_NE(sizeSlot(t.cell(1, 0)), 0); // the block's lower band
    EXPECT_TRUE(t.cell(0, 1).pen.flags.contains(VT::Attribute::multicellContinuation));

    OSCTerminal run;
    run.feed(osc66("w=2", "ab"));
    EXPECT_EQ(run.cursorColumn(), 2);
    EXPECT_NE(sizeSlot(run.cell(0, 0)), 0);

    // A block seven rows high cannot fit on six rows, so nothing is printed and the cursor stays.
    OSCTerminal tall(6, 80);
    tall.feed(osc66("s=7", "A"));
    EXPECT_EQ(tall.rowText(0), "");
    EXPECT_EQ(tall.cursorColumn(), 0);

    // The code points of a keycap form one cluster two cells wide, which s=2 doubles to four.
    // Printed one by one, "1" would take just two.
    for (const std::u32string keycap : {U"1\uFE0F\u20E3", U"1\u20E3"}) {
        OSCTerminal k;
        k.feed(osc66("s=2", utf8(keycap)));
        EXPECT_EQ(k.cursorColumn(), 4) << keycap.size();
    }
}

// Turning a kind off removes the sizing but keeps the text, so "A" and "B" take one cell each.
TEST(TextSizing, DisabledKindsPrintPlainly)
{
    OSCTerminal t;
    t->scaledTextEnabled = false;
    t->proportionalTextEnabled = false;
    t.feed(osc66("s=3", "A") + osc66("p=1:c=5", "B"));
    EXPECT_EQ(t.rowText(0), "AB");
    EXPECT_EQ(sizeSlot(t.cell(0, 0)), 0);
    EXPECT_EQ(sizeSlot(t.cell(0, 1)), 0);
    t.feed("\x1b" "c"); // the settings outlive a reset
    EXPECT_FALSE(t->scaledTextEnabled);
    EXPECT_FALSE(t->proportionalTextEnabled);
}

TEST(TextSizing, SizedClusterOnTheStatusLineKeepsThePen)
{
    OSCTerminal t;
    // Shows the status line, directs output to it and sets bold red, so the pen to be kept differs
    // from the default one.
    t.feed("\x1b[2$~\x1b[1$}\x1b[1;31m");
    ASSERT_TRUE(t->statusLineActive);
    const Pen before = t.pen();
    // Writing a sized cluster needs a size in the pen for a moment; it must be gone afterwards,
    // and nothing may reach the main screen.
    t.feed(osc66("s=2", "A"));
    EXPECT_TRUE(Testing::samePen(t.pen(), before));
    EXPECT_EQ(t.rowText(0), "");
}

// A query measures the text and replies without printing it. The i value is returned, or 0 if
// absent, and the reply ends with the same terminator as the query.
TEST(TextSizing, ProportionalQuery)
{
    OSCTerminal t;
    FixedMeasurer measurer;
    installClient(*t, &measurer);
    t.feed(osc66("p=1:q=1:i=7", "Hello"));
    EXPECT_EQ(t.replies(), "\x1b]66;i=7:c=4\x1b\\"); // 35 pixels over cells of 10
    EXPECT_EQ(t.rowText(0), "");
    measurer.answer = 12;
    t.feed(osc66("p=1:q=1", "Hello", true));
    EXPECT_EQ(t.replies(), "\x1b]66;i=0:c=12\x07");

    ScriptedPolicy policy;
    policy.set(Capability::reportTextMeasurement, CapabilityDecision::deny);
    installClient(*t, &policy);
    // A denied capability produces no reply at all, not a width of zero.
    t.feed(osc66("p=1:q=1:i=7", "Hello"));
    EXPECT_EQ(t.replies(), "");
    // The policy is removed first, so the silence below is due to the disabled setting alone.
    installClient(*t, static_cast<CapabilityPolicy*>(nullptr));

    t->proportionalTextEnabled = false;
    t.feed(osc66("p=1:q=1:i=7", "Hello"));
    EXPECT_EQ(t.replies(), "");
    installClient(*t, static_cast<TextMeasureClient*>(nullptr));
}

// The requested five cells are claimed although the glyphs would need four, so "x" lands at column
// 5.
TEST(TextSizing, ProportionalRunClaimsItsCells)
{
    OSCTerminal t;
    FixedMeasurer measurer;
    installClient(*t, &measurer);
    t.feed(osc66("p=1:c=5", "Hello") + "x");
    EXPECT_EQ(t.cursorColumn(), 6);
    EXPECT_EQ(t.cell(0, 5).codePoint, U'x');
    installClient(*t, static_cast<TextMeasureClient*>(nullptr));
}

// A run takes at least one cell and at most 1024, with or without a measurer. Without one, 600
// wide characters at two cells each would come to 1200 and are held at 1024.
TEST(TextSizing, RunCellsStayInRange)
{
    OSCTerminal t;
    const std::vector<std::uint32_t> zeroWidth = {0x200B, 0x0301};
    EXPECT_EQ(OSC::TextSizing::proportionalRunCells(*t, zeroWidth, 0), 1);
    const std::vector<std::uint32_t> wide(600, 0x4E2D);
    EXPECT_EQ(OSC::TextSizing::proportionalRunCells(*t, wide, 0), 1024);

    FixedMeasurer measurer;
    installClient(*t, &measurer);
    EXPECT_EQ(OSC::TextSizing::proportionalRunCells(*t, zeroWidth, 0), 1);
    measurer.answer = 5000;
    EXPECT_EQ(OSC::TextSizing::proportionalRunCells(*t, zeroWidth, 0), 1024);

    const std::vector<std::uint32_t> text = {'a', 'b', 'c'};
    EXPECT_EQ(OSC::TextSizing::proportionalRunCodePointUnder(*t, {}, 4, 0, 0, 1), -1);
    // Positions are in cells. The glyphs cover 0 to 7, 7 to 14 and 14 to 21 pixels, so 1.5 cells,
    // or 15 pixels, falls on index 2. At 35 pixels the text has ended, and the result is its
    // length, 3.
    EXPECT_EQ(OSC::TextSizing::proportionalRunCodePointUnder(*t, text, 4, 0, 0, 1.5), 2);
    EXPECT_EQ(OSC::TextSizing::proportionalRunCodePointUnder(*t, text, 4, 0, 0, 3.5), 3);
    std::int32_t first = -1;
    std::int32_t end = -1;
    // Eight pixels fall on the second glyph, which gives the half-open range from 1 to 2.
    EXPECT_TRUE(OSC::TextSizing::proportionalRunLetterUnder(*t, text, 4, 0, 0, 0.8, first, end));
    EXPECT_EQ(first, 1);
    EXPECT_EQ(end, 2);
    std::vector<std::uint16_t> owners(3);
    std::int32_t textCells = 0;
    EXPECT_TRUE(OSC::TextSizing::proportionalRunCellOwners(*t, text, 4, 1, 0, owners, &textCells));
    EXPECT_EQ(owners, (std::vector<std::uint16_t> {1, 2, 3}));
    EXPECT_EQ(textCells, 4);
    installClient(*t, static_cast<TextMeasureClient*>(nullptr));
}

// The weight goes into the upper 32 bits, while bold and the font share the lower half. A default
// pen gives zero.
TEST(TextSizing, RunStyle)
{
    Pen pen = defaultPen;
    EXPECT_EQ(OSC::TextSizing::runStyleOf(pen), 0u);
    pen.flags = AttributeSet::fromRaw(static_cast<std::uint16_t>(VT::Attribute::bold));
    PenFields::font.set(pen.face, 2);
    PenFields::weight.set(pen.sizing, 5);
    EXPECT_EQ(OSC::TextSizing::runStyleOf(pen), 3u | (5ull << 32));
}

TEST(TextSizing, FaceFactsAdoption)
{
    // A set of facts that passes. The cases change it in one respect at a time to find the limits
    // on either side.
    const auto facts = [] {
        auto filled = std::make_unique<ProportionalFaceFacts>();
        filled->cellAdvance = 640;
        filled->meanLetterAdvance = {400, 400, 400, 400};
        return filled;
    };
    // The cell advance may run from 64 to 65536. An entry may be eight cells wide: 8 * 640 = 5120
    // as an advance, and 8 * 16 = 128 in sixteenths of a cell. The mean letter advances must not
    // be zero.
    struct Case {
        const char* what;
        void (*change)(ProportionalFaceFacts&);
        bool adoptable;
    } const cases[] = {
        {"as filled", [](ProportionalFaceFacts&) {}, true},
        {"advance 63", [](ProportionalFaceFacts& f) { f.cellAdvance = 63; }, false},
        {"advance 64", [](ProportionalFaceFacts& f) { f.cellAdvance = 64; f.meanLetterAdvance = {1, 1, 1, 1}; }, true},
        {"advance 65536", [](ProportionalFaceFacts& f) { f.cellAdvance = 65536; }, true},
        {"advance 65537", [](ProportionalFaceFacts& f) { f.cellAdvance = 65537; }, false},
        {"entry of eight cells", [](ProportionalFaceFacts& f) { f.advances[2][9] = 5120; }, true},
        {"one more", [](ProportionalFaceFacts& f) { f.advances[2][9] = 5121; }, false},
        {"variant 128", [](ProportionalFaceFacts& f) { f.variantCellSixteenths[3][1071] = 128; }, true},
        {"variant 129", [](ProportionalFaceFacts& f) { f.variantCellSixteenths[3][1071] = 129; }, false},
        {"no mean", [](ProportionalFaceFacts& f) { f.meanLetterAdvance[1] = 0; }, false},
    };
    for (const auto& c : cases) {
        // Filled anew, so one case's change cannot reach the next.
        auto f = facts();
        c.change(*f);
        EXPECT_EQ(OSC::TextSizing::isAdoptable(*f), c.adoptable) << c.what;
    }

    FixedMeasurer measurer;
    auto measured = std::make_unique<ProportionalFaceFacts>();
    ASSERT_TRUE(OSC::TextSizing::measureProportionalFaces(measurer, *measured));
    // Advances are kept in 64ths of a pixel: a cell of 10 pixels gives 640 and a letter of 7 gives
    // 448.
    EXPECT_EQ(measured->cellAdvance, 640u);
    EXPECT_EQ(measured->meanLetterAdvance[0], 448);
    // The table starts at the space character, code 32.
    EXPECT_EQ(measured->advances[1]['A' - 32], 448);
    EXPECT_EQ(measured->variantCellSixteenths[0][0], 12); // 448 * 16 / 640, rounded up
    auto again = std::make_unique<ProportionalFaceFacts>();
    ASSERT_TRUE(OSC::TextSizing::measureProportionalFaces(measurer, *again));
    // Measuring the same faces twice must give equal facts, so a comparison can tell whether
    // something changed.
    EXPECT_TRUE(*measured == *again);
    measurer.advance = 100; // ten cells: too wide to adopt
    EXPECT_FALSE(OSC::TextSizing::measureProportionalFaces(measurer, *again));
}

} // namespace
