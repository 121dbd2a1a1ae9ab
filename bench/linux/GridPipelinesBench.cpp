#include <benchmark/benchmark.h>

#include <cstdlib>

#include "gpu/VulkanRenderer.h"

using Halcyrune::Linux::VulkanRenderer;

namespace {

// The grid's build sequence (two render passes, the set layout, pipeline layout, pool and sets, ten shader
// modules and eight pipelines), which every device runs once before its first frame. The first iteration
// is the one a user waits for; the later ones show what a driver's own caches save. Runs on lavapipe
// unless VK_ICD_FILENAMES names another driver.
void buildGridPipelines(benchmark::State& state)
{
    ::setenv("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", 0);
    VulkanRenderer renderer;
    if (!renderer.init()) {
        renderer.shutdown();
        state.SkipWithError("no Vulkan device");
        return;
    }
    for (auto _ : state) {
        if (!renderer.buildGridPipelines()) {
            state.SkipWithError("the grid pipelines could not be built");
            break;
        }
        state.PauseTiming();
        renderer.destroyGridPipelines();
        state.ResumeTiming();
    }
    renderer.shutdown();
}

// The overlay pipeline with the image pass it is drawn in, built on the first frame with overlays.
void buildOverlayPipeline(benchmark::State& state)
{
    ::setenv("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", 0);
    VulkanRenderer renderer;
    if (!renderer.init()) {
        renderer.shutdown();
        state.SkipWithError("no Vulkan device");
        return;
    }
    for (auto _ : state) {
        if (!renderer.ensureImagePipeline() || !renderer.ensureOverlayPipeline()) {
            state.SkipWithError("the overlay pipeline could not be built");
            break;
        }
        state.PauseTiming();
        renderer.destroyImagePipeline();
        state.ResumeTiming();
    }
    renderer.shutdown();
}

BENCHMARK(buildGridPipelines)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Name("buildGridPipelines/first");
BENCHMARK(buildGridPipelines)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(buildOverlayPipeline)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Name("buildOverlayPipeline/first");

} // namespace
