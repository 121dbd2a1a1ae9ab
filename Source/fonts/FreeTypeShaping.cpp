/*
 * Turns runs of code points into glyph lists with HarfBuzz and paints finished lists into 8-bit
 * coverage masks. A shaping call moves the weight axis first, then fetches the HarfBuzz font of
 * the face, shapes through a short-lived ShapedBuffer and copies the result out in pixels. Drawing
 * takes such a list back and walks a pen along it. HarfBuzz caches what it reads from a FreeType
 * face, so each font here remembers the coordinate generation it last saw and is refreshed when
 * coordinateGeneration differs. Shaping reports failure as 0 glyphs, drawing as false.
 */
#include "fonts/FreeTypeRasterizer.h"

#include <algorithm>
#include <array>
#include <climits>

#include <hb-ft.h>

#include "fonts/FreeTypeCoverage.h"

namespace Halcyrune::Linux {

using Rendering::FontFace;

namespace {

// Letters stay apart: no ligatures and no contextual alternates, whatever the configuration says.
constexpr std::array<hb_feature_t, 4> lettersApart {{
    {HB_TAG('l', 'i', 'g', 'a'), 0, HB_FEATURE_GLOBAL_START, HB_FEATURE_GLOBAL_END},
    {HB_TAG('c', 'l', 'i', 'g'), 0, HB_FEATURE_GLOBAL_START, HB_FEATURE_GLOBAL_END},
    {HB_TAG('d', 'l', 'i', 'g'), 0, HB_FEATURE_GLOBAL_START, HB_FEATURE_GLOBAL_END},
    {HB_TAG('c', 'a', 'l', 't'), 0, HB_FEATURE_GLOBAL_START, HB_FEATURE_GLOBAL_END},
}};

// ProportionalShapedGlyph stores its cluster in 16 bits. Clamping makes index 70000 read as 65535,
// where a plain cast would wrap it to 4464 and name an unrelated cell.
constexpr std::uint32_t largestCluster = 0xFFFF;

} // namespace

ShapedBuffer::ShapedBuffer(
    hb_font_t* font, std::span<const std::uint32_t> codePoints, std::span<const hb_feature_t> features)
{
    // HarfBuzz takes lengths as int, so a longer run is refused before the casts below could
    // overflow.
    if (font == nullptr || codePoints.empty() || codePoints.size() > std::size_t(INT_MAX))
        return;
    buffer = hb_buffer_create();
    // One cluster per code point, its index: clusters name the cells of a run.
    hb_buffer_add_utf32(buffer, codePoints.data(), int(codePoints.size()), 0, int(codePoints.size()));
    hb_buffer_set_content_type(buffer, HB_BUFFER_CONTENT_TYPE_UNICODE);
    // Direction and script are set, not guessed from the text, so glyphs come out left to right in
    // the order of the cells.
    hb_buffer_set_direction(buffer, HB_DIRECTION_LTR);
    hb_buffer_set_script(buffer, HB_SCRIPT_COMMON);
    hb_buffer_set_language(buffer, hb_language_get_default());
    hb_shape(font, buffer, features.data(), unsigned(features.size()));
    unsigned count = 0;
    // Both arrays belong to the buffer and are valid only as long as this object lives.
    infos = hb_buffer_get_glyph_infos(buffer, &count);
    positions = hb_buffer_get_glyph_positions(buffer, nullptr);
    glyphCount = positions != nullptr ? count : 0;
}

ShapedBuffer::~ShapedBuffer()
{
    hb_buffer_destroy(buffer);
}

// Copies all or nothing: five glyphs for a span of four give 0 and leave the span untouched.
// HarfBuzz positions are in 64ths of a pixel here and keep their fraction, so an advance of 608
// becomes 9.5.
int ShapedBuffer::fill(std::span<ProportionalShapedGlyph> out) const
{
    if (glyphCount == 0 || glyphCount > out.size())
        return 0;
    for (unsigned i = 0; i < glyphCount; ++i)
        out[i] = {infos[i].codepoint, float(positions[i].x_advance) / 64.0f, float(positions[i].x_offset) / 64.0f,
            float(positions[i].y_offset) / 64.0f, std::uint16_t(std::min(infos[i].cluster, largestCluster))};
    return int(glyphCount);
}

bool FreeTypeRasterizer::hasLigatureShaping() const
{
    return bool(primaryFont);
}

hb_font_t* FreeTypeRasterizer::harfBuzzFontAtCurrentCoordinates()
{
    if (!primaryFont)
        return nullptr;
    // Comparing generations limits the refresh to real changes of size or axes. Without it
    // HarfBuzz would go on answering with the advances of the earlier coordinates.
    if (primaryFontGeneration != coordinateGeneration) {
        hb_ft_font_changed(primaryFont.get());
        primaryFontGeneration = coordinateGeneration;
    }
    return primaryFont.get();
}

// Finds the HarfBuzz font of a face, creating it on first use. Slots fill from the front, so the
// search ends at the face's own slot or at the first free one, and a face never gets two. Null
// means that every slot holds another face.
hb_font_t* FreeTypeRasterizer::harfBuzzFontOf(FT_Face face)
{
    if (face == nullptr)
        return nullptr;
    if (face == primary.get())
        return harfBuzzFontAtCurrentCoordinates();
    for (StyleFont& style : styleFonts) {
        if (style.face != face && style.face != nullptr)
            continue;
        if (style.face == nullptr) {
            // The font takes its own reference on the face, which keeps the face alive as long as
            // the slot holds the font.
            style.font.reset(hb_ft_font_create_referenced(face));
            if (!style.font)
                return nullptr;
            style.face = face;
            // A new font reads the face as it stands now, so it starts out up to date.
            style.generation = coordinateGeneration;
        }
        // The italic face follows the primary face's axes when it has the same ones.
        if (style.generation != coordinateGeneration) {
            hb_ft_font_changed(style.font.get());
            style.generation = coordinateGeneration;
        }
        return style.font.get();
    }
    return nullptr;
}

int FreeTypeRasterizer::shapeTextRun(
    std::span<const std::uint32_t> codePoints, std::uint32_t weight, std::span<ShapedGlyph> glyphs)
{
    if (!primary || !primaryFont || codePoints.empty() || glyphs.empty())
        return 0;
    // The axis has to move before the font is fetched on the next line, because the fetch is what
    // notices the new generation.
    applyWeightAxis(FontFace::regular, weight, 0);
    const ShapedBuffer shaped(harfBuzzFontAtCurrentCoordinates(), codePoints, features);
    // A run that does not fit is dropped whole; a cut list would lose the cells at its end.
    if (shaped.glyphCount == 0 || shaped.glyphCount > glyphs.size())
        return 0;
    for (unsigned i = 0; i < shaped.glyphCount; ++i) {
        // Integer division gives the truncation: an advance of 639 becomes 9 and an offset of -70
        // becomes -1.
        const hb_glyph_position_t& position = shaped.positions[i];
        // Whole pixels, truncated towards zero.
        glyphs[i] = {shaped.infos[i].codepoint, position.x_advance / 64, position.x_offset / 64, position.y_offset / 64,
            std::min(shaped.infos[i].cluster, largestCluster)};
    }
    return int(shaped.glyphCount);
}

int FreeTypeRasterizer::shapePrimaryRun(std::span<const std::uint32_t> codePoints, FontFace face, std::uint32_t weight,
    std::span<ProportionalShapedGlyph> glyphs)
{
    FT_Face style = styleFace(face);
    if (style == nullptr || !primaryFont || codePoints.empty() || glyphs.empty())
        return 0;
    // Asked before the axes move, so a face without a slot fails with the coordinates unchanged.
    if (harfBuzzFontOf(style) == nullptr)
        return 0;
    applyWeightAxis(face, weight, 0);
    // The font is fetched again because the axis call may have advanced the generation since the
    // check above.
    const ShapedBuffer shaped(harfBuzzFontOf(style), codePoints, lettersApart);
    return shaped.fill(glyphs);
}

// Glyph numbers mean something only within the face that shaped them, so the list must come from
// shaping with the primary face.
bool FreeTypeRasterizer::rasteriseShapedRun(
    std::span<const ShapedGlyph> glyphs, int width, int height, std::span<std::uint8_t> mask)
{
    return drawShapedRunWithFace(primary.get(), glyphs, width, height, mask);
}

bool FreeTypeRasterizer::rasteriseShapedRunMeasured(std::span<const ShapedGlyph> glyphs, int width, int height,
    std::span<std::uint8_t> mask, std::span<GlyphInkExtent> extents)
{
    // Extents pair with glyphs by position, so the counts must match exactly.
    if (extents.size() != glyphs.size())
        return false;
    return drawShapedRunWithFace(primary.get(), glyphs, width, height, mask, extents);
}

bool FreeTypeRasterizer::drawShapedRunWithFace(FT_Face face, std::span<const ShapedGlyph> glyphs, int width, int height,
    std::span<std::uint8_t> mask, std::span<GlyphInkExtent> extents)
{
    if (width < 1 || height < 1 || mask.size() != std::size_t(width) * std::size_t(height))
        return false;
    // Cleared before the face is tested, so a failure from here on leaves a blank mask, not old
    // ink.
    std::fill(mask.begin(), mask.end(), std::uint8_t(0));
    if (!primary || face == nullptr)
        return false;
    const bool measured = !extents.empty();
    const int baseline = baselineRow(height);
    long pen = 0;
    // A run none of whose glyphs could be drawn must not pass for a blank one: it would be kept as such.
    bool drewAny = false;
    for (std::size_t i = 0; i < glyphs.size(); ++i) {
        const ShapedGlyph& glyph = glyphs[i];
        if (measured)
            extents[i] = {};
        // Glyph 0 is the font's missing-glyph box and is skipped. An embedded bitmap is already
        // rendered after loading; only outlines go through FT_Render_Glyph.
        if (glyph.glyph != 0 && FT_Load_Glyph(face, glyph.glyph, FT_LOAD_DEFAULT) == 0
            && (face->glyph->format == FT_GLYPH_FORMAT_BITMAP
                || FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) == 0)
            && isCoverageBitmap(face->glyph->bitmap)) {
            drewAny = true;
            const FT_GlyphSlot slot = face->glyph;
            const long left = pen + glyph.xOffset + slot->bitmap_left;
            // Font offsets grow upwards and mask rows downwards, hence the subtractions: baseline
            // 12, offset 0 and bitmap_top 9 put the first row at 3.
            const long top = long(baseline) - glyph.yOffset - slot->bitmap_top;
            copyBitmap(slot->bitmap, left, top, width, height, mask.data(), Combine::overwrite);
            // The extent is half-open and clipped to the mask: a bitmap 8 wide at left -2 gives 0
            // to 6. Ink wholly outside keeps the empty extent set above.
            const long first = std::max(0L, left);
            const long end = std::min<long>(width, left + long(slot->bitmap.width));
            if (measured && first < end)
                extents[i] = {std::int32_t(first), std::int32_t(end)};
        }
        // The pen moves on even when a glyph was not drawn, so the later ones keep their places.
        pen += glyph.advance;
    }
    return drewAny;
}

} // namespace Halcyrune::Linux
