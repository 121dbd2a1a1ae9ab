/*
 * Checks how the text of an environment variable becomes an on, off or unrecognised setting, and
 * what the process then does with it. The parser is called directly, while the once-read answer is
 * tested through child processes whose exit code and stderr carry the result back.
 */
#include <gtest/gtest.h>

#include "rendering/GridCacheSetting.h"

#include <cstdlib>

using namespace Halcyrune::Rendering;

TEST(GridCacheSetting, KnowsExactlyZeroOneOffAndOn)
{
    struct Case {
        const char* text;
        GridCacheSetting setting;
    };
    // Unset and empty both mean on. Case, trailing blanks and partial words such as "of" or "10"
    // must not match.
    const Case cases[] = {
        {nullptr, GridCacheSetting::on},
        {"", GridCacheSetting::on},
        {"1", GridCacheSetting::on},
        {"on", GridCacheSetting::on},
        {"0", GridCacheSetting::off},
        {"off", GridCacheSetting::off},
        {"ON", GridCacheSetting::notRecognised},
        {"Off", GridCacheSetting::notRecognised},
        {"yes", GridCacheSetting::notRecognised},
        {"10", GridCacheSetting::notRecognised},
        {"on ", GridCacheSetting::notRecognised},
        {"of", GridCacheSetting::notRecognised},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseGridCacheSetting(c.text), c.setting) << (c.text ? c.text : "(null)");
}

namespace {

// In a fresh process, since the variable is read once: asks twice and exits 0 for on, 1 for off.
[[noreturn]] void askTwice(const char* value)
{
    if (value)
        setenv("HALCYRUNE_GRID_CACHE", value, 1);
    else
        unsetenv("HALCYRUNE_GRID_CACHE");
    const bool first = isRetainedGridCacheEnabled();
    const bool second = isRetainedGridCacheEnabled();
    std::fflush(stderr);
    // Code 2 reports that the two answers differ. _Exit runs no exit handlers or static
    // destructors.
    std::_Exit(first == second ? (first ? 0 : 1) : 2);
}

} // namespace

TEST(GridCacheSettingDeathTest, UnknownValueIsReportedOnceAndKeepsTheCache)
{
    // The threadsafe style re-executes the test binary, so the child does not inherit a value
    // already read here.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The anchors at both ends make a second copy of the message fail the match.
    EXPECT_EXIT(askTwice("ON"), testing::ExitedWithCode(0),
                "^halcyrune: HALCYRUNE_GRID_CACHE=ON is not one of 0, 1, off or on; the grid cache stays on\n$");
    EXPECT_EXIT(askTwice("off"), testing::ExitedWithCode(1), "^$");
    EXPECT_EXIT(askTwice("0"), testing::ExitedWithCode(1), "^$");
    EXPECT_EXIT(askTwice(""), testing::ExitedWithCode(0), "^$");
    EXPECT_EXIT(askTwice(nullptr), testing::ExitedWithCode(0), "^$");
}
