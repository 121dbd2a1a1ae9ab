// The search bar end to end: a long scrollback searched on the worker, stepping through the matches with
// the bar's keys, the pane scrolled to the active match, and the match pills drawn until the bar hides.

#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include <string>

#include "WindowFixture.h"
#include "linux/Application.h"
#include "linux/SearchBar.h"
#include "screen/RowViews.h"
#include "selection/SearchProjection.h"
#include "vt/Terminal.h"

namespace Halcyrune::Linux {
namespace {

std::string label()
{
    return gtk_label_get_text(GTK_LABEL(app().searchStatusLabel));
}

bool labelReads(std::string const& text)
{
    return waitFor([&] { return label() == text; });
}

// The digits at the start of a row of the active pane's view.
std::string viewRowDigits(int visibleRow)
{
    std::string text;
    terminalShows([&](Terminal const& terminal) {
        for (int column = 0; column < terminal.columns; ++column) {
            Cell const* const cell = Screen::visibleCell(&terminal, activePane()->viewOffset, visibleRow, column);
            if (!cell || cell->codePoint < '0' || cell->codePoint > '9')
                break;
            text += char(cell->codePoint);
        }
        return true;
    });
    return text;
}

class SearchWindow : public WindowFixture {
public:
    SearchWindow() { m_waitForPicture = true; }
};

TEST_F(SearchWindow, StepsThroughAHundredThousandLinesAndRevealsTheMatch)
{
    writeConfiguration("[terminal]\nscrollback_lines = 200000\n");
    runShell("seq 1 100000; sleep 60", [&] {
        LinuxPane* const pane = activePane();
        ASSERT_NE(pane, nullptr);
        int rows = 0;
        int history = 0;
        auto read = [&] {
            terminalShows([&](Terminal const& terminal) {
                rows = terminal.rows;
                history = Screen::historyRowCount(terminal);
                return true;
            });
        };
        ASSERT_TRUE(waitFor([&] {
            read();
            return history + rows > 100000; // every line written, none evicted
        }, std::chrono::seconds(40))) << history;

        // 9999, x9999 for x 1..9, and 99990..99998: 19 lines.
        showSearchBar();
        gtk_editable_set_text(GTK_EDITABLE(app().searchEntry), "9999");
        onSearchChanged(GTK_SEARCH_ENTRY(app().searchEntry), nullptr);
        EXPECT_EQ(label(), "Searching…") << "the new query is pending at once";
        ASSERT_TRUE(labelReads("1 of 19")) << label();

        onSearchActivate(GTK_SEARCH_ENTRY(app().searchEntry), nullptr); // Return
        ASSERT_TRUE(labelReads("2 of 19")) << label();
        onSearchPrevious(GTK_SEARCH_ENTRY(app().searchEntry), nullptr);
        ASSERT_TRUE(labelReads("1 of 19")) << label();
        onSearchPrevious(GTK_SEARCH_ENTRY(app().searchEntry), nullptr);
        ASSERT_TRUE(labelReads("19 of 19")) << label();

        // The oldest match, line 9999, deep in history: the view shows it a third of the way down the pane
        // (which the open bar made shorter).
        read();
        ASSERT_TRUE(waitFor([&] { return viewRowDigits(rows / 3) == "9999"; })) << pane->viewOffset;
        bool projected = false;
        terminalShows([&](Terminal const& terminal) {
            Screen::ScrollSearch::Segment const* const active = Screen::ScrollSearch::activeMatch(terminal);
            projected = active && active->row == 9998 && active->column == 0 && active->width == 4
                && Screen::ScrollSearch::segmentCount(terminal) == 19;
            return true;
        });
        EXPECT_TRUE(projected);

        // The pill under "9999" covers far more of its four cells than the digits alone do.
        int const cellWidth = int(app().rasterContext.cellWidth());
        int const cellHeight = int(app().rasterContext.cellHeight());
        auto inked = [&](int visibleRow) {
            PicturePixels const pixels = picturePixels(app().activePicture);
            if (pixels.width < 4 * cellWidth || pixels.height < (visibleRow + 1) * cellHeight)
                return -1;
            Rgb const ground = pixels.at(pixels.width - 1, pixels.height - 1);
            int count = 0;
            for (int y = visibleRow * cellHeight; y < (visibleRow + 1) * cellHeight; ++y)
                for (int x = 0; x < 4 * cellWidth; ++x)
                    count += pixels.at(x, y) != ground;
            return count;
        };
        waitFor([] { return false; }, std::chrono::seconds(1)); // the frame with the pills lands
        int const withPill = inked(rows / 3);
        hideSearchBar();
        bool cleared = false;
        ASSERT_TRUE(waitFor([&] {
            terminalShows([&](Terminal const& terminal) {
                cleared = Screen::ScrollSearch::segmentCount(terminal) == 0;
                return true;
            });
            return cleared;
        }));
        // The pane grows back when the bar hides: find the row again.
        read();
        int row = -1;
        ASSERT_TRUE(waitFor([&] {
            for (int r = 0; r < rows && row < 0; ++r)
                if (viewRowDigits(r) == "9999")
                    row = r;
            return row >= 0;
        }));
        waitFor([] { return false; }, std::chrono::seconds(1));
        int const without = inked(row);
        EXPECT_GT(without, 0) << "the digits are drawn";
        EXPECT_GT(withPill, 2 * without) << "the pill was drawn under the match, and is gone";
    });
}

} // namespace
} // namespace Halcyrune::Linux
