/*
 * Covers progress reports (OSC 9;4 and 666) and desktop notifications (OSC 9, 777 and 99). Most
 * tests feed whole control strings and compare the event log with the fields kept on the terminal.
 * The assembler for chunked OSC 99 notifications and the rules for displayed texts are also called
 * directly. A shell.notify event reads title, body, identifier and a number that o=unfocused turns
 * to 1, parted by bars.
 */
#include <gtest/gtest.h>

#include "osc/Notifications.h"
#include "osc/OSCString.h"
#include "osc/OSCTerminal.h"

#include "screen/RowViews.h"
#include "text/RowMeta.h"

#include <string>

using namespace Halcyrune;
using Halcyrune::Testing::EventLog;
using Halcyrune::Testing::OSCTerminal;
using Halcyrune::Testing::ScriptedPolicy;

namespace {

// A percentage is read up to the first other character and capped, so 42x gives 42 and 250 gives
// 100. Without one the window hears -1 while the terminal stores 0. The unknown state 7 is passed
// on as 0 and, since nothing was showing, causes no redraw.
TEST(Progress, OSC9Forms)
{
    struct Case {
        const char* body;
        const char* events; // what the window hears, joined by ", "
        int hint;
        int percent;
    } const cases[] = {
        {"9;4;3", "window.progress 3 -1, window.invalidate", 3, 0},
        {"9;4;1;250", "window.progress 1 100, window.invalidate", 1, 100},
        {"9;4;1;42x", "window.progress 1 42, window.invalidate", 1, 42},
        {"9;4;2;", "window.progress 2 -1, window.invalidate", 2, 0},
        {"9;4;7;50", "window.progress 0 -1", -1, -1},
        {"9;4;", "", -1, -1},
        {"9;4;x", "", -1, -1},
    };
    for (const auto& c : cases) {
        OSCTerminal t;
        t.feed(osc(c.body));
        std::string heard;
        for (const std::string& event : t.log)
            heard += (heard.empty() ? "" : ", ") + event;
        EXPECT_EQ(heard, c.events) << c.body;
        EXPECT_EQ(t->progressHint, c.hint) << c.body;
        EXPECT_EQ(t->progressPercent, c.percent) << c.body;
    }
}

TEST(Progress, OnlyChangesAreCounted)
{
    OSCTerminal t;
    t.feed(osc("9;4;1;50"));
    const std::uint32_t generation = t->progressGeneration;
    t.log.clear();
    t.feed(osc("9;4;1;50"));
    EXPECT_EQ(t.log, (EventLog {"window.progress 1 50"})); // heard again, but nothing to redraw
    EXPECT_EQ(t->progressGeneration, generation);
    std::uint8_t state = 0;
    std::uint8_t value = 0;
    getProgress(&*t, &state, &value);
    EXPECT_EQ(state, 1);
    EXPECT_EQ(value, 50);
    // A null terminal reads as state 0, and the value pointer may be null.
    getProgress(nullptr, &state, nullptr);
    EXPECT_EQ(state, 0);

    // The reset clears the progress and counts as a change, so whoever watches the generation
    // notices it.
    t.feed("\x1b" "c");
    EXPECT_EQ(t->progressHint, -1);
    EXPECT_EQ(t->progressState, 0);
    EXPECT_GT(t->progressGeneration, generation);
}

TEST(Progress, OSC666Properties)
{
    OSCTerminal t;
    t.feed(osc("666;vte.progress.value=50", true)); // BEL is not accepted
    EXPECT_TRUE(t.log.empty());
    t.feed(osc("666;vte.progress.value=50"));
    EXPECT_EQ(t.log, (EventLog {"window.progress 1 50", "window.invalidate"}));
    t.log.clear();
    // Only the hint changes here, so the earlier 50 is reported along with it. The query for the
    // value is answered with a bare 666.
    t.feed(osc("666;vte.progress.hint=3;vte.progress.value?"));
    EXPECT_EQ(t.log, (EventLog {"window.progress 3 50", "window.invalidate"}));
    EXPECT_EQ(t.replies(), "\x1b]666\x1b\\");
    t.log.clear();
    // Naming a prefix that ends in a dot resets everything below it.
    t.feed(osc("666;vte."));
    EXPECT_EQ(t.log, (EventLog {"window.progress 0 -1", "window.invalidate"}));
    EXPECT_EQ(t->progressHint, -1);

    // Unlike OSC 9;4, a value with trailing characters or out of range is ignored, not cut or
    // capped: 7x and -5 leave -1. A name without = resets its property, so the second item undoes
    // the 9.
    struct Case {
        const char* items;
        int hint;
        int percent;
    } const cases[] = {
        {"vte.progress.value=-5", -1, -1}, {"vte.progress.value=100", -1, 100}, {"vte.progress.value=7x", -1, -1},
        {"vte.progress.hint=5", -1, -1},   {"vte.progress.hint=4", 4, -1},      {"vte.progress.value!", -1, -1},
        {"vte.progress.value=9;vte.progress.value", -1, -1},
    };
    for (const auto& c : cases) {
        OSCTerminal u;
        u.feed(osc(std::string("666;") + c.items));
        EXPECT_EQ(u->progressHint, c.hint) << c.items;
        EXPECT_EQ(u->progressPercent, c.percent) << c.items;
    }
}

// OSC 9 text becomes the body with an empty title, and a bare 9;4 is still text because no
// semicolon follows the 4. For OSC 777 the title ends at the first semicolon and the body keeps
// the later ones, as in body;more. Other 777 commands go to the fallback client.
TEST(Notifications, OSC9And777)
{
    struct Case {
        const char* body;
        const char* event; // empty: nothing
    } const cases[] = {
        {"9;hello", "shell.notify |hello||0"},
        {"9;4", "shell.notify |4||0"},
        {"9;9", ""},
        {"9;", ""},
        {"777;notify;Build;done", "shell.notify Build|done||0"},
        {"777;notify;Build", "shell.notify Build|||0"},
        {"777;notify;;body;more", "shell.notify |body;more||0"},
        {"777;notify;", ""},
        {"777;preexec", "fallback 777 preexec"},
    };
    for (const auto& c : cases) {
        OSCTerminal t;
        t.feed(osc(c.body));
        const EventLog expected = *c.event ? EventLog {c.event} : EventLog {};
        EXPECT_EQ(t.log, expected) << c.body;
    }
}

TEST(Notifications, OSC9DirectoryAndPromptForms)
{
    OSCTerminal t;
    // A surrounding pair of quotes is removed, but a lone quote is kept as the path itself.
    t.feed(osc("9;9;\"/home/a b\""));
    EXPECT_EQ(t->paneDirectory.view(), "/home/a b");
    EXPECT_EQ(t.log, (EventLog {"shell.directory /home/a b"}));
    t.feed(osc("9;9;\""));
    EXPECT_EQ(t->paneDirectory.view(), "\"");

    // The line feed moves the cursor to row 1 first, so the mark cannot be mistaken for a default
    // of 0.
    t.feed("\r\n" + osc("9;12"));
    EXPECT_TRUE(t->promptSeen);
    EXPECT_EQ(t->promptMarkRow, 1);
    EXPECT_EQ(Screen::rowMark(&*t, 1), RowMark::promptStart);
}

TEST(Notifications, AttentionIsKeptUntilSeen)
{
    OSCTerminal t;
    // The count is compared with its starting value: it rises once for the notification and once
    // more when that is marked as seen. Marking again returns false and leaves it alone.
    const std::int32_t count = t->bellCount;
    t.feed(osc("777;notify;Title;Body"));
    UnseenAttention attention = unseenAttention(&*t);
    EXPECT_TRUE(attention.notificationAttention);
    EXPECT_EQ(attention.attentionTitle, "Title");
    EXPECT_EQ(attention.attentionBody, "Body");
    EXPECT_EQ(t->bellCount, count + 1);

    t.feed("\x1b" "c"); // a reset keeps what the user has not seen
    EXPECT_TRUE(unseenAttention(&*t).notificationAttention);
    EXPECT_EQ(unseenAttention(&*t).attentionTitle, "Title");

    EXPECT_TRUE(markAttentionSeen(*t));
    EXPECT_EQ(t->bellCount, count + 2);
    attention = unseenAttention(&*t);
    EXPECT_FALSE(attention.notificationAttention);
    EXPECT_TRUE(attention.attentionTitle.empty());
    EXPECT_FALSE(markAttentionSeen(*t));
    EXPECT_EQ(t->bellCount, count + 2);
    EXPECT_FALSE(unseenAttention(nullptr).bellPending);
}

// A limit of 255 bytes would fall inside the 128th two-byte character, so 127 characters, 254
// bytes, remain. The stored title and the one the shell hears are cut alike.
TEST(Notifications, LongTextsAreCutAtACharacterBoundary)
{
    OSCTerminal t;
    std::string title;
    for (int i = 0; i < 150; ++i)
        title += "\xC3\xA9"; // 300 bytes of two-byte characters
    t.feed(osc("777;notify;" + title + ";b"));
    EXPECT_EQ(t->attentionTitle.size(), 254u);
    ASSERT_EQ(t.log.size(), 1u);
    EXPECT_EQ(t.log[0], "shell.notify " + title.substr(0, 254) + "|b||0");
}

TEST(Notifications, RefusedNotificationsLeaveNoTrace)
{
    OSCTerminal t;
    ScriptedPolicy policy;
    // An undecided answer is enough to hold a notification back, for OSC 9 and OSC 99 alike.
    policy.set(Capability::postNotification, CapabilityDecision::ask);
    installClient(*t, &policy);
    t.feed(osc("9;hello") + osc("99;;text"));
    EXPECT_TRUE(t.log.empty());
    EXPECT_FALSE(t->notificationAttention);
    installClient(*t, static_cast<CapabilityPolicy*>(nullptr));
}

TEST(KittyNotifications, ChunksAssembleIntoOneNotification)
{
    OSCTerminal t;
    // d=0 says that more chunks follow, so nothing is shown yet. The next chunk with the same
    // identifier has no d=0 and completes the notification.
    t.feed(osc("99;i=a1:d=0;Title"));
    EXPECT_TRUE(t.log.empty());
    t.feed(osc("99;i=a1:p=body:o=unfocused;Body"));
    EXPECT_EQ(t.log, (EventLog {"shell.notify Title|Body|a1|1"}));

    t.log.clear();
    t.feed(osc("99;e=1;SGVsbG8=")); // base64, done at once
    EXPECT_EQ(t.log, (EventLog {"shell.notify Hello|||0"}));

    t.log.clear();
    t.feed(osc("99;i=c:d=0;x") + osc("99;i=c:p=close;") + osc("99;i=c;"));
    EXPECT_TRUE(t.log.empty()); // closed: the last chunk starts afresh and has nothing
}

TEST(KittyNotifications, AChunkThirtyOneSecondsLaterStartsAfresh)
{
    OSCTerminal t;
    t.feed(osc("99;i=n:d=0;Old title"));
    // At 60 ticks a second this is 31 seconds, just past the 30 an open entry is kept. The old
    // title is lost and only the body is shown.
    t.clock.ticks += 31 * 60;
    t.feed(osc("99;i=n:p=body;Body"));
    EXPECT_EQ(t.log, (EventLog {"shell.notify |Body|n|0"}));
}

// The exclamation mark is dropped from the identifier before it is echoed. The reply ends with ST
// even though this query ended with BEL.
TEST(KittyNotifications, QueryIsAnswered)
{
    OSCTerminal t;
    t.feed(osc("99;i=q!1:p=?;", true));
    EXPECT_EQ(t.replies(), "\x1b]99;i=q1:p=?;p=title,body:o=always,unfocused,invisible\x1b\\");
    EXPECT_TRUE(t.log.empty());
}

TEST(KittyNotifications, AssemblerLimits)
{
    OSC::KittyNotificationAssembler assembler;
    // An open entry older than 30 seconds is forgotten.
    EXPECT_FALSE(assembler.accept("i=x:d=0;old", Ticks {100}));
    auto done = assembler.accept("i=x:p=body;new", Ticks {100 + 31 * 60});
    ASSERT_TRUE(done);
    EXPECT_EQ(done->title, "");
    EXPECT_EQ(done->body, "new");

    // Titles keep 255 bytes; further chunks add nothing.
    EXPECT_FALSE(assembler.accept("i=t:d=0;" + std::string(300, 'a'), std::nullopt));
    EXPECT_FALSE(assembler.accept("i=t:d=0;more", std::nullopt));
    // A final chunk may be empty: it only closes the entry and hands over what was collected.
    done = assembler.accept("i=t;", std::nullopt);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->title, std::string(255, 'a'));

    // Four entries at most: the oldest goes.
    for (const char* id : {"1", "2", "3", "4", "5"})
        EXPECT_FALSE(assembler.accept(std::string("i=") + id + ":d=0;t" + id, std::nullopt));
    // Five were opened, so 1 has been dropped. Its last chunk finds nothing to show, and asking
    // for it does not push out 2, which still completes with its title.
    EXPECT_EQ(assembler.count, 4u);
    done = assembler.accept("i=1;", std::nullopt);
    EXPECT_FALSE(done);
    done = assembler.accept("i=2;", std::nullopt);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->title, "t2");

    // Identifiers keep at most 32 of their characters.
    done = assembler.accept("i=" + std::string(40, 'k') + ";x", std::nullopt);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->identifier, std::string(32, 'k'));
}

// An empty title is replaced by the body, and a body that repeats the title is dropped. That
// comparison ignores case and one closing full stop, so Done. matches done but Wait.. does not
// match wait. Runs of white space shrink to one space, and a trailing dash is trimmed from a title
// unless, as with the two colons, nothing else would be left.
TEST(NotificationDisplay, TitlesAndBodiesAreResolved)
{
    struct Case {
        const char* title;
        const char* body;
        const char* shownTitle;
        const char* shownBody;
    } const cases[] = {
        {"Done.", "done", "Done.", ""},
        {"", "x", "x", ""},
        {"Build \xE2\x80\x94 ", "ok", "Build", "ok"},
        {"::", "b", "::", "b"},
        {"Wait..", "wait", "Wait..", "wait"},
        {"  a\n\tb  ", "A B.", "a b", ""},
        {"", "", "", ""},
    };
    for (const auto& c : cases) {
        const OSC::ResolvedNotification shown = OSC::resolveNotificationDisplay(c.title, c.body);
        EXPECT_EQ(shown.title, c.shownTitle) << c.title << "|" << c.body;
        EXPECT_EQ(shown.body, c.shownBody) << c.title << "|" << c.body;
        EXPECT_EQ(shown.hasTitle, *c.shownTitle != '\0');
    }
    // 200 characters are cut to 119 plus an ellipsis, 120 in all.
    const OSC::ResolvedNotification longOne = OSC::resolveNotificationDisplay(std::string(200, 'w'), "");
    EXPECT_EQ(longOne.title, std::string(119, 'w') + "\xE2\x80\xA6");
}

} // namespace
