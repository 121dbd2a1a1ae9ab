// Programming ligatures end to end on the GPU: a row holding "!=" and "->" drawn with a ligature
// rasterizer and without one must differ in that row and keep its ink, while a row without ligatures and
// two draws without a shaper come out the same.

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "selftests/FontFrames.h"
#include "selftests/FontsDirectoryFixture.h"
#include "selftests/SelfTestModes.h"
#include "selftests/SelfTest.h"
#include "selftests/SelfTestPane.h"
#include "linux/Fonts.h"
#include "gpu/VulkanRenderer.h"
#include "platform/Log.h"
#include "vt/BytePipeline.h"

namespace Halcyrune::App {

namespace {

// Row 0 holds two ligatures, row 1 none.
constexpr std::string_view ligatureRowBytes = "\x1b[2J\x1b[Ha != b -> c\r\nplain text row";
// 4 bytes to clear, 3 to home, 11 for the ligature row, 2 for the line break and 14 for the plain
// row make 34.
static_assert(ligatureRowBytes.size() == 34);

// Pixels whose four bytes differ between two frames of one size, over pixel rows [top, bottom).
std::size_t ligatureArmDifferences(DrawnFrame const& a, DrawnFrame const& b, int top, int bottom)
{
    // Both frames are walked with the stride of `a`, so they must have the same width. With a
    // width of 800, rows 16 to 32 are bytes 51200 to 102400; the end is cut to the shorter buffer.
    std::size_t const stride = std::size_t(a.width) * 4;
    std::size_t const end = std::min(std::size_t(bottom) * stride, std::min(a.pixels.size(), b.pixels.size()));
    std::size_t differing = 0;
    for (std::size_t at = std::size_t(top) * stride; at + 4 <= end; at += 4)
        differing += std::equal(&a.pixels[at], &a.pixels[at] + 4, &b.pixels[at]) ? 0 : 1;
    return differing;
}

// Pixels of rows [top, bottom) that differ from the last pixel of their own row.
std::size_t ligatureArmRowInk(DrawnFrame const& frame, int top, int bottom)
{
    // The row's last pixel stands for the background, which works because the text ends far short
    // of the right edge. A row of one colour therefore has no ink.
    std::size_t const stride = std::size_t(frame.width) * 4;
    std::size_t ink = 0;
    for (int y = top; y < bottom; ++y) {
        std::size_t const row = std::size_t(y) * stride;
        // Has to come before `last` is computed: a frame without width has a stride of 0, and
        // subtracting 4 would wrap around. A short buffer ends the count early.
        if (row + stride > frame.pixels.size() || stride == 0)
            break;
        std::size_t const last = row + stride - 4;
        for (std::size_t at = row; at < row + stride; at += 4)
            ink += std::equal(&frame.pixels[at], &frame.pixels[at] + 4, &frame.pixels[last]) ? 0 : 1;
    }
    return ink;
}

} // namespace

// Draws the same bytes three times: once with shaping and twice without. The second unshaped draw
// shows whether rendering repeats exactly, without which no difference could be put down to
// shaping. A missing font or shaper ends as passed with a SKIP line, a missing frame through
// gpuSkip.
int smokeLigatureRender(ModeCall const& call)
{
    constexpr std::string_view name = "smoke-ligature-render";
    std::FILE* const out = call.out;
    Linux::setupFonts();
    std::string const path = fontsDirectoryFacePath();
    if (path.empty()) {
        PAL::logLine(out, "{}: SKIP - no bundled primary face beside the binary", name);
        return selfTestPassed;
    }
    // Owned here and lent to each renderer as a plain pointer, so it has to outlive all three
    // draws.
    auto const rasterizer = fontsDirectoryRasterizer({.pixelSize = terminalFontPixelSize(), .path = path});
    if (!rasterizer->primaryFace() || !rasterizer->hasLigatureShaping()) {
        PAL::logLine(out, "{}: SKIP - the bundled face loaded no shaper", name);
        return selfTestPassed;
    }

    // Which arm a draw is: the shaping arm's renderer has a ligature rasterizer, the control arm's none.
    enum class LigatureArm : std::uint8_t { shaping = 0, control = 1 };
    // Each draw gets its own renderer and a newly started pane, so no cached glyph passes from one
    // arm to the next. The strip count is read before shutdown(), which each path calls, that of a
    // failed init included.
    auto draw = [&](LigatureArm arm, DrawnFrame& frame, std::int32_t& strips) {
        Linux::VulkanRenderer renderer;
        renderer.rasterizer = rasterizer.get();
        // This pointer is the only thing that sets the arms apart; the rasterizer above is the
        // same in both.
        renderer.sheetRasterizer = arm == LigatureArm::shaping ? rasterizer.get() : nullptr;
        if (!renderer.init()) {
            renderer.shutdown();
            return false;
        }
        Terminal* const terminal = startTestPane(24, 80);
        if (!terminal) {
            renderer.shutdown();
            return false;
        }
        VT::processBytes(terminal, ligatureRowBytes);
        frame = drawOnGpu(renderer, terminal);
        strips = renderer.lastFrame.lastLigatureCount;
        renderer.shutdown();
        return frame.drawn;
    };

    struct Drawn {
        LigatureArm arm;
        std::string_view missing;
        DrawnFrame frame;
        std::int32_t strips = 0;
    };
    Drawn shaped {LigatureArm::shaping, "the shaping arm rendered no frame", {}};
    Drawn control {LigatureArm::control, "the control arm rendered no frame", {}};
    Drawn null {LigatureArm::control, "the null arm rendered no frame", {}};
    // The first draw without a frame ends the test, since the comparisons below need all three.
    for (Drawn* arm : {&shaped, &control, &null}) {
        if (!draw(arm->arm, arm->frame, arm->strips))
            return gpuSkip(name, arm->missing, out);
    }
    // The pixel comparison uses a single stride for both frames, so it would pair unrelated pixels
    // if the widths differed.
    if (shaped.frame.width != control.frame.width || shaped.frame.height != control.frame.height) {
        PAL::logLine(out, "{}: FAILED - the arms rendered different sizes ({}x{} vs {}x{})", name, shaped.frame.width,
            shaped.frame.height, control.frame.width, control.frame.height);
        return selfTestFailed;
    }
    // From here on a failure only clears this flag, so the log still gets the remaining figures.
    bool ok = true;
    if (null.frame.pixels.size() == control.frame.pixels.size()) {
        std::size_t const differing = ligatureArmDifferences(null.frame, control.frame, 0, control.frame.height);
        PAL::logLine(out, "{}: null (control vs control) differs in {} pixel(s)", name, differing);
        if (differing > 0) {
            PAL::logLine(out, "{}: FAILED - two identical arms disagree, so no comparison below can be attributed to "
                              "shaping",
                name);
            ok = false;
        }
    }
    PAL::logLine(out, "{}: strip instances shaped={} control={}", name, shaped.strips, control.strips);
    if (shaped.strips <= 0) {
        PAL::logLine(out, "{}: FAILED - the shaping arm drew no strip instances", name);
        ok = false;
    }
    if (control.strips > 0) {
        PAL::logLine(out, "{}: FAILED - the control arm drew {} strip instance(s) with no shaper", name, control.strips);
        ok = false;
    }

    int const height = control.frame.height;
    // The pane has 24 rows, so a frame 384 pixels high has rows of 16 and the ligature row is
    // pixel rows 0 to 15.
    int const rowHeight = height / 24;
    std::size_t const ligatureRow = ligatureArmDifferences(shaped.frame, control.frame, 0, rowHeight);
    PAL::logLine(out, "{}: ligature row differs in {} pixel(s)", name, ligatureRow);
    if (ligatureRow == 0) {
        PAL::logLine(out, "{}: FAILED - `!=` and `->` drew identically with and without a shaper", name);
        ok = false;
    }
    std::size_t const shapedInk = ligatureArmRowInk(shaped.frame, 0, rowHeight);
    std::size_t const controlInk = ligatureArmRowInk(control.frame, 0, rowHeight);
    PAL::logLine(out, "{}: ligature row ink shaped={} control={}", name, shapedInk, controlInk);
    // Shaped glyphs may cover somewhat fewer pixels, so only a loss of more than half fails: 300
    // against 700 does, as 600 < 700, while 350 passes. Doubling one side avoids the rounding of
    // an integer division.
    if (2 * shapedInk < controlInk) {
        PAL::logLine(out, "{}: FAILED - the ligature row lost its ink ({} vs {}), so the strips were routed off the "
                          "mono path and never drawn",
            name, shapedInk, controlInk);
        ok = false;
    }
    // The second text row acts as the counter-check: shaping must not change a single pixel of it.
    // The lower bound is cut to the frame's height.
    std::size_t const plainRow
        = ligatureArmDifferences(shaped.frame, control.frame, rowHeight, std::min(2 * rowHeight, height));
    PAL::logLine(out, "{}: plain row differs in {} pixel(s)", name, plainRow);
    if (plainRow > 0) {
        PAL::logLine(out, "{}: FAILED - a row with no ligature in it changed too, so the difference above is not "
                          "attributable to shaping",
            name);
        ok = false;
    }
    PAL::logLine(out, "{}: {}", name, ok ? "PASS" : "FAILED");
    return ok ? selfTestPassed : selfTestFailed;
}

} // namespace Halcyrune::App
