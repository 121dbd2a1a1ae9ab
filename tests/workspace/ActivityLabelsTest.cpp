/*
 * Builds small stores of program statuses and checks the text shown for them. The label picks one
 * status by urgency and joins its app name, state, progress and title, while the activity text
 * joins title and message. Both are empty for an empty store. The last test checks the filter that
 * removes malformed UTF-8, control characters and invisible characters.
 */
#include <gtest/gtest.h>

#include "ProgramStatusFixture.h"
#include "workspace/ActivityLabels.h"

#include <string>
#include <vector>

using namespace Halcyrune;
using TestSupport::addStatus;
using TestSupport::StatusSpec;
using OSC::BlockedKind;
using OSC::ProgramState;

TEST(ActivityLabels, EmptyStoreGivesNothing)
{
    const OSC::ProgramStatusStore store;
    EXPECT_EQ(App::programActivityLabel(store), "");
    EXPECT_EQ(App::programActivityText(store), "");
}

TEST(ActivityLabels, LabelOfTheMostUrgentStatus)
{
    // A progress of -1 leaves the percentage out, and an empty app name drops the "app: " prefix.
    // A blocked status is worded by its kind. An error outranks idle; between two working
    // statuses, the one added last gives the label.
    struct Case {
        std::vector<StatusSpec> statuses;
        std::string label;
    };
    const Case cases[] = {
        {{{"make", ProgramState::working, BlockedKind::none, 42, "Compiling"}},
         "make: Working 42% \xE2\x80\x94 Compiling"},
        {{{"make", ProgramState::blocked, BlockedKind::permission}}, "make: Approval needed"},
        {{{"make", ProgramState::blocked, BlockedKind::question}}, "make: Waiting for input"},
        {{{"make", ProgramState::blocked, BlockedKind::auth}}, "make: Authentication needed"},
        {{{"", ProgramState::done, BlockedKind::none, 100}}, "Done 100%"},
        {{{"a", ProgramState::idle, BlockedKind::none, -1, "", "", "1"},
          {"b", ProgramState::error, BlockedKind::none, -1, "", "", "2"}},
         "b: Failed"},
        {{{"a", ProgramState::working, BlockedKind::none, -1, "", "", "1"},
          {"b", ProgramState::working, BlockedKind::none, -1, "", "", "2"}},
         "b: Working"},
        // A child status without its own app takes its parent's.
        {{{"cargo", ProgramState::idle, BlockedKind::none, -1, "", "", "build"},
          {"", ProgramState::working, BlockedKind::none, 7, "", "", "build/step"}},
         "cargo: Working 7%"},
    };
    for (const Case& c : cases) {
        OSC::ProgramStatusStore store;
        // Insertion order matters here, both for the tie between equal states and for the parent
        // that precedes its child.
        for (const StatusSpec& spec : c.statuses)
            addStatus(store, spec);
        EXPECT_EQ(App::programActivityLabel(store), c.label);
    }
}

TEST(ActivityLabels, TextJoinsTitleAndMessage)
{
    // The dash appears only when title and message are both non-empty as given. A message of just
    // a zero-width space still counts, so the dash and its trailing space remain after that
    // character is filtered out.
    struct Case {
        StatusSpec status;
        std::string text;
    };
    const Case cases[] = {
        {{"", ProgramState::working, BlockedKind::none, -1, "Build", "step 3"}, "Build \xE2\x80\x94 step 3"},
        {{"", ProgramState::working, BlockedKind::none, -1, "", "step 3"}, "step 3"},
        {{"", ProgramState::working, BlockedKind::none, -1, "Build", ""}, "Build"},
        {{"", ProgramState::working, BlockedKind::none, -1, "a\x1B[1mb", "\xE2\x80\x8B"}, "a[1mb \xE2\x80\x94 "},
    };
    for (const Case& c : cases) {
        OSC::ProgramStatusStore store;
        addStatus(store, c.status);
        EXPECT_EQ(App::programActivityText(store), c.text);
    }
}

TEST(ActivityLabels, VisibleTextDropsBrokenAndInvisibleCharacters)
{
    struct Case {
        std::string in;
        std::string out;
    };
    // Removing ESC leaves the rest of its sequence, so "[31m" stays as plain text. A bad second
    // byte loses the broken sequence and keeps what follows: \xE0\x80 then A gives "A". A lead
    // that needs more bytes than remain takes the rest with it: \xE0 needs three bytes and has
    // two, so that A goes as well.
    const Case cases[] = {
        {"\xE0\x80" "A", "A"},
        {"\xE0" "A", ""},
        {"\xC3", ""},
        {"a\x1B[31mb\xE2\x80\x8B" "c", "a[31mbc"},
        {"caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
        {"\xC0\xAF" "x", "x"},                 // overlong lead bytes go
        {"\xED\xA0\x80" "y", "y"},             // a surrogate breaks at its second byte
        {"\xF4\x90\x80\x80" "z", "z"},         // beyond U+10FFFF
        {"\xC2\x85\xC2\xA0\xC2\xAD\xEF\xBB\xBF", "\xC2\xA0"}, // C1 control, NBSP stays, soft hyphen, BOM
        {"\xF3\xA0\x80\x81t", "t"},            // tag character
        {"\x7F\t\n", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(App::visibleActivityText(c.in), c.out) << c.in;
}
