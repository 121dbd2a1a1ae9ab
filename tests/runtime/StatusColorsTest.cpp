/*
 * Checks how a session picks its seven status colours and the bit mask that says which of them a
 * theme supplied itself. A test registers a custom theme, applies it to the session's terminal
 * through the fixture's show, and then reads statusColors. The expectations follow one rule: while
 * the terminal's palette is that of an installed theme, the theme's own status colours win;
 * otherwise the palette's ANSI colours are used and the mask is 0. The last test does without the
 * fixture and asks a session that has no terminal.
 */
#include <gtest/gtest.h>

#include "SessionTestSupport.h"
#include "preferences/Themes.h"
#include "runtime/TerminalSession.h"
#include "selection/PaletteAdaptation.h"
#include "vt/Terminal.h"

using namespace Halcyrune;
using namespace Halcyrune::Testing;
using StatusColors = Runtime::TerminalSession::StatusColors;

namespace {

// Red goes in the lowest byte and alpha in the highest, so rgba(1, 2, 3, 200) is 0xC8030201.
constexpr std::uint32_t rgba(std::uint8_t red, std::uint8_t green, std::uint8_t blue, std::uint8_t alpha = 255)
{
    return std::uint32_t {red} | std::uint32_t {green} << 8 | std::uint32_t {blue} << 16 | std::uint32_t {alpha} << 24;
}

// The colour's stored alpha is dropped and the result is opaque. Where a theme's alpha matters,
// the four-value form has to be called instead.
std::uint32_t rgba(const Themes::ThemeColor& color)
{
    return rgba(color.red, color.green, color.blue);
}

constexpr std::uint8_t neutralBit = 1u << 5;

// Custom themes and the colour-vision adaptation are process-wide: each test leaves them as it
// found them.
class StatusColorsTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        Themes::clearCustom();
        Accessibility::paletteAdaptation() = {};
    }

    // A theme of its own red, with a neutral status colour that is not opaque.
    static Themes::Theme neutralTheme(const char* name, std::uint8_t red)
    {
        Themes::Theme theme = *Themes::get(0);
        theme.name = name;
        // With the rest of the palette copied from theme 0, ANSI red is the entry that sets these
        // themes apart, so a test that needs a theme not to match has to pass another value.
        theme.ansi[1] = {red, 17, 19, theme.ansi[1].alpha};
        theme.statusNeutral = Themes::ThemeColor {1, 2, 3, 200};
        // With the other six cleared, neutralBit is the whole mask to expect while such a theme is
        // matched, whatever theme 0 defines.
        theme.statusFailed.reset();
        theme.statusBlocked.reset();
        theme.statusAttention.reset();
        theme.statusDone.reset();
        theme.statusWorking.reset();
        theme.statusProgress.reset();
        return theme;
    }

    // ASSERT_TRUE returns from this helper only: after a failed apply the calling test goes on
    // with the failure recorded. The hold on the model ends on return, before the caller asks for
    // colours.
    void show(int themeIndex)
    {
        Runtime::TerminalSession::ModelReadScope hold(session());
        ASSERT_TRUE(Themes::applyThemeToTerminal(*session().terminal(), themeIndex));
        session().runtime().republishSnapshot();
    }

    Runtime::TerminalSession& session() { return *harness.session; }

    SessionHarness harness {20, 5};
};

} // namespace

TEST_F(StatusColorsTest, APaneShowingItsOwnThemeGetsThatThemesColours)
{
    // The seeding of a launched pane shows its theme; this pane is shown it by hand.
    const int index = Themes::indexForName(session().themeName().c_str());
    const Themes::Theme* theme = Themes::get(index);
    ASSERT_NE(theme, nullptr);
    show(index);
    const StatusColors colors = session().statusColors();
    // Each element: the theme's own status colour, else its ANSI colour (or the midpoint of its
    // foreground and background).
    const std::optional<Themes::ThemeColor>* own[7]
        = {&theme->statusFailed, &theme->statusBlocked, &theme->statusAttention, &theme->statusDone,
            &theme->statusWorking, &theme->statusNeutral, &theme->statusProgress};
    // ANSI index for each slot, in the order of the array above. The -1 for neutral is never used
    // as an index, since the loop handles slot 5 before it reaches that lookup.
    const int ansi[7] = {1, 3, 5, 2, 4, -1, 4};
    std::uint8_t overridden = 0;
    for (int slot = 0; slot < 7; ++slot) {
        std::uint32_t expected;
        if (*own[slot]) {
            const Themes::ThemeColor& c = **own[slot];
            expected = rgba(c.red, c.green, c.blue, c.alpha);
            overridden |= static_cast<std::uint8_t>(1u << slot);
        } else if (slot == 5) {
            // Halves round up: 10 and 13 give (10 + 13 + 1) / 2 = 12. The sum is formed as int, so
            // two channels of 255 do not overflow a byte.
            const auto mid = [](std::uint8_t a, std::uint8_t b) { return static_cast<std::uint8_t>((a + b + 1) / 2); };
            expected = rgba(mid(theme->foreground.red, theme->background.red),
                mid(theme->foreground.green, theme->background.green),
                mid(theme->foreground.blue, theme->background.blue));
        } else {
            expected = rgba(theme->ansi[ansi[slot]]);
        }
        EXPECT_EQ(colors.colors[slot], expected) << slot;
    }
    EXPECT_EQ(colors.overridden, overridden);
}

TEST_F(StatusColorsTest, AColourChangedByAProgramLeavesEveryTheme)
{
    show(Themes::registerCustom(neutralTheme("Changed", 205)));
    ASSERT_EQ(session().statusColors().overridden, neutralBit);
    // OSC 4 sets palette entry 1, the red that slot 0 uses. The palette then belongs to no theme,
    // so the neutral override goes too, though the program never touched it.
    session().feedBytes("\x1b]4;1;rgb:12/34/56\x1b\\");
    const StatusColors colors = session().statusColors();
    EXPECT_EQ(colors.overridden, 0);
    EXPECT_EQ(colors.colors[0], rgba(0x12, 0x34, 0x56));
    Runtime::TerminalSession::ModelReadScope hold(session());
    const PaletteRGB green = session().terminal()->palette.colors[2];
    // Palette channels have 16 bits and the high byte is the 8-bit value: 0x1234 would give 0x12.
    EXPECT_EQ(colors.colors[3], rgba(green.red >> 8, green.green >> 8, green.blue >> 8));
}

TEST_F(StatusColorsTest, AThemesOwnStatusColourIsUsedAsStored)
{
    show(Themes::registerCustom(neutralTheme("Neutral", 201)));
    const StatusColors colors = session().statusColors();
    EXPECT_EQ(colors.colors[5], rgba(1, 2, 3, 200));
    EXPECT_EQ(colors.overridden, neutralBit);
    EXPECT_EQ(colors.colors[0], rgba(201, 17, 19));
}

TEST_F(StatusColorsTest, ChangedThemesAreSearchedAgain)
{
    const int index = Themes::registerCustom(neutralTheme("Shown", 202));
    show(index);
    ASSERT_EQ(session().statusColors().overridden, neutralBit);

    // The palette stays; the theme it showed is gone, then another with the same count of themes
    // arrives that is not it, then it comes back.
    Themes::clearCustom();
    EXPECT_EQ(session().statusColors().overridden, 0);
    // Red is 203 here against the 202 on show. The count of themes is the same as when the match
    // was found, so a remembered result checked against the count alone would still report the
    // neutral bit.
    Themes::registerCustom(neutralTheme("Other", 203));
    EXPECT_EQ(session().statusColors().overridden, 0);
    Themes::clearCustom();
    Themes::registerCustom(neutralTheme("Shown", 202));
    EXPECT_EQ(session().statusColors().overridden, neutralBit);
}

TEST_F(StatusColorsTest, AChangedAdaptationIsSearchedAgain)
{
    const int index = Themes::registerCustom(neutralTheme("Adapted", 204));
    show(index);
    ASSERT_EQ(session().statusColors().overridden, neutralBit);

    // The themes now look adapted, but this palette is not.
    Accessibility::paletteAdaptation().mode = Accessibility::ColorblindMode::deuteranopia;
    EXPECT_EQ(session().statusColors().overridden, 0);
    // Shown again with the adaptation, the theme is found among the adapted palettes.
    show(index);
    EXPECT_EQ(session().statusColors().overridden, neutralBit);
}

TEST(StatusColors, APaneWithoutATerminalGetsTheDefaultPalettesColours)
{
    Preferences::Values values;
    Runtime::TerminalSession* session = Runtime::TerminalSession::create(values);
    const StatusColors colors = session->statusColors();
    session->release();

    TermPalette palette;
    palette.seedDefaults();
    // Scales 16 bits to 8 with rounding: 0x8000 gives 8388608 / 65535 = 128, and 0x00FF gives 1
    // where a shift by 8 would give 0.
    const auto narrow = [](std::uint16_t v) { return static_cast<std::uint8_t>((v * 255u + 32768u) / 65535u); };
    const auto color = [&](const PaletteRGB& c) { return rgba(narrow(c.red), narrow(c.green), narrow(c.blue)); };
    EXPECT_EQ(colors.colors[0], color(palette.colors[1]));
    EXPECT_EQ(colors.colors[2], color(palette.colors[5]));
    EXPECT_EQ(colors.colors[6], color(palette.colors[4]));
    EXPECT_EQ(colors.overridden, 0);
    EXPECT_EQ(colors.colors, Runtime::defaultStatusColorSlots().colors);
}
