/*
 * Builds font routing preferences from configuration values and checks the view handed to the font
 * code. Configured range rules come first and the built-in ones follow. The tests also pin down
 * how unset, empty and set values differ, that a view taken after a move is still right, and that
 * the fingerprint is repeatable yet changes with the routing settings tried here.
 */
#include <gtest/gtest.h>

#include "preferences/FontRoutePreferences.h"

#include <string>
#include <utility>

using namespace Halcyrune;
using namespace Halcyrune::Preferences;
using Rendering::FontMetrics::FallbackSizing;

namespace {

// Fills the numeric bounds directly and leaves the range text empty, so the builder has to work
// from first and last. An omitted matchSize stays unset, which is a third state besides true and
// false.
RangeMapEntry rangeMap(std::uint32_t first, std::uint32_t last, std::string family, std::string mode = "custom",
    std::optional<bool> matchSize = std::nullopt)
{
    RangeMapEntry entry;
    entry.first = first;
    entry.last = last;
    entry.mode = std::move(mode);
    entry.family = std::move(family);
    entry.matchSize = matchSize;
    return entry;
}

} // namespace

TEST(FontRoutePreferencesTest, EmptySettingsGiveTheBuiltInRulesAndAStableFingerprint)
{
    const FontRoutePreferences built = buildFontRoutePreferences(Values {});
    const Rendering::Font::FontFallbackPreferences view = built.view();
    EXPECT_EQ(view.symbolFamily, "Symbols Nerd Font Mono");
    EXPECT_TRUE(view.cjkFamily.empty());
    EXPECT_TRUE(view.emojiFamily.empty());
    EXPECT_TRUE(view.languageFallbacks.empty());
    // The count is asserted, not just expected, because the loop below indexes three elements.
    ASSERT_EQ(view.rangeMaps.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(view.rangeMaps[i].first, Rendering::Font::defaultRangeMaps[i].first);
        EXPECT_EQ(view.rangeMaps[i].family, "Monaspace Neon");
        EXPECT_TRUE(view.rangeMaps[i].textOnly);
        EXPECT_EQ(view.rangeMaps[i].sizing, FallbackSizing::inventoryDefault);
    }
    EXPECT_TRUE(built.matchFallbackSize);
    EXPECT_NE(view.fingerprint, 0u);
    // A second build from equal values must give the same number, so nothing that varies between
    // builds, such as an address, may enter the fingerprint.
    EXPECT_EQ(view.fingerprint, buildFontRoutePreferences(Values {}).fingerprint);
}

TEST(FontRoutePreferencesTest, RulesKeepTheirOrderAndSurviveAMove)
{
    Values values;
    values.fontFallback = "Fallback Family";
    values.languageFallbacks = {{"han", "ja", "custom", "Japanese Face"}, {"other", "", "auto", "Other Face"},
        {"Latin", "*", "custom", "Latin Face"}};
    // The second range lies wholly inside the first. Both must come out separately and in this
    // order, with no merging or sorting.
    values.rangeMaps
        = {rangeMap(0x2500, 0x25FF, "Box Face", "custom", false), rangeMap(0x25A0, 0x25AF, "Second", "custom", true)};

    FontRoutePreferences built = buildFontRoutePreferences(values);
    EXPECT_EQ(built.symbolFamily, "Fallback Family");
    // The view is taken after the move. Short strings commonly keep their characters inside the
    // string object, so a pointer remembered from before the move would refer to the old object.
    const FontRoutePreferences moved = std::move(built);
    const Rendering::Font::FontFallbackPreferences view = moved.view();
    ASSERT_EQ(view.languageFallbacks.size(), 3u);
    EXPECT_EQ(view.languageFallbacks[0].scriptClass, 1);
    EXPECT_EQ(view.languageFallbacks[0].language, "ja");
    EXPECT_EQ(view.languageFallbacks[0].family, "Japanese Face");
    EXPECT_EQ(view.languageFallbacks[1].scriptClass, 18);
    EXPECT_EQ(view.languageFallbacks[2].scriptClass, 0) << "the reader admits the words in any case";
    // Two configured rules and three built-in ones make five, so index 3 is the second built-in
    // rule.
    ASSERT_EQ(view.rangeMaps.size(), 5u);
    EXPECT_EQ(view.rangeMaps[0].family, "Box Face");
    EXPECT_EQ(view.rangeMaps[0].sizing, FallbackSizing::natural);
    EXPECT_FALSE(view.rangeMaps[0].textOnly);
    EXPECT_EQ(view.rangeMaps[1].family, "Second");
    EXPECT_EQ(view.rangeMaps[1].sizing, FallbackSizing::matchPrimary);
    EXPECT_EQ(view.rangeMaps[3].first, 0x25A0u) << "the built-in rule comes after the configured ones";

    // An explicitly empty symbol fallback does not fall back to font.fallback.
    values.fontSymbolFallback = "";
    // fontFallback still holds "Fallback Family", which was used above while the symbol fallback
    // was unset. Set but empty is therefore a different case from unset.
    EXPECT_EQ(buildFontRoutePreferences(values).symbolFamily, "Symbols Nerd Font Mono");
}

TEST(FontRoutePreferencesTest, EverySettingThatRoutesChangesTheFingerprint)
{
    Values base;
    base.rangeMaps = {rangeMap(0xE000, 0xE0FF, "Icons")};
    base.languageFallbacks = {{"han", "zh", "custom", "Chinese Face"}};
    const std::uint32_t original = buildFontRoutePreferences(base).fingerprint;
    EXPECT_EQ(buildFontRoutePreferences(base).fingerprint, original);

    using Change = void (*)(Values&);
    // Each change touches one setting, and the label names it when a check fails. The range end
    // moves by a single code point, from 0xE0FF to 0xE100.
    const std::pair<const char*, Change> changes[] = {
        {"range map mode", [](Values& v) { v.rangeMaps[0].mode = "system"; }},
        {"range map match size", [](Values& v) { v.rangeMaps[0].matchSize = false; }},
        {"range map end", [](Values& v) { v.rangeMaps[0].last = 0xE100; }},
        {"language fallback mode", [](Values& v) { v.languageFallbacks[0].mode = "auto"; }},
        {"font family", [](Values& v) { v.fontFamily = "JetBrains Mono"; }},
        {"size matching", [](Values& v) { v.fontMatchFallbackSize = false; }},
        {"emoji family", [](Values& v) { v.fontEmojiFallback = "Noto Color Emoji"; }},
    };
    for (const auto& [label, change] : changes) {
        // Starting from a fresh copy keeps the changes from adding up, so one that has no effect
        // cannot hide behind an earlier one.
        Values changed = base;
        change(changed);
        EXPECT_NE(buildFontRoutePreferences(changed).fingerprint, original) << label;
    }
}
