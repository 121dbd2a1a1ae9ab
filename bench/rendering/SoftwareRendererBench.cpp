/*
 * Measures the software renderer on a full pane, the PNG encoder on the pixels it leaves behind,
 * and the compositing of single glyphs on its own. RenderedPane feeds text to a terminal, captures
 * that screen once and renders it twice before any timing, so the timed renders repeat one
 * unchanged frame. The compositing benchmark bypasses the terminal and capture: it stages one
 * coverage mask in the atlas and draws it at every grid position.
 */
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "AllocationCounter.h"
#include "rendering/FrameCapture.h"
#include "rendering/SoftwareRenderer.h"
#include "screen/Resize.h"
#include "vt/BytePipeline.h"
#include "vt/Resize.h"
#include "vt/Terminal.h"

using namespace Halcyrune;
using namespace Halcyrune::Rendering;

// Rendering a captured 200 × 50 frame over the built-in face (1600 × 800 pixels) with warm atlases, every
// cell a glyph: once with its own 256-colour foreground and background, once plain ASCII; and encoding the
// frame as a PNG. A steady frame that allocated fails.

namespace {

constexpr int rows = 50;
constexpr int columns = 200;
constexpr std::uint8_t padColor[4] = {0, 0, 0, 255};

struct RenderedPane {
    Terminal terminal;
    TerminalFrameInputs frame;
    SoftwareRenderer renderer {8, 16};
    std::vector<std::uint8_t> pixels;
    std::int32_t width = 0;
    std::int32_t height = 0;

    explicit RenderedPane(bool coloured)
    {
        resize(terminal, rows, columns, Modes::ReflowMode::keepLines, Modes::AnchorMode::plain,
               Modes::ResizeUrgency::complete);
        std::string bytes;
        for (int row = 0; row < rows; ++row) {
            for (int column = 0; column < columns; ++column) {
                // Numbers the cells across the whole grid, so the text and colours run on from row
                // to row. Cell 1 gets foreground 1, background 7 and the character after '!'; the
                // characters stay within '!' to '~', so no cell is blank.
                const int seed = row * columns + column;
                if (coloured)
                    bytes += "\x1b[38;5;" + std::to_string(seed % 256) + ";48;5;" + std::to_string((seed * 7) % 256)
                        + "m";
                bytes.push_back(char('!' + seed % 94));
            }
            // No line break after the last row: a line feed on the bottom line would scroll the
            // first row off the screen.
            if (row + 1 < rows)
                bytes += "\r\n";
        }
        VT::processBytes(&terminal, bytes);
        TerminalSnapshotOptions options;
        options.backgroundOpacity = 1;
        options.backgroundOpacityScale = 1;
        options.defaultColorAlpha = 255;
        options.subpixelPhases = 1;
        // Takes its cell metrics and slot geometry from the renderer that will draw the frame, so
        // the two agree. It runs after the bytes are processed because it records the screen as it
        // stands.
        frame.capture(terminal, options, renderer.rasterizer->cellMetrics(), renderer.slotGeometry(), {});
        render();
        render();
    }
    bool render() { return renderer.render(frame.inputs(), pixels, width, height, padColor); }
};

void runRender(benchmark::State& state, bool coloured)
{
    RenderedPane pane(coloured);
    // Read after the pane is built, so setup and warm-up renders do not count. A single allocation
    // in any iteration is enough to report the error.
    const std::uint64_t before = Bench::allocationCount();
    for (auto _ : state)
        benchmark::DoNotOptimize(pane.render());
    const std::uint64_t allocated = Bench::allocationCount() - before;
    state.counters["allocations"] = double(allocated);
    if (allocated != 0)
        state.SkipWithError("a steady frame allocated memory");
}

void BM_RenderColouredFrame(benchmark::State& state) { runRender(state, true); }
BENCHMARK(BM_RenderColouredFrame)->Unit(benchmark::kMillisecond);

void BM_RenderPlainFrame(benchmark::State& state) { runRender(state, false); }
BENCHMARK(BM_RenderPlainFrame)->Unit(benchmark::kMillisecond);

void BM_EncodePNG(benchmark::State& state)
{
    RenderedPane pane(true);
    for (auto _ : state)
        benchmark::DoNotOptimize(encodePNG(pane.pixels, pane.width, pane.height));
    // Throughput is measured in raw pixel bytes going in, not in the size of the PNG coming out.
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(pane.pixels.size()));
}
BENCHMARK(BM_EncodePNG)->Unit(benchmark::kMillisecond);

// Every cell of a 200 x 50 grid as a glyph drawn at its atlas size, the path of the FreeType faces: an
// antialiased ring like an "o" between empty rows above and below, blended over the cell's ground.
void BM_CompositeGlyphGrid(benchmark::State& state)
{
    SoftwareRenderer renderer {8, 16};
    const GlyphSlotGeometry& geometry = renderer.monoAtlas.geometry;
    std::vector<std::uint8_t> coverage(std::size_t(geometry.slotWidth) * std::size_t(geometry.slotHeight));
    const float centreX = float(geometry.slotWidth) / 2;
    const float centreY = float(geometry.slotHeight) * 0.6f;
    const float radius = float(geometry.slotWidth) * 0.35f;
    for (int y = 0; y < geometry.slotHeight; ++y) {
        for (int x = 0; x < geometry.slotWidth; ++x) {
            // The half texel moves the sample to the texel's centre, so the ring is measured from
            // there and not from a corner.
            const float distance = std::hypot(float(x) + 0.5f - centreX, float(y) + 0.5f - centreY);
            // Ink is full within half a texel of the circle and falls to nothing at one and a
            // half. At a distance of one texel it is 0.5, stored as 127 because the conversion
            // truncates.
            const float ink = std::clamp(1.5f - std::fabs(distance - radius), 0.0f, 1.0f);
            coverage[std::size_t(y) * std::size_t(geometry.slotWidth) + std::size_t(x)] = std::uint8_t(ink * 255);
        }
    }
    // Slot 0 is filled here and its rectangle is read next; every instance below samples that same
    // slot.
    renderer.stageMonoCoverage(0, coverage);
    const AtlasRect slot = geometry.atlasRectForSlot(0);
    const float glyphWidth = slot.x1 - slot.x0;
    const float glyphHeight = slot.y1 - slot.y0;
    // Derived from the glyph size, so 200 × 50 glyphs fill the frame exactly and none crosses its
    // edge.
    const std::int32_t width = std::int32_t(columns * glyphWidth);
    const std::int32_t height = std::int32_t(rows * glyphHeight);
    std::vector<std::uint8_t> pixels(std::size_t(width) * std::size_t(height) * 4, 0);
    std::vector<GlyphInstance> glyphs;
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < columns; ++column) {
            GlyphInstance glyph;
            glyph.position = {float(column) * glyphWidth, float(row) * glyphHeight};
            glyph.size = {glyphWidth, glyphHeight};
            glyph.inkColor = {0.75f, 0.8f, 0.7f, 1};
            glyph.groundColor = {0.06f, 0.06f, 0.08f, 1};
            glyph.atlasOrigin = {slot.x0, slot.y0};
            glyph.atlasEnd = {slot.x1, slot.y1};
            glyphs.push_back(glyph);
        }
    }
    // The instances were built beforehand, so only compositing is timed. The pixels are not
    // cleared between iterations: each pass draws over the one before.
    for (auto _ : state) {
        for (const GlyphInstance& glyph : glyphs)
            renderer.compositeGlyph(glyph, renderer.monoAtlas, pixels, width, height,
                SoftwareRenderer::InkGround::InstanceColor);
        benchmark::DoNotOptimize(pixels.data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(pixels.size()));
}
BENCHMARK(BM_CompositeGlyphGrid)->Unit(benchmark::kMillisecond);

} // namespace
