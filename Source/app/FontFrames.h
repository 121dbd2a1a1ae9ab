#pragma once

// One frame of a terminal drawn by each renderer against the application's render context, for the
// font self-tests that hold the two against each other: no scroll, selection, cursor overlay or margins.

#include <cstdint>
#include <vector>

#include "app/SelfTest.h"

namespace Halcyrune {
struct Terminal;
namespace Linux {
class VulkanRenderer;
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

DrawnFrame drawOnProcessor(Terminal* terminal);
DrawnFrame drawOnGpu(Linux::VulkanRenderer& renderer, Terminal* terminal);
CpuGpu compareDrawn(DrawnFrame const& cpu, DrawnFrame const& gpu);

} // namespace Halcyrune::App
