#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "rendering/BackgroundImage.h"

// The background picture beneath a 1920 × 1080 frame whose every pixel is translucent, placed with "fill"
// from a picture of another size, so that every pixel is sampled bilinearly.

namespace {

void BM_CompositeBackgroundImageFill(benchmark::State& state)
{
    namespace R = Halcyrune::Rendering;
    R::BackgroundImagePixels picture;
    picture.width = 1280;
    picture.height = 960;
    picture.rgba.resize(std::size_t(picture.width) * std::size_t(picture.height) * 4);
    for (std::size_t i = 0; i < picture.rgba.size(); ++i)
        picture.rgba[i] = std::uint8_t(i * 2654435761u >> 13);
    const R::BackgroundImageLayer layer {&picture, R::BackgroundImageMode::Fill, 0.6f};
    constexpr int width = 1920;
    constexpr int height = 1080;
    std::vector<std::uint8_t> ground(std::size_t(width) * height * 4);
    for (std::size_t i = 0; i < ground.size(); i += 4) {
        ground[i] = 16;
        ground[i + 1] = 16;
        ground[i + 2] = 20;
        ground[i + 3] = 217;
    }
    std::vector<std::uint8_t> frame;
    for (auto _ : state) {
        state.PauseTiming();
        frame = ground;
        state.ResumeTiming();
        R::compositeBackgroundImage(layer, frame, width, height);
        benchmark::DoNotOptimize(frame.data());
    }
}
BENCHMARK(BM_CompositeBackgroundImageFill)->Unit(benchmark::kMillisecond);

} // namespace
