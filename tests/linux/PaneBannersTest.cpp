/*
 * Checks how a notification from a pane's program becomes a desktop banner: its wording, its
 * identifier and whether it is sent. The tab label and pane number are first turned into a short
 * place description, which the layout then arranges with the program's title and body. Composing
 * adds the decision, made from the requested occasion and what the user can see, and yields either
 * a finished banner or nothing. Posting gathers those facts from the workspace and passes the
 * result to a hook of the application. The earlier tests are tables over plain values; the last
 * one builds a window with panes and records what reaches the hook.
 */
#include "linux/PaneBanners.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ViewFixtures.h"
#include "linux/Application.h"

namespace Halcyrune::Linux {
namespace {

using Session::BannerPlaceFacts;
using Testing::ViewWindow;

// The label counts once there is a second tab or a second pane, the number once there is a second
// pane. With one of both the place is empty, since there is nothing to tell apart.
TEST(PaneBanners, PlaceDescribesTheTabAndTheSplitPane)
{
    const std::string longLabel(40, 'x');
    struct Case {
        const char* name;
        std::string_view label;
        Session::Layout::PaneID pane;
        int tabs;
        int panes;
        std::string place;
    };
    // Cleaning drops the direction mark, folds a run of blanks into one space and takes the
    // separator out of the label, so that it stands just between label and number. The long label
    // is cut to 32 columns: 31 letters and the ellipsis.
    const std::vector<Case> cases = {
        {"one tab, one pane", "build", 7, 1, 1, ""},
        {"three panes", "build", 7, 1, 3, "build \u203A 7"},
        {"two tabs, one pane", "build", 7, 2, 1, "build"},
        {"label equal to the number", "7", 7, 1, 3, "7"},
        {"no label", "", 7, 1, 2, "7"},
        {"pane 0 has no number", "build", 0, 1, 2, "build"},
        {"label cleaned", "a\u200F \t b \u203A c", 3, 2, 2, "a b c \u203A 3"},
        {"long label cut", longLabel, 2, 1, 2, std::string(31, 'x') + "\u2026 \u203A 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BannerPlaceFacts facts;
        facts.tabLabel = c.label;
        facts.paneNumber = c.pane;
        facts.tabCount = c.tabs;
        facts.paneCount = c.panes;
        // Pane number 0 adds no part, and a number that reads the same as the label is not
        // repeated.
        EXPECT_EQ(Session::describeBannerPlace(facts), c.place);
    }

    // The repeated and the empty text are both skipped, so one part remains. Its width counts
    // terminal columns, not bytes: two wide characters take 4 columns, well inside the limit of
    // 12.
    Session::BannerPlaceParts parts;
    Session::addBannerPlacePart(parts, "\u4E2D\u6587", 12);
    Session::addBannerPlacePart(parts, "\u4E2D\u6587", 12);
    Session::addBannerPlacePart(parts, "", 12);
    EXPECT_EQ(parts.texts, (std::vector<std::string> {"\u4E2D\u6587"}));
    EXPECT_EQ(parts.columns, (std::vector<int> {4}));
}

TEST(PaneBanners, LayoutPutsLongTextInTheBody)
{
    // One column more than the 40 to which the last case cuts a title, so it counts as long.
    const std::string wide(41, 'w');
    const std::string longTitle(50, 't');
    struct Case {
        const char* name;
        std::string title;
        std::string body;
        std::string place;
        BannerText text;
    };
    // The expected texts are headline, second line and body. A short message takes the headline
    // and moves the program's title below it; a long one goes to the body, and the place fills the
    // second line. A long title alone lets the place be the headline, and without a place it stays
    // there uncut.
    const std::vector<Case> cases = {
        {"short title and body, no place", "Build", "done", "", {"done", "Build", ""}},
        {"short title alone, two tabs", "Build", "", "build", {"Build", "", "build"}},
        {"long body, two tabs", "Build", wide, "build", {"Build", "build", wide}},
        {"long body, no place", "Build", wide, "", {"Build", "", wide}},
        {"long title alone with a place", wide, "", "build", {"build", "", wide}},
        {"long title alone, no place", wide, "", "", {wide, "", ""}},
        {"body repeating the title", "same", "same", "", {"same", "", ""}},
        {"lone body becomes the title", "", "done", "", {"done", "", ""}},
        {"title cut to 40 beside a body", longTitle, "ok", "", {"ok", std::string(39, 't') + "\u2026", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<BannerText> text = layOutBanner(c.title, c.body, c.place);
        ASSERT_TRUE(text.has_value());
        EXPECT_EQ(*text, c.text);
    }
    // A place alone makes no banner, and texts that are empty once cleaned count as missing.
    EXPECT_FALSE(layOutBanner("", "", "build").has_value());
    EXPECT_FALSE(layOutBanner("\u200F", " ", "").has_value());
}

// Occasion 0 is held back just from a user who is looking at the pane. Occasion 1 asks whether
// window and pane have the focus and ignores mapping; occasion 2 asks whether the pane's tab is on
// screen and ignores focus.
TEST(PaneBanners, OccasionDecidesWhetherTheUserIsTold)
{
    // active, focused, in the current tab, mapped
    const BannerSight looking {true, true, true, true};
    const BannerSight inactive {false, true, true, true};
    const BannerSight otherPane {true, false, true, true};
    const BannerSight otherTab {true, false, false, false};
    const BannerSight unmapped {true, true, true, false};
    const BannerSight noWindow {};
    struct Case {
        const char* name;
        std::uint8_t occasion;
        BannerSight sight;
        bool sent;
    };
    // Do not take 3 for NotificationOccasion::always: 3 is sent even to a user who is looking,
    // while the tests below show always being held back then, as 0 is.
    const std::vector<Case> cases = {
        {"0 looking", 0, looking, false},
        {"0 inactive", 0, inactive, true},
        {"0 other pane", 0, otherPane, true},
        {"0 unmapped", 0, unmapped, true},
        {"1 inactive", 1, inactive, true},
        {"1 focused", 1, looking, false},
        {"1 focused, unmapped", 1, unmapped, false},
        {"1 other pane", 1, otherPane, true},
        {"2 current tab of a mapped window", 2, looking, false},
        {"2 current tab, inactive", 2, inactive, false},
        {"2 other pane of the current tab", 2, otherPane, false},
        {"2 other tab", 2, otherTab, true},
        {"2 unmapped", 2, unmapped, true},
        {"2 no window", 2, noWindow, true},
        {"3 always", 3, looking, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(bannerWanted(NotificationOccasion(c.occasion), c.sight), c.sent);
    }
}

// A part that is missing, pane 0 or an empty name, is left out together with its key word, so no
// identifier ends in an empty field.
TEST(PaneBanners, IdentifiersReplaceBannersOfTheSamePaneAndName)
{
    EXPECT_EQ(bannerIdentifier(1, "x"), "halcyrune.banner.program.main.pane.1.name.x");
    EXPECT_EQ(bannerIdentifier(0, "x"), "halcyrune.banner.program.main.name.x");
    EXPECT_EQ(bannerIdentifier(12, ""), "halcyrune.banner.program.main.pane.12");
    EXPECT_EQ(bannerIdentifier(0, ""), "halcyrune.banner.program.main");
}

// The desktop banner has two texts where the layout has three, so second line and body are joined
// by a line break when both exist.
TEST(PaneBanners, NotificationBodyJoinsSubtitleAndBody)
{
    const BannerSight away {};
    BannerPlaceFacts lone {"t", 1, 1, 1};
    std::optional<PaneBanner> banner = composePaneBanner(1, "Build", "done", "", NotificationOccasion::always, lone, away);
    ASSERT_TRUE(banner);
    // The short message became the headline, which leaves the title "Build" as the body.
    EXPECT_EQ(banner->title, "done");
    EXPECT_EQ(banner->body, "Build");
    EXPECT_EQ(banner->id, "halcyrune.banner.program.main.pane.1");

    BannerPlaceFacts twoTabs {"build", 1, 2, 1};
    banner = composePaneBanner(1, "Build", "done", "", NotificationOccasion::always, twoTabs, away);
    ASSERT_TRUE(banner);
    EXPECT_EQ(banner->body, "Build\nbuild");
    banner = composePaneBanner(1, "Build", "", "", NotificationOccasion::always, lone, away);
    ASSERT_TRUE(banner);
    EXPECT_EQ(banner->title, "Build");
    // With nothing left for the body the optional stays unset; it does not hold an empty string.
    EXPECT_FALSE(banner->body.has_value()) << "no body at all";
    EXPECT_FALSE(composePaneBanner(1, "Build", "", "", NotificationOccasion::always, lone, {true, true, true, true}));
}

TEST(PaneBanners, PostGathersThePlaceFromTheWorkspace)
{
    ViewWindow window(3);
    std::vector<PaneBanner> sent;
    // Posting before a hook is installed must do nothing; the check for an empty list below covers
    // this call too.
    postPaneBanner(window.ids[0], "Build", "done", "", NotificationOccasion::always);
    app().viewHooks.sendBanner = [&](PaneBanner const& banner) { sent.push_back(banner); };
    // The hook is given the focused pane of the tab, even when another pane posts; any other pane
    // would put "wrong" in the label. Positions count from 1, hence "build1".
    app().viewHooks.tabLabel = [&](LinuxPane& focused, int position) {
        return &focused == &window.pane(2) ? "build" + std::to_string(position) : std::string("wrong");
    };
    app().viewHooks.windowIsActive = [] { return true; };
    app().viewHooks.windowIsMapped = [] { return true; };

    // The focused pane of a mapped, active window: no banner. Another pane of its tab: one, placed.
    postPaneBanner(window.ids[2], "Build", "done", "", NotificationOccasion::always);
    EXPECT_TRUE(sent.empty());
    postPaneBanner(window.ids[0], "Build", "done", "x", NotificationOccasion::always);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].title, "done");
    // Three panes in one tab give the place both label and number, and it follows the title on a
    // line of its own.
    EXPECT_EQ(sent[0].body, "Build\nbuild1 \u203A " + std::to_string(window.ids[0]));
    EXPECT_EQ(sent[0].id, bannerIdentifier(window.ids[0], "x"));

    const Session::BannerPlaceFacts facts = bannerPlaceFacts(app(), window.ids[1]);
    EXPECT_EQ(facts.tabCount, 1);
    EXPECT_EQ(facts.paneCount, 3);
    EXPECT_EQ(facts.tabLabel, "build1");

    // In a second tab the pane is hidden: "when invisible" banners go out, and the place has no label
    // for a pane in no tab of the window.
    const Session::Layout::TabID second = ViewWindow::layout().addTab(window.surface);
    // A tab id of 0 would mean that no tab was added, and the first tab would still be the current
    // one.
    ASSERT_NE(second, 0u);
    EXPECT_FALSE(bannerSight(app(), window.ids[0]).inCurrentTab);
    postPaneBanner(window.ids[0], "Build", "", "", NotificationOccasion::whenInvisible);
    ASSERT_EQ(sent.size(), 2u);
    // The label still names the tab that holds the pane, the first, although the second is now
    // current.
    EXPECT_EQ(sent[1].body, "build1 \u203A " + std::to_string(window.ids[0]));
    EXPECT_EQ(bannerPlaceFacts(app(), 9999).tabLabel, "");
    EXPECT_EQ(bannerPlaceFacts(app(), 9999).tabCount, 2);
}

} // namespace
} // namespace Halcyrune::Linux
