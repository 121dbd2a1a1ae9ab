/*
 * Cuts a run of code points into paragraphs after each line feed and turns each one into a Pango
 * layout. buildParagraphs picks a paragraph's style, works out indents, wrap width and tab stops
 * in 1/4096 pixel, shifts the style ranges to the paragraph and passes it all to buildParagraph.
 * That writes the UTF-8 text and its offsets first, because the attributes and codePointAt both
 * translate positions through them. The finished paragraphs point into the caller's styles, which
 * must outlive them.
 */
#include "linux/PangoParagraphs.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace Halcyrune::Linux {

namespace {

constexpr std::string_view genericFamilies[richTextFamilySlots] = {"sans-serif", "serif", "monospace"};
constexpr std::uint32_t paragraphLineFeed = 0x0A;
constexpr std::size_t largestTabStops = 160;
constexpr double paragraphUnitsPerPixel = 4096;

int pangoUnits(double pixels)
{
    return int(std::lround(pixels * PANGO_SCALE));
}

int familySlot(const RichText::DrawnStyle& style)
{
    const auto slot = int(style.family);
    return slot < richTextFamilySlots ? slot : 0;
}

// The family of a style's font description: its own family before its slot's list when the font map
// knows it.
std::string pangoFamilyOf(PangoFontMap* fontMap, const RichText::DrawnStyle& style, const PangoFontLists& fonts)
{
    const std::string& list = fonts.lists[familySlot(style)];
    const std::string_view name(style.faceName, style.faceNameLength);
    // A comma would make Pango read the name as several families, so such a name is passed over
    // like an empty one.
    if (name.empty() || name.find(',') != std::string_view::npos)
        return list;
    std::string own(name);
    if (!pango_font_map_get_family(fontMap, own.c_str()))
        return list;
    own += ',';
    own += list;
    return own;
}

void addStyle(PangoAttrList* attributes, PangoFontMap* fontMap, const RichText::DrawnStyle& style,
    const PangoFontLists& fonts, const PangoParagraph& paragraph)
{
    const std::uint32_t count = paragraph.codePoints();
    // Ranges are cut to the paragraph; end may equal count, because offsets holds one entry past
    // the last code point.
    const std::uint32_t start = std::min(style.start, count);
    const std::uint32_t end = std::min(style.end, count);
    if (end <= start)
        return;
    const guint from = paragraph.offsets[start];
    const guint to = paragraph.offsets[end];
    // A new attribute covers the whole text, so its byte range is set before the insertion, which
    // also hands its ownership to the list.
    auto place = [&](PangoAttribute* attribute) {
        attribute->start_index = from;
        attribute->end_index = to;
        pango_attr_list_insert(attributes, attribute);
    };

    PangoFontDescription* description = pango_font_description_new();
    const std::string family = pangoFamilyOf(fontMap, style, fonts);
    pango_font_description_set_family(description, family.c_str());
    // Font sizes are in half points: 24 times 512 gives 12288 Pango units, which is 12 points.
    pango_font_description_set_size(description, int(std::lround(double(style.fontSize) * (PANGO_SCALE / 2.0))));
    pango_font_description_set_weight(
        description, (style.style & RichText::boldStyle) ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    if (style.style & RichText::italicStyle)
        pango_font_description_set_style(description, PANGO_STYLE_ITALIC);
    // The attribute copies the description, so ours still has to be freed.
    place(pango_attr_font_desc_new(description));
    pango_font_description_free(description);

    if (!style.defaultForeground)
        place(pango_attr_foreground_new(guint16(style.foreground[0] * 257), guint16(style.foreground[1] * 257),
            guint16(style.foreground[2] * 257)));
    if (style.style & RichText::underlineStyle)
        place(pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
    if (style.style & RichText::strikeStyle)
        place(pango_attr_strikethrough_new(TRUE));
}

} // namespace

PangoFontLists fontListsFor(const std::string (&families)[richTextFamilySlots])
{
    PangoFontLists fonts;
    for (int slot = 0; slot < richTextFamilySlots; ++slot) {
        fonts.lists[slot] = families[slot];
        if (families[slot] != genericFamilies[slot]) {
            fonts.lists[slot] += ',';
            fonts.lists[slot] += genericFamilies[slot];
        }
    }
    return fonts;
}

// Takes over the layout reference and leaves null behind, so that the two destructors release it
// once.
PangoParagraph::PangoParagraph(PangoParagraph&& other) noexcept
    : first(other.first)
    , text(std::move(other.text))
    , offsets(std::move(other.offsets))
    , layout(std::exchange(other.layout, nullptr))
    , style(other.style)
{
}

PangoParagraph& PangoParagraph::operator=(PangoParagraph&& other) noexcept
{
    // Without this test a self-assignment would release the layout and then keep the pointer to
    // it.
    if (this != &other) {
        if (layout)
            g_object_unref(layout);
        first = other.first;
        text = std::move(other.text);
        offsets = std::move(other.offsets);
        layout = std::exchange(other.layout, nullptr);
        style = other.style;
    }
    return *this;
}

PangoParagraph::~PangoParagraph()
{
    if (layout)
        g_object_unref(layout);
}

std::uint32_t PangoParagraph::codePointAt(int byteIndex) const
{
    // Finds the first code point starting at or after the byte. With offsets 0, 2, 3, byte 2 gives
    // 1, byte 1 inside the first character also gives 1, and bytes past the end give the count, 2.
    const auto at = std::lower_bound(offsets.begin(), offsets.end(), std::uint32_t(std::max(byteIndex, 0)));
    return std::uint32_t(std::min<std::ptrdiff_t>(at - offsets.begin(), std::ptrdiff_t(codePoints())));
}

PangoParagraph buildParagraph(PangoFontMap* fontMap, std::span<const std::uint32_t> codePoints,
    std::span<const RichText::DrawnStyle> styles, const PangoFontLists& fonts, const ParagraphShape& shape)
{
    PangoParagraph paragraph;
    paragraph.offsets.reserve(codePoints.size() + 1);
    paragraph.text.reserve(codePoints.size());
    for (std::uint32_t codePoint : codePoints) {
        paragraph.offsets.push_back(std::uint32_t(paragraph.text.size()));
        char bytes[6];
        const gint length = g_unichar_to_utf8(gunichar(codePoint), bytes);
        paragraph.text.append(bytes, std::size_t(length));
    }
    // The closing offset makes codePoints() right, giving 0 for empty text, and lets a style range
    // end with the last code point.
    paragraph.offsets.push_back(std::uint32_t(paragraph.text.size()));

    PangoContext* context = pango_font_map_create_context(fontMap);
    pango_cairo_context_set_resolution(context, fonts.resolution);
    pango_context_set_round_glyph_positions(context, FALSE);
    paragraph.layout = pango_layout_new(context);
    g_object_unref(context);
    PangoLayout* layout = paragraph.layout;
    pango_layout_set_text(layout, paragraph.text.data(), int(paragraph.text.size()));
    pango_layout_set_width(layout, shape.width < 0 ? -1 : pangoUnits(shape.width));
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    pango_layout_set_indent(layout, pangoUnits(shape.indent));

    if (!shape.tabs.empty() || shape.tabInterval > 0) {
        // A single stop makes Pango repeat its position as the interval, so a bare tabInterval
        // needs no list of stops.
        const bool single = shape.tabs.empty();
        PangoTabArray* tabs = pango_tab_array_new(single ? 1 : int(shape.tabs.size()), FALSE);
        if (single)
            pango_tab_array_set_tab(tabs, 0, PANGO_TAB_LEFT, pangoUnits(shape.tabInterval));
        for (std::size_t i = 0; i < shape.tabs.size(); ++i)
            pango_tab_array_set_tab(tabs, gint(i), PANGO_TAB_LEFT, pangoUnits(shape.tabs[i]));
        pango_layout_set_tabs(layout, tabs);
        pango_tab_array_free(tabs);
    }

    PangoAttrList* attributes = pango_attr_list_new();
    for (const RichText::DrawnStyle& style : styles)
        addStyle(attributes, fontMap, style, fonts, paragraph);
    pango_layout_set_attributes(layout, attributes);
    pango_attr_list_unref(attributes);
    return paragraph;
}

std::vector<std::int64_t> paragraphTabStops(std::int64_t left, std::int64_t origin, bool hanging, std::int64_t interval)
{
    std::vector<std::int64_t> stops;
    if (hanging)
        stops.push_back(left - origin);
    if (interval <= 0)
        return stops;
    // Multiples of the interval are shifted by the origin, and those not past the previous stop
    // are dropped. With left 8192, origin 4096, hanging and interval 4096 the stops start 4096,
    // 8192, 12288: k of 1 gives 0 and k of 2 repeats the hanging stop.
    for (std::int64_t k = 1; stops.size() < largestTabStops; ++k) {
        const std::int64_t stop = k * interval - origin;
        if (stop > 0 && (stops.empty() || stop > stops.back()))
            stops.push_back(stop);
    }
    return stops;
}

std::vector<PangoParagraph> buildParagraphs(PangoFontMap* fontMap, std::span<const std::uint32_t> codePoints,
    std::span<const RichText::DrawnStyle> styles, double wrapWidth, double tabInterval, const PangoFontLists& fonts)
{
    std::vector<PangoParagraph> paragraphs;
    std::vector<RichText::DrawnStyle> local;
    std::vector<double> tabs;
    const auto total = std::uint32_t(codePoints.size());
    for (std::uint32_t f = 0; f < total;) {
        std::uint32_t e = f;
        while (e < total && codePoints[e] != paragraphLineFeed)
            ++e;
        // The line feed stays with the paragraph it ends, so a text ending in one gets no empty
        // paragraph after it.
        e = std::min(e + 1, total);

        const RichText::DrawnStyle* style = nullptr;
        // The search runs on after a match, so the last style covering the start wins.
        for (const RichText::DrawnStyle& candidate : styles)
            if (candidate.start <= f && f < candidate.end)
                style = &candidate;
        const RichText::Paragraph indents = style ? style->paragraph : RichText::Paragraph {};
        const std::int64_t left = RichText::twipsToUnits(indents.leftIndent);
        const std::int64_t right = RichText::twipsToUnits(indents.rightIndent);
        const std::int64_t start
            = RichText::twipsToUnits(std::max<std::int64_t>(0, std::int64_t {indents.leftIndent} + indents.firstIndent));
        // Layout position 0 is the leftmost of the first line's start and the other lines' start;
        // width and tab stops are measured from it.
        const std::int64_t origin = std::min(left, start);

        const bool hanging = indents.firstIndent < 0 && indents.leftIndent > 0;
        const auto interval = std::int64_t(tabInterval * paragraphUnitsPerPixel);
        tabs.clear();
        for (std::int64_t stop : paragraphTabStops(left, origin, hanging, interval))
            tabs.push_back(double(stop) / paragraphUnitsPerPixel);

        local.clear();
        for (const RichText::DrawnStyle& candidate : styles) {
            if (candidate.end <= f || candidate.start >= e)
                continue;
            RichText::DrawnStyle moved = candidate;
            // For a paragraph from 10 to 20, a style from 5 to 15 becomes 0 to 5.
            moved.start = std::max(candidate.start, f) - f;
            moved.end = std::min(candidate.end, e) - f;
            local.push_back(moved);
        }

        ParagraphShape shape;
        // A wrap width of 100 pixels with an origin of 2 and a right indent of 1 leaves 97;
        // indents wider than the text leave 0, since a negative value would turn wrapping off.
        shape.width = wrapWidth < 0
            ? -1
            : double(std::max<std::int64_t>(0, std::int64_t(wrapWidth * paragraphUnitsPerPixel) - origin - right)) / paragraphUnitsPerPixel;
        shape.tabInterval = tabInterval;
        // Negative for a hanging indent, which Pango applies to the lines after the first.
        shape.indent = double(start - left) / paragraphUnitsPerPixel;
        shape.tabs = tabs;
        PangoParagraph paragraph = buildParagraph(fontMap, codePoints.subspan(f, e - f), local, fonts, shape);
        paragraph.first = f;
        paragraph.style = style;
        paragraphs.push_back(std::move(paragraph));
        f = e;
    }
    return paragraphs;
}

} // namespace Halcyrune::Linux
