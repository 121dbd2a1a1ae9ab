// The command palette in a real window, in one sequence: closed in each of its ways it leaves no trace on
// the pane with either renderer; the bound chord opens it over the pane, a theme
// chosen by name recolours the pane and the chrome, a number setting is stepped and written to
// config.toml, and a search hit listed with "/" scrolls into view.

#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>

#include "WindowFixture.h"
#include "WindowPixels.h"
#include "linux/Application.h"
#include "linux/KeyInput.h"
#include "preferences/LiveStore.h"
#include "preferences/Themes.h"
#include "rendering/ChromeLayouts.h"
#include "screen/RowViews.h"
#include "vt/Terminal.h"

namespace Halcyrune::Linux {
namespace {

constexpr unsigned beamChordModifiers = GDK_CONTROL_MASK | GDK_SHIFT_MASK;

bool pressForBeam(unsigned keyval, unsigned state = 0)
{
    bool const taken = onKeyPressed(nullptr, keyval, 0, state, nullptr);
    onKeyReleased(nullptr, keyval, 0, state, nullptr);
    return taken;
}

void typeIntoBeam(std::string_view text)
{
    for (char c : text)
        EXPECT_TRUE(pressForBeam(gdk_unicode_to_keyval(static_cast<unsigned char>(c)))) << c;
}

// The text of a row of the active pane's view.
std::string beamViewRow(int visibleRow)
{
    std::string text;
    terminalShows([&](Terminal const& terminal) {
        for (int column = 0; column < terminal.columns; ++column) {
            Cell const* const cell = Screen::visibleCell(&terminal, activePane()->viewOffset, visibleRow, column);
            if (!cell || cell->codePoint < 0x20 || cell->codePoint > 0x7e)
                break;
            text += char(cell->codePoint);
        }
        return true;
    });
    return text;
}

// The pane's picture once it has stopped changing: on a loaded machine the last output, or the focus
// reaching the window, can still be drawing after the text is in place.
PicturePixels settledPicture(LinuxPane& pane)
{
    PicturePixels settled = picturePixels(pane.picture);
    auto const sampleEvery = std::chrono::milliseconds(50);
    auto sampled = std::chrono::steady_clock::now();
    auto settledSince = sampled;
    EXPECT_TRUE(waitFor([&] {
        auto const now = std::chrono::steady_clock::now();
        if (now - sampled < sampleEvery)
            return false;
        sampled = now;
        PicturePixels latest = picturePixels(pane.picture);
        if (latest.width != settled.width || latest.height != settled.height || latest.bytes != settled.bytes) {
            settled = std::move(latest);
            settledSince = now;
        }
        return now - settledSince >= std::chrono::milliseconds(500);
    }));
    return settled;
}

// The pixels of the picture that differ from `before`: how many, and the rows they span.
std::string differences(PicturePixels const& shown, PicturePixels const& before)
{
    if (shown.width != before.width || shown.height != before.height)
        return "a picture of another size";
    int count = 0;
    int top = shown.height;
    int bottom = -1;
    for (int y = 0; y < shown.height; ++y)
        for (int x = 0; x < shown.width; ++x)
            if (shown.at(x, y) != before.at(x, y)) {
                ++count;
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    return std::to_string(count) + " pixels differ, in rows " + std::to_string(top) + " to " + std::to_string(bottom);
}

Rgb themeRgb(Themes::ThemeColor colour)
{
    return {colour.red, colour.green, colour.blue};
}

class PaletteWindow : public WindowFixture {
public:
    PaletteWindow()
    {
        m_waitForPicture = true;
        m_followConfiguration = true;
    }
};

TEST_F(PaletteWindow, OpensOverThePaneAndRunsThemesSettingsAndHits)
{
    writeConfiguration("[keys]\n\"ctrl+shift+space\" = \"toggle_beam\"\n[cursor]\nblink = false\n");
    // The cursor is hidden: whether the pane or the palette holds the focus, which a loaded display may
    // settle late, changes how it is drawn.
    runShell("printf '\\033[?25l'; seq 1 100; echo bravo; seq 101 300; sleep 60", [this] {
        LinuxPane* const pane = activePane();
        ASSERT_NE(pane, nullptr);
        ASSERT_TRUE(waitFor([] { return beamViewRow(0) != "" && terminalShows([](Terminal const& t) {
            return Screen::historyRowCount(t) > 250;
        }); }));

        // Closed by its chord, by Escape or by Left on an empty query, the palette leaves the pane's picture
        // as it was before it opened, with either renderer.
        ASSERT_TRUE(app().vulkanReady) << "the graphics renderer did not start on lavapipe";
        for (bool const graphics : {true, false}) {
            SCOPED_TRACE(graphics ? "graphics" : "processor");
            app().vulkanReady = graphics;
            requestRepaint(repaintForContent);
            PicturePixels const never = settledPicture(*pane);
            ASSERT_GT(never.width, 0);
            for (unsigned const closing : {GDK_KEY_space, GDK_KEY_Escape, GDK_KEY_Left}) {
                EXPECT_TRUE(pressForBeam(GDK_KEY_space, beamChordModifiers));
                ASSERT_TRUE(app().palette.state.open);
                EXPECT_TRUE(waitFor([&] { return picturePixels(pane->picture).bytes != never.bytes; }))
                    << "the palette is drawn";
                EXPECT_TRUE(pressForBeam(closing, closing == GDK_KEY_space ? beamChordModifiers : 0));
                ASSERT_FALSE(app().palette.state.open) << gdk_keyval_name(closing);
                PicturePixels shown;
                EXPECT_TRUE(waitFor([&] {
                    shown = picturePixels(pane->picture);
                    return shown.bytes == never.bytes;
                }, std::chrono::seconds(5))) << "closed by " << gdk_keyval_name(closing) << ": "
                                             << differences(shown, never);
            }
        }
        app().vulkanReady = true;
        requestRepaint(repaintForContent);

        PicturePixels before = settledPicture(*pane);
        ASSERT_GT(before.width, 0);

        // The chord opens the palette; only the pixels of its panel change.
        EXPECT_TRUE(pressForBeam(GDK_KEY_space, beamChordModifiers));
        ASSERT_TRUE(app().palette.state.open);
        Rendering::ChromeLayout layout;
        terminalShows([&](Terminal const& terminal) {
            layout = Rendering::layoutBeam(app().palette.state, Themes::resolveChromeStyle(terminal.palette),
                terminal.rows, terminal.columns);
            return true;
        });
        ASSERT_GT(layout.canvas.rows, 0);
        int const cellWidth = app().rasterContext.cellWidth();
        int const cellHeight = app().rasterContext.cellHeight();
        int const left = layout.column * cellWidth;
        int const top = layout.row * cellHeight;
        int const right = (layout.column + layout.canvas.columns) * cellWidth;
        int const bottom = (layout.row + layout.canvas.rows) * cellHeight;
        // The cursor's cell is left out: the pane draws its cursor hollow while the palette holds the focus,
        // and the focus can move between the two pictures on a loaded display.
        int cursorRow = 0;
        int cursorColumn = 0;
        terminalShows([&](Terminal const& terminal) {
            cursorRow = terminal.activeScreen()->cursorRow;
            cursorColumn = terminal.activeScreen()->cursorColumn;
            return true;
        });
        auto const inCursorCell = [&](int x, int y) {
            return x / cellWidth == cursorColumn && y / cellHeight == cursorRow;
        };
        PicturePixels after;
        ASSERT_TRUE(waitFor([&] {
            after = picturePixels(pane->picture);
            return after.width == before.width && after.height == before.height && after.bytes != before.bytes;
        }));
        int inside = 0;
        int outside = 0;
        for (int y = 0; y < after.height; ++y)
            for (int x = 0; x < after.width; ++x)
                if (after.at(x, y) != before.at(x, y) && !inCursorCell(x, y))
                    ++(x >= left && x < right && y >= top && y < bottom ? inside : outside);
        EXPECT_GT(inside, 0);
        EXPECT_EQ(outside, 0);

        // A theme by name.
        typeIntoBeam("dracula");
        auto const& rows = app().palette.state.rows;
        ASSERT_FALSE(rows.empty());
        EXPECT_EQ(rows[std::size_t(app().palette.state.selected)].label, "Dracula");
        EXPECT_EQ(rows[std::size_t(app().palette.state.selected)].detail, "Change Theme");
        EXPECT_TRUE(pressForBeam(GDK_KEY_Return));
        EXPECT_FALSE(app().palette.state.open);
        int const dracula = Themes::indexForName("Dracula");
        ASSERT_GE(dracula, 0);
        EXPECT_EQ(app().themeIndex, dracula);
        Rgb const background = themeRgb(Themes::get(dracula)->background);
        EXPECT_TRUE(waitFor([&] {
            PicturePixels const themed = picturePixels(pane->picture);
            return themed.width > 0 && themed.at(themed.width - 2, themed.height - 2) == background;
        })) << "the pane's background";
        EXPECT_TRUE(waitFor([&] {
            std::uint32_t const padding = renderWindow().at(app().paneArea, 2, gtk_widget_get_height(app().paneArea) / 2.0);
            return Rgb {int(padding >> 16 & 0xff), int(padding >> 8 & 0xff), int(padding & 0xff)} == background;
        })) << "the chrome around it";

        // The font size, stepped from its number editor and written to config.toml.
        EXPECT_TRUE(pressForBeam(GDK_KEY_space, beamChordModifiers));
        typeIntoBeam("#font size");
        ASSERT_FALSE(rows.empty());
        EXPECT_EQ(rows[0].label, "font \u00B7 size");
        EXPECT_TRUE(pressForBeam(GDK_KEY_Right));
        EXPECT_EQ(app().palette.state.query, "12");
        EXPECT_EQ(app().palette.state.message, "6\u201396 pt");
        EXPECT_TRUE(pressForBeam(GDK_KEY_Up));
        EXPECT_EQ(app().palette.state.query, "12.25");
        EXPECT_TRUE(pressForBeam(GDK_KEY_Return));
        EXPECT_FALSE(app().palette.state.open);
        std::string const written = slurp(m_directory / "halcyrune" / "config.toml");
        EXPECT_NE(written.find("[font]\nsize = 12.25\n"), std::string::npos) << written;
        // The configuration in force has it at once; the window's own size follows at the next start.
        EXPECT_EQ(Preferences::values().fontSize, 12.25);

        // "/" lists the pane's search hits; Enter puts the hit a third of the way down.
        EXPECT_TRUE(pressForBeam(GDK_KEY_space, beamChordModifiers));
        EXPECT_TRUE(pressForBeam(GDK_KEY_BackSpace)) << "the scope stays: back to the unscoped list first";
        EXPECT_TRUE(pressForBeam(GDK_KEY_Escape));
        EXPECT_TRUE(app().palette.state.open);
        typeIntoBeam("/bravo");
        EXPECT_EQ(app().palette.state.scope, CommandPalette::Scope::Find);
        ASSERT_TRUE(waitFor([&] { return !rows.empty() && rows[0].label == "bravo"; }));
        int screenRows = 0;
        terminalShows([&](Terminal const& terminal) {
            screenRows = terminal.rows;
            return true;
        });
        EXPECT_TRUE(pressForBeam(GDK_KEY_Return));
        EXPECT_FALSE(app().palette.state.open);
        EXPECT_GT(pane->viewOffset, 0);
        EXPECT_EQ(beamViewRow(screenRows / 3), "bravo");
        EXPECT_TRUE(waitFor([] { return !app().paletteFindActive && !app().paletteFindPane; }))
            << "closing ends the palette's search";
    });
}

} // namespace
} // namespace Halcyrune::Linux
