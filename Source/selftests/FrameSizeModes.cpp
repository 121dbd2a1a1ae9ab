// How the GPU renderer behaves at its size limits: a page taller than the device's largest frame is
// declined for that frame alone (not taken for a GPU failure) while the processor draws it whole, and a
// renderer's target and instance buffers grow when a larger grid follows a small one.

#include <unistd.h>

#include <fmt/format.h>
#include <memory>
#include <string_view>

#include "selftests/GpuFixture.h"
#include "selftests/SelfTestModes.h"
#include "selftests/SelfTest.h"
#include "linux/App.h"
#include "linux/Fonts.h"
#include "gpu/RasterContext.h"
#include "gpu/VulkanRenderer.h"
#include "platform/Log.h"
#include "rendering/UnifontRasterizer.h"
#include "vt/BytePipeline.h"
#include "vt/Resize.h"
#include "vt/Terminal.h"

namespace Halcyrune::App {

// Takes one renderer through three grids: one that fits, one a row too tall for the device, and
// one that fits again. The last shows that declining a grid costs a single frame and leaves the
// renderer usable. Four columns keep the very tall frame narrow.
int runSmokeOversizedGrid(ModeCall const&)
{
    CheckList checks("smoke-oversized-grid");
    Linux::setupFonts();
    Terminal* const terminal = startTestPane(24, 4);
    if (!terminal) {
        PAL::logLine(stderr, "smoke-oversized-grid: FAIL: no term");
        return 1;
    }
    // Cells of 64 × 128 pixels, for the processor's frames as for the renderer's atlas.
    Rendering::UnifontRasterizer face(8, 0, 0);
    Linux::RasterContext& context = Linux::app().rasterContext;
    context.setGlyphRasterizer(&face);
    context.resetSoftwareRenderer();
    auto renderer = std::make_unique<Linux::VulkanRenderer>();
    renderer->rasterizer = &face;
    renderer->sheetRasterizer = nullptr;
    if (!renderer->init()) {
        renderer->shutdown();
        PAL::logLine(stdout, "smoke-oversized-grid: SKIP (Vulkan init failed: no device to decline a grid)");
        return 77;
    }

    RgbaFrame frame;
    bool const firstDrawn = drawGpuFrame(*renderer, terminal, frame);
    checks.check(firstDrawn, "a 24-row grid did not draw");
    checks.check(!renderer->declinedGrid(), "a grid that fits was reported declined");
    int const cellHeight = frame.height / 24;
    uint32_t const largest = renderer->device.maxTargetHeight;
    // The height test comes before the division because a frame under 24 pixels would give a cell
    // height of 0. A quotient below 1024 keeps the page computed next at 1024 rows or fewer.
    if (!firstDrawn || frame.height < 24 || largest / uint32_t(cellHeight) >= 1024) {
        renderer->shutdown();
        PAL::logLine(stderr,
            "smoke-oversized-grid: FAIL: no page the model holds is past this device's {}-pixel frame at this cell",
            largest);
        return 1;
    }
    // The smallest page that no longer fits. With cells 128 pixels high and a limit of 16384, the
    // quotient is 128, so the page is 129 rows and needs 16512 pixels.
    int const page = int(largest / uint32_t(cellHeight)) + 1;
    VT::processBytes(terminal, fmt::format("\x1b[{}t", page));
    checks.check(terminal->rows == page, "DECSLPP did not set the page length");

    // Asked for right before the frame that will be declined, so that the check after the next
    // drawn frame can tell whether the request was dropped along with it.
    if (renderer->exportsFrames())
        renderer->requestExport();
    checks.check(!drawGpuFrame(*renderer, terminal, frame), "a grid past the device's largest frame was drawn");
    checks.check(renderer->declinedGrid(),
        "a grid past the device's largest frame was reported as a failure, which gives up the GPU for good");

    // The processor has no such limit, so it must deliver all the rows, which is what makes it a
    // usable fallback for a declined grid.
    RgbaFrame whole;
    checks.check(drawCpuFrame(terminal, whole) && whole.height == page * cellHeight,
        "the CPU raster did not draw the declined grid at its full height");

    VT::processBytes(terminal, "\x1b[24t");
    checks.check(drawGpuFrame(*renderer, terminal, frame) && frame.height == 24 * cellHeight,
        "the renderer did not draw the next grid that fits");
    checks.check(!renderer->declinedGrid(), "a frame that fits was reported declined after one that did not");

    // An export here is already a failure, but its descriptor and its release token are still
    // handed back before the renderer shuts down.
    if (std::optional<Linux::VulkanRenderer::ExportedFrame> exported = renderer->takeExportedFrame()) {
        checks.check(false, "the export asked of the declined frame carried over to the next one");
        if (exported->fd >= 0)
            close(exported->fd);
        renderer->releaseExportedFrame(exported->releaseToken);
    }
    renderer->shutdown();
    return checks.finish();
}

// Keeps one renderer for both steps, because growth can be seen only where buffers sized for the
// small grid meet a larger one.
int runSmokeBufferGrowth(ModeCall const&)
{
    constexpr char const* name = "smoke-buffer-growth";
    Linux::setupFonts();
    std::unique_ptr<Linux::VulkanRenderer> renderer = initTestRenderer();
    if (!renderer)
        return gpuSkip(name, vulkanInitFailed);
    struct Step {
        std::string_view label;
        int rows;
        int columns;
    };
    // The small grid must come first, as each step has to be wider than the one before. The step
    // goes from 160 cells to 4800, thirty times as many to draw.
    constexpr Step steps[] = {{"small", 8, 20}, {"grown", 40, 120}};
    bool pass = true;
    int widest = 0;
    for (Step const& step : steps) {
        Terminal* const terminal = startTestPane(step.rows, step.columns);
        if (!terminal) {
            renderer->shutdown();
            return noTerminal(name);
        }
        resize(*terminal, step.rows, step.columns, Modes::ReflowMode::rewrap, Modes::AnchorMode::plain,
            Modes::ResizeUrgency::complete);
        for (int row = 0; row < step.rows; ++row) {
            VT::processBytes(terminal, "\x1b[4;33m");
            // Stops one column short, so 20 columns get 19 letters and the line break does not
            // meet a cursor waiting to wrap at the right edge. Underline and colour give each cell
            // more to draw than a bare glyph.
            for (int column = 0; column + 1 < step.columns; ++column)
                VT::processBytes(terminal, "W");
            VT::processBytes(terminal, "\x1b[0m\r\n");
        }
        RgbaFrame cpu;
        RgbaFrame gpu;
        bool const cpuDrawn = drawCpuFrame(terminal, cpu);
        bool const gpuDrawn = drawGpuFrame(*renderer, terminal, gpu);
        CpuGpu const comparison = compareDrawn(cpuDrawn, cpu, gpuDrawn, gpu);
        if (comparison == CpuGpu::fail)
            pass = false;
        // Tested apart from the comparison, so a missing GPU frame fails the step whatever
        // compareDrawn makes of it.
        if (!gpuDrawn) {
            PAL::logLine(stderr, "{}: FAIL: '{}' rendered no frame, on a device that initialised", name, step.label);
            pass = false;
        }
        PAL::logLine(stdout, "{}: {:<6} CPU==GPU {} ({}x{})", name, step.label,
            cpuGpuWord(comparison), cpu.width, cpu.height);
        if (gpuDrawn) {
            // The first step passes with any positive width, since widest starts at 0. With cells
            // 8 pixels wide, the frames would be 160 and then 960 pixels wide.
            if (gpu.width <= widest) {
                PAL::logLine(stderr, "{}: FAIL: '{}' rendered {} wide, no wider than the step before it \u2014 nothing grew",
                    name, step.label, gpu.width);
                pass = false;
            } else {
                widest = gpu.width;
            }
        }
    }
    renderer->shutdown();
    PAL::logLine(stdout, "{}: {}", name, pass ? "PASS" : "FAIL");
    return pass ? 0 : 1;
}

} // namespace Halcyrune::App
