/*
 * Feeds small configuration texts through the preferences reader and compares the theme, tag,
 * profile and font entries that come out. Nearly all texts go through readClean, which also
 * demands that the reader reports no skipped keys, so odd keys and values here must be dropped,
 * limited or ignored silently. The last test also calls the assigning helpers directly, to see an
 * entry before the reader's final check can remove it.
 */
#include <gtest/gtest.h>

#include "preferences/ReaderInvariants.h"

using namespace Halcyrune;
using namespace Halcyrune::Preferences;
using Halcyrune::Preferences::Testing::readText;

namespace {

// Parses in ApplyReadable mode and hands back the values. A skipped key fails the test but does
// not stop it, because the check is an EXPECT, and the text itself is printed to show which
// document was at fault.
Values readClean(std::string const& text)
{
    Testing::Reading reading = readText(text, ParseMode::ApplyReadable);
    EXPECT_TRUE(reading.values.skipped.empty()) << text;
    return reading.values;
}

} // namespace

TEST(Entries, ThemeColoursAndNumbers)
{
    // Builds twenty colours whose last two hex digits are the decimal index, padded to two places.
    // Index 14 gives "#000014", which is blue 0x14 (20) and not 14.
    std::string text = "[[themes]]\nname = \"Wide\"\nansi = [";
    for (int i = 0; i < 20; ++i)
        text += (i ? ", " : "") + std::string("\"#0000") + (i < 10 ? "0" : "") + std::to_string(i) + "\"";
    // These keys follow the array and probe its edges: ansi15 replaces one slot, while ansi16,
    // ansi-1 and a plain string for ansi must neither disturb the slots checked below nor be
    // reported.
    text += "]\n"
            "ansi15 = \"#ffffff\"\n"
            "ansi16 = \"#123456\"\n"
            "ansi-1 = \"#123456\"\n"
            "ansi = \"#123456\"\n"
            "fg = \"#010203\"\n"
            "bg = \"# 04 05 06 07\"\n"
            "cursor = \"orange\"\n"
            "status_done = \"#00ff00\"\n"
            "blur_radius = 80\n"
            "background_opacity = -1\n"
            "default_background_opacity = 0.25\n"
            "is_dark = true\n"
            "system_colors = true\n"
            "terminal_marks = \"Primary\"\n"
            "text_contrast = false\n";
    Values values = readClean(text);
    ASSERT_EQ(values.themes.size(), 1u);
    ThemeEntry const& theme = values.themes[0];
    EXPECT_EQ(theme.ansi[0], (ColorEntry {0, 0, 0, 255, true}));
    EXPECT_EQ(theme.ansi[14], (ColorEntry {0, 0, 0x14, 255, true}));
    EXPECT_EQ(theme.ansi[15], (ColorEntry {255, 255, 255, 255, true}));
    EXPECT_EQ(theme.foreground, (ColorEntry {1, 2, 3, 255, true}));
    // Spaces between the digit pairs are accepted, and the fourth pair becomes the fourth
    // component, 7. Colours written with six digits get 255 there.
    EXPECT_EQ(theme.background, (ColorEntry {4, 5, 6, 7, true}));
    // A word that cannot be read as a colour leaves the entry unset, without a skipped key.
    EXPECT_FALSE(theme.cursor.set);
    EXPECT_EQ(theme.statusDone, (ColorEntry {0, 255, 0, 255, true}));
    // Numbers outside the range are limited, not refused: 80 becomes 50 and -1 becomes 0, while
    // 0.25 passes unchanged.
    EXPECT_EQ(theme.blurRadius, 50.0);
    EXPECT_EQ(theme.backgroundOpacity, 0.0);
    EXPECT_EQ(theme.defaultBackgroundOpacity, 0.25);
    EXPECT_EQ(theme.isDark, true);
    EXPECT_TRUE(theme.systemColors);
    EXPECT_EQ(theme.terminalMarks, 0);
    EXPECT_EQ(theme.textContrast, false);

    // Quoted numbers are not converted, so blur_radius = "5" leaves the optional empty.
    Values marks = readClean("[[themes]]\nterminal_marks = \"tertiary\"\nblur_radius = \"5\"\n");
    EXPECT_EQ(marks.themes[0].terminalMarks, 3);
    EXPECT_FALSE(marks.themes[0].blurRadius.has_value());
}

// Tag lists are joined into one string and wrong types fall back to the defaults. The second,
// empty table checks that an entry needs no keys to exist.
TEST(Entries, Tags)
{
    Values values = readClean("[[tags]]\n"
                              "name = \"prod\"\n"
                              "color = \"red-ish\"\n"
                              "match_host = [\"a.example\", \" \\t\", \"b.example\"]\n"
                              "match_profile = [\" \", \"\"]\n"
                              "show_in_tabs = false\n"
                              "icon = 5\n"
                              "[[tags]]\n");
    ASSERT_EQ(values.tags.size(), 2u);
    TagEntry const& tag = values.tags[0];
    EXPECT_EQ(tag.name, "prod");
    EXPECT_EQ(tag.color, "red-ish");
    // The middle item holds just a space and a tab, so it is dropped before joining and leaves no
    // empty place between the commas.
    EXPECT_EQ(tag.matchHost, "a.example, b.example");
    EXPECT_EQ(tag.matchProfile, "");
    EXPECT_FALSE(tag.showInTabs);
    // Flags the table doesn't mention stay true; show_in_tabs is the one switched off.
    EXPECT_TRUE(tag.showName && tag.showInTitleBar && tag.showInPaneHeaders);
    EXPECT_EQ(tag.icon, "");
    EXPECT_EQ(values.tags[1], TagEntry {});
}

// Covers the profile keys in one table, together with an unknown one, name_extra, which is ignored
// without being reported.
TEST(Entries, ProfileKeys)
{
    Values values = readClean("[[profiles]]\n"
                              "name = \"p\"\n"
                              "parent = \"base\"\n"
                              "scope = \"Synced\"\n"
                              "theme = \"Dark\"\n"
                              "font_family = \"Mono\"\n"
                              "font_fallback = \"Sans\"\n"
                              "font_size = 14\n"
                              "line_spacing = 1.5\n"
                              "padding_left = 1\n"
                              "padding_right = 2\n"
                              "padding_top = 3\n"
                              "padding_bottom = 400\n"
                              "titleless_padding_top = 5\n"
                              "hide_title_bar = true\n"
                              "startup_host = \"h\"\n"
                              "process_exit = \"close\"\n"
                              "name_extra = \"ignored\"\n");
    ASSERT_EQ(values.profiles.size(), 1u);
    // Whole records are compared, so a key that landed in the wrong field would fail the test even
    // if its own field were right. The 400 for the bottom padding is kept as written, unlike the
    // limited blur radius.
    Profile expected;
    expected.name = "p";
    expected.parent = "base";
    expected.scope = ProfileScope::Unspecified;
    expected.theme = "Dark";
    expected.fontFamily = "Mono";
    expected.fontFallback = "Sans";
    expected.fontSize = 14;
    expected.lineSpacing = 1.5;
    expected.paddingLeft = 1;
    expected.paddingRight = 2;
    expected.paddingTop = 3;
    expected.paddingBottom = 400;
    expected.titlelessPaddingTop = 5;
    expected.hideTitleBar = true;
    expected.startupHost = "h";
    expected.processExit = "close";
    EXPECT_EQ(values.profiles[0], expected);
    // Scope words match by exact case, which is why "Synced" in the text above ends as
    // Unspecified.
    EXPECT_EQ(profileScopeFromString("synced"), ProfileScope::Synced);
    EXPECT_EQ(profileScopeFromString("ephemeral"), ProfileScope::Ephemeral);
    EXPECT_EQ(profileScopeFromString("Ephemeral"), ProfileScope::Unspecified);
}

TEST(Entries, RangeMapsAndLanguageFallbacks)
{
    Values values = readClean("[[font.range_map]]\n"
                              "family = \"Nerd\"\n"
                              "range = \"U+E000-U+F8FF\"\n"
                              "mode = \"custom\"\n"
                              "match_size = false\n"
                              "[[font.language_fallbacks]]\n"
                              "script = \"kana\"\n"
                              "language = \"ja\"\n"
                              "mode = \"custom\"\n"
                              "family = \"Noto Sans JP\"\n");
    ASSERT_EQ(values.rangeMaps.size(), 1u);
    // The range text is kept next to the two numbers read from it: U+E000-U+F8FF gives 0xE000 and
    // 0xF8FF, both ends as written.
    EXPECT_EQ(values.rangeMaps[0],
        (RangeMapEntry {0xE000, 0xF8FF, "U+E000-U+F8FF", "custom", "Nerd", std::optional<bool>(false)}));
    ASSERT_EQ(values.languageFallbacks.size(), 1u);
    EXPECT_EQ(values.languageFallbacks[0], (LanguageFallbackEntry {"kana", "ja", "custom", "Noto Sans JP"}));

    // An unreadable range keeps 0 to 0 until the final check removes the entry.
    RangeMapEntry entry;
    Internal::assignRangeMap(entry, "range", Internal::readValueText("\"zz\""));
    EXPECT_EQ(entry.range, "zz");
    EXPECT_EQ(entry.first, 0u);
    EXPECT_EQ(entry.last, 0u);
    // "custom" is refused when the second argument is empty, "SYSTEM" passes in capitals without
    // one, and "fallback" is refused even with one.
    EXPECT_FALSE(Internal::isKnownRouteMode("custom", ""));
    EXPECT_TRUE(Internal::isKnownRouteMode("SYSTEM", ""));
    EXPECT_FALSE(Internal::isKnownRouteMode("fallback", "x"));
}
