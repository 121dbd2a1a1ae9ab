// The window's chrome as the user gets it: the configuration bar under the panes, the theme's colours or
// a translucent background, the caret settings of the toolkit and the display's scale factor. Each test
// activates a real GtkApplication on the display in a process of its own (CTest runs them that way).

#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "linux/Application.h"
#include "linux/DisplaySettings.h"
#include "linux/LiveConfiguration.h"
#include "linux/Window.h"
#include "preferences/LiveStore.h"
#include "preferences/Themes.h"

#include "WindowFixture.h"
#include "WindowPixels.h"

namespace Halcyrune::Linux {
namespace {

// The first descendant of `widget`, itself included, that the test accepts; null when none does.
GtkWidget* findWidget(GtkWidget* widget, std::function<bool(GtkWidget*)> const& test)
{
    // The parent is tested before its children and the search goes depth first, so an accepted
    // container hides matches inside it.
    if (test(widget))
        return widget;
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child))
        if (GtkWidget* const found = findWidget(child, test))
            return found;
    return nullptr;
}

GtkWidget* dismissButton()
{
    // The label is checked for null before a string is made of it, since a button without a text
    // label returns null.
    return findWidget(app().configurationBar, [](GtkWidget* widget) {
        return GTK_IS_BUTTON(widget) && gtk_button_get_label(GTK_BUTTON(widget))
            && std::string(gtk_button_get_label(GTK_BUTTON(widget))) == "Dismiss";
    });
}

std::string configurationLabelText()
{
    return gtk_label_get_text(GTK_LABEL(app().configurationLabel));
}

// This is the state asked for, which changes at once; the folding takes frames, so tests wait
// separately for the widget to be mapped or to reach height 0.
bool configurationBarRevealed()
{
    return gtk_action_bar_get_revealed(GTK_ACTION_BAR(app().configurationBar));
}

// The window once it draws the pane's picture: the first drawings after it is shown may still be empty.
// A translucent background draws the picture partly transparent, so any cover counts.
WindowPixels drawnWindow()
{
    // Each try overwrites this, so after a timeout the last drawing is still returned and the
    // failure is recorded.
    WindowPixels pixels;
    GtkWidget* const picture = activePane() ? activePane()->picture : nullptr;
    EXPECT_TRUE(picture && waitFor([&] {
        if (!gtk_widget_get_mapped(picture) || gtk_widget_get_width(picture) <= 0)
            return false;
        pixels = renderWindow();
        // The top byte is the alpha: 0xff15171c >> 24 gives 0xff, while a pixel nothing was drawn
        // on gives 0 and the wait goes on.
        return pixels.at(picture, gtk_widget_get_width(picture) / 2.0, gtk_widget_get_height(picture) / 2.0) >> 24 != 0;
    })) << "the window draws its pane";
    return pixels;
}

// A point of the padding left of the pane's picture: the pane area's background over the window's.
std::uint32_t paddingPixel(WindowPixels const& pixels)
{
    return pixels.at(app().paneArea, 2, gtk_widget_get_height(app().paneArea) / 2.0);
}

// With m_followConfiguration set, SetUp subscribes the window to the live configuration, so a
// Preferences::configure call inside a scenario reaches its widgets.
class WindowChrome : public WindowFixture {
public:
    WindowChrome() { m_followConfiguration = true; }
};

TEST_F(WindowChrome, TheConfigurationBarShowsWhatWasRefusedUntilItIsDismissed)
{
    runWindow([] {
        GtkWidget* const bar = app().configurationBar;
        ASSERT_NE(bar, nullptr);
        ASSERT_NE(app().configurationLabel, nullptr);
        EXPECT_EQ(gtk_widget_get_prev_sibling(bar), gtk_widget_get_parent(app().paneArea)) << "under the panes";
        EXPECT_FALSE(configurationBarRevealed()) << "nothing was refused";
        GtkWidget* const dismiss = dismissButton();
        ASSERT_NE(dismiss, nullptr);
        EXPECT_FALSE(gtk_widget_get_focus_on_click(dismiss));

        Preferences::configure("bogus = 1\n", Preferences::ParseMode::ApplyReadable);
        // No main loop runs between the call and this check: the bar has to change within
        // configure itself.
        EXPECT_TRUE(configurationBarRevealed());
        EXPECT_EQ(configurationLabelText(), "config.toml line 1: no setting named bogus — ignored");
        EXPECT_TRUE(waitFor([] { return gtk_widget_get_mapped(app().configurationLabel); })) << "it shows";
        // Written in the theme's text colour, readable on the themed window.
        GdkRGBA colour {};
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        gtk_style_context_get_color(gtk_widget_get_style_context(app().configurationLabel), &colour);
        G_GNUC_END_IGNORE_DEPRECATIONS
        Themes::ThemeColor const foreground = Themes::get(app().themeIndex)->foreground;
        // GdkRGBA holds channels from 0 to 1, the theme from 0 to 255. Adding 0.5 rounds to the
        // nearest, so a product of 199.9999 becomes 200 and not 199.
        EXPECT_EQ(int(colour.red * 255 + 0.5), int(foreground.red));
        EXPECT_EQ(int(colour.green * 255 + 0.5), int(foreground.green));
        EXPECT_EQ(int(colour.blue * 255 + 0.5), int(foreground.blue));

        g_signal_emit_by_name(dismiss, "clicked");
        EXPECT_FALSE(configurationBarRevealed());
        EXPECT_EQ(configurationLabelText(), "");
        EXPECT_TRUE(waitFor([] { return gtk_widget_get_height(app().configurationBar) == 0; })) << "it folds away";

        struct Step {
            char const* configuration;
            char const* shown; // empty: the bar is hidden
        };
        for (Step const& step : {
                 Step {"bogus = 2\n", ""}, // the same sentence again, dismissed before
                 Step {"", ""}, // nothing refused
                 Step {"\nother = 1\n", "config.toml line 2: no setting named other — ignored"},
                 Step {"bogus = 3\n", ""}, // dismissed for the rest of the run
             }) {
            SCOPED_TRACE(step.configuration);
            Preferences::configure(step.configuration, Preferences::ParseMode::ApplyReadable);
            EXPECT_EQ(configurationBarRevealed(), *step.shown != '\0');
            EXPECT_EQ(configurationLabelText(), step.shown);
        }
    });
    // runWindow returns only after the window has closed, so the pointer and the hook must have
    // been cleared by then.
    EXPECT_EQ(app().configurationBar, nullptr) << "the bar went with the window";
    EXPECT_FALSE(app().hooks.showConfigurationBar);
    // A configuration applied without a window reaches no widget.
    Preferences::configure("more = 1\n", Preferences::ParseMode::ApplyReadable);
    // The summary is still kept up to date without a window; only the widgets are left out.
    EXPECT_EQ(app().configurationSummary, "config.toml line 1: no setting named more — ignored");
}

TEST_F(WindowChrome, DismissingTheBarMeasuresThePaneAgainAtOnce)
{
    runWindow([] {
        LinuxPane* const pane = activePane();
        ASSERT_NE(pane, nullptr);
        GtkWidget* const picture = pane->picture;
        // Drawn at the picture's own size: one texture pixel per device pixel, the rows a cell apart.
        auto drawnAtItsSize = [pane, picture] {
            // Widget sizes are in logical pixels and the presented size in device pixels: at scale
            // 2 a picture 640 wide must be presented 1280 wide. A presentScale other than 1 would
            // mean a stretched picture.
            float const scale = float(app().deviceScale);
            return pane->presentedWidth == float(gtk_widget_get_width(picture)) * scale
                && pane->presentedHeight == float(gtk_widget_get_height(picture)) * scale && pane->presentScale == 1;
        };
        auto measured = [pane, picture] {
            // The integer division drops a partial row: a height of 400 with cells 17 high gives
            // 23 rows.
            return pane->rows == gtk_widget_get_height(picture) / app().rasterContext.cellHeight();
        };
        ASSERT_TRUE(waitFor([&] { return pictureReady() && drawnAtItsSize(); }));
        // Taken only once the layout has settled, since the row count after the dismissal is
        // compared with it.
        int const rowsAlone = pane->rows;

        Preferences::configure("bogus = 1\n", Preferences::ParseMode::ApplyReadable);
        // The three conditions must hold in the same turn: the row count, the widget's size and
        // the drawn picture may change at different moments.
        ASSERT_TRUE(waitFor([&] { return pane->rows < rowsAlone && measured() && drawnAtItsSize(); }))
            << "the bar takes rows from the pane";
        // The bar takes height only, so the title must still say 80 columns.
        std::string const withBar = "80\u00D7" + std::to_string(pane->rows);
        EXPECT_TRUE(waitFor([&] { return app().windowTitle.ends_with(withBar); })) << app().windowTitle;

        // Nothing but the toolkit's new layout tells the pane: no output, no key.
        g_signal_emit_by_name(dismissButton(), "clicked");
        // The rows must return to the earlier count and the picture must be redrawn at the new
        // size, not stretched to it.
        EXPECT_TRUE(waitFor([&] { return pane->rows == rowsAlone && measured() && drawnAtItsSize(); }))
            << pane->rows << " rows, drawn " << pane->presentedHeight << " high at scale " << pane->presentScale;
        EXPECT_TRUE(waitFor([&] { return app().windowTitle.ends_with("80\u00D7" + std::to_string(rowsAlone)); }))
            << app().windowTitle;
    });
}

TEST_F(WindowChrome, ARefusalAtStartShowsTheBarAndKeepsTheWindowAtTheGrid)
{
    writeConfiguration("bogus = 1\nfoo = 2\n[font]\nsize = \"x\"\n");
    runWindow([] {
        EXPECT_TRUE(configurationBarRevealed());
        // Three entries are refused: bogus, foo and the font size given as a string. The bar
        // quotes the first and counts the other two.
        EXPECT_EQ(configurationLabelText(), "config.toml line 1: no setting named bogus — ignored (and 2 more)");
        LinuxPane* const pane = activePane();
        ASSERT_NE(pane, nullptr);
        GtkWidget* const picture = pane->picture;
        ASSERT_TRUE(waitFor([picture] { return gtk_widget_get_width(picture) > 0; }));
        // With 80 columns of 8 pixels the picture must be exactly 640 wide; a window widened by
        // the label would leave it wider than its grid.
        EXPECT_EQ(gtk_widget_get_width(picture), pane->columns * app().rasterContext.cellWidth())
            << "the bar's text does not widen the window";
    });
}

// Alpha, red, green and blue from the top byte down: opaque 21, 23, 28. It is the background
// expected where a test's configuration names no theme.
constexpr std::uint32_t noirBackground = 0xff15171c;

bool hasClass(GtkWidget* widget, char const* name)
{
    return gtk_widget_has_css_class(widget, name);
}

TEST_F(WindowChrome, ANativeTitleBarKeepsTheThemedPaneArea)
{
    writeConfiguration("[appearance]\ntitlebar_style = \"native\"\n");
    runWindow([] {
        // GTK returns null when no title bar widget was set on the window.
        EXPECT_EQ(gtk_window_get_titlebar(GTK_WINDOW(app().window)), nullptr) << "the toolkit's own title bar";
        EXPECT_TRUE(hasClass(app().window, "halcyrune-themed-bg"));
        EXPECT_TRUE(hasClass(app().paneArea, "halcyrune-themed-bg"));
        EXPECT_EQ(paddingPixel(drawnWindow()), noirBackground);
    });
}

TEST_F(WindowChrome, ATranslucentBackgroundLeavesTheWindowClearAndUnthemed)
{
    writeConfiguration("[appearance]\nbackground_opacity = 0.5\ntheme = \"Dracula\"\n");
    runWindow([] {
        EXPECT_TRUE(hasClass(app().window, "halcyrune-translucent"));
        EXPECT_FALSE(hasClass(app().window, "halcyrune-themed-bg"));
        EXPECT_FALSE(hasClass(app().paneArea, "halcyrune-themed-bg"));
        EXPECT_EQ(gtk_window_get_titlebar(GTK_WINDOW(app().window)), nullptr) << "no themed title bar";
        // Only the alpha is compared. The padding lies outside the picture, so any paint from the
        // window or the pane area would show here.
        EXPECT_EQ(paddingPixel(drawnWindow()) >> 24, 0u) << "nothing is painted behind the panes";
    });
}

TEST_F(WindowChrome, TheThemedTitleBarAndPaneAreaTakeTheThemesBackground)
{
    runWindow([] {
        GtkWidget* const header = gtk_window_get_titlebar(GTK_WINDOW(app().window));
        ASSERT_TRUE(header && GTK_IS_HEADER_BAR(header));
        EXPECT_TRUE(hasClass(header, "halcyrune-titlebar"));
        EXPECT_FALSE(hasClass(app().window, "halcyrune-translucent"));
        WindowPixels const pixels = drawnWindow();
        EXPECT_EQ(paddingPixel(pixels), noirBackground);
        // The point lies near the header's left end at half its height, and has to stay clear of
        // text and buttons to show the plain background.
        EXPECT_EQ(pixels.at(header, 20, gtk_widget_get_height(header) / 2.0), noirBackground);
    });
}

TEST_F(WindowChrome, TheToolkitsCaretSettingsAreFollowed)
{
    runWindow([] {
        GtkSettings* const settings = gtk_widget_get_settings(app().window);
        // Property notifications are delivered during g_object_set, so the values can be checked
        // without running the main loop. The blink time is in milliseconds, the timeout in
        // seconds.
        g_object_set(settings, "gtk-cursor-blink", FALSE, "gtk-cursor-blink-time", 800, "gtk-cursor-blink-timeout", 3,
                     nullptr);
        EXPECT_FALSE(app().caretBlink);
        EXPECT_EQ(app().caretBlinkTime, 800);
        EXPECT_EQ(app().caretBlinkTimeout, 3);
        g_object_set(settings, "gtk-cursor-blink", TRUE, nullptr);
        EXPECT_TRUE(app().caretBlink);
    });
}

class ScaledWindow : public WindowChrome {
protected:
    void SetUp() override
    {
        // GDK reads the scale when it opens the display, which the base SetUp does through
        // gtk_init_check, so the variable has to be set first.
        setenv("GDK_SCALE", "2", 1);
        WindowChrome::SetUp();
    }
};

int occurrences(std::string const& text, std::string const& part)
{
    int count = 0;
    // The search resumes behind each match, so overlapping ones count once: "aa" occurs twice in
    // "aaaa". The part must not be empty, or the position would never advance.
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

TEST_F(ScaledWindow, AWindowAtScaleTwoRasterizesAtTwiceTheSizeOnce)
{
    // Capturing starts before the window exists, so that the lines printed during activation are
    // counted too.
    testing::internal::CaptureStdout();
    runWindow([] {
        ASSERT_TRUE(waitFor([] { return app().deviceScale == 2; }));
        EXPECT_EQ(app().rasterContext.deviceScale(), 2);
        LinuxPane* const pane = activePane();
        ASSERT_NE(pane, nullptr);
        EXPECT_EQ(pane->publishedGeometry.publishedCell[1], app().rasterContext.cellHeight())
            << "the pane's terminal is told the new cell size";
        // Nothing changed since: a repeated notification does nothing.
        int const cellHeight = app().rasterContext.cellHeight();
        // The handler is called directly, as a notification would call it, though the scale is
        // still 2. The count of log lines below also covers this call.
        onScaleFactorChanged(nullptr, nullptr, nullptr);
        EXPECT_EQ(app().rasterContext.cellHeight(), cellHeight);
    });
    std::string const out = testing::internal::GetCapturedStdout();
    // The text stops before the cell's measurements, which depend on the font. A count of 0 would
    // mean the scale was never applied, 2 that the glyphs were rasterized again.
    EXPECT_EQ(occurrences(out, "halcyrune-linux: display scale = 2x → rasterizing at 32px (device cell "), 1) << out;
}

} // namespace
} // namespace Halcyrune::Linux
