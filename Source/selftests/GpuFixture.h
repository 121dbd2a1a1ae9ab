#pragma once

// What the GPU self-tests share: the test pane started at a size, a private Vulkan renderer over the
// glyph rasterizer in force, and one frame drawn by either renderer the way the tests compare them
// (no cursor overlay, no flags, no page margins).

#include <memory>
#include <string_view>

#include "selftests/ImageOracle.h"
#include "selftests/SelfTest.h"
#include "selftests/SelfTestPane.h"

namespace Halcyrune {
struct Terminal;
namespace Linux {
struct VulkanRenderer;
}
namespace Selection {
struct Session;
}
} // namespace Halcyrune

namespace Halcyrune::App {

// A renderer of the test's own over `currentRasterizer`, initialised; null when init failed (it is then
// shut down already).
std::unique_ptr<Linux::VulkanRenderer> initTestRenderer();

// The GPU frame of the terminal at the view offset, with the selection when given.
bool drawGpuFrame(Linux::VulkanRenderer& renderer, Terminal* terminal, RgbaFrame& frame, int viewOffset = 0,
    Selection::Session const* selection = nullptr);
// The processor's frame of the terminal at view offset 0, through the application's raster context.
bool drawCpuFrame(Terminal* terminal, RgbaFrame& frame);

// Both drew with equal sizes and bytes.
bool sameFrame(RgbaFrame const& a, RgbaFrame const& b);
// The CPU==GPU comparison of one state drawn by both renderers.
CpuGpu compareDrawn(bool cpuDrew, RgbaFrame const& cpu, bool gpuDrew, RgbaFrame const& gpu);

} // namespace Halcyrune::App
