/*
 * Checks the path from typed keys to what they trigger. Key specifications become chords, action
 * strings become a kind with its payload or name, and a binding table joins the two for a resolver
 * that is fed one chord at a time and remembers an unfinished sequence. Compose sequences run
 * through an engine of their own, which takes keys after being started and stops by itself once it
 * composes or fails. Palette keys are classified without state. Most tests walk a table of cases,
 * and a refused input appears there as an empty, none or zero expectation.
 */
#include <gtest/gtest.h>

#include "runtime/Compose.h"
#include "runtime/KeyBindings.h"
#include "runtime/ModifierBits.h"
#include "runtime/PaletteKeys.h"

#include <string>
#include <vector>

using namespace Halcyrune;
using Input::ActionKind;
using Input::ChordResult;
using Input::KeyChord;

TEST(KeyBindings, SpecificationsParseIntoChords)
{
    struct Case {
        const char* keys;
        // An empty list does double duty: parsing must return false and must also leave the output
        // empty.
        std::vector<KeyChord> chords; // empty: refused
    };
    // The plus sign is both separator and key, so "ctrl++" is control with '+', while "ctrl++a" is
    // refused. Function keys are numbered in a row: F5 is 57368 and F35 is 57368 + 30 = 57398; F0,
    // F36 and a leading zero fall outside. Several modifier words may fold into the same bit, as
    // the three in "win+option+meta+Return" give just two. One bad chord refuses the whole
    // sequence, even after a good one.
    const Case cases[] = {
        {"ctrl+shift+t", {{'t', control | shift}}},
        {"Control+Shift+T", {{'t', control | shift}}},
        {"ctrl+a n", {{'a', control}, {'n', 0}}},
        {"  ctrl+a \t n ", {{'a', control}, {'n', 0}}},
        {"ctrl++", {{'+', control}}},
        {"+", {{'+', 0}}},
        {"F5", {{57368, 0}}},
        {"f35", {{57398, 0}}},
        {"opt+cmd+PageUp", {{57354, alt | super}}},
        {"win+option+meta+Return", {{13, alt | super}}},
        {"shift+space", {{32, shift}}},
        {"esc", {{27, 0}}},
        {"ctrl+alt+", {}},
        {"F0", {}},
        {"F36", {}},
        {"F05", {}},
        {"hyper+a", {}},
        {"ctrl+ab", {}},
        {"ctrl++a", {}},
        {"ctrl+a bogus+b", {}},
        {"", {}},
    };
    for (const Case& c : cases) {
        // Starts with a leftover chord, so a parse that fails without clearing its output, or
        // appends to it, is caught.
        std::vector<KeyChord> chords = {{1, 1}};
        EXPECT_EQ(Input::parseKeySpec(c.keys, chords), !c.chords.empty()) << c.keys;
        EXPECT_EQ(chords, c.chords) << c.keys;
    }
}

TEST(KeyBindings, ActionsAndSendPayloads)
{
    struct Case {
        const char* action;
        ActionKind kind;
        std::string payload;
        std::string name;
    };
    // Plain names match in any letter case. In a send payload "\x" needs two hex digits or the
    // whole action is refused, an unknown escape such as "\q" yields the bare letter, and a lone
    // backslash at the end stays. The explicit length 7 keeps the bytes after the embedded NUL,
    // which a plain C string would cut off.
    const Case cases[] = {
        {"Copy", ActionKind::copy, "", ""},
        {"prev_tab", ActionKind::previousTab, "", ""},
        {"TOGGLE_BEAM", ActionKind::toggleBeam, "", ""},
        {"zoom_pane", ActionKind::zoomPane, "", ""},
        {"Host_Sessions", ActionKind::hostSessions, "", ""},
        {"send:\\e[A", ActionKind::send, "\x1b[A", ""},
        {"send:\\x1b\\x7F\\0\\n\\r\\t\\\\", ActionKind::send, std::string("\x1b\x7f\0\n\r\t\\", 7), ""},
        {"send:\\q", ActionKind::send, "q", ""},
        {"send:a\\", ActionKind::send, "a\\", ""},
        {"send:\\x1", ActionKind::none, "", ""},
        {"send:\\xg0", ActionKind::none, "", ""},
        {"send:", ActionKind::none, "", ""},
        {"macro:deploy", ActionKind::macro, "", "deploy"},
        {"macro:", ActionKind::none, "", ""},
        {"command:Split Right", ActionKind::command, "", "Split Right"},
        {"command:", ActionKind::none, "", ""},
        {"", ActionKind::none, "", ""},
        {"launch_rockets", ActionKind::none, "", ""},
    };
    for (const Case& c : cases) {
        const Input::BindingAction action = Input::parseAction(c.action);
        EXPECT_EQ(action.kind, c.kind) << c.action;
        EXPECT_EQ(action.payload, c.payload) << c.action;
        EXPECT_EQ(action.name, c.name) << c.action;
    }

    const auto catalog = Input::namedActionCatalog();
    ASSERT_EQ(catalog.size(), 22u);
    EXPECT_EQ(catalog[0].name, "copy");
    EXPECT_EQ(catalog[12].title, "Previous Tab");
    // Ties the catalog to the parser: a listed name that parses to another kind, or to none, fails
    // here.
    for (const Input::NamedAction& named : catalog)
        EXPECT_EQ(Input::parseAction(named.name).kind, named.kind) << named.name;
}

TEST(KeyBindings, ATableRefusesWhatDoesNotParse)
{
    Input::BindingTable table;
    EXPECT_TRUE(table.add("ctrl+shift+c", "copy"));
    EXPECT_FALSE(table.add("ctrl+shift+", "copy"));
    EXPECT_FALSE(table.add("ctrl+v", "send:\\x"));
    EXPECT_FALSE(table.add("ctrl+v", "nothing"));
    // A refused add must leave nothing behind, whether the keys or the action failed to parse.
    ASSERT_EQ(table.bindings.size(), 1u);
}

TEST(KeyBindings, ChordsResolveSinglyAndInSequences)
{
    // Shared by the blocks below, so feed has to overwrite what an earlier call left in it.
    Input::BindingAction action;
    {
        Input::BindingTable table;
        ASSERT_TRUE(table.add("ctrl+a", "copy"));
        ASSERT_TRUE(table.add("ctrl+a n", "new_tab"));
        // The resolver works through a pointer to the table, which therefore has to outlive it.
        Input::ChordResolver resolver {&table};
        // A complete binding wins over waiting for a longer one.
        EXPECT_EQ(resolver.feed({'a', control}, action), ChordResult::complete);
        EXPECT_EQ(action.kind, ActionKind::copy);
        EXPECT_TRUE(resolver.pending.empty());
    }
    {
        Input::BindingTable table;
        ASSERT_TRUE(table.add("ctrl+a n", "new_tab"));
        ASSERT_TRUE(table.add("x", "paste"));
        Input::ChordResolver resolver {&table};
        EXPECT_EQ(resolver.feed({'a', control}, action), ChordResult::pending);
        EXPECT_EQ(resolver.feed({'n', 0}, action), ChordResult::complete);
        EXPECT_EQ(action.kind, ActionKind::newTab);

        // A chord that breaks a sequence is tried afresh.
        EXPECT_EQ(resolver.feed({'a', control}, action), ChordResult::pending);
        // Neither "ctrl+a q" nor "q" alone is bound, so the sequence is dropped and the action is
        // reset to none.
        EXPECT_EQ(resolver.feed({'q', 0}, action), ChordResult::noBinding);
        EXPECT_EQ(action.kind, ActionKind::none);
        EXPECT_EQ(resolver.feed({'a', control}, action), ChordResult::pending);
        // "ctrl+a x" is not bound, but the retry of x by itself finds "paste".
        EXPECT_EQ(resolver.feed({'x', 0}, action), ChordResult::complete);
        EXPECT_EQ(action.kind, ActionKind::paste);
        EXPECT_TRUE(resolver.pending.empty());
    }
    {
        Input::BindingTable table;
        ASSERT_TRUE(table.add("ctrl+a b c", "clear"));
        ASSERT_TRUE(table.add("ctrl+t", "new_tab"));
        ASSERT_TRUE(table.add("ctrl+t", "new_window"));
        Input::ChordResolver resolver {&table};
        // The later binding of the same chord overrides.
        EXPECT_EQ(resolver.feed({'t', control}, action), ChordResult::complete);
        EXPECT_EQ(action.kind, ActionKind::newWindow);
        EXPECT_EQ(resolver.feed({'a', control}, action), ChordResult::pending);
        EXPECT_EQ(resolver.feed({'b', 0}, action), ChordResult::pending);
        EXPECT_EQ(resolver.feed({'c', 0}, action), ChordResult::complete);
        EXPECT_EQ(action.kind, ActionKind::clear);
    }
}

// By default an ASCII first argument wins, lowercased if a letter, and a non-ASCII one gives way
// to the second: 'ф' with 'a' resolves to 'a'. With the flag set the second is taken, so '!' over
// '1' becomes '1'. A second argument of 0 means there is nothing to fall back on, and 'ф' stays.
TEST(KeyBindings, TheKeyOfAChord)
{
    EXPECT_EQ(Input::resolveChordKey('T', 't', false), 't');
    EXPECT_EQ(Input::resolveChordKey(U'ф', 'a', false), 'a');
    EXPECT_EQ(Input::resolveChordKey('!', '1', false), '!');
    EXPECT_EQ(Input::resolveChordKey('!', '1', true), '1');
    EXPECT_EQ(Input::resolveChordKey(U'ф', 0, false), U'ф');
    EXPECT_EQ(Input::resolveChordKey(U'é', U'é', true), U'é');
}

TEST(Compose, SequencesComposeWaitOrFail)
{
    using Input::ComposeResult;
    Input::ComposeEngine engine;
    EXPECT_EQ(engine.feed('e'), ComposeResult::notComposing);

    struct Case {
        std::u32string typed;
        std::vector<ComposeResult> results;
        char32_t composed;
    };
    // Sequences may share a beginning: "--" waits because both "---" and "--." continue it, and
    // '(' leads to "((" as well as "(c)". A key that continues nothing ends the attempt, even as
    // the first one.
    const Case cases[] = {
        {U"'e", {ComposeResult::waiting, ComposeResult::composed}, U'é'},
        {U"---", {ComposeResult::waiting, ComposeResult::waiting, ComposeResult::composed}, U'—'},
        {U"--.", {ComposeResult::waiting, ComposeResult::waiting, ComposeResult::composed}, U'–'},
        {U"--x", {ComposeResult::waiting, ComposeResult::waiting, ComposeResult::noMatch}, 0},
        {U"(c)", {ComposeResult::waiting, ComposeResult::waiting, ComposeResult::composed}, U'©'},
        {U"((", {ComposeResult::waiting, ComposeResult::composed}, U'['},
        {U"co", {ComposeResult::waiting, ComposeResult::composed}, U'©'},
        {U"1/2", {ComposeResult::waiting, ComposeResult::waiting, ComposeResult::composed}, U'½'},
        {U"<3", {ComposeResult::waiting, ComposeResult::composed}, U'♥'},
        {U"a_", {ComposeResult::waiting, ComposeResult::composed}, U'ª'},
        {U"~ ", {ComposeResult::waiting, ComposeResult::composed}, U'~'},
        {U"q", {ComposeResult::noMatch}, 0},
    };
    for (const Case& c : cases) {
        Input::ComposeEngine composing;
        composing.begin();
        std::vector<ComposeResult> results;
        // Feeds on without stopping at a result, so finishing a key too early shows up as an extra
        // notComposing.
        for (const char32_t typed : c.typed)
            results.push_back(composing.feed(typed));
        EXPECT_EQ(results, c.results);
        EXPECT_FALSE(composing.active);
        if (c.composed != 0) {
            EXPECT_EQ(composing.composed, static_cast<std::uint32_t>(c.composed));
        }
        // Once finished, the engine takes no more keys.
        EXPECT_EQ(composing.feed('e'), ComposeResult::notComposing);
    }

    // The compose key is a single chord; a sequence is refused here although a binding may use
    // one. The parentheses keep the macro from splitting its arguments at the comma inside the
    // braces.
    EXPECT_EQ(Input::composeKeyChord("ctrl+."), (KeyChord {'.', control}));
    EXPECT_EQ(Input::composeKeyChord("menu"), (KeyChord {57363, 0}));
    EXPECT_FALSE(Input::composeKeyChord("ctrl+a b").has_value());
    EXPECT_FALSE(Input::composeKeyChord("").has_value());

    engine.begin();
    EXPECT_EQ(engine.feed('\''), ComposeResult::waiting);
    // Without the reset the pending apostrophe would turn the next 'e' into 'é'.
    engine.reset();
    EXPECT_EQ(engine.feed('e'), ComposeResult::notComposing);
}

TEST(PaletteKeys, KeysBecomePaletteEvents)
{
    using CommandPalette::BeamEvent;
    struct Case {
        std::uint32_t key;
        std::uint32_t modifiers;
        std::uint32_t text;
        int event; // 0: none
        std::uint32_t codePoint;
    };
    // Different keys may share an event: 9 with shift and control+p both give 4. Control letters
    // arrive with their control code as text, 16 for 'p', and adding alt to control+p makes it no
    // event. Event 2 carries the typed code point; alt still lets text through, while super and
    // unlisted control letters block it.
    const Case cases[] = {
        {27, 0, 0, 1, 0},       {127, 0, 0, 3, 0},           {9, shift, 0, 4, 0},       {9, 0, 0, 5, 0},
        {57352, 0, 0, 4, 0},    {57353, 0, 0, 5, 0},         {57354, 0, 0, 6, 0},       {57355, 0, 0, 7, 0},
        {57356, 0, 0, 8, 0},    {57357, 0, 0, 9, 0},         {13, 0, 0, 10, 0},         {13, shift, 0, 11, 0},
        {13, control, 0, 11, 0}, {57351, 0, 0, 12, 0},       {57350, 0, 0, 13, 0},      {'p', control, 16, 4, 0},
        {'n', control | shift, 14, 5, 0}, {'a', control, 1, 8, 0}, {'e', control, 5, 9, 0}, {'p', control | alt, 16, 0, 0},
        {'x', 0, 'x', 2, 'x'},  {'x', control, 24, 0, 0},    {'x', super, 'x', 0, 0},   {'x', alt, 'x', 2, 'x'},
        {57368, 0, 0, 0, 0},    {U'é', 0, U'é', 2, U'é'},
    };
    for (const Case& c : cases) {
        const std::optional<Input::BeamKey> key = Input::classifyBeamKey(c.key, c.modifiers, c.text);
        if (c.event == 0) {
            EXPECT_FALSE(key.has_value()) << c.key << " " << c.modifiers;
            continue;
        }
        // Has to be an assertion that leaves the test, since the lines after it dereference the
        // optional.
        ASSERT_TRUE(key.has_value()) << c.key << " " << c.modifiers;
        EXPECT_EQ(static_cast<int>(key->event), c.event) << c.key << " " << c.modifiers;
        EXPECT_EQ(key->codePoint, c.codePoint) << c.key;
    }
}
