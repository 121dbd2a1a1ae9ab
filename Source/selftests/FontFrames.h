#pragma once

// One frame of a terminal drawn by each renderer against the application's render context, for the
// font self-tests that hold the two against each other: no scroll, selection, cursor overlay or margins.

#include <cstdint>
#include <vector>

#include "selftests/SelfTest.h"

namespace Halcyrune {
struct Terminal;
namespace Linux {
class VulkanRenderer;
}
namespace Rendering {
class GlyphRasterizer;
}
} // namespace Halcyrune

namespace Halcyrune::App {

struct DrawnFrame {
    bool drawn = false;
    std::vector<std::uint8_t> pixels;
    int width = 0;
    int height = 0;

    // Red, green and blue of the pixel at (x, y) differ from those of the pixel at offset `reference`.
    bool differsInColour(std::size_t offset, std::size_t reference) const
    {
        return pixels[offset] != pixels[reference] || pixels[offset + 1] != pixels[reference + 1]
            || pixels[offset + 2] != pixels[reference + 2];
    }
};

// Lends the application's raster context to one glyph source after another for the processor's frames:
// each `use` points it at the source with its embedded bitmap scale and a software renderer rebuilt for
// it; the end gives back the rasterizer in force and the scale it had.
class ProcessorGlyphSource {
public:
    ProcessorGlyphSource();
    ~ProcessorGlyphSource();
    ProcessorGlyphSource(ProcessorGlyphSource const&) = delete;
    ProcessorGlyphSource& operator=(ProcessorGlyphSource const&) = delete;

    void use(Rendering::GlyphRasterizer& rasterizer, int embeddedBitmapScale);
    // Drops the software renderer built for the source in use.
    void release();

private:
    int m_embeddedBitmapScale = 0;
};

DrawnFrame drawOnProcessor(Terminal* terminal);
DrawnFrame drawOnGpu(Linux::VulkanRenderer& renderer, Terminal* terminal);
CpuGpu compareDrawn(DrawnFrame const& cpu, DrawnFrame const& gpu);

} // namespace Halcyrune::App
