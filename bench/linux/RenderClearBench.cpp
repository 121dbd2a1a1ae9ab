#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "gpu/VulkanRenderer.h"

using Halcyrune::Linux::VulkanRenderer;

namespace {

// A clear of a 1600 × 800 target and its read-back into host memory: the fixed cost every read-back
// frame pays on top of its drawing. Runs on lavapipe unless VK_ICD_FILENAMES names another driver.
void renderClearWithReadback(benchmark::State& state)
{
    ::setenv("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", 0);
    VulkanRenderer renderer;
    if (!renderer.init()) {
        renderer.shutdown();
        state.SkipWithError("no Vulkan device");
        return;
    }
    constexpr uint32_t width = 1600;
    constexpr uint32_t height = 800;
    std::vector<uint8_t> pixels;
    float shade = 0.0f;
    for (auto _ : state) {
        shade = shade > 0.9f ? 0.0f : shade + 0.1f;
        if (!renderer.renderClear(width, height, shade, 0.25f, 0.5f, pixels)) {
            state.SkipWithError("renderClear failed");
            break;
        }
        benchmark::DoNotOptimize(pixels.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * width * height * 4);
    renderer.shutdown();
}

BENCHMARK(renderClearWithReadback)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
