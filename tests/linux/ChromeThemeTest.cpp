/*
 * Checks the style sheet made from a theme's background and foreground, first from given colours,
 * then from theme indices, and last through the hook that installs it. The tests pull the colours
 * out of the text in order, so they notice a swapped pair as well as a wrong value.
 */
#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "linux/App.h"
#include "linux/ChromeTheme.h"
#include "preferences/Themes.h"

using namespace Halcyrune;

namespace {

// The colours the sheet names, in order of appearance.
std::vector<std::string> coloursOf(std::string const& sheet)
{
    std::vector<std::string> found;
    // Matches lower-case digits only, so a colour written in capitals would be missing from the
    // list.
    std::regex const colour("#[0-9a-f]{6}");
    for (auto it = std::sregex_iterator(sheet.begin(), sheet.end(), colour); it != std::sregex_iterator(); ++it)
        found.push_back(it->str());
    return found;
}

} // namespace

TEST(ChromeTheme, TheSheetNamesBackgroundAndForegroundInTheirPlaces)
{
    std::string const sheet = Linux::chromeThemeStyleSheet({0x12, 0x34, 0x56, 0x80}, {0xab, 0xcd, 0xef, 0xff});
    EXPECT_EQ(sheet.size(), 1048u);
    // The background's alpha of 0x80 leaves no trace: its colour appears as the same six digits
    // each time.
    std::vector<std::string> const expected {"#123456", "#abcdef", "#123456", "#123456", "#abcdef", "#abcdef"};
    EXPECT_EQ(coloursOf(sheet), expected);
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test.
    EXPECT_EQ(sheet.rfind("@define-color halcyrune_background #123456;@define-color halcyrune_foreground #abcdef;", 0), 0u);
    EXPECT_NE(sheet.find("headerbar.halcyrune-titlebar { background: #123456; color: #abcdef;"), std::string::npos);
}

TEST(ChromeTheme, TheDefaultDarkThemeGivesItsBackground)
{
    int const noir = Themes::curatedDefaultIndex(1);
    ASSERT_GE(noir, 0);
    std::optional<std::string> const sheet = Linux::chromeThemeStyleSheetFor(noir, 1.0f);
    ASSERT_TRUE(sheet.has_value());
    EXPECT_EQ(sheet->size(), 1048u);
    EXPECT_EQ(coloursOf(*sheet).front(), "#15171c");
}

TEST(ChromeTheme, NoSheetForAMissingThemeOrATranslucentWindow)
{
    struct Case {
        int index;
        float opacity;
        bool sheet;
    };
    // The indices sit on both sides of each end of the list: -1 and count() give no sheet, 0 and
    // count() - 1 do. Index 0 appears at two opacities, so only the opacity can explain its
    // missing sheet.
    Case const cases[] = {
        {-1, 1.0f, false},
        {Themes::count(), 1.0f, false},
        {0, 0.9f, false},
        {0, 1.0f, true},
        {Themes::count() - 1, 1.0f, true},
    };
    for (Case const& c : cases)
        EXPECT_EQ(Linux::chromeThemeStyleSheetFor(c.index, c.opacity).has_value(), c.sheet)
            << c.index << " at opacity " << c.opacity;
}

TEST(ChromeTheme, ApplyingInstallsTheSheetThroughTheWindow)
{
    std::vector<std::string> installed;
    Linux::app().hooks.installChromeStyleSheet = [&](std::string const& sheet) { installed.push_back(sheet); };
    Linux::applyChromeTheme(-1);
    Linux::applyChromeTheme(Themes::curatedDefaultIndex(1));
    // The hook refers to the local vector, so it is removed before the vector goes out of scope.
    Linux::app().hooks = {};
    // Two calls but one sheet: index -1 names no theme and installs nothing.
    ASSERT_EQ(installed.size(), 1u);
    EXPECT_EQ(coloursOf(installed.front()).front(), "#15171c");
}
