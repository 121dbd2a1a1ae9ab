#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "AllocationCount.h"
#include "rendering/CellInstanceBuilder.h"
#include "rendering/GlyphSlotCache.h"
#include "vt/TermPalette.h"

using namespace Halcyrune;
using namespace Halcyrune::Rendering;

namespace {

constexpr int rows = 50;
constexpr int columns = 200;

// A frame as a capture leaves it, over a renderer whose backend draws nothing yet: the walk asks for
// no glyphs until glyph emission exists.
struct BenchFrame {
    TermPalette palette;
    std::vector<Cell> cells;
    std::vector<std::uint8_t> lineAttributes;
    GlyphSlotCache cache {256, 0, 16};
    std::vector<CellInstance> cellRecords;
    std::vector<OverlayInstance> overlays;
    std::vector<OverlayInstance> backdrop;
    std::vector<std::uint8_t> rowInk;
    BuildInputs inputs;
    GlyphBackend backend;
    InstanceBuffers buffers;

    BenchFrame()
        : cells(std::size_t(rows) * columns, defaultBlankCell)
        , lineAttributes(rows, 0)
        , cellRecords(std::size_t(rows) * columns + 64)
        , overlays(64)
        , backdrop(256)
        , rowInk(rows + 1)
    {
        palette.seedDefaults();
        inputs.cells = cells.data();
        inputs.rows = rows;
        inputs.columns = columns;
        inputs.palette = &palette;
        inputs.lineAttributes = lineAttributes.data();
        inputs.cellMetrics.cellWidth = 10;
        inputs.cellMetrics.cellHeight = 20;
        inputs.backgroundColor = {16 / 255.0f, 16 / 255.0f, 20 / 255.0f, 1};
        inputs.slotGeometry.padX = 1;
        inputs.slotGeometry.padY = 2;

        backend.context = &cache;
        backend.beginFrame = [](void* context) { static_cast<GlyphSlotCache*>(context)->endFrame(); };
        backend.glyph
            = [](void*, std::uint32_t, FontFace, std::uint32_t, std::uint32_t, AtlasGlyph* result) { *result = {}; };
        backend.monoAtlasBinding = [](void* context) {
            MonoAtlasBinding binding;
            binding.cache = static_cast<GlyphSlotCache*>(context);
            return binding;
        };
        backend.rasterizeIntoSlot = [](void*, std::uint32_t, FontFace, std::uint32_t, std::int32_t) { return false; };

        buffers.cells = {cellRecords.data(), cellRecords.size()};
        buffers.overlays = {overlays.data(), overlays.size()};
        buffers.backdropFills = {backdrop.data(), backdrop.size()};
        buffers.rowInk = {rowInk.data(), rowInk.size()};
    }

    // Printable ASCII, each cell in a 256-colour pen of its own, the cursor baked into one cell.
    void fillDense()
    {
        for (std::size_t i = 0; i < cells.size(); ++i) {
            Cell& cell = cells[i];
            cell.codePoint = U'!' + std::uint32_t(i % 94);
            cell.pen.foreground = std::uint16_t(i * 7 % 256);
            cell.pen.background = std::uint16_t((i * 13 + 5) % 256);
        }
        inputs.cursor.row = 10;
        inputs.cursor.column = 20;
        inputs.cursor.opacity = 1;
        inputs.cursor.color = {1, 1, 1, 1};
    }
};

void runBuilds(benchmark::State& state, BenchFrame& frame)
{
    const InstanceCounts first = buildCellInstances(frame.inputs, frame.backend, frame.buffers);
    std::uint64_t allocated = 0;
    for (auto _ : state) {
        const std::uint64_t before = Bench::allocationCount();
        const InstanceCounts counts = buildCellInstances(frame.inputs, frame.backend, frame.buffers);
        allocated += Bench::allocationCount() - before;
        benchmark::DoNotOptimize(counts);
    }
    state.counters["cells"] = double(first.cells);
    state.counters["allocations"] = double(allocated);
}

// A dense frame: every cell resolves a new pen; backgrounds only.
void BM_BuildDenseFrame(benchmark::State& state)
{
    BenchFrame frame;
    frame.fillDense();
    runBuilds(state, frame);
}
BENCHMARK(BM_BuildDenseFrame)->Unit(benchmark::kMicrosecond);

// An empty screen: every row one run of identical blank cells.
void BM_BuildBlankScreen(benchmark::State& state)
{
    BenchFrame frame;
    runBuilds(state, frame);
}
BENCHMARK(BM_BuildBlankScreen)->Unit(benchmark::kMicrosecond);

// The dense frame with every row damaged: the padding fills join the backgrounds.
void BM_BuildDenseFrameAllDamaged(benchmark::State& state)
{
    BenchFrame frame;
    frame.fillDense();
    const std::vector<std::uint8_t> damage(rows, 1);
    frame.inputs.damageRows = damage.data();
    runBuilds(state, frame);
}
BENCHMARK(BM_BuildDenseFrameAllDamaged)->Unit(benchmark::kMicrosecond);

} // namespace
