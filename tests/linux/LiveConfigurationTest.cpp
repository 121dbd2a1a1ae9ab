/*
 * Checks that a changed configuration reaches a running Linux window: its terminals, margins,
 * fonts, summary bar, background image and search. A change takes two steps, first storing the
 * parsed text in the global preferences and then applying them to the application. The fixture
 * replaces the window's hooks with recorders, so a test can see which actions a change caused.
 * Preferences and application state are shared by the whole process, so tests put the empty
 * configuration back when they finish.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "linux/App.h"
#include "linux/Fonts.h"
#include "linux/LiveConfiguration.h"
#include "linux/SearchBar.h"
#include "preferences/LiveStore.h"
#include "runtime/LocalPaneLink.h"
#include "runtime/TerminalSession.h"
#include "selection/ScrollSearch.h"
#include "text/Normalization.h"
#include "vt/Terminal.h"

using namespace Halcyrune;

namespace {

// Stores a document that must be accepted whole and applies it at once. A failed assertion leaves
// only this helper, so nothing is applied but the calling test goes on. Tests with settings that
// cannot be read call the two steps themselves, in the mode that skips such settings.
void configure(const std::string& text)
{
    ASSERT_TRUE(Preferences::configure(text, Preferences::ParseMode::WholeDocument).applied) << text;
    Linux::applyLiveConfiguration();
}

// The test pane with a started terminal, fonts set up, and hooks that record what the window was asked.
class LiveConfiguration : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Clears what an earlier test may have left before the pane and fonts are set up from it.
        Preferences::configure("", Preferences::ParseMode::WholeDocument);
        Linux::prepareTestPane();
        pane = Linux::activePane();
        ASSERT_NE(pane, nullptr);
        ASSERT_NE(pane->session, nullptr);
        // The terminal is fetched from the running session, so the start has to come first.
        pane->session->start(Runtime::RuntimeInitParameters {.columns = 80, .rows = 24, .scrollLanes = true});
        terminal = pane->session->paneLink().view().terminal;
        ASSERT_NE(terminal, nullptr);
        // Keeps whatever the font setup prints out of the test output.
        testing::internal::CaptureStdout();
        Linux::setupFonts();
        testing::internal::GetCapturedStdout();

        // The hooks go in last, so the counters start at zero and record only what the test itself
        // causes.
        Linux::WindowHooks& hooks = Linux::app().hooks;
        hooks.showConfigurationBar = [this](const std::string& text) { bar.push_back(text); };
        hooks.setPictureMargins = [this](Linux::LinuxPane&, const std::array<double, 4>& sides) {
            margins = sides;
            return true;
        };
        hooks.rebuildAtlas = [this] { ++atlasRebuilds; };
        hooks.requestRepaint = [this] { ++repaints; };
        hooks.drawPaneNow = [this](Linux::LinuxPane& drawn) { drawnPane = &drawn; };
    }
    void TearDown() override
    {
        // The hooks hold a pointer to this fixture and must be gone before it is destroyed.
        Linux::app().hooks = {};
        Preferences::configure("", Preferences::ParseMode::WholeDocument);
    }

    Linux::LinuxPane* pane = nullptr;
    Terminal* terminal = nullptr;
    std::vector<std::string> bar;
    // Sides are clamped to 0 or more, so -1 shows that the hook was never called.
    std::array<double, 4> margins {-1, -1, -1, -1};
    int atlasRebuilds = 0;
    int repaints = 0;
    Linux::LinuxPane* drawnPane = nullptr;
};

} // namespace

// Uses no fixture, because the fixture sets up the fonts and this test needs them missing.
// GoogleTest runs suites in the order they are defined, so it has to stay ahead of the tests that
// use the fixture.
TEST(LiveConfigurationBeforeFonts, OnlyTheSummaryIsRecorded)
{
    Linux::prepareTestPane();
    Linux::LinuxPane& pane = *Linux::activePane();
    pane.session->start(Runtime::RuntimeInitParameters {.columns = 80, .rows = 24, .scrollLanes = true});
    const Terminal& terminal = *pane.session->paneLink().view().terminal;
    const std::int32_t period = terminal.cursorBlinkPeriod;
    ASSERT_FALSE(Linux::app().fontsReady);
    // The blink rate can be read and the shape cannot. The bad shape produces the summary, while
    // the good blink rate must still not reach the terminal before the fonts are ready.
    Preferences::configure("[cursor]\nblink_rate = 500\nshape = 7\n", Preferences::ParseMode::ApplyReadable);
    Linux::applyLiveConfiguration();
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(Linux::app().configurationSummary.rfind("config.toml ", 0), 0u);
    EXPECT_EQ(terminal.cursorBlinkPeriod, period);
    EXPECT_EQ(Linux::app().renderConfiguration.lineSpacing,
        Preferences::Effective::renderConfiguration(Preferences::Values {}).lineSpacing);
    Preferences::configure("", Preferences::ParseMode::WholeDocument);
}

TEST(PaneMargins, PaddingSettingsBecomeClampedRoundedSides)
{
    struct Case {
        const char* appearance;
        std::array<double, 4> sides; // left, right, top, bottom
    };
    // The general padding sets all four sides, including the top, which is 0 by default, and a
    // setting for one side overrides it there. Values are held between 0 and 64 and rounded: 100
    // becomes 64, 2.5 becomes 3 and -4 becomes 0.
    const Case cases[] = {
        {"", {6, 6, 0, 6}},
        {"padding = 10\n", {10, 10, 10, 10}},
        {"padding = 100\n", {64, 64, 64, 64}},
        {"padding_top = 2.5\n", {6, 6, 3, 6}},
        {"padding = 10\npadding_left = 1\n", {1, 10, 10, 10}},
        {"padding_bottom = -4\n", {6, 6, 0, 0}},
    };
    for (const Case& c : cases) {
        const std::string text = std::string("[appearance]\n") + c.appearance;
        ASSERT_TRUE(Preferences::configure(text, Preferences::ParseMode::WholeDocument).applied) << text;
        EXPECT_EQ(Linux::paneMargins(Preferences::values()), c.sides) << c.appearance;
    }
    Preferences::configure("", Preferences::ParseMode::WholeDocument);
}

TEST(FontSettings, OnlyFontSettingsCountAsAFontChange)
{
    // Parses into local values, so the global preferences stay untouched and the cases cannot
    // affect each other.
    const auto configurationOf = [](const std::string& text) {
        Preferences::Values values;
        std::istringstream in(text);
        Preferences::parse(in, values, Preferences::ParseMode::ApplyReadable);
        return Preferences::Effective::renderConfiguration(values);
    };
    const Rendering::RenderConfiguration base = configurationOf("");
    struct Case {
        const char* text;
        bool differs;
    };
    const Case cases[] = {
        {"[cursor]\nblink_rate = 500\n", false},
        {"[appearance]\npadding = 3\n", false},
        {"[font]\nligatures = false\n", true},
        {"[font]\nfamily = \"DejaVu Sans Mono\"\n", true},
        {"[font]\nsize = 14\n", true},
        {"[font]\nline_spacing = 0\n", true},
        {"[appearance]\nshade_blocks = \"fill\"\n", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Linux::fontSettingsDiffer(base, configurationOf(c.text)), c.differs) << c.text;

    // NaN is not equal even to itself, so a configuration holding it counts as changed when
    // compared with the same object.
    Rendering::RenderConfiguration notANumber = base;
    notANumber.lineSpacing = NAN;
    EXPECT_TRUE(Linux::fontSettingsDiffer(notANumber, notANumber));
}

TEST_F(LiveConfiguration, CursorSettingsReachEveryTerminalWithoutRebuildingFonts)
{
    // Only the address is compared later: the same rasterizer object must still be in place after
    // the change.
    const Linux::FreeTypeRasterizer* before = Linux::app().freeTypeRasterizer.get();
    configure("[cursor]\nblink_rate = 500\nshape = \"block\"\n[terminal]\nambiguous_width = 2\n");
    EXPECT_EQ(terminal->cursorBlinkPeriod, 500);
    EXPECT_EQ(int(terminal->configuredCursorShape), 0);
    EXPECT_EQ(atlasRebuilds, 0);
    EXPECT_EQ(Linux::app().freeTypeRasterizer.get(), before);
    // The padding was not changed, yet the hook received the default sides, so margins are passed
    // on with each change. The whole change costs one repaint.
    EXPECT_EQ(margins, (std::array<double, 4> {6, 6, 0, 6}));
    EXPECT_EQ(repaints, 1);
    EXPECT_EQ(drawnPane, pane);

    // An empty document takes back the earlier settings instead of keeping them.
    configure("");
    EXPECT_EQ(terminal->cursorBlinkPeriod, 1000);
    EXPECT_EQ(int(terminal->configuredCursorShape), 2) << "bar when unset";
}

TEST_F(LiveConfiguration, FontSettingsRebuildTheFontButKeepFamilyAndSize)
{
    const std::string family = Linux::app().fontFamily;
    configure("[font]\nligatures = false\nsize = 20\n");
    // The number of rebuilds is left open; what counts is that the font setting caused one.
    EXPECT_GE(atlasRebuilds, 1);
    EXPECT_EQ(Linux::app().ligatures, Rendering::Ligatures::off);
    EXPECT_EQ(Linux::app().fontSize, 12) << "a new size waits for the next start";
    EXPECT_EQ(Linux::app().fontFamily, family);
}

// The shade style is read from the configuration in force while the fonts are rebuilt, so the new
// configuration must be in force by then.
TEST_F(LiveConfiguration, ShadeBlockStyleTakesEffectWithTheChange)
{
    // Both styles are set in turn, so the test cannot pass merely because one of them is the
    // default.
    configure("[appearance]\nshade_blocks = \"fill\"\n");
    EXPECT_EQ(Linux::currentRasterizer().shadeStyle(), Rendering::ShadeStyle::fill);
    configure("[appearance]\nshade_blocks = \"pattern\"\n");
    EXPECT_EQ(Linux::currentRasterizer().shadeStyle(), Rendering::ShadeStyle::pattern);
}

TEST_F(LiveConfiguration, ADismissedSummaryStaysHiddenUntilAnotherOneComes)
{
    // A word is no font size, so the setting is skipped and reported, which gives the bar
    // something to show.
    ASSERT_FALSE(
        Preferences::configure("[font]\nsize = \"large\"\n", Preferences::ParseMode::ApplyReadable).skipped.empty());
    Linux::applyLiveConfiguration();
    ASSERT_EQ(bar.size(), 1u);
    EXPECT_EQ(bar.back().rfind("config.toml ", 0), 0u) << bar.back();
    EXPECT_EQ(Linux::app().configurationSummary, bar.back());

    Linux::dismissConfigurationSummary();
    // Hiding the bar is done by sending it an empty text.
    EXPECT_EQ(bar.back(), "");
    Linux::applyLiveConfiguration();
    EXPECT_EQ(bar.back(), "") << "the same summary again stays hidden";

    configure("");
    EXPECT_EQ(bar.back(), "");
    // A different setting is wrong this time, so the summary is a new one and the earlier
    // dismissal does not cover it.
    Preferences::configure("[cursor]\nblink = 3\n", Preferences::ParseMode::ApplyReadable);
    Linux::applyLiveConfiguration();
    EXPECT_NE(bar.back(), "") << "a different problem shows the bar again";
}

TEST_F(LiveConfiguration, TheSameBackgroundImagePathIsNotLoadedAgain)
{
    // The generation counts changes of the image. Two identical configurations must raise it by
    // one, so even a path that failed to load is not tried again.
    const std::uint64_t generation = Linux::app().rasterContext.backgroundImageGeneration();
    testing::internal::CaptureStderr();
    configure("[appearance]\nbackground_image = \"/nonexistent/picture.png\"\n");
    configure("[appearance]\nbackground_image = \"/nonexistent/picture.png\"\n");
    const std::string err = testing::internal::GetCapturedStderr();
    // One warning through the toolkit's log, for the first time the path was set only.
    const std::string warning = "background image /nonexistent/picture.png could not be read or decoded\n";
    EXPECT_NE(err.find("WARNING"), std::string::npos) << err;
    // The log may put its own text in front, so the warning is expected at the very end. The next
    // check finds the same position from both directions, so it appears only once.
    EXPECT_EQ(err.find(warning), err.size() - warning.size()) << err;
    EXPECT_EQ(err.find(warning), err.rfind(warning)) << err;
    EXPECT_EQ(Linux::app().rasterContext.backgroundImageGeneration(), generation + 1);
    EXPECT_EQ(Linux::app().rasterContext.backgroundImageLayer().pixels, nullptr);
}

TEST_F(LiveConfiguration, TheSearchBarSearchesInTheConfiguredNormalisation)
{
    struct Case {
        const char* text;
        Unicode::NormalizationForm form;
    } const cases[] = {
        {"[unicode]\nnormalization = \"nfd\"\n", Unicode::NormalizationForm::NFD},
        {"[unicode]\nnormalization = \"NFKC\"\n", Unicode::NormalizationForm::NFKC},
        {"[unicode]\nnormalization = \"sideways\"\n", Unicode::NormalizationForm::None},
        {"", Unicode::NormalizationForm::None},
    };
    for (const Case& c : cases) {
        Preferences::configure(c.text, Preferences::ParseMode::ApplyReadable);
        Linux::applyLiveConfiguration();
        // The search itself and the request built by the search bar must use the same form, or the
        // two would compare differently normalised text.
        EXPECT_EQ(Screen::ScrollSearch::normalizationForm(), c.form) << c.text;
        EXPECT_EQ(Linux::searchBarRequest("x").normalization, static_cast<std::uint8_t>(c.form)) << c.text;
    }
}
