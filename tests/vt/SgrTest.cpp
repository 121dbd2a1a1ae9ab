/*
 * Checks how SGR sequences change the pen, how pens are pushed, popped and turned back into SGR
 * text, and how text and attribute colours are assigned. Most tests feed bytes to a terminal,
 * build the expected pen by hand from defaultPen and compare the two with samePen, so a field
 * changed by mistake shows as well as one left unchanged. Two tests instead replay the parsed
 * parameters through SGR::applyParameters and require the same pen from both routes. A pen keeps
 * on/off attributes in flags and the finer values, such as underline style, weight and font, in
 * packed words reached through PenFields, so an expectation often has to set both.
 */
#include <gtest/gtest.h>

#include "vt/Replies.h"
#include "vt/Sgr.h"
#include "vt/TestTerminal.h"

#include <functional>
#include <random>
#include <string>
#include <vector>

using namespace Halcyrune;
using namespace Halcyrune::Testing;
using VT::Attribute;

namespace {

// Returns a reference into the active screen, so tests can overwrite the pen between sequences as
// well as read it.
Pen& pen(TestTerminal& t)
{
    return t->activeScreen()->pen;
}

// Sets flag bits only. Underline also has a style in the decoration word, which the caller must
// set to match what SGR 4 produces.
Pen withFlags(std::initializer_list<Attribute> flags)
{
    Pen expected = defaultPen;
    for (Attribute flag : flags)
        expected.flags.insert(flag);
    return expected;
}

Pen directForeground(std::uint8_t red, std::uint8_t green, std::uint8_t blue)
{
    Pen expected = defaultPen;
    // directColor only marks the colour as direct; the channels are kept apart in foregroundRGB,
    // and both must be set.
    expected.foreground = directColor;
    expected.foregroundRGB = {red, green, blue};
    return expected;
}

std::string report(const Pen& value)
{
    ReplyBuilder builder;
    SGR::writeParameters(value, builder);
    // The text is copied out because the builder ends with this function.
    return std::string(builder.text().data(), builder.text().size());
}

} // namespace

TEST(SGR, EveryParameterFromADefaultPen)
{
    struct Case {
        const char* bytes;
        std::function<void(Pen&)> expect;
    };
    // The list is copied into a vector because the array behind an initializer_list is gone by the
    // time the returned lambda runs in the loop below.
    const auto flags = [](std::initializer_list<Attribute> list) {
        return [list = std::vector<Attribute>(list)](Pen& p) {
            for (Attribute flag : list)
                p.flags.insert(flag);
        };
    };
    const auto underline = [](unsigned style) {
        return [style](Pen& p) {
            // Flag and style change together: a style of 0 means no underline at all.
            p.flags.set(Attribute::underline, style != 0);
            PenFields::underlineStyle.set(p.decoration, style);
        };
    };
    const auto nothing = [](Pen&) {};
    // Points that are easy to miss: a weight above 7 is held to 7 and does not set bold; an
    // unknown underline style such as 9 becomes a single underline; 23 drops italic and font 2 but
    // leaves font 1. A rejected colour still uses up its own parameters, so in 38;2;300;1;3;4 the
    // 1 and 3 are not taken as bold and italic, yet the 4 underlines. Likewise 38;9;1 skips the 9
    // and applies bold.
    const Case cases[] = {
        {"\x1b[1m", flags({Attribute::bold})},
        {"\x1b[1:5m", [](Pen& p) { PenFields::weight.set(p.sizing, 5); }},
        {"\x1b[1:12m", [](Pen& p) { PenFields::weight.set(p.sizing, 7); }},
        {"\x1b[2;3;7;8;9m", flags({Attribute::faint, Attribute::italic, Attribute::inverse, Attribute::conceal, Attribute::strike})},
        {"\x1b[3:1m", flags({Attribute::italic})},
        {"\x1b[4m", underline(1)},
        {"\x1b[4:3m", underline(3)},
        {"\x1b[4:5m", underline(5)},
        {"\x1b[4:9m", underline(1)},
        {"\x1b[4:0m", nothing},
        {"\x1b[4;4:0m", nothing},
        {"\x1b[21m", underline(2)},
        {"\x1b[4;24m", nothing},
        {"\x1b[5m", flags({Attribute::blink})},
        {"\x1b[6m", [](Pen& p) { p.flags.insert(Attribute::blink); PenFields::rapidBlink.set(p.sizing, 1); }},
        {"\x1b[6;25m", nothing},
        {"\x1b[12m", [](Pen& p) { PenFields::font.set(p.face, 1); }},
        {"\x1b[20m", [](Pen& p) { PenFields::font.set(p.face, 2); }},
        {"\x1b[20;3;23m", nothing},
        {"\x1b[12;23m", [](Pen& p) { PenFields::font.set(p.face, 1); }},
        {"\x1b[20;10m", nothing},
        {"\x1b[1;2:1;22m", nothing},
        {"\x1b[26m", [](Pen& p) { PenFields::proportional.set(p.face, 1); }},
        {"\x1b[26;50m", nothing},
        {"\x1b[7;8;9;27;28;29m", nothing},
        {"\x1b[51;52;53m", flags({Attribute::framed, Attribute::encircled, Attribute::overline})},
        {"\x1b[51;52;53;54m", flags({Attribute::overline})},
        {"\x1b[53;55m", nothing},
        {"\x1b[61m", [](Pen& p) { PenFields::ideogram.set(p.decoration, 2); }},
        {"\x1b[64;65m", nothing},
        {"\x1b[73m", [](Pen& p) { PenFields::superscript.set(p.decoration, 1); }},
        {"\x1b[73;74m", [](Pen& p) { PenFields::subscript.set(p.decoration, 1); }},
        {"\x1b[74;75m", nothing},
        {"\x1b[76:1m", flags({Attribute::presentationOverride, Attribute::emojiPresentation})},
        {"\x1b[76:2m", flags({Attribute::presentationOverride})},
        {"\x1b[76:1;76m", nothing},
        {"\x1b[76:1;76:7m", nothing},
        {"\x1b[31m", [](Pen& p) { p.foreground = 1; }},
        {"\x1b[47m", [](Pen& p) { p.background = 7; }},
        {"\x1b[97;100m", [](Pen& p) { p.foreground = 15; p.background = 8; }},
        {"\x1b[31;41;39;49m", nothing},
        {"\x1b[38;5;100m", [](Pen& p) { p.foreground = 100; }},
        {"\x1b[48:5:200m", [](Pen& p) { p.background = 200; }},
        {"\x1b[38;5;256m", nothing},
        {"\x1b[38;5;256;1m", flags({Attribute::bold})},
        {"\x1b[38;2;300;1;3m", nothing},
        {"\x1b[38;2;300;1;3;4m", underline(1)},
        {"\x1b[38;9;1m", flags({Attribute::bold})},
        {"\x1b[38:2:1:2m", nothing},
        {"\x1b[38:2:1:2;1m", flags({Attribute::bold})},
        {"\x1b[38m", nothing},
        {"\x1b[38;5m", nothing},
        {"\x1b[48:2::1:2:3m", [](Pen& p) { p.background = directColor; p.backgroundRGB = {1, 2, 3}; }},
        {"\x1b[48:2:9:1:2:3m", [](Pen& p) { p.background = directColor; p.backgroundRGB = {1, 2, 3}; }},
        {"\x1b[58;5;9m", [](Pen& p) { PenFields::underlineColor.set(p.underline, 9); }},
        {"\x1b[58:2::4:5:6m", [](Pen& p) { PenFields::underlineColor.set(p.underline, directColor); p.underlineRGB = {4, 5, 6}; }},
        {"\x1b[58;5;9;59m", nothing},
        {"\x1b[56;57;66;72;108;99999m", nothing},
        {"\x1b[1;0m", nothing},
        {"\x1b[1;m", nothing},
    };
    for (const Case& c : cases) {
        // A new terminal per case keeps one row's pen from leaking into the next.
        TestTerminal t;
        t.feed(c.bytes);
        Pen expected = defaultPen;
        c.expect(expected);
        EXPECT_TRUE(samePen(pen(t), expected)) << c.bytes;
    }
}

TEST(SGR, TheThreeDirectColourFormsAgreeAndOutOfRangeChangesNothing)
{
    // The first form has an empty colour space field between the 2 and the channels, and the last
    // has no such field at all; the number of subparameters has to tell them apart.
    for (const char* bytes : {"\x1b[38:2::10:20:30m", "\x1b[38;2;10;20;30m", "\x1b[38:2:10:20:30m"}) {
        TestTerminal t;
        t.feed(bytes);
        EXPECT_TRUE(samePen(pen(t), directForeground(10, 20, 30))) << bytes;
    }
    TestTerminal t;
    // One channel above 255 rejects the whole colour, so the foreground keeps the earlier 4 and is
    // not clamped or reset.
    t.feed("\x1b[38;5;4m\x1b[38;2;300;0;0m");
    Pen expected = defaultPen;
    expected.foreground = 4;
    EXPECT_TRUE(samePen(pen(t), expected));
}

TEST(SGR, ResetKeepsProtectionSemanticRoleAndGuard)
{
    TestTerminal t;
    t.feed("\x1b[1;4:3;38;2;1;2;3;48;5;7;58;5;1;53;61;73;26;12m");
    // Protection, semantic role and guard are not set by the SGR above, so they are written
    // straight into the pen. The text size slot is written too but is absent from the expected
    // pen: the reset has to clear it.
    pen(t).flags.insert(Attribute::protected_);
    PenFields::semanticRole.set(pen(t).underline, 2);
    PenFields::guarded.set(pen(t).face, 1);
    PenFields::textSizeSlot.set(pen(t).sizing, 3);
    t.feed("\x1b[0m");
    Pen expected = withFlags({Attribute::protected_});
    PenFields::semanticRole.set(expected.underline, 2);
    PenFields::guarded.set(expected.face, 1);
    EXPECT_TRUE(samePen(pen(t), expected));

    // An m without parameters must act exactly like 0, including what it keeps.
    t.feed("\x1b[1m\x1b[m");
    EXPECT_TRUE(samePen(pen(t), expected));
}

TEST(SGR, ReplacingModeStartsEverySequenceFromAResetPen)
{
    TestTerminal t;
    t->sgrReplacing = 1;
    // Bold from the first sequence must be gone after the second, since each one starts over.
    t.feed("\x1b[1m\x1b[4m");
    Pen expected = defaultPen;
    expected.flags.insert(Attribute::underline);
    PenFields::underlineStyle.set(expected.decoration, 1);
    EXPECT_TRUE(samePen(pen(t), expected));
}

TEST(SGR, NormalTextColoursReplaceTheDefaultsUntilAColourIsChosen)
{
    TestTerminal t;
    // The first parameter picks the pair to assign, 1 for normal text and 2 for alternate text;
    // the foreground and background follow.
    t.feed("\x1b[1;7;4,|");
    EXPECT_EQ(t->normalTextColors[0], 7);
    EXPECT_EQ(t->normalTextColors[1], 4);
    // Both screens' pens and saved pens follow.
    for (const Screen::State& screen : t->screens)
        for (const Pen* p : {&screen.pen, &screen.savedPen}) {
            EXPECT_EQ(p->foreground, 7);
            EXPECT_EQ(p->background, 4);
            // These marks record that a colour came from the normal text pair and was not chosen
            // by SGR.
            EXPECT_EQ(PenFields::foregroundIsNormalText.get(p->underline), 1u);
            EXPECT_EQ(PenFields::backgroundIsNormalText.get(p->underline), 1u);
        }

    // 39 goes back to the assigned 7, not to defaultColor, and the mark returns with it.
    t.feed("\x1b[39m");
    EXPECT_EQ(pen(t).foreground, 7);
    EXPECT_EQ(PenFields::foregroundIsNormalText.get(pen(t).underline), 1u);
    // Choosing red clears the foreground mark alone; the background goes on following the pair.
    t.feed("\x1b[31m");
    EXPECT_EQ(pen(t).foreground, 1);
    EXPECT_EQ(PenFields::foregroundIsNormalText.get(pen(t).underline), 0u);
    EXPECT_EQ(pen(t).background, 4);
    t.feed("\x1b[0m");
    EXPECT_EQ(pen(t).foreground, 7);
    EXPECT_EQ(pen(t).background, 4);

    // Assigning the alternate pair must leave the normal one at 7.
    t.feed("\x1b[2;3;5,|");
    EXPECT_EQ(t->alternateTextColors[0], 3);
    EXPECT_EQ(t->alternateTextColors[1], 5);
    EXPECT_EQ(t->normalTextColors[0], 7);
}

TEST(SGR, DecacIgnoresBadShapes)
{
    TestTerminal t;
    // The shapes are, in order, a colour of 16, a missing background, a parameter too many and an
    // unknown first parameter. They share one terminal, so a change by an earlier shape would
    // still be seen later.
    for (const char* bytes : {"\x1b[1;16;4,|", "\x1b[1;7,|", "\x1b[1;7;4;1,|", "\x1b[3;7;4,|"}) {
        t.feed(bytes);
        EXPECT_EQ(t->normalTextColors[0], defaultColor) << bytes;
        EXPECT_EQ(t->alternateTextColors[0], defaultColor) << bytes;
        EXPECT_TRUE(samePen(pen(t), defaultPen)) << bytes;
    }
}

TEST(SGR, DecatcCreatesItsTableOnFirstUse)
{
    TestTerminal t;
    // Entry 16 is past the last one and the second sequence lacks a colour. Neither may create the
    // table, which stays null until a valid assignment arrives.
    t.feed("\x1b[16;1;2,}\x1b[1;2,}");
    EXPECT_EQ(t->attributeColorTable, nullptr);
    t.feed("\x1b[3;1;2,}");
    ASSERT_NE(t->attributeColorTable, nullptr);
    EXPECT_EQ((*t->attributeColorTable)[3].foreground, 1);
    EXPECT_EQ((*t->attributeColorTable)[3].background, 2);
    // A new table starts with default colours, so the first and last entries, which were not
    // assigned, are checked too.
    EXPECT_EQ((*t->attributeColorTable)[0].foreground, defaultColor);
    EXPECT_EQ((*t->attributeColorTable)[15].background, defaultColor);
}

TEST(SGR, CommonShapesMatchTheGeneralLoop)
{
    // Shapes near the ones applied directly, and lists of up to 11 (a cell's attributes and two
    // colours): every colour form, separator mix and neighbour.
    std::mt19937 random(23);
    // The values mix attribute codes, the three colour introducers, the selectors 2 and 5, and
    // numbers on both sides of the 255 limit.
    const int values[] = {0, 1, 2, 4, 5, 6, 7, 9, 22, 38, 48, 58, 255, 256, 300};
    const auto pick = [&random](auto& list) { return list[random() % std::size(list)]; };
    TestTerminal t;
    for (int round = 0; round < 4000; ++round) {
        // Gives 2 to 11 parameters. The generator has a fixed seed, so a failing round comes back
        // on the next run.
        const int count = 2 + static_cast<int>(random() % 10);
        std::vector<int> parameters(static_cast<std::size_t>(count));
        for (int& value : parameters)
            value = pick(values);
        if (random() % 2) {
            // Lay a shape over the values: colour introducers and selectors where the shapes have them.
            const int start = count >= 6 ? count - 6 : 0;
            const int selector = count == 5 ? 2 : 5;
            parameters[static_cast<std::size_t>(start)] = random() % 2 ? 38 : 48;
            parameters[static_cast<std::size_t>(start + 1)] = selector;
            if (count >= 6) {
                parameters[static_cast<std::size_t>(start + 3)] = random() % 2 ? 38 : 48;
                parameters[static_cast<std::size_t>(start + 4)] = 5;
                // The attributes before the colours mostly of one digit, as a cell's SGR has them.
                for (int i = 0; i < start; ++i) {
                    if (random() % 4 != 0)
                        parameters[static_cast<std::size_t>(i)] = static_cast<int>(random() % 10);
                }
            }
        }
        std::string bytes = "\x1b[";
        for (int i = 0; i < count; ++i) {
            // About one separator in four is a colon, so subparameters also turn up in places
            // where the direct shapes must not match.
            if (i > 0)
                bytes += random() % 4 == 0 ? ':' : ';';
            bytes += std::to_string(parameters[static_cast<std::size_t>(i)]);
        }
        bytes += 'm';
        // The terminal is shared by the rounds, so both pens have to start from the default.
        pen(t) = defaultPen;
        t.feed(bytes);
        Pen general = defaultPen;
        // The parser still holds the parameters of the sequence just finished. They must be read
        // before anything else is fed, so that both routes work on the same input.
        const VT::Parameters& csi = t->parser.csiParameters;
        SGR::applyParameters(general, csi.values, csi.subParameterFlags, csi.count);
        ASSERT_TRUE(samePen(pen(t), general)) << bytes.substr(1);
    }
}

// One parameter, over a pen that already carries attributes and colours of every form, so that a
// reset, a default colour or an introducer without its colour shows what it changed.
TEST(SGR, OneParameterMatchesTheGeneralLoop)
{
    TestTerminal t;
    t.feed("\x1b[1;3;4;9;38;5;100;48;2;1;2;3;58:2::4:5:6m");
    // This is a copy, not a reference: the pen is put back to it before each value.
    const Pen start = pen(t);
    std::vector<int> values;
    for (int value = 0; value <= 110; ++value)
        values.push_back(value);
    for (int value : {255, 256, 1000, 65535})
        values.push_back(value);
    for (int value : values) {
        const std::string bytes = "\x1b[" + std::to_string(value) + "m";
        pen(t) = start;
        t.feed(bytes);
        Pen general = start;
        const VT::Parameters& csi = t->parser.csiParameters;
        // Makes sure the parser delivered a single parameter, so the comparison is about the
        // one-parameter case.
        ASSERT_EQ(csi.count, 1) << value;
        SGR::applyParameters(general, csi.values, csi.subParameterFlags, csi.count);
        EXPECT_TRUE(samePen(pen(t), general)) << value;
    }
}

TEST(SGR, ElevenPushesAndElevenPops)
{
    TestTerminal t;
    for (int level = 1; level <= 11; ++level)
        t.feed("\x1b[38;5;" + std::to_string(level) + "m\x1b[#{");
    // The depth counts pushes beyond the ten stored pens, so that pushes and pops stay paired.
    EXPECT_EQ(t->sgrStackDepth, 11);
    t.feed("\x1b[38;5;99m\x1b[#}");
    // The eleventh push found no free slot: its pop restores nothing.
    EXPECT_EQ(pen(t).foreground, 99);
    // From here each pop brings back the colour saved at its own level, 10 down to 1.
    for (int level = 10; level >= 1; --level) {
        t.feed("\x1b[#}");
        EXPECT_EQ(pen(t).foreground, level);
    }
    EXPECT_EQ(t->sgrStackDepth, 0);
    // A pop on an empty stack leaves the pen alone and must not take the depth below 0.
    t.feed("\x1b[#}");
    EXPECT_EQ(t->sgrStackDepth, 0);
    EXPECT_EQ(pen(t).foreground, 1);
}

TEST(SGR, PopRestoresOnlyTheMaskedAttributes)
{
    TestTerminal t;
    // The mask 10 stands for the foreground: the pop turns red back to green, while the bold added
    // after the push stays.
    t.feed("\x1b[32m\x1b[10#{\x1b[31;1m\x1b[#}");
    EXPECT_EQ(pen(t).foreground, 2);
    EXPECT_TRUE(pen(t).flags.contains(Attribute::bold));

    // The xterm form CSI # p and CSI # q, the background and the underline kinds.
    TestTerminal u;
    // The mask holds 11, the background, and 4, the underline. So 45 goes back to 4 and the double
    // underline to style 3, but bold is kept.
    u.feed("\x1b[44;4:3m\x1b[11;4#p\x1b[45;21;1m\x1b[#q");
    EXPECT_EQ(pen(u).background, 4);
    EXPECT_TRUE(pen(u).flags.contains(Attribute::underline));
    EXPECT_EQ(PenFields::underlineStyle.get(pen(u).decoration), 3u);
    EXPECT_TRUE(pen(u).flags.contains(Attribute::bold));

    // A saved pen without underline removes the current single underline; a double one stays
    // unless its own bit is in the mask.
    TestTerminal v;
    v.feed("\x1b[4#{\x1b[4m\x1b[#}");
    EXPECT_FALSE(pen(v).flags.contains(Attribute::underline));
    v.feed("\x1b[4#{\x1b[21m\x1b[#}");
    EXPECT_EQ(PenFields::underlineStyle.get(pen(v).decoration), 2u);
    // Here the saved pen has the double underline and the mask has its bit, so the pop brings back
    // what 24 removed.
    v.feed("\x1b[21#{\x1b[24m\x1b[#}");
    EXPECT_EQ(PenFields::underlineStyle.get(pen(v).decoration), 2u);
    // A push without parameters covers every attribute, so the six added after it all go. The
    // underline flag is masked out of the check because the double underline from above is still
    // on.
    v.feed("\x1b[#{\x1b[6;7;8;9;3;2m\x1b[#}");
    EXPECT_EQ(pen(v).flags.raw() & ~static_cast<std::uint16_t>(Attribute::underline), 0);
    EXPECT_EQ(PenFields::rapidBlink.get(pen(v).sizing), 0u);
}

TEST(SGR, PushMaskFromParameters)
{
    TestTerminal t;
    t.feed("\x1b[1;10;11;21;32;0#{");
    // Parameter n sets bit n - 1, so 1 gives bit 0 and 21 gives bit 20; 10 and 11 have named bits
    // for the two colours. 32 and 0 add nothing.
    EXPECT_EQ(t->sgrStack[0].mask, 1u | SGR::foregroundMaskBit | SGR::backgroundMaskBit | (1u << 20));
    t.feed("\x1b[#{");
    EXPECT_EQ(t->sgrStack[1].mask, SGR::everyMaskBit);
}

TEST(SGR, DepthSaturates)
{
    TestTerminal t;
    // At its largest value the depth stays put. If it wrapped to 0, the pops that follow would
    // find the stack empty.
    t->sgrStackDepth = 65535;
    t.feed("\x1b[#{");
    EXPECT_EQ(t->sgrStackDepth, 65535);
}

TEST(SGR, TextOfAPen)
{
    EXPECT_EQ(report(defaultPen), "0");
    Pen p = withFlags({Attribute::bold, Attribute::underline, Attribute::blink, Attribute::inverse, Attribute::conceal,
                       Attribute::faint, Attribute::italic, Attribute::strike, Attribute::overline});
    PenFields::underlineStyle.set(p.decoration, 3);
    PenFields::rapidBlink.set(p.sizing, 1);
    p.foreground = 100;
    p.background = directColor;
    p.backgroundRGB = {1, 2, 3};
    // The leading 0 makes the text restore the pen from any state. Rapid blink is written as 6 in
    // place of 5, and overline, though set in this pen, is not written.
    EXPECT_EQ(report(p), "0;1;4:3;6;7;8;2;3;9;38:5:100;48:2::1:2:3");

    Pen q = withFlags({Attribute::underline});
    PenFields::underlineStyle.set(q.decoration, 2);
    q.foreground = 3;
    q.background = 9;
    // Colours 0 to 7 are written as 30 or 40 plus the index and 8 to 15 as 90 or 100 plus the
    // index less 8, so foreground 3 gives 33 and background 9 gives 101.
    EXPECT_EQ(report(q), "0;21;33;101");
    PenFields::underlineStyle.set(q.decoration, 1);
    q.foreground = 15;
    q.background = 0;
    EXPECT_EQ(report(q), "0;4;97;40");
}

TEST(SGR, TextPiecesThatDoNotFitAreLeftOutWhole)
{
    ReplyBuilder builder;
    // Leaves room for six bytes. "0" and ";1" use three, ";38:5:200" does not fit and is skipped
    // whole, and ";42" fills the last three. Overflow is set although later pieces still go in.
    builder.put(std::string(ReplyBuilder::capacity - 6, 'x'));
    Pen p = withFlags({Attribute::bold});
    p.foreground = 200;
    p.background = 2;
    SGR::writeParameters(p, builder);
    EXPECT_TRUE(builder.overflow);
    EXPECT_EQ(std::string(builder.text().data() + ReplyBuilder::capacity - 6, 6), "0;1;42");
}

TEST(SGR, ReportOfTheRenditionARectangleShares)
{
    struct Case {
        const char* cells; // written from the home position
        const char* request;
        const char* reply;
    };
    // A property is reported only if the cells agree on it. In the third row the underline styles
    // and blink speeds differ and the colours differ in blue, so plain blink is what remains. A
    // third, unwritten column brings the default rendition in and leaves nothing shared; a
    // rectangle with its right edge before its left also gets a bare 0.
    const Case cases[] = {
        {"\x1b[1;31ma\x1b[34mb", "\x1b[1;1;1;2#|", "\x1b[0;1m"},
        {"\x1b[1;4:3;6;38;2;1;2;3mab", "\x1b[1;1;1;2#|", "\x1b[0;1;4:3;6;38:2::1:2:3m"},
        {"\x1b[4:3;6;38;2;1;2;3ma\x1b[4;5;38;2;1;2;4mb", "\x1b[1;1;1;2#|", "\x1b[0;5m"},
        {"\x1b[7;42mab", "\x1b[1;1;1;2#|", "\x1b[0;7;42m"},
        {"\x1b[7;42mab", "\x1b[1;1;1;3#|", "\x1b[0m"},
        {"\x1b[7;42mab", "\x1b[1;2;1;1#|", "\x1b[0m"},
        {"\x1b[7;42mab", "\x1b[#|", "\x1b[0m"},
        {"\x1b[21;95mab", "\x1b[;;;#|", "\x1b[0m"},
        {"\x1b[21;95mab", "\x1b[1;1;1;1#|", "\x1b[0;21;95m"},
    };
    for (const Case& c : cases) {
        TestTerminal t;
        t.feed(c.cells);
        t.feed(c.request);
        // The + 1 skips the leading escape character, so a failure message does not send the
        // sequence to the console.
        EXPECT_EQ(t.replies(), c.reply) << c.cells + 1 << " " << c.request + 1;
    }

    // Origin mode counts the rectangle from the margins.
    TestTerminal t;
    // The x is written on row 3, the top margin, before origin mode is on. Row 1 of the request
    // then has to mean row 3; counted from the screen it would hit an unwritten cell and give a
    // bare 0.
    t.feed("\x1b[3;10r\x1b[3;1H\x1b[1mx");
    t->originMode = 1;
    t.feed("\x1b[1;1;1;1#|");
    EXPECT_EQ(t.replies(), "\x1b[0;1m");
}
