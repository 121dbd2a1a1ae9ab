/*
 * Checks the text of the configuration bar in two stages: the summary built from a refusal and the
 * background picture's note, then the choice to show it or not. The second stage depends on a list
 * of dismissed summaries that the caller owns and passes to each call.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "linux/ConfigurationBar.h"

using namespace Halcyrune;

TEST(ConfigurationBar, TheSummaryNamesTheFile)
{
    EXPECT_EQ(Linux::configurationSummaryText(""), "");
    EXPECT_EQ(Linux::configurationSummaryText("line 1: no setting named bogus — ignored"),
        "config.toml line 1: no setting named bogus — ignored");
    // A background picture under opaque cells is said beside any refusal, or alone.
    EXPECT_EQ(Linux::configurationSummaryText("", true),
        "config.toml: background_image is drawn beneath the cells and shows only with background_opacity below 1");
    EXPECT_EQ(Linux::configurationSummaryText("line 1: no setting named bogus — ignored", true),
        "config.toml line 1: no setting named bogus — ignored; background_image is drawn beneath the cells and "
        "shows only with background_opacity below 1");
}

TEST(ConfigurationBar, ADismissedSummaryStaysHiddenAndADifferentOneShows)
{
    std::vector<std::string> dismissed;
    std::string const first = "config.toml line 1: no setting named bogus — ignored";
    std::string const second = "config.toml line 2: no setting named other — ignored";
    EXPECT_EQ(Linux::configurationBarText(first, dismissed), first);

    // Dismissal goes by the whole text, so the second summary, which differs in line and name,
    // still shows.
    Linux::dismissSummary(dismissed, first);
    EXPECT_EQ(Linux::configurationBarText(first, dismissed), "");
    EXPECT_EQ(Linux::configurationBarText("", dismissed), "") << "the problem fixed";
    EXPECT_EQ(Linux::configurationBarText(second, dismissed), second);
    // Showing another summary in between does not bring the dismissed one back.
    EXPECT_EQ(Linux::configurationBarText(first, dismissed), "") << "for the rest of the run";

    Linux::dismissSummary(dismissed, "");
    // The list still holds one entry, so the empty text was not added.
    EXPECT_EQ(dismissed, std::vector<std::string> {first}) << "dismissing an empty bar records nothing";
}
