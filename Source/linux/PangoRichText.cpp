/*
 * Measures the configured fonts into plain numbers, lays documents out with Pango and serves the
 * list of installed families in pages. configure takes the measurements from one process-wide
 * SharedMeasure, repeated only when the key or the font epoch changes, and copies them into the
 * object's storage. The shaper and catalogue callbacks then work on that storage under its mutex
 * and turn down a generation other than the stored one, or any request while fontEpoch is 0, as it
 * is after invalidateFonts. Where both mutexes are held, the shared one is taken first.
 */
#include "linux/PangoRichText.h"

#include "linux/PangoRichTextStorage.h"
#include "media/RichTextLayout.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>

namespace Halcyrune::Linux {

namespace {

constexpr std::string_view defaultProportional = "sans-serif";
constexpr std::string_view defaultMonospace = "monospace";
constexpr std::uint16_t largestFactValue = 6400;
constexpr int measuredSize = 12 * PANGO_SCALE;
constexpr int measureDivisor = 6; // a 12-point em at 72 pixels an inch becomes 2048
constexpr std::uint32_t shaperLineFeed = 0x0A;
constexpr std::int64_t shaperUnitsPerPixel = 4096;
constexpr std::int64_t unitsPerPango = shaperUnitsPerPixel / PANGO_SCALE;
constexpr std::int64_t largestCoordinate = 0x7FFFFFFF;
// An extent below this stays below 2 to the 31st once multiplied by unitsPerPango, so it fits the
// 32-bit fields of a line.
constexpr std::int64_t largestExtent = std::int64_t {1} << 29;

std::uint64_t randomGeneration()
{
    std::random_device device;
    const std::uint64_t high = device();
    return high << 32 | std::uint64_t(device());
}

// A value in 1/64 units, rounded and held between 1 and 6400.
std::uint16_t factValue(double value)
{
    const double rounded = std::round(value * 64);
    // Written as a negation so that NaN also gives 1. A value of 8.5 gives 544, and anything above
    // 100 gives 6400.
    if (!(rounded >= 1))
        return 1;
    return std::uint16_t(std::min(rounded, double(largestFactValue)));
}

std::uint16_t measuredValue(int pangoValue, int least)
{
    // The least value is 1 for face metrics and 0 for advances, since a character may take no
    // width.
    return std::uint16_t(std::clamp(pangoValue / measureDivisor, least, 65535));
}

// The advance of one character as a layout would place it, from its shaped glyphs alone: a layout asked
// for its size also takes every glyph's ink from the toolkit's renderer, whose caches then keep the
// measured faces and the fallback fonts they pulled in open and resident long after the measuring.
int shapedAdvance(PangoContext* context, const char* text, int length)
{
    // Itemizing splits the text wherever the font changes, for example for a fallback, and each
    // item must be shaped by itself; the width is the sum.
    GList* const items = pango_itemize(context, text, 0, length, nullptr, nullptr);
    PangoGlyphString* const glyphs = pango_glyph_string_new();
    int width = 0;
    for (GList* listed = items; listed; listed = listed->next) {
        auto* const item = static_cast<PangoItem*>(listed->data);
        pango_shape_with_flags(
            text + item->offset, item->length, text, length, &item->analysis, glyphs, PANGO_SHAPE_ROUND_POSITIONS);
        width += pango_glyph_string_get_width(glyphs);
        pango_item_free(item);
    }
    g_list_free(items);
    pango_glyph_string_free(glyphs);
    return width;
}

// Fills one face from a family list in one style, where a style value of 1 means bold, 2 italic
// and 3 both. The results grow with the context's resolution: a 12-point em is 2048 at 72 pixels
// an inch and 4096 at 144.
void measureFace(PangoContext* context, const std::string& fontList, int slot, int style,
    RichText::FaceMetrics& face)
{
    PangoFontDescription* description = pango_font_description_new();
    pango_font_description_set_family(description, fontList.c_str());
    pango_font_description_set_size(description, measuredSize);
    pango_font_description_set_weight(description, (style & 1) ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    if (style & 2)
        pango_font_description_set_style(description, PANGO_STYLE_ITALIC);

    face.family = RichText::FontFamily(slot);
    face.style = std::uint8_t(style);
    PangoFontMetrics* metrics = pango_context_get_metrics(context, description, nullptr);
    face.ascent = measuredValue(pango_font_metrics_get_ascent(metrics), 1);
    face.descent = measuredValue(pango_font_metrics_get_descent(metrics), 1);
    face.lineHeight = measuredValue(pango_font_metrics_get_height(metrics), 1);
    face.defaultAdvance = measuredValue(pango_font_metrics_get_approximate_char_width(metrics), 1);
    pango_font_metrics_unref(metrics);

    // Itemizing takes its font from the context, so this must come before the advances are
    // measured.
    pango_context_set_font_description(context, description);
    for (std::uint32_t i = 0; i < RichText::advanceTableSize; ++i) {
        char bytes[6];
        const gint length = g_unichar_to_utf8(gunichar(RichText::firstTableCharacter + i), bytes);
        face.advances[i] = measuredValue(shapedAdvance(context, bytes, length), 0);
    }
    pango_font_description_free(description);
}

bool buildCatalogFrom(PangoFontMap* fontMap, FallibleVector<RichText::FontCatalogFamily>& catalog)
{
    PangoFontFamily** families = nullptr;
    int count = 0;
    pango_font_map_list_families(fontMap, &families, &count);
    // The names are views of strings the font map owns; buildFontCatalog copies them, so the
    // catalogue does not refer to the map once it is released.
    std::vector<std::string_view> names;
    names.reserve(std::size_t(std::max(count, 0)));
    for (int i = 0; i < count; ++i)
        if (const char* name = pango_font_family_get_name(families[i]))
            names.emplace_back(name);
    const bool built = buildFontCatalog(names, catalog);
    g_free(families);
    return built;
}

// Every pane lays rich text out with the same fonts at the same size: their facts and catalogue are
// measured once for all of them, so that making a pane costs no font map of its own. The font map that
// measures is let go at once: fontconfig may be finished while panes live on.
struct SharedMeasure {
    struct Key {
        std::string families[richTextFamilySlots];
        std::uint16_t cellWidth = 0;
        std::uint16_t cellHeight = 0;
        std::uint16_t baseline = 0;
        std::uint16_t gridFactors[2] = {};
        double resolution = 0;
        bool operator==(const Key&) const = default;
    };

    std::mutex mutex;
    std::uint64_t epoch = 1; // advanced whenever the installed fonts change
    // Starts unequal to epoch, so that the first call measures.
    std::uint64_t measuredEpoch = 0;
    Key measured;
    RichText::TypographyFacts facts;
    // Shared and constant: a new measurement replaces the pointer, and panes holding the former
    // list keep it unchanged.
    std::shared_ptr<const FallibleVector<RichText::FontCatalogFamily>> catalog;
};

SharedMeasure& sharedMeasure()
{
    static SharedMeasure shared;
    return shared;
}

// The facts and catalogue for the key, measured again only when the key or the installed fonts changed.
void measureShared(SharedMeasure& shared, const SharedMeasure::Key& key)
{
    if (shared.measuredEpoch == shared.epoch && shared.measured == key)
        return;
    RichText::TypographyFacts facts;
    // Generation 0 stands for nothing measured yet. The first one is random and each later one is
    // one higher, passing over 0 on overflow, so that facts from before a new measurement can be
    // told apart.
    facts.generation = shared.facts.generation == 0 ? randomGeneration() : shared.facts.generation + 1;
    if (facts.generation == 0)
        facts.generation = 1;
    facts.cellWidth = key.cellWidth;
    facts.cellHeight = key.cellHeight;
    facts.baseline = key.baseline;
    facts.gridFactors[0] = key.gridFactors[0];
    facts.gridFactors[1] = key.gridFactors[1];
    facts.flags[0] = 1;
    facts.flags[1] = 1;
    PangoFontMap* fontMap = pango_cairo_font_map_new();
    auto catalog = std::make_shared<FallibleVector<RichText::FontCatalogFamily>>();
    // A failed allocation leaves kind 0, and catalogCallback then returns before adding families.
    facts.catalogKind = buildCatalogFrom(fontMap, *catalog) ? 2 : 0;

    const PangoFontLists fonts = fontListsFor(key.families);
    PangoContext* context = pango_font_map_create_context(fontMap);
    pango_cairo_context_set_resolution(context, key.resolution);
    // Slot and style fix the index: slot 2 in bold italic, style 3, is face 11 of the 12.
    for (int slot = 0; slot < richTextFamilySlots; ++slot)
        for (int style = 0; style < 4; ++style)
            measureFace(context, fonts.lists[slot], slot, style, facts.faces[slot * 4 + style]);
    facts.faceCount = std::uint8_t(richTextFamilySlots * 4);
    g_object_unref(context);
    g_object_unref(fontMap);

    shared.facts = facts;
    shared.catalog = std::move(catalog);
    shared.measured = key;
    shared.measuredEpoch = shared.epoch;
}

bool lessByName(const RichText::FontCatalogFamily& a, const RichText::FontCatalogFamily& b)
{
    return a.familyName() < b.familyName();
}

// Returns false only when families remain at the offset but none could be added; stale or
// out-of-range queries return true and are told apart by the page's status.
bool catalogCallback(void* context, const RichText::FontCatalogQuery& query, RichText::FontCatalogPage& page)
{
    auto& storage = *static_cast<PangoRichText::PangoStorage*>(context);
    std::lock_guard lock(storage.mutex);
    page.offset = query.offset;
    page.generation = storage.facts.generation;
    page.catalogKind = storage.facts.catalogKind;
    if (query.generation != storage.facts.generation || storage.fontEpoch == 0) {
        page.status = std::uint8_t(RichText::FontCatalogStatus::stale);
        page.total = 0;
        return true;
    }
    if (storage.facts.catalogKind == 0 || !storage.catalog)
        return true;
    const FallibleVector<RichText::FontCatalogFamily>& families = *storage.catalog;
    const std::uint64_t total = families.size();
    page.total = std::uint32_t(total);
    if (query.offset > total) {
        page.status = 4;
        page.total = 0;
        return true;
    }
    page.status = std::uint8_t(RichText::FontCatalogStatus::ok);
    std::uint64_t at = query.offset;
    // A page ends at the end of the catalogue, at the asked count or when the page takes no more.
    // A query from 10 that gets 5 families can go on at 15.
    while (at < total && page.families.size() < query.count && page.appendFamilyView(families[at].familyName()))
        ++at;
    return !(at < total && at == query.offset);
}

// Where a Pango line lies: its code points in the document and its place in the paragraph.
struct LineSpan {
    std::uint32_t start = 0;
    std::uint32_t end = 0;
};

struct ShapeContext {
    const RichText::Document& document;
    const RichText::ShapeRequest& request;
    const RichText::TypographyFacts& facts;
    std::span<const RichText::DrawnStyle> styles;
    std::int64_t width = 0; // W, in 1/4096 pixel
};

std::vector<RichText::DrawnStyle> shaperStyles(const RichText::Document& document,
    const RichText::ShapeRequest& request, const RichText::TypographyFacts& facts)
{
    std::vector<RichText::DrawnStyle> styles;
    styles.reserve(document.runs.size());
    for (const RichText::Run& run : document.runs) {
        RichText::DrawnStyle style;
        style.start = run.start;
        style.end = run.start + run.length;
        style.alignment = run.alignment;
        style.paragraph = run.paragraph;
        style.style = run.style;
        style.fontSize = float(run.fontSize);
        if (run.font < document.fonts.size()) {
            const RichText::FontEntry& font = document.fonts[run.font];
            std::memcpy(style.faceName, font.name, font.nameLength);
            style.faceNameLength = font.nameLength;
            style.family = font.family;
        }
        const bool monospace = style.family == RichText::FontFamily::monospace;
        const std::uint16_t factor = facts.gridFactors[monospace ? 1 : 0];
        // Grid factors are sizes in 1/64, so 768 is a size of 12: a configured size of 18 gives
        // 1152 and enlarges a run of 24 to 36, while 12 leaves it as it is.
        if (request.lineMode == RichText::LineMode::grid && factor != 0)
            style.fontSize = style.fontSize * float(factor) / 768.0f;
        styles.push_back(style);
    }
    return styles;
}

// The last style covering the index with an alignment other than 0 wins; without one the request's
// own alignment holds.
std::uint8_t alignmentAt(const ShapeContext& shape, std::uint32_t index)
{
    auto alignment = std::uint8_t(shape.request.alignment);
    for (const RichText::DrawnStyle& style : shape.styles)
        if (style.start <= index && index < style.end && style.alignment != 0)
            alignment = style.alignment;
    return alignment;
}

bool fitsCoordinate(std::int64_t value)
{
    return value >= -largestCoordinate && value <= largestCoordinate;
}

// Appends the lines and spans of one paragraph; false when Pango's answer is implausible.
bool shapeParagraph(const ShapeContext& shape, const PangoParagraph& paragraph, std::int64_t& y,
    RichText::ShapedText& out)
{
    gint attributeCount = 0;
    const PangoLogAttr* attributes = pango_layout_get_log_attrs_readonly(paragraph.layout, &attributeCount);
    // Pango gives one attribute per character and one for the end, just as offsets does. The span
    // loop relies on this when it indexes attributes by code point.
    if (std::size_t(attributeCount) != paragraph.offsets.size())
        return false;
    const RichText::Paragraph indents = paragraph.style ? paragraph.style->paragraph : RichText::Paragraph {};
    // The same indents as in buildParagraphs, which chose the wrap width from them; the two must
    // stay in step.
    const std::int64_t left = RichText::twipsToUnits(indents.leftIndent);
    const std::int64_t right = RichText::twipsToUnits(indents.rightIndent);
    const std::int64_t firstStart
        = RichText::twipsToUnits(std::max<std::int64_t>(0, std::int64_t {indents.leftIndent} + indents.firstIndent));
    const auto textLength = std::uint32_t(shape.document.text.size());
    const bool grid = shape.request.lineMode == RichText::LineMode::grid;

    const int lineCount = pango_layout_get_line_count(paragraph.layout);
    for (int n = 0; n < lineCount; ++n) {
        PangoLayoutLine* line = pango_layout_get_line_readonly(paragraph.layout, n);
        // A line runs to the start of the next one, not to its own length, so the line feed that
        // Pango leaves out of its lines still belongs to one.
        const std::uint32_t from = paragraph.codePointAt(line->start_index);
        const std::uint32_t to = n + 1 < lineCount
            ? paragraph.codePointAt(pango_layout_get_line_readonly(paragraph.layout, n + 1)->start_index)
            : paragraph.codePoints();
        // Pango opens an empty line after a trailing line feed. For three code points ending in
        // one, the second line has from and to at 3 and is dropped.
        if (to <= from)
            continue;
        const std::uint32_t start = paragraph.first + from;
        const std::uint32_t end = paragraph.first + to;
        std::uint16_t place = 0;
        if (start == 0 || shape.document.text[start - 1] == shaperLineFeed)
            place |= RichText::paragraphStartPlace;
        if (end >= textLength || shape.document.text[end - 1] == shaperLineFeed)
            place |= RichText::paragraphEndPlace;

        PangoRectangle logical {};
        pango_layout_line_get_extents(line, nullptr, &logical);
        // Extents are relative to the baseline, so y is minus the ascent and must not be positive.
        if (logical.y < -largestExtent || logical.y > 0 || logical.width < 0 || logical.width >= largestExtent
            || logical.height < 0 || logical.height >= largestExtent)
            return false;
        // Cell sizes are in 1/64 pixel: a 16-pixel cell is 1024, and times 64 that is 65536, or 16
        // pixels of 4096 units. In grid mode the height Pango reports is not used.
        const std::int64_t height = grid ? std::int64_t {shape.facts.cellHeight} * 64 : logical.height * unitsPerPango;
        const std::int64_t ascent = grid ? std::int64_t {shape.facts.baseline} * 64 : -std::int64_t {logical.y} * unitsPerPango;
        const RichText::LineBox box
            = RichText::lineBox(indents, height, std::min(height, ascent), place, shape.request.lineMode);

        const std::uint8_t alignment = alignmentAt(shape, start);
        // The share of the free space put before the line: half for 2, all for 3, none otherwise.
        const double factor = alignment == 2 ? 0.5 : alignment == 3 ? 1.0 : 0.0;
        const std::int64_t lineStart
            = std::max<std::int64_t>(0, (place & RichText::paragraphStartPlace) && from == 0 ? firstStart : left);
        const std::int64_t lineWidth = std::int64_t {logical.width} * unitsPerPango;
        const std::int64_t available = shape.width - lineStart - right;
        const std::int64_t x
            = lineStart + std::int64_t(std::floor(factor * double(std::max<std::int64_t>(0, available - lineWidth))));
        // Both ends are checked before the casts to 32 bits below, which would otherwise change
        // the values.
        if (!fitsCoordinate(x) || !fitsCoordinate(x + lineWidth) || !fitsCoordinate(y) || y + box.height > largestCoordinate)
            return false;
        const auto lineNumber = std::uint32_t(out.lines.size());
        if (!out.lines.tryPushBack(RichText::ShapedLine {start, end, std::int32_t(y), box.height, box.baseline,
                std::int32_t(x), std::int32_t(lineWidth)}))
            return false;

        for (std::uint32_t i = from; i < to;) {
            // Code points up to the next cursor position form one span, so a letter and its
            // combining accent are not split.
            std::uint32_t next = i + 1;
            while (next < to && !attributes[next].is_cursor_position)
                ++next;
            int leading = 0;
            int trailing = 0;
            // These are leading and trailing edges, not left and right: in right-to-left text x0
            // can be greater than x1.
            pango_layout_line_index_to_x(line, int(paragraph.offsets[i]), FALSE, &leading);
            pango_layout_line_index_to_x(line, int(paragraph.offsets[i]), TRUE, &trailing);
            const std::int64_t x0 = x + std::int64_t {leading} * unitsPerPango;
            const std::int64_t x1 = x + std::int64_t {trailing} * unitsPerPango;
            if (!fitsCoordinate(x0) || !fitsCoordinate(x1))
                return false;
            if (!out.spans.tryPushBack(RichText::ShapedSpan {paragraph.first + i, paragraph.first + next, lineNumber,
                    std::int32_t(x0), std::int32_t(x1)}))
                return false;
            i = next;
        }
        y += box.height;
    }
    return true;
}

bool shaperCallback(void* context, const RichText::Document& document, const RichText::ShapeRequest& request,
    const RichText::TypographyFacts& facts, RichText::ShapedText& out)
{
    auto& storage = *static_cast<PangoRichText::PangoStorage*>(context);
    std::lock_guard lock(storage.mutex);
    if (facts.generation != storage.facts.generation || storage.fontEpoch == 0)
        return false;
    const std::vector<RichText::DrawnStyle> styles = shaperStyles(document, request, facts);
    const std::int64_t margins = std::int64_t {request.insets.left} + request.insets.right;
    // 80 columns of 8 pixels, a cellWidth of 512, give 80 * 512 * 64 = 2621440 units or 640
    // pixels; insets of 4 on each side leave 632.
    const std::int64_t width
        = std::max<std::int64_t>(0, std::int64_t {request.width} * facts.cellWidth * 64 - margins * shaperUnitsPerPixel);
    const double wrap = request.overflow == RichText::Overflow::clip ? -1 : double(width) / shaperUnitsPerPixel;
    // cellWidth / 64 is a cell in pixels, so this is eight cells.
    const double tabInterval = double(facts.cellWidth) / 8;
    // The paragraphs point into styles, so styles must be declared first and outlive them.
    const std::vector<PangoParagraph> paragraphs = buildParagraphs(storage.usedFontMap(),
        std::span(document.text.data(), document.text.size()), styles, wrap, tabInterval, storage.fonts);
    const ShapeContext shape {document, request, facts, styles, width};
    std::int64_t y = 0;
    for (const PangoParagraph& paragraph : paragraphs)
        if (!shapeParagraph(shape, paragraph, y, out))
            return false;
    return true;
}

} // namespace

// Copies usable names, sorts them and removes duplicates. Gives false with an empty catalogue when
// memory runs out; skipped names are not an error.
bool buildFontCatalog(std::span<const std::string_view> names, FallibleVector<RichText::FontCatalogFamily>& catalog)
{
    catalog.clear();
    if (!catalog.tryReserve(names.size())) {
        catalog.clear();
        return false;
    }
    for (std::string_view name : names) {
        // A comma separates families in a Pango list, so a name with one could not be asked for on
        // its own; pangoFamilyOf passes such names over too.
        if (name.empty() || name.size() > sizeof(RichText::FontCatalogFamily::name)
            || name.find(',') != std::string_view::npos || !RichText::isCleanFontName(name))
            continue;
        RichText::FontCatalogFamily family;
        std::memcpy(family.name, name.data(), name.size());
        family.nameLength = std::uint8_t(name.size());
        if (!catalog.tryPushBack(family)) {
            catalog.clear();
            return false;
        }
    }
    // Sorting puts equal names side by side, which the next loop needs, as it compares with the
    // last kept name alone: A, A, B keeps A and B in the first two places and the tail is popped.
    std::sort(catalog.begin(), catalog.end(), lessByName);
    std::uint64_t kept = 0;
    for (std::uint64_t i = 0; i < catalog.size(); ++i)
        if (kept == 0 || catalog[kept - 1].familyName() != catalog[i].familyName())
            catalog[kept++] = catalog[i];
    while (catalog.size() > kept)
        catalog.pop_back();
    return true;
}

PangoRichText::PangoRichText() : m_storage(std::make_unique<PangoStorage>())
{
    PangoStorage& storage = *m_storage;
    storage.families[0] = defaultProportional;
    storage.families[1] = "serif";
    storage.families[2] = defaultMonospace;
    storage.fonts = fontListsFor(storage.families);
    storage.facts.generation = randomGeneration();
    storage.rasters.max_load_factor(1.0f);
}

PangoRichText::~PangoRichText()
{
    m_storage->rasters.clear();
    m_storage->catalog.reset();
    if (m_storage->fontMap)
        g_object_unref(m_storage->fontMap);
}

void PangoRichText::invalidateFonts()
{
    {
        // This lock ends with the block, so the storage mutex is taken alone and the order used by
        // configure cannot be reversed.
        SharedMeasure& shared = sharedMeasure();
        std::lock_guard lock(shared.mutex);
        ++shared.epoch; // the next configure measures with a fresh font map
    }
    PangoStorage& storage = *m_storage;
    std::lock_guard lock(storage.mutex);
    if (storage.fontMap)
        g_object_unref(storage.fontMap);
    storage.fontMap = nullptr;
    // A measured epoch is at least 1, so 0 does not match it: the next configure stores the facts
    // anew, and the callbacks refuse until then.
    storage.fontEpoch = 0;
}

RichText::TypographyFacts PangoRichText::configure(std::string_view monospaceFamily,
    std::string_view proportionalFamily, const Rendering::CellMetrics& metrics, double proportionalSize,
    double monospaceSize, double scale)
{
    // The negation also catches NaN, and isfinite catches infinity; zero and negative scales
    // become 1 as well.
    if (!(scale > 0) || !std::isfinite(scale))
        scale = 1;
    // Rich text is laid out in the device pixels the cells are drawn in, so that the cell size programs
    // are told is the one they see.
    SharedMeasure::Key key;
    key.families[0] = proportionalFamily.empty() ? defaultProportional : proportionalFamily;
    key.families[1] = "serif";
    key.families[2] = monospaceFamily.empty() ? defaultMonospace : monospaceFamily;
    key.cellWidth = factValue(metrics.cellWidth);
    key.cellHeight = factValue(metrics.cellHeight);
    key.baseline = std::min(factValue(metrics.baseline), key.cellHeight);
    key.gridFactors[0] = factValue(proportionalSize);
    key.gridFactors[1] = factValue(monospaceSize);
    // A point is scale pixels: at 1.5 the resolution is 108 and 12 points are 18 pixels.
    key.resolution = 72 * scale;

    SharedMeasure& shared = sharedMeasure();
    std::lock_guard sharedLock(shared.mutex);
    measureShared(shared, key);
    PangoStorage& storage = *m_storage;
    std::lock_guard lock(storage.mutex);
    // Nothing changed for this object, so its rasters are kept.
    if (storage.fontEpoch == shared.measuredEpoch && storage.facts == shared.facts)
        return storage.facts;
    storage.facts = shared.facts;
    storage.catalog = shared.catalog;
    storage.fontEpoch = shared.measuredEpoch;
    for (int slot = 0; slot < richTextFamilySlots; ++slot)
        storage.families[slot] = key.families[slot];
    // The lists are rebuilt with the default resolution, so the configured one must be set after
    // this.
    storage.fonts = fontListsFor(storage.families);
    storage.fonts.resolution = key.resolution;
    // Rasters made before this point belong to the former facts.
    storage.rasters.clear();
    return storage.facts;
}

RichText::FontCatalogBinding PangoRichText::fontCatalog()
{
    // The binding carries a bare pointer to the storage, so it must not be used after this object
    // is gone.
    return {&catalogCallback, m_storage.get()};
}

RichText::ShaperBinding PangoRichText::shaper()
{
    return {&shaperCallback, m_storage.get()};
}

std::uint64_t PangoRichText::rasterCount() const
{
    std::lock_guard lock(m_storage->mutex);
    return m_storage->rasterCount;
}

} // namespace Halcyrune::Linux
