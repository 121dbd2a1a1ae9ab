/*
 * Exercises program statuses (OSC 7501) and context records (OSC 3008) at two levels. Most store
 * tests hand bare payloads to applyProgramStatus or applyContext, where the boolean result shows
 * whether the command was accepted, and then inspect the store. The terminal tests feed whole
 * escape sequences and compare the generation counters with a value taken beforehand, since a
 * command that changes nothing must not advance them. Within a test the steps share one store or
 * terminal, so later expectations depend on the order of the earlier commands.
 */
#include <gtest/gtest.h>

#include "osc/OSCString.h"
#include "osc/OSCTerminal.h"
#include "osc/ProgramStatus.h"

#include <string>

using namespace Halcyrune;
using Halcyrune::Testing::OSCTerminal;
using OSC::ProgramState;

namespace {

// Joins the ids in stored order, with "-" for the empty id, so one string comparison checks both
// which statuses remain and how they are ordered. An empty store gives an empty string.
std::string ids(const OSC::ProgramStatusStore& store)
{
    std::string text;
    for (const OSC::ProgramStatus& status : store.statuses)
    {
        if (!text.empty())
            text += ' ';
        text.append(status.id.empty() ? std::string_view("-") : status.id.view());
    }
    return text;
}

// Returns a pointer into the store, so look a status up again after a command that changes the
// store. Passing "" finds the status that was sent without an id. Absence gives null, and several
// callers dereference the result at once, relying on an earlier ASSERT that the status was stored.
const OSC::ProgramStatus* find(const OSC::ProgramStatusStore& store, std::string_view id)
{
    for (const OSC::ProgramStatus& status : store.statuses)
        if (status.id.view() == id)
            return &status;
    return nullptr;
}

// A query ended by ST is answered with ST and one ended by BEL with BEL; the second argument of
// osc() selects BEL. The second comparison sees just the second reply, so replies() does not
// accumulate.
TEST(ProgramStatus, QueryIsAnsweredWithItsTerminator)
{
    OSCTerminal t;
    t.feed(osc("7501;?"));
    EXPECT_EQ(t.replies(), "\x1b]7501;?\x1b\\");
    t.feed(osc("7501;?", true));
    EXPECT_EQ(t.replies(), "\x1b]7501;?\x07");
}

// Bad input has two outcomes. Some fields are skipped and the status is still stored, as with
// progress 101, a title that is not base64, or the unknown key "Key". Other input refuses the
// whole command: a missing or unknown state, a bad id, control characters in decoded text, or a
// key of twenty characters. Progress survives for working and blocked but is dropped for idle.
TEST(ProgramStatus, FieldsAreParsedAndChecked)
{
    // A progress of -1 means that none was given. The state, progress and title columns are
    // compared only when stored is true.
    struct Case {
        const char* payload;
        bool stored;
        ProgramState state;
        int progress;
        const char* title;
    } const cases[] = {
        {"state=working:progress=42", true, ProgramState::working, 42, ""},
        {"state=working:progress=101", true, ProgramState::working, -1, ""},
        {"state=idle:progress=42", true, ProgramState::idle, -1, ""},
        {" state = blocked : kind=auth : progress=7 ", true, ProgramState::blocked, 7, ""},
        {"state=done:title=QnVpbGQ=", true, ProgramState::done, -1, "Build"},
        {"title=QnVpbGQ=", false, ProgramState::none, -1, ""},                     // no state
        {"state=sleeping", false, ProgramState::none, -1, ""},
        {"state=done:title=", true, ProgramState::done, -1, ""},                   // empty title decodes empty
        {"state=done:title=!!!!", true, ProgramState::done, -1, ""},               // skipped: not a value
        {"state=done:title=AAo=", false, ProgramState::none, -1, ""},              // NUL and LF: not printable
        {"state=done:msg=YQpi", false, ProgramState::none, -1, ""},                // a line feed in the message
        {"state=done:id=", false, ProgramState::none, -1, ""},
        {"state=done:id=a/", false, ProgramState::none, -1, ""},
        {"state=done:id=a/b/c/d/e/f/g/h/i", false, ProgramState::none, -1, ""},
        {"state=done:averyveryverylongkey=1", false, ProgramState::none, -1, ""},
        {"state=done:Key=1", true, ProgramState::done, -1, ""},
        {"", false, ProgramState::none, -1, ""},
    };
    for (const auto& c : cases) {
        // A new store for each case, so a status left by an earlier payload cannot hide a refusal.
        OSC::ProgramStatusStore store;
        EXPECT_EQ(OSC::applyProgramStatus(store, c.payload), c.stored) << c.payload;
        if (!c.stored) {
            // A refused command must leave no partly filled status behind.
            EXPECT_TRUE(store.statuses.empty()) << c.payload;
            continue;
        }
        // This has to be an ASSERT, because the checks below index statuses[0].
        ASSERT_EQ(store.statuses.size(), 1u) << c.payload;
        EXPECT_EQ(store.statuses[0].state, c.state) << c.payload;
        EXPECT_EQ(store.statuses[0].progress, c.progress) << c.payload;
        EXPECT_EQ(store.statuses[0].title.view(), c.title) << c.payload;
        // Parser and validator must agree: a status that was just accepted also has to pass the
        // separate validity check.
        EXPECT_TRUE(OSC::validProgramStatus(store.statuses[0])) << c.payload;
    }
}

// The limit applies to the decoded bytes, not to the base64 text: 192 bytes are accepted and 193
// refuse the command.
TEST(ProgramStatus, TitleOfHundredNinetyThreeBytesRefusesTheCommand)
{
    const auto encoded = [](std::size_t bytes) {
        // Base64 of that many "a" bytes.
        static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        const std::string raw(bytes, 'a');
        std::string out;
        for (std::size_t i = 0; i < raw.size(); i += 3) {
            // Packs up to three bytes into 24 bits, with zero for a missing byte, and reads them
            // back as four six-bit indexes. The 193rd "a" stands alone in its group: 0x610000
            // gives the indexes 24 and 16, so the group becomes "YQ==".
            const std::uint32_t n = (std::uint8_t(raw[i]) << 16) | (i + 1 < raw.size() ? std::uint8_t(raw[i + 1]) << 8 : 0)
                | (i + 2 < raw.size() ? std::uint8_t(raw[i + 2]) : 0);
            out += alphabet[(n >> 18) & 63];
            out += alphabet[(n >> 12) & 63];
            out += i + 1 < raw.size() ? alphabet[(n >> 6) & 63] : '=';
            out += i + 2 < raw.size() ? alphabet[n & 63] : '=';
        }
        return out;
    };
    OSC::ProgramStatusStore store;
    EXPECT_TRUE(OSC::applyProgramStatus(store, "state=done:title=" + encoded(192)));
    // The distinct id shows that the status is refused as a whole. Had just the title been
    // dropped, the store would read "- x".
    EXPECT_FALSE(OSC::applyProgramStatus(store, "id=x:state=done:title=" + encoded(193)));
    EXPECT_EQ(ids(store), "-");
}

// Ids are compared by path segment, so clearing "a" takes "a/b" with it but leaves "ab", which
// merely begins with the same letter.
TEST(ProgramStatus, ClearRemovesAnIdAndEverythingBelowIt)
{
    OSC::ProgramStatusStore store;
    for (const char* id : {"a", "a/b", "ab", "c"})
        ASSERT_TRUE(OSC::applyProgramStatus(store, std::string("id=") + id + ":state=working"));
    // Clearing an id that is not stored changes nothing and therefore returns false.
    EXPECT_FALSE(OSC::applyProgramStatus(store, "id=zz:state=clear"));
    EXPECT_TRUE(OSC::applyProgramStatus(store, "id=a/b:state=clear"));
    EXPECT_EQ(ids(store), "a ab c");
    // Put back so that clearing the parent "a" has a nested status to remove.
    ASSERT_TRUE(OSC::applyProgramStatus(store, "id=a/b:state=working"));
    EXPECT_TRUE(OSC::applyProgramStatus(store, "id=a:state=clear"));
    EXPECT_EQ(ids(store), "ab c");
    // Without an id the clear covers the whole store, including statuses that were set with an id.
    EXPECT_TRUE(OSC::applyProgramStatus(store, "state=clear"));
    EXPECT_TRUE(store.statuses.empty());
}

// The 257th status pushes out the oldest, s0, which leaves s1 in front. Setting s1 again replaces
// its entry and moves it to the back, so the size stays at 256.
TEST(ProgramStatus, StoreKeepsOnePerIdNewestLastAndAtMost256)
{
    OSC::ProgramStatusStore store;
    for (int i = 0; i < 257; ++i)
        ASSERT_TRUE(OSC::applyProgramStatus(store, "id=s" + std::to_string(i) + ":state=idle"));
    ASSERT_EQ(store.statuses.size(), 256u);
    EXPECT_EQ(store.statuses[0].id.view(), "s1");
    ASSERT_TRUE(OSC::applyProgramStatus(store, "id=s1:state=error"));
    EXPECT_EQ(store.statuses.size(), 256u);
    EXPECT_EQ(store.statuses.back().id.view(), "s1");
    // The error outranks the 255 idle statuses. The addresses are compared, so primary() must
    // point into the store and not at a copy.
    EXPECT_EQ(store.primary(), &store.statuses.back());
}

TEST(ProgramStatus, PrimaryAndEffectiveApp)
{
    OSC::ProgramStatusStore store;
    // The order matters: x/y is set after a, and both are blocked, which decides the primary
    // status at the end.
    for (const char* payload : {"state=working:app=shell", "id=a:state=blocked:app=tool", "id=a/b:state=done",
                                "id=a/b/c:state=working", "id=x/y:state=blocked", "id=q:state=idle:app=bad!"})
        ASSERT_TRUE(OSC::applyProgramStatus(store, payload)) << payload;
    // The search goes outward by path: a/b/c and a/b have no app, so the one of a is used.
    EXPECT_EQ(store.effectiveApp(*find(store, "a/b/c")), "tool");
    // No status "x" exists, so the search ends at the status with the empty id and its app
    // "shell".
    EXPECT_EQ(store.effectiveApp(*find(store, "x/y")), "shell");
    EXPECT_EQ(store.effectiveApp(*find(store, "")), "shell");
    ASSERT_NE(find(store, "q"), nullptr); // "bad!" is no value at all: the field was skipped
    EXPECT_TRUE(find(store, "q")->app.empty());
    // Now a/b has an app of its own and is nearer to a/b/c than a is. The update also moves a/b to
    // the back, but a done status does not outrank the blocked ones.
    ASSERT_TRUE(OSC::applyProgramStatus(store, "id=a/b:state=done:app=own"));
    EXPECT_EQ(store.effectiveApp(*find(store, "a/b/c")), "own");
    // Two blocked statuses: the one set last.
    EXPECT_EQ(store.primary()->id.view(), "x/y");
}

// One view is changed step by step, so a field keeps its value until it is set again. A progress
// of 50 is valid, 101 is out of range, and -1 means none.
TEST(ProgramStatus, ValidityOfViews)
{
    OSC::ProgramStatusView view {"a/b", "app", "title", "message", ProgramState::working, OSC::BlockedKind::none, 50};
    EXPECT_TRUE(OSC::validProgramStatus(view));
    view.progress = 101;
    EXPECT_FALSE(OSC::validProgramStatus(view));
    view.progress = -1;
    view.blockedKind = OSC::BlockedKind::auth; // only while blocked
    EXPECT_FALSE(OSC::validProgramStatus(view));
    view.state = ProgramState::blocked;
    EXPECT_TRUE(OSC::validProgramStatus(view));
    view.title = "a\nb";
    EXPECT_FALSE(OSC::validProgramStatus(view));
    // The title is made valid again first, so that the refusal below can come only from the empty
    // segment in the id.
    view.title = "";
    view.id = "a//b";
    EXPECT_FALSE(OSC::validProgramStatus(view));
}

TEST(ProgramStatus, TerminalCountsChangesAndPromptsEndActivity)
{
    OSCTerminal t;
    // Serves as the baseline for statusGeneration too, so both counters must start equal in a new
    // terminal.
    const std::uint32_t before = t->activityGeneration;
    t.feed(osc("7501;id=build:state=working") + osc("7501;id=ask:state=blocked") + osc("7501;id=ok:state=done"));
    EXPECT_EQ(t->activityGeneration, before + 3);
    EXPECT_EQ(t->statusGeneration, before + 3);
    t.feed(osc("7501;state=bogus"));
    EXPECT_EQ(t->activityGeneration, before + 3);

    t.feed(osc("7501;" + std::string(4100, 'x'))); // too long to look at
    EXPECT_EQ(t->activityGeneration, before + 3);

    // A prompt start drops the working and blocked statuses but keeps the done one. The two
    // removals count as a single change.
    t.feed("\x1b]133;A\x1b\\");
    EXPECT_EQ(ids(t->programStatuses), "ok");
    EXPECT_EQ(t->activityGeneration, before + 4);

    // ESC c is a full reset. The literal is split because "c" is a hex digit and would otherwise
    // be read as part of the \x1b escape.
    t.feed("\x1b" "c");
    EXPECT_TRUE(t->programStatuses.statuses.empty());
    EXPECT_EQ(t->activityGeneration, before + 5);
}

// Gives an empty string for a field whose value was refused, which is how the tests below
// recognise dropped values.
std::string field(const OSC::Context& context, OSC::ContextField which)
{
    return std::string(context.field(which).view());
}

// Ending "outer" closes "mid" and "inner" as well, yet lastEnded holds the named context and the
// activity counter moves once for the whole group.
TEST(ContextRecords, EndingAnOuterContextEndsTheNestedOnes)
{
    OSCTerminal t;
    t.feed(osc("3008;start=outer;type=shell;user=ann;hostname=box;pid=42;exit=success"));
    t.feed(osc("3008;start=mid;type=container") + osc("3008;start=inner;type=command"));
    ASSERT_EQ(t->contexts.open.size(), 3u);
    const std::uint32_t before = t->activityGeneration;
    // The end record adds exit, status and signal to what the start record stored.
    t.feed(osc("3008;end=outer;exit=failure;status=3;signal=SIGTERM;user=bob"));
    EXPECT_TRUE(t->contexts.open.empty());
    ASSERT_TRUE(t->contexts.lastEnded.has_value());
    // Refers into the terminal, so it is read before more input is fed.
    const OSC::Context& ended = *t->contexts.lastEnded;
    EXPECT_EQ(ended.id.view(), "outer");
    EXPECT_EQ(field(ended, OSC::ContextField::type), "shell");
    EXPECT_EQ(field(ended, OSC::ContextField::user), "ann"); // an end record cannot change it
    EXPECT_EQ(field(ended, OSC::ContextField::pid), "42");
    EXPECT_EQ(field(ended, OSC::ContextField::exit), "failure");
    EXPECT_EQ(field(ended, OSC::ContextField::status), "3");
    EXPECT_EQ(field(ended, OSC::ContextField::signal), "SIGTERM");
    EXPECT_EQ(t->activityGeneration, before + 1);

    t.feed("\x1b" "c"); // contexts outlive a reset
    EXPECT_TRUE(t->contexts.lastEnded.has_value());
}

// A bad value drops its own field while the context still opens. The pid is 2^64, one more than
// fits in 64 bits, whereas pidfdid is the largest value that fits. The escape \x3b lets an id hold
// the semicolon that otherwise separates fields.
TEST(ContextRecords, ValuesFollowTheirRules)
{
    OSC::ContextState state;
    ASSERT_TRUE(OSC::applyContext(state, "start=a\\x3bb;type=planet;machineid=0123456789abcdef0123456789ABCDEF;"
                                         "bootid=123;pid=18446744073709551616;pidfdid=18446744073709551615;"
                                         "cwd=/x\\x5cy;comm=;cmdline=;status=1"));
    ASSERT_EQ(state.open.size(), 1u);
    const OSC::Context& context = state.open[0];
    EXPECT_EQ(context.id.view(), "a;b");
    EXPECT_EQ(field(context, OSC::ContextField::type), "");
    EXPECT_EQ(field(context, OSC::ContextField::machineid), "0123456789abcdef0123456789ABCDEF");
    EXPECT_EQ(field(context, OSC::ContextField::bootid), "");
    EXPECT_EQ(field(context, OSC::ContextField::pid), "");
    EXPECT_EQ(field(context, OSC::ContextField::pidfdid), "18446744073709551615");
    EXPECT_EQ(field(context, OSC::ContextField::cwd), "/x\\y");
    EXPECT_EQ(field(context, OSC::ContextField::status), ""); // end records only

    // Here the whole record is refused. The escape \x41 stands for an ordinary letter and is not
    // accepted, although \x3b was accepted above.
    for (const char* refused : {"start=a\\x41", "start=", "begin=x", "end=unknown", "start=\x01"})
        EXPECT_FALSE(OSC::applyContext(state, refused)) << refused;
    EXPECT_FALSE(OSC::applyContext(state, "start=" + std::string(65, 'i')));
    EXPECT_EQ(state.open.size(), 1u);
}

TEST(ContextRecords, SixtyFourOpenAtMostButRestartsStillWork)
{
    OSC::ContextState state;
    for (int i = 0; i < 64; ++i)
        ASSERT_TRUE(OSC::applyContext(state, "start=c" + std::to_string(i)));
    // A full list refuses a new context instead of dropping the oldest, unlike the program status
    // store.
    EXPECT_FALSE(OSC::applyContext(state, "start=new"));
    // The id is already open, so the restart reuses its place and needs no free one.
    EXPECT_TRUE(OSC::applyContext(state, "start=c63;user=again"));
    ASSERT_EQ(state.open.size(), 64u);
    EXPECT_EQ(field(state.open[63], OSC::ContextField::user), "again");
}

} // namespace
