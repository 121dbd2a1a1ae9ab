#pragma once

// The font inventory over FreeType and fontconfig: families are looked for first among the font files
// beside the executable, then through fontconfig; every face opened is kept in a record that a
// `FontHandle` names, once per (file, face, style, weight, primary, sizing), and fallback faces are scaled
// so that their x-height matches the primary face's. One thread at a time; no lock.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "fonts/FreeTypeRasterizer.h"
#include "rendering/FontInventory.h"
#include "rendering/FontMetrics.h"

namespace Halcyrune::Linux {

// Whether the colour glyph painter draws a glyph's COLR version 1 paint: a trial paint into a 16 × 16
// scratch canvas in opaque grey 180, placed at 0 and 4.0, scaled by 16 over the face's vertical pixels
// per em (1 when that is 0). The painter fills this in; until then no such glyph counts.
bool colorPaintTrialSucceeds(FT_Face face, FT_UInt glyph);

// A face's x-height, cap height and line height in em units; 0 where unknown.
Rendering::FontMetrics::FallbackMetrics fallbackMetrics(FT_Face face);

class LinuxFontInventory final : public Rendering::Font::FontInventory {
public:
    using FontHandle = Rendering::Font::FontHandle;
    using FontGlyph = Rendering::Font::FontGlyph;
    using FallbackSizing = Rendering::FontMetrics::FallbackSizing;

    enum class FontFileSource : std::uint8_t { bundled = 0, fontconfig = 1 };

    struct FaceRecord {
        FontHandle handle;
        FreeTypeFace face;
        std::string familyName;
        std::string postScriptName;
        std::string fileCopy; // the path of a file beside the executable; empty otherwise
        bool lastResort = false;
        std::string path;
        long faceIndex = 0;
        Rendering::Font::FontStyle style = Rendering::Font::FontStyle::regular;
        std::uint8_t weight = 0;
        FontHandle primary;
        FallbackSizing sizing = FallbackSizing::inventoryDefault;
    };

    // A pixel size below 1 becomes 16; an empty family means "monospace" and an empty directory the
    // executable's own.
    LinuxFontInventory(int pixelSize, std::string family, std::string fontDirectory, FallbackSizing defaultSizing);
    ~LinuxFontInventory() override;
    LinuxFontInventory(const LinuxFontInventory&) = delete;
    LinuxFontInventory& operator=(const LinuxFontInventory&) = delete;

    std::uint32_t catalogGeneration() const override { return generation; }
    void bumpCatalogGeneration() override { ++generation; }
    FontHandle primaryFont(Rendering::Font::FontStyle style, std::uint8_t weight) override;
    FontHandle validateFamily(const Rendering::Font::FontFamilyRequest& request) override;
    FontGlyph glyphForCodePoint(FontHandle handle, std::uint32_t codePoint) override;
    FontGlyph glyphForCluster(FontHandle handle, std::span<const std::uint32_t> codePoints,
        Rendering::Font::Presentation presentation) override;
    FontGlyph cascadeForCodePoint(const Rendering::Font::CascadeRequest& request) override;
    FontGlyph cascadeForRun(const Rendering::Font::CascadeRequest& request) override;
    bool isLastResort(FontHandle handle) const override;
    std::string_view familyName(FontHandle handle) const override;
    std::string_view postScriptName(FontHandle handle) const override;

    // Registers the client's own primary faces (bold may be null or the regular face).
    void setPrimaryFaces(FT_Face regular, FT_Face bold);
    // The face of a handle; null for an invalid one.
    FT_Face faceFor(FontHandle handle) const;

    FontHandle loadFamily(const Rendering::Font::FontFamilyRequest& request, bool requireMatch);
    FontHandle loadFile(const std::string& path, long faceIndex, const Rendering::Font::FontFamilyRequest& request,
        FontFileSource source, FontHandle primary);
    FontHandle rememberFace(
        FreeTypeFace face, std::string_view family, std::string_view postScript, std::string_view fileCopy);

    std::size_t recordCount() const { return records.size(); }
    const FaceRecord* recordOf(FontHandle handle) const;

private:
    FreeTypeLibrary library;
    int pixelSize = 16;
    FallbackSizing defaultSizing = FallbackSizing::matchPrimary;
    std::string family;
    std::string fontDirectory;
    std::uint32_t generation = 1;
    std::array<FontHandle, 4> primaries {};
    std::vector<FaceRecord> records;
};

} // namespace Halcyrune::Linux
