/*
 * Draws the canned sample screen into a PNG, either on the processor or with a Vulkan renderer
 * that lives only for the call. Both ways set up the fonts, then fill the terminal, then write to
 * the given path or to a default in /tmp. On the Vulkan way any failed step logs a line on
 * standard error and returns 1.
 */
#include "app/Modes.h"
#include "selftests/PngOutput.h"
#include "linux/App.h"
#include "linux/Fonts.h"
#include "gpu/VulkanRenderer.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "rendering/SoftwareRenderer.h"

namespace Halcyrune::App {

int runDumpPng(ModeCall const& call)
{
    Linux::setupFonts();
    initTermCanned();
    if (call.argument)
        return writePNG(call.argument, nullptr, 0, nullptr, OutputName::given);
    return writePNG(dumpPngDefaultPath, nullptr, 0, nullptr, OutputName::defaultInTmp);
}

int runDumpPngVk(ModeCall const& call)
{
    Linux::setupFonts();
    initTermCanned();
    Terminal* const terminal = activeTerminal();
    if (!terminal) {
        PAL::logLine(stderr, "dump-png-vk: no term");
        return 1;
    }
    Linux::VulkanRenderer renderer;
    // The renderer is given its glyph source before init, and is shut down even when init fails.
    renderer.useRasterizer(Linux::currentRasterizer());
    if (!renderer.init()) {
        renderer.shutdown();
        PAL::logLine(stderr, "dump-png-vk: vulkan init failed");
        return 1;
    }
    std::vector<std::uint8_t> pixels;
    int width = 0;
    int height = 0;
    bool const drawn = renderer.renderGrid(
        Linux::app().rasterContext, terminal, pixels, width, height, 0, nullptr, nullptr, PAL::monotonicTicks(), {});
    // Shut down before the result is looked at, so both outcomes release the renderer; the pixels
    // are in a local vector and outlast it.
    renderer.shutdown();
    if (!drawn) {
        PAL::logLine(stderr, "dump-png-vk: renderGrid failed");
        return 1;
    }
    std::string const path = call.argument ? std::string(call.argument) : std::string(dumpPngVkDefaultPath);
    std::vector<std::uint8_t> const png = Rendering::encodePNG(pixels, width, height);
    if (writeFile(path, call.argument ? OutputName::given : OutputName::defaultInTmp, png) != WriteOutcome::written) {
        PAL::logLine(stderr, "dump-png-vk: cannot open {}", path);
        return 1;
    }
    PAL::logLine(stdout, "dump-png-vk: {}x{}, {} bytes \u2192 {}", width, height, png.size(), path);
    return 0;
}

} // namespace Halcyrune::App
