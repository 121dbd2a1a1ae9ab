// The sample lines, frame-time summary, frame-count argument and processor line of the rendering runs.

#include <gtest/gtest.h>

#include "selftests/RenderProfile.h"

namespace Halcyrune {
namespace {

using Diagnostics::RenderProfile;

TEST(RenderProfile, LigatureCodeLines)
{
    struct Case {
        int n;
        char const* line;
    } const cases[] = {
        {0, "fn parse(input: &str) -> Result<Token, Error> {  // 0"},
        {3, "    while cursor <= end || flag == !ready { cursor += 1; }  // 3"},
        {8, "fn parse(input: &str) -> Result<Token, Error> {  // 8"},
        {46, "    total = total << 2 | mask >> 1; // shift === pack  // 46"},
        {7, "    // r\xc3\xa9sum\xc3\xa9 e\xcc\x81\xcc\x82\xcc\x83 <=> keep  // 7"},
        {-1, "    // r\xc3\xa9sum\xc3\xa9 e\xcc\x81\xcc\x82\xcc\x83 <=> keep  // -1"}, // -1 & 7 is 7
        {-8, "fn parse(input: &str) -> Result<Token, Error> {  // -8"},
    };
    for (Case const& c : cases)
        EXPECT_EQ(RenderProfile::ligatureCodeLine(c.n), c.line) << c.n;
}

// Percentiles are picked from the sorted times without interpolation, at the index count * p / 100
// rounded down. For five times, p50 is index 2 (value 3) and p95 is index 4 (4.75 cut to 4, value
// 5). An empty list gives zeros.
TEST(RenderProfile, FrameTimeSummary)
{
    struct Case {
        std::vector<double> times;
        double mean, p50, p95;
    } const cases[] = {
        {{}, 0, 0, 0},
        {{4.0}, 4.0, 4.0, 4.0}, // one frame: its time for both
        {{3.0, 1.0}, 2.0, 3.0, 3.0}, // index 1 of the sorted two
        {{5, 1, 4, 2, 3}, 3.0, 3.0, 5.0},
    };
    for (Case const& c : cases) {
        RenderProfile::FrameTimes const summary = RenderProfile::summarize(c.times);
        EXPECT_DOUBLE_EQ(summary.mean, c.mean) << c.times.size();
        EXPECT_DOUBLE_EQ(summary.p50, c.p50) << c.times.size();
        EXPECT_DOUBLE_EQ(summary.p95, c.p95) << c.times.size();
    }
    // Filled in descending order, so the values expected below need sorting first: sorted index i
    // holds i + 1, making index 50 hold 51 and index 95 hold 96.
    std::vector<double> hundred;
    for (int i = 100; i >= 1; --i)
        hundred.push_back(i);
    EXPECT_DOUBLE_EQ(RenderProfile::summarize(hundred).p50, 51);
    EXPECT_DOUBLE_EQ(RenderProfile::summarize(hundred).p95, 96);
}

// No argument means 600 frames, and 0 is raised to 1. Above 100000 the count is refused, not
// clamped, as is text with anything but digits.
TEST(RenderProfile, BenchArguments)
{
    struct Case {
        char const* argument;
        std::optional<int> frames;
    } const cases[] = {
        {nullptr, 600}, {"5", 5}, {"0", 1}, {"1", 1}, {"2", 2}, {"100000", 100000},
        {"100001", std::nullopt}, {"5x", std::nullopt}, {"", std::nullopt}, {"-3", std::nullopt},
        {"+3", std::nullopt}, {" 5", std::nullopt}, {"99999999999", std::nullopt},
    };
    for (Case const& c : cases)
        EXPECT_EQ(App::benchFrameCount(c.argument), c.frames) << (c.argument ? c.argument : "(none)");

    EXPECT_EQ(App::cpuModelName("model name\t: AMD EPYC 7B13\n"), "AMD EPYC 7B13");
    // An empty value is still a match, unlike nullopt for a line that does not start with the
    // whole key.
    EXPECT_EQ(App::cpuModelName("model name\t:\n"), "");
    // With no colon to split at, the whole line comes back.
    EXPECT_EQ(App::cpuModelName("model name without colon"), "model name without colon");
    EXPECT_EQ(App::cpuModelName("model name"), "model name");
    EXPECT_EQ(App::cpuModelName("model nam"), std::nullopt);
    EXPECT_EQ(App::cpuModelName("vendor_id\t: AuthenticAMD\n"), std::nullopt);
}

} // namespace
} // namespace Halcyrune
