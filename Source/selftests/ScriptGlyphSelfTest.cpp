// Superscript and subscript text (SGR 73 and 74) on two glyph sources, a FreeType face and the built-in
// bitmap face: both renderers draw the same pixels, the script glyphs leave ink, and the GPU scales glyph
// quads on the FreeType path only.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "selftests/FontFrames.h"
#include "selftests/FontsDirectoryFixture.h"
#include "selftests/SelfTestModes.h"
#include "selftests/PngOutput.h"
#include "selftests/SelfTest.h"
#include "linux/App.h"
#include "linux/Fonts.h"
#include "gpu/VulkanRenderer.h"
#include "rendering/UnifontRasterizer.h"
#include "vt/BytePipeline.h"
#include "vt/Lifecycle.h"
#include "vt/Resize.h"
#include "vt/Terminal.h"

namespace Halcyrune::App {

namespace {

// One glyph source and what the test expects of it. The rasterizer is borrowed, so the objects the
// array points to have to outlive the loop over the arms.
struct Arm {
    std::string_view name;
    Rendering::GlyphRasterizer* rasterizer;
    int embeddedBitmapScale;
    bool scales; // the GPU draws its script glyphs scaled
};

// The plain line is on row 1, the script text on row 3 and two wide characters on row 5, still in
// the same script and colour. The cursor is hidden so that it adds no pixels of its own.
std::string scriptBytes(int sgr)
{
    return fmt::format("\x1b[?25lplain WgM8\x1b[3;2H\x1b[38;2;237;157;43m\x1b[{}mWgM8\x1b[5;2H\u6f22\u754c\x1b[75m\x1b[39m",
        sgr);
}

} // namespace

// Draws the same bytes four times, for two glyph sources with two scripts each, and compares the
// frames of both renderers byte by byte. A failed state is counted and the run goes on; only a
// renderer that cannot start ends it early.
int runSmokeScriptGlyphs(ModeCall const& call)
{
    constexpr std::string_view name = "smoke-script-glyphs";
    std::FILE* const out = call.out;
    Linux::setupFonts();
    constexpr int rows = 6;
    constexpr int columns = 24;
    Linux::LinuxPane* const pane = Linux::activePane();
    if (pane && pane->session)
        pane->session->start(Runtime::RuntimeInitParameters {.columns = columns, .rows = rows, .scrollLanes = true});
    Terminal* const terminal = activeTerminal();
    if (!terminal)
        return noTerminal(name, call.err);

    auto const native = fontsDirectoryRasterizer(
        {.pixelSize = 16, .path = fontsDirectoryFacePath(), .applicationSpacing = false});
    Rendering::UnifontRasterizer bitmap(1, 0, 0);
    if (!native->primaryFace()) {
        fmt::print(call.err, "{}: no native face\n", name);
        return selfTestFailed;
    }
    ProcessorGlyphSource processorSource;
    std::array<Arm, 2> const arms {{{"native", native.get(), 0, true}, {"bitmap", &bitmap, 1, false}}};
    int failures = 0;
    // Stays at -1 unless Vulkan fails to start, so that an early end is told apart from a finished
    // run with its count of failures.
    int status = -1;
    for (Arm const& arm : arms) {
        // Both renderers have to take their glyphs from the same rasterizer, or the comparison
        // would show the faces' differences instead of the renderers'.
        processorSource.use(*arm.rasterizer, arm.embeddedBitmapScale);
        Linux::VulkanRenderer renderer;
        renderer.useRasterizer(*arm.rasterizer);
        if (!renderer.init()) {
            renderer.shutdown();
            fmt::print(call.err, "{}: Vulkan init failed\n", name);
            status = selfTestFailed;
            break;
        }
        for (int const sgr : {73, 74}) {
            // Each script starts from a reset terminal of the same size, so the frame for 74 holds
            // nothing that 73 drew.
            hardReset(*terminal);
            resize(*terminal, rows, columns, Modes::ReflowMode::rewrap, Modes::AnchorMode::plain,
                Modes::ResizeUrgency::complete);
            VT::processBytes(terminal, scriptBytes(sgr));
            DrawnFrame const gpu = drawOnGpu(renderer, terminal);
            // The count belongs to the renderer's last frame, so it is read right after the draw
            // and taken as 0 when nothing was drawn.
            std::uint32_t const scaled = gpu.drawn ? renderer.lastFrameScaledGlyphInstanceCount() : 0;
            DrawnFrame const cpu = drawOnProcessor(terminal);
            // Equal sizes are settled first, because the loop below indexes both buffers with one
            // offset.
            bool const comparable = cpu.drawn && gpu.drawn && cpu.width == gpu.width && cpu.height == gpu.height
                && cpu.pixels.size() == gpu.pixels.size() && !cpu.pixels.empty();
            std::size_t differing = 0;
            std::size_t scriptedInk = 0;
            if (comparable) {
                int shown = 0;
                std::size_t const last = cpu.pixels.size() - 4;
                for (std::size_t at = 0; at + 4 <= cpu.pixels.size(); at += 4) {
                    bool const differs = !std::equal(&cpu.pixels[at], &cpu.pixels[at] + 4, &gpu.pixels[at]);
                    if (differs) {
                        ++differing;
                        // At most four differing pixels are printed for a state, while the count
                        // goes on. With a width of 100, offset 1000 is pixel 250, shown as (50,2).
                        if (shown++ < 4) {
                            std::size_t const pixel = at / 4;
                            fmt::print(out, "    differs at ({},{}): cpu {},{},{},{} gpu {},{},{},{}\n",
                                pixel % std::size_t(cpu.width), pixel / std::size_t(cpu.width), cpu.pixels[at],
                                cpu.pixels[at + 1], cpu.pixels[at + 2], cpu.pixels[at + 3], gpu.pixels[at],
                                gpu.pixels[at + 1], gpu.pixels[at + 2], gpu.pixels[at + 3]);
                        }
                    }
                    // The top sixth of the frame is left out, as the plain line of the six-row
                    // grid is there and would count as ink. The last pixel, in the blank bottom
                    // row, serves as the background colour.
                    if (at >= cpu.pixels.size() / 6 && cpu.differsInColour(at, last))
                        ++scriptedInk;
                }
            }
            // Scaling is checked both ways: the native arm has to scale at least one glyph, the
            // bitmap arm none.
            bool const failed = !comparable || differing > 0 || scriptedInk == 0 || (arm.scales && scaled == 0)
                || (!arm.scales && scaled > 0);
            fmt::print(out, "  {} SGR{} scaled={} scripted-ink={} differing={} {}\n", arm.name, sgr, scaled, scriptedInk,
                differing, failed ? "FAIL" : "PASS");
            failures += failed ? 1 : 0;
        }
        renderer.shutdown();
        processorSource.release();
    }
    if (status >= 0)
        return status;
    fmt::print(out, "{}: {} failure(s) -- {}\n", name, failures, failures == 0 ? "PASS" : "FAIL");
    return failures == 0 ? selfTestPassed : selfTestFailed;
}

} // namespace Halcyrune::App
