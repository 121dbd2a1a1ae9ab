/*
 * Feeds raw colour sequences to a terminal and checks what they leave behind: the live palette,
 * the replies and the redraws asked for. A test builds an OSCTerminal, feeds it bytes that osc()
 * has usually framed, and looks at the terminal state through the arrow operator. Replies are
 * handed out since the last look, so each check of them covers just the feeds after the previous
 * one. The rest of the state carries over within a test, which makes the order of its steps
 * matter.
 */
#include <gtest/gtest.h>

#include "osc/OSCString.h"
#include "osc/OSCTerminal.h"

#include "vt/CellPalette.h"
#include "vt/Lifecycle.h"
#include "vt/Replies.h"

#include <algorithm>
#include <string>

using namespace Halcyrune;
using Halcyrune::Testing::OSCTerminal;
using Halcyrune::Testing::ScriptedPolicy;

namespace {

// A request framed by osc() is answered in the same framing, so the same helper builds the
// expected answer.
std::string reply(std::string_view body)
{
    return osc(body);
}

// Channels are 16 bits wide, so full intensity is 0xffff and an 8-bit value appears as its byte
// written twice.
constexpr PaletteRGB red {0xffff, 0, 0};

// The log keeps growing while the terminal lives, so a test that has already fed something takes a
// count first and compares later counts with it.
long invalidations(const OSCTerminal& t)
{
    return std::count(t.log.begin(), t.log.end(), std::string("window.invalidate"));
}

} // namespace

TEST(ColorCommands, IndexedColoursAreSetQueriedAndStopAtABadColour)
{
    OSCTerminal t;
    // The text is a list of number and colour pairs: 1 is set and 2 is queried. Only the set asks
    // for a redraw, hence the count of one.
    t.feed(osc("4;1;red;2;?"));
    EXPECT_EQ(t->palette.colors[1], red);
    EXPECT_EQ(t.replies(), reply("4;2;rgb:0000/cdcd/0000"));
    EXPECT_EQ(invalidations(t), 1);

    const PaletteRGB green = t->palette.colors[2];
    // The bad colour for 1 ends the whole list, so the valid pair for 2 behind it is not applied.
    t.feed(osc("4;1;nonsense;2;blue"));
    EXPECT_EQ(t->palette.colors[2], green);

    // Numbers from 256 on address the special colours, so 258 is special colour 2. It is unset
    // here and reports c0c0, the value OSC 10 gives for the default foreground.
    t.feed(osc("4;258;?") + osc("4;300;red;3;red") + osc("4;-1;red"));
    EXPECT_EQ(t.replies(), reply("4;258;rgb:c0c0/c0c0/c0c0"));
    EXPECT_NE(t->palette.colors[3], red); // the list ended at 300

    t.feed(osc("4;257;#123456") + osc("4;257;?"));
    EXPECT_EQ(t.replies(), reply("4;257;rgb:1212/3434/5656"));
    // 257 less 256 is special colour 1, and its own flag records that it was set.
    EXPECT_EQ(t->palette.specialColorSet[1], 1);

    // A BEL-terminated request is answered with BEL.
    t.feed("\x1b]4;0;?\a");
    EXPECT_EQ(t.replies(), "\x1b]4;0;rgb:0000/0000/0000\a");
}

TEST(ColorCommands, SpecialColoursSkipABadColourAndGoOn)
{
    OSCTerminal t;
    // Unlike OSC 4, a bad colour costs only its own pair: 0 stays unset while 1 becomes blue. The
    // queries are answered one by one in the order asked.
    t.feed(osc("5;0;nonsense;1;blue") + osc("5;1;?;0;?"));
    EXPECT_EQ(t->palette.specialColors[1], (PaletteRGB {0, 0, 0xffff}));
    EXPECT_EQ(t.replies(), reply("5;1;rgb:0000/0000/ffff") + reply("5;0;rgb:c0c0/c0c0/c0c0"));
    // The generation stands for real changes, so writing the value a set colour already has must
    // not move it.
    const std::uint64_t generation = t->paletteGeneration;
    t.feed(osc("5;1;blue")); // unchanged and already set
    EXPECT_EQ(t->paletteGeneration, generation);
}

TEST(ColorCommands, DynamicColoursTakeOneFieldPerNumber)
{
    OSCTerminal t;
    // The number names the first field only and each further field moves on by one, so the second
    // query is for 11 and is answered under that number.
    t.feed(osc("10;?;?"));
    EXPECT_EQ(t.replies(), reply("10;rgb:c0c0/c0c0/c0c0") + reply("11;rgb:1010/1010/1414"));

    t.feed(osc("10;#ffffff;#000000"));
    EXPECT_EQ(t->palette.defaultForeground, (PaletteRGB {0xffff, 0xffff, 0xffff}));
    EXPECT_EQ(t->palette.defaultBackground, (PaletteRGB {}));

    // 13 reports the base palette's foreground, 17 and 19 the live defaults, until set.
    t.feed(osc("13;?") + osc("17;?") + osc("19;?"));
    EXPECT_EQ(t.replies(), reply("13;rgb:c0c0/c0c0/c0c0") + reply("17;rgb:ffff/ffff/ffff") + reply("19;rgb:0000/0000/0000"));

    // Counted afresh because the colour changes above may have asked for redraws already.
    const long before = invalidations(t);
    t.feed(osc("13;red") + osc("14;red") + osc("17;red") + osc("19;red"));
    EXPECT_EQ(invalidations(t), before); // these never redraw
    EXPECT_TRUE(t->selectionBackgroundSet);
    t.feed(osc("17;?"));
    EXPECT_EQ(t.replies(), reply("17;rgb:ffff/0000/0000"));
    // 117 clears the set state, so 17 falls back to the live foreground, which has been white
    // since the change above.
    t.feed(osc("117") + osc("17;?"));
    EXPECT_EQ(t.replies(), reply("17;rgb:ffff/ffff/ffff"));

    t.feed(osc("12;blue") + osc("12;?"));
    EXPECT_EQ(t.replies(), reply("12;rgb:0000/0000/ffff"));
    EXPECT_EQ(invalidations(t), before + 1);

    // The Tektronix colours redraw after any text but a query.
    t.feed(osc("15;nonsense") + osc("18;?"));
    EXPECT_EQ(invalidations(t), before + 2);
    EXPECT_EQ(t.replies(), reply("18;rgb:ffff/ffff/ffff"));
}

TEST(ColorCommands, ResetsReturnToTheBasePalette)
{
    OSCTerminal t;
    const TermPalette base = t->basePalette;
    t.feed(osc("4;3;red;5;red;7;red"));
    // The malformed number 3x ends the list, so 5 keeps its red.
    t.feed(osc("104;3x;5"));
    EXPECT_EQ(t->palette.colors[5], red);
    // A well-formed number out of range is merely skipped: 5 behind 300 is still reset, while 7,
    // which is not named, stays red.
    t.feed(osc("104;3;300;5"));
    EXPECT_EQ(t->palette.colors[3], base.colors[3]);
    EXPECT_EQ(t->palette.colors[5], base.colors[5]);
    EXPECT_EQ(t->palette.colors[7], red);
    t.feed(osc("104"));
    EXPECT_EQ(t->palette, base);

    // 110 with a text after it does nothing; only the bare command resets the foreground.
    t.feed(osc("10;red") + osc("110;1"));
    EXPECT_EQ(t->palette.defaultForeground, red);
    t.feed(osc("110"));
    EXPECT_EQ(t->palette.defaultForeground, base.defaultForeground);

    // 105 without numbers leaves the special colours alone, unlike a bare 104 for the indexed
    // ones.
    t.feed(osc("5;2;red") + osc("105"));
    EXPECT_EQ(t->palette.specialColors[2], red);

    // ESC c brings the live palette back to the base palette.
    t.feed(osc("4;9;#000000") + osc("11;#ffffff") + "\x1b" "c");
    EXPECT_EQ(t->palette, t->basePalette);
}

TEST(ColorCommands, KittyColourProtocol)
{
    OSCTerminal t;
    // All items share one reply. A key that is not known is reported there too, even though
    // bogus=1 asks for nothing.
    t.feed(osc("21;foreground=?;1=?;bogus=1"));
    EXPECT_EQ(t.replies(), reply("21;foreground=rgb:c0/c0/c0;1=rgb:cd/00/00;unknown=Ym9ndXM"));
    // An unset colour is answered with an empty value and the empty item between the semicolons is
    // passed over. 256 is unknown here, although OSC 4 takes numbers of that size.
    t.feed(osc("21;selection_background=?;;256=?"));
    EXPECT_EQ(t.replies(), reply("21;selection_background=;unknown=MjU2"));

    // Black is the stored value of an unset cursor text colour: setting it still redraws.
    const long before = invalidations(t);
    t.feed(osc("21;cursor_text=black"));
    EXPECT_EQ(invalidations(t), before + 1);
    // The text from @ on is ignored. An intensity of 0.5 scales linearly to 127.5, rounds to the
    // byte 0x80 and is stored as 0x8080.
    t.feed(osc("21;foreground=#123456;2=rgbi:0.5/0.5/0.5@ignored;cursor_text=red"));
    EXPECT_EQ(t->palette.defaultForeground, (PaletteRGB {0x1212, 0x3434, 0x5656}));
    EXPECT_EQ(t->palette.colors[2], (PaletteRGB {0x8080, 0x8080, 0x8080}));
    EXPECT_TRUE(t->cursorTextColorSet);
    // An equals sign with nothing behind it leaves the foreground as it was but unsets the cursor
    // text colour.
    t.feed(osc("21;foreground=;cursor_text=") + osc("21;foreground=?"));
    EXPECT_EQ(t.replies(), reply("21;foreground=rgb:12/34/56"));
    EXPECT_FALSE(t->cursorTextColorSet);
    // A key without an equals sign is a reset, so both colours report their base values again.
    t.feed(osc("21;foreground;2") + osc("21;foreground=?;2=?"));
    EXPECT_EQ(t.replies(), reply("21;foreground=rgb:c0/c0/c0;2=rgb:00/cd/00"));

    // Channels that are not a byte twice are written with four digits.
    t.feed(osc("4;3;hsl:0/0/50") + osc("21;3=?"));
    EXPECT_EQ(t.replies(), reply("21;3=rgb:8000/8000/8000"));
}

TEST(ColorCommands, AKittyReplyThatCannotBeStoredLeavesNoPartialBytes)
{
    OSCTerminal t;
    // Fill the overflow so that only part of a long reply would fit.
    const std::string filler(4 * 1024 * 1024 - 40, 'x');
    ASSERT_TRUE(respondBulk(*t, Capability::reportColors, filler.c_str()));
    const std::int32_t before = t->replies.replyOverflow.length;
    // Each answer, such as ;foreground=rgb:c0/c0/c0, takes 24 bytes. Eight make 192 before
    // framing, far more than the 40 bytes by which the filler stays below 4 MiB.
    std::string items = "21";
    for (int i = 0; i < 8; ++i)
        items += ";foreground=?";
    t.feed(osc(items));
    EXPECT_EQ(t->replies.replyOverflow.length, before);
    const std::string sent = t.replies();
    EXPECT_EQ(sent.size(), filler.size());
}

TEST(ColorCommands, ChangesNeedPermissionQueriesDoNot)
{
    OSCTerminal t;
    ScriptedPolicy policy;
    policy.set(Capability::changeColors, CapabilityDecision::deny);
    installClient(*t, &policy);
    // The denied set does not end its list: the query behind it is answered, and with the old
    // value.
    t.feed(osc("4;1;red;1;?") + osc("10;red") + osc("21;2=red") + osc("104"));
    EXPECT_NE(t->palette.colors[1], red);
    EXPECT_NE(t->palette.defaultForeground, red);
    EXPECT_EQ(t.replies(), reply("4;1;rgb:cdcd/0000/0000"));
    // The policy is taken out so that the refusals below can come only from the permission flag.
    installClient(*t, static_cast<CapabilityPolicy*>(nullptr));

    // The permission is stricter than the policy: with it off, queries get no answer either.
    t->permissions.allowColorOps = false;
    t.feed(osc("4;1;?") + "\x1b]P1ff0000");
    EXPECT_EQ(t.replies(), "");
    EXPECT_NE(t->palette.colors[1], red);
}

TEST(ColorCommands, LinuxPaletteForms)
{
    OSCTerminal t;
    // One hex digit picks the colour and six give its value, with no terminator: 1, then ff, 00
    // and 00. The digit A in the next form is colour 10.
    t.feed("\x1b]P1ff0000");
    EXPECT_EQ(t->palette.colors[1], red);
    t.feed("\x1b]PAff0000");
    EXPECT_EQ(t->palette.colors[10], red);
    const TermPalette before = t->palette;
    // Neither a bad index digit nor bad colour digits may touch the palette.
    t.feed("\x1b]Pm000000\x1b\\");
    t.feed("\x1b]P1ff00zz");
    EXPECT_EQ(t->palette, before);
    t.feed("\x1b]R");
    EXPECT_EQ(t->palette.colors[1], t->basePalette.colors[1]);
    EXPECT_EQ(t->palette.colors[10], t->basePalette.colors[10]);

    // The forms pass the gate as the commands they stand for.
    t->sequenceGate = OSC::buildSequenceGate({.oscDeny = "4 104"});
    // The P form counts as OSC 4 and is refused here. With only 104 denied, the second feed sets
    // red and the R form cannot take it back.
    t.feed("\x1b]P1ff0000");
    EXPECT_NE(t->palette.colors[1], red);
    t->sequenceGate = OSC::buildSequenceGate({.oscDeny = "104"});
    t.feed("\x1b]P1ff0000" "\x1b]R");
    EXPECT_EQ(t->palette.colors[1], red);
}

TEST(ColorCommands, ColourSchemeReportFollowsTheLiveBackground)
{
    OSCTerminal t;
    // The default background 1010/1010/1414 is dark and reports 1; a white one reports 2.
    t.feed("\x1b[?996n");
    EXPECT_EQ(t.replies(), "\x1b[?997;1n");
    t.feed(osc("11;#ffffff") + "\x1b[?996n");
    EXPECT_EQ(t.replies(), "\x1b[?997;2n");
}

TEST(ColorCommands, SoftResetReturnsTheIndexedColours)
{
    OSCTerminal t;
    t.feed(osc("4;1;red") + osc("10;red") + "\x1b[!p");
    EXPECT_EQ(t->palette.colors[1], t->basePalette.colors[1]);
    EXPECT_EQ(t->palette.defaultForeground, red); // only the indexed colours
}

TEST(ColorStack, PushesPopsAndReports)
{
    OSCTerminal t;
    // Eleven pushes report 10;10 because the stack holds ten entries at most.
    for (int i = 0; i < 11; ++i)
        t.feed("\x1b[#P");
    t.feed("\x1b[#R");
    EXPECT_EQ(t.replies(), "\x1b[?10;10#Q");

    OSCTerminal u;
    // A pop lowers the position but keeps the count, giving 0;1. The second pop has nothing below
    // it and changes nothing.
    u.feed("\x1b[#P\x1b[#Q\x1b[#R\x1b[#Q\x1b[#R");
    EXPECT_EQ(u.replies(), "\x1b[?0;1#Q\x1b[?0;1#Q");
}

TEST(ColorStack, PopRestoresAndCountsOnlyRealChanges)
{
    OSCTerminal t;
    t.feed("\x1b[#P");
    t.feed(osc("4;1;red") + osc("17;red"));
    // The pop restores a palette colour and the selection flag together, yet counts as one change.
    const std::uint64_t changed = t->paletteGeneration;
    t.feed("\x1b[#Q");
    EXPECT_EQ(t->palette.colors[1], t->basePalette.colors[1]);
    EXPECT_FALSE(t->selectionBackgroundSet);
    EXPECT_EQ(t->paletteGeneration, changed + 1);
    // Popping an identical palette is no change, so the generation stands still.
    t.feed("\x1b[#P\x1b[#Q");
    EXPECT_EQ(t->paletteGeneration, changed + 1);

    // Numbered slots: saved and restored without moving the stack.
    t.feed(osc("4;2;red") + "\x1b[2#P" + osc("4;2;blue") + "\x1b[2#Q\x1b[11#P\x1b[#R");
    EXPECT_EQ(t->palette.colors[2], red);
    // Saving to slot 2 left the report at the 0;1 of the earlier pushes, and slot 11 is out of
    // range and ignored.
    EXPECT_EQ(t.replies(), "\x1b[?0;1#Q");

    // The OSC forms push and pop with an empty text only.
    t.feed(osc("30001") + osc("4;2;blue") + osc("30101;x"));
    EXPECT_NE(t->palette.colors[2], red);
    t.feed(osc("30101"));
    EXPECT_EQ(t->palette.colors[2], red);
}

TEST(ColorStack, NothingMovesWithoutColourPermission)
{
    OSCTerminal t;
    t->permissions.allowColorOps = false;
    t.feed("\x1b[#P\x1b[#P\x1b[#R");
    // The report is still answered, and the refused pushes have not even created the stack.
    EXPECT_EQ(t.replies(), "\x1b[?0;0#Q");
    EXPECT_FALSE(t->colorStack);
}

TEST(CellPalette, NarrowsAndResolvesPens)
{
    TermPalette palette;
    palette.seedDefaults();
    // The three channels probe the narrowing to 8 bits: 0x8080 gives 128, 0x0101 gives 1, and
    // 0x0080 lies between the steps and falls to 0.
    palette.colors[1] = {0x8080, 0x0101, 0x0080};
    CellPalette cells = CellPalette::fromTerminalPalette(palette);
    EXPECT_EQ(cells.colors[1].red, 128);
    EXPECT_EQ(cells.colors[1].green, 1);
    EXPECT_EQ(cells.colors[1].blue, 0);
    EXPECT_EQ(cells.colors[1].alpha, 255);
    EXPECT_FALSE(cells.boldAsBright);

    Pen pen {};
    pen.foreground = 3;
    pen.background = defaultColor;
    pen.flags.insert(VT::Attribute::bold);
    std::uint8_t front[3];
    std::uint8_t back[3];
    cells.resolve(pen, ReverseMode::normal, front, back);
    EXPECT_EQ(front[0], 0xcd); // colour 3
    // With this flag bold moves colour 3 up by eight to colour 11; without it bold leaves the
    // colour alone.
    cells.boldAsBright = true;
    cells.resolve(pen, ReverseMode::normal, front, back);
    EXPECT_EQ(front[0], 0xff); // colour 11
    EXPECT_EQ(front[2], 0x00);

    // Conceal paints the text in the colour behind it, so both sides come out as the default
    // background.
    pen.flags.insert(VT::Attribute::conceal);
    cells.resolve(pen, ReverseMode::normal, front, back);
    EXPECT_EQ(std::vector<int>(front, front + 3), (std::vector<int> {0x10, 0x10, 0x14}));
    EXPECT_EQ(std::vector<int>(back, back + 3), (std::vector<int> {0x10, 0x10, 0x14}));
    cells.resolve(pen, ReverseMode::reversed, front, back); // reversed: the old foreground behind
    EXPECT_EQ(front[0], 0xff);
    EXPECT_EQ(back[0], 0xff);

    // Faint halves the 255 of colour 15 over black, and 127.5 is cut to 127.
    Pen faint {};
    faint.foreground = 15;
    faint.background = directColor;
    faint.backgroundRGB = {0, 0, 0};
    faint.flags.insert(VT::Attribute::faint);
    cells.resolve(faint, ReverseMode::normal, front, back);
    EXPECT_EQ(front[0], 127);
}
