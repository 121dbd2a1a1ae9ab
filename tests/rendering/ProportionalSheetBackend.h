/*
 * Hands out a table of callbacks that splits the work in two. Frame start, grid glyphs, the mono
 * atlas and slot drawing are forwarded to the fake's own table, while shaping, proportional glyphs
 * and strips run on the sheets this object owns. The table's context is the object itself, which
 * the callbacks cast back, so the object must outlive the tables it returned. The switches are
 * read when a callback runs, so a test can flip them after taking the table. The logs grow until
 * the test clears them.
 */
#pragma once

// A glyph backend that draws proportional runs through the real proportional glyph sheet and strip sheet
// over the built-in proportional face (Noto Sans strikes), beside the fake backend's mono atlas for the
// grid's own cells. Shaping, glyphs and strips can be made to fail, and the tiles and strips asked for
// are logged.

#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "rendering/FakeGlyphBackend.h"
#include "rendering/LigatureSheet.h"
#include "rendering/ProportionalGlyphSheet.h"
#include "rendering/UnifontRasterizer.h"

namespace Halcyrune::Rendering::Testing {

class ProportionalSheetBackend {
public:
    // The grid cell is 10 × 20 with slot insets 1 and 2, as the frame fixture's.
    static constexpr int cellWidth = 10;
    static constexpr int cellHeight = 20;

    // The edge length reaches the glyph sheet alone. The strip sheet is built without it, so a
    // small value puts pressure on glyph tiles and leaves the strips as they were.
    explicit ProportionalSheetBackend(int sheetEdge = 512)
        : m_rasterizer(1, 4, 2)
        , m_sheet(cellWidth, cellHeight, 1, 2, &m_rasterizer, sheetEdge)
        , m_strips(cellWidth, cellHeight, 1, 2, &m_rasterizer)
    {
        m_inner = m_fake.requiredBackend();
    }
    // A copy would carry sheets that were given the source's rasterizer, and tables already handed
    // out would still point at the source. Deleting the copy operations also keeps implicit moves
    // from appearing.
    ProportionalSheetBackend(const ProportionalSheetBackend&) = delete;
    ProportionalSheetBackend& operator=(const ProportionalSheetBackend&) = delete;

    GlyphBackend backend()
    {
        GlyphBackend backend;
        backend.context = this;
        // The forwarded calls must pass the inner table's own context. The pointer received here
        // is this object, which the fake's callbacks do not expect.
        backend.beginFrame = [](void* context) { inner(context).beginFrame(inner(context).context); };
        backend.glyph = [](void* context, std::uint32_t codePoint, FontFace face, std::uint32_t variant,
                            std::uint32_t style, AtlasGlyph* result) {
            inner(context).glyph(inner(context).context, codePoint, face, variant, style, result);
        };
        backend.monoAtlasBinding
            = [](void* context) { return inner(context).monoAtlasBinding(inner(context).context); };
        backend.rasterizeIntoSlot
            = [](void* context, std::uint32_t codePoint, FontFace face, std::uint32_t style, std::int32_t slot) {
                  return inner(context).rasterizeIntoSlot(inner(context).context, codePoint, face, style, slot);
              };
        backend.shapeProportionalRun = [](void* context, CodePoints codePoints, FontFace face, std::uint32_t,
                                           ProportionalShapedGlyph* glyphs, std::int32_t capacity) {
            ProportionalSheetBackend& self = of(context);
            if (self.failShaping)
                return 0;
            // The capacity is cast to an unsigned size for the span, so callers must not pass a
            // negative one.
            const int count = self.m_sheet.shapeRun(codePoints, face, {glyphs, std::size_t(capacity)});
            // A lacking character is found through the glyph's cluster, its index into the run.
            // With 'b' in the set, "abc" keeps its glyph count and positions, and the glyph whose
            // cluster is 1 becomes glyph 0.
            for (int i = 0; i < count; ++i)
                if (self.missing.contains(codePoints[glyphs[i].cluster]))
                    glyphs[i].glyph = 0;
            return count;
        };
        backend.proportionalAtlasBinding = [](void* context) { return of(context).m_sheet.binding(); };
        backend.proportionalGlyph = [](void* context, std::uint32_t glyph, FontFace face, std::uint32_t selector,
                                        std::uint32_t style, std::int32_t slot) -> std::int32_t {
            return of(context).m_sheet.rasteriseGlyph(glyph, face, selector, style, slot);
        };
        backend.proportionalSizedGlyph = [](void* context, std::uint32_t glyph, FontFace face, std::uint32_t selector,
                                             std::uint32_t style, SizedTile tile, std::int32_t slot) -> std::int32_t {
            ProportionalSheetBackend& self = of(context);
            // The log entry is written before drawing, so a tile whose drawing fails is logged
            // too. Unsized glyphs, drawn by the callback above, leave no entry.
            self.tilesAsked.push_back(tileText(tile));
            return self.m_sheet.rasteriseSizedGlyph(glyph, face, selector, style, tile, slot);
        };
        backend.proportionalStrip
            = [](void* context, CodePoints codePoints, std::int32_t cells, std::uint8_t alignment, float phase,
                  FontFace face, std::uint32_t selector, std::uint32_t, std::int32_t strip, SizedTile tile,
                  ProportionalStrip* result) {
                  ProportionalSheetBackend& self = of(context);
                  // A failing strip is logged as well, but the strip sheet is then not called, so
                  // it neither shapes the run nor gives up a slot for it.
                  self.stripsAsked.push_back(std::to_string(strip) + " " + tileText(tile));
                  *result = self.failStrips ? ProportionalStrip {}
                                            : self.m_strips.proportionalStrip(codePoints, cells, alignment, phase,
                                                  float(cellWidth), face, selector, strip, tile);
              };
        return backend;
    }

    // "rows/row/column/scale" of a tile.
    static std::string tileText(SizedTile tile)
    {
        // The order is scale(), row(), column(), widthMode(): a tile with 2, 1, 0 and 2 gives
        // "2/1/0/2".
        return std::to_string(tile.scale()) + "/" + std::to_string(tile.row()) + "/" + std::to_string(tile.column())
            + "/" + std::to_string(tile.widthMode());
    }

    ProportionalGlyphSheet& sheet() { return m_sheet; }
    LigatureSheet& strips() { return m_strips; }
    UnifontRasterizer& rasterizer() { return m_rasterizer; }

    bool failShaping = false;            // the sheet shapes nothing: runs go to the strips
    bool failStrips = false;             // every strip answer is invalid
    std::set<std::uint32_t> missing;     // code points the face is said to lack (glyph 0)
    std::vector<std::string> tilesAsked; // of proportionalSizedGlyph
    std::vector<std::string> stripsAsked; // "strip rows/row/column/scale"

private:
    using CodePoints = GlyphBackend::CodePoints;
    // Valid only for the context set in backend(), since the cast is unchecked.
    static ProportionalSheetBackend& of(void* context) { return *static_cast<ProportionalSheetBackend*>(context); }
    static const GlyphBackend& inner(void* context) { return of(context).m_inner; }

    // Declared before the sheets because both take its address while being constructed. Members
    // are destroyed in reverse order, so it also outlives them.
    UnifontRasterizer m_rasterizer;
    FakeGlyphBackend m_fake;
    ProportionalGlyphSheet m_sheet;
    LigatureSheet m_strips;
    GlyphBackend m_inner;
};

} // namespace Halcyrune::Rendering::Testing
