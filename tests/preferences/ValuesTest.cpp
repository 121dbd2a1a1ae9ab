/*
 * Checks the preferences record as a plain value: a fresh one holds no settings, copying and
 * moving carry its entries over, and two functions that read it, the padding resolver and the
 * macro lookup, keep to their rules for unset, out-of-range and duplicate input. A helper builds
 * one filled record for the copy test, while the other tests set the few members they need. The
 * tests share no state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include "preferences/Catalogue.h"
#include "preferences/Values.h"

using namespace Halcyrune;
using namespace Halcyrune::Preferences;

namespace {

// Fills plain settings, nested lists and one platform section, so a copy that dropped one of these
// kinds would compare unequal. Dark stands before Light, and the copy test relies on that order.
Values recordWithEntries()
{
    Values values;
    values.fontSize = 13.5;
    values.terminalEncoding = "latin1";
    ThemeEntry dark;
    dark.name = "Dark";
    dark.ansi[1] = ColorEntry {255, 0, 0, 255, true};
    ThemeEntry light;
    light.name = "Light";
    light.isDark = false;
    values.themes = {dark, light};
    TagEntry tag;
    tag.name = "prod";
    tag.showInTabs = false;
    values.tags = {tag};
    Profile profile;
    profile.name = "work";
    profile.scope = ProfileScope::Synced;
    profile.fontSize = 11;
    values.profiles = {profile};
    values.platforms[static_cast<int>(Platform::Linux)].keyBindings = {{"ctrl+t", "new_tab"}};
    values.platforms[static_cast<int>(Platform::Linux)].present = true;
    return values;
}

} // namespace

TEST(Values, DefaultRecordHasEverySettingUnsetAndEveryListEmpty)
{
    Values const values;
    // The key tables pair a section and key with a pointer to the member, so a row added to a
    // table is checked here without an edit. The members named by hand further down need a line of
    // their own.
    for (auto const& row : Internal::stringKeys)
        EXPECT_FALSE((values.*row.member).has_value()) << row.section << "." << row.key;
    for (auto const& row : Internal::boolKeys)
        EXPECT_FALSE((values.*row.member).has_value()) << row.section << "." << row.key;
    for (auto const& row : Internal::intKeys)
        EXPECT_FALSE((values.*row.member).has_value()) << row.section << "." << row.key;
    for (auto const& row : Internal::doubleKeys)
        EXPECT_FALSE((values.*row.member).has_value()) << row.section << "." << row.key;
    // Joined with ||, one set member is enough to fail the line, though the failure will not say
    // which.
    EXPECT_FALSE(values.appearanceTheme || values.appearanceSystemLightTheme || values.appearanceSystemDarkTheme);
    EXPECT_FALSE(values.appearanceBackgroundImageMode || values.appearanceTitlebarStyle || values.cursorShape);
    EXPECT_FALSE(values.cursorMotion || values.tabsShowShortcuts || values.keysAccessorySymbols);
    EXPECT_FALSE(values.clipboardRemoteTools || values.beamSurface || values.optionAsAlt);
    for (CapabilityDecisions const& scope : values.capabilityDecisions)
        EXPECT_EQ(scope, CapabilityDecisions {});
    EXPECT_TRUE(values.skipped.empty() && values.tags.empty() && values.themes.empty() && values.keyBindings.empty());
    EXPECT_TRUE(values.linkHandlers.empty() && values.triggers.empty() && values.macros.empty());
    EXPECT_TRUE(values.characterClasses.empty() && values.profiles.empty() && values.rangeMaps.empty());
    EXPECT_TRUE(values.languageFallbacks.empty());
    for (PlatformSection const& platform : values.platforms) {
        EXPECT_FALSE(platform.present);
        EXPECT_TRUE(platform.keyBindings.empty());
        EXPECT_EQ(platform.overrides, Profile {});
    }
}

TEST(Values, NewEntriesHaveTheirDefaults)
{
    ColorEntry const colour;
    // The numbers could equally be a chosen black, so the last field is what tells an unset colour
    // from a set one.
    EXPECT_EQ(colour, (ColorEntry {0, 0, 0, 255, false}));
    TagEntry const tag;
    EXPECT_TRUE(tag.showName && tag.showInTitleBar && tag.showInTabs && tag.showInPaneHeaders);
    ThemeEntry const theme;
    EXPECT_FALSE(theme.systemColors);
    EXPECT_EQ(theme.terminalMarks, 0);
    for (ColorEntry const& ansi : theme.ansi)
        EXPECT_FALSE(ansi.set);
}

TEST(Values, CopyAssignmentReplacesEveryEntryInOrder)
{
    Values const source = recordWithEntries();
    // The target starts with more themes than the source, a macro list and a font family that the
    // source lacks. The assignment must therefore shrink, clear and unset, not just overwrite.
    Values target;
    target.fontFamily = "Other";
    ThemeEntry stale;
    stale.name = "Stale";
    target.themes = {stale, stale, stale};
    target.macros = {{"m", "body"}};
    target.platforms[0].present = true;

    target = source;
    EXPECT_EQ(target, source);
    ASSERT_EQ(target.themes.size(), 2u);
    EXPECT_EQ(target.themes[0].name, "Dark");
    EXPECT_EQ(target.themes[1].name, "Light");
    EXPECT_FALSE(target.fontFamily.has_value());
    EXPECT_TRUE(target.macros.empty());
    EXPECT_FALSE(target.platforms[0].present);
    EXPECT_EQ(target.platforms[1].keyBindings, (std::vector<KeyBindingEntry> {{"ctrl+t", "new_tab"}}));

    // Going through a reference avoids the compiler's warning about plain self-assignment. The
    // lists must survive it.
    Values& self = target;
    target = self;
    EXPECT_EQ(target, source);
}

TEST(Values, MovedFromProfilesAndTagsAreEmpty)
{
    Profile profile;
    profile.name = "work";
    profile.theme = "Dark";
    // The standard leaves a moved-from string valid but unspecified, so the empty names below are
    // a promise of these types, not of std::string.
    Profile moved(std::move(profile));
    EXPECT_EQ(moved.theme, "Dark");
    EXPECT_TRUE(profile.name.empty());
    TagEntry tag;
    tag.name = "prod";
    TagEntry movedTag(std::move(tag));
    EXPECT_EQ(movedTag.name, "prod");
    EXPECT_TRUE(tag.name.empty());
}

TEST(Values, ResolvedPadding)
{
    using Sides = std::array<double, 4>;
    Values values;
    // The sides come in the order left, right, top, bottom. With nothing set the target decides,
    // and a target outside the enumeration gets the Standard sides.
    EXPECT_EQ(values.resolvedPadding(DefaultsTarget::Uniform), (Sides {4, 4, 4, 4}));
    EXPECT_EQ(values.resolvedPadding(DefaultsTarget::Standard), (Sides {6, 6, 0, 6}));
    EXPECT_EQ(values.resolvedPadding(static_cast<DefaultsTarget>(7)), (Sides {6, 6, 0, 6}));

    // The general padding replaces the target's defaults on all four sides, the Standard top of 0
    // included.
    values.appearancePadding = 10;
    EXPECT_EQ(values.resolvedPadding(DefaultsTarget::Uniform), (Sides {10, 10, 10, 10}));
    EXPECT_EQ(values.resolvedPadding(DefaultsTarget::Standard), (Sides {10, 10, 10, 10}));

    // A side's own setting beats the general one and is then limited: left 100 becomes 64, top 3
    // stays, and right and bottom fall back to 10.
    values.appearancePaddingLeft = 100;
    values.appearancePaddingTop = 3;
    EXPECT_EQ(values.resolvedPadding(DefaultsTarget::Standard), (Sides {64, 10, 3, 10}));

    // Below zero the limit is 0, so -3 gives 0 on three sides while the right keeps its own 5.
    Values negative;
    negative.appearancePadding = -3;
    negative.appearancePaddingRight = 5;
    EXPECT_EQ(negative.resolvedPadding(DefaultsTarget::Standard), (Sides {0, 5, 0, 0}));
}

TEST(Values, FindMacroBodyMatchesWholeNamesOnly)
{
    Values values;
    // Of two macros with one name the first in the list wins, and an empty name is looked up like
    // any other.
    values.macros = {{"deploy", "first"}, {"deploy", "second"}, {"", "unnamed"}};
    ASSERT_NE(findMacroBody(values, "deploy"), nullptr);
    EXPECT_EQ(*findMacroBody(values, "deploy"), "first");
    EXPECT_EQ(findMacroBody(values, "Deploy"), nullptr);
    EXPECT_EQ(findMacroBody(values, "deplo"), nullptr);
    ASSERT_NE(findMacroBody(values, ""), nullptr);
    EXPECT_EQ(*findMacroBody(values, ""), "unnamed");
    EXPECT_EQ(findMacroBody(Values {}, "deploy"), nullptr);
}
