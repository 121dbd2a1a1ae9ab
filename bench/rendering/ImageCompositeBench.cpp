/*
 * Times the compositing step of the software renderer alone, with no terminal or text involved.
 * ImageScene makes a synthetic picture, registers it in the first image slot and places one quad
 * that refers to it by id; draw() then composites that quad into the scene's own frame buffer.
 * Both benchmarks run the same path and differ only in the flag that picks the quad's size and
 * filtering.
 */
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "rendering/SoftwareRenderer.h"

using namespace Halcyrune;

// The software renderer drawing one 1000 x 600 picture into a frame: unscaled by nearest sampling, and
// at half size from its mip chain (built once, then reused as a steady frame reuses it).

namespace {

// A scene must stay where it was built: inputs.images points into its own slots and the image's
// pixels into its own source, so a copy would still refer to the original.
struct ImageScene {
    Rendering::SoftwareRenderer renderer {8, 16};
    std::vector<std::uint8_t> source;
    Image::TerminalImage slots[Image::imageSlotCount] = {};
    Rendering::BuildInputs inputs;
    std::vector<std::uint8_t> frame;
    static constexpr int width = 1000;
    static constexpr int height = 600;

    explicit ImageScene(bool half)
    {
        source.resize(std::size_t(width) * height * 4);
        // The product is taken before the shift and the cast keeps the low eight bits, so byte 1
        // becomes 324027 % 256 = 187.
        for (std::size_t i = 0; i < source.size(); ++i)
            source[i] = std::uint8_t(i * 2654435761u >> 13);
        for (std::size_t i = 3; i < source.size(); i += 4)
            source[i] = 255;
        Image::TerminalImage& image = slots[0];
        image.used = 1;
        image.id = 0x80000001u;
        image.width = width;
        image.height = height;
        image.format = 32;
        image.byteCount = std::uint32_t(source.size());
        image.pixels = source.data();
        image.frameStamp = 1;
        inputs.images = slots;
        inputs.imageCount = Image::imageSlotCount;
        Image::ImageQuad quad;
        // The half-size quad ends at 500 × 300, with srcRight and srcBottom at 1 in either case.
        quad.right = half ? width / 2.0f : width;
        quad.bottom = half ? height / 2.0f : height;
        quad.srcRight = 1;
        quad.srcBottom = 1;
        quad.valid = 1;
        quad.filtered = half ? 1 : 0;
        quad.imageId = image.id;
        renderer.imageQuads.assign(1, quad);
        renderer.imageQuadsBelowText = 0;
        frame.assign(std::size_t(width) * height * 4, 0);
    }

    void draw()
    {
        renderer.compositeImages(inputs, Rendering::SoftwareRenderer::ImageBand::AboveText, frame, width, height);
    }
};

void ImageQuadUnfiltered(benchmark::State& state)
{
    ImageScene scene(false);
    for (auto _ : state) {
        scene.draw();
        benchmark::DoNotOptimize(scene.frame.data());
    }
}
BENCHMARK(ImageQuadUnfiltered)->Unit(benchmark::kMillisecond);

void ImageQuadFilteredHalf(benchmark::State& state)
{
    ImageScene scene(true);
    scene.draw(); // the mip chain
    for (auto _ : state) {
        scene.draw();
        benchmark::DoNotOptimize(scene.frame.data());
    }
}
BENCHMARK(ImageQuadFilteredHalf)->Unit(benchmark::kMillisecond);

} // namespace
