// The inventory's cluster test and the system font cascade through fontconfig's sorted list.

#include "fonts/LinuxFontInventory.h"

#include <memory>
#include <strings.h>

#include <fontconfig/fontconfig.h>
#include <hb-ft.h>
#include FT_COLOR_H

#include "fonts/FontInventoryDetail.h"

namespace Halcyrune::Linux {

using Rendering::Font::CascadeRequest;
using Rendering::Font::FontFamilyRequest;
using Rendering::Font::Presentation;

namespace {

// Variation selectors and the zero-width non-joiner and joiner. They steer how their neighbours
// look and have no picture of their own, so neither the glyph choice nor the coverage test counts
// them.
bool isSelectorOrJoiner(std::uint32_t cp)
{
    return (cp >= 0xFE00 && cp <= 0xFE0F) || (cp >= 0xE0100 && cp <= 0xE01EF) || cp == 0x200C || cp == 0x200D;
}

// Whether a colour glyph of the face draws: a COLR version 1 paint through the painter's trial, else a
// colour bitmap with some size.
bool hasDrawableColorGlyph(FT_Face face, FT_UInt glyph)
{
    FT_OpaquePaint paint {nullptr, 1};
    // Once a version 1 paint exists, the trial's answer is final and the bitmap is not tried.
    if (FT_Get_Color_Glyph_Paint(face, glyph, FT_COLOR_INCLUDE_ROOT_TRANSFORM, &paint))
        return colorPaintTrialSucceeds(face, glyph);
    if (FT_Load_Glyph(face, glyph, FT_LOAD_COLOR | FT_LOAD_RENDER) != 0)
        return false;
    const FT_Bitmap& bitmap = face->glyph->bitmap;
    // A glyph without colour renders to a grey bitmap, so the pixel mode tells the two apart. The
    // size test turns away blank glyphs.
    return bitmap.pixel_mode == FT_PIXEL_MODE_BGRA && bitmap.width > 0 && bitmap.rows > 0;
}

struct PatternRelease {
    void operator()(FcPattern* pattern) const { FcPatternDestroy(pattern); }
};
// The set owns its patterns, so strings and charsets read from them must not be freed and are
// valid only until the set is released.
struct FontSetRelease {
    void operator()(FcFontSet* set) const { FcFontSetDestroy(set); }
};
struct CharSetRelease {
    void operator()(FcCharSet* set) const { FcCharSetDestroy(set); }
};

} // namespace

// Shapes the whole cluster with one face and answers with its first glyph that does not stem from
// a selector or joiner. An empty result means that the face was not considered at all; the handle
// with match 0 means that it was tried and cannot show the cluster.
LinuxFontInventory::FontGlyph LinuxFontInventory::glyphForCluster(
    FontHandle handle, std::span<const std::uint32_t> codePoints, Presentation presentation)
{
    const FaceRecord* record = recordOf(handle);
    if (record == nullptr || !record->face || codePoints.empty())
        return {};
    FT_Face face = record->face.get();
    const bool colourFace = FT_HAS_COLOR(face);
    // Text presentation refuses a colour face outright, before any shaping.
    if (presentation == Presentation::text && colourFace)
        return {};

    HarfBuzzFont font(hb_ft_font_create_referenced(face));
    hb_buffer_t* buffer = hb_buffer_create();
    // The cluster value is the index of the code point, which lets the loop below look up what a
    // glyph came from.
    for (std::size_t i = 0; i < codePoints.size(); ++i)
        hb_buffer_add(buffer, codePoints[i], unsigned(i));
    hb_buffer_set_content_type(buffer, HB_BUFFER_CONTENT_TYPE_UNICODE);
    // Keeps the glyphs of joiners and selectors in the output. A joined emoji sequence that the
    // face cannot merge therefore still counts as several glyphs and fails the one-glyph test
    // below.
    hb_buffer_set_flags(buffer, HB_BUFFER_FLAG_PRESERVE_DEFAULT_IGNORABLES);
    hb_buffer_guess_segment_properties(buffer);
    hb_shape(font.get(), buffer, nullptr, 0);
    unsigned count = 0;
    const hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer, &count);

    bool missing = count == 0;
    std::uint32_t answer = 0;
    bool answered = false;
    unsigned others = 0;
    for (unsigned i = 0; i < count && !missing; ++i) {
        // One missing glyph rejects the whole cluster, even if the face has all the others.
        if (infos[i].codepoint == 0) {
            missing = true;
            break;
        }
        const unsigned cluster = infos[i].cluster;
        if (cluster < codePoints.size() && isSelectorOrJoiner(codePoints[cluster]))
            continue;
        // Further glyphs are only counted. In text, a letter followed by a separate mark glyph
        // still answers with the letter.
        if (!answered) {
            answer = infos[i].codepoint;
            answered = true;
        } else {
            ++others;
        }
    }
    const unsigned shaped = count;
    // The glyph infos live in the buffer, so nothing may read them from here on.
    hb_buffer_destroy(buffer);
    if (missing || !answered)
        return {handle, 0};

    if (presentation == Presentation::emoji) {
        // A colour cluster must be one glyph of a colour face, and one that can be drawn.
        if (shaped != 1 || others != 0 || !colourFace || !hasDrawableColorGlyph(face, answer))
            return {handle, 0};
    }
    return {handle, Rendering::Font::glyphMatch(answer, true, record->lastResort)};
}

// One code point is just a run of length one, and the request already carries a span.
LinuxFontInventory::FontGlyph LinuxFontInventory::cascadeForCodePoint(const CascadeRequest& request)
{
    return cascadeForRun(request);
}

// Picks the first face that can really show the whole run. Emoji try one named colour family
// first; otherwise, or if that fails, the candidates from fontconfig are tried in order of
// closeness. Cheap pattern checks come before a file is opened, and shaping has the last word.
LinuxFontInventory::FontGlyph LinuxFontInventory::cascadeForRun(const CascadeRequest& request)
{
    if (!library || request.codePoints.empty() || !FcInit())
        return glyphForCluster({}, request.codePoints, request.presentation);

    FontHandle chosen;
    if (request.presentation == Presentation::emoji) {
        const FontHandle emoji = loadFamily(
            {"Noto Color Emoji", request.style, request.weight, {}, FallbackSizing::inventoryDefault}, true);
        if (Rendering::Font::glyphFound(glyphForCluster(emoji, request.codePoints, Presentation::emoji).match))
            chosen = emoji;
    }

    if (chosen.isNone()) {
        std::unique_ptr<FcCharSet, CharSetRelease> wanted(FcCharSetCreate());
        // A font's charset may leave out selectors and joiners even when the font handles them.
        // Asking for them would rule out faces that can draw the cluster, so a heart with an emoji
        // selector asks for the heart alone.
        for (std::uint32_t cp : request.codePoints)
            if (!isSelectorOrJoiner(cp))
                FcCharSetAddChar(wanted.get(), cp);
        std::unique_ptr<FcPattern, PatternRelease> pattern(FcPatternCreate());
        // With no family configured, the generic monospace name steers the sorting.
        const std::string name = family.empty() ? std::string("monospace") : family;
        FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str()));
        FcPatternAddCharSet(pattern.get(), FC_CHARSET, wanted.get());
        addWeightAndSlant(pattern.get(), request.style, request.weight);
        const std::string language(request.language);
        if (!language.empty())
            FcPatternAddString(pattern.get(), FC_LANG, reinterpret_cast<const FcChar8*>(language.c_str()));
        if (request.presentation == Presentation::emoji)
            FcPatternAddBool(pattern.get(), FC_COLOR, FcTrue);
        // Fontconfig expects both substitutions before sorting: first the user's rules, then
        // defaults for whatever is still unset.
        FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern);
        FcDefaultSubstitute(pattern.get());
        FcResult result = FcResultNoMatch;
        // The trim argument is false, so fonts that add no new characters stay in the list. A
        // later one may still pass where an earlier one with the same coverage fails.
        std::unique_ptr<FcFontSet, FontSetRelease> sorted(
            FcFontSort(nullptr, pattern.get(), FcFalse, nullptr, &result));
        for (int i = 0; sorted && i < sorted->nfont && chosen.isNone(); ++i) {
            FcPattern* font = sorted->fonts[i];
            FcBool scalable = FcFalse;
            // A font that does not state the property counts as not scalable.
            if (FcPatternGetBool(font, FC_SCALABLE, 0, &scalable) != FcResultMatch || !scalable)
                continue;
            FcBool colour = FcFalse;
            const bool wantsColour = request.presentation == Presentation::emoji;
            // Colour must match the presentation both ways. A font that says nothing about colour
            // passes for text and is skipped for emoji.
            if (FcPatternGetBool(font, FC_COLOR, 0, &colour) == FcResultMatch) {
                if (bool(colour) != wantsColour)
                    continue;
            } else if (wantsColour) {
                continue;
            }
            FcChar8* fontFamily = nullptr;
            if (FcPatternGetString(font, FC_FAMILY, 0, &fontFamily) != FcResultMatch || fontFamily == nullptr)
                continue;
            const std::string_view familyText(reinterpret_cast<const char*>(fontFamily));
            // Faces of placeholder glyphs show a box, not the character.
            if (containsIgnoringCase(familyText, "unifont") || isLastResortFamily(familyText))
                continue;
            FcCharSet* charset = nullptr;
            // Sorting only ranks by coverage, so a candidate may still lack characters; here it
            // must hold every wanted one. If the run had only selectors or joiners, the wanted set
            // is empty, any charset passes and shaping decides.
            if (FcPatternGetCharSet(font, FC_CHARSET, 0, &charset) != FcResultMatch
                || !FcCharSetIsSubset(wanted.get(), charset))
                continue;
            FcChar8* file = nullptr;
            if (FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch || file == nullptr)
                continue;
            int index = 0;
            // The index picks one face in a file that holds several; without one the first is
            // taken.
            if (FcPatternGetInteger(font, FC_INDEX, 0, &index) != FcResultMatch)
                index = 0;
            const FontFamilyRequest opening {
                {}, request.style, request.weight, request.primary, FallbackSizing::inventoryDefault};
            const FontHandle opened = loadFile(
                reinterpret_cast<const char*>(file), index, opening, FontFileSource::fontconfig, request.primary);
            if (opened.isNone())
                continue;
            // Listing the characters is not enough: the face must also shape them into a usable
            // glyph. If it does not, the loop goes on to the next candidate.
            if (glyphForCluster(opened, request.codePoints, request.presentation).usable())
                chosen = opened;
        }
    }

    const FontGlyph answer = glyphForCluster(chosen, request.codePoints, request.presentation);
    // The caller gets the low 32 bits with the found and last-resort flags; any other bit of the
    // match is dropped.
    constexpr Rendering::Font::GlyphMatch kept
        = 0xFFFFFFFFu | Rendering::Font::glyphFoundBit | Rendering::Font::lastResortBit;
    return {answer.handle, answer.match & kept};
}

} // namespace Halcyrune::Linux
