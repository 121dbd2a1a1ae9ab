#include <benchmark/benchmark.h>

#include <gtk/gtk.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "linux/PaneFrameBands.h"

namespace {

using namespace Halcyrune::Linux;

constexpr int frameWidth = 2000;
constexpr int frameHeight = 1100;

// A 200 × 50 frame's pixels: opaque, with a translucent stripe every few rows as a background opacity
// below 1 would leave them unless `opaque`.
std::unique_ptr<PixelVector> framePixels(std::uint8_t seed, bool opaque = false)
{
    auto pixels = std::make_unique<PixelVector>(std::size_t(frameWidth) * frameHeight * 4);
    for (std::size_t at = 0; at < pixels->size(); at += 4) {
        std::size_t const pixel = at / 4;
        (*pixels)[at] = std::uint8_t(pixel * 7 + seed);
        (*pixels)[at + 1] = std::uint8_t(pixel * 3);
        (*pixels)[at + 2] = std::uint8_t(pixel >> 5);
        (*pixels)[at + 3] = !opaque && (pixel / frameWidth) % 8 == 0 ? 200 : 255;
    }
    return pixels;
}

// An opaque frame with translucent pixels where antialiased glyph edges leave them: lines of text of
// 0 to 199 cells of 10 × 22 pixels, each inked cell with three edge columns over most of its height.
std::unique_ptr<PixelVector> glyphEdgePixels()
{
    std::unique_ptr<PixelVector> pixels = framePixels(0);
    for (int y = 0; y < frameHeight; ++y) {
        int const line = y / 22;
        int const textWidth = int((std::uint32_t(line) * 2654435761u >> 16) % 200) * 10;
        bool const inked = y % 22 >= 4 && y % 22 < 18;
        for (int x = 0; x < frameWidth; ++x) {
            bool const edge = inked && x < textWidth && (x % 10 == 2 || x % 10 == 5 || x % 10 == 7);
            (*pixels)[(std::size_t(y) * frameWidth + std::size_t(x)) * 4 + 3] = edge ? std::uint8_t(60 + x % 150) : 255;
        }
    }
    return pixels;
}

// The conversion of a whole frame to cairo's premultiplied words; argument 1 scatters the translucent
// pixels as glyph edges do, 0 makes every eighth row translucent.
void premultiplyFrame(benchmark::State& state)
{
    std::unique_ptr<PixelVector> const pixels = state.range(0) == 1 ? glyphEdgePixels() : framePixels(0);
    std::vector<std::uint32_t> converted(std::size_t(frameWidth) * frameHeight);
    for (auto _ : state) {
        premultiplyForCairo(pixels->data(), converted.data(), converted.size());
        benchmark::DoNotOptimize(converted.data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(pixels->size()));
}
BENCHMARK(premultiplyFrame)->ArgName("glyphEdges")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The same conversion done by the toolkit, as its cairo renderer does for a memory texture on every
// paint: the figure the conversion above is set against.
void toolkitDownloadFrame(benchmark::State& state)
{
    std::unique_ptr<PixelVector> const pixels = framePixels(0);
    GBytes* const bytes = g_bytes_new(pixels->data(), pixels->size());
    GdkTexture* const texture
        = gdk_memory_texture_new(frameWidth, frameHeight, GDK_MEMORY_R8G8B8A8, bytes, gsize(frameWidth) * 4);
    g_bytes_unref(bytes);
    std::vector<std::uint32_t> converted(std::size_t(frameWidth) * frameHeight);
    for (auto _ : state) {
        gdk_texture_download(texture, reinterpret_cast<guchar*>(converted.data()), gsize(frameWidth) * 4);
        benchmark::DoNotOptimize(converted.data());
    }
    g_object_unref(texture);
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(pixels->size()));
}
BENCHMARK(toolkitDownloadFrame)->Unit(benchmark::kMillisecond);

// Frames that change everywhere, as under a flood: every band is converted and gets a new node.
void showChangedFrames(benchmark::State& state)
{
    g_type_ensure(GSK_TYPE_CAIRO_NODE);
    PaneFrameBands bands;
    std::unique_ptr<PixelVector> next = framePixels(0);
    std::unique_ptr<PixelVector> spare = framePixels(1);
    for (auto _ : state) {
        std::unique_ptr<PixelVector> replaced = bands.show(std::move(next), frameWidth, frameHeight, {0, 0});
        next = std::move(spare);
        spare = replaced ? std::move(replaced) : framePixels(2);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * frameWidth * frameHeight * 4);
}
BENCHMARK(showChangedFrames)->Unit(benchmark::kMillisecond);

// The same frames and what the toolkit's cairo renderer then does with them: paint every band over the
// window's ground. Argument 1: opaque frames, whose bands cairo copies instead of blending.
void showAndPaintChangedFrames(benchmark::State& state)
{
    g_type_ensure(GSK_TYPE_CAIRO_NODE);
    bool const opaque = state.range(0) == 1;
    PaneFrameBands bands;
    std::unique_ptr<PixelVector> next = framePixels(0, opaque);
    std::unique_ptr<PixelVector> spare = framePixels(1, opaque);
    cairo_surface_t* const window = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, frameWidth, frameHeight);
    for (auto _ : state) {
        std::unique_ptr<PixelVector> replaced = bands.show(std::move(next), frameWidth, frameHeight, {0, 0});
        next = std::move(spare);
        spare = replaced ? std::move(replaced) : framePixels(2, opaque);
        cairo_t* const context = cairo_create(window);
        cairo_set_source_rgb(context, 0.1, 0.1, 0.1);
        cairo_paint(context);
        for (GskRenderNode* const node : bands.nodes())
            gsk_render_node_draw(node, context);
        cairo_destroy(context);
        cairo_surface_flush(window);
    }
    cairo_surface_destroy(window);
    state.SetBytesProcessed(std::int64_t(state.iterations()) * frameWidth * frameHeight * 4);
}
BENCHMARK(showAndPaintChangedFrames)->ArgName("opaque")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace
