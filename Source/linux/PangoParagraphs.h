#pragma once

// Pango paragraphs of a rich-text document, shared by the shaper and the block painter: the text split
// after every line feed, each paragraph a Pango layout with its indents, tab stops, wrap width and one
// attribute set per style. Lengths are in device pixels (fonts are sized in points at the lists'
// resolution) unless said otherwise; the callers hold the rich-text object's mutex while any of these live.

#include "media/RichTextCache.h"

#include <pango/pangocairo.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Halcyrune::Linux {

inline constexpr int richTextFamilySlots = 3;

// The Pango family list of each slot: the family itself when it is the slot's generic name, else the
// family followed by that generic name.
struct PangoFontLists {
    std::string lists[richTextFamilySlots];
    double resolution = 72; // device pixels per inch: a point is resolution / 72 pixels
};

PangoFontLists fontListsFor(const std::string (&families)[richTextFamilySlots]);

class PangoParagraph {
public:
    PangoParagraph() = default;
    PangoParagraph(PangoParagraph&& other) noexcept;
    PangoParagraph& operator=(PangoParagraph&& other) noexcept;
    PangoParagraph(const PangoParagraph&) = delete;
    PangoParagraph& operator=(const PangoParagraph&) = delete;
    ~PangoParagraph();

    std::uint32_t first = 0; // the paragraph's first code point in the document
    std::string text;        // UTF-8
    std::vector<std::uint32_t> offsets; // byte offset of each code point, and one past the last
    PangoLayout* layout = nullptr;
    const RichText::DrawnStyle* style = nullptr; // the paragraph's style, null when none holds its start

    std::uint32_t codePoints() const { return std::uint32_t(offsets.size() - 1); }
    // The code point (from the paragraph's start) at a byte index of a Pango line.
    std::uint32_t codePointAt(int byteIndex) const;
};

struct ParagraphShape {
    double width = -1; // negative: no wrapping
    double tabInterval = 0;
    double indent = 0;
    std::span<const double> tabs; // stops from the paragraph's origin
};

// One paragraph of the code points with the styles (whose ranges are relative to those code points).
PangoParagraph buildParagraph(PangoFontMap* fontMap, std::span<const std::uint32_t> codePoints,
    std::span<const RichText::DrawnStyle> styles, const PangoFontLists& fonts, const ParagraphShape& shape);

// The paragraphs of a whole text; an empty text has none.
std::vector<PangoParagraph> buildParagraphs(PangoFontMap* fontMap, std::span<const std::uint32_t> codePoints,
    std::span<const RichText::DrawnStyle> styles, double wrapWidth, double tabInterval, const PangoFontLists& fonts);

// The tab stops of a paragraph, from its origin (in 1/4096 pixel): the hanging indent first, then every
// multiple of the interval past the origin, at most 160.
std::vector<std::int64_t> paragraphTabStops(std::int64_t left, std::int64_t origin, bool hanging, std::int64_t interval);

} // namespace Halcyrune::Linux
