// Private-use icon glyphs, which font routing sends to the symbols face: which of eighteen probes the
// current rasterizer inks and how wide, and that an icon between spaces is drawn beyond its own cell by
// both renderers alike.

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "selftests/FontFrames.h"
#include "selftests/SelfTestModes.h"
#include "selftests/PngOutput.h"
#include "selftests/SelfTest.h"
#include "linux/App.h"
#include "linux/Fonts.h"
#include "gpu/VulkanRenderer.h"
#include "platform/Log.h"
#include "rendering/GlyphSlotSize.h"
#include "rendering/SoftwareRenderer.h"

namespace Halcyrune::App {

namespace {

// The code point needs 32 bits because the md- entries, such as 0xF0249, lie beyond 16 bits. The
// label appears in the printed lines alone and plays no part in the verdict.
struct NerdFontProbe {
    std::uint32_t codePoint;
    std::string_view label;
};

// The size is part of the type: a nineteenth entry without a larger size fails to compile, while a
// removed entry leaves a zero code point with an empty label that is probed like the others.
constexpr std::array<NerdFontProbe, 18> nerdFontProbes {{
    {0xE0B0, "pl-arrow-r"},
    {0xE0B2, "pl-arrow-l"},
    {0xE0A0, "pl-branch"},
    {0xE5FB, "seti-folder"},
    {0xE628, "seti-go"},
    {0xE706, "dev-python"},
    {0xF001, "fa-music"},
    {0xF015, "fa-home"},
    {0xF09B, "fa-github"},
    {0xF0E7, "fa-bolt"},
    {0xF121, "fa-code"},
    {0xF073, "fa-calendar"},
    {0xF0249, "md-shield"},
    {0xF02D1, "md-book"},
    {0xF0594, "md-weather"},
    {0xE315, "weather"},
    {0xF300, "linux-logo"},
    {0xF31B, "fl-ubuntu"},
}};

} // namespace

// Rasterizes each probe into its own strip of coverage bytes and finds the leftmost and rightmost
// inked columns. Overflow is counted and printed but fails nothing; the mode fails when not one
// probe leaves ink.
int runSmokeNerdFont(ModeCall const& call)
{
    std::FILE* const out = call.out;
    Linux::setupFonts();
    Rendering::GlyphRasterizer& rasterizer = Linux::currentRasterizer();
    Rendering::CellMetrics const metrics = rasterizer.cellMetrics();
    int const cw = int(metrics.cellWidth);
    int const ch = int(metrics.cellHeight);
    Rendering::GlyphSlotSize const slot = Rendering::computeGlyphSlot(rasterizer.glyphOverhang());
    fmt::print(out, "smoke-nf: policy marginInPixels.width={} marginInPixels.height={} slot={}x{} (cell={}x{})\n",
        slot.horizontalPadding, slot.verticalPadding, slot.slotWidth, slot.slotHeight, cw, ch);

    int present = 0;
    int overflowing = 0;
    // The strip is three cells wide and one high, so ink to either side of the middle cell can be
    // seen. A cell 8 pixels wide gives 24 columns. Metrics of zero or less give an empty bitmap,
    // the rasterizer is not called, and each probe then counts as having no ink.
    int const width = cw > 0 ? 3 * cw : 0;
    int const height = ch > 0 ? ch : 0;
    std::vector<std::uint8_t> bitmap;
    for (NerdFontProbe const& probe : nerdFontProbes) {
        // Clears the coverage of the previous probe, whose ink would otherwise widen this one's
        // range.
        bitmap.assign(std::size_t(width) * std::size_t(height), 0);
        int first = -1;
        int last = -1;
        if (width > 0 && height > 0) {
            rasterizer.rasterizeGlyph(probe.codePoint, Rendering::FontFace::regular, 0, width, height, bitmap.data());
            for (int x = 0; x < width; ++x) {
                for (int y = 0; y < height; ++y) {
                    // Coverage below 24 of 255 is ignored, so a faint antialiased edge does not
                    // count as overflow. One pixel at or above it settles the whole column, hence
                    // the break.
                    if (bitmap[std::size_t(y) * std::size_t(width) + std::size_t(x)] >= 24) {
                        if (first < 0)
                            first = x;
                        last = x;
                        break;
                    }
                }
            }
        }
        if (first < 0) {
            fmt::print(out, "smoke-nf: U+{:05X} {:<12} \u2014 no ink (font lacks glyph)\n", probe.codePoint, probe.label);
            continue;
        }
        ++present;
        // The middle cell is the glyph's own. With a cell 8 pixels wide, ink in 8..15 fits, while
        // ink in 7..15 or 8..16 overflows.
        bool const fits = first >= cw && last <= 2 * cw - 1;
        overflowing += fits ? 0 : 1;
        fmt::print(out, "smoke-nf: U+{:05X} {:<12} inkW={:2} (cell={}) ink[{:2}..{:2}] {}\n", probe.codePoint,
            probe.label, last - first + 1, cw, first, last, fits ? "fits" : "OVERFLOWS cell -> clipped");
    }

    bool const lossy = Linux::app().rasterContext.softwareBackendIsLossy();
    PAL::logLine(out, "smoke-nf: software backend lossy={} ({})", int(lossy),
        lossy ? "colour glyphs and/or clusters fall back" : "every optional entry filled");
    PAL::logLine(out, "smoke-nf: {}/{} present glyphs overflow a single cell (cell={}x{}) -- {}", overflowing, present, cw,
        ch, present > 0 ? "PASS" : "FAIL: no probe glyph present");
    return present > 0 ? selfTestPassed : selfTestFailed;
}

// Draws one icon between spaces with both renderers and passes when the processor's frame shows
// ink outside the icon's cell and the comparison of the two frames is not a failure.
int runSmokeNerdFontRender(ModeCall const& call)
{
    constexpr std::string_view name = "smoke-nf-render";
    Linux::setupFonts();
    Rendering::GlyphRasterizer& rasterizer = Linux::currentRasterizer();
    int const cw = int(rasterizer.cellMetrics().cellWidth);
    int const ch = int(rasterizer.cellMetrics().cellHeight);
    Linux::LinuxPane* const pane = Linux::activePane();
    if (pane && pane->session)
        pane->session->start(Runtime::RuntimeInitParameters {.columns = 80, .rows = 24, .scrollLanes = true});
    Terminal* const terminal = activeTerminal();
    // A missing pane or session also ends here, because activeTerminal returns null for both; the
    // use of pane below depends on this return.
    if (!terminal)
        return noTerminal(name, call.err);
    // Three spaces put the icon, U+F015 in UTF-8, in column 3 counted from zero. The closing line
    // break moves the cursor to the second row, which the ink scan does not read.
    pane->session->feedBytes(std::string_view("   \xEF\x80\x95   \r\n"));

    Linux::VulkanRenderer renderer;
    renderer.useRasterizer(rasterizer);
    if (!renderer.init()) {
        renderer.shutdown();
        return gpuSkip(name, vulkanInitFailed, call.out);
    }
    // Nothing is fed to the terminal between the two drawings, so both renderers work from the
    // same screen contents.
    DrawnFrame const cpu = drawOnProcessor(terminal);
    DrawnFrame const gpu = drawOnGpu(renderer, terminal);
    renderer.shutdown();
    CpuGpu const comparison = compareDrawn(cpu, gpu);
    fmt::print(call.out, "{}: CPU==GPU {} ({}x{})\n", name, cpuGpuWord(comparison), cpu.width, cpu.height);
    if (!cpu.drawn)
        return selfTestFailed;
    std::vector<std::uint8_t> const png = Rendering::encodePNG(cpu.pixels, cpu.width, cpu.height);
    // A picture that cannot be written only loses its message; the verdict does not depend on it.
    if (writeFile("/tmp/nf_render.png", OutputName::defaultInTmp, png) == WriteOutcome::written)
        fmt::print(call.out, "{}: wrote /tmp/nf_render.png\n", name);

    // These starting values make the first inked column replace both, and last stays -1 when no
    // column has ink.
    int first = cpu.width;
    int last = -1;
    int const rows = std::min(ch, cpu.height);
    std::size_t const stride = std::size_t(cpu.width) * 4;
    for (int x = 0; x < cpu.width; ++x) {
        for (int y = 0; y < rows; ++y) {
            if (cpu.differsInColour(std::size_t(y) * stride + std::size_t(x) * 4, 0)) {
                first = std::min(first, x);
                last = std::max(last, x);
                break;
            }
        }
    }
    bool const inked = last >= 0 && rows > 0 && cpu.width > 0;
    // Column 3 covers 3 * cw up to but not including 4 * cw. With cw = 8 that is 24..31, so ink at
    // 23 or at 32 proves that the glyph was not clipped.
    bool const outside = inked && (first < 3 * cw || last >= 4 * cw);
    bool const matched = comparison != CpuGpu::fail;
    bool const passed = outside && matched;
    PAL::logLine(call.out, "{}: ink[{}..{}] cell[{}..{}] cellWidth={} \u2014 {} -- {}", name, first, last, 3 * cw, 4 * cw,
        cw, outside ? "reaches outside its cell (un-clipped)" : "clipped to its cell", passed ? "PASS" : "FAIL");
    return passed ? selfTestPassed : selfTestFailed;
}

} // namespace Halcyrune::App
