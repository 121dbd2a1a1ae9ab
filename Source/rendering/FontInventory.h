#pragma once

// The font inventory that fallback routing asks for faces: it opens families, tests glyphs and runs the
// system's own font cascade. Faces are named by handles that stay valid for the inventory's life.

#include <cstdint>
#include <span>
#include <string_view>

#include "preferences/FontRoutePreferences.h"

namespace Halcyrune::Rendering::Font {

enum class FontStyle : std::uint8_t { regular = 0, bold = 1, italic = 2, boldItalic = 3 };
enum class Presentation : std::uint8_t { standard = 0, text = 1, emoji = 2 };

// A record number (1-based; 0 is no face) and the catalog generation the record was made in.
struct FontHandle {
    std::uint32_t index = 0;
    std::uint32_t generation = 0;

    bool isNone() const { return index == 0; }
    friend bool operator==(const FontHandle&, const FontHandle&) = default;
};

// Bits 0-31 the glyph index, bit 32 the face has the glyph, bit 40 the face is a last resort.
using GlyphMatch = std::uint64_t;
inline constexpr GlyphMatch glyphFoundBit = GlyphMatch(1) << 32;
inline constexpr GlyphMatch lastResortBit = GlyphMatch(1) << 40;

inline constexpr GlyphMatch glyphMatch(std::uint32_t glyph, bool found, bool lastResort)
{
    return GlyphMatch(glyph) | (found ? glyphFoundBit : 0) | (lastResort ? lastResortBit : 0);
}
inline constexpr std::uint32_t matchedGlyph(GlyphMatch match)
{
    return std::uint32_t(match & 0xFFFFFFFFu);
}
inline constexpr bool glyphFound(GlyphMatch match)
{
    return (match & glyphFoundBit) != 0;
}
inline constexpr bool isLastResortMatch(GlyphMatch match)
{
    return (match & lastResortBit) != 0;
}

// What a glyph test answers: the face asked and whether (and as which glyph) it has the text.
struct FontGlyph {
    FontHandle handle;
    GlyphMatch match = 0;

    // A find that counts: a face, the glyph, and a face that is not a last resort.
    bool usable() const { return !handle.isNone() && glyphFound(match) && !isLastResortMatch(match); }
};

struct FontFamilyRequest {
    std::string_view family;
    FontStyle style = FontStyle::regular;
    std::uint8_t weight = 0; // 0: the style's weight; N: OpenType weight N × 100 + 100
    FontHandle primary; // the face whose metrics a fallback is scaled to
    FontMetrics::FallbackSizing sizing = FontMetrics::FallbackSizing::inventoryDefault;
};

struct CascadeRequest {
    FontHandle primary;
    std::span<const std::uint32_t> codePoints;
    std::string_view language;
    Presentation presentation = Presentation::standard;
    FontStyle style = FontStyle::regular;
    std::uint8_t weight = 0;
    bool shaping = false;
};

class FontInventory {
public:
    virtual ~FontInventory() = default;

    virtual std::uint32_t catalogGeneration() const = 0;
    virtual void bumpCatalogGeneration() = 0;
    virtual FontHandle primaryFont(FontStyle style, std::uint8_t weight) = 0;
    // The handle of the named family, or none when no installed or bundled face has that family.
    virtual FontHandle validateFamily(const FontFamilyRequest& request) = 0;
    virtual FontGlyph glyphForCodePoint(FontHandle handle, std::uint32_t codePoint) = 0;
    // A cluster shaped as one glyph; with emoji presentation only a colour glyph counts.
    virtual FontGlyph glyphForCluster(
        FontHandle handle, std::span<const std::uint32_t> codePoints, Presentation presentation)
        = 0;
    virtual FontGlyph cascadeForCodePoint(const CascadeRequest& request) = 0;
    virtual FontGlyph cascadeForRun(const CascadeRequest& request) = 0;
    virtual bool isLastResort(FontHandle handle) const = 0;
    virtual std::string_view familyName(FontHandle handle) const = 0;
    virtual std::string_view postScriptName(FontHandle handle) const = 0;
};

} // namespace Halcyrune::Rendering::Font
