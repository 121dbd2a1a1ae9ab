/*
 * Draws a terminal through the shared raster context or through a Vulkan renderer, and hands the
 * two results to compareFrames. The processor path takes its glyphs from that context, so a test
 * wanting another face calls use before drawOnProcessor. Each draw reads the clock for itself, and
 * the drawn flag travels with the pixels, so the comparison knows about a draw that failed.
 */
#include "selftests/FontFrames.h"

#include "linux/App.h"
#include "linux/Fonts.h"
#include "gpu/VulkanRenderer.h"
#include "platform/Clock.h"

namespace Halcyrune::App {

ProcessorGlyphSource::ProcessorGlyphSource() : m_embeddedBitmapScale(Linux::app().rasterContext.embeddedBitmapScale())
{
}

ProcessorGlyphSource::~ProcessorGlyphSource()
{
    // The current rasterizer is looked up here, so the bitmap scale is all that had to be saved.
    // The reset comes last, so no software renderer built for the lent source stays in use.
    Linux::RasterContext& context = Linux::app().rasterContext;
    context.setGlyphRasterizer(&Linux::currentRasterizer());
    context.setEmbeddedBitmapScale(m_embeddedBitmapScale);
    context.resetSoftwareRenderer();
}

void ProcessorGlyphSource::use(Rendering::GlyphRasterizer& rasterizer, int embeddedBitmapScale)
{
    Linux::RasterContext& context = Linux::app().rasterContext;
    context.setGlyphRasterizer(&rasterizer);
    context.setEmbeddedBitmapScale(embeddedBitmapScale);
    context.resetSoftwareRenderer();
}

void ProcessorGlyphSource::release()
{
    Linux::app().rasterContext.resetSoftwareRenderer();
}

DrawnFrame drawOnProcessor(Terminal* terminal)
{
    DrawnFrame frame;
    std::int32_t width = 0;
    std::int32_t height = 0;
    frame.drawn = Linux::app().rasterContext.rasterizeTerm(
        terminal, frame.pixels, width, height, 0, nullptr, nullptr, PAL::monotonicTicks(), nullptr);
    frame.width = width;
    frame.height = height;
    return frame;
}

DrawnFrame drawOnGpu(Linux::VulkanRenderer& renderer, Terminal* terminal)
{
    DrawnFrame frame;
    frame.drawn = renderer.renderGrid(Linux::app().rasterContext, terminal, frame.pixels, frame.width, frame.height, 0,
        nullptr, nullptr, PAL::monotonicTicks(), {});
    return frame;
}

CpuGpu compareDrawn(DrawnFrame const& cpu, DrawnFrame const& gpu)
{
    return compareFrames(cpu.drawn, cpu.pixels, cpu.width, cpu.height, gpu.drawn, gpu.pixels, gpu.width, gpu.height);
}

} // namespace Halcyrune::App
