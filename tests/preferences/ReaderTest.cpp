/*
 * Pins down how config text becomes settings, diagnostics and placements, mostly by reading small
 * documents and comparing the whole list of skipped keys. That list matters as much as the values:
 * it shows that a bad line is reported once, under its own number, and that nothing else is
 * reported. Expected line numbers count from 1 in the literal above them, so adding a line to a
 * document shifts the numbers expected after it. Single values are also tested directly, and one
 * test chains the placements of one reading into the next.
 */
#include <gtest/gtest.h>

#include "preferences/ReaderInvariants.h"

using namespace Halcyrune;
using namespace Halcyrune::Preferences;
using Halcyrune::Preferences::Testing::hasSkipped;
using Halcyrune::Preferences::Testing::readText;
using Reason = SkippedKey::Reason;

// Named, not anonymous: the tests share a batch with others that have a read of their own.
namespace ReaderTesting {

// Turns the skipped keys into their user-facing sentences, in the order they are stored, so one
// comparison covers wording, line numbers and order.
std::vector<std::string> sentences(Values const& values)
{
    std::vector<std::string> all;
    for (SkippedKey const& skipped : values.skipped)
        all.push_back(diagnosticSentence(skipped));
    return all;
}

// Reads without previous placements, so a refused setting stays unset here. Tests of kept values
// call readText with the placements of an earlier reading instead.
Preferences::Testing::Reading read(std::string const& text, ParseMode mode = ParseMode::ApplyReadable)
{
    return readText(text, mode);
}


// Mixes an unknown key before any header, an unknown key in a section, an unquoted string and a
// word outside the accepted set, then checks that the theme after them is still read.
TEST(Reader, RefusedLinesAreReportedAndTheRestApplied)
{
    Preferences::Testing::Reading reading = read("size = 12\n"
                                    "[font]\n"
                                    "colour = 1\n"
                                    "family = Menlo\n"
                                    "[cursor]\n"
                                    "shape = \"triangle\"\n"
                                    "[[themes]]\n"
                                    "name = \"Mine\"\n"
                                    "ansi = [\"#000000\",\n"
                                    "  \"#ff0000\"]\n");
    EXPECT_EQ(sentences(reading.values),
        (std::vector<std::string> {
            "line 1: no setting named size \xE2\x80\x94 ignored",
            "line 3: no setting named font.colour \xE2\x80\x94 ignored",
            "line 4: font.family takes a string \xE2\x80\x94 ignored",
            "line 6: cursor.shape takes \"block\", \"underline\" or \"bar\" \xE2\x80\x94 ignored",
        }));
    EXPECT_FALSE(reading.result);
    ASSERT_EQ(reading.values.themes.size(), 1u);
    ThemeEntry const& theme = reading.values.themes[0];
    EXPECT_EQ(theme.name, "Mine");
    // Six hex digits give an opaque colour, alpha 255. The list has two colours, so slots 0 and 1
    // are filled and slot 2 stays unset; the flag is what tells a black entry from a missing one.
    EXPECT_EQ(theme.ansi[0], (ColorEntry {0, 0, 0, 255, true}));
    EXPECT_EQ(theme.ansi[1], (ColorEntry {255, 0, 0, 255, true}));
    EXPECT_FALSE(theme.ansi[2].set);
    EXPECT_FALSE(reading.values.fontFamily.has_value());
    EXPECT_FALSE(reading.values.cursorShape.has_value());
}

// The carriage return before each line feed must not become part of a value or turn a blank line
// into an unreadable one. An empty text also counts as accepted.
TEST(Reader, CommentsBlankLinesAndCarriageReturnsAreClean)
{
    Preferences::Testing::Reading reading = read("# settings\r\n\r\n   \r\n  # indented comment\r\n[font]\r\nsize = 13\r\n");
    EXPECT_TRUE(reading.values.skipped.empty());
    EXPECT_TRUE(reading.result);
    EXPECT_EQ(reading.values.fontSize, 13.0);
    EXPECT_TRUE(read("").result);
}

// A header may have spaces inside its brackets and any text after them. For [a.b.mouse] only mouse
// counts, so wheel_lines lands in the mouse settings; [window.tabs] likewise reaches the tab
// settings.
TEST(Reader, TableHeadersSelectTheirLastComponent)
{
    Preferences::Testing::Reading reading = read("[font] # the fonts\n"
                                    "size = 13\n"
                                    "[ cursor ] anything after the bracket\n"
                                    "blink = false\n"
                                    "[window.tabs]\n"
                                    "show_shortcuts = \"off\"\n"
                                    "[a.b.mouse]\n"
                                    "wheel_lines = 3\n"
                                    "[capabilities.remote]\n"
                                    "read_exfiltration = \"Prompt\"\n");
    EXPECT_TRUE(reading.values.skipped.empty());
    EXPECT_EQ(reading.values.fontSize, 13.0);
    EXPECT_EQ(reading.values.cursorBlink, false);
    EXPECT_EQ(reading.values.tabsShowShortcuts, TabShortcutHints::Off);
    EXPECT_EQ(reading.values.mouseWheelLines, 3);
    // The remote capabilities sit at index 2 of the decisions, and the word Prompt is matched
    // whatever its case and stored as 2.
    EXPECT_EQ(reading.values.capabilityDecisions[2].readExfiltration, 2);
}

TEST(Reader, UnreadableHeadersDropTheirKeysUntilTheNextHeader)
{
    Preferences::Testing::Reading reading = read("[font\n"
                                    "size = 13\n"
                                    "nonsense = 1\n"
                                    "[]\n"
                                    "size = 14\n"
                                    "[[themes\n"
                                    "name = \"x\"\n"
                                    "[cursor]\n"
                                    "blink = true\n");
    EXPECT_EQ(reading.values.skipped,
        (std::vector<SkippedKey> {{1, "", "[font", Reason::UnreadableLine, ""},
            {4, "", "[]", Reason::UnreadableLine, ""}, {6, "", "[[themes", Reason::UnreadableLine, ""}}));
    // Neither 13 nor 14 may reach the font size, since both stand under headers that were refused.
    // Applying them to the section before would change a setting the user did not name.
    EXPECT_FALSE(reading.values.fontSize.has_value());
    EXPECT_TRUE(reading.values.themes.empty());
    EXPECT_EQ(reading.values.cursorBlink, true);
    EXPECT_FALSE(reading.result);
}

TEST(Reader, ArraysOfTablesAndTheUnnamedSection)
{
    Preferences::Testing::Reading reading = read("[[triggers]]\n"
                                    "pattern = \"x\"\n"
                                    "[[themes]]\n"
                                    "family = Menlo\n"
                                    "name = 5\n"
                                    "name = \"Kept\"\n"
                                    "[[unknown]]\n"
                                    "font.size = 12\n");
    EXPECT_EQ(reading.values.skipped,
        (std::vector<SkippedKey> {{2, "", "pattern", Reason::UnknownKey, ""},
            {4, "", "family = Menlo", Reason::UnreadableLine, ""}, {8, "", "font.size", Reason::UnknownKey, ""}}));
    ASSERT_EQ(reading.values.themes.size(), 1u);
    // The number given first as the name is passed over without a report, and the later string is
    // taken.
    EXPECT_EQ(reading.values.themes[0].name, "Kept");
    EXPECT_TRUE(reading.values.triggers.empty());
}

// Each row gives a text, the kind it must read as and the expected value. The number column is
// compared for doubles and the integer column for integers; in other rows they are zero and
// unused.
TEST(Reader, ScalarValues)
{
    struct Case {
        char const* text;
        TomlValue::Kind kind;
        std::int64_t integer;
        double number;
    };
    using Kind = TomlValue::Kind;
    // Integers beyond 64 bits are clamped: 9223372036854775808 is one above INT64_MAX and reads as
    // INT64_MAX. Doubles differ by direction: 1e-400 underflows to an accepted 0, while 1e999
    // overflows and is refused. Hexadecimal, nan and inf are refused too, although strtod would
    // take them.
    const Case cases[] = {
        {"12 # a comment", Kind::Integer, 12, 0},
        {"+5", Kind::Integer, 5, 0},
        {"-17", Kind::Integer, -17, 0},
        {"007", Kind::Integer, 7, 0},
        {"9223372036854775808", Kind::Integer, INT64_MAX, 0},
        {"-9999999999999999999999", Kind::Integer, INT64_MIN, 0},
        {"1e3", Kind::Double, 0, 1000},
        {".5", Kind::Double, 0, 0.5},
        {"5.", Kind::Double, 0, 5},
        {"-2.5E-1", Kind::Double, 0, -0.25},
        {"+1.5", Kind::Double, 0, 1.5},
        {"1e-400", Kind::Double, 0, 0},
        {"yes", Kind::None, 0, 0},
        {"0x10", Kind::None, 0, 0},
        {"1_000", Kind::None, 0, 0},
        {"nan", Kind::None, 0, 0},
        {"inf", Kind::None, 0, 0},
        {"1e999", Kind::None, 0, 0},
        {"0x1.8p1", Kind::None, 0, 0},
        {"1.5.3", Kind::None, 0, 0},
        {"1e", Kind::None, 0, 0},
        {"+-5", Kind::None, 0, 0},
        {"-", Kind::None, 0, 0},
        {"1 2", Kind::None, 0, 0},
        {"# only a comment", Kind::None, 0, 0},
        {"'single'", Kind::None, 0, 0},
        {"2024-01-01", Kind::None, 0, 0},
        {"{ a = 1 }", Kind::None, 0, 0},
    };
    for (const Case& c : cases) {
        TomlValue value = Internal::readValueText(c.text);
        EXPECT_EQ(value.kind, c.kind) << c.text;
        if (c.kind == Kind::Integer) {
            EXPECT_EQ(value.integer, c.integer) << c.text;
        }
        if (c.kind == Kind::Double) {
            // Exact comparison works because each expected number, such as 0.5 or -0.25, has an
            // exact binary form.
            EXPECT_EQ(value.number, c.number) << c.text;
        }
    }
    for (char const* text : {"TRUE", "False", "true # yes"}) {
        TomlValue value = Internal::readValueText(text);
        EXPECT_EQ(value.kind, Kind::Boolean) << text;
        // The expected flag comes from the first letter, so TRUE and true must both give true and
        // False must give false.
        EXPECT_EQ(value.flag, text[0] == 'T' || text[0] == 't') << text;
    }
}

// Text after a closing quote must be a comment or blank, or the string is refused. A list is
// looser: whatever follows its closing bracket is ignored.
TEST(Reader, StringAndListValues)
{
    using Kind = TomlValue::Kind;
    EXPECT_EQ(Internal::readValueText("\"a # b\" # comment").text, "a # b");
    EXPECT_EQ(Internal::readValueText("\"a\"   ").kind, Kind::String);
    EXPECT_EQ(Internal::readValueText("\"a\" b").kind, Kind::None);
    EXPECT_EQ(Internal::readValueText("\"a").kind, Kind::None);
    EXPECT_EQ(Internal::readValueText("[]").kind, Kind::List);
    // The escaped quote does not end the second string, so the bracket after it is content and the
    // list closes at the later one.
    EXPECT_EQ(Internal::readValueText("[ \"a\" , \"b\\\"]\" ] trailing text").list,
        (std::vector<std::string> {"a", "b\"]"}));
    // Lists hold quoted strings separated by single commas. A trailing comma, a missing comma,
    // bare words, numbers, a missing bracket and a comment inside the brackets each make the whole
    // value unreadable.
    for (char const* broken : {"[\"a\",]", "[\"a\" \"b\"]", "[a]", "[1, 2]", "[\"a\"", "[\"a\", # note\n]"})
        EXPECT_EQ(Internal::readValueText(broken).kind, Kind::None) << broken;
}

// A list may run over several lines, blank ones included, and its strings are joined as "A, B" for
// match_host. The name after it must still belong to the same tag entry.
TEST(Reader, ListsSpanLines)
{
    Preferences::Testing::Reading reading = read("[[tags]]\n"
                                    "match_host = [\n"
                                    "  \"A\",\n"
                                    "\n"
                                    "  \"B\"\n"
                                    "]\n"
                                    "name = \"after\"\n");
    EXPECT_TRUE(reading.values.skipped.empty());
    ASSERT_EQ(reading.values.tags.size(), 1u);
    EXPECT_EQ(reading.values.tags[0].matchHost, "A, B");
    EXPECT_EQ(reading.values.tags[0].name, "after");

    Preferences::Testing::Reading trailing = read("[[tags]]\nmatch_host = [\n  \"A\",\n]\n");
    EXPECT_EQ(trailing.values.skipped, (std::vector<SkippedKey> {{2, "", "match_host = [", Reason::UnreadableLine, ""}}));
    Preferences::Testing::Reading comment = read("[[tags]]\nmatch_host = [\n  # hosts\n  \"A\"]\n");
    EXPECT_EQ(comment.values.skipped.size(), 1u);
    // The tag entry itself survives its unreadable list, with an empty host.
    EXPECT_EQ(comment.values.tags[0].matchHost, "");
}

TEST(Reader, AListLeftOpenEndsAtTheNextStatement)
{
    Preferences::Testing::Reading reading = read("[security]\n"
                                    "osc_allow = [\"1\",\n"
                                    "  \"2\"\n"
                                    "[font]\n"
                                    "size = 13\n"
                                    "[[themes]]\n"
                                    "ansi = [\"#000000\"\n"
                                    "name = \"T\"\n"
                                    "\"quoted\" = 1\n"
                                    "[window]\n"
                                    "unknown_list = [\n");
    // The reason depends on what is known about the key. osc_allow is a known setting, so its
    // report says it takes a string; the list in a theme entry and the unknown key in [window] are
    // reported by quoting the line where they open.
    EXPECT_EQ(reading.values.skipped,
        (std::vector<SkippedKey> {{2, "security", "osc_allow", Reason::RefusedValue, "a string"},
            {7, "", "ansi = [\"#000000\"", Reason::UnreadableLine, ""},
            {11, "window", "unknown_list = [", Reason::UnreadableLine, ""}}));
    EXPECT_EQ(reading.values.fontSize, 13.0);
    ASSERT_EQ(reading.values.themes.size(), 1u);
    EXPECT_EQ(reading.values.themes[0].name, "T");
}

// Bindings may be written with or without quotes around the key, and the quotes are not stored. A
// line with no key, no equals sign or no value is unreadable.
TEST(Reader, KeysAreSplitAtTheFirstEqualsSign)
{
    Preferences::Testing::Reading reading = read("[keys]\n"
                                    "ctrl+t = \"new_tab\"\n"
                                    "\"ctrl+shift+t\" = \"reopen\"\n"
                                    "\"ctrl+=\" = \"zoom\"\n"
                                    "= \"no key\"\n"
                                    "no equals sign\n"
                                    "empty =\n");
    EXPECT_EQ(reading.values.keyBindings,
        (std::vector<KeyBindingEntry> {{"ctrl+t", "new_tab"}, {"ctrl+shift+t", "reopen"}}));
    // The count of 4 together with the four checks below leaves no room for a further report.
    EXPECT_EQ(reading.values.skipped.size(), 4u);
    // The key is "ctrl+ with its quote, and the rest is not one string.
    EXPECT_TRUE(hasSkipped(reading.values, 4, Reason::UnreadableLine, "\"ctrl+=\" = \"zoom\""));
    EXPECT_TRUE(hasSkipped(reading.values, 5, Reason::UnreadableLine, "= \"no key\""));
    EXPECT_TRUE(hasSkipped(reading.values, 6, Reason::UnreadableLine, "no equals sign"));
    EXPECT_TRUE(hasSkipped(reading.values, 7, Reason::UnreadableLine, "empty ="));
}

// Of the 200 bytes only the first 120 are quoted, which bounds the length of a diagnostic. The
// section is still recorded beside the shortened text.
TEST(Reader, UnreadableLinesAreQuotedUpTo120Bytes)
{
    std::string const longLine(200, 'x');
    Preferences::Testing::Reading reading = read("[font]\n" + longLine + "\n");
    ASSERT_EQ(reading.values.skipped.size(), 1u);
    EXPECT_EQ(reading.values.skipped[0].key, longLine.substr(0, 120));
    EXPECT_EQ(reading.values.skipped[0].section, "font");
}

// The mark is removed once, at the very start, so the first header is recognised in a
// whole-document reading with either line ending. A text that is nothing but the mark is clean.
TEST(Reader, ALeadingByteOrderMarkIsSkipped)
{
    for (char const* text : {"\xEF\xBB\xBF[font]\nsize = 13\n", "\xEF\xBB\xBF[font]\r\nsize = 13\r\n"}) {
        Preferences::Testing::Reading reading = read(text, ParseMode::WholeDocument);
        EXPECT_TRUE(reading.values.skipped.empty()) << testing::PrintToString(text);
        EXPECT_TRUE(reading.result);
        EXPECT_EQ(reading.values.fontSize, 13.0);
    }
    EXPECT_TRUE(read("\xEF\xBB\xBF").values.skipped.empty());
    EXPECT_TRUE(read("\xEF\xBB\xBF# comment\n").values.skipped.empty());

    // Only the first line may start with the mark; anywhere else it is not whitespace.
    Preferences::Testing::Reading later = read("[font]\n\xEF\xBB\xBFsize = 13\n\xEF\xBB\xBF\xEF\xBB\xBF[cursor]\n");
    EXPECT_EQ(later.values.skipped,
        (std::vector<SkippedKey> {{2, "font", "\xEF\xBB\xBFsize", Reason::UnknownKey, ""},
            {3, "font", "\xEF\xBB\xBF\xEF\xBB\xBF[cursor]", Reason::UnreadableLine, ""}}));
    Preferences::Testing::Reading twice = read("\xEF\xBB\xBF\xEF\xBB\xBF[font]\n");
    // One of the two marks is removed; the other stays in front of the bracket and appears in the
    // quoted line.
    EXPECT_EQ(twice.values.skipped,
        (std::vector<SkippedKey> {{1, "", "\xEF\xBB\xBF[font]", Reason::UnreadableLine, ""}}));
}

// When applying what can be read, unknown keys, refused words and rejected entries leave the
// result true, and an unreadable value makes it false. For a whole document any of these makes it
// false.
TEST(Reader, ResultDependsOnTheMode)
{
    std::string const unknown = "[font]\ncolour = 1\n";
    EXPECT_TRUE(read(unknown, ParseMode::ApplyReadable).result);
    EXPECT_FALSE(read(unknown, ParseMode::WholeDocument).result);
    std::string const refused = "[cursor]\nshape = \"triangle\"\n";
    EXPECT_TRUE(read(refused, ParseMode::ApplyReadable).result);
    EXPECT_FALSE(read(refused, ParseMode::WholeDocument).result);
    std::string const unreadable = "[font]\nsize = big\n";
    EXPECT_FALSE(read(unreadable, ParseMode::ApplyReadable).result);
    // The entry is rejected because a custom mode needs a family and none is given.
    std::string const badEntry = "[[font.range_map]]\nrange = \"E000\"\nmode = \"custom\"\n";
    EXPECT_TRUE(read(badEntry, ParseMode::ApplyReadable).result);
    EXPECT_FALSE(read(badEntry, ParseMode::WholeDocument).result);
    EXPECT_TRUE(read("[font]\nsize = 13\n", ParseMode::WholeDocument).result);

    // The public parse must fill in the skipped keys even when it returns false, so that a caller
    // can say why the document was not accepted.
    std::istringstream in(unknown);
    Values values;
    EXPECT_FALSE(parse(in, values, ParseMode::WholeDocument));
    EXPECT_EQ(values.skipped.size(), 1u);
}

// The later font size wins, and a reopened header continues its section. Key bindings are not
// merged: both ctrl+a lines are kept, in a list of two.
TEST(Reader, RepeatedSettingsAndHeaders)
{
    Preferences::Testing::Reading reading = read("[font]\nsize = 12\n[cursor]\nblink = true\n[font]\nsize = 14\n"
                                    "[keys]\nctrl+a = \"x\"\nctrl+a = \"y\"\n");
    EXPECT_TRUE(reading.values.skipped.empty());
    EXPECT_EQ(reading.values.fontSize, 14.0);
    EXPECT_EQ(reading.values.keyBindings.size(), 2u);
    // Placements record each accepted line, not each final setting: two sizes, one blink and two
    // bindings make 5. The first still holds 12, although 14 replaced it in the values.
    EXPECT_EQ(reading.placed.size(), 5u);
    EXPECT_EQ(reading.placed[0], (Placement {"font", "size", Internal::readValueText("12")}));
}

// Passes the placements of each reading to the next, as successive reloads of an edited file
// would. A setting that is present but refused keeps its old value, while one that is gone does
// not.
TEST(Reader, RefusedSettingsKeepTheirPreviousValues)
{
    Preferences::Testing::Reading first = read("[cursor]\nshape = \"bar\"\nblink = false\n[font]\nsize = 13\n");
    ASSERT_EQ(first.placed.size(), 3u);

    // shape is refused now: it keeps bar. blink was deleted: it returns to unset.
    Preferences::Testing::Reading second
        = readText("[cursor]\nshape = \"triangle\"\n[font]\nsize = 15\n", ParseMode::ApplyReadable, first.placed);
    EXPECT_EQ(second.values.cursorShape, CursorShape::Bar);
    EXPECT_FALSE(second.values.cursorBlink.has_value());
    EXPECT_EQ(second.values.fontSize, 15.0);
    // The two placements are the kept shape and the new size. The kept one has to be recorded
    // again, or the third reading could not find bar.
    EXPECT_EQ(second.placed.size(), 2u);

    // An unreadable value keeps the previous one too, and so does every setting of that key name
    // written under a header that cannot be read.
    Preferences::Testing::Reading third = readText("[cursor]\nshape = triangle\n[font\nsize = 20\n", ParseMode::ApplyReadable,
        second.placed);
    EXPECT_EQ(third.values.cursorShape, CursorShape::Bar);
    // The 20 stands under the broken [font header, so it is not applied; the 15 from the second
    // reading stays.
    EXPECT_EQ(third.values.fontSize, 15.0);

    // Without previous placements the refused setting stays unset.
    EXPECT_FALSE(read("[cursor]\nshape = \"triangle\"\n").values.cursorShape.has_value());
}

// An entry can be judged only once all its keys are read, because a custom mode also needs a
// family. A rejected entry is therefore reported at the line of its header: 5, 13 and 16 here, not
// at the key at fault.
TEST(Reader, FinalChecksOfRouteEntries)
{
    Preferences::Testing::Reading reading = read("[[font.range_map]]\n"
                                    "range = \"U+E000-U+F8FF\"\n"
                                    "mode = \"Custom\"\n"
                                    "family = \"Symbols\"\n"
                                    "[[font.range_map]]\n"
                                    "range = \"E000\"\n"
                                    "mode = \"custom\"\n"
                                    "[[font.language_fallbacks]]\n"
                                    "script = \"Han\"\n"
                                    "mode = \"regional\"\n"
                                    "[font]\n"
                                    "colour = 1\n"
                                    "[[font.language_fallbacks]]\n"
                                    "script = \"klingon\"\n"
                                    "mode = \"auto\"\n"
                                    "[[font.range_map]]\n"
                                    "range = \"nope\"\n"
                                    "mode = \"auto\"\n");
    ASSERT_EQ(reading.values.rangeMaps.size(), 1u);
    // The U+ prefixes are accepted, and the mode word Custom matches whatever its case.
    EXPECT_EQ(reading.values.rangeMaps[0].first, 0xE000u);
    EXPECT_EQ(reading.values.rangeMaps[0].last, 0xF8FFu);
    ASSERT_EQ(reading.values.languageFallbacks.size(), 1u);
    EXPECT_EQ(reading.values.languageFallbacks[0].script, "Han");
    EXPECT_EQ(sentences(reading.values),
        (std::vector<std::string> {
            "line 5: [[font.range_map]] takes a code-point range, a known mode and, for a custom mode, a family "
            "\xE2\x80\x94 ignored",
            "line 12: no setting named font.colour \xE2\x80\x94 ignored",
            "line 13: [[font.language_fallbacks]] takes a known script, a known mode and, for a custom mode, a "
            "family \xE2\x80\x94 ignored",
            "line 16: [[font.range_map]] takes a code-point range, a known mode and, for a custom mode, a family "
            "\xE2\x80\x94 ignored",
        }));
}

// Follows named profiles and per-platform sections, which store their settings apart from the
// general ones.
TEST(Reader, ProfilesAndPlatformSections)
{
    Preferences::Testing::Reading reading = read("[[profiles]]\n"
                                    "name = \"kept\"\n"
                                    "scope = \"synced\"\n"
                                    "font_size = 14\n"
                                    "[[profiles]]\n"
                                    "name = \"gone\"\n"
                                    "scope = \"ephemeral\"\n"
                                    "[linux]\n"
                                    "font_size = 14\n"
                                    "unknown = 1\n"
                                    "[linux.font]\n"
                                    "size = 14\n"
                                    "[linux.keys]\n"
                                    "ctrl+t = \"linux_tab\"\n"
                                    "ctrl+u = 5\n"
                                    "[mac]\n"
                                    "broken = [\n"
                                    "[font]\n"
                                    "size = 11\n");
    // The profile with scope ephemeral is left out of the result, and no report is made for it.
    ASSERT_EQ(reading.values.profiles.size(), 1u);
    EXPECT_EQ(reading.values.profiles[0].name, "kept");
    EXPECT_EQ(reading.values.profiles[0].scope, ProfileScope::Synced);
    EXPECT_EQ(reading.values.profiles[0].fontSize, 14.0);
    // Index 1 holds the linux section and index 0 the mac one.
    PlatformSection const& linux = reading.values.platforms[1];
    EXPECT_TRUE(linux.present);
    EXPECT_EQ(linux.overrides.fontSize, 14.0);
    // The binding with a number as its action is dropped, so one remains.
    EXPECT_EQ(linux.keyBindings, (std::vector<KeyBindingEntry> {{"ctrl+t", "linux_tab"}}));
    // The header alone marks the mac section as present; its single key is an unreadable list,
    // ended by the [font] header.
    EXPECT_TRUE(reading.values.platforms[0].present);
    EXPECT_EQ(reading.values.fontSize, 11.0);
    // The linux binding must not leak into the general list.
    EXPECT_TRUE(reading.values.keyBindings.empty());
    EXPECT_EQ(reading.values.skipped, (std::vector<SkippedKey> {{17, "", "broken = [", Reason::UnreadableLine, ""}}));
}

} // namespace ReaderTesting
