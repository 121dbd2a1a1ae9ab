// The search bar's texts and how a pane follows the search's active match.

#include <gtest/gtest.h>

#include <string>

#include "linux/LinuxPane.h"
#include "linux/SearchBar.h"

namespace Halcyrune::Linux {
namespace {

Search::Status statusOf(std::int64_t count, std::int64_t active, bool complete, bool invalid = false)
{
    Search::Status status;
    status.matchCount = count;
    status.activeOrdinal = active;
    status.complete = complete;
    status.invalidPattern = invalid;
    return status;
}

TEST(SearchBar, TheLabelSaysHowTheSearchStands)
{
    struct Case {
        Search::Status status;
        char const* label;
    } const cases[] = {
        {statusOf(10, 2, true), "3 of 10"},
        {statusOf(10, 2, false), "3 of 10+"},
        {statusOf(1, -1, true), "1 match"},
        {statusOf(1, -1, false), "1+ matches"},
        {statusOf(5, -1, true), "5 matches"},
        {statusOf(5, 5, true), "5 matches"},
        {statusOf(1, 0, true), "1 of 1"},
        {statusOf(0, -1, false), "Searching…"},
        {statusOf(0, -1, true), "No matches"},
        {statusOf(10, 2, true, true), "Invalid pattern"},
        {statusOf(0, -1, false, true), "Invalid pattern"},
    };
    for (Case const& c : cases)
        EXPECT_EQ(searchStatusText(c.status), c.label) << c.label;
}

TEST(SearchBar, TheQueryIsACaseBlindPattern)
{
    Search::Request const request = searchBarRequest("fo+");
    EXPECT_EQ(request.text, "fo+");
    EXPECT_EQ(request.regularExpression, 1);
    EXPECT_EQ(request.caseRule, 1);
    EXPECT_FALSE(request.scope.has_value());
    EXPECT_EQ(request.labelLimit, 0u);
}

TEST(SearchBar, APaneScrollsOncePerNewActiveMatch)
{
    LinuxPane pane; // not the active pane: its status moves the view and leaves the label alone
    Search::Status status = statusOf(4, 1, true);
    status.generation = 3;
    status.activeMatchEpoch = 7;
    status.revealOffset = 40;
    showSearchOutcome(pane, status);
    EXPECT_EQ(pane.viewOffset, 40);
    EXPECT_EQ(pane.shownSearchGeneration, 3u);
    EXPECT_EQ(pane.shownSearchMatch, 7u);

    // The same status again, after the user scrolled away: the view stays where the user left it.
    pane.viewOffset = 0;
    showSearchOutcome(pane, status);
    EXPECT_EQ(pane.viewOffset, 0);

    // A new active match scrolls; a status that asks for no scroll never does.
    status.activeMatchEpoch = 8;
    status.revealOffset = 12;
    showSearchOutcome(pane, status);
    EXPECT_EQ(pane.viewOffset, 12);
    status.generation = 4;
    status.revealOffset = -1;
    showSearchOutcome(pane, status);
    EXPECT_EQ(pane.viewOffset, 12);
    EXPECT_EQ(pane.shownSearchGeneration, 4u);
}

} // namespace
} // namespace Halcyrune::Linux
