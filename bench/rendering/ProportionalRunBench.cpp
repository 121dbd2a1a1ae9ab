/*
 * Times the building of cell instances for a whole frame in which each of the fifty rows starts
 * with the same proportional run. RunFrame owns the grid, the size table, the sheets and the
 * output buffers, and points the build inputs at them. Sheets exposes its members through a table
 * of callbacks and passes itself as their context. The benchmark builds the frame once untimed,
 * then repeats that build and counts the allocations made inside it. Inputs and callbacks hold raw
 * pointers into the frame, so it must stay where it was constructed.
 */
#include <benchmark/benchmark.h>

#include <string_view>
#include <vector>

#include "AllocationCounter.h"
#include "rendering/CellInstanceBuilder.h"
#include "rendering/GlyphSlotCache.h"
#include "rendering/LigatureSheet.h"
#include "rendering/ProportionalGlyphSheet.h"
#include "rendering/UnifontRasterizer.h"
#include "text/TextStores.h"
#include "vt/TermPalette.h"

using namespace Halcyrune;
using namespace Halcyrune::Rendering;

using Halcyrune::Bench::allocationCount;

namespace {

constexpr int rows = 50;
constexpr int columns = 200;
constexpr int runCells = 30;
// Forty letters whose inks keep apart, so that every run is drawn glyph by glyph.
constexpr std::u32string_view runText = U"ipsum dolor sit minim union human moon h";
static_assert(runText.size() == 40);

// The mono atlas of the grid's own cells: 16 × 16 slots of 12 × 24 texels around a 10 × 20 glyph box.
constexpr GlyphSlotGeometry atlasGeometry {16, 12, 24, 10, 1, 2, 10.0f, 20.0f};

// A renderer's sheets as the walk sees them: the proportional glyph sheet and the strip sheet over the
// built-in proportional face, and a mono atlas that draws nothing (the frame holds no grid text).
struct Sheets {
    // Declared before the two sheets that take its address: members are constructed in this order
    // and destroyed in reverse, so the rasterizer outlives both.
    UnifontRasterizer rasterizer {1, 4, 2};
    ProportionalGlyphSheet sheet {10, 20, 1, 2, &rasterizer, ProportionalGlyphSheet::rendererSheetEdge};
    LigatureSheet strips {10, 20, 1, 2, &rasterizer};
    // The slot count and the 16 columns have to agree with atlasGeometry and with the slotCount
    // reported by monoAtlasBinding, since slots of this cache are located through that geometry.
    GlyphSlotCache mono {16 * 16, 0, 16};

    // Recovers the object behind a callback's context; the cast holds only for the pointer that
    // backend() stores.
    static Sheets& of(void* context) { return *static_cast<Sheets*>(context); }

    GlyphBackend backend()
    {
        GlyphBackend backend;
        backend.context = this;
        // The start of a build is also where the previous frame ends for these two slot caches, so
        // the caller needs no separate call after a build.
        backend.beginFrame = [](void* context) {
            of(context).mono.endFrame();
            of(context).sheet.slotCache().endFrame();
        };
        // Writes an empty glyph instead of leaving the result untouched, so the caller does not
        // read stale values.
        backend.glyph = [](void*, std::uint32_t, FontFace, std::uint32_t, std::uint32_t, AtlasGlyph* result) {
            *result = {};
        };
        backend.monoAtlasBinding = [](void* context) {
            MonoAtlasBinding binding;
            binding.cache = &of(context).mono;
            binding.geometry = atlasGeometry;
            binding.slotCount = 16 * 16;
            return binding;
        };
        backend.rasterizeIntoSlot = [](void*, std::uint32_t, FontFace, std::uint32_t, std::int32_t) { return false; };
        backend.shapeProportionalRun = [](void* context, GlyphBackend::CodePoints codePoints, FontFace face,
                                           std::uint32_t, ProportionalShapedGlyph* glyphs, std::int32_t capacity) {
            // The capacity counts the records behind the pointer and must not be negative:
            // converted to an unsigned size, it would turn into a huge span.
            return of(context).sheet.shapeRun(codePoints, face, {glyphs, std::size_t(capacity)});
        };
        backend.proportionalAtlasBinding = [](void* context) { return of(context).sheet.binding(); };
        backend.proportionalGlyph = [](void* context, std::uint32_t glyph, FontFace face, std::uint32_t selector,
                                        std::uint32_t style, std::int32_t slot) -> std::int32_t {
            return of(context).sheet.rasteriseGlyph(glyph, face, selector, style, slot);
        };
        backend.proportionalSizedGlyph = [](void* context, std::uint32_t glyph, FontFace face, std::uint32_t selector,
                                             std::uint32_t style, SizedTile tile, std::int32_t slot) -> std::int32_t {
            return of(context).sheet.rasteriseSizedGlyph(glyph, face, selector, style, tile, slot);
        };
        // The style argument is dropped, and the literal 10 is the cell width, the same width the
        // strip sheet was constructed with.
        backend.proportionalStrip
            = [](void* context, GlyphBackend::CodePoints codePoints, std::int32_t cells, std::uint8_t alignment,
                  float phase, FontFace face, std::uint32_t selector, std::uint32_t, std::int32_t strip, SizedTile tile,
                  ProportionalStrip* result) {
                  *result = of(context).strips.proportionalStrip(
                      codePoints, cells, alignment, phase, 10, face, selector, strip, tile);
              };
        return backend;
    }
};

// A 200 × 50 frame with one run of forty letters anchored at the start of every row, over 30 cells.
struct RunFrame {
    TermPalette palette;
    TextSizeTable sizes;
    std::vector<Cell> cells = std::vector<Cell>(std::size_t(rows) * columns, defaultBlankCell);
    std::vector<std::uint8_t> rowFlags = std::vector<std::uint8_t>(rows, RowFlag::holdsFlowedRun);
    std::vector<LineAttribute> lines = std::vector<LineAttribute>(rows, LineAttribute::single);
    // Must stay above the backend member, whose initializer stores the address of this one.
    Sheets sheets;
    GlyphBackend backend = sheets.backend();
    // One record for each of the 10,000 cells, with 64 to spare.
    std::vector<CellInstance> cellRecords = std::vector<CellInstance>(std::size_t(rows) * columns + 64);
    // With 64 records a row, a run of forty letters at one glyph each leaves 24 free.
    std::vector<GlyphInstance> glyphRecords = std::vector<GlyphInstance>(std::size_t(rows) * 64);
    std::vector<GlyphInstance> stripRecords = std::vector<GlyphInstance>(std::size_t(rows) * 8);
    std::vector<OverlayInstance> boxFills = std::vector<OverlayInstance>(64);
    BuildInputs inputs;
    InstanceBuffers buffers;

    RunFrame()
    {
        palette.seedDefaults();
        TextSizeSpec run;
        run.proportional = 1;
        run.cells = runCells;
        // Interned once: the cells of all fifty runs refer to this one record by its slot.
        const unsigned slot = sizes.intern(run);
        for (int row = 0; row < rows; ++row)
            for (int column = 0; column < runCells; ++column) {
                Cell& cell = cells[std::size_t(row) * columns + std::size_t(column)];
                // The lead cell holds just the first letter and the other 29 cells of the run hold
                // 0; columns 30 to 199 keep the blank cell. The full text reaches the build
                // through the cluster resolver.
                cell.codePoint = column == 0 ? runText[0] : 0;
                cell.pen.flags.insert(column == 0 ? VT::Attribute::multicellLead : VT::Attribute::multicellContinuation);
                PenFields::textSizeSlot.set(cell.pen.sizing, slot);
                if (column == 0)
                    setTextRefID(cell, 1);
            }
        inputs.cells = cells.data();
        inputs.rows = rows;
        inputs.columns = columns;
        inputs.palette = &palette;
        inputs.textSizes = &sizes;
        inputs.rowFlags = rowFlags.data();
        inputs.lineAttributes = lines.data();
        // Measured by a rasterizer with the same arguments as the one in Sheets, so that the
        // grid's cells match the glyphs the sheets draw.
        inputs.cellMetrics = UnifontRasterizer(1, 4, 2).cellMetrics();
        inputs.cellMetrics.glyphRasterScale = 1;
        inputs.cellMetrics.stripRasterScale = 1;
        inputs.slotGeometry = slotGeometryValues(atlasGeometry);
        // Ignores which cell is asked about, so every lead yields the same forty code points and
        // the reference id 1 needs no stored text behind it. The caller's span must have room for
        // all forty.
        inputs.clusterResolver = [](const Cell&, std::span<std::uint32_t> codePoints, const void*) {
            std::copy(runText.begin(), runText.end(), codePoints.begin());
            return int(runText.size());
        };
        buffers.cells = {cellRecords.data(), cellRecords.size()};
        buffers.proportionalGlyphs = {glyphRecords.data(), glyphRecords.size()};
        buffers.firstLigatureGlyphs = {stripRecords.data(), stripRecords.size()};
        buffers.boxFills = {boxFills.data(), boxFills.size()};
    }
};

// The whole frame built by the general walk, the sheet warm from the first build: every run shaped, laid
// out and placed glyph by glyph.
void BM_ProportionalRunFrame(benchmark::State& state)
{
    RunFrame frame;
    InstanceCounts counts = buildCellInstances(frame.inputs, frame.backend, frame.buffers);
    std::uint64_t allocated = 0;
    for (auto _ : state) {
        // The counter is read directly around the build, which keeps the benchmark loop's own work
        // out of the sum. That sum runs over all iterations, while the glyph and strip counters
        // below describe only the last build.
        const std::uint64_t before = allocationCount();
        counts = buildCellInstances(frame.inputs, frame.backend, frame.buffers);
        allocated += allocationCount() - before;
        benchmark::DoNotOptimize(counts);
    }
    state.counters["glyphs"] = double(counts.proportionalGlyphs);
    state.counters["strips"] = double(counts.firstLigatureGlyphs);
    state.counters["allocations"] = double(allocated);
}
BENCHMARK(BM_ProportionalRunFrame)->Unit(benchmark::kMicrosecond);

} // namespace
