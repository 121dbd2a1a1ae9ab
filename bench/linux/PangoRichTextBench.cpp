/*
 * Times three costs of the Pango rich text path: configuring with the same arguments, configuring
 * with a changed cell height, and compositing a prepared block. Each benchmark does its first
 * configure or composite before the timed loop, so the loop sees only the repeated case. The
 * compositing benchmark takes a block from RTF through layout and drawing into a frame, then
 * checks afterwards that one raster served every pass.
 */
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "linux/PangoRichText.h"
#include "media/RichTextBlocks.h"
#include "media/RichTextCache.h"
#include "media/RichTextLayout.h"
#include "rendering/FrameCapture.h"

// Rich text through Pango with the machine's own fonts: configure when nothing changed, the full
// measure of twelve faces, and compositing a block whose raster is cached.

namespace {

namespace RT = Halcyrune::RichText;

// Only the height varies between callers; width and baseline stay fixed, so a changed height is
// the sole difference between two configure calls.
Halcyrune::Rendering::CellMetrics cellOf(float height)
{
    Halcyrune::Rendering::CellMetrics metrics;
    metrics.cellWidth = 10;
    metrics.cellHeight = height;
    metrics.baseline = 15;
    return metrics;
}

void BM_ConfigureUnchanged(benchmark::State& state)
{
    Halcyrune::Linux::PangoRichText pango;
    pango.configure("DejaVu Sans Mono", "", cellOf(19), 12, 12, 1);
    for (auto _ : state)
        benchmark::DoNotOptimize(pango.configure("DejaVu Sans Mono", "", cellOf(19), 12, 12, 1).generation);
}
BENCHMARK(BM_ConfigureUnchanged)->Unit(benchmark::kMicrosecond);

// Every call a new cell height: the catalogue and 12 faces × 560 advances again, over the same font map.
void BM_ConfigureMeasure(benchmark::State& state)
{
    Halcyrune::Linux::PangoRichText pango;
    pango.configure("DejaVu Sans Mono", "", cellOf(19), 12, 12, 1);
    float height = 19;
    for (auto _ : state) {
        // Starts from the 19 configured above, so the first timed call passes 20, the next 19, and
        // no call repeats the height before it. The exact float comparison holds because both
        // values are whole numbers.
        height = height == 19 ? 20 : 19;
        benchmark::DoNotOptimize(pango.configure("DejaVu Sans Mono", "", cellOf(height), 12, 12, 1).generation);
    }
}
BENCHMARK(BM_ConfigureMeasure)->Unit(benchmark::kMillisecond);

// One block of 80 × 24 cells of 10 × 19 pixels, full of text, already drawn into its raster.
void BM_CompositeCachedBlock(benchmark::State& state)
{
    constexpr std::uint16_t columns = 80;
    constexpr std::uint16_t rows = 24;
    Halcyrune::Linux::PangoRichText pango;
    const RT::TypographyFacts facts = pango.configure("DejaVu Sans Mono", "", cellOf(19), 12, 12, 1);
    std::string rtf = "{\\rtf1 {\\fonttbl{\\f0\\fmodern DejaVu Sans Mono;}}\\f0 ";
    // Each line repeats one letter 70 times, short of the 80 columns. The last line gets no
    // paragraph break, so 24 lines carry 23 breaks and no empty line follows them.
    for (int line = 0; line < rows; ++line)
        rtf += std::string(70, char('a' + line % 26)) + (line + 1 < rows ? "\\par " : "");
    rtf += "}";
    RT::Block block;
    block.width = columns;
    block.height = rows;
    block.document = std::move(*RT::readRTF(rtf));
    auto layout = RT::Layout::lay(block, &facts, pango.shaper());
    auto drawing = RT::BlockDrawing::draw(block, *layout, &facts);
    if (!layout || !drawing) {
        state.SkipWithError("the block could not be laid out");
        return;
    }

    Halcyrune::Rendering::TerminalFrameInputs frame;
    RT::BlockQuad quad;
    quad.blockId = 1;
    quad.drawingHash = 1;
    quad.size[0] = columns * 10.0f;
    quad.size[1] = rows * 19.0f;
    // Scale maps the drawing's own cell to the 10 × 19 pixel cell on screen: a drawing cell 20
    // wide would give 0.5. It is read here because the drawing is moved into the frame below.
    quad.scale[0] = 10.0f / float(drawing->cellWidth);
    quad.scale[1] = 19.0f / float(drawing->cellHeight);
    quad.foreground[0] = quad.foreground[1] = quad.foreground[2] = 220;
    frame.richTextQuads.push_back(quad);
    frame.richTextDrawings.push_back(std::make_shared<const RT::BlockDrawing>(std::move(*drawing)));
    const int width = columns * 10;
    const int height = rows * 19;
    std::vector<std::uint8_t> pixels(std::size_t(width) * std::size_t(height) * 4, 16);
    // This untimed pass makes the raster that the timed passes reuse; the block id and drawing
    // hash stay at 1 throughout. The pixels are not cleared between passes, so each one composites
    // over the last result.
    pango.composite(frame, pixels, width, height, {}, false);
    for (auto _ : state) {
        pango.composite(frame, pixels, width, height, {}, false);
        benchmark::DoNotOptimize(pixels.data());
    }
    // More than one raster would mean the loop had timed drawing as well as compositing, so the
    // result is then reported as an error.
    if (pango.rasterCount() != 1)
        state.SkipWithError("the block was drawn again");
}
BENCHMARK(BM_CompositeCachedBlock)->Unit(benchmark::kMillisecond);

} // namespace
