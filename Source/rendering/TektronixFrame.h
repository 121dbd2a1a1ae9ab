#pragma once

// Paints a terminal's Tektronix page over a finished RGBA frame: the page's background, an optional
// glow around every stroke and the strokes themselves with a soft one-pixel edge, all in integer
// arithmetic so that every path that shows the page gets the same bytes.

#include "rendering/FrameRecords.h"

#include <cstdint>
#include <vector>

namespace Halcyrune {

struct Terminal;

namespace Tek {
struct StrokeRun;
}

namespace Rendering {

// Does nothing unless the terminal is in Tektronix mode.
void compositeTektronixFrame(const Terminal& terminal, const TerminalSnapshotOptions& options,
                             std::vector<std::uint8_t>& frame, std::int32_t width, std::int32_t height);

namespace TektronixRaster {
// A distance that counts as far away, in 1/256 pixel.
inline constexpr std::uint32_t farDistance = 65536;
// The distance from the centre of pixel (x, y) to the run, in 1/256 pixel, at most farDistance.
std::uint32_t pixelDistance(const Tek::StrokeRun& run, std::int32_t x, std::int32_t y);
// The beam core's coverage (0-255) at a distance in 1/256 pixel, for a core radius in 1/256 pixel.
std::uint32_t coreCoverage(std::uint32_t distance, std::int32_t coreRadius256);
// The 8-bit channel of a 16-bit Tektronix colour channel.
constexpr std::uint8_t narrowChannel(std::uint16_t channel) { return std::uint8_t((channel + 128u) / 257u); }
} // namespace TektronixRaster

} // namespace Rendering
} // namespace Halcyrune
