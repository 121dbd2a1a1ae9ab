#pragma once

// What a PangoRichText keeps behind its one mutex: the font map and families, the facts it was given with
// the font epoch they were measured in, the family catalogue they list, and the block rasters of
// compositing.

#include "linux/PangoParagraphs.h"
#include "linux/PangoRichText.h"
#include "media/RichTextTypography.h"
#include "text/FallibleVector.h"

#include <pango/pangocairo.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace Halcyrune::Linux {

// A block drawn once: premultiplied ARGB words (alpha in the top byte), kept until its stamp changes.
struct BlockRaster {
    std::uint64_t stamp = 0;
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;
};

struct PangoRichText::PangoStorage {
    mutable std::mutex mutex;
    PangoFontMap* fontMap = nullptr; // made on first use: see usedFontMap
    std::string families[richTextFamilySlots];
    PangoFontLists fonts;
    RichText::TypographyFacts facts;
    std::uint64_t fontEpoch = 0; // the installed fonts the facts were measured with; 0 once they changed
    std::shared_ptr<const FallibleVector<RichText::FontCatalogFamily>> catalog; // shared by every pane
    std::unordered_map<std::uint32_t, BlockRaster> rasters;
    std::uint64_t rasterCount = 0;

    // The font map is made when rich text is first shaped or drawn. Every pane owns one of these objects,
    // and a font map starts fontconfig's loading thread and holds its caches: a pane that never shows a
    // block should pay for neither (its facts are measured once for every pane).
    PangoFontMap* usedFontMap()
    {
        if (!fontMap)
            fontMap = pango_cairo_font_map_new();
        return fontMap;
    }
};

// The catalogue of family names: only names of 1 to 255 bytes that are clean font names without a comma,
// sorted byte-wise and without duplicates. False, with the catalogue left empty, when it could not be
// stored.
bool buildFontCatalog(std::span<const std::string_view> names, FallibleVector<RichText::FontCatalogFamily>& catalog);

} // namespace Halcyrune::Linux
