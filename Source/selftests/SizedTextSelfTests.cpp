// Text that does not sit in one ordinary cell, drawn by the GPU against the processor or an exact field:
// sized runs of OSC 66 at integer and fractional scales, mono and proportional runs on double-width and
// double-height rows, and the shade characters, whose dither must be one field across cells widened by
// tracking.

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <string_view>

#include <fmt/format.h>

#include "selftests/FontFrames.h"
#include "selftests/FontsDirectoryFixture.h"
#include "selftests/SelfTestModes.h"
#include "selftests/PngOutput.h"
#include "selftests/SelfTest.h"
#include "selftests/SelfTestPane.h"
#include "linux/Application.h"
#include "linux/Fonts.h"
#include "gpu/VulkanRenderer.h"
#include "platform/Log.h"
#include "preferences/LiveStore.h"
#include "rendering/BoxRasterizer.h"
#include "rendering/SoftwareRenderer.h"
#include "rendering/UnifontRasterizer.h"
#include "vt/BytePipeline.h"
#include "vt/Lifecycle.h"
#include "vt/Resize.h"
#include "vt/Terminal.h"

namespace Halcyrune::App {

namespace {

// Bounds of the ink seen so far, both ends inclusive. The starting values are the wrong way round,
// so the first pixel sets all four sides: grow(5, 7) on a new box gives 5, 7, 5, 7. Two boxes that
// never grew compare equal, so a caller must ask empty() as well.
struct InkBox {
    int minX = INT_MAX;
    int minY = INT_MAX;
    int maxX = -1;
    int maxY = -1;
    void grow(int x, int y)
    {
        minX = std::min(minX, x);
        minY = std::min(minY, y);
        maxX = std::max(maxX, x);
        maxY = std::max(maxY, y);
    }
    // Pixel columns start at 0, so a single grow lifts maxX off -1.
    bool empty() const { return maxX < 0; }
    friend bool operator==(InkBox const&, InkBox const&) = default;
};

} // namespace

// Draws one screen of sized runs on both renderers and holds the GPU to two standards. Outside the
// block of the fractional wide character each pixel must match the processor's; inside it only the
// bounds of the ink must match, and differing pixels are just counted for the log. A bitmap face
// counts as a pass, a missing GPU as a skip.
int runSmokeSizedGpu(ModeCall const& call)
{
    constexpr std::string_view name = "smoke-sized-gpu";
    std::FILE* const out = call.out;
    if (!Preferences::configure("[font]\nfamily = \"Noto Sans Mono CJK JP\"\nsize = 12\n",
            Preferences::ParseMode::WholeDocument)
             .applied) {
        fmt::print(call.err, "{}: configuration failed\n", name);
        return selfTestFailed;
    }
    // Declared once the configuration is in place, so every later return puts the empty document
    // back.
    struct Restore {
        ~Restore() { Preferences::configure("", Preferences::ParseMode::WholeDocument); }
    } const restore;
    Linux::setupFonts();
    Rendering::GlyphRasterizer& rasterizer = Linux::currentRasterizer();
    if (!rasterizer.rasterisesScaledGlyphsSharply()) {
        fmt::print(out, "{}: SKIPPED \u2014 the configured face is a bitmap, so a sized glyph is the magnified cell on "
                        "every arm\n",
            name);
        return selfTestPassed;
    }
    Terminal* const terminal = startTestPane(24, 80);
    if (!terminal)
        return noTerminal(name, call.err);
    terminal->scaledTextEnabled = true;
    VT::processBytes(terminal, "\x1b[?25l\x1b]66;s=2;Hg\a \x1b]66;s=3;E\a \x1b]66;s=3:n=1:d=2;A\a \x1b]66;s=2:n=3:d=4:v=2:h=2;b\a\r\n");
    // The line feed above and the two here bring this text to grid row 3. The ideograph is two
    // cells wide, so s=2 takes columns 0 to 3, s=3 takes 5 to 10, and the fractional one, still an
    // s=3 block, takes columns 12 to 17 on rows 3 to 5.
    VT::processBytes(terminal, "\r\n\r\n\x1b]66;s=2;\u6771\a \x1b]66;s=3;\u6771\a \x1b]66;s=3:n=1:d=2;\u6771\a\r\n");

    Linux::VulkanRenderer renderer;
    renderer.useRasterizer(rasterizer);
    if (!renderer.init()) {
        renderer.shutdown();
        return gpuSkip(name, vulkanInitFailed, out);
    }
    DrawnFrame const cpu = drawOnProcessor(terminal);
    DrawnFrame const gpu = drawOnGpu(renderer, terminal);
    renderer.shutdown();
    if (!cpu.drawn) {
        fmt::print(call.err, "{}: the CPU arm drew nothing\n", name);
        return selfTestFailed;
    }
    if (!gpu.drawn)
        return gpuSkip(name, "no GPU frame", out);

    // Pixel edges of that fractional block: columns 12 up to 18, rows 3 up to 6, far ends
    // exclusive. They depend on the layout of the bytes above, so adding a run or a space there
    // moves this rectangle too.
    float const cw = rasterizer.cellMetrics().cellWidth;
    float const ch = rasterizer.cellMetrics().cellHeight;
    int const left = int(std::lround(12.0f * cw));
    int const right = int(std::lround(18.0f * cw));
    int const top = int(std::lround(3.0f * ch));
    int const bottom = int(std::lround(6.0f * ch));
    InkBox cpuBox;
    InkBox gpuBox;
    std::size_t outside = 0;
    std::size_t interior = 0;
    // The loop uses one byte offset for both frames, so it runs only when their sizes agree;
    // otherwise both boxes stay empty and the test fails.
    bool const comparable
        = cpu.width == gpu.width && cpu.height == gpu.height && cpu.width > 0 && cpu.height > 0
        && cpu.pixels.size() == gpu.pixels.size();
    if (comparable) {
        for (int y = 0; y < cpu.height; ++y) {
            for (int x = 0; x < cpu.width; ++x) {
                std::size_t const at = (std::size_t(y) * std::size_t(cpu.width) + std::size_t(x)) * 4;
                bool const differs = !std::equal(&cpu.pixels[at], &cpu.pixels[at] + 4, &gpu.pixels[at]);
                bool const inside = x >= left && x < right && y >= top && y < bottom;
                if (!inside) {
                    outside += differs ? 1 : 0;
                    continue;
                }
                interior += differs ? 1 : 0;
                // Each frame is measured against its own first pixel, which stands for the
                // background, so the top left corner must stay free of ink.
                if (!std::equal(&cpu.pixels[at], &cpu.pixels[at] + 4, &cpu.pixels[0]))
                    cpuBox.grow(x, y);
                if (!std::equal(&gpu.pixels[at], &gpu.pixels[at] + 4, &gpu.pixels[0]))
                    gpuBox.grow(x, y);
            }
        }
    }
    // The empty test matters because two blank blocks would otherwise count as equal ink.
    bool const passed = comparable && outside == 0 && !gpuBox.empty() && cpuBox == gpuBox;
    if (!passed) {
        for (auto const& [frame, path] : {std::pair {&cpu, "/tmp/sized_gpu_cpu.png"}, {&gpu, "/tmp/sized_gpu_gpu.png"}}) {
            std::vector<std::uint8_t> const png = Rendering::encodePNG(frame->pixels, frame->width, frame->height);
            if (writeFile(path, OutputName::defaultInTmp, png) == WriteOutcome::written)
                fmt::print(out, "{}: wrote {}\n", name, path);
        }
    }
    // A box without ink is logged with minimums of INT_MAX and maximums of -1.
    PAL::logLine(out, "smoke-sized-gpu: fractional wide block ink CPU [{},{}..{},{}] GPU [{},{}..{},{}], {} interior pixel(s) differ",
        cpuBox.minX, cpuBox.minY, cpuBox.maxX, cpuBox.maxY, gpuBox.minX, gpuBox.minY, gpuBox.maxX, gpuBox.maxY, interior);
    PAL::logLine(out, "smoke-sized-gpu: CPU {}x{} GPU {}x{}, {} pixel(s) differ outside it -- {}", cpu.width, cpu.height,
        gpu.width, gpu.height, outside, passed ? "PASS" : "FAIL");
    return passed ? selfTestPassed : selfTestFailed;
}

namespace {

// Whether the shade field inks the frame pixel (x, y).
bool shadeInk(std::uint32_t codePoint, int x, int y)
{
    // The phase comes from frame coordinates, not from the place within a cell, so the pattern
    // runs on across cell borders whatever the cell's width. Each row down shifts it by two
    // pixels: for U+2591 pixel (0, 0) has phase 0 and is inked, (0, 1) has phase 2 and is not, and
    // (2, 1) is inked again.
    int const phase = (x + 2 * y) % 4;
    switch (codePoint) {
    case 0x2591:
        return phase == 0;
    case 0x2592:
        return phase <= 1;
    default:
        return phase != 3;
    }
}

} // namespace

// Draws the three shades at three cell widths and compares each GPU pixel of the shaded area with
// shadeInk, so no processor frame is needed. The renderer and rasterizers are made anew for each
// width, while the terminal keeps the same text throughout.
int runSmokeShadeGpu(ModeCall const& call)
{
    constexpr std::string_view name = "smoke-shade-gpu";
    std::FILE* const out = call.out;
    Linux::setupFonts();
    Terminal* const terminal = startTestPane(6, 8);
    if (!terminal)
        return noTerminal(name, call.err);
    // Each shade fills columns 1 to 6 of two rows, leaving columns 0 and 7 blank. The sixth row
    // has no line feed after it, since one would scroll the first row away.
    VT::processBytes(terminal,
        "\x1b[?25l\x1b[H \u2591\u2591\u2591\u2591\u2591\u2591\r\n \u2591\u2591\u2591\u2591\u2591\u2591\r\n"
        " \u2592\u2592\u2592\u2592\u2592\u2592\r\n \u2592\u2592\u2592\u2592\u2592\u2592\r\n"
        " \u2593\u2593\u2593\u2593\u2593\u2593\r\n \u2593\u2593\u2593\u2593\u2593\u2593");

    bool allPassed = true;
    for (int tracking = 1; tracking <= 3; ++tracking) {
        Rendering::UnifontRasterizer bitmap(1, 1, tracking);
        Rendering::BoxDrawingRasterizer boxes(bitmap);
        int const cw = int(std::lround(bitmap.cellMetrics().cellWidth));
        int const ch = int(std::lround(bitmap.cellMetrics().cellHeight));
        Linux::VulkanRenderer renderer;
        renderer.useRasterizer(boxes);
        if (!renderer.init()) {
            renderer.shutdown();
            return gpuSkip(name, vulkanInitFailed, out);
        }
        DrawnFrame const frame = drawOnGpu(renderer, terminal);
        renderer.shutdown();
        if (!frame.drawn)
            return gpuSkip(name, "no GPU frame", out);
        // The pixel reads below reach into all six rows, so a smaller frame has to stop here.
        if (frame.width < 8 * cw || frame.height < 6 * ch) {
            fmt::print(call.err, "{}: frame {}x{} smaller than the {}x{} grid\n", name, frame.width, frame.height, 8 * cw,
                6 * ch);
            return selfTestFailed;
        }
        std::size_t const stride = std::size_t(frame.width) * 4;
        // Byte offset of pixel (1, 1), which lies in the blank cell of column 0 and so shows the
        // plain background.
        std::size_t const background = stride + 4;
        constexpr std::array<std::uint32_t, 3> shades {0x2591, 0x2592, 0x2593};
        for (std::size_t band = 0; band < shades.size(); ++band) {
            std::uint32_t const shade = shades[band];
            int mismatches = 0;
            int widest = 0;
            int run = 0;
            // Two text rows per shade: with cells 16 pixels high, band 1 would start at pixel row
            // 32.
            int const firstRow = int(band) * 2 * ch;
            for (int x = cw; x < 7 * cw; ++x) {
                bool columnInked = false;
                for (int y = firstRow; y < firstRow + 2 * ch; ++y) {
                    bool const ink = frame.differsInColour(std::size_t(y) * stride + std::size_t(x) * 4, background);
                    columnInked = columnInked || ink;
                    // Missing ink and surplus ink both count.
                    mismatches += ink != shadeInk(shade, x, y) ? 1 : 0;
                }
                run = columnInked ? 0 : run + 1;
                widest = std::max(widest, run);
            }
            // In the U+2591 field an odd column only meets phases 1 and 3, so it is blank from top
            // to bottom, but both its neighbours are inked: a run of 1 is right. The two denser
            // shades ink something in every column, so there a single blank column is already a
            // gap.
            bool const passed = mismatches == 0 && widest <= (shade == 0x2591 ? 1 : 0);
            allPassed = allPassed && passed;
            PAL::logLine(out, "smoke-shade-gpu: cell {}x{} U+{:04X} field mismatches={} widest background run={} -- {}",
                cw, ch, shade, mismatches, widest, passed ? "PASS" : "FAIL");
        }
    }
    return allPassed ? selfTestPassed : selfTestFailed;
}

namespace {

struct DoubledRunCase {
    unsigned rowAttribute; // 6 double width, 3 double height (top half)
    // Goes into the run's h= key. The mono cases keep it at 0 because their bytes have no such
    // key.
    unsigned h;
    bool proportional;
};

constexpr std::array<DoubledRunCase, 6> doubledRunCases {{
    {6, 0, true},
    {6, 2, true},
    {3, 0, true},
    {3, 2, true},
    {6, 0, false},
    {3, 0, false},
}};

// The bytes of one case: the doubled row (both halves for double height), then a plain row with the
// same run at normal size.
std::string doubledRunBytes(DoubledRunCase const& doubled)
{
    // Both kinds of run carry the same foreground colour, reset at the end so that the plain row
    // is drawn in the default one.
    std::string const run = doubled.proportional
        ? fmt::format("\x1b[38;2;237;157;43m\x1b]66;p=1:c=8:h={};Wiggle jA\a\x1b[39m", doubled.h)
        : std::string("\x1b[38;2;237;157;43mWgM8 jA\x1b[39m");
    std::string bytes = fmt::format("\x1b#{}{}", doubled.rowAttribute, run);
    // Double height needs the same text twice, the second row marked as the bottom half. With the
    // plain row that makes three rows, the full height of the test's grid.
    if (doubled.rowAttribute == 3)
        bytes += "\r\n\x1b#4" + run;
    bytes += doubled.proportional ? "\r\nplain \x1b]66;p=1:c=8;Wiggle jA\a ok" : "\r\nplain WgM8 jA";
    return bytes;
}

} // namespace

// Runs every case with a native face and with the bitmap face, and wants both renderers to agree
// on every pixel. The GPU's counters are checked as well, because equal pictures alone would not
// show that a proportional run took the stretched path or that a mono run stayed off the
// proportional one.
int smokeDoubledRun(ModeCall const& call)
{
    constexpr std::string_view name = "smoke-doubled-run";
    std::FILE* const out = call.out;
    constexpr int rows = 3;
    constexpr int columns = 32;
    Linux::setupFonts();
    Terminal* const terminal = startTestPane(rows, columns);
    if (!terminal)
        return noTerminal(name, call.err);
    auto const native
        = fontsDirectoryRasterizer({.pixelSize = 16, .path = fontsDirectoryFacePath(), .applicationSpacing = false});
    Rendering::UnifontRasterizer bitmap(1, 0, 0);
    if (!native->primaryFace() || !native->hasProportionalFace()) {
        fmt::print(call.err, "{}: FAILED \u2014 no native proportional face\n", name);
        return selfTestFailed;
    }
    struct Arm {
        std::string_view name;
        Rendering::GlyphRasterizer* rasterizer;
        int embeddedBitmapScale;
    };
    ProcessorGlyphSource processorSource;
    int failures = 0;
    for (Arm const& arm : {Arm {"native", native.get(), 0}, Arm {"bitmap", &bitmap, 1}}) {
        // The processor is given the same rasterizer as the GPU; with different faces the pixel
        // comparison would mean nothing.
        processorSource.use(*arm.rasterizer, arm.embeddedBitmapScale);
        Linux::VulkanRenderer renderer;
        renderer.useRasterizer(*arm.rasterizer);
        if (!renderer.init()) {
            renderer.shutdown();
            fmt::print(call.err, "{}: FAILED \u2014 Vulkan init failed\n", name);
            return selfTestFailed;
        }
        auto sizeGrid = [&] {
            resize(*terminal, rows, columns, Modes::ReflowMode::rewrap, Modes::AnchorMode::plain,
                Modes::ResizeUrgency::complete);
        };
        sizeGrid();
        for (DoubledRunCase const& doubled : doubledRunCases) {
            // Clears the row attributes and text of the case before. The grid size, the hidden
            // cursor and both text switches are then set again for each case, and the switches
            // have to be on before the run's bytes are processed.
            hardReset(*terminal);
            sizeGrid();
            VT::processBytes(terminal, "\x1b[?25l");
            terminal->scaledTextEnabled = true;
            terminal->proportionalTextEnabled = true;
            VT::processBytes(terminal, doubledRunBytes(doubled));

            DrawnFrame const gpu = drawOnGpu(renderer, terminal);
            // The counters are read only when this draw gave a frame, so those of an earlier case
            // cannot be taken for its own.
            std::uint32_t const glyphs = gpu.drawn ? std::uint32_t(renderer.lastFrame.lastProportionalGlyphCount) : 0;
            std::uint32_t const strips = gpu.drawn ? std::uint32_t(renderer.lastFrame.lastProportionalStripCount) : 0;
            std::uint32_t const stretched = gpu.drawn ? renderer.lastFrameStretchedProportionalInstanceCount() : 0;
            DrawnFrame const cpu = drawOnProcessor(terminal);
            bool const comparable = cpu.drawn && gpu.drawn && cpu.width == gpu.width && cpu.height == gpu.height
                && cpu.pixels.size() == gpu.pixels.size() && !cpu.pixels.empty();
            std::size_t differing = 0;
            std::size_t doubledInk = 0;
            if (comparable) {
                // Offset of the bottom right pixel, used as the background colour. The subtraction
                // relies on comparable having ruled out empty frames.
                std::size_t const last = cpu.pixels.size() - 4;
                for (std::size_t at = 0; at + 4 <= cpu.pixels.size(); at += 4) {
                    differing += std::equal(&cpu.pixels[at], &cpu.pixels[at] + 4, &gpu.pixels[at]) ? 0 : 1;
                    // The grid has three rows, so the first third of the bytes is the doubled row,
                    // or its top half. Ink is counted on the processor's frame only, which is
                    // enough because a pass also needs zero differing pixels.
                    if (at < cpu.pixels.size() / 3 && cpu.differsInColour(at, last))
                        ++doubledInk;
                }
            }
            // One stretched instance for each doubled row: attribute 6 writes the run on one such
            // row, attribute 3 on two. The run on the plain row must not add to the count.
            std::uint32_t const expectedStretched = doubled.rowAttribute == 6 ? 1 : 2;
            bool const failed = !comparable || differing > 0 || doubledInk == 0
                || (doubled.proportional ? stretched != expectedStretched : glyphs > 0 || strips > 0);
            fmt::print(out, "  {} {} row-attribute={} h={} glyphs={} strips={} stretched={} doubled-row-ink={} "
                            "differing={} {}\n",
                arm.name, doubled.proportional ? "proportional" : "mono", doubled.rowAttribute, doubled.h, glyphs,
                strips, stretched, doubledInk, differing, verdictWord(!failed));
            failures += failed ? 1 : 0;
        }
        renderer.shutdown();
        processorSource.release();
    }
    fmt::print(out, "{}: {} failure(s) -- {}\n", name, failures, verdictWord(failures == 0));
    return failures == 0 ? selfTestPassed : selfTestFailed;
}

} // namespace Halcyrune::App
