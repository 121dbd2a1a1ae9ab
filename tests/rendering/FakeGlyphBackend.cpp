/*
 * Stands in for a renderer's glyph backend: it keeps three atlases in plain memory (mono, wide and
 * colour), each with its own slot cache, and writes one log line per callback. Callbacks that
 * return a complete glyph find or take a slot by key, draw when the slot is fresh and return its
 * atlas rectangle. Callbacks that draw into a slot leave the choice of slot to the caller, who
 * works on the same cache through the binding. Tests script absences and failures by code point,
 * then read the log, the texels or a slot picture.
 */
#include "rendering/FakeGlyphBackend.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "rendering/SizedWindows.h"

namespace Halcyrune::Rendering::Testing {

namespace {

// The fake's complete-glyph keys live above bit 62, clear of every key the walk forms.
constexpr std::uint64_t fakeKeySpace = std::uint64_t(1) << 62;

// The kind is part of the key, so one code point asked for through two callbacks takes two slots
// in the same cache. It sits from bit 52 up and has to stay below bit 62, which marks the fake's
// own keys.
enum class KeyKind : std::uint64_t {
    glyph = 1,
    fontGlyph,
    cluster,
    sizedWindow,
    sizedMaster,
    wideGlyph,
    wideCluster,
    colorGlyph,
    sizedColor,
};

std::uint64_t codePointKey(
    KeyKind kind, std::uint32_t codePoint, FontFace face, std::uint32_t variant, std::uint32_t style)
{
    // Style takes bits 0 to 2, the face starts at bit 4, the variant takes bits 8 to 10 and the
    // code point starts at bit 16. For kind 1, U+0041 and zeros elsewhere the key is
    // 0x4010000000410000. Variant and style are masked so that a large value cannot spill into the
    // neighbouring field.
    return fakeKeySpace | std::uint64_t(kind) << 52 | std::uint64_t(codePoint) << 16 | (variant & 7) << 8
        | std::uint64_t(face) << 4 | (style & 7);
}

// FNV-1a over the words, folded into the low 52 bits of a key of the kind.
std::uint64_t hashedKey(
    KeyKind kind, std::initializer_list<std::uint64_t> words, std::span<const std::uint32_t> codePoints = {})
{
    std::uint64_t hash = 0xcbf29ce484222325u;
    // Each word goes in as eight bytes, lowest first, so the result depends on the order of the
    // words and of the code points, not just on which ones occur.
    const auto mix = [&](std::uint64_t word) {
        for (int i = 0; i < 8; ++i) {
            hash ^= (word >> (8 * i)) & 0xFF;
            hash *= 0x100000001b3u;
        }
    };
    for (std::uint64_t word : words)
        mix(word);
    for (std::uint32_t codePoint : codePoints)
        mix(codePoint);
    // Keeping 52 bits leaves the kind readable above them, but two different inputs can share a
    // key.
    return fakeKeySpace | std::uint64_t(kind) << 52 | (hash & ((std::uint64_t(1) << 52) - 1));
}

std::string faceText(FontFace face)
{
    return "face " + std::to_string(int(face));
}

std::string boolText(bool value)
{
    return value ? "true" : "false";
}

std::string tileText(SizedTile tile)
{
    char text[32];
    std::snprintf(text, sizeof text, "tile 0x%llx", static_cast<unsigned long long>(tile.word));
    return text;
}

} // namespace

std::string codePointText(std::uint32_t codePoint)
{
    // At least four digits, more when needed: U+0041, U+1F600. Eight hex digits, the longest a
    // 32-bit value gives, still fit in the buffer.
    char text[16];
    std::snprintf(text, sizeof text, "U+%04X", codePoint);
    return text;
}

std::string codePointsText(std::span<const std::uint32_t> codePoints)
{
    // Must come before the read of codePoints[0], which an empty span does not have.
    if (codePoints.empty())
        return "(none)";
    std::string text = codePointText(codePoints[0]);
    for (std::uint32_t codePoint : codePoints.subspan(1))
        text.append(",").append(codePointText(codePoint));
    return text;
}

std::string atlasGlyphText(const AtlasGlyph& glyph)
{
    if (!glyph.present)
        return "absent";
    char text[128];
    std::snprintf(
        text, sizeof text, "(%g,%g)-(%g,%g)", double(glyph.u0), double(glyph.v0), double(glyph.u1), double(glyph.v1));
    return text;
}

// The callbacks: each recovers the fake from the context and logs the call.
struct FakeGlyphBackend::Members {
    using CodePoints = GlyphBackend::CodePoints;

    static FakeGlyphBackend& fake(void* context) { return *static_cast<FakeGlyphBackend*>(context); }

    // Starting a frame is what ends the previous one for all three caches. The atlases and the
    // measured ink are left as they are.
    static void beginFrame(void* context)
    {
        FakeGlyphBackend& self = fake(context);
        self.m_monoCache.endFrame();
        self.m_wideCache.endFrame();
        self.m_colorCache.endFrame();
        self.log("beginFrame", "", "");
    }

    static void glyph(void* context, std::uint32_t codePoint, FontFace face, std::uint32_t variant, std::uint32_t style,
        AtlasGlyph* result)
    {
        // Variant and style separate the slots and show in the log, but drawMonoGlyph does not
        // receive them. Two styles of one glyph therefore fill two slots from the same drawing.
        FakeGlyphBackend& self = fake(context);
        const std::string arguments = codePointText(codePoint) + " " + faceText(face) + " variant "
            + std::to_string(variant) + " style " + std::to_string(style);
        *result = self.completeGlyph(self.m_monoCache, codePointKey(KeyKind::glyph, codePoint, face, variant, style),
            {&codePoint, 1}, face, &FakeGlyphBackend::drawMonoGlyph, &FakeGlyphBackend::monoRect, "glyph", arguments);
    }

    static MonoAtlasBinding monoAtlasBinding(void* context)
    {
        FakeGlyphBackend& self = fake(context);
        self.log("monoAtlasBinding", "", "");
        // Hands out the live cache, so slots the caller takes and slots completeGlyph takes come
        // from one pool. The ink table is passed only when the test has switched reporting on;
        // otherwise the pointer is null.
        return {&self.m_monoCache, monoGeometry, nullptr, sheetSelector,
            self.m_reportsInk ? self.m_monoInk.data() : nullptr, self.m_monoCache.slotCount(), 0};
    }

    static bool rasterizeIntoSlot(
        void* context, std::uint32_t codePoint, FontFace face, std::uint32_t style, std::int32_t slot)
    {
        FakeGlyphBackend& self = fake(context);
        // Style and slot number are logged as given. The slot is range-checked further down, in
        // drawMono, so a bad one is logged as false.
        return self.drawIntoSlot({&codePoint, 1}, face, slot, &FakeGlyphBackend::drawMonoGlyph, "rasterizeIntoSlot",
            codePointText(codePoint) + " " + faceText(face) + " style " + std::to_string(style) + " slot "
                + std::to_string(slot));
    }

    static void wideGlyph(void* context, std::uint32_t codePoint, FontFace face, AtlasGlyph* result)
    {
        FakeGlyphBackend& self = fake(context);
        *result = self.completeGlyph(self.m_wideCache, codePointKey(KeyKind::wideGlyph, codePoint, face, 0, 0),
            {&codePoint, 1}, face, &FakeGlyphBackend::drawWide, &FakeGlyphBackend::wideRect, "wideGlyph",
            codePointText(codePoint) + " " + faceText(face));
    }

    static void doubleRegionGlyph(void* context, std::uint32_t codePoint, FontFace face, std::uint32_t style,
        DoubleRegion region, AtlasGlyph* result)
    {
        // Like both renderers, the fake cuts no halves.
        *result = {};
        fake(context).log("doubleRegionGlyph",
            codePointText(codePoint) + " " + faceText(face) + " style " + std::to_string(style) + " region "
                + std::to_string(int(region)),
            "absent");
    }

    static void clusterGlyph(void* context, CodePoints codePoints, FontFace face, std::uint32_t variant,
        std::uint32_t style, AtlasGlyph* result)
    {
        FakeGlyphBackend& self = fake(context);
        // A cluster has no fixed length and cannot be packed into bit fields, so its key is a
        // hash. The same masks as in codePointKey apply to variant and style.
        const std::uint64_t key
            = hashedKey(KeyKind::cluster, {std::uint64_t(face), variant & 7, style & 7}, codePoints);
        *result = self.completeGlyph(self.m_monoCache, key, codePoints, face, &FakeGlyphBackend::drawMonoGlyph,
            &FakeGlyphBackend::monoRect, "clusterGlyph",
            codePointsText(codePoints) + " " + faceText(face) + " variant " + std::to_string(variant) + " style "
                + std::to_string(style));
    }

    static WideAtlasBinding wideAtlasBinding(void* context)
    {
        FakeGlyphBackend& self = fake(context);
        self.log("wideAtlasBinding", "", "");
        return {&self.m_wideCache, wideColumns, wideRows, wideSlotWidth, wideSlotHeight, 0};
    }

    static bool rasterizeIntoWideSlot(
        void* context, std::uint32_t codePoint, FontFace face, std::uint32_t style, std::int32_t slot)
    {
        FakeGlyphBackend& self = fake(context);
        return self.drawIntoSlot({&codePoint, 1}, face, slot, &FakeGlyphBackend::drawWide, "rasterizeIntoWideSlot",
            codePointText(codePoint) + " " + faceText(face) + " style " + std::to_string(style) + " slot "
                + std::to_string(slot));
    }

    static std::int32_t subpixelPhases(void* context, std::uint32_t codePoint, FontFace face)
    {
        FakeGlyphBackend& self = fake(context);
        self.log(
            "subpixelPhases", codePointText(codePoint) + " " + faceText(face), std::to_string(self.m_subpixelPhases));
        // The count comes from the test's setting and is the same for all code points and faces.
        return self.m_subpixelPhases;
    }

    static void wideClusterGlyph(void* context, CodePoints codePoints, FontFace face, std::uint32_t variant,
        std::uint32_t style, AtlasGlyph* result)
    {
        FakeGlyphBackend& self = fake(context);
        const std::uint64_t key
            = hashedKey(KeyKind::wideCluster, {std::uint64_t(face), variant & 7, style & 7}, codePoints);
        *result = self.completeGlyph(self.m_wideCache, key, codePoints, face, &FakeGlyphBackend::drawWide,
            &FakeGlyphBackend::wideRect, "wideClusterGlyph",
            codePointsText(codePoints) + " " + faceText(face) + " variant " + std::to_string(variant) + " style "
                + std::to_string(style));
    }

    static ColorAtlasBinding colorAtlasBinding(void* context)
    {
        FakeGlyphBackend& self = fake(context);
        self.log("colorAtlasBinding", "", "");
        return {&self.m_colorCache, colorColumns, colorRows, colorTile, self.m_colorCache.slotCount()};
    }

    static bool rasteriseColorGlyph(void* context, CodePoints codePoints, std::int32_t slot)
    {
        FakeGlyphBackend& self = fake(context);
        // The face is a filler: drawColor ignores it, but the shared drawing signature has one.
        return self.drawIntoSlot(codePoints, FontFace::regular, slot, &FakeGlyphBackend::drawColor,
            "rasteriseColorGlyph", codePointsText(codePoints) + " slot " + std::to_string(slot));
    }

    static void colorGlyph(void* context, CodePoints codePoints, std::uint16_t selector, AtlasGlyph* result)
    {
        // The selector is logged but left out of the key, so the same code points with two
        // selectors share one slot and are drawn once.
        FakeGlyphBackend& self = fake(context);
        *result = self.completeGlyph(self.m_colorCache, hashedKey(KeyKind::colorGlyph, {}, codePoints), codePoints,
            FontFace::regular, &FakeGlyphBackend::drawColor, &FakeGlyphBackend::colorRect, "colorGlyph",
            codePointsText(codePoints) + " selector " + std::to_string(selector));
    }

    static void fontGlyph(void* context, std::uint32_t codePoint, FontFace face, AtlasGlyph* result)
    {
        FakeGlyphBackend& self = fake(context);
        *result = self.completeGlyph(self.m_monoCache, codePointKey(KeyKind::fontGlyph, codePoint, face, 0, 0),
            {&codePoint, 1}, face, &FakeGlyphBackend::drawMonoGlyph, &FakeGlyphBackend::monoRect, "fontGlyph",
            codePointText(codePoint) + " " + faceText(face));
    }

    static bool rasterizeClusterIntoSlot(
        void* context, CodePoints codePoints, FontFace face, std::uint32_t style, std::int32_t slot)
    {
        FakeGlyphBackend& self = fake(context);
        return self.drawIntoSlot(codePoints, face, slot, &FakeGlyphBackend::drawMonoGlyph, "rasterizeClusterIntoSlot",
            codePointsText(codePoints) + " " + faceText(face) + " style " + std::to_string(style) + " slot "
                + std::to_string(slot));
    }

    static bool stageMonoCoverage(void* context, std::int32_t slot, std::span<const std::uint8_t> coverage)
    {
        FakeGlyphBackend& self = fake(context);
        // The bytes must cover the whole slot, margins included, because stageMono copies that
        // many without knowing the length. Any other size is answered with false and leaves the
        // atlas untouched.
        const bool fits = coverage.size() == std::size_t(monoGeometry.slotWidth) * std::size_t(monoGeometry.slotHeight);
        const bool staged = fits && self.stageMono(slot, coverage.data());
        self.log("stageMonoCoverage", "slot " + std::to_string(slot) + " bytes " + std::to_string(coverage.size()),
            boolText(staged));
        return staged;
    }

    // Shared by sized windows and sized masters; the kind keeps their slots apart. Pass enters the
    // key but not the drawing, so one tile asked for in two passes takes two slots.
    static AtlasGlyph sizedMono(FakeGlyphBackend& self, KeyKind kind, std::uint32_t codePoint, FontFace face,
        std::uint32_t variant, std::uint32_t style, std::uint32_t pass, SizedTile tile, std::string_view member,
        const std::string& arguments)
    {
        const auto& dropped = self.m_droppedWindows;
        // An entry pairs a code point with a packed position, the row above the low byte and the
        // first dropped column in it. With 0x0102, row 1 loses column 2 and those to its right,
        // while column 1 and the other rows are still drawn.
        const bool droppedWindow = std::any_of(dropped.begin(), dropped.end(), [&](const auto& window) {
            return window.first == codePoint && window.second >> 8 == tile.row()
                && (window.second & 0xFF) <= tile.column();
        });
        // Scripted absences are settled before the cache is asked, so they use no slot and cannot
        // push out another glyph.
        if (self.m_windowless.count(codePoint) != 0 || droppedWindow) {
            self.log(member, arguments, "absent (scripted)");
            return {};
        }
        const std::uint64_t key
            = hashedKey(kind, {codePoint, std::uint64_t(face), variant & 7, style, pass, tile.word});
        // The window is rasterised at full slot size, with the insets handed over in the canvas,
        // so it goes straight to stageMono without the margin step drawMono does. When rasterising
        // fails nothing is staged and the slot keeps its former pixels.
        const auto draw = [tile, style](FakeGlyphBackend& fake, int slot, std::span<const std::uint32_t> codePoints,
                              FontFace glyphFace) {
            const GlyphSlotGeometry& g = monoGeometry;
            std::vector<std::uint8_t> window(std::size_t(g.slotWidth) * std::size_t(g.slotHeight));
            const SizedWindowCanvas canvas {
                g.slotWidth, g.slotHeight, g.insetX, g.insetY, g.cellHeight, g.cellWidth, false};
            return rasteriseSizedWindow(
                       *fake.m_rasterizer, codePoints[0], glyphFace, 0, tile, style & 7, canvas, fake.m_scratch, window)
                && fake.stageMono(slot, window.data());
        };
        // Also checked ahead of the cache, so a scripted failure here names no slot in the log,
        // unlike one in completeGlyph.
        if (self.failsToDraw({&codePoint, 1})) {
            self.log(member, arguments, "absent (scripted failure)");
            return {};
        }
        bool fresh = false;
        const int slot = self.m_monoCache.slotForKey(key, &fresh);
        if (slot < 0) {
            self.log(member, arguments, "absent (no slot)");
            return {};
        }
        // A slot that is not fresh already holds this tile and is returned without drawing. After
        // a failed drawing the key has to be forgotten, or the next request would find it and
        // return a rectangle over pixels that are not its own.
        if (fresh && !draw(self, slot, {&codePoint, 1}, face)) {
            self.m_monoCache.forgetKeyAtSlot(key, slot);
            self.log(member, arguments, "slot " + std::to_string(slot) + " absent (drawing failed)");
            return {};
        }
        const AtlasGlyph glyph = atlasGlyphAt(self.monoRect(slot));
        self.log(member, arguments, "slot " + std::to_string(slot) + " " + atlasGlyphText(glyph));
        return glyph;
    }

    static void sizedWindowGlyph(void* context, std::uint32_t codePoint, FontFace face, std::uint32_t variant,
        std::uint32_t style, GlyphPass pass, SizedTile tile, AtlasGlyph* result)
    {
        const std::string arguments = codePointText(codePoint) + " " + faceText(face) + " variant "
            + std::to_string(variant) + " style " + std::to_string(style) + " pass " + std::to_string(int(pass)) + " "
            + tileText(tile);
        *result = sizedMono(fake(context), KeyKind::sizedWindow, codePoint, face, variant, style, std::uint32_t(pass),
            tile, "sizedWindowGlyph", arguments);
    }

    static void sizedMasterGlyph(void* context, std::uint32_t codePoint, FontFace face, std::uint32_t variant,
        SizedTile tile, AtlasGlyph* result)
    {
        // A master has no style or pass, so both go into the key as 0 and neither appears in the
        // log line.
        const std::string arguments = codePointText(codePoint) + " " + faceText(face) + " variant "
            + std::to_string(variant) + " " + tileText(tile);
        *result = sizedMono(
            fake(context), KeyKind::sizedMaster, codePoint, face, variant, 0, 0, tile, "sizedMasterGlyph", arguments);
    }

    static void sizedColorGlyph(void* context, CodePoints codePoints, SizedTile tile, AtlasGlyph* result)
    {
        FakeGlyphBackend& self = fake(context);
        const std::string arguments = codePointsText(codePoints) + " " + tileText(tile);
        *result = {};
        // The emptiness test comes first because the second half reads codePoints[0]. The result
        // was cleared just above, so each early return leaves an absent glyph.
        if (codePoints.empty() || self.m_windowless.count(codePoints[0]) != 0) {
            self.log("sizedColorGlyph", arguments, "absent (scripted)");
            return;
        }
        if (self.failsToDraw(codePoints)) {
            self.log("sizedColorGlyph", arguments, "absent (scripted failure)");
            return;
        }
        // The tile is part of the key, so each tile of an enlarged cluster has its own slot. The
        // code points go to the cache along with the key because the key is only a hash.
        const std::uint64_t key = hashedKey(KeyKind::sizedColor, {tile.word}, codePoints);
        bool fresh = false;
        const int slot = self.m_colorCache.slotForKeyVerified(key, codePoints, &fresh);
        if (slot < 0) {
            self.log("sizedColorGlyph", arguments, "absent (no slot)");
            return;
        }
        if (fresh) {
            std::vector<std::uint8_t> rgba(std::size_t(colorTile) * colorTile * 4);
            // Drawn into a separate buffer first, so a failure leaves the atlas unchanged and only
            // the key has to be given up.
            if (!rasteriseSizedColorWindow(*self.m_rasterizer, codePoints, tile, colorTile, self.m_scratch, rgba)) {
                self.m_colorCache.forgetKeyAtSlot(key, slot);
                self.log("sizedColorGlyph", arguments, "slot " + std::to_string(slot) + " absent (drawing failed)");
                return;
            }
            const int column = slot % colorColumns;
            const int row = slot / colorColumns;
            // Tiles sit side by side, so consecutive rows of one tile are a full atlas width apart
            // and have to be copied one at a time.
            const int atlasWidth = colorColumns * colorTile;
            for (int y = 0; y < colorTile; ++y)
                std::memcpy(
                    &self.m_colorAtlas[(std::size_t(row * colorTile + y) * atlasWidth + column * colorTile) * 4],
                    &rgba[std::size_t(y) * colorTile * 4], std::size_t(colorTile) * 4);
        }
        *result = atlasGlyphAt(self.colorRect(slot));
        self.log("sizedColorGlyph", arguments, "slot " + std::to_string(slot) + " " + atlasGlyphText(*result));
    }

    static bool rasterizeShapedIntoSlot(
        void* context, std::uint32_t glyphId, FontFace face, std::uint32_t style, std::int32_t slot)
    {
        FakeGlyphBackend& self = fake(context);
        const GlyphRasterizer::ShapedGlyph shaped {glyphId, 0, 0, 0, 0};
        // The failing set is shared with code points: an entry of 65 fails glyph 65 here and
        // U+0041 elsewhere. A scripted failure skips drawMono, so the slot keeps its pixels,
        // whereas a failed drawing leaves it blank.
        const bool drawn = self.m_failing.count(glyphId) == 0
            && self.drawMono(slot, [&](std::uint8_t* mask, int width, int height) {
                   return self.m_rasterizer->rasteriseShapedRun(
                       {&shaped, 1}, width, height, {mask, std::size_t(width) * std::size_t(height)});
               });
        self.log("rasterizeShapedIntoSlot",
            "glyph " + std::to_string(glyphId) + " " + faceText(face) + " style " + std::to_string(style) + " slot "
                + std::to_string(slot),
            boolText(drawn));
        return drawn;
    }

    static std::int32_t shapePrimaryRun(void* context, CodePoints codePoints, FontFace face, std::uint32_t weight,
        ProportionalShapedGlyph* glyphs, std::int32_t capacity)
    {
        FakeGlyphBackend& self = fake(context);
        // An empty run, a null buffer or a capacity below 1 gives 0 without reaching the
        // rasterizer. The capacity test also matters for the cast: a negative value would turn
        // into a huge size.
        const int count = codePoints.empty() || capacity < 1 || glyphs == nullptr
            ? 0
            : self.m_rasterizer->shapePrimaryRun(codePoints, face, weight, {glyphs, std::size_t(capacity)});
        self.log("shapePrimaryRun",
            codePointsText(codePoints) + " " + faceText(face) + " weight " + std::to_string(weight) + " capacity "
                + std::to_string(capacity),
            std::to_string(count));
        return count;
    }
};

// With no rasterizer given, the fake makes and owns one; a given one is borrowed and must outlive
// the fake. Members are initialised in declaration order, so m_ownRasterizer has to be declared
// ahead of m_rasterizer, which reads it. The atlases start as zeros, and each ink entry stays at
// the unmeasured value until its slot is staged.
FakeGlyphBackend::FakeGlyphBackend(GlyphRasterizer* rasterizer)
    : m_ownRasterizer(rasterizer ? nullptr : std::make_unique<UnifontRasterizer>(1, 4, 2))
    , m_rasterizer(rasterizer ? rasterizer : m_ownRasterizer.get())
    , m_monoCache(monoGeometry.columns * monoRows, 0, monoGeometry.columns)
    , m_wideCache(wideColumns * wideRows, 0, wideColumns)
    , m_colorCache(colorColumns * colorRows, 0, colorColumns)
    , m_monoAtlas(std::size_t(monoAtlasWidth()) * std::size_t(monoAtlasHeight()))
    , m_monoInk(std::size_t(monoGeometry.columns * monoRows), unmeasuredSlotInk)
    , m_wideAtlas(std::size_t(wideColumns * wideSlotWidth) * std::size_t(wideRows * wideSlotHeight))
    , m_colorAtlas(std::size_t(colorColumns * colorTile) * std::size_t(colorRows * colorTile) * 4)
{
}

// The smallest table: the context and four callbacks, with the other fields at their defaults. It
// stores this fake's address, so the fake must stay in place for as long as the table is used.
GlyphBackend FakeGlyphBackend::requiredBackend()
{
    GlyphBackend backend;
    backend.context = this;
    backend.beginFrame = &Members::beginFrame;
    backend.glyph = &Members::glyph;
    backend.monoAtlasBinding = &Members::monoAtlasBinding;
    backend.rasterizeIntoSlot = &Members::rasterizeIntoSlot;
    return backend;
}

GlyphBackend FakeGlyphBackend::backend()
{
    // Builds on the required table, so a callback added there reaches all three tables. Wide slot
    // access, subpixel phases and drawing clusters or shaped glyphs into chosen slots are left to
    // fullBackend.
    GlyphBackend backend = requiredBackend();
    backend.wideGlyph = &Members::wideGlyph;
    backend.doubleRegionGlyph = &Members::doubleRegionGlyph;
    backend.clusterGlyph = &Members::clusterGlyph;
    backend.wideClusterGlyph = &Members::wideClusterGlyph;
    backend.fontGlyph = &Members::fontGlyph;
    backend.stageMonoCoverage = &Members::stageMonoCoverage;
    backend.sizedWindowGlyph = &Members::sizedWindowGlyph;
    backend.sizedMasterGlyph = &Members::sizedMasterGlyph;
    // Read once, here: a table already handed out does not follow a later change in the
    // rasterizer.
    backend.primaryFacePitch = m_rasterizer->primaryFacePitch();
    backend.shapePrimaryRun = &Members::shapePrimaryRun;
    // Without colour glyphs in the rasterizer the four colour callbacks are not set here, so a
    // test can exercise a backend that has no colour atlas.
    if (m_rasterizer->hasColorGlyphs()) {
        backend.colorAtlasBinding = &Members::colorAtlasBinding;
        backend.rasteriseColorGlyph = &Members::rasteriseColorGlyph;
        backend.colorGlyph = &Members::colorGlyph;
        backend.sizedColorGlyph = &Members::sizedColorGlyph;
    }
    return backend;
}

GlyphBackend FakeGlyphBackend::fullBackend()
{
    GlyphBackend backend = this->backend();
    backend.wideAtlasBinding = &Members::wideAtlasBinding;
    backend.rasterizeIntoWideSlot = &Members::rasterizeIntoWideSlot;
    backend.subpixelPhases = &Members::subpixelPhases;
    // Set without asking the rasterizer about colour. If it has none, the table still offers the
    // callbacks, and the result depends on what its drawing call returns.
    backend.colorAtlasBinding = &Members::colorAtlasBinding;
    backend.rasteriseColorGlyph = &Members::rasteriseColorGlyph;
    backend.colorGlyph = &Members::colorGlyph;
    backend.sizedColorGlyph = &Members::sizedColorGlyph;
    backend.rasterizeClusterIntoSlot = &Members::rasterizeClusterIntoSlot;
    backend.rasterizeShapedIntoSlot = &Members::rasterizeShapedIntoSlot;
    return backend;
}

std::vector<std::string> FakeGlyphBackend::takeCalls()
{
    std::vector<std::string> calls;
    // The swap leaves the log empty, so the next take holds just the calls made since this one.
    calls.swap(m_calls);
    return calls;
}

// Filters the log without emptying it, so it can be asked repeatedly, but it sees nothing from
// before the last takeCalls.
std::vector<std::string> FakeGlyphBackend::callsOf(std::string_view member) const
{
    std::vector<std::string> calls;
    // The name must end the line or be followed by a space. Asking for "wide" therefore does not
    // pick up "wideGlyph U+0041", while a bare "beginFrame" line, which has no arguments, still
    // matches its name.
    for (const std::string& call : m_calls)
        if (call.compare(0, member.size(), member) == 0 && (call.size() == member.size() || call[member.size()] == ' '))
            calls.push_back(call);
    return calls;
}

std::uint8_t FakeGlyphBackend::monoTexel(int x, int y) const
{
    // The bounds check covers the atlas as a whole, not the row: an x equal to the width reads the
    // first texel of the next row, and only an index past the end throws.
    return m_monoAtlas.at(std::size_t(y) * std::size_t(monoAtlasWidth()) + std::size_t(x));
}

std::uint8_t FakeGlyphBackend::wideTexel(int x, int y) const
{
    return m_wideAtlas.at(std::size_t(y) * std::size_t(wideColumns * wideSlotWidth) + std::size_t(x));
}

std::uint32_t FakeGlyphBackend::colorTexel(int x, int y) const
{
    // Four bytes per texel, the first one ending up highest: bytes 255, 0, 0, 255 read as
    // 0xFF0000FF.
    const std::size_t at = (std::size_t(y) * std::size_t(colorColumns * colorTile) + std::size_t(x)) * 4;
    return std::uint32_t(m_colorAtlas.at(at)) << 24 | std::uint32_t(m_colorAtlas.at(at + 1)) << 16
        | std::uint32_t(m_colorAtlas.at(at + 2)) << 8 | m_colorAtlas.at(at + 3);
}

std::string FakeGlyphBackend::slotPicture(int slot) const
{
    const GlyphSlotGeometry& g = monoGeometry;
    // Evaluated from left to right: the remainder is the slot's column, then scaled to texels.
    // With 8 columns, slot 10 would be column 2 of row 1.
    const int left = slot % g.columns * g.slotWidth;
    const int top = slot / g.columns * g.slotHeight;
    std::string picture;
    for (int y = 0; y < g.slotHeight; ++y) {
        if (y > 0)
            picture += '\n';
        for (int x = 0; x < g.slotWidth; ++x) {
            const std::uint8_t texel = monoTexel(left + x, top + y);
            // 1 to 127 shows as '+', 128 and above as '#'. The picture includes the margins around
            // the glyph and has no newline after its last row.
            picture += texel == 0 ? '.' : texel < 128 ? '+' : '#';
        }
    }
    return picture;
}

AtlasRect FakeGlyphBackend::wideRect(int slot) const
{
    // A throwaway binding with no cache does the arithmetic, so the fake's rectangles match those
    // a caller computes from wideAtlasBinding.
    return WideAtlasBinding {nullptr, wideColumns, wideRows, wideSlotWidth, wideSlotHeight, 0}.atlasRectForSlot(slot);
}

AtlasRect FakeGlyphBackend::colorRect(int slot) const
{
    // A slot outside the atlas gives an empty rectangle rather than one past its edge.
    if (slot < 0 || slot >= colorColumns * colorRows)
        return {};
    const float x = float(slot % colorColumns * colorTile);
    const float y = float(slot / colorColumns * colorTile);
    return {x, y, x + colorTile, y + colorTile};
}

bool FakeGlyphBackend::failsToDraw(std::span<const std::uint32_t> codePoints) const
{
    // One listed code point is enough to fail a whole cluster; an empty span does not fail.
    return std::any_of(
        codePoints.begin(), codePoints.end(), [&](std::uint32_t codePoint) { return m_failing.count(codePoint) != 0; });
}

// Absent differs from failing in when it acts: completeGlyph checks it before asking for a slot,
// while a failure there is found after the slot is taken.
bool FakeGlyphBackend::isAbsent(std::span<const std::uint32_t> codePoints) const
{
    return std::any_of(
        codePoints.begin(), codePoints.end(), [&](std::uint32_t codePoint) { return m_absent.count(codePoint) != 0; });
}

// The drawing gets a tight glyph box, which is then placed at the insets of a zeroed slot, so the
// margins stay blank and neighbouring slots do not touch. The inset plus the glyph width must fit
// in the slot width.
bool FakeGlyphBackend::drawMono(int slot, const Drawing& draw)
{
    const GlyphSlotGeometry& g = monoGeometry;
    if (slot < 0 || slot >= m_monoCache.slotCount())
        return false;
    const int width = g.glyphWidth;
    const int height = g.slotHeight - 2 * g.insetY;
    std::vector<std::uint8_t> box(std::size_t(width) * std::size_t(height));
    const bool drawn = draw(box.data(), width, height);
    std::vector<std::uint8_t> coverage(std::size_t(g.slotWidth) * std::size_t(g.slotHeight));
    if (drawn)
        for (int y = 0; y < height; ++y)
            std::memcpy(&coverage[std::size_t(y + g.insetY) * g.slotWidth + g.insetX], &box[std::size_t(y) * width],
                std::size_t(width));
    // Staged even when the drawing failed: the slot is then blank with empty ink instead of
    // showing its previous glyph. An out-of-range slot was refused above, before anything was
    // drawn.
    stageMono(slot, coverage.data());
    return drawn;
}

bool FakeGlyphBackend::drawMonoGlyph(int slot, std::span<const std::uint32_t> codePoints, FontFace face)
{
    return drawMono(slot, [&](std::uint8_t* mask, int width, int height) {
        // A lone code point takes the single-glyph call; anything else, an empty span included,
        // goes to the cluster call with its count.
        if (codePoints.size() == 1)
            return m_rasterizer->rasterizeGlyph(codePoints[0], face, 0, width, height, mask);
        return m_rasterizer->rasterizeCluster(codePoints.data(), int(codePoints.size()), face, 0, width, height, mask);
    });
}

// Coverage must hold slot width times slot height bytes, which is not checked here;
// stageMonoCoverage does so for outside callers. The entire slot is overwritten, so nothing of an
// earlier glyph remains in the margins.
bool FakeGlyphBackend::stageMono(int slot, const std::uint8_t* coverage)
{
    const GlyphSlotGeometry& g = monoGeometry;
    if (slot < 0 || slot >= m_monoCache.slotCount())
        return false;
    const int left = slot % g.columns * g.slotWidth;
    const int top = slot / g.columns * g.slotHeight;
    for (int y = 0; y < g.slotHeight; ++y)
        std::memcpy(&m_monoAtlas[std::size_t(top + y) * std::size_t(monoAtlasWidth()) + std::size_t(left)],
            coverage + std::size_t(y) * g.slotWidth, std::size_t(g.slotWidth));
    // Must follow the copy, because the measurement reads the atlas and not the coverage passed
    // in.
    measureMonoInk(slot);
    return true;
}

void FakeGlyphBackend::measureMonoInk(int slot)
{
    const GlyphSlotGeometry& g = monoGeometry;
    const int left = slot % g.columns * g.slotWidth;
    const int top = slot / g.columns * g.slotHeight;
    // The box starts inside out, minimum at the far side and maximum at 0, so the first inked
    // texel sets all four bounds. A blank slot leaves x1 at 0, which fails the x1 > x0 test below
    // and stores an empty rectangle.
    int x0 = g.slotWidth;
    int y0 = g.slotHeight;
    int x1 = 0;
    int y1 = 0;
    for (int y = 0; y < g.slotHeight; ++y)
        for (int x = 0; x < g.slotWidth; ++x)
            if (monoTexel(left + x, top + y) != 0) {
                x0 = std::min(x0, x);
                y0 = std::min(y0, y);
                // The far bounds are exclusive and relative to the slot: a single texel at (3,5)
                // measures (3,5)-(4,6).
                x1 = std::max(x1, x + 1);
                y1 = std::max(y1, y + 1);
            }
    m_monoInk[std::size_t(slot)] = x1 > x0 ? AtlasRect {float(x0), float(y0), float(x1), float(y1)} : AtlasRect {};
}

bool FakeGlyphBackend::drawWide(int slot, std::span<const std::uint32_t> codePoints, FontFace face)
{
    if (slot < 0 || slot >= m_wideCache.slotCount())
        return false;
    const int atlasWidth = wideColumns * wideSlotWidth;
    const int left = slot % wideColumns * wideSlotWidth;
    const int top = slot / wideColumns * wideSlotHeight;
    // Two glyph widths across but the same height as a mono glyph, since the wide slot takes its
    // insets from the mono geometry.
    const int width = 2 * monoGeometry.glyphWidth;
    const int height = monoGeometry.slotHeight - 2 * monoGeometry.insetY;
    std::vector<std::uint8_t> box(std::size_t(width) * std::size_t(height));
    const bool drawn = codePoints.size() == 1
        ? m_rasterizer->rasterizeGlyph(codePoints[0], face, 0, width, height, box.data())
        : m_rasterizer->rasterizeCluster(codePoints.data(), int(codePoints.size()), face, 0, width, height, box.data());
    // The slot is cleared whether or not the drawing succeeded, so a reused slot shows neither an
    // old glyph nor leftovers in its margins.
    for (int y = 0; y < wideSlotHeight; ++y)
        std::memset(&m_wideAtlas[std::size_t(top + y) * atlasWidth + left], 0, std::size_t(wideSlotWidth));
    if (drawn)
        for (int y = 0; y < height; ++y)
            std::memcpy(
                &m_wideAtlas[std::size_t(top + y + monoGeometry.insetY) * atlasWidth + left + monoGeometry.insetX],
                &box[std::size_t(y) * width], std::size_t(width));
    return drawn;
}

bool FakeGlyphBackend::drawColor(int slot, std::span<const std::uint32_t> codePoints, FontFace)
{
    if (slot < 0 || slot >= m_colorCache.slotCount() || codePoints.empty())
        return false;
    std::vector<std::uint8_t> rgba(std::size_t(colorTile) * colorTile * 4);
    // The buffer starts as zeros and is copied even when this returns false, so after a failure
    // the tile holds whatever the rasterizer left in it. The caller learns of the failure from the
    // return value.
    const bool drawn
        = m_rasterizer->rasterizeColorCluster(codePoints.data(), int(codePoints.size()), colorTile, rgba.data());
    const int atlasWidth = colorColumns * colorTile;
    const int left = slot % colorColumns * colorTile;
    const int top = slot / colorColumns * colorTile;
    for (int y = 0; y < colorTile; ++y)
        std::memcpy(&m_colorAtlas[(std::size_t(top + y) * atlasWidth + left) * 4],
            &rgba[std::size_t(y) * colorTile * 4], std::size_t(colorTile) * 4);
    return drawn;
}

// The common path of the complete-glyph callbacks that are not sized. The caller picks the cache,
// the drawing method and the rectangle method, and these three must belong to the same atlas,
// since the slot number means something different in each.
AtlasGlyph FakeGlyphBackend::completeGlyph(GlyphSlotCache& cache, std::uint64_t key,
    std::span<const std::uint32_t> codePoints, FontFace face, SlotDrawing draw,
    AtlasRect (FakeGlyphBackend::*rect)(int) const, std::string_view member, const std::string& arguments)
{
    if (isAbsent(codePoints)) {
        log(member, arguments, "absent (scripted)");
        return {};
    }
    bool fresh = false;
    // Clusters are keyed by a hash, so their code points are passed along with the key; a single
    // code point goes by its key alone.
    const int slot
        = codePoints.size() > 1 ? cache.slotForKeyVerified(key, codePoints, &fresh) : cache.slotForKey(key, &fresh);
    if (slot < 0) {
        log(member, arguments, "absent (no slot)");
        return {};
    }
    if (fresh) {
        // Asked only for a fresh slot, so a glyph drawn before it was scripted to fail is still
        // served from its slot. The one-time failures are not consulted on this path.
        const bool scripted = failsToDraw(codePoints);
        if (scripted || !(this->*draw)(slot, codePoints, face)) {
            // Gives the key up so that the next request draws again instead of finding a slot
            // without its glyph.
            cache.forgetKeyAtSlot(key, slot);
            log(member, arguments,
                "slot " + std::to_string(slot)
                    + (scripted ? " absent (scripted failure)" : " absent (drawing failed)"));
            return {};
        }
    }
    const AtlasGlyph glyph = atlasGlyphAt((this->*rect)(slot));
    log(member, arguments, "slot " + std::to_string(slot) + " " + atlasGlyphText(glyph));
    return glyph;
}

// The common path when the caller has already chosen the slot. It does not touch the cache, so
// after false the caller has to deal with the key it reserved.
bool FakeGlyphBackend::drawIntoSlot(std::span<const std::uint32_t> codePoints, FontFace face, std::int32_t slot,
    SlotDrawing draw, std::string_view member, const std::string& arguments)
{
    const auto once = std::find_if(codePoints.begin(), codePoints.end(),
        [&](std::uint32_t codePoint) { return m_failingOnce.count(codePoint) != 0; });
    // One entry is used up per call: a cluster with two such code points fails twice and is drawn
    // on the third try. The iterator points into codePoints and not into the set, so it stays
    // usable after the erase.
    if (once != codePoints.end())
        m_failingOnce.erase(*once);
    if (failsToDraw(codePoints) || once != codePoints.end()) {
        log(member, arguments, "false (scripted failure)");
        return false;
    }
    const bool drawn = (this->*draw)(slot, codePoints, face);
    log(member, arguments, boolText(drawn));
    return drawn;
}

void FakeGlyphBackend::log(std::string_view member, const std::string& arguments, const std::string& result)
{
    // Gives lines such as "rasterizeIntoSlot U+0041 face 0 style 0 slot 3 -> true". Empty parts
    // are dropped along with their separators, which leaves calls without arguments or result as
    // the bare name that callsOf accepts.
    std::string line(member);
    if (!arguments.empty())
        line += " " + arguments;
    if (!result.empty())
        line += " -> " + result;
    m_calls.push_back(std::move(line));
}

} // namespace Halcyrune::Rendering::Testing
