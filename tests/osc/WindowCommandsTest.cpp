/*
 * Feeds raw escape sequences to a test terminal and compares the reply bytes, the stored titles or
 * the terminal's fields with fixed expectations. osc() wraps a body into an OSC string, feed()
 * passes it in, and replies() yields what came back since it was last read, so repeated checks on
 * one terminal see only the newest answer. Table-driven tests build a new terminal for each case,
 * which keeps flags, modes and stacks from leaking between rows. Tests that reuse a terminal
 * depend on the order of their steps.
 */
#include <gtest/gtest.h>

#include "osc/OSCString.h"
#include "osc/OSCTerminal.h"

#include "vt/SequenceGate.h"
#include "vt/WindowOperations.h"

#include <string>

using namespace Halcyrune;
using Halcyrune::Testing::EventLog;
using Halcyrune::Testing::OSCTerminal;
using Halcyrune::Testing::ScriptedPolicy;

// Query 60 lists the allowed categories, 61 the refused operations of one category and 62 all
// operations of one category. Category names match in any letter case. An unknown name still gets
// a reply with an empty list, while a 61 or 62 without a name, or a 60 with an extra parameter,
// gets no reply.
TEST(OperationReports, AllowedDisallowedAndAllowable)
{
    struct Case {
        const char* body;
        const char* reply; // before the terminator
    } const cases[] = {
        {"60", "\x1b]60;allowColorOps,allowFontOps,allowMouseOps,allowTcapOps,allowTitleOps,allowWindowOps"},
        {"60;x", ""},
        {"62;ALLOWFONTOPS", "\x1b]62;SetFont,GetFont"},
        {"62;allowColorOps", "\x1b]62;SetColor,GetColor,GetAnsiColor"},
        {"62;allowTcapOps", "\x1b]62;SetTcap,GetTcap"},
        {"62;allowMouseOpsx", "\x1b]62"},
        {"61;allowTitleOps", "\x1b]61"}, // no such category
        {"61;allowFontOps", "\x1b]61"},  // the trusted origin may do everything
        {"61;allowWindowOps", "\x1b]61;SetXprop,GetSelection,SetChecksum"},
        {"61", ""},
        {"62", ""},
    };
    for (const auto& c : cases) {
        // Each body is sent once ended by ESC backslash and once by BEL, because the reply has to
        // end the same way as the query.
        for (bool bell : {false, true}) {
            OSCTerminal t;
            t.feed(osc(c.body, bell));
            // An empty reply in the table means silence, so no terminator may be added to it;
            // otherwise the check would wait for two stray bytes.
            const std::string expected = *c.reply ? std::string(c.reply) + (bell ? "\x07" : "\x1b\\") : "";
            EXPECT_EQ(t.replies(), expected) << c.body;
        }
    }
}

// The origin alone changes the answer here, as no permission flag is touched. 61 names 17 of the
// 26 operations that 62 lists; the nine left out are permitted, among them the size and position
// queries, PushTitle and PopTitle.
TEST(OperationReports, RefusedWindowOperationsOfAChildProgram)
{
    OSCTerminal t;
    t->capabilityOrigin = static_cast<std::uint8_t>(CapabilityOrigin::childProgram);
    t.feed(osc("61;allowWinOps"));
    EXPECT_EQ(t.replies(),
              "\x1b]61;RestoreWin,MinimizeWin,SetWinPosition,SetWinSizePixels,RaiseWin,LowerWin,RefreshWin,"
              "SetWinSizeChars,MaximizeWin,FullscreenWin,GetIconTitle,GetWinTitle,SetXprop,GetSelection,SetSelection,"
              "GetChecksum,SetChecksum\x1b\\");

    // Every window operation exists, in the table's order.
    t.feed(osc("62;allowWinOps"));
    // 61 and 62 use different orders: here the checksum operations come before the selection ones
    // and SetXprop is last, whereas the refused list puts SetXprop ahead of both. Compare each
    // reply with its own order when adding an operation.
    EXPECT_EQ(t.replies(),
              "\x1b]62;RestoreWin,MinimizeWin,SetWinPosition,SetWinSizePixels,RaiseWin,LowerWin,RefreshWin,"
              "SetWinSizeChars,MaximizeWin,FullscreenWin,GetWinState,GetWinPosition,GetWinSizePixels,GetWinSizeChars,"
              "GetScreenSizeChars,GetIconTitle,GetWinTitle,PushTitle,PopTitle,SetWinLines,ColumnMode,GetChecksum,"
              "SetChecksum,GetSelection,SetSelection,SetXprop\x1b\\");
}

// The refused list is worked out from live settings at the time of the query, so changing a flag,
// the clipboard policy or the installed client changes the next answer.
TEST(OperationReports, FlagsAndPoliciesDecideEachOperation)
{
    OSCTerminal t;
    t->permissions.allowColorOps = false;
    t->permissions.allowWindowOps = false;
    // With default settings GetSelection is refused, as the first test shows. Allowing clipboard
    // reads takes it off the list below even though window operations are switched off.
    t->clipboardPolicy.osc52ReadPolicy = VT::ClipboardReadPolicy::allow;
    t.feed(osc("60"));
    EXPECT_EQ(t.replies(), "\x1b]60;allowFontOps,allowMouseOps,allowTcapOps,allowTitleOps\x1b\\");
    t.feed(osc("61;allowColorOps"));
    EXPECT_EQ(t.replies(), "\x1b]61;SetColor,GetColor,GetAnsiColor\x1b\\");
    t.feed(osc("61;allowWindowOps"));
    // SetWinLines, ColumnMode, GetChecksum and SetSelection are missing from this list, so turning
    // allowWindowOps off does not refuse them.
    EXPECT_EQ(t.replies(),
              "\x1b]61;RestoreWin,MinimizeWin,SetWinPosition,SetWinSizePixels,RaiseWin,LowerWin,RefreshWin,"
              "SetWinSizeChars,MaximizeWin,FullscreenWin,GetWinState,GetWinPosition,GetWinSizePixels,GetWinSizeChars,"
              "GetScreenSizeChars,GetIconTitle,GetWinTitle,PushTitle,PopTitle,SetXprop,SetChecksum\x1b\\");

    ScriptedPolicy policy;
    // A decision of ask counts as refused in the report. Only SetFont is listed, so GetFont does
    // not hang on the changeFonts capability.
    policy.set(Capability::changeFonts, CapabilityDecision::ask);
    installClient(*t, &policy);
    t.feed(osc("61;allowFontOps"));
    EXPECT_EQ(t.replies(), "\x1b]61;SetFont\x1b\\");
    // The policy is declared after the terminal and so is destroyed before it. Detaching it here
    // keeps the terminal from holding a pointer to a dead object.
    installClient(*t, static_cast<CapabilityPolicy*>(nullptr));
}

// CSI > 0 t makes labels arrive as hexadecimal and CSI > 0 T ends that. Decoding comes before
// control removal, so 410a42 becomes A, line feed, B and is stored as AB. Text that is not whole
// hexadecimal pairs is kept as typed rather than rejected.
TEST(Labels, ControlsHexadecimalAndTheLengthLimit)
{
    struct Case {
        const char* setup;
        // Some literals are split after an escape such as \x7f because a following c would be read
        // as one more hexadecimal digit.
        std::string body;
        std::string title;
    } const cases[] = {
        {"", "2;a\tb\x7f" "c\xc3\xa9", "abc\xc3\xa9"},      // controls go, UTF-8 stays
        {"\x1b[>0t", "2;414243", "ABC"},
        {"\x1b[>0t", "2;41G3", "41G3"},                   // not hexadecimal: as received
        {"\x1b[>0t", "2;4142430", "4142430"},             // odd length
        {"\x1b[>0t", "2;c3a9", "\xc3\xa9"},
        {"\x1b[>0t", "2;410a42", "AB"},                   // decoded controls go too
        {"\x1b[>0t\x1b[>0T", "2;414243", "414243"},
        {"", "2;414243", "414243"},
    };
    for (const auto& c : cases) {
        OSCTerminal t;
        // The setup has to go in before the label, since the mode in force when a label arrives
        // decides how it is read.
        t.feed(c.setup);
        t.feed(osc(c.body));
        EXPECT_EQ(t.title(), c.title) << c.setup << c.body;
        EXPECT_TRUE(t->titles.titleChanged);
    }
}

TEST(Labels, LongTitlesAreCutAtACharacterBoundary)
{
    // 4093 ASCII bytes, then a three-byte and a four-byte character: the cut at 4096 would split the
    // second, so it falls after the first.
    for (int ascii : {4093, 4092, 4094, 4096}) {
        // The tail is seven bytes, three and then four. With 4093 letters the first character ends
        // exactly at 4096; with 4092 it ends at 4095 and the second does not fit; with 4094
        // neither fits, so 4094 bytes remain.
        const std::string tail = std::string("\xe2\x82\xac") + "\xf0\x9f\x98\x80";
        // The 900 trailing letters push every case past the limit and make sure there is a byte
        // after the cut for the boundary check to read.
        const std::string title = std::string(static_cast<std::size_t>(ascii), 'a') + tail + std::string(900, 'b');
        OSCTerminal t;
        t.feed(osc("0;" + title));
        const std::string stored = t.title();
        EXPECT_LE(stored.size(), 4096u) << ascii;
        // The stored title must be a prefix of the input, so a cut may not be followed by a later,
        // shorter character that would have fitted.
        EXPECT_EQ(stored, title.substr(0, stored.size())) << ascii;
        // Nothing dropped that would have fitted whole.
        EXPECT_GT(stored.size(), 4092u) << ascii;
        const auto last = static_cast<std::uint8_t>(stored.back());
        // The cut is clean if the last kept byte is ASCII or the next input byte is not a
        // continuation byte, which has the form 10xxxxxx.
        EXPECT_TRUE(last < 0x80 || (title[stored.size()] & 0xC0) != 0x80) << ascii;
        // OSC 0 sets both names, so the icon name has to be cut at the same place.
        EXPECT_EQ(t.iconName(), stored);
    }
    // A 5000-byte title ending in a three- and a four-byte character.
    const std::string title = std::string(4993, 'x') + "\xe2\x82\xac" + "\xf0\x9f\x98\x80";
    ASSERT_EQ(title.size(), 5000u);
    OSCTerminal t;
    t.feed(osc("2;" + title));
    // Both long characters lie beyond byte 4993, so the cut falls inside the run of x and the full
    // 4096 bytes are used.
    EXPECT_EQ(t.title(), std::string(4096, 'x'));
}

// CSI 21 t reports the window title after a small l and CSI 20 t the icon name after a capital L.
// The title holds U+0085, a control encoded in two bytes, which plain reports must drop.
TEST(Labels, TitleReportsLeaveControlsOut)
{
    OSCTerminal t;
    t.feed(osc(std::string("2;ab\xc2\x85" "cd\xc3\xa9")));
    t.feed("\x1b[21t");
    EXPECT_EQ(t.replies(), "\x1b]labcd\xc3\xa9\x1b\\");
    t.feed("\x1b[>1t\x1b[21t");
    // In hexadecimal the control shows up as c285: it was still in the stored title and is
    // filtered only when a plain report is written. Hexadecimal digits cannot carry a control, so
    // nothing needs dropping.
    EXPECT_EQ(t.replies(), "\x1b]l6162c2856364c3a9\x1b\\");
    // CSI > 1 T returns reports to plain text, so the icon name is not sent as hexadecimal.
    t.feed(osc("1;icon") + "\x1b[>1T\x1b[20t");
    EXPECT_EQ(t.replies(), "\x1b]Licon\x1b\\");
}

// Titles are kept as valid UTF-8 without direction controls, whatever bytes set them: the window, the
// tab strip and the reports all read the stored text.
TEST(Labels, InvalidUTF8BecomesReplacementsAndDirectionControlsGo)
{
    // U+FFFD in UTF-8. A valid beginning that is cut short, such as E2 82, yields one replacement,
    // while bytes that can never form a character yield one each: ED cannot be followed by A0, so
    // ED A0 80 gives three.
    const std::string fffd = "\xef\xbf\xbd";
    struct Case {
        const char* setup;
        std::string body;
        std::string title; // empty: the window title is left alone
        std::string icon;  // empty: the icon name is left alone
    } const cases[] = {
        {"", "2;bad\xff\xfetitle", "bad" + fffd + fffd + "title", ""},
        {"", "0;bad\xff\xfetitle", "bad" + fffd + fffd + "title", "bad" + fffd + fffd + "title"},
        {"", "1;bad\xff\xfetitle", "", "bad" + fffd + fffd + "title"},
        {"", "lbad\xfftitle", "bad" + fffd + "title", ""},                 // dtterm window label
        {"", "Lbad\xfftitle", "", "bad" + fffd + "title"},                 // dtterm icon label
        {"", "2;\xe2\x82", fffd, ""},                                       // a character cut short
        {"", "2;\xed\xa0\x80x", fffd + fffd + fffd + "x", ""},              // an encoded surrogate
        {"", "2;\xc0\xafx", fffd + fffd + "x", ""},                         // an overlong slash
        {"", "2;\xf4\x90\x80\x80", fffd + fffd + fffd + fffd, ""},          // above U+10FFFF
        {"", "2;a\xe2\x80\xae" "cba", "acba", ""},                          // right-to-left override
        {"", "0;a\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xadz", "az", "az"}, // embeddings, pop, override
        {"", "2;a\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9z", "az", ""}, // isolates
        {"", "2;a\xe2\x80\x8e\xe2\x80\x8f\xd8\x9cz", "az", ""},             // LRM, RLM, ALM
        {"", "2;a\xe2\x80\x8bz\xef\xbb\xbf", "a\xe2\x80\x8bz\xef\xbb\xbf", ""}, // not direction controls
        {"", "2;\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d", "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d", ""}, // Hebrew stays
        {"\x1b[>0t", "2;ff41fe", fffd + "A" + fffd, ""},                    // hexadecimal labels too
        {"\x1b[>0t", "2;e280ae41", "A", ""},
    };
    for (const auto& c : cases) {
        OSCTerminal t;
        // Both names get a known value first, so a case that sets only one of them also proves
        // that the other was not touched.
        t.feed(osc("2;before") + osc("1;before"));
        t.feed(c.setup);
        t.feed(osc(c.body));
        EXPECT_EQ(t.title(), c.title.empty() ? "before" : c.title) << c.body;
        EXPECT_EQ(t.iconName(), c.icon.empty() ? "before" : c.icon) << c.body;
    }
}

// Replacement characters are part of the stored title, so they appear in plain reports and as
// efbfbd in hexadecimal ones. In the icon case the direction override goes when the name is
// stored, and the encoded control U+009B is absent from the reply.
TEST(Labels, ReportsAnswerTheStoredValidTitle)
{
    struct Case {
        std::string title;
        const char* report;
        std::string reply;
    } const cases[] = {
        {"2;bad\xff\xfetitle", "\x1b[21t", "\x1b]lbad\xef\xbf\xbd\xef\xbf\xbdtitle\x1b\\"},
        {"2;bad\xfftitle", "\x1b[>1t\x1b[21t", "\x1b]l626164efbfbd7469746c65\x1b\\"},
        {"1;a\xe2\x80\xae" "b\xc2\x9b", "\x1b[20t", "\x1b]Lab\x1b\\"},
        {"2;", "\x1b[21t", "\x1b]l\x1b\\"}, // an empty title has an empty body
    };
    for (const auto& c : cases) {
        OSCTerminal t;
        t.feed(osc(c.title));
        t.feed(c.report);
        EXPECT_EQ(t.replies(), c.reply) << c.title;
    }
}

TEST(Labels, ReplacementsCountAgainstTheLengthLimit)
{
    // Each invalid byte takes three bytes once replaced: 4096 of them keep 1365 whole replacements.
    OSCTerminal t;
    // The input is exactly 4096 bytes, so a limit checked only on the received bytes would let
    // 12288 through. The 1365 replacements take 4095 bytes, and the one byte left over cannot hold
    // another.
    t.feed(osc("2;" + std::string(4096, '\xff')));
    std::string expected;
    for (int i = 0; i < 1365; ++i)
        expected += "\xef\xbf\xbd";
    EXPECT_EQ(t.title(), expected);
}

// 702 answers only to a question mark and ends its reply with ESC backslash whatever ended the
// query, unlike 776, which copies the terminator. 176 both sets and reports the identifier, so a
// lone question mark is a query and not a value.
TEST(WindowQueries, VersionCellSizeAndApplicationIdentifier)
{
    struct Case {
        const char* body;
        bool bell;
        std::string reply;
    } const cases[] = {
        {"702;?", false, "\x1b]702;rxvt-unicode;halcyrune;0;3\x1b\\"},
        {"702;?", true, "\x1b]702;rxvt-unicode;halcyrune;0;3\x1b\\"}, // always ESC backslash
        {"702;x", false, ""},
        {"776;?", false, "\x1b]776;8;16;14\x1b\\"},
        {"776;?", true, "\x1b]776;8;16;14\x07"},
        {"776", false, ""},
        {"176;?", false, "\x1b]176;\x1b\\"},
    };
    for (const auto& c : cases) {
        OSCTerminal t;
        t.feed(osc(c.body, c.bell));
        EXPECT_EQ(t.replies(), c.reply) << c.body;
    }
    EXPECT_EQ(std::string("\x1b]702;rxvt-unicode;halcyrune;0;3\x1b\\").size(), 34u);

    OSCTerminal t;
    // Published geometry replaces the 8 by 16 cell seen in the table, and the third number, the
    // ascent, moves with the cell height from 14 to 17.
    publishPixelGeometry(*t, {.cellWidth = 9, .cellHeight = 19});
    t.feed(osc("776;?"));
    EXPECT_EQ(t.replies(), "\x1b]776;9;19;17\x1b\\");
    // With window operations off the query is met with silence, not with an empty or zero reply.
    t->permissions.allowWindowOps = false;
    t.feed(osc("776;?"));
    EXPECT_EQ(t.replies(), "");

    OSCTerminal id;
    // Both the plain control byte 01 and the two-byte control U+0090 are removed before the
    // identifier is stored.
    id.feed(osc(std::string("176;org.example\x01\xc2\x90.app")));
    id.feed(osc("176;" + std::string(256, 'x'))); // too long: kept as it was
    id.feed(osc("176;?"));
    EXPECT_EQ(id.replies(), "\x1b]176;org.example.app\x1b\\");
    // An empty value is accepted and clears the identifier, in contrast to the overlong one, which
    // is ignored.
    id.feed(osc("176;") + osc("176;?"));
    EXPECT_EQ(id.replies(), "\x1b]176;\x1b\\");
    id->permissions.allowWindowOps = false;
    id.feed(osc("176;?"));
    EXPECT_EQ(id.replies(), "");
}

// When the metrics hook returns true, the ascent is scaled from the face's line height to the cell
// height, so the reply changes from 14 to 12 while the cell stays 8 by 16.
TEST(WindowQueries, CellSizeAscentFollowsAdoptedTypography)
{
    VT::Services services = OSC::services();
    services.typographyFaceMetrics = [](const Terminal&, std::uint16_t& ascent, std::uint16_t& lineHeight) {
        ascent = 30;
        lineHeight = 40;
        return true;
    };
    OSCTerminal t;
    VT::useServices(*t, services);
    t.feed(osc("776;?"));
    EXPECT_EQ(t.replies(), "\x1b]776;8;16;12\x1b\\"); // (16 x 30 + 20) / 40
}

// Pairs are split at semicolons and either all take effect or none do. Unknown keys are skipped,
// but a key without an equals sign or a trailing semicolon spoils the whole text. Stretch needs an
// ar pair and scale fit needs a scale pair. A scale of 200 is stored as 64, and 8:1 is accepted
// where 9:1 is not.
TEST(FullscreenContentDisplay, KeyValuePairs)
{
    struct Case {
        const char* text;
        bool stored;
        FullscreenContentDisplay display;
    } const cases[] = {
        {"fit=scale;scale=200", true, {.fit = 3, .scale = 64}},
        {"fit=stretch;ar=16:9", true, {.fit = 1, .aspectWidth = 16, .aspectHeight = 9}},
        {"ar=8:1;fill=00ff80", true, {.aspectWidth = 8, .aspectHeight = 1, .fillColor = 0x00ff80}},
        {"fill=pass;fit=native;other=1", true, {.fit = 2, .fillPassThrough = 1}},
        {"fill=pass;fill=", true, {}},
        {"", true, {}},
        {"ar=9:1", false, {}},
        {"fit=stretch", false, {}},
        {"fit=scale", false, {}},
        {"scale=0", false, {}},
        {"fit=cover", false, {}},
        {"fill=12345", false, {}},
        {"fit=native;", false, {}},
        {"fit", false, {}},
        {"ar=4:x", false, {}},
    };
    for (const auto& c : cases) {
        OSCTerminal t;
        // These starting values are not the defaults, so a refused text, which keeps them, differs
        // from an empty one, which resets every field.
        t->fullscreenContentDisplay = {.fit = 2, .scale = 7};
        t.feed(osc(std::string("7402;") + c.text));
        const FullscreenContentDisplay expected = c.stored ? c.display : FullscreenContentDisplay {.fit = 2, .scale = 7};
        const FullscreenContentDisplay& got = t->fullscreenContentDisplay;
        EXPECT_EQ(got.fit, expected.fit) << c.text;
        EXPECT_EQ(got.aspectWidth, expected.aspectWidth) << c.text;
        EXPECT_EQ(got.aspectHeight, expected.aspectHeight) << c.text;
        EXPECT_EQ(got.scale, expected.scale) << c.text;
        EXPECT_EQ(got.fillPassThrough, expected.fillPassThrough) << c.text;
        EXPECT_EQ(got.fillColor, expected.fillColor) << c.text;
        // The window client hears of a change only when the text was stored, and it is told the
        // new fit value.
        const EventLog calls = c.stored ? EventLog {"window.fullscreen " + std::to_string(c.display.fit)} : EventLog {};
        EXPECT_EQ(t.log, calls) << c.text;
    }
}

// The stack holds ten entries. Its report gives the current depth first and the limit second.
TEST(TitleStack, PushesPopsAndSlots)
{
    OSCTerminal t;
    // The eleventh push drops the oldest entry, title 1, instead of being refused, which is why
    // the pops below run from 11 down to 2.
    for (int i = 1; i <= 11; ++i)
        t.feed(osc("0;" + std::to_string(i)) + "\x1b[22t");
    t.feed("\x1b[#S");
    EXPECT_EQ(t.replies(), "\x1b[10;10#S");
    for (int expected = 11; expected >= 2; --expected) {
        t.feed(osc("0;changed") + "\x1b[23t");
        EXPECT_EQ(t.title(), std::to_string(expected));
        EXPECT_EQ(t.iconName(), std::to_string(expected));
    }
    // A pop from the empty stack leaves both names alone.
    t.feed(osc("0;changed") + "\x1b[23t");
    EXPECT_EQ(t.title(), "changed");
    t.feed("\x1b[#S");
    EXPECT_EQ(t.replies(), "\x1b[0;10#S");

    // Explicit slots keep the depth.
    OSCTerminal s;
    // The third parameter names a slot. Saving into slot 3 leaves the depth at 1, the count from
    // the plain push before it.
    s.feed(osc("0;one") + "\x1b[22t" + osc("0;slot") + "\x1b[22;0;3t" + osc("0;other"));
    s.feed("\x1b[#S");
    EXPECT_EQ(s.replies(), "\x1b[1;10#S");
    s.feed("\x1b[23;0;3t");
    EXPECT_EQ(s.title(), "slot");
    // Restoring from a slot does not use it up, so the same slot gives its title a second time.
    s.feed(osc("0;other") + "\x1b[23;0;3t\x1b[#S");
    EXPECT_EQ(s.title(), "slot");
    EXPECT_EQ(s.replies(), "\x1b[1;10#S");

    // Only the icon name saved: popping the window title finds nothing.
    OSCTerminal icon;
    // The second parameter chooses the name: 1 is the icon name and 2 the window title. An entry
    // saved for one cannot restore the other.
    icon.feed(osc("0;saved") + "\x1b[22;1t" + osc("0;now") + "\x1b[23;2t");
    EXPECT_EQ(icon.title(), "now");
    icon.feed("\x1b[22;1t\x1b[23t");
    EXPECT_EQ(icon.iconName(), "now");
    EXPECT_EQ(icon.title(), "now");

    // Without window operations the stack is untouched.
    OSCTerminal off;
    off->permissions.allowWindowOps = false;
    // Setting titles still works with window operations off; only the push and pop are ignored, so
    // b remains.
    off.feed(osc("0;a") + "\x1b[22t" + osc("0;b") + "\x1b[23t");
    EXPECT_EQ(off.title(), "b");
}

// The final byte alone does not decide the kind: q is sixel without an intermediate, decrqss after
// a dollar sign and xtgettcap after a plus. An intermediate of 0 stands for none.
TEST(DCSKinds, ClassifiedByIntermediateAndFinal)
{
    struct Case {
        std::uint8_t intermediate;
        std::uint8_t final;
        OSC::DCSKind kind;
    } const cases[] = {
        {0, 'q', OSC::DCSKind::sixel},        {0, '|', OSC::DCSKind::decudk},
        {'$', 'q', OSC::DCSKind::decrqss},    {'+', 'p', OSC::DCSKind::xtgettcap},
        {'+', 'q', OSC::DCSKind::xtgettcap},  {'+', 'Q', OSC::DCSKind::xtgettcap},
        {'+', 's', OSC::DCSKind::sample},     {'$', 'p', OSC::DCSKind::decrsts},
        {'$', 't', OSC::DCSKind::decrsts},    {'!', 'u', OSC::DCSKind::decrsts},
        {0, '{', OSC::DCSKind::decdld},       {0, 't', OSC::DCSKind::tmux},
        {'$', 'x', OSC::DCSKind::tmux},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VT::dcsKindOf(c.intermediate, c.final), c.kind) << char(c.intermediate) << char(c.final);
}
