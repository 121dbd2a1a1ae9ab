/*
 * Follows a font size from configuration and environment to points, on to device pixels and bitmap
 * multiples, and at last into the running application's rasterizers. The first three tests are
 * tables over the separate conversions; the last two run setupFonts and compare its printed line
 * with the shared application object. Preferences and environment variables belong to the process,
 * so tests set what they need before the call under test.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <regex>

#include "linux/App.h"
#include "linux/Fonts.h"
#include "preferences/LiveStore.h"

using namespace Halcyrune;

namespace {

// The size a configuration text and a HALCYRUNE_FONT_SIZE text (null: unset) start the font at.
double startupPoints(const std::string& configuration, const char* environment)
{
    Preferences::ConfigureResult const result
        = Preferences::configure(configuration, Preferences::ParseMode::WholeDocument);
    // EXPECT rather than ASSERT, since ASSERT macros need a function returning void; a refused
    // text is reported and the size still computed.
    EXPECT_TRUE(result.applied) << configuration;
    Preferences::Values const& values = Preferences::values();
    return Linux::startupFontPoints(
        values.fontSize, Preferences::Effective::renderConfiguration(values).fontSize, environment);
}

} // namespace

TEST(Fonts, StartupSizeFromConfigurationAndEnvironment)
{
    struct Case {
        const char* configuration;
        const char* environment;
        double points;
    };
    // The environment wins only as a number from 4 to 256, both ends included; otherwise the
    // configured size stands, as 20 does against "3.9". The configured size is clamped instead of
    // refused: 300 becomes 96 and 3 becomes 6. That clamp doesn't bind the environment, so 200
    // passes.
    const Case cases[] = {
        {"", nullptr, 12},
        {"", "3.9", 12},
        {"", "300", 12},
        {"", "4", 4},
        {"", "256", 256},
        {"", "200", 200},
        {"", "large", 12},
        {"", "", 12},
        {"", "nan", 12},
        {"[font]\nsize = 300\n", nullptr, 96},
        {"[font]\nsize = 3\n", nullptr, 6},
        {"[font]\nsize = 20\n", "3.9", 20},
        {"[font]\nsize = 20\n", "200", 200},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(startupPoints(c.configuration, c.environment), c.points)
            << c.configuration << " / " << (c.environment ? c.environment : "(unset)");
    }
    // Puts the defaults back, or the last row's size of 20 would stay in the store.
    Preferences::configure("", Preferences::ParseMode::WholeDocument);
}

TEST(Fonts, PointsBecomeDevicePixels)
{
    struct Case {
        int deviceScale;
        double dpi;
        double points;
        double k;
        int pixels;
        int bitmapScale;
    };
    // k is device scale × DPI / 72: 4 × 144 / 72 = 8, so 12 points are 96 pixels, or 6 times the
    // 16-pixel bitmap face. A DPI that is zero, negative or NaN counts as 96, and a scale of 0 as
    // 1. Pixels stay within 1 to 4096, but the bitmap multiple comes from the uncapped size: 5000
    // points are 6666.7 pixels, and a sixteenth of that rounds to 417.
    const Case cases[] = {
        {1, 96, 12, 4.0 / 3.0, 16, 1},
        {2, 96, 12, 8.0 / 3.0, 32, 2},
        {1, 0, 12, 4.0 / 3.0, 16, 1},
        {3, 0, 12, 4.0, 48, 3},
        {2, -1, 12, 8.0 / 3.0, 32, 2},
        {1, NAN, 12, 4.0 / 3.0, 16, 1},
        {0, 72, 12, 1.0, 12, 1},
        {2, 72, 12, 2.0, 24, 2},
        {4, 144, 12, 8.0, 96, 6},
        {16, 1000, 12, 16.0, 192, 12}, // k stops at 16
        {1, 96, NAN, 4.0 / 3.0, 16, 1}, // an unreadable size draws as 12 points
        {1, 96, 0, 4.0 / 3.0, 1, 1},
        {1, 96, 5000, 4.0 / 3.0, 4096, 417},
    };
    for (const Case& c : cases) {
        const double k = Linux::fontScale(c.deviceScale, c.dpi);
        EXPECT_DOUBLE_EQ(k, c.k) << c.deviceScale << " @ " << c.dpi;
        EXPECT_EQ(Linux::fontPixelSize(c.points, k), c.pixels) << c.deviceScale << " @ " << c.dpi;
        EXPECT_EQ(Linux::bitmapScale(c.points, k), c.bitmapScale) << c.deviceScale << " @ " << c.dpi;
    }
    // A zero scale or a negative size still gives a multiple of 1.
    EXPECT_EQ(Linux::bitmapScale(12, 0), 1);
    EXPECT_EQ(Linux::bitmapScale(-3, 2), 1);
}

TEST(Fonts, ProportionalSizeFollowsTheFontAndTheZoom)
{
    struct Case {
        double configuredProportional;
        double configured;
        double fontSize;
        double points;
    };
    // A configured proportional size is scaled by current over configured font size: 14 × 24 / 12
    // = 28. A NaN or negative font size comes back unchanged.
    const Case cases[] = {
        {0, 12, 10, 10.75}, // 1.08 × 10 = 10.8, to the nearest quarter
        {0, 12, 12, 13.0},
        {0, 12, 6, 6.5},
        {0, 12, 1, 1.0}, // never below the font size
        {14, 12, 12, 14},
        {14, 12, 24, 28}, // zoomed to twice the size
        {14, 0, 24, 14}, // no configured size: no zoom ratio
        {0, 12, NAN, NAN},
        {0, 12, -2, -2},
    };
    for (const Case& c : cases) {
        const double points = Linux::proportionalPointSize(c.configuredProportional, c.configured, c.fontSize);
        // NaN equals nothing, itself included, so EXPECT_DOUBLE_EQ could not check this row.
        if (std::isnan(c.points))
            EXPECT_TRUE(std::isnan(points));
        else
            EXPECT_DOUBLE_EQ(points, c.points) << c.configuredProportional << ", " << c.fontSize;
    }
}

// setupFonts runs once a process, and CTest runs each test in a process of its own.
TEST(Fonts, StartupPicksTheSystemMonospaceFaceAndSaysSo)
{
    unsetenv("HALCYRUNE_FONT");
    unsetenv("HALCYRUNE_FONT_SIZE");
    Preferences::configure("", Preferences::ParseMode::WholeDocument);
    testing::internal::CaptureStdout();
    Linux::setupFonts();
    // The second call must print nothing: regex_match below has to cover the whole output, and a
    // repeated line would fail it.
    Linux::setupFonts();
    const std::string out = testing::internal::GetCapturedStdout();

    Linux::App& application = Linux::app();
    // Stops here if the built-in face was chosen, because the lines below dereference the FreeType
    // rasterizer.
    ASSERT_FALSE(application.forceUnifont);
    std::smatch match;
    ASSERT_TRUE(std::regex_match(out, match,
        std::regex("halcyrune-linux: glyph font = (.+) \\(FreeType AA, 12pt, 96 DPI, 16px, cell (\\d+)x(\\d+)\\)\n")))
        << out;
    const Rendering::CellMetrics cell = application.freeTypeRasterizer->cellMetrics();
    EXPECT_EQ(match[1].str(), application.freeTypeRasterizer->primaryFace()->family_name);
    EXPECT_EQ(std::stoi(match[2].str()), int(cell.cellWidth + 0.5f));
    EXPECT_EQ(std::stoi(match[3].str()), int(cell.cellHeight + 0.5f));
    EXPECT_EQ(application.fontPoints, 12);
    EXPECT_EQ(application.rasterContext.embeddedBitmapScale(), 0);
    EXPECT_EQ(&Linux::currentRasterizer().wrapped(), application.freeTypeRasterizer.get());
    EXPECT_EQ(application.rasterContext.cellWidth(), int(cell.cellWidth + 0.5f));
}

TEST(Fonts, TheBuiltInFaceIsSelectedByName)
{
    setenv("HALCYRUNE_FONT", "GNU Unifont", 1);
    setenv("HALCYRUNE_FONT_SIZE", "24", 1);
    Preferences::configure("[font]\nline_spacing = 0\n", Preferences::ParseMode::WholeDocument);
    testing::internal::CaptureStdout();
    Linux::setupFonts();
    const std::string out = testing::internal::GetCapturedStdout();
    // Cleared before the checks, so the selection doesn't reach later code in this process.
    unsetenv("HALCYRUNE_FONT");
    unsetenv("HALCYRUNE_FONT_SIZE");

    Linux::App& application = Linux::app();
    EXPECT_EQ(out, "halcyrune-linux: glyph font = GNU Unifont (selected, 1-bit)\n");
    EXPECT_TRUE(application.forceUnifont);
    // 24 points at k = 4/3 is 32 pixels: the 16-pixel face twice over.
    EXPECT_EQ(application.rasterContext.embeddedBitmapScale(), 2);
    EXPECT_EQ(&Linux::currentRasterizer().wrapped(), &*application.unifontRasterizer);
    EXPECT_EQ(application.rasterContext.cellWidth(), 16);
    EXPECT_EQ(application.rasterContext.cellHeight(), 32);
    Preferences::configure("", Preferences::ParseMode::WholeDocument);
}
