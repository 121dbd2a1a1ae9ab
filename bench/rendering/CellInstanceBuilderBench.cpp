#include <benchmark/benchmark.h>

#include <vector>

#include "AllocationCounter.h"
#include "rendering/CellInstanceBuilder.h"
#include "rendering/GlyphSlotCache.h"
#include "rendering/LigatureRuns.h"
#include "rendering/UnifontRasterizer.h"
#include "text/TextStores.h"
#include "vt/TermPalette.h"

using namespace Halcyrune;
using namespace Halcyrune::Rendering;

using Halcyrune::Bench::allocationCount;
using Halcyrune::Bench::allocations;

namespace {

constexpr int rows = 50;
constexpr int columns = 200;

// The mono atlas of the bench's backend: 32 × 32 slots of 12 × 24 texels around a 10 × 20 glyph box.
constexpr GlyphSlotGeometry atlasGeometry {32, 12, 24, 10, 1, 2, 10.0f, 20.0f};
constexpr int atlasSlots = 32 * 32;
constexpr int atlasWidth = 32 * 12;

// A renderer's mono atlas as the walk sees it: a slot cache, and glyphs drawn by the built-in bitmap face
// into the slots the walk takes.
struct BenchAtlas {
    GlyphSlotCache cache {atlasSlots, 0, atlasGeometry.columns};
    UnifontRasterizer rasterizer {1, 4, 2};
    std::vector<std::uint8_t> texels = std::vector<std::uint8_t>(std::size_t(atlasWidth) * 32 * 24);
    std::vector<std::uint8_t> box = std::vector<std::uint8_t>(10 * 20);
    // The ink of every slot, measured when drawn, as a renderer's atlas keeps it.
    std::vector<AtlasRect> ink = std::vector<AtlasRect>(atlasSlots, unmeasuredSlotInk);
    bool reportsInk = false;
    std::uint64_t drawn = 0;

    bool draw(std::uint32_t codePoint, FontFace face, int slot)
    {
        if (!rasterizer.rasterizeGlyph(codePoint, face, 0, 10, 20, box.data()))
            return false;
        const int left = slot % atlasGeometry.columns * atlasGeometry.slotWidth + atlasGeometry.insetX;
        const int top = slot / atlasGeometry.columns * atlasGeometry.slotHeight + atlasGeometry.insetY;
        for (int y = 0; y < 20; ++y)
            std::copy_n(&box[std::size_t(y) * 10], 10, &texels[std::size_t(top + y) * atlasWidth + std::size_t(left)]);
        measureInk(slot);
        ++drawn;
        return true;
    }

    void measureInk(int slot)
    {
        AtlasRect bounds {10, 20, 0, 0};
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 10; ++x)
                if (box[std::size_t(y) * 10 + std::size_t(x)] != 0)
                    bounds = {std::min(bounds.x0, float(x)), std::min(bounds.y0, float(y)),
                        std::max(bounds.x1, float(x + 1)), std::max(bounds.y1, float(y + 1))};
        const float insetX = float(atlasGeometry.insetX);
        const float insetY = float(atlasGeometry.insetY);
        ink[std::size_t(slot)] = bounds.x0 < bounds.x1
            ? AtlasRect {bounds.x0 + insetX, bounds.y0 + insetY, bounds.x1 + insetX, bounds.y1 + insetY}
            : AtlasRect {};
    }
};

// A frame as a capture leaves it, over a backend whose mono atlas draws with the built-in bitmap face.
// There is no capture yet: the bench builds from inputs it fills itself.
struct BenchFrame {
    TermPalette palette;
    std::vector<Cell> cells;
    std::vector<LineAttribute> lineAttributes;
    BenchAtlas atlas;
    std::vector<CellInstance> cellRecords;
    std::vector<GlyphInstance> glyphRecords;
    std::vector<DecorationInstance> decorations;
    std::vector<OverlayInstance> overlays;
    std::vector<OverlayInstance> backdrop;
    std::vector<std::uint8_t> rowInk;
    BuildInputs inputs;
    GlyphBackend backend;
    InstanceBuffers buffers;

    BenchFrame()
        : cells(std::size_t(rows) * columns, defaultBlankCell)
        , lineAttributes(rows, LineAttribute::single)
        , cellRecords(std::size_t(rows) * columns + 64)
        , glyphRecords(std::size_t(rows) * columns + 64)
        , decorations(std::size_t(rows) * columns + 64)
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
        inputs.slotGeometry = slotGeometryValues(atlasGeometry);

        backend.context = &atlas;
        backend.beginFrame = [](void* context) { static_cast<BenchAtlas*>(context)->cache.endFrame(); };
        backend.glyph
            = [](void*, std::uint32_t, FontFace, std::uint32_t, std::uint32_t, AtlasGlyph* result) { *result = {}; };
        backend.monoAtlasBinding = [](void* context) {
            MonoAtlasBinding binding;
            binding.cache = &static_cast<BenchAtlas*>(context)->cache;
            binding.geometry = atlasGeometry;
            binding.sheetSelector = 1;
            binding.slotCount = atlasSlots;
            BenchAtlas& atlas = *static_cast<BenchAtlas*>(context);
            if (atlas.reportsInk)
                binding.slotInk = atlas.ink.data();
            return binding;
        };
        backend.rasterizeIntoSlot
            = [](void* context, std::uint32_t codePoint, FontFace face, std::uint32_t, std::int32_t slot) {
                  return static_cast<BenchAtlas*>(context)->draw(codePoint, face, slot);
              };

        buffers.cells = {cellRecords.data(), cellRecords.size()};
        buffers.primaryGlyphs = {glyphRecords.data(), glyphRecords.size()};
        buffers.decorations = {decorations.data(), decorations.size()};
        buffers.overlays = {overlays.data(), overlays.size()};
        buffers.backdropFills = {backdrop.data(), backdrop.size()};
        buffers.rowInk = {rowInk.data(), rowInk.size()};
    }

    // Printable ASCII, each cell in a 256-colour pen of its own and every third bold, the cursor baked into
    // one cell.
    void fillDense()
    {
        for (std::size_t i = 0; i < cells.size(); ++i) {
            Cell& cell = cells[i];
            cell.codePoint = U'!' + std::uint32_t(i % 94);
            cell.pen.foreground = std::uint16_t(i * 7 % 256);
            cell.pen.background = std::uint16_t((i * 13 + 5) % 256);
            if (i % 3 == 0)
                cell.pen.flags.insert(VT::Attribute::bold);
        }
        inputs.cursor.row = 10;
        inputs.cursor.column = 20;
        inputs.cursor.opacity = 1;
        inputs.cursor.color = {1, 1, 1, 1};
    }

    // Every cell underlined, with the built-in face's line metrics and an atlas that measures its ink.
    void underlineAll(bool skipInk)
    {
        for (Cell& cell : cells)
            cell.pen.flags.insert(VT::Attribute::underline);
        inputs.cellMetrics = atlas.rasterizer.cellMetrics();
        inputs.cellMetrics.skipInkEnabled = skipInk ? 1 : 0;
        inputs.cellMetrics.skipInkRadius = 1.5f;
        atlas.reportsInk = true;
    }
};

// A row shaper that finds a run of three cells every eight columns, drawn from a strip of the ligature
// sheet, as a programming font's operators would give.
void shapeEveryEighthColumn(
    void*, std::span<const LigatureCell> cells, float, float cellWidth, GlyphPass, std::span<LigatureRun> runs)
{
    for (LigatureRun& run : runs)
        run.cellCount = 0;
    constexpr std::size_t runCells = 3;
    for (std::size_t first = 0; first + runCells <= cells.size(); first += 8) {
        for (std::size_t i = 0; i < runCells; ++i) {
            LigatureRun& run = runs[first + i];
            run.slot = {{0, 0, 330, 24}, true};
            run.slotWidth = 330;
            run.drawnWidth = 2 + float(runCells) * cellWidth + 1;
            run.firstColumn = std::int32_t(first);
            run.cellCount = runCells;
        }
    }
}

// Letters of a proportional face, each 8.8 pixels wide.
std::int32_t shapeNarrowLetters(void*, std::span<const std::uint32_t> codePoints, FontFace, std::uint32_t,
    ProportionalShapedGlyph* glyphs, std::int32_t capacity)
{
    const auto count = std::int32_t(std::min<std::size_t>(codePoints.size(), std::size_t(capacity)));
    for (std::int32_t i = 0; i < count; ++i)
        glyphs[i] = {codePoints[std::size_t(i)], 8.8f, 0, 0, std::uint16_t(i)};
    return count;
}

void runBuilds(benchmark::State& state, BenchFrame& frame)
{
    const InstanceCounts first = buildCellInstances(frame.inputs, frame.backend, frame.buffers);
    std::uint64_t allocated = 0;
    for (auto _ : state) {
        const std::uint64_t before = allocationCount();
        const InstanceCounts counts = buildCellInstances(frame.inputs, frame.backend, frame.buffers);
        allocated += allocationCount() - before;
        benchmark::DoNotOptimize(counts);
    }
    state.counters["cells"] = double(first.cells);
    state.counters["glyphs"] = double(first.primaryGlyphs);
    state.counters["decorations"] = double(first.decorations);
    state.counters["allocations"] = double(allocated);
}

// A dense frame over a warm slot cache: every cell resolves a new pen and finds its glyph's slot.
void BM_BuildDenseFrame(benchmark::State& state)
{
    BenchFrame frame;
    frame.fillDense();
    runBuilds(state, frame);
}
BENCHMARK(BM_BuildDenseFrame)->Unit(benchmark::kMicrosecond);

// The dense frame with its top 25 rows selected (an explicit fill and a selection ink), drawn by the
// selection walk; compare with the plain walk's BM_BuildDenseFrame.
void BM_BuildDenseFrameHalfSelected(benchmark::State& state)
{
    BenchFrame frame;
    frame.fillDense();
    std::vector<SelectionRowSpan> spans;
    for (int row = 0; row < rows / 2; ++row)
        spans.push_back({row, 0, columns - 1, 0, 0, -1, -1});
    frame.inputs.selectionSpans = spans.data();
    frame.inputs.selectionSpanCount = std::int32_t(spans.size());
    frame.inputs.selectionFillOpaque = true;
    frame.inputs.selectionFill = {0.4f, 0.55f, 0.85f, 0.62f};
    frame.inputs.selectionForegroundSet = true;
    frame.inputs.selectionForeground = {1, 1, 1, 1};
    if (walkClassOf(frame.inputs) != WalkClass::selection)
        state.SkipWithError("not the selection class");
    runBuilds(state, frame);
}
BENCHMARK(BM_BuildDenseFrameHalfSelected)->Unit(benchmark::kMicrosecond);

// The dense frame drawn by the general walk without any of its features: a text size in use that no cell
// names. Compare with BM_BuildDenseFrame.
void BM_BuildDenseFrameGeneralClass(benchmark::State& state)
{
    BenchFrame frame;
    frame.fillDense();
    TextSizeTable sizes;
    TextSizeSpec sizeRecord;
    sizeRecord.scale = 2;
    sizes.intern(sizeRecord);
    frame.inputs.textSizes = &sizes;
    if (walkClassOf(frame.inputs) != WalkClass::general)
        state.SkipWithError("not the general class");
    runBuilds(state, frame);
}
BENCHMARK(BM_BuildDenseFrameGeneralClass)->Unit(benchmark::kMicrosecond);

// The dense frame with every cell underlined, drawn whole per cell.
void BM_BuildDenseFrameUnderlined(benchmark::State& state)
{
    BenchFrame frame;
    frame.fillDense();
    frame.underlineAll(false);
    runBuilds(state, frame);
}
BENCHMARK(BM_BuildDenseFrameUnderlined)->Unit(benchmark::kMicrosecond);

// The same with skip-ink: every underline carries the ink of its own and its neighbours' glyphs.
void BM_BuildDenseFrameUnderlinedSkipInk(benchmark::State& state)
{
    BenchFrame frame;
    frame.fillDense();
    frame.underlineAll(true);
    runBuilds(state, frame);
}
BENCHMARK(BM_BuildDenseFrameUnderlinedSkipInk)->Unit(benchmark::kMicrosecond);

// The same frame first after the atlas was emptied: every distinct glyph is drawn into a new slot.
void BM_BuildDenseFrameCold(benchmark::State& state)
{
    BenchFrame frame;
    frame.fillDense();
    std::uint64_t drawn = 0;
    for (auto _ : state) {
        state.PauseTiming();
        frame.atlas.cache.reset();
        const std::uint64_t before = frame.atlas.drawn;
        state.ResumeTiming();
        benchmark::DoNotOptimize(buildCellInstances(frame.inputs, frame.backend, frame.buffers));
        drawn = frame.atlas.drawn - before;
    }
    state.counters["drawn"] = double(drawn);
}
BENCHMARK(BM_BuildDenseFrameCold)->Unit(benchmark::kMicrosecond);

// The dense frame with rows shaped into ligature runs: three cells in every eight drawn as slices of a strip.
void BM_BuildDenseFrameLigatureRuns(benchmark::State& state)
{
    BenchFrame frame;
    frame.fillDense();
    std::vector<GlyphInstance> slices(std::size_t(rows) * columns);
    frame.buffers.secondLigatureGlyphs = {slices.data(), slices.size()};
    frame.backend.shapeLigatureRow = &shapeEveryEighthColumn;
    runBuilds(state, frame);
    state.counters["slices"]
        = double(buildCellInstances(frame.inputs, frame.backend, frame.buffers).secondLigatureGlyphs);
}
BENCHMARK(BM_BuildDenseFrameLigatureRuns)->Unit(benchmark::kMicrosecond);

// The dense frame laid out letter by letter in a proportional face, into letter spans of the caller's.
void BM_BuildDenseFrameLetterLayout(benchmark::State& state)
{
    BenchFrame frame;
    frame.fillDense();
    std::vector<LetterExtent> extents(std::size_t(rows) * columns);
    std::vector<std::uint8_t> laidOut(rows);
    frame.buffers.letterExtents = {extents.data(), extents.size()};
    frame.buffers.letterRowFlags = {laidOut.data(), laidOut.size()};
    frame.inputs.letterLayout = true;
    frame.backend.primaryFacePitch = FontMetrics::FacePitch::proportional;
    frame.backend.shapePrimaryRun = &shapeNarrowLetters;
    runBuilds(state, frame);
}
BENCHMARK(BM_BuildDenseFrameLetterLayout)->Unit(benchmark::kMicrosecond);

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

// The empty screen under every kind of overlay: a search match on each row and the focused one, a selection
// over every row, trigger highlights, a prompt mark on every fifth row, a bar cursor and the password lock.
void BM_BuildBlankScreenWithOverlays(benchmark::State& state)
{
    BenchFrame frame;
    std::vector<SelectionRowSpan> matches;
    std::vector<SelectionRowSpan> selection;
    std::vector<SelectionRowSpan> triggers;
    std::vector<std::uint8_t> marks(rows, 0);
    for (int row = 0; row < rows; ++row) {
        matches.push_back({row, row, row + 5, 0, 0, -1, -1});
        selection.push_back({row, 0, columns - 1, 0, 0, -1, -1});
        if (row % 2 == 0)
            triggers.push_back({row, 10, 40, 0, 0, -1, -1});
        if (row % 5 == 0)
            marks[std::size_t(row)] = 0x10;
    }
    const SelectionRowSpan focused[] = {{20, 30, 35, 0, 0, -1, -1}};
    BuildInputs& inputs = frame.inputs;
    inputs.gridOrigin = {8, 4};
    inputs.frameSize = {columns * 10 + 16, rows * 20 + 8};
    inputs.logicalCellHeight = 20;
    inputs.faceMetrics.face = {16, 12, 4, 2, 0, 0};
    inputs.faceMetrics.textHeightA = 10;
    inputs.veilAlpha = 0.1f;
    inputs.otherSearchMatchSpans = matches.data();
    inputs.otherSearchMatchSpanCount = rows;
    inputs.searchMatchSpans = focused;
    inputs.searchMatchSpanCount = 1;
    inputs.searchMatchColor = {1, 0.82f, 0.18f, 1};
    inputs.selectionSpans = selection.data();
    inputs.selectionSpanCount = rows;
    inputs.selectionFill = {0.2f, 0.4f, 0.8f, 0.4f};
    inputs.triggerHighlightSpans = triggers.data();
    inputs.triggerHighlightSpanCount = std::int32_t(triggers.size());
    inputs.rowMarks = marks.data();
    inputs.cursor.row = 10;
    inputs.cursor.column = 20;
    inputs.cursor.opacity = 1;
    inputs.cursor.color = {1, 1, 1, 1};
    inputs.cursor.shape = CursorShape::Bar;
    inputs.showPasswordLock = true;
    inputs.passwordEntry = true;
    frame.overlays.resize(512);
    frame.buffers.overlays = {frame.overlays.data(), frame.overlays.size()};
    runBuilds(state, frame);
    state.counters["overlays"] = double(buildCellInstances(frame.inputs, frame.backend, frame.buffers).overlays);
}
BENCHMARK(BM_BuildBlankScreenWithOverlays)->Unit(benchmark::kMicrosecond);

} // namespace
