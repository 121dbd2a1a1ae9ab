// How a frame reaches the screen once its cells are known: a configured cursor alpha and the background
// opacity reach the drawn pixels alike on both renderers, a read-back frame is the frame drawn, a
// dma-buf export the toolkit refuses falls back to a read-back in the same frame and stays off, and the
// background image draws alike on both renderers in each placement mode.

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "selftests/GpuFixture.h"
#include "selftests/SelfTestModes.h"
#include "selftests/PngOutput.h"
#include "selftests/SelfTest.h"
#include "linux/App.h"
#include "linux/Fonts.h"
#include "gpu/RasterContext.h"
#include "gpu/VulkanRenderer.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "preferences/LiveStore.h"
#include "preferences/RenderConfiguration.h"
#include "rendering/UnifontRasterizer.h"
#include "vt/BytePipeline.h"

namespace Halcyrune::App {

namespace {

void restoreDefaults()
{
    // An empty text parsed as the whole document replaces the configuration instead of adding to
    // it, so nothing a mode configured stays in force.
    Preferences::configure("", Preferences::ParseMode::WholeDocument);
}

// The terminal drawn by the processor under `configuration`, with a shown, focused bar cursor.
bool renderWithConfiguration(Terminal* terminal, std::string const& configuration, RgbaFrame& frame)
{
    // The configuration stays in force after the return, so the caller restores the defaults once
    // its last frame is drawn.
    Preferences::configure(configuration, Preferences::ParseMode::WholeDocument);
    Linux::CursorOverlay overlay;
    overlay.visible = 1;
    overlay.shape = Rendering::CursorShape::Bar;
    // The overlay itself is fully opaque, so a translucent cursor can only come from the
    // configured alpha.
    overlay.opacity = 1.0f;
    overlay.focused = 1;
    // Emptied first, so that a failed draw cannot leave an earlier frame's pixels to be compared.
    frame = {};
    return Linux::app().rasterContext.rasterizeTerm(
        terminal, frame.pixels, frame.width, frame.height, 0, nullptr, &overlay, PAL::monotonicTicks(), nullptr);
}

// The alpha byte of the frame's centre pixel; -1 without one.
int centreAlpha(bool drawn, RgbaFrame const& frame)
{
    if (!drawn || frame.width <= 0 || frame.height <= 0)
        return -1;
    // Works in whole pixels first and then in bytes, with alpha as the last of four. A frame of
    // 640 x 384 has its centre at 192 * 640 + 320 = 123200, so the alpha byte is at 492803.
    std::size_t const centre = std::size_t(frame.height / 2) * std::size_t(frame.width) + std::size_t(frame.width / 2);
    std::size_t const at = 4 * centre + 3;
    // A buffer shorter than the stated size gives -1 as well, which no accepted alpha range
    // contains.
    return at < frame.pixels.size() ? frame.pixels[at] : -1;
}

} // namespace

// Draws the same screen three times. The first two frames share one configuration and serve as a
// control: only if they are equal, although each was drawn at its own clock reading, does a
// difference in the third frame speak for the cursor's alpha.
int runSmokeCursorAlpha(ModeCall const& call)
{
    constexpr std::string_view name = "smoke-cursor-alpha";
    Linux::setupFonts();
    Terminal* const terminal = startTestPane(24, 80);
    if (!terminal)
        return noTerminal(name, call.err);
    VT::processBytes(terminal, canned);

    std::string const bar = "[cursor]\nshape = \"bar\"\n";
    RgbaFrame a;
    RgbaFrame b;
    RgbaFrame c;
    bool const drewA = renderWithConfiguration(terminal, bar, a);
    bool const drewB = renderWithConfiguration(terminal, bar, b);
    bool rendered = false;
    // The first text ends inside the [cursor] table, so the appended alpha line becomes another
    // key of that table. Without both control frames the third is not drawn, and rendered=0 fails
    // the mode.
    if (drewA && drewB)
        rendered = renderWithConfiguration(terminal, bar + "alpha = 128\n", c);
    restoreDefaults();

    bool const controlStable = sameFrame(a, b);
    // Sizes must agree before the bytes are compared. Otherwise an empty frame or one of another
    // size would count as a visible change of alpha.
    bool const alphaDiffers = !a.pixels.empty() && a.pixels.size() == c.pixels.size() && a.pixels != c.pixels;
    bool const passed = rendered && controlStable && alphaDiffers;
    fmt::print(call.out, "{}: rendered={} control-stable={} alpha-differs={} -- {}\n", name, int(rendered),
        int(controlStable), int(alphaDiffers), verdictWord(passed));
    return passed ? selfTestPassed : selfTestFailed;
}

int runSmokeOpacity(ModeCall const& call)
{
    constexpr std::string_view name = "smoke-opacity";
    Linux::setupFonts();
    Terminal* const terminal = startTestPane(24, 80);
    if (!terminal)
        return noTerminal(name, call.err);
    // Set before either renderer draws, so that both frames are made under the same opacity.
    Preferences::configure("[appearance]\nbackground_opacity = 0.5\n", Preferences::ParseMode::WholeDocument);
    VT::processBytes(terminal, "opacity");

    RgbaFrame cpu;
    bool const cpuDrew = drawCpuFrame(terminal, cpu);
    std::unique_ptr<Linux::VulkanRenderer> renderer = initTestRenderer();
    if (!renderer)
        return gpuSkip(name, vulkanInitFailed, call.out);
    RgbaFrame gpu;
    bool const gpuDrew = drawGpuFrame(*renderer, terminal, gpu);
    // The frame was read into `gpu` beforehand, so the comparison no longer needs the renderer.
    renderer->shutdown();

    CpuGpu const comparison = compareDrawn(cpuDrew, cpu, gpuDrew, gpu);
    // Anything but an outright failure is accepted here, and the printed word tells which outcome
    // it was. The alpha check below still depends on the processor's frame alone.
    bool const equal = comparison != CpuGpu::fail;
    int const alpha = centreAlpha(cpuDrew, cpu);
    restoreDefaults();
    // Half of 255 is 127.5, and the range leaves room for rounding on both sides. The centre lies
    // near row 12, column 40, far from the word in the first row, so the pixel is plain
    // background. A missing frame gives -1 and fails.
    bool const passed = equal && alpha >= 126 && alpha <= 130;
    fmt::print(call.out, "{}: CPU==GPU(@0.5)={} bg-alpha={} (want ~128) -- {}\n", name, cpuGpuWord(comparison), alpha,
        verdictWord(passed));
    return passed ? selfTestPassed : selfTestFailed;
}

int runSmokeReadbackMemory(ModeCall const& call)
{
    constexpr std::string_view name = "smoke-readback-memory";
    Linux::setupFonts();
    Terminal* const terminal = startTestPane(24, 80);
    if (!terminal)
        return noTerminal(name, call.err);
    VT::processBytes(terminal, canned);
    std::unique_ptr<Linux::VulkanRenderer> renderer = initTestRenderer();
    if (!renderer)
        return gpuSkip(name, vulkanInitFailed, call.out);
    // With exporting off, the frame has to come back through the read-back path, which is the path
    // under test here.
    renderer->stopExporting();
    RgbaFrame gpu;
    bool const gpuDrew = drawGpuFrame(*renderer, terminal, gpu);
    renderer->shutdown();
    RgbaFrame cpu;
    // Nothing is fed to the terminal between the two draws, so the processor's frame shows the
    // same cells and can serve as the reference.
    bool const cpuDrew = drawCpuFrame(terminal, cpu);
    // Four bytes for each pixel and no padding between rows. The factors are widened before they
    // are multiplied, so the product is not computed in int.
    bool const wholeFrame = gpuDrew && gpu.width > 0 && gpu.height > 0
        && gpu.pixels.size() == std::size_t(gpu.width) * std::size_t(gpu.height) * 4;
    bool const passed = wholeFrame && cpuDrew && sameFrame(cpu, gpu);
    if (!passed)
        PAL::logLine(call.err, "{}: FAIL: the read-back frame is not the drawn frame", name);
    PAL::logLine(call.out, "{}: {}", name, verdictWord(passed));
    return passed ? selfTestPassed : selfTestFailed;
}

namespace {

// Refuses the import at the `refuseAt`th call; notes whether every call had a descriptor and a size.
struct ImportRefusal {
    // Counted from 1, since importProbe raises `calls` before it compares.
    std::uint32_t refuseAt = 0;
    std::uint32_t calls = 0;
    // Starts true and is only ever cleared, so one bad call among several remains visible at the
    // end.
    bool goodArguments = true;
};

bool importProbe(void* context, std::int32_t fd, std::uint64_t size)
{
    auto& probe = *static_cast<ImportRefusal*>(context);
    if (fd < 0 || size == 0)
        probe.goodArguments = false;
    ++probe.calls;
    // True accepts the import. With refuseAt 2 the first call gives 1 < 2 and is accepted, the
    // second gives 2 < 2 and is refused, and so would be any call after it.
    return probe.calls < probe.refuseAt;
}

// Whether an exported frame was left pending; one that was is given back (its descriptor closed, its slot
// released) so that the ring stays whole.
bool exportEscaped(Linux::VulkanRenderer& renderer)
{
    std::optional<Linux::VulkanRenderer::ExportedFrame> const frame = renderer.takeExportedFrame();
    if (!frame)
        return false;
    // Taking the frame hands its descriptor to the taker, so it has to be closed here or it would
    // stay open for the rest of the process.
    if (frame->fd >= 0)
        close(frame->fd);
    // The token packs the slot into its low 32 bits and the ring's generation into its high 32. A
    // token of 0x0000000500000002 means slot 2 of generation 5.
    std::uint32_t const slot = std::uint32_t(frame->releaseToken & 0xffffffffu);
    std::uint32_t const generation = std::uint32_t(frame->releaseToken >> 32);
    // A slot is given back only if it exists and the ring is still of the generation that issued
    // it. A stale token must not release a slot that now belongs to another round.
    if (slot < Linux::VulkanRenderer::exportSlotCount && generation == renderer.exportRing.generation.load())
        renderer.releaseExportedFrame(frame->releaseToken);
    return true;
}

} // namespace

// Runs three rounds, one for each import that is to be refused. A round draws a baseline by
// read-back, asks for an export that gets refused, and then draws changed content to see that
// rendering goes on without exporting.
int runSmokeDmabufImportFailure(ModeCall const& call)
{
    constexpr std::string_view name = "smoke-dmabuf-import-failure";
    Linux::setupFonts();
    Terminal* const terminal = startTestPane(4, 16);
    if (!terminal) {
        PAL::logLine(call.err, "{}: FAIL: no terminal", name);
        return selfTestFailed;
    }
    Rendering::UnifontRasterizer face(1, 0, 0);
    Linux::RasterContext& context = Linux::app().rasterContext;
    context.setGlyphRasterizer(&face);
    context.resetSoftwareRenderer();

    CheckList checks(name, call.out, call.err);
    // Each round needs a new renderer, because a refusal switches exporting off for good in the
    // one that met it.
    for (std::uint32_t const slot : {1u, 2u, 3u}) {
        // Hides the cursor, clears the screen and goes home first, so that a round does not start
        // on the text the previous one left.
        VT::processBytes(terminal, "\x1b[?25l\x1b[2J\x1b[H\x1b[31mImport fallback");
        auto renderer = std::make_unique<Linux::VulkanRenderer>();
        renderer->useRasterizer(face);
        // Needs a working device and frame export alike. Lacking either ends the mode as skipped,
        // not failed, and shutdown is called even after a failed init.
        if (!renderer->init() || !renderer->exportsFrames()) {
            renderer->shutdown();
            PAL::logLine(call.out, "{}: SKIP (no Vulkan dma-buf exporter)", name);
            return selfTestSkipped;
        }
        ImportRefusal probe {slot, 0, true};
        renderer->switches.importProbe = importProbe;
        // The renderer keeps a plain pointer to the probe, which therefore has to live until the
        // shutdown at the end of the round.
        renderer->switches.importProbeContext = &probe;

        RgbaFrame baseline;
        // Drawn before any export is requested, which makes it the reference the refused frame
        // must match byte for byte.
        bool const baselineDrawn = drawGpuFrame(*renderer, terminal, baseline);
        checks.check(baselineDrawn, "baseline readback failed");
        // Looks for pixels only if the draw succeeded, so that one failed draw is not reported
        // twice.
        checks.check(!baselineDrawn || !baseline.pixels.empty(), "baseline has no pixels");

        renderer->requestExport();
        RgbaFrame refused;
        checks.check(drawGpuFrame(*renderer, terminal, refused), "the refused frame did not draw");
        // For slot 3 this means two accepted imports, a refused third and none after it. A smaller
        // count would mean that the refusal was never reached.
        checks.check(probe.calls == slot && probe.goodArguments, "the requested import refusal was not exercised");
        checks.check(!renderer->exportsFrames(), "export was not disabled after refusal");
        checks.check(sameFrame(refused, baseline), "the refused frame lost its pixels instead of reading back");
        checks.check(!exportEscaped(*renderer), "an export escaped after import refusal");

        // The carriage return writes over the same row: 14 green letters replace the first 14 of
        // the 15 red ones. The text fits the 16 columns, so nothing wraps, and the frame must
        // differ from the baseline.
        VT::processBytes(terminal, "\r\x1b[32mStill drawing!");
        renderer->requestExport();
        RgbaFrame following;
        checks.check(drawGpuFrame(*renderer, terminal, following), "the following frame did not draw");
        checks.check(!following.pixels.empty() && following.pixels.size() == baseline.pixels.size()
                && following.pixels != baseline.pixels,
            "the following frame did not show changed content");
        // An export was requested again, yet the count has not moved, so the refusal holds beyond
        // the frame it happened in.
        checks.check(probe.calls == slot, "a later frame retried the refused import");
        checks.check(!exportEscaped(*renderer), "an export escaped after import refusal");
        renderer->shutdown();
    }
    PAL::logLine(call.out, "{}: {} (refusal at each ring slot, same-frame readback, subsequent rendering)", name,
        verdictWord(checks.passed()));
    return checks.passed() ? selfTestPassed : selfTestFailed;
}

namespace {

// 37 x 23: red 7x, green 11y, blue 4(x+y); the first column at alpha 96, the rest opaque, so that a
// renderer that ignores the picture's own alpha differs there.
Rendering::BackgroundImagePixels backdropPicture()
{
    Rendering::BackgroundImagePixels picture;
    picture.width = 37;
    picture.height = 23;
    picture.rgba.resize(std::size_t(picture.width) * std::size_t(picture.height) * 4);
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            std::uint8_t* const pixel = &picture.rgba[std::size_t(y * picture.width + x) * 4];
            // The factors keep the largest values within a byte: 7 * 36 = 252, 11 * 22 = 242 and 4
            // * (36 + 22) = 232. No channel wraps, so neighbouring pixels differ by a steady step
            // and a shifted picture shows.
            pixel[0] = std::uint8_t(7 * x);
            pixel[1] = std::uint8_t(11 * y);
            pixel[2] = std::uint8_t(4 * (x + y));
            pixel[3] = x == 0 ? 96 : 255;
        }
    }
    return picture;
}

// The pixels whose four bytes differ between two frames of one byte count; the first three are named on
// standard error.
std::size_t countDifferingPixels(
    std::string_view name, std::string_view mode, RgbaFrame const& cpu, RgbaFrame const& gpu, std::FILE* err)
{
    // Zero here can also mean that the frames were not comparable, so the caller judges equality
    // with sameFrame and uses this count only for its printed line. The width check also protects
    // the divisions below.
    if (cpu.pixels.size() != gpu.pixels.size() || cpu.width <= 0)
        return 0;
    std::size_t differing = 0;
    for (std::size_t at = 0; at + 3 < cpu.pixels.size(); at += 4) {
        if (std::equal(&cpu.pixels[at], &cpu.pixels[at] + 4, &gpu.pixels[at]))
            continue;
        if (++differing <= 3) {
            // Turns the byte offset into a column and a row. In a frame 640 pixels wide, pixel
            // 1283 is at (3,2).
            std::size_t const index = at / 4;
            fmt::print(err, "{}: {} ({},{}) CPU {},{},{},{} GPU {},{},{},{}\n", name, mode,
                index % std::size_t(cpu.width), index / std::size_t(cpu.width), cpu.pixels[at], cpu.pixels[at + 1],
                cpu.pixels[at + 2], cpu.pixels[at + 3], gpu.pixels[at], gpu.pixels[at + 1], gpu.pixels[at + 2],
                gpu.pixels[at + 3]);
        }
    }
    return differing;
}

} // namespace

int runSmokeBackgroundImage(ModeCall const& call)
{
    constexpr std::string_view name = "smoke-background-image";
    Linux::setupFonts();
    Terminal* const terminal = startTestPane(24, 80);
    if (!terminal)
        return noTerminal(name, call.err);
    VT::processBytes(terminal, "backdrop");
    Rendering::BackgroundImagePixels const picture = backdropPicture();
    // A missing renderer does not end the mode here: the processor's frames are still drawn and
    // their alpha checked in each placement mode, and only the end turns this into a skip.
    std::unique_ptr<Linux::VulkanRenderer> renderer = initTestRenderer();

    Linux::App& application = Linux::app();
    // The configured path is never opened: the test hands its own picture to the raster context.
    application.backgroundImagePath = "/smoke";
    bool pass = true;
    bool alphaOk = true;
    for (std::string_view const mode : {"fill", "fit", "stretch", "tile", "center"}) {
        std::string const configuration = fmt::format("[appearance]\nbackground_opacity = 0.85\n"
                                                      "background_image = \"/smoke\"\nbackground_image_opacity = 0.6\n"
                                                      "background_image_mode = \"{}\"\n",
            mode);
        Preferences::configure(configuration, Preferences::ParseMode::WholeDocument);
        // Hands the newly parsed values to the raster context, so that the placement mode of this
        // round is in force before either frame is drawn.
        application.rasterContext.setRenderConfiguration(
            Preferences::Effective::renderConfiguration(Preferences::values()));
        application.rasterContext.setBackgroundImage(picture);

        RgbaFrame cpu;
        RgbaFrame gpu;
        bool const cpuDrew = drawCpuFrame(terminal, cpu);
        bool const gpuDrew = renderer && drawGpuFrame(*renderer, terminal, gpu);
        bool const equal = cpuDrew && gpuDrew && sameFrame(cpu, gpu);
        std::size_t const differing = cpuDrew && gpuDrew ? countDifferingPixels(name, mode, cpu, gpu, call.err) : 0;
        int const alpha = centreAlpha(cpuDrew, cpu);
        if (renderer && !gpuDrew)
            fmt::print(call.err, "{}: FAIL: '{}' rendered no GPU frame, on a device that initialised\n", name, mode);
        fmt::print(call.out, "{}: {:<7} CPU==GPU {} ({} px differ) bg-alpha={}\n", name, mode,
            cpuGpuWord(compareDrawn(cpuDrew, cpu, gpuDrew, gpu)), differing, alpha);
        // Without a renderer there is nothing to compare and the result stays as it was. With one,
        // a frame that failed to draw leaves `equal` false and fails the mode.
        pass = pass && (equal || !renderer);
        // The background alone at 0.85 would give about 217, so the limit asks for coverage added
        // by the picture. A 0.6 picture laid over it gives 1 - 0.15 * 0.4 = 0.94, about 240.
        alphaOk = alphaOk && alpha >= 231;
    }
    if (renderer)
        renderer->shutdown();
    restoreDefaults();

    fmt::print(call.out, "{}: {}\n", name, verdictWord(pass && alphaOk));
    // The skip applies only when the alpha held in each mode. A wrong alpha on the processor is a
    // failure even on a machine without a usable device.
    if (alphaOk && !renderer)
        return gpuSkip(name, vulkanInitFailed, call.out);
    return pass && alphaOk ? selfTestPassed : selfTestFailed;
}

} // namespace Halcyrune::App
