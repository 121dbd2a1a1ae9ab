#pragma once

// A glyph backend over in-memory atlases for frame-building tests. The mono atlas is a real
// GlyphSlotCache over 16 × 16 slots of 12 × 24 texels (a 10 × 20 glyph box at insets 1 and 2); a wide
// atlas (8 × 8 slots of 22 × 24) and a colour atlas (8 × 8 tiles of 20) sit beside it. Glyphs are drawn
// through any GlyphRasterizer, the built-in bitmap face by default, and every mono slot drawn has its ink
// measured. Every call is logged with its arguments and result; failures can be scripted per code point.

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "rendering/GlyphBackend.h"
#include "rendering/GlyphRasterizer.h"
#include "rendering/GlyphSlotCache.h"
#include "rendering/GlyphSlotGeometry.h"
#include "rendering/UnifontRasterizer.h"

namespace Halcyrune::Rendering::Testing {

class FakeGlyphBackend {
public:
    static constexpr GlyphSlotGeometry monoGeometry {16, 12, 24, 10, 1, 2, 10.0f, 20.0f};
    static constexpr int monoRows = 16;
    static constexpr std::uint8_t sheetSelector = 1;
    static constexpr int wideColumns = 8;
    static constexpr int wideRows = 8;
    static constexpr int wideSlotWidth = 22;
    static constexpr int wideSlotHeight = 24;
    static constexpr int colorColumns = 8;
    static constexpr int colorRows = 8;
    static constexpr int colorTile = 20;

    // Draws through the rasterizer, which must outlive the fake; without one, through the built-in bitmap
    // face with a 10 × 20 cell.
    explicit FakeGlyphBackend(GlyphRasterizer* rasterizer = nullptr);
    FakeGlyphBackend(const FakeGlyphBackend&) = delete;
    FakeGlyphBackend& operator=(const FakeGlyphBackend&) = delete;

    // The members the processor renderer offers: 1 to 7, 11, 15, 17 to 19, 30 and 31, with 12 to 14 and
    // 20 when the rasterizer has colour glyphs. Any member may be nulled in the returned record.
    GlyphBackend backend();
    // Everything the fake can do: also the wide, cluster and shaped slot paths (8 to 10, 16, 21) and the
    // colour members whatever the rasterizer.
    GlyphBackend fullBackend();
    // Members 1 to 4 only.
    GlyphBackend requiredBackend();

    // Scripted failures, per code point: every drawing of it answers false (the slot is logged and left
    // empty); the complete-glyph callbacks give no glyph; its sized-text windows do not exist. A shaped
    // glyph whose id is given fails to draw the same way.
    void failRasterizing(std::uint32_t codePoint) { m_failing.insert(codePoint); }
    // Only the next drawing of it into a slot answers false; later ones draw.
    void failRasterizingOnce(std::uint32_t codePoint) { m_failingOnce.insert(codePoint); }
    void makeAbsent(std::uint32_t codePoint) { m_absent.insert(codePoint); }
    void dropWindows(std::uint32_t codePoint) { m_windowless.insert(codePoint); }
    // Windows of a code point's larger glyphs do not exist from (row, column) to the end of that row,
    // whatever the tile's other bytes.
    void dropWindow(std::uint32_t codePoint, std::uint8_t row, std::uint8_t column)
    {
        m_droppedWindows.insert({codePoint, std::uint32_t(row) << 8 | column});
    }
    // Whether the mono binding hands the walk its per-slot ink table (it does unless told otherwise).
    void reportInk(bool reported) { m_reportsInk = reported; }
    // Replaces the measured ink of a mono slot, in texels inside the slot.
    void setSlotInk(int slot, AtlasRect ink) { m_monoInk.at(std::size_t(slot)) = ink; }
    // What member 10 answers.
    void setSubpixelPhases(std::int32_t phases) { m_subpixelPhases = phases; }

    // One line per call: "member arguments -> result", code points written U+XXXX.
    const std::vector<std::string>& calls() const { return m_calls; }
    std::vector<std::string> takeCalls();
    // The calls of one member, in order.
    std::vector<std::string> callsOf(std::string_view member) const;

    GlyphSlotCache& monoCache() { return m_monoCache; }
    GlyphSlotCache& wideCache() { return m_wideCache; }
    GlyphSlotCache& colorCache() { return m_colorCache; }
    int monoAtlasWidth() const { return monoGeometry.columns * monoGeometry.slotWidth; }
    int monoAtlasHeight() const { return monoRows * monoGeometry.slotHeight; }
    std::uint8_t monoTexel(int x, int y) const;
    // A mono slot drawn as rows of text joined by '\n': '.' no ink, '+' below half, '#' half or more.
    std::string slotPicture(int slot) const;
    // The measured ink of a mono slot in texels inside it (unmeasuredSlotInk before any drawing).
    AtlasRect slotInk(int slot) const { return m_monoInk.at(std::size_t(slot)); }
    std::uint8_t wideTexel(int x, int y) const;
    // The RGBA bytes of one colour-atlas texel.
    std::uint32_t colorTexel(int x, int y) const;

private:
    struct Members;

    using Drawing = std::function<bool(std::uint8_t* mask, int width, int height)>;
    using SlotDrawing = bool (FakeGlyphBackend::*)(int slot, std::span<const std::uint32_t> codePoints, FontFace face);

    bool failsToDraw(std::span<const std::uint32_t> codePoints) const;
    bool isAbsent(std::span<const std::uint32_t> codePoints) const;
    // Draws into the glyph box of a mono slot, clearing the slot first, and measures its ink.
    bool drawMono(int slot, const Drawing& draw);
    bool drawMonoGlyph(int slot, std::span<const std::uint32_t> codePoints, FontFace face);
    bool stageMono(int slot, const std::uint8_t* coverage);
    void measureMonoInk(int slot);
    bool drawWide(int slot, std::span<const std::uint32_t> codePoints, FontFace face);
    bool drawColor(int slot, std::span<const std::uint32_t> codePoints, FontFace face);
    // A complete glyph from one of the fake's caches under its own keys: the slot of the key, drawn when
    // fresh (a failed drawing forgets the key and gives no glyph).
    AtlasGlyph completeGlyph(GlyphSlotCache& cache, std::uint64_t key, std::span<const std::uint32_t> codePoints,
        FontFace face, SlotDrawing draw, AtlasRect (FakeGlyphBackend::*rect)(int) const, std::string_view member,
        const std::string& arguments);
    // A slot-drawing member: scripted failures answer false and leave the slot untouched.
    bool drawIntoSlot(std::span<const std::uint32_t> codePoints, FontFace face, std::int32_t slot, SlotDrawing draw,
        std::string_view member, const std::string& arguments);
    AtlasRect monoRect(int slot) const { return monoGeometry.atlasRectForSlot(slot); }
    AtlasRect wideRect(int slot) const;
    AtlasRect colorRect(int slot) const;
    void log(std::string_view member, const std::string& arguments, const std::string& result);

    std::unique_ptr<UnifontRasterizer> m_ownRasterizer;
    GlyphRasterizer* m_rasterizer;
    GlyphSlotCache m_monoCache;
    GlyphSlotCache m_wideCache;
    GlyphSlotCache m_colorCache;
    std::vector<std::uint8_t> m_monoAtlas;
    std::vector<AtlasRect> m_monoInk;
    std::vector<std::uint8_t> m_wideAtlas;
    std::vector<std::uint8_t> m_colorAtlas;
    std::vector<std::uint8_t> m_scratch;
    std::set<std::uint32_t> m_failing;
    std::set<std::uint32_t> m_failingOnce;
    std::set<std::uint32_t> m_absent;
    std::set<std::uint32_t> m_windowless;
    std::set<std::pair<std::uint32_t, std::uint32_t>> m_droppedWindows; // code point, row << 8 | column
    bool m_reportsInk = true;
    std::int32_t m_subpixelPhases = 1;
    std::vector<std::string> m_calls;
};

// "U+0041", and code points of a cluster joined by commas.
std::string codePointText(std::uint32_t codePoint);
std::string codePointsText(std::span<const std::uint32_t> codePoints);
// "absent" or "(u0,v0)-(u1,v1)".
std::string atlasGlyphText(const AtlasGlyph& glyph);

} // namespace Halcyrune::Rendering::Testing
