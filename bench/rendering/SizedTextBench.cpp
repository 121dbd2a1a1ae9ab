/*
 * Times two ways of drawing enlarged text in a full grid: blocks of one letter each, and runs of
 * ten clusters. SizedFrame fills the grid and connects the build inputs, the callbacks and the
 * output buffers; BenchAtlas answers the callbacks from a keyed slot cache and rasterises only on
 * a miss. The block benchmarks share one walk and differ by a single flag, while the run benchmark
 * hands each row's run anchors to the run emitter. Each benchmark does one untimed pass first, so
 * the timed passes start with the cache already filled.
 */
#include <benchmark/benchmark.h>

#include <vector>

#include "AllocationCounter.h"
#include "rendering/CellWalk.h"
#include "rendering/GlyphSlotCache.h"
#include "rendering/SizedCellWindows.h"
#include "rendering/SizedTextRun.h"
#include "rendering/UnifontRasterizer.h"
#include "vt/TermPalette.h"

using namespace Halcyrune;
using namespace Halcyrune::Rendering;

using Halcyrune::Bench::allocationCount;

namespace {

// The frame divides evenly: 50 rows make 25 rows of blocks at scale 2, and 200 columns hold 100
// blocks of two cells or ten runs of twenty, so nothing is cut off at an edge.
constexpr int rows = 50;
constexpr int columns = 200;
constexpr int scale = 2;

// The mono atlas: 32 × 32 slots of 12 × 24 texels around a 10 × 20 glyph box, the cell 10 × 20.
constexpr GlyphSlotGeometry atlasGeometry {32, 12, 24, 10, 1, 2, 10.0f, 20.0f};
constexpr int atlasSlots = 32 * 32;

// A renderer's mono atlas as the sized-text steps use it: glyphs and the windows of glyphs drawn larger,
// each drawn by the built-in bitmap face into a slot when its key is new and found by key afterwards.
struct BenchAtlas {
    GlyphSlotCache cache {atlasSlots, 0, atlasGeometry.columns};
    UnifontRasterizer rasterizer {1, 4, 2};
    // Coverage for a single slot, overwritten by each draw. The benchmark only needs the slot's
    // place in the atlas, so the texels are not kept per slot.
    std::vector<std::uint8_t> mask = std::vector<std::uint8_t>(12 * 24);
    std::vector<std::uint8_t> scratch;
    std::uint64_t drawn = 0;

    // Common path of glyph and window: look the key up, call draw only if the slot was newly given
    // to it, and return the slot's rectangle as an atlas glyph. An empty glyph comes back when
    // there is no slot or the drawing fails.
    AtlasGlyph slotGlyph(std::uint64_t key, auto&& draw)
    {
        bool fresh = false;
        const int slot = cache.slotForKey(key, &fresh);
        if (slot < 0)
            return {};
        if (fresh) {
            if (!draw()) {
                // Without this the key would stay bound to a slot that was never drawn, and the
                // next lookup would take it for a finished glyph.
                cache.forgetKeyAtSlot(key, slot);
                return {};
            }
            ++drawn;
        }
        return atlasGlyphAt(atlasGeometry.atlasRectForSlot(slot));
    }

    AtlasGlyph glyph(std::uint32_t codePoint, FontFace face)
    {
        // The face sits in the low eight bits below the code point: 'a' is 0x61, so its key is
        // 0x6100 combined with the face value.
        return slotGlyph(std::uint64_t(codePoint) << 8 | std::uint64_t(face),
            [&] { return rasterizer.rasterizeGlyph(codePoint, face, 0, 10, 20, mask.data()); });
    }

    AtlasGlyph window(std::uint32_t codePoint, FontFace face, std::uint32_t pass, SizedTile tile)
    {
        // The pass takes the low two bits, the face the bits above it and the code point starts at
        // bit 8, so a pass must stay below 4 and a face below 64. Multiplying by an odd constant
        // modulo 2^64 maps different tile words to different products, which keeps the tiles of
        // one glyph apart.
        const std::uint64_t key = (std::uint64_t(1) << 63) ^ (tile.word * 0x9E3779B97F4A7C15u)
            ^ (std::uint64_t(codePoint) << 8 | std::uint64_t(face) << 2 | pass);
        return slotGlyph(key, [&] {
            // The canvas begins with the 12 × 24 slot size, which is also the size of the mask;
            // these and atlasGeometry have to change together.
            const SizedWindowCanvas canvas {12, 24, 1, 2, 20, 10, false};
            return rasteriseSizedWindow(rasterizer, codePoint, face, 0, tile, 0, canvas, scratch, mask);
        });
    }
};

// Sized text filling a 200 × 50 frame: blocks of scale 2, two cells wide, letters a to z.
struct SizedFrame {
    TermPalette palette;
    TextSizeTable sizes;
    std::vector<Cell> cells = std::vector<Cell>(std::size_t(rows) * columns, defaultBlankCell);
    std::vector<std::uint32_t> runText;
    BenchAtlas atlas;
    std::vector<CellInstance> cellRecords = std::vector<CellInstance>(std::size_t(rows) * columns + 64);
    // Room for two glyph records per cell, 20,000 in all, and 64 to spare.
    std::vector<GlyphInstance> glyphRecords = std::vector<GlyphInstance>(std::size_t(rows) * columns * 2 + 64);
    BuildInputs inputs;
    GlyphBackend backend;
    InstanceBuffers buffers;
    InstanceCounts counts;

    // Fills the grid with blocks of the given size record, then wires inputs, backend and buffers
    // to this object's own members. Because their addresses are stored, the frame must not be
    // copied or moved afterwards.
    explicit SizedFrame(const TextSizeSpec& sizeRecord)
    {
        palette.seedDefaults();
        const unsigned slot = sizes.intern(sizeRecord);
        // Block width in cells, a zero width counting as one: width 1 gives 2 cells and width 10
        // gives 20. The file's own scale is used here, so the record has to carry the same one.
        const int width = scale * (sizeRecord.width != 0 ? sizeRecord.width : 1);
        for (int row = 0; row < rows; ++row)
            for (int column = 0; column < columns; ++column) {
                Cell& cell = cells[std::size_t(row) * columns + std::size_t(column)];
                const bool lead = column % width == 0;
                // Dividing the row by the scale first gives both rows of a block the same letter.
                // With two-cell blocks, rows 0 and 1 have 'b' at column 2, and row 2 starts with
                // 200 / 2 = 100, which modulo 26 is 22, a 'w'.
                cell.codePoint = lead ? U'a' + std::uint32_t((row / scale * columns + column) / width % 26) : 0;
                cell.pen.flags.insert(lead ? VT::Attribute::multicellLead : VT::Attribute::multicellContinuation);
                PenFields::textSizeSlot.set(cell.pen.sizing, slot);
                // Tells the upper row of a block (0) from the lower one (1); the block walk reads
                // it back to work out the geometry.
                PenFields::blockRow.set(cell.pen.face, unsigned(row % scale));
                if (lead)
                    setTextRefID(cell, 1);
            }
        inputs.cells = cells.data();
        inputs.rows = rows;
        inputs.columns = columns;
        inputs.palette = &palette;
        inputs.textSizes = &sizes;
        inputs.cellMetrics.cellWidth = 10;
        inputs.cellMetrics.cellHeight = 20;
        inputs.slotGeometry = slotGeometryValues(atlasGeometry);
        inputs.clusterResolverContext = this;
        // Reads runText when called, not when installed, so a benchmark may set the text after
        // construction. While the text is empty it returns 0.
        inputs.clusterResolver = [](const Cell&, std::span<std::uint32_t> codePoints, const void* context) {
            const auto& text = static_cast<const SizedFrame*>(context)->runText;
            std::copy(text.begin(), text.end(), codePoints.begin());
            return int(text.size());
        };

        backend.context = &atlas;
        backend.beginFrame = [](void* context) { static_cast<BenchAtlas*>(context)->cache.endFrame(); };
        backend.glyph
            = [](void* context, std::uint32_t codePoint, FontFace face, std::uint32_t, std::uint32_t,
                  AtlasGlyph* result) { *result = static_cast<BenchAtlas*>(context)->glyph(codePoint, face); };
        backend.monoAtlasBinding = [](void* context) {
            MonoAtlasBinding binding;
            binding.cache = &static_cast<BenchAtlas*>(context)->cache;
            binding.geometry = atlasGeometry;
            binding.sheetSelector = 1;
            binding.slotCount = atlasSlots;
            return binding;
        };
        backend.rasterizeIntoSlot = [](void*, std::uint32_t, FontFace, std::uint32_t, std::int32_t) { return false; };
        backend.sizedWindowGlyph = [](void* context, std::uint32_t codePoint, FontFace face, std::uint32_t,
                                       std::uint32_t, GlyphPass pass, SizedTile tile, AtlasGlyph* result) {
            *result = static_cast<BenchAtlas*>(context)->window(codePoint, face, std::uint32_t(pass), tile);
        };

        buffers.cells = {cellRecords.data(), cellRecords.size()};
        buffers.primaryGlyphs = {glyphRecords.data(), glyphRecords.size()};
    }

    const Cell& cell(int row, int column) const { return cells[std::size_t(row) * columns + std::size_t(column)]; }
};

// Walks the frame's sized blocks as the walk of sized text does, once per build: every block row's lead
// cell writes its background records and draws its glyph's tiles.
void walkSizedBlocks(SizedFrame& frame, bool tiles)
{
    // Cleared on every walk, so the counters describe one frame instead of adding up over the
    // iterations.
    frame.counts = {};
    frame.backend.beginFrame(frame.backend.context);
    FrameContext context {.inputs = frame.inputs,
        .backend = frame.backend,
        .buffers = frame.buffers,
        .counts = frame.counts,
        .scratch = builderScratch()};
    prepareWalk(context);
    // Relies on slot 1 being the one the constructor's single interned record received.
    const TextSizeSpec& sizeRecord = *frame.sizes.specOf(1);
    for (int row = 0; row < rows; ++row)
        for (int column = 0; column < columns; column += scale) {
            // Stepping by the scale lands on lead cells only because these blocks are two cells
            // wide. Each of the 2,500 blocks is visited twice, once for each of its rows.
            const Cell& cell = frame.cell(row, column);
            SizedCell sized;
            sized.glyph = {.cell = &cell, .column = column, .row = row, .ink = {1, 1, 1, 1}};
            sized.sizeRecord = &sizeRecord;
            sized.block = sizedBlockGeometry(
                frame.inputs, sizeRecord,
                {row, column, int(PenFields::blockRow.get(cell.pen.face)), scale, 1, LineAttribute::single});
            sized.entry = std::uint64_t(column);
            sized.glyphCells = scale;
            sized.drawnCells = scale;
            sized.coverage = frame.atlas.glyph(cell.codePoint, FontFace::regular);
            // This flag and the tile route are set together: the glyph is either left out of the
            // background records and drawn as tiles, or the reverse. Setting just one would break
            // that pairing.
            sized.hidesGlyph = tiles;
            sized.routes.sizedTile = tiles;
            sizedWindowsOfCell(context, sized);
            sizedGlyphTilesOfCell(context, sized);
        }
}

void runSizedBlocks(benchmark::State& state, bool tiles)
{
    SizedFrame frame(TextSizeSpec {scale, 1});
    walkSizedBlocks(frame, tiles);
    std::uint64_t allocated = 0;
    for (auto _ : state) {
        const std::uint64_t before = allocationCount();
        walkSizedBlocks(frame, tiles);
        allocated += allocationCount() - before;
        benchmark::DoNotOptimize(frame.counts);
    }
    state.counters["cells"] = double(frame.counts.cells);
    state.counters["glyphs"] = double(frame.counts.primaryGlyphs);
    state.counters["allocations"] = double(allocated);
}

// Every block's glyph as tiles of the glyph drawn at twice the size, fetched once per block and build, with
// backgrounds of its own.
void BM_SizedBlocksAsTiles(benchmark::State& state)
{
    runSizedBlocks(state, true);
}
BENCHMARK(BM_SizedBlocksAsTiles)->Unit(benchmark::kMicrosecond);

// Every block's windows baked into the background records of its cells.
void BM_SizedBlocksAsCoverage(benchmark::State& state)
{
    runSizedBlocks(state, false);
}
BENCHMARK(BM_SizedBlocksAsCoverage)->Unit(benchmark::kMicrosecond);

// Runs of ten clusters at scale 2, each run twenty cells wide: ten runs on every row, each row drawing its
// half of the run's glyphs.
void drawSizedRuns(SizedFrame& frame, const TextSizeSpec& sizeRecord)
{
    frame.counts = {};
    // Has to equal the scale times the record's width, 2 × 10, or the loop would pick continuation
    // cells as anchors.
    constexpr int runCells = 20;
    for (int row = 0; row < rows; ++row)
        for (int column = 0; column < columns; column += runCells) {
            SizedRun run;
            // The anchor carries the block row set by the constructor, which distinguishes the two
            // halves of a run. Position is in pixels of a 10 × 20 cell: column 40 in row 3 lies at
            // x 400, y 60.
            run.anchor = &frame.cell(row, column);
            run.sizeRecord = &sizeRecord;
            run.x = float(column) * 10;
            run.y = float(row) * 20;
            run.width = runCells * 10;
            run.ink = {1, 1, 1, 1};
            emitSizedTextRun(frame.inputs, frame.backend, run, frame.buffers, frame.counts);
        }
}

void BM_SizedRuns(benchmark::State& state)
{
    TextSizeSpec sizeRecord {scale, 10};
    sizeRecord.textRun = 1;
    SizedFrame frame(sizeRecord);
    // Ten code points, one for each of the ten clusters that the record's width allows for.
    frame.runText = {'s', 'i', 'z', 'e', 'd', ' ', 't', 'e', 'x', 't'};
    drawSizedRuns(frame, sizeRecord);
    std::uint64_t allocated = 0;
    for (auto _ : state) {
        const std::uint64_t before = allocationCount();
        drawSizedRuns(frame, sizeRecord);
        allocated += allocationCount() - before;
        benchmark::DoNotOptimize(frame.counts);
    }
    // Counts a run once for every row it covers: 50 × 200 / 20 = 500.
    state.counters["runs"] = double(rows * columns / 20);
    state.counters["glyphs"] = double(frame.counts.primaryGlyphs);
    state.counters["allocations"] = double(allocated);
}
BENCHMARK(BM_SizedRuns)->Unit(benchmark::kMicrosecond);

} // namespace
