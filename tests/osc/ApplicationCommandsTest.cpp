/*
 * Feeds OSC 1337 commands to a test terminal as raw bytes and checks what they leave behind: bytes
 * sent back, entries in the event log and fields of the terminal itself. iterm() builds a command,
 * feed() runs it, and replies() or clipboardEvents() then takes what has gathered, so a later call
 * sees newer output alone. Where a table needs a clean start, its loop makes a terminal per case;
 * other tests reuse one because later steps depend on what earlier ones stored.
 */
#include <gtest/gtest.h>

#include "osc/ApplicationCommands.h"
#include "osc/ClipboardTerminal.h"
#include "osc/OSCString.h"
#include "osc/TabStatus.h"

#include "screen/RowViews.h"
#include "text/RowMeta.h"
#include "vt/Lifecycle.h"

#include <string>
#include <vector>

using Halcyrune::Terminal;
using Halcyrune::Testing::base64;
using Halcyrune::Testing::ClipboardTerminal;
using Halcyrune::Testing::EventLog;

namespace {

std::string iterm(std::string_view body, bool bell = false)
{
    return osc("1337;" + std::string(body), bell);
}

// The used user variables as "name=value", in slot order.
std::vector<std::string> variables(const Terminal& terminal)
{
    // Free slots are skipped, so a position in this list equals the slot number only while no
    // earlier slot is free.
    std::vector<std::string> listed;
    for (const Halcyrune::UserVariableSlot& slot : terminal.userVariables)
        if (slot.used)
            listed.push_back(std::string(slot.nameView()) + "=" + std::string(slot.valueView()));
    return listed;
}

TEST(ApplicationCommands, ReportsAnswerFromTheTerminal)
{
    // Sizes are reported as height;width, and the reply ends as the request did, with BEL or ESC
    // backslash. Failures come in two kinds: a readable but unknown or unset name is answered with
    // an empty value, while an empty name, text that is not base64 or a name of 134 bytes gets no
    // reply at all.
    struct Case {
        std::string request;
        std::string reply;
    } const cases[] = {
        {iterm("ReportCellSize"), "\x1b]1337;ReportCellSize=16;8\x1b\\"},
        {iterm("ReportCellSize", true), "\x1b]1337;ReportCellSize=16;8\a"},
        {iterm("ReportCellSizeX"), ""},
        {iterm("ReportVariable=" + base64("session.rows")), "\x1b]1337;ReportVariable=" + base64("24") + "\x1b\\"},
        {iterm("ReportVariable=" + base64("columns")), "\x1b]1337;ReportVariable=" + base64("80") + "\x1b\\"},
        {iterm("ReportVariable=bmFtZQ=="), "\x1b]1337;ReportVariable=SGFsY3lydW5l\x1b\\"},
        {iterm("ReportVariable=" + base64("terminalWindowName")), "\x1b]1337;ReportVariable=\x1b\\"},
        {iterm("ReportVariable=" + base64("elsewhere")), "\x1b]1337;ReportVariable=\x1b\\"},
        {iterm("ReportVariable=" + base64("user.foo")), "\x1b]1337;ReportVariable=\x1b\\"},
        {iterm("ReportVariable="), ""},
        {iterm("ReportVariable=%%%"), ""},
        {iterm("ReportVariable=" + base64(std::string(134, 'n'))), ""},
    };
    for (const Case& c : cases) {
        ClipboardTerminal t;
        t.feed(c.request);
        EXPECT_EQ(t.replies(), c.reply) << c.request;
    }
}

TEST(ApplicationCommands, VariableReportsReadTitlesDirectoryAndUserVariables)
{
    ClipboardTerminal t;
    t.feed("\x1b]2;shell\x1b\\\x1b]1;icon\x1b\\" + iterm("SetUserVar=foo=YmFy") + iterm("CurrentDir=/srv"));
    // Takes and drops whatever the setup answered, so the loop below compares the reports alone.
    t.replies();
    const std::pair<const char*, const char*> cases[] = {
        {"name", "shell"}, {"terminalWindowName", "shell"}, {"session.terminalIconName", "icon"},
        {"path", "/srv"},  {"user.foo", "bar"},            {"user.", ""},
    };
    for (const auto& [name, value] : cases) {
        t.feed(iterm("ReportVariable=" + base64(name)));
        EXPECT_EQ(t.replies(), "\x1b]1337;ReportVariable=" + base64(value) + "\x1b\\") << name;
    }

    // Sizes and titles need window operations; the rest does not.
    t->permissions.allowWindowOps = false;
    // Three requests share one check: a reply to any of them would make the text non-empty.
    t.feed(iterm("ReportVariable=" + base64("rows")) + iterm("ReportVariable=" + base64("name")) + iterm("ReportCellSize"));
    EXPECT_EQ(t.replies(), "");
    t.feed(iterm("ReportVariable=" + base64("path")));
    EXPECT_EQ(t.replies(), "\x1b]1337;ReportVariable=" + base64("/srv") + "\x1b\\");
}

TEST(ApplicationCommands, CellSizeReportsThePublishedTypographyExactly)
{
    // The service reports in 1/64 pixel: 1064 / 64 is 16.625, and 20 * 64 + 1 gives 20.015625.
    // Width comes first in the table but second in the reply. A zero falls back to the terminal's
    // own size for that side only, so {0, 1064} yields a height of 16.625 and the usual width of
    // 8.
    struct Case {
        std::uint32_t width;
        std::uint32_t height;
        const char* reply;
    } const cases[] = {
        {0, 1064, "16.625;8"}, {9 * 64 + 32, 0, "16;9.5"}, {7 * 64 + 16, 20 * 64 + 1, "20.015625;7.25"},
    };
    for (const Case& c : cases) {
        // The lambda captures nothing, so the case it answers from must be static. A static is
        // initialised just once, hence the separate assignment on every turn of the loop.
        static Case current;
        current = c;
        // Declared ahead of the terminal, so it is destroyed after it.
        Halcyrune::VT::Services services = Halcyrune::OSC::services();
        services.typographyCellSize = [](const Terminal&, std::uint32_t& width, std::uint32_t& height) {
            width = current.width;
            height = current.height;
            return true;
        };
        ClipboardTerminal t;
        Halcyrune::VT::useServices(*t, services);
        t.feed(iterm("ReportCellSize"));
        EXPECT_EQ(t.replies(), std::string("\x1b]1337;ReportCellSize=") + c.reply + "\x1b\\");
    }
}

TEST(ApplicationCommands, UserVariablesStoreReplaceAndDelete)
{
    // The commands of a case go to one terminal in order, and the list is what remains at the end.
    // An empty value deletes, while a missing name, a missing equals sign or bad base64 stores
    // nothing. Name and value part at the first equals sign; the value's own, as in v=w, travels
    // inside the base64.
    struct Case {
        std::vector<std::string> commands;
        std::vector<std::string> stored;
    } const cases[] = {
        {{"foo=YmFy"}, {"foo=bar"}},
        {{"foo=YmFy", "foo="}, {}},
        {{"foo=YmFy", "foo=cXV4"}, {"foo=qux"}},
        {{"=YmFy"}, {}},
        {{"foo=YmF y"}, {}},
        {{"foo"}, {}},
        {{""}, {}},
        {{"foo=!!!!"}, {}},
        {{"a=YQ", "b=Yg==", "a="}, {"b=b"}},
        {{"k=" + base64("v=w")}, {"k=v=w"}},
    };
    for (const Case& c : cases) {
        ClipboardTerminal t;
        for (const std::string& command : c.commands)
            t.feed(iterm("SetUserVar=" + command));
        EXPECT_EQ(variables(*t), c.stored) << c.commands.front();
    }
}

TEST(ApplicationCommands, UserVariableStoreIsBoundedAndGoneAfterAHardReset)
{
    ClipboardTerminal t;
    // Sends v0 to v32, one more than the 32 slots, so v32 finds no room and is dropped. Setting v5
    // again afterwards still works, because a known name is replaced in its own slot even when the
    // store is full.
    for (int i = 0; i < 33; ++i)
        t.feed(iterm("SetUserVar=v" + std::to_string(i) + "=" + base64("x")));
    t.feed(iterm("SetUserVar=v5=" + base64("again")));
    std::vector<std::string> stored = variables(*t);
    // Has to be an ASSERT: the indexing below would run past the end of a shorter list.
    ASSERT_EQ(stored.size(), 32u);
    EXPECT_EQ(stored[5], "v5=again");
    EXPECT_EQ(stored[31], "v31=x");

    // A freed slot is the next one filled.
    t.feed(iterm("SetUserVar=v3=") + iterm("SetUserVar=late=" + base64("y")));
    EXPECT_EQ(variables(*t)[3], "late=y");

    // The literal is split because a hex escape takes every hex digit that follows, and c is one.
    // ESC c is the hard reset.
    t.feed("\x1b" "c");
    EXPECT_TRUE(variables(*t).empty());
}

TEST(ApplicationCommands, UserVariableNamesAndValuesAreCutAtCharacters)
{
    const std::string euro = "\xE2\x82\xAC";
    // Names keep at most 128 bytes and never part of a character. In the last case 125 letters and
    // the three-byte sign fill exactly 128, so the sign stays and only zz is lost.
    struct Case {
        std::string name;
        std::string kept;
    } const cases[] = {
        {std::string(130, 'n'), std::string(128, 'n')},
        // Byte 128 falls inside the euro sign that starts at byte 127.
        {std::string(127, 'n') + euro, std::string(127, 'n')},
        {std::string(125, 'n') + euro + "zz", std::string(125, 'n') + euro},
    };
    for (const Case& c : cases) {
        ClipboardTerminal t;
        t.feed(iterm("SetUserVar=" + c.name + "=" + base64("v")));
        EXPECT_EQ(variables(*t), std::vector<std::string> {c.kept + "=v"});
    }
    ClipboardTerminal t;
    // The sign starts at byte 1023 and does not fit whole, so the value ends before it.
    t.feed(iterm("SetUserVar=long=" + base64(std::string(1023, 'x') + euro)));
    EXPECT_EQ(t->userVariables[0].valueView(), std::string(1023, 'x'));
}

TEST(ApplicationCommands, UserVariablesNeedTheirCapability)
{
    ClipboardTerminal t;
    t.policy.writeDecision = Halcyrune::CapabilityDecision::deny;
    Halcyrune::Testing::ScriptedPolicy policy;
    policy.set(Halcyrune::Capability::setUserVariable, Halcyrune::CapabilityDecision::deny);
    installClient(*t, &policy);
    t.feed(iterm("SetUserVar=foo=YmFy"));
    // The local policy is destroyed before the terminal, so it has to be taken out while both
    // still exist. The cast picks the installClient overload, which a bare nullptr would leave
    // open.
    installClient(*t, static_cast<Halcyrune::CapabilityPolicy*>(nullptr));
    EXPECT_TRUE(variables(*t).empty());
}

TEST(ApplicationCommands, CursorShapeKeepsBlinkingAndIgnoresOtherShapes)
{
    // Styles use the DECSCUSR numbers, where even ones from 2 up are steady and 0 counts as a
    // blinking block. Shape 1 is the bar, so it turns 0 into 5 and steady 2 into 6; shape 2 turns
    // the steady bar 6 into the steady underline 4. Reading stops at the first non-digit, which is
    // why 1x acts as 1, and an unknown or absent number leaves the style alone.
    struct Case {
        int style;
        const char* command;
        int expected;
    } const cases[] = {
        {0, "CursorShape=1", 5}, {2, "CursorShape=1", 6},  {1, "CursorShape=0", 1}, {6, "CursorShape=2", 4},
        {0, "CursorShape=1x", 5}, {2, "CursorShape=3", 2}, {2, "CursorShape=", 2},  {2, "CursorShape", 2},
    };
    for (const Case& c : cases) {
        ClipboardTerminal t;
        t->cursorStyle = static_cast<std::uint8_t>(c.style);
        t.feed(iterm(c.command));
        EXPECT_EQ(t->cursorStyle, c.expected) << c.command << " over " << c.style;
    }
}

TEST(ApplicationCommands, WindowRequestsReachTheWindow)
{
    // An unrecognised attention word counts as yes. Command names must match in full, so
    // StealFocusNow does nothing, and an empty preset name is still passed on to the window.
    struct Case {
        const char* command;
        EventLog events;
    } const cases[] = {
        {"RequestAttention=once", {"window.attention 0"}},
        {"RequestAttention=no", {"window.attention 2"}},
        {"RequestAttention=yes", {"window.attention 1"}},
        {"RequestAttention=fireworks", {"window.attention 1"}},
        {"RequestAttention=", {"window.attention 1"}},
        {"StealFocus", {"window.stealFocus"}},
        {"StealFocusNow", {}},
        {"SetColors=preset=Solarized", {"window.preset Solarized"}},
        {"SetColors=preset=", {"window.preset "}},
        {"NoSuchCommand=1", {}},
    };
    for (const Case& c : cases) {
        ClipboardTerminal t;
        t.feed(iterm(c.command));
        EXPECT_EQ(t.log, c.events) << c.command;
    }
    ClipboardTerminal t;
    // Presets fall under the colour permission; with it off, the request never reaches the window.
    t->permissions.allowColorOps = false;
    t.feed(iterm("SetColors=preset=Solarized"));
    EXPECT_TRUE(t.log.empty());
}

TEST(ApplicationCommands, MarksDirectoriesHostAndBadge)
{
    ClipboardTerminal t;
    // The mark goes on the row the cursor is in when the command arrives: after "one" and a line
    // break that is row 1. SetMarkX is sent from row 2 and leaves it unmarked.
    t.feed("one\r\n" + iterm("SetMark") + "two\r\n" + iterm("SetMarkX"));
    EXPECT_EQ(Halcyrune::Screen::rowMark(&*t, 0), 0);
    EXPECT_EQ(Halcyrune::Screen::rowMark(&*t, 1), Halcyrune::RowMark::promptStart);
    EXPECT_EQ(Halcyrune::Screen::rowMark(&*t, 2), 0);

    t.feed(iterm("CurrentDir=/home/a") + iterm("RemoteHost=user@far") + iterm("SetBadgeFormat=" + base64("build")));
    EXPECT_EQ(t->paneDirectory.view(), "/home/a");
    EXPECT_EQ(t->remoteHost.view(), "user@far");
    EXPECT_EQ(Halcyrune::badgeText(&*t), "build");
    // Compares the log of the whole test, so it also shows that SetMark recorded nothing before
    // the directory change.
    EXPECT_EQ(t.log, (EventLog {"shell.directory /home/a", "window.invalidate"}));
}

TEST(ApplicationCommands, CopyWritesDecodedTextToTheClipboard)
{
    // Unlike an OSC 52 write, bad base64 here writes nothing instead of an empty text. The limit
    // counts encoded characters: 786432 bytes encode to exactly 1048576 and pass, and two
    // characters more are refused.
    struct Case {
        std::string argument;
        std::vector<std::string> events;
    } const cases[] = {
        {"aGVsbG8=", {"write 0 hello"}},
        {"aGVsbG8", {"write 0 hello"}},
        {"", {"write 0 "}},
        {"aGVs bG8=", {}},
        {"@@@@", {}},
        {base64(std::string(300, 'z')), {"write 0 " + std::string(300, 'z')}},
        {base64(std::string(786432, 'q')), {"write 0 " + std::string(786432, 'q')}},
        {std::string(1048577, 'A'), {}},
        // Valid base64, but over 1,048,576 characters.
        {base64(std::string(786432, 'q')) + "QQ", {}},
    };
    for (const Case& c : cases) {
        ClipboardTerminal t;
        t.feed(iterm("Copy=:" + c.argument));
        // Shows just the start and the size of the argument, since a failing case may be a
        // megabyte long.
        EXPECT_EQ(t.clipboardEvents(), c.events) << c.argument.substr(0, 16) << " (" << c.argument.size() << ")";
    }
    // Only the terminal's own origin copies without a policy, and never against the write policy.
    ClipboardTerminal child;
    child->capabilityOrigin = static_cast<std::uint8_t>(Halcyrune::CapabilityOrigin::childProgram);
    child.feed(iterm("Copy=:aGVsbG8="));
    EXPECT_TRUE(child.clipboardEvents().empty());
    // Keeps the default origin, so the write flag alone must stop the copy.
    ClipboardTerminal denied;
    denied->clipboardPolicy.osc52WriteDenied = true;
    denied.feed(iterm("Copy=:aGVsbG8="));
    EXPECT_TRUE(denied.clipboardEvents().empty());
}

} // namespace
