/*
 * Checks the way of a control string from its introducer to whatever handles it. An OSC string is
 * sorted by its number or by the dtterm letters l, L and I, and a number without a handler goes to
 * the client's fallback. Permissions can stop it, and so can the sequence gate, which
 * buildSequenceGate makes from allow and deny texts and a test stores in the terminal before
 * feeding it. DCS strings are gated by kind and APC strings by their first byte. What ran is
 * judged by titles, replies, the event log or the pen.
 */
#include <gtest/gtest.h>

#include "osc/OSCString.h"
#include "osc/OSCTerminal.h"

#include "osc/Dispatch.h"
#include "vt/Lifecycle.h"

#include <string>

using namespace Halcyrune;
using Halcyrune::Testing::EventLog;
using Halcyrune::Testing::OSCTerminal;

namespace {

// The OSC commands of the cases are written without introducer and terminator.
struct LabelCase {
    // The two other fields are the titles expected afterwards; "old" there means the command left
    // that one alone.
    const char* body;
    const char* title;
    const char* icon;
};

} // namespace

TEST(OSCDispatch, TitleAndLabelForms)
{
    const LabelCase cases[] = {
        {";abc", "abc", "abc"},   // no number: OSC 0
        {"0", "", ""},            // OSC 0 alone sets both empty
        {"0;both", "both", "both"},
        {"1;icon", "old", "icon"},
        {"2;window", "window", "old"},
        {"lhello", "hello", "old"}, // dtterm: window title
        {"Lhello", "old", "hello"}, // dtterm: icon name
        {"Ihello", "old", "old"},   // icon file: ignored
        {"21lnumbered", "numbered", "old"},
        {"3;x", "old", "old"},      // no handler
        {"12x;y", "old", "old"},    // digits then another byte
        {"", "old", "old"},
        {"x;y", "old", "old"},
        {"2", "", "old"},
    };
    // A new terminal for each case, with both titles seeded through OSC 0, keeps one case from
    // showing through in the next.
    for (const LabelCase& c : cases) {
        OSCTerminal t;
        t.feed(osc("0;old"));
        t.feed(osc(c.body));
        EXPECT_EQ(t.title(), c.title) << c.body;
        EXPECT_EQ(t.iconName(), c.icon) << c.body;
    }
}

// The fallback hears the number and everything behind the first semicolon, further semicolons
// included. A malformed number such as 12x reaches nobody.
TEST(OSCDispatch, NumbersWithoutHandlerReachTheFallbackClient)
{
    struct Case {
        const char* body;
        const char* event; // empty: nothing is heard
    } const cases[] = {
        {"99999;x", "fallback 65535 x"}, // saturates at 65535
        {"3;abc", "fallback 3 abc"},
        {"55", "fallback 55 "},
        {"777;other;text", "fallback 777 other;text"},
        {"777;notify;title;body", "shell.notify title|body||0"}, // a notification, not the fallback's
        {"12x;y", ""},
        {"", ""},
        {"1337;x", ""}, // every number of the table has a handler, if only an empty one
        {"52;c;aGk=", ""},
        {"72;x", ""},
        {"7770;+1", "window.font  0.000000 1.000000"}, // the window's, not the fallback's
    };
    for (const auto& c : cases) {
        OSCTerminal t;
        t.feed(osc(c.body));
        // The whole log is compared, so an empty event demands that nothing at all was heard.
        const EventLog expected = *c.event ? EventLog {c.event} : EventLog {};
        EXPECT_EQ(t.log, expected) << c.body;
    }
}

TEST(OSCDispatch, HandlerTableIsSortedAndComplete)
{
    ASSERT_EQ(OSC::oscHandlers.size(), 59u);
    // The strict comparison rules out duplicate numbers as well as a wrong order.
    for (std::size_t i = 1; i < OSC::oscHandlers.size(); ++i)
        EXPECT_LT(OSC::oscHandlers[i - 1].number, OSC::oscHandlers[i].number);
}

TEST(OSCDispatch, PermissionKindsGateTheirHandlers)
{
    OSCTerminal t;
    t->permissions.allowTitleOps = false;
    // The l form is refused along with the numbered ones, so the letters are no way round the
    // permission.
    t.feed(osc("2;refused") + osc("lrefused") + osc("1;refused"));
    EXPECT_EQ(t.title(), "");
    EXPECT_EQ(t.iconName(), "");
    // OSC 60 lists the permissions that are on, so allowTitleOps is absent from the answer.
    t.feed(osc("60"));
    EXPECT_EQ(t.replies(), "\x1b]60;allowColorOps,allowFontOps,allowMouseOps,allowTcapOps,allowWindowOps\x1b\\");
}

// The gate sees the number a command stands for: l counts as 2, L as 1 and a missing number as 0.
// OSC 0 is a number of its own and still runs when 1 and 2 are denied. List entries may be split
// by commas, blanks, tabs or newlines.
TEST(SequenceGate, OSCAllowAndDenyLists)
{
    struct Case {
        OSC::SequenceGateTexts texts;
        const char* body;
        bool runs; // a title set, a reply sent or the fallback called
    } const cases[] = {
        {{.oscAllow = "8, 52"}, "2;t", false},
        {{.oscAllow = "8, 52"}, "60", false},
        {{.oscAllow = "8, 52"}, "99;x", false},
        {{.oscAllow = "8, 52"}, "4444;x", false}, // numbers without handler are refused too
        {{.oscAllow = "8, 52, 2x"}, "2;t", true},  // the digits of a token count
        {{.oscAllow = "8,\t52\n60"}, "60", true},
        {{.oscDeny = "2"}, "lhello", false},
        {{.oscDeny = "2"}, "Lhello", true},
        {{.oscDeny = "2"}, "0;t", true},
        {{.oscDeny = "1 2"}, "0;t", true},
        {{.oscDeny = "0"}, ";t", false},
        {{.oscAllow = "1"}, "lhello", false},
        {{.oscAllow = "1"}, "Lhello", true},
        {{.oscDeny = "4444"}, "4444;x", false},
        {{.oscDeny = "70000"}, "65535;x", true}, // listed numbers may exceed what a sequence can carry
    };
    for (const auto& c : cases) {
        OSCTerminal t;
        t->sequenceGate = OSC::buildSequenceGate(c.texts);
        t.feed(osc(c.body));
        // One trace of any sort is enough, as the cases end in different places.
        const bool ran = !t.title().empty() || !t.iconName().empty() || !t.replies().empty() || !t.log.empty();
        EXPECT_EQ(ran, c.runs) << c.body << " allow " << c.texts.oscAllow << " deny " << c.texts.oscDeny;
    }
}

TEST(SequenceGate, AnOverlongDenyListRefusesEveryOSCAndSaysSo)
{
    std::string numbers;
    // 1000 to 1064 makes 65 numbers, one more than the list holds.
    for (int i = 1000; i < 1065; ++i)
        numbers += std::to_string(i) + " ";
    // The capture has to start before the gate is built, because the message is written while the
    // list is read.
    testing::internal::CaptureStderr();
    const VT::SequenceGate gate = OSC::buildSequenceGate({.oscDeny = numbers});
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "halcyrune: OSC sequence-gate list holds 64 entries at most; 1 more were ignored. A DENY list shortened "
              "this way ALLOWS what it names.\n");
    EXPECT_EQ(gate.oscDenyCount, 64);
    EXPECT_TRUE(gate.oscDenyOverflowed);

    OSCTerminal t;
    t->sequenceGate = gate;
    // None of these numbers is in the list; they are refused because the gate records that its
    // deny list overflowed.
    t.feed(osc("2;t") + osc("lt") + osc("60") + osc("5;x"));
    EXPECT_EQ(t.title(), "");
    EXPECT_EQ(t.replies(), "");
    EXPECT_TRUE(t.log.empty());
}

TEST(SequenceGate, ListParsers)
{
    std::int32_t numbers[4];
    // Starts at -1 to show that the parser writes the surplus even when it is 0.
    std::int32_t surplus = -1;
    // 52x counts as 52, abc and the empty entries are dropped, and 99999999 is capped at 1048576,
    // which leaves three numbers.
    EXPECT_EQ(OSC::parseOSCList(" 8,52x, abc ,, 99999999 \r\n", numbers, 4, &surplus), 3);
    EXPECT_EQ(surplus, 0);
    EXPECT_EQ(numbers[0], 8);
    EXPECT_EQ(numbers[1], 52);
    EXPECT_EQ(numbers[2], 1048576);
    EXPECT_EQ(OSC::parseOSCList("", numbers, 4, nullptr), 0);

    testing::internal::CaptureStderr();
    EXPECT_EQ(OSC::parseOSCList("1 1 1 1 1 1", numbers, 4, &surplus), 4); // duplicates take slots
    EXPECT_EQ(surplus, 2);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("holds 4 entries at most; 2 more"), std::string::npos);

    OSC::DCSKind kinds[8];
    // Names match in any case. sixel2 and x are not known names and are dropped without taking a
    // slot.
    EXPECT_EQ(OSC::parseDCSList("SIXEL sixel2 DecRqss,tmux x", kinds, 8, &surplus), 3);
    EXPECT_EQ(kinds[0], OSC::DCSKind::sixel);
    EXPECT_EQ(kinds[1], OSC::DCSKind::decrqss);
    EXPECT_EQ(kinds[2], OSC::DCSKind::tmux);

    std::uint8_t commands[16];
    // Only single printable characters count, so Gx and the delete character are dropped.
    EXPECT_EQ(OSC::parseAPCList("G Gx ~ \x7f !", commands, &surplus), 3);
    EXPECT_EQ(commands[0], 'G');
    EXPECT_EQ(commands[1], '~');
    EXPECT_EQ(commands[2], '!');
}

TEST(SequenceGate, DCSKindsAndAPCCommands)
{
    Terminal terminal;
    terminal.sequenceGate = OSC::buildSequenceGate({.dcsDeny = "SIXEL sixel2"});
    EXPECT_FALSE(OSC::dcsAllowed(terminal, OSC::DCSKind::sixel));
    EXPECT_TRUE(OSC::dcsAllowed(terminal, OSC::DCSKind::decrqss));

    terminal.sequenceGate = OSC::buildSequenceGate({.dcsAllow = "decrqss"});
    EXPECT_TRUE(OSC::dcsAllowed(terminal, OSC::DCSKind::decrqss));
    EXPECT_FALSE(OSC::dcsAllowed(terminal, OSC::DCSKind::tmux));

    testing::internal::CaptureStderr();
    // Repeats take slots, so tmux is the ninth entry for eight places. The overflow then refuses
    // every kind, even decrqss, which the list does not name.
    terminal.sequenceGate = OSC::buildSequenceGate({.dcsDeny = "sixel sixel sixel sixel sixel sixel sixel sixel tmux"});
    EXPECT_NE(testing::internal::GetCapturedStderr().find("halcyrune: DCS sequence-gate list holds 8"), std::string::npos);
    EXPECT_FALSE(OSC::dcsAllowed(terminal, OSC::DCSKind::decrqss));

    // The token Gx is dropped rather than read as two commands, so x stays refused. Command 0 is
    // refused as well.
    terminal.sequenceGate = OSC::buildSequenceGate({.apcAllow = "G Gx"});
    EXPECT_TRUE(OSC::apcAllowed(terminal, 'G'));
    EXPECT_FALSE(OSC::apcAllowed(terminal, 'x'));
    EXPECT_FALSE(OSC::apcAllowed(terminal, 0));

    terminal.sequenceGate = OSC::buildSequenceGate({.apcDeny = "G"});
    EXPECT_FALSE(OSC::apcAllowed(terminal, 'G'));
    EXPECT_TRUE(OSC::apcAllowed(terminal, 'a'));
}

TEST(SequenceGate, DeniedDCSKindsAreNotAnswered)
{
    OSCTerminal t;
    t.feed("\x1bP$qr\x1b\\");
    EXPECT_EQ(t.replies(), "\x1bP1$r1;24r\x1b\\");
    t->sequenceGate = OSC::buildSequenceGate({.dcsDeny = "decrqss"});
    // The second request is of another kind and is still answered, so the missing first reply is
    // due to the gate alone.
    t.feed("\x1bP$qr\x1b\\\x1bP+q544E\x1b\\");
    EXPECT_EQ(t.replies(), "\x1bP1+r544E=787465726D2D68616C637972756E65\x1b\\");
    // Strings without a kind of their own, the pass-through among them, count as tmux.
    t->sequenceGate = OSC::buildSequenceGate({.dcsDeny = "tmux"});
    // The wrapped sequence would turn bold on if it were passed through, so the pen shows whether
    // it ran.
    t.feed("\x1bPtmux;\x1b\x1b[1m\x1b\\");
    EXPECT_FALSE(t.pen().flags.contains(VT::Attribute::bold));
}

TEST(SequenceGate, APCStringsPassTheGateOnTheirWayToTheHandler)
{
    // Being static, the vector can be used by the lambda below without a capture. It also outlives
    // the test, hence the clearing for repeated runs.
    static std::vector<std::string> handled;
    handled.clear();
    VT::Services services = OSC::services();
    services.dispatchAPC = [](Terminal& terminal) { handled.emplace_back(reinterpret_cast<const char*>(terminal.strings.apcBuffer.data), static_cast<std::size_t>(terminal.strings.apcBuffer.length)); };
    OSCTerminal t;
    VT::useServices(*t, services);
    t->sequenceGate = OSC::buildSequenceGate({.apcAllow = "G"});
    // Three strings arrive: one starting with G, one starting with x and an empty one. The empty
    // one has no command byte to match the allow list and is dropped like the second.
    t.feed("\x1b_Ga=q\x1b\\\x1b_xyz\x1b\\\x1b_\x1b\\");
    EXPECT_EQ(handled, std::vector<std::string> {"Ga=q"});
}

TEST(SequenceGate, HardResetKeepsGateAndPermissions)
{
    OSCTerminal t;
    t->sequenceGate = OSC::buildSequenceGate({.oscDeny = "2", .dcsDeny = "sixel", .apcAllow = "G"});
    t->permissions.allowWindowOps = false;
    t->clipboardPolicy.osc52ReadPolicy = VT::ClipboardReadPolicy::deny;
    // The title goes in through OSC 0 because the gate denies 2. The second sequence sets a title
    // mode, so that the reset has both to clear.
    t.feed(osc("0;before") + "\x1b[>1t");
    // The literal is split because c is a hex digit and would otherwise be read as part of the
    // escape.
    t.feed("\x1b" "c");
    EXPECT_EQ(t->sequenceGate.oscDenyCount, 1);
    EXPECT_EQ(t->sequenceGate.dcsDenyCount, 1);
    EXPECT_EQ(t->sequenceGate.apcAllowCount, 1);
    EXPECT_FALSE(t->permissions.allowWindowOps);
    EXPECT_EQ(t->clipboardPolicy.osc52ReadPolicy, VT::ClipboardReadPolicy::deny);
    // Titles and their modes start over.
    EXPECT_EQ(t.title(), "");
    EXPECT_EQ(t->titles.titleModes, 0);
    t.feed(osc("2;after"));
    // The title stays empty because the kept gate still refuses OSC 2 after the reset.
    EXPECT_EQ(t.title(), "");
}
