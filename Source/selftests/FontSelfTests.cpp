// The font settings against the real rasterizers and renderers: a swap of the glyph source on the GPU,
// tracking, variations and weights reaching the FreeType faces in their order, font zoom, and an SGR
// weight stored in the pen and drawn alike by both renderers.

#include <cmath>
#include <cstdint>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "selftests/FontFrames.h"
#include "selftests/FontsDirectoryFixture.h"
#include "selftests/SelfTestModes.h"
#include "selftests/PngOutput.h"
#include "selftests/SelfTest.h"
#include "linux/App.h"
#include "linux/Fonts.h"
#include "linux/KeyInput.h"
#include "gpu/VulkanRenderer.h"
#include "vt/BytePipeline.h"
#include "vt/Terminal.h"

namespace Halcyrune::App {

namespace {

using Linux::FreeTypeRasterizer;

// A cell-sized bitmap of one glyph and the sum of its coverage.
struct Probe {
    bool drawn = false;
    std::int64_t ink = 0;
    std::vector<std::uint8_t> mask;
};

// Draws '|' into a zeroed buffer with one coverage byte per pixel and adds the bytes up. The bar
// is a single stem, so a heavier weight gives a larger sum, which makes ink a measure of weight. A
// weight of 0 stands for no SGR weight; the settings then decide.
Probe probeBar(FreeTypeRasterizer& rasterizer, Rendering::FontFace face, std::uint32_t weight, int width, int height)
{
    Probe probe;
    // A cell under one pixel would make an empty or, if negative, a huge buffer after the cast.
    // The probe comes back with drawn false instead, which the callers report as a failure before
    // they compare ink.
    if (width < 1 || height < 1)
        return probe;
    probe.mask.assign(std::size_t(width) * std::size_t(height), 0);
    probe.drawn = rasterizer.rasterizeGlyph('|', face, weight, width, height, probe.mask.data());
    for (std::uint8_t const value : probe.mask)
        probe.ink += value;
    return probe;
}

// The fields not named here keep the defaults of FontsDirectoryFace, so two rasterizers made with
// the same size and path differ in tracking alone.
std::unique_ptr<FreeTypeRasterizer> trackedProbeRasterizer(int pixelSize, std::string const& path, int tracking)
{
    return fontsDirectoryRasterizer({.pixelSize = pixelSize, .path = path, .tracking = tracking});
}

std::unique_ptr<FreeTypeRasterizer> variedProbeRasterizer(
    int pixelSize, std::string const& path, std::string const& variations)
{
    return fontsDirectoryRasterizer({.pixelSize = pixelSize, .path = path, .variations = variations});
}

// The two widths that tracking must treat differently: pitch is the width of a grid cell and has
// to move, while inkAdvance is the advance the glyphs are drawn with and has to stay.
struct Metrics {
    float pitch = 0;
    double inkAdvance = 0;
};

Metrics metricsOf(FreeTypeRasterizer const& rasterizer)
{
    return {rasterizer.cellMetrics().cellWidth, rasterizer.glyphOverhang().cellAdvance};
}

} // namespace

// Draws one canned terminal twice with the same renderer, first from FreeType and then from
// Unifont. The grid does not change between the draws, so a different frame size can come only
// from different cells, which shows that the swap reached the geometry.
int runSelftestFontToggle(ModeCall const& call)
{
    constexpr std::string_view name = "selftest-font-toggle";
    initTermCanned();
    Terminal* const terminal = activeTerminal();
    if (!terminal)
        return noTerminal(name, call.err);
    Linux::setupFonts();
    Linux::App& application = Linux::app();
    // Without a loaded FreeType face there would be no two sources to swap between, so this ends
    // in a failure and not in a pass that tested nothing.
    if (application.forceUnifont || !application.freeTypeRasterizer
        || !application.freeTypeRasterizer->primaryFace()) {
        fmt::print(call.err, "{}: FreeType unavailable; cannot test the swap\n", name);
        return selfTestFailed;
    }
    Linux::VulkanRenderer renderer;
    renderer.useRasterizer(*application.freeTypeRasterizer);
    if (!renderer.init()) {
        renderer.shutdown();
        return gpuSkip(name, vulkanInitFailed, call.out);
    }
    DrawnFrame const first = drawOnGpu(renderer, terminal);
    renderer.useRasterizer(*application.unifontRasterizer);
    // The atlas still holds glyphs made from the FreeType face, so it is rebuilt after the
    // rasterizer changes and before the next draw.
    renderer.rebuildAtlas();
    DrawnFrame const second = drawOnGpu(renderer, terminal);
    renderer.shutdown();
    fmt::print(call.out, "{}: freetype {}x{} (ok={}) -> unifont {}x{} (ok={})\n", name, first.width, first.height,
        int(first.drawn), second.width, second.height, int(second.drawn));
    if (!first.drawn || !second.drawn) {
        fmt::print(call.err, "{}: FAIL (a renderGrid failed)\n", name);
        return selfTestFailed;
    }
    // One changed dimension is enough. With 80 columns, cells going from 10 to 8 pixels wide would
    // take the frame from 800 to 640, even if the height stayed equal.
    if (first.width == second.width && first.height == second.height) {
        fmt::print(call.err, "{}: FAIL (cell geometry unchanged across the swap)\n", name);
        return selfTestFailed;
    }
    fmt::print(call.out, "{}: PASS\n", name);
    return selfTestPassed;
}

// Builds separate rasterizers over one bundled face, each with a different setting, and compares
// their metrics and the ink of '|'. Conditions that would make later measurements meaningless
// return at once; the other checks add to a failure count, so one run reports as many broken
// settings as it can.
int runSmokeFontSettings(ModeCall const& call)
{
    std::FILE* const out = call.out;
    std::FILE* const err = call.err;
    Linux::setupFonts();
    std::string const path = fontsDirectoryFacePath();
    if (path.empty()) {
        fmt::print(err, "smoke-font-settings: FAILED - no bundled primary face beside the binary\n");
        return selfTestFailed;
    }
    int const pixelSize = terminalFontPixelSize();
    auto const upright = trackedProbeRasterizer(pixelSize, path, 0);
    if (!upright->primaryFace()) {
        fmt::print(err, "smoke-font-settings: FAILED - the bundled face did not load\n");
        return selfTestFailed;
    }
    constexpr int tracking = 3;
    Metrics const a = metricsOf(*upright);
    // The rasterizer is a temporary that lives to the end of this statement. Metrics holds plain
    // numbers, so nothing refers to it afterwards.
    Metrics const b = metricsOf(*trackedProbeRasterizer(pixelSize, path, tracking));
    Metrics const c = metricsOf(*trackedProbeRasterizer(pixelSize, path, -tracking));
    fmt::print(out, "  pitch {:.1f} px, ink advance {:.1f} px, tracking +/-{}\n", a.pitch, a.inkAdvance, tracking);
    // The negated comparisons also catch a NaN. With an ink advance of zero in all three faces,
    // the check that tracking leaves it alone would pass without having measured anything.
    if (!(a.pitch > 0) || !(a.inkAdvance > 0)) {
        fmt::print(err, "smoke-font-settings: FAILED - the face reports no advance, so nothing here is a measurement\n");
        return selfTestFailed;
    }

    int failures = 0;
    // There is no tolerance: a pitch of 10 must become exactly 13 with tracking 3, and exactly 7
    // with tracking -3.
    if (b.pitch != a.pitch + float(tracking)) {
        fmt::print(err, "smoke-font-settings: FAILED - positive tracking moved the pitch to {:.1f}, expected {:.1f}\n",
            b.pitch, a.pitch + float(tracking));
        ++failures;
    }
    if (c.pitch != a.pitch - float(tracking)) {
        fmt::print(err, "smoke-font-settings: FAILED - negative tracking moved the pitch to {:.1f}, expected {:.1f}\n",
            c.pitch, a.pitch - float(tracking));
        ++failures;
    }
    if (b.inkAdvance != a.inkAdvance || c.inkAdvance != a.inkAdvance) {
        fmt::print(err, "smoke-font-settings: FAILED - tracking moved the ink advance ({:.1f} / {:.1f}, expected {:.1f} both)\n",
            b.inkAdvance, c.inkAdvance, a.inkAdvance);
        ++failures;
    }
    // A negative index means the face has no weight axis. The probes below all rely on that axis,
    // so there is no point in going on to them.
    if (upright->weightAxisIndex() < 0) {
        fmt::print(err, "smoke-font-settings: FAILED - the bundled primary carries no wght axis, so every weight "
                        "setting resolves to one coordinate\n");
        return selfTestFailed;
    }

    // All probes share this one size, taken from the untracked face with fractions cut off. Equal
    // sizes are what make the ink sums comparable and let two masks be compared byte by byte.
    int const width = int(a.pitch);
    int const height = int(upright->cellMetrics().cellHeight);
    using Rendering::FontFace;
    {
        auto const plain = trackedProbeRasterizer(pixelSize, path, 0);
        Probe const regular = probeBar(*plain, FontFace::regular, 0, width, height);
        Probe const bold = probeBar(*plain, FontFace::bold, 0, width, height);
        fmt::print(out, "  '|' ink upright {}, bold {} (bold_weight unset)\n", regular.ink, bold.ink);
        if (!regular.drawn || !bold.drawn || regular.ink == 0) {
            fmt::print(err, "smoke-font-settings: FAILED - the weight probe drew nothing, so it compares nothing\n");
            ++failures;
        } else if (bold.ink <= regular.ink) {
            fmt::print(err, "smoke-font-settings: FAILED - bold drew {} ink against upright {}, so an unset bold_weight "
                            "left the axis at the upright coordinate\n",
                bold.ink, regular.ink);
            ++failures;
        }

        // With no bold weight set, the body's wght acts as a floor under bold. At 200 bold must
        // still come out heavier than upright, and at 800 both must land on the same coordinate,
        // so one light and one heavy face are needed to see both sides of the rule.
        auto const light = variedProbeRasterizer(pixelSize, path, "wght=200");
        Probe const light200 = probeBar(*light, FontFace::regular, 0, width, height);
        Probe const bold200 = probeBar(*light, FontFace::bold, 0, width, height);
        auto const heavy = variedProbeRasterizer(pixelSize, path, "wght=800");
        Probe const heavy800 = probeBar(*heavy, FontFace::regular, 0, width, height);
        Probe const bold800 = probeBar(*heavy, FontFace::bold, 0, width, height);
        fmt::print(out, "  '|' ink at variations \"wght=800\": upright {}, bold {}\n", heavy800.ink, bold800.ink);
        // Whole masks are compared here, because two different shapes could add up to the same
        // ink.
        if (!heavy800.drawn || !bold800.drawn || heavy800.ink == 0 || heavy800.mask != bold800.mask) {
            fmt::print(err, "smoke-font-settings: FAILED - an unset bold weight did not draw at the body's heavy wght "
                            "coordinate\n");
            ++failures;
        }
        fmt::print(out, "  '|' ink at variations \"wght=200\": upright {}, bold {}\n", light200.ink, bold200.ink);
        if (!light200.drawn || !bold200.drawn || light200.ink == 0) {
            fmt::print(err, "smoke-font-settings: FAILED - the variations probe drew nothing, so it compares nothing\n");
            ++failures;
        } else {
            // The body has to be lighter than the face without variations. If the setting were
            // ignored, the comparison of bold with upright below would still pass on the face's
            // ordinary weights.
            if (light200.ink >= regular.ink) {
                fmt::print(err, "smoke-font-settings: FAILED - \"wght=200\" drew {} ink against {} unspecified, so the "
                                "axis list did not reach the face\n",
                    light200.ink, regular.ink);
                ++failures;
            }
            if (bold200.ink <= light200.ink) {
                fmt::print(err, "smoke-font-settings: FAILED - bold drew {} ink against upright {} under \"wght=200\", "
                                "so the user axis reached the bold face and collapsed it\n",
                    bold200.ink, light200.ink);
                ++failures;
            }
            // Uses the same light face and the same upright slot, so the SGR weight is the one
            // thing that differs from light200. More ink shows that a weight asked for by the
            // running program outranks the configured axis.
            Probe const sgr7 = probeBar(*light, FontFace::regular, 7, width, height);
            fmt::print(out, "  '|' ink at SGR weight 7 under the same \"wght=200\": {}\n", sgr7.ink);
            if (!sgr7.drawn || sgr7.ink <= light200.ink) {
                fmt::print(err, "smoke-font-settings: FAILED - SGR weight 7 drew {} ink against {} at the configured "
                                "axis, so a user wght outranked the running program\n",
                    sgr7.ink, light200.ink);
                ++failures;
            }
        }
    }
    if (failures > 0) {
        fmt::print(err, "smoke-font-settings: FAILED - {} check(s)\n", failures);
        return selfTestFailed;
    }
    fmt::print(out, "smoke-font-settings: PASS (tracking moves the pitch both ways and leaves the ink advance alone; "
                    "the body variation sets the unset bold floor and an SGR weight still overrides it)\n");
    return selfTestPassed;
}

namespace {

struct CellSize {
    int width = 8;
    int height = 16;
    friend bool operator==(CellSize, CellSize) = default;
};

// Rounds to the nearest whole pixel, so 9.4 gives 9 and 9.5 gives 10, and never goes below 1. The
// rasterizer is fetched anew on each call, so a measurement taken after a zoom sees the one then
// in force.
CellSize measuredCell()
{
    Rendering::CellMetrics const metrics = Linux::currentRasterizer().cellMetrics();
    return {std::max(1, int(metrics.cellWidth + 0.5f)), std::max(1, int(metrics.cellHeight + 0.5f))};
}

} // namespace

int runSmokeFontZoom(ModeCall const& call)
{
    Linux::setupFonts();
    Linux::App& application = Linux::app();
    if (application.forceUnifont) {
        fmt::print(call.out, "smoke-font-zoom: PASS (Unifont \u2014 zoom not applicable)\n");
        return selfTestPassed;
    }
    CellSize const before = measuredCell();
    // The size is rounded before the step is added, so 13.5 becomes 14 and then 22. A step this
    // large keeps the growth from vanishing when cells are rounded to whole pixels.
    Linux::applyFontZoom(std::round(application.fontSize) + 8);
    CellSize const zoomed = measuredCell();
    // The reset goes to the configured size and not to the size found at the start, so the
    // restored check expects the application to have begun at its configured size.
    Linux::applyFontZoom(application.configuredFontSize);
    CellSize const reset = measuredCell();
    bool const grew = zoomed.width > before.width && zoomed.height > before.height;
    bool const restored = reset == before;
    fmt::print(call.out, "smoke-font-zoom: {}x{} -> {}x{} (grew={}), reset restored={} -- {}\n", before.width,
        before.height, zoomed.width, zoomed.height, int(grew), int(restored), grew && restored ? "PASS" : "FAIL");
    return grew && restored ? selfTestPassed : selfTestFailed;
}

// Follows an SGR weight through both halves of its path: the parser must store it in the cell's
// pen, and both renderers must then draw the weighted run alike.
int runSmokeWeight(ModeCall const& call)
{
    constexpr std::string_view name = "smoke-weight";
    Linux::setupFonts();
    Linux::LinuxPane* const pane = Linux::activePane();
    if (pane && pane->session)
        pane->session->start(Runtime::RuntimeInitParameters {.columns = 80, .rows = 24, .scrollLanes = true});
    Terminal* const terminal = activeTerminal();
    if (!terminal)
        return noTerminal(name, call.err);
    // The weight is the sub-parameter after the colon, so 1:5 asks for weight 5. The closing reset
    // clears the pen for later text, while the four cells already written keep their weight.
    VT::processBytes(terminal, "\x1b[1:5mWWWW\x1b[0m");
    // When there is no grid or no cell, the weight is read from the default blank cell, so the
    // check on 5 below still has a value to judge and no null pointer is followed.
    Cell const* cell = terminal->grid ? terminal->grid->cellAt(0, 0) : nullptr;
    unsigned const weight = PenFields::weight.get((cell ? *cell : defaultBlankCell).pen.sizing);

    DrawnFrame const cpu = drawOnProcessor(terminal);
    Linux::VulkanRenderer renderer;
    // The GPU is given the application's current rasterizer, because the two frames can match only
    // if both draw their glyphs from the same source.
    renderer.useRasterizer(Linux::currentRasterizer());
    if (!renderer.init()) {
        renderer.shutdown();
        return gpuSkip(name, vulkanInitFailed, call.out);
    }
    DrawnFrame const gpu = drawOnGpu(renderer, terminal);
    renderer.shutdown();
    CpuGpu const comparison = compareDrawn(cpu, gpu);
    // Only an outright mismatch counts against the comparison; its other outcomes leave the
    // verdict to the parsed weight.
    bool const passed = weight == 5 && comparison != CpuGpu::fail;
    fmt::print(call.out, "{}: parsed-weight={} (want 5) CPU==GPU(weighted run)={} -- {}\n", name, weight,
        cpuGpuWord(comparison), passed ? "PASS" : "FAIL");
    return passed ? selfTestPassed : selfTestFailed;
}

} // namespace Halcyrune::App
