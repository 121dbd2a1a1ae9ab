/*
 * Pins down the arithmetic that turns lists of glyph advances into a pitch, a cell width and the
 * scale of a fallback font. The tables set inputs beside exact results, and the text streamed
 * after a check tells which row failed. Advance lists are indexed by code point minus 32, so index
 * 16 is "0" and index 65 is "a".
 */
#include "rendering/FontMetrics.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace Halcyrune::Rendering::FontMetrics {
namespace {

// 95 advances, code points 32 to 126, every one the given width.
std::vector<double> uniform(double width) { return std::vector<double>(95, width); }

// A spread of 0.001 between the positive advances still counts as fixed, 0.0011 does not. A list
// with no positive advance has nothing that differs, so it is fixed too.
TEST(FontMetricsTest, FacePitchComparesThePositiveAdvances)
{
    const struct {
        std::vector<double> advances;
        FacePitch pitch;
    } cases[] = {
        {{9.0, 9.001}, FacePitch::fixed},
        {{9.0, 9.0011}, FacePitch::proportional},
        {{9.0, 0.0, -4.0, 9.0}, FacePitch::fixed}, // missing glyphs do not count
        {{}, FacePitch::fixed},
        {{0.0, -1.0}, FacePitch::fixed},
        {{5.0, 12.0}, FacePitch::proportional},
    };
    for (const auto& c : cases)
        EXPECT_EQ(facePitch(c.advances), c.pitch) << c.advances.size();
}

TEST(FontMetricsTest, CellAdvancePrefersZeroThenTheLettersThenTheWidest)
{
    std::vector<double> withZero = uniform(7);
    withZero[16] = 8; // "0"
    // This 14 is carried into the copies below, where it marks the widest entry. The 16-entry
    // prefix stops short of it and gives 7.
    withZero[40] = 14; // "H"
    std::vector<double> noZero = withZero;
    noZero[16] = 0;
    std::vector<double> noZeroNoLetters = noZero;
    for (int i = 65; i <= 90; ++i)
        noZeroNoLetters[i] = 0;
    // The mean is (6 + 10 + 168) / 26, about 7.08, which neither the common 7 nor the widest 14
    // could pass for.
    std::vector<double> letters = noZero;
    letters[65] = 6; // "a"
    letters[66] = 10; // "b"; 24 more letters of 7

    const struct {
        const char* name;
        FacePitch pitch;
        std::vector<double> advances;
        double advance;
    } cases[] = {
        {"fixed: widest", FacePitch::fixed, withZero, 14},
        {"fixed: empty", FacePitch::fixed, {}, 0},
        {"fixed: negatives never win over 0", FacePitch::fixed, {-3, -1}, 0},
        {"proportional: zero", FacePitch::proportional, withZero, 8},
        {"proportional: 16 entries take the widest", FacePitch::proportional,
         std::vector<double>(withZero.begin(), withZero.begin() + 16), 7},
        {"proportional: mean letter", FacePitch::proportional, letters, (6 + 10 + 24 * 7) / 26.0},
        {"proportional: no zero, 65 entries take the widest", FacePitch::proportional,
         std::vector<double>(noZero.begin(), noZero.begin() + 65), 14},
        {"proportional: no zero, no letters", FacePitch::proportional, noZeroNoLetters, 14},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(cellAdvance(c.pitch, c.advances), c.advance) << c.name;
}

TEST(FontMetricsTest, TrackingAndFallbackScale)
{
    // 9 - 20 would be -11, so the result is held at 1. An advance of 0 or less comes back as it
    // is, whatever the tracking.
    EXPECT_EQ(trackedCellAdvance(9, -20), 1);
    EXPECT_EQ(trackedCellAdvance(0, 5), 0);
    EXPECT_EQ(trackedCellAdvance(-2, 5), -2);
    EXPECT_EQ(trackedCellAdvance(9, 1.5), 10.5);

    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The scale is primary over fallback for the first pair that gives a usable ratio, held
    // between 0.5 and 2, or 1 when no pair does.
    const struct {
        FallbackMetrics primary;
        FallbackMetrics fallback;
        double scale;
    } cases[] = {
        {{10, 0, 0}, {40, 0, 0}, 0.5}, // clamped from 0.25
        {{30, 0, 0}, {10, 0, 0}, 2}, // clamped from 3
        {{12, 0, 0}, {10, 0, 0}, 1.2},
        {{0, 9, 0}, {0, 6, 0}, 1.5}, // first pair missing: the second decides
        {{nan, 5, 0}, {8, 4, 0}, 1.25},
        {{0, 0, 0}, {0, 0, 0}, 1},
        {{1e300, 0, 0}, {1e-300, 0, 0}, 1}, // a ratio that is no finite number does not decide
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(fallbackScale(c.primary, c.fallback), c.scale) << c.primary.first;
}

} // namespace
} // namespace Halcyrune::Rendering::FontMetrics
