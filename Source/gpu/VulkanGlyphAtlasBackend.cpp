/*
 * Builds a table of plain function pointers through which a renderer reaches the glyph atlas and
 * its side sheets. The callbacks get the table's context pointer back, turn it into the atlas
 * again and forward to the atlas, its colour atlas, one of its sheets or its rasterizer. Callbacks
 * of the optional parts enter the table only when that part proves usable while the table is
 * built, and then use it without a further check. So the table is built after those parts, and the
 * atlas must outlive it and keep them.
 */
#include "gpu/VulkanColorGlyphAtlas.h"
#include "gpu/VulkanGlyphAtlas.h"
#include "rendering/LigatureSheet.h"
#include "rendering/ProportionalGlyphSheet.h"

namespace Halcyrune::Linux {

// The glyph backend's callbacks: each finds the atlas through the context.
struct VulkanGlyphAtlas::Backend {
    using CodePoints = Rendering::GlyphBackend::CodePoints;
    using AtlasGlyph = Rendering::AtlasGlyph;
    using FontFace = Rendering::FontFace;

    // The cast is right only for the pointer that glyphBackend stores as context, the atlas's own
    // `this`; a void pointer carries no type that could be checked here.
    static VulkanGlyphAtlas& atlas(void* context) { return *static_cast<VulkanGlyphAtlas*>(context); }

    // A new frame closes the one before it in each slot cache, which is why a callback named for
    // the beginning calls endFrame throughout.
    static void beginFrame(void* context)
    {
        VulkanGlyphAtlas& self = atlas(context);
        self.cache.endFrame();
        // This callback is installed whatever sheets exist, so each optional part is tested for
        // null here, unlike in the callbacks installed only for a usable part.
        if (self.colorAtlas)
            self.colorAtlas->slots().endFrame();
        if (self.ligatureSheet)
            self.ligatureSheet->endFrame();
        if (self.stripSheet)
            self.stripSheet->endFrame();
        if (self.proportionalSheet)
            self.proportionalSheet->slotCache().endFrame();
    }

    // Variant and style travel inside the key alone; faultGlyph is otherwise given just the code
    // point and the face.
    static void glyph(void* context, uint32_t codePoint, FontFace face, uint32_t variant, uint32_t style,
        AtlasGlyph* result)
    {
        *result = atlas(context).faultGlyph(monoGlyphKey(codePoint, face, variant, style), codePoint, face);
    }

    static Rendering::MonoAtlasBinding monoAtlasBinding(void* context) { return atlas(context).bindMonoAtlas(); }

    // The caller names the slot, so no key is built and nothing is looked up. The glyph is drawn
    // at the atlas's narrow width, and the unnamed variant has no part in it.
    static bool rasterizeIntoSlot(void* context, uint32_t codePoint, FontFace face, uint32_t, int32_t slot)
    {
        VulkanGlyphAtlas& self = atlas(context);
        self.rasterizeInto(slot, self.narrowWidth, codePoint, face);
        return true;
    }

    // Hands faultGlyph the same code point and face as glyph does, so the key is the only thing
    // that says the wide form is wanted.
    static void wideGlyph(void* context, uint32_t codePoint, FontFace face, AtlasGlyph* result)
    {
        *result = atlas(context).faultGlyph(monoWideGlyphKey(codePoint, face), codePoint, face);
    }

    // Halves of double-size glyphs are drawn from sized windows instead.
    static void doubleRegionGlyph(void*, uint32_t, FontFace, uint32_t, Rendering::DoubleRegion, AtlasGlyph* result)
    {
        *result = {};
    }

    // Unlike the single glyphs, a cluster gets no key here: faultCluster receives the code points,
    // variant and style as they are.
    static void clusterGlyph(void* context, CodePoints codePoints, FontFace face, uint32_t variant, uint32_t style,
        AtlasGlyph* result)
    {
        *result = atlas(context).faultCluster(codePoints, face, variant, style);
    }

    // Uses the colour atlas with no null check, as do the other colour callbacks; glyphBackend
    // installs the three only after colorAtlasUsable has passed.
    static Rendering::ColorAtlasBinding colorAtlasBinding(void* context)
    {
        return atlas(context).colorAtlas->bindColorAtlas();
    }

    static bool rasteriseColorGlyph(void* context, CodePoints codePoints, int32_t slot)
    {
        return atlas(context).colorAtlas->rasteriseColorGlyph(codePoints.data(), int32_t(codePoints.size()), slot);
    }

    static void fontGlyph(void* context, uint32_t codePoint, FontFace face, AtlasGlyph* result)
    {
        *result = atlas(context).faultGlyph(monoFontGlyphKey(codePoint, face), codePoint, face);
    }

    static bool stageMonoCoverage(void* context, int32_t slot, std::span<const uint8_t> coverage)
    {
        return atlas(context).stageMonoCoverage(slot, coverage);
    }

    // Shares faultSizedWindow with sizedMasterGlyph; the canvas argument tells the two apart,
    // narrow here and double width there. The glyph pass is ignored.
    static void sizedWindowGlyph(void* context, uint32_t codePoint, FontFace face, uint32_t variant, uint32_t style,
        Rendering::GlyphPass, Rendering::SizedTile tile, AtlasGlyph* result)
    {
        *result = atlas(context).faultSizedWindow(SizedWindowCanvas::narrow, codePoint, face, variant, style, tile);
    }

    // A master has no style parameter, so style 0 is passed on.
    static void sizedMasterGlyph(void* context, uint32_t codePoint, FontFace face, uint32_t variant,
        Rendering::SizedTile tile, AtlasGlyph* result)
    {
        *result = atlas(context).faultSizedWindow(SizedWindowCanvas::doubleWidth, codePoint, face, variant, 0, tile);
    }

    static void sizedColorGlyph(void* context, CodePoints codePoints, Rendering::SizedTile tile, AtlasGlyph* result)
    {
        *result = atlas(context).colorAtlas->sizedColorGlyph(codePoints, tile);
    }

    // The unnamed float and the glyph pass are dropped; the sheet works from the cells and their
    // width and fills the caller's runs.
    static void shapeLigatureRow(void* context, std::span<const Rendering::LigatureCell> cells, float,
        float cellWidth, Rendering::GlyphPass, std::span<Rendering::LigatureRun> runs)
    {
        atlas(context).ligatureSheet->shapeRow(cells, cellWidth, runs);
    }

    // Returns 0 for an empty run, a null buffer or a capacity below 1. The capacity test has to
    // come before the cast: -1 turned into size_t would describe a span of enormous length.
    static int32_t shapePrimaryRun(void* context, CodePoints codePoints, FontFace face, uint32_t weight,
        ProportionalShapedGlyph* glyphs, int32_t capacity)
    {
        if (capacity < 1 || codePoints.empty() || glyphs == nullptr)
            return 0;
        return atlas(context).rasterizer->shapePrimaryRun(codePoints, face, weight,
            { glyphs, size_t(capacity) });
    }

    // The caller gives the width as a number of cells; the atlas adds the width of one cell as a
    // float.
    static void proportionalStrip(void* context, CodePoints codePoints, int32_t cells, uint8_t alignment,
        float phase, FontFace face, uint32_t selector, uint32_t, int32_t strip, Rendering::SizedTile tile,
        Rendering::ProportionalStrip* result)
    {
        VulkanGlyphAtlas& self = atlas(context);
        *result = self.stripSheet->proportionalStrip(
            codePoints, cells, alignment, phase, float(self.cellSize.width), face, selector, strip, tile);
    }

    // Keeps the same guards as shapePrimaryRun but shapes through the proportional sheet, and the
    // unnamed fourth argument is not used.
    static int32_t shapeProportionalRun(void* context, CodePoints codePoints, FontFace face, uint32_t,
        ProportionalShapedGlyph* glyphs, int32_t capacity)
    {
        if (capacity < 1 || codePoints.empty() || glyphs == nullptr)
            return 0;
        return atlas(context).proportionalSheet->shapeRun(codePoints, face, { glyphs, size_t(capacity) });
    }

    static Rendering::ProportionalAtlasBinding proportionalAtlasBinding(void* context)
    {
        return atlas(context).proportionalSheet->binding();
    }

    static int32_t proportionalGlyph(void* context, uint32_t codePoint, FontFace face, uint32_t selector,
        uint32_t phase, int32_t slot)
    {
        return atlas(context).proportionalSheet->rasteriseGlyph(codePoint, face, selector, phase, slot);
    }

    static int32_t proportionalSizedGlyph(void* context, uint32_t codePoint, FontFace face, uint32_t selector,
        uint32_t phase, Rendering::SizedTile tile, int32_t slot)
    {
        return atlas(context).proportionalSheet->rasteriseSizedGlyph(codePoint, face, selector, phase, tile, slot);
    }
};

// The null test comes first in each of these four checks, so they may be asked before the part
// exists and then answer false.
bool VulkanGlyphAtlas::colorAtlasUsable() const
{
    return colorAtlas != nullptr && colorAtlas->hasColor();
}

bool VulkanGlyphAtlas::ligatureSheetUsable() const
{
    return ligatureSheet != nullptr && ligatureSheet->usable();
}

// A usable strip sheet is not enough: without a proportional face the callback stays out of the
// table.
bool VulkanGlyphAtlas::stripSheetUsable() const
{
    return stripSheet != nullptr && stripSheet->usable() && stripSheet->hasProportionalFace();
}

bool VulkanGlyphAtlas::proportionalSheetUsable() const
{
    return proportionalSheet != nullptr && proportionalSheet->usable();
}

// The checks run once, at this call. A part that becomes usable later shows up only in a table
// built after that.
Rendering::GlyphBackend VulkanGlyphAtlas::glyphBackend()
{
    Rendering::GlyphBackend backend;
    backend.context = this;
    backend.beginFrame = Backend::beginFrame;
    backend.glyph = Backend::glyph;
    backend.monoAtlasBinding = Backend::monoAtlasBinding;
    backend.rasterizeIntoSlot = Backend::rasterizeIntoSlot;
    backend.wideGlyph = Backend::wideGlyph;
    backend.doubleRegionGlyph = Backend::doubleRegionGlyph;
    backend.clusterGlyph = Backend::clusterGlyph;
    // The three colour callbacks go in together or not at all, so one of them being set implies
    // the other two.
    if (colorAtlasUsable()) {
        backend.colorAtlasBinding = Backend::colorAtlasBinding;
        backend.rasteriseColorGlyph = Backend::rasteriseColorGlyph;
        backend.sizedColorGlyph = Backend::sizedColorGlyph;
    }
    backend.fontGlyph = Backend::fontGlyph;
    backend.stageMonoCoverage = Backend::stageMonoCoverage;
    backend.sizedWindowGlyph = Backend::sizedWindowGlyph;
    backend.sizedMasterGlyph = Backend::sizedMasterGlyph;
    if (stripSheetUsable())
        backend.proportionalStrip = Backend::proportionalStrip;
    if (proportionalSheetUsable()) {
        backend.shapeProportionalRun = Backend::shapeProportionalRun;
        backend.proportionalAtlasBinding = Backend::proportionalAtlasBinding;
        backend.proportionalGlyph = Backend::proportionalGlyph;
        backend.proportionalSizedGlyph = Backend::proportionalSizedGlyph;
    }
    if (ligatureSheetUsable())
        backend.shapeLigatureRow = Backend::shapeLigatureRow;
    // Read once here and not through a callback, so a table handed out earlier keeps the pitch it
    // was built with. The rasterizer must exist by now.
    backend.primaryFacePitch = rasterizer->primaryFacePitch();
    backend.shapePrimaryRun = Backend::shapePrimaryRun;
    return backend;
}

} // namespace Halcyrune::Linux
