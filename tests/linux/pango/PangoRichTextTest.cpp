/*
 * Checks rich text on Linux from font measurement to blended pixels. Small RTF strings are parsed,
 * shaped by the object under test, laid out and turned into drawings by the core, then composited
 * into an RGBA buffer in memory whose pixels and raster count are examined. Measured facts carry a
 * generation number, and the shaper and the font catalogue refuse requests made under another one.
 * Most tests share one object to save the cost of measuring, and the fixture drops its cached
 * rasters first; tests that change fonts or sizes use an object of their own.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "linux/PangoParagraphs.h"
#include "linux/PangoRichText.h"
#include "linux/PangoRichTextStorage.h"
#include "media/RichTextBlocks.h"
#include "media/RichTextCache.h"
#include "media/RichTextLayout.h"
#include "rendering/FrameCapture.h"
#include "vt/TermPalette.h"

namespace {

namespace RT = Halcyrune::RichText;
using Halcyrune::Linux::PangoRichText;
using Halcyrune::Rendering::Rect;
using Halcyrune::Rendering::TerminalFrameInputs;

// The cell of a 16-pixel DejaVu Sans Mono: 10 by 19 pixels, baseline 15.
Halcyrune::Rendering::CellMetrics cellOf16()
{
    Halcyrune::Rendering::CellMetrics metrics;
    metrics.cellWidth = 10;
    metrics.cellHeight = 19;
    metrics.baseline = 15;
    return metrics;
}

// The one configuration the tests compare with. Calling it again with nothing changed returns
// equal facts, so the shared object can be configured by every test.
RT::TypographyFacts configured(PangoRichText& pango)
{
    return pango.configure("DejaVu Sans Mono", "", cellOf16(), 12, 12, 1);
}

// Text that does not parse fails the test but still yields an empty document, so the caller can
// carry on.
RT::Document documentOf(std::string_view rtf)
{
    auto document = RT::readRTF(rtf);
    EXPECT_TRUE(document.has_value()) << rtf;
    return document ? std::move(*document) : RT::Document {};
}

// Calls the shaper directly, without the core's layout, so a test sees its raw lines and spans and
// whether it refused.
bool shape(PangoRichText& pango, const RT::TypographyFacts& facts, std::string_view rtf, RT::ShapeRequest request,
    RT::ShapedText& out)
{
    const RT::ShaperBinding binding = pango.shaper();
    return binding.function(binding.context, documentOf(rtf), request, facts, out);
}

// A block of the document laid out by the core with this shaper, and its drawing.
std::shared_ptr<const RT::BlockDrawing> drawingOf(PangoRichText& pango, const RT::TypographyFacts& facts,
    std::string_view rtf, std::uint16_t columns, std::uint16_t rows)
{
    RT::Block block;
    block.width = columns;
    block.height = rows;
    block.document = documentOf(rtf);
    auto layout = RT::Layout::lay(block, &facts, pango.shaper());
    EXPECT_TRUE(layout.has_value());
    // A count of 1 shows that the shaper's result was used; without this check a test could pass
    // on a layout the core made by itself.
    EXPECT_EQ(layout->shaped, 1) << "the core kept the shaper's answer";
    auto drawing = RT::BlockDrawing::draw(block, *layout, &facts);
    EXPECT_TRUE(drawing.has_value());
    return std::make_shared<const RT::BlockDrawing>(std::move(*drawing));
}

// Places a block on the 10 by 19 pixel grid. The serial and the stamp together identify its cached
// raster, so tests vary them to force or prevent a redraw.
RT::BlockQuad quadAt(std::uint32_t serial, std::uint64_t stamp, float x, float y, std::uint16_t columns,
    std::uint16_t rows, const RT::BlockDrawing& drawing)
{
    RT::BlockQuad quad;
    quad.blockId = serial;
    quad.drawingHash = stamp;
    quad.position[0] = x;
    quad.position[1] = y;
    quad.size[0] = float(columns * 10);
    quad.size[1] = float(rows * 19);
    // Turns drawing units into pixels: with a cell of 640 by 1216 units both scales are 10 / 640 =
    // 19 / 1216 = 0.015625.
    quad.scale[0] = 10.0f / float(drawing.cellWidth);
    quad.scale[1] = 19.0f / float(drawing.cellHeight);
    quad.foreground[0] = quad.foreground[1] = quad.foreground[2] = 255;
    return quad;
}

// An RGBA frame and the pixels of a rectangle of it.
struct Frame {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;

    // The default fill of 0 is transparent black, so any alpha found later was put there by
    // compositing.
    Frame(int w, int h, std::uint8_t fill = 0) : width(w), height(h), pixels(std::size_t(w * h * 4), fill) { }

    // Rows follow each other without padding: in a frame 40 wide, pixel (10, 2) starts at byte (2
    // × 40 + 10) × 4 = 360.
    const std::uint8_t* at(int x, int y) const { return &pixels[std::size_t((y * width + x) * 4)]; }
    // Copies the half-open rectangle row by row, so two areas of equal size can be compared byte
    // for byte wherever they lie.
    std::vector<std::uint8_t> area(int x0, int y0, int x1, int y1) const
    {
        std::vector<std::uint8_t> out;
        for (int y = y0; y < y1; ++y)
            out.insert(out.end(), at(x0, y), at(x1, y));
        return out;
    }
    // Counts pixels with any alpha, whatever their colour; only meaningful on a frame that started
    // transparent.
    int inked(int x0, int y0, int x1, int y1) const
    {
        int count = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                count += at(x, y)[3] != 0 ? 1 : 0;
        return count;
    }
};

// The object under test, configured for the 16-pixel cell, with no block raster kept from before.
class PangoRichTextBase : public ::testing::Test {
protected:
    explicit PangoRichTextBase(PangoRichText& object) : pango(object), facts(configured(object))
    {
        // A frame without blocks makes the object drop the rasters it holds, so one left by an
        // earlier test on the shared object cannot be reused here.
        Frame nothing(1, 1);
        composite(nothing);
        // Read after the clean-up. The object's counter runs on across tests, so only the
        // difference belongs to this one.
        drawnBefore = pango.rasterCount();
    }

    PangoRichText& pango;
    RT::TypographyFacts facts;
    TerminalFrameInputs frame;
    std::uint64_t drawnBefore = 0;

    // Block rasters drawn by this test.
    std::uint64_t drawn() const { return pango.rasterCount() - drawnBefore; }

    // A captured grid of blank 10 × 19 cells, with the cursor as the options and source leave it.
    struct Grid {
        std::vector<Halcyrune::Cell> cells;
        std::vector<Halcyrune::LineAttribute> lineAttributes;
        Halcyrune::TermPalette palette;
        Halcyrune::Rendering::FrameSource source;
        Halcyrune::Rendering::TerminalSnapshotOptions options;

        // The source keeps pointers to this grid's own vectors and palette. Keep the grid in place
        // and alive while its source is in use; a copy would still point into the original.
        Grid(int rows, int columns)
            : cells(std::size_t(rows * columns), Halcyrune::defaultBlankCell)
            , lineAttributes(std::size_t(rows), Halcyrune::LineAttribute::single)
        {
            palette.seedDefaults();
            source.cells = cells.data();
            source.lineAttributes = lineAttributes.data();
            source.rows = rows;
            source.columns = columns;
            source.palette = &palette;
            source.paletteGenerationTrusted = true;
        }
    };
    // Returns void because ASSERT_TRUE needs it. A test captures its grid before it adds quads.
    void capture(Grid& grid)
    {
        ASSERT_TRUE(frame.capture(grid.source, grid.options, cellOf16(), Halcyrune::Rendering::GlyphSlotGeometry {}, {}));
    }

    // The two lists run in parallel: a quad and its drawing share an index, so they must be added
    // and cleared together.
    void show(const RT::BlockQuad& quad, std::shared_ptr<const RT::BlockDrawing> drawing)
    {
        frame.richTextQuads.push_back(quad);
        frame.richTextDrawings.push_back(std::move(drawing));
    }
    void composite(Frame& target, std::span<const Rect<int>> overlays = {}, bool cursor = false)
    {
        pango.composite(frame, target.pixels, target.width, target.height, overlays, cursor);
    }
};

// Most tests share one object, whose full measure they would otherwise each pay for.
PangoRichText& sharedPango()
{
    // Built on first use and kept until the process ends. Tests on it must leave the fonts and the
    // configuration alone, or later tests would measure again.
    static PangoRichText shared;
    return shared;
}

class PangoRichTextTest : public PangoRichTextBase {
protected:
    PangoRichTextTest() : PangoRichTextBase(sharedPango()) { }
};

// The tests that change the fonts have an object of their own.
struct OwnPango {
    PangoRichText own;
};

// Bases are constructed in the order listed, so OwnPango comes first: the object must exist before
// PangoRichTextBase configures it and composites with it. It is also destroyed last.
class FreshPangoRichTextTest : private OwnPango, public PangoRichTextBase {
protected:
    FreshPangoRichTextTest() : PangoRichTextBase(own) { }
};

TEST_F(FreshPangoRichTextTest, ConfigureMeasuresTwelveFacesOnceAndAgainAfterTheFontsChange)
{
    // The facts hold 64 units to a pixel here: 10 × 64 = 640, 19 × 64 = 1216 and 15 × 64 = 960.
    EXPECT_EQ(facts.cellWidth, 640);
    EXPECT_EQ(facts.cellHeight, 1216);
    EXPECT_EQ(facts.baseline, 960);
    EXPECT_EQ(facts.gridFactors[0], 768);
    EXPECT_EQ(facts.gridFactors[1], 768);
    EXPECT_EQ(facts.catalogKind, 2);
    ASSERT_EQ(facts.faceCount, 12);
    EXPECT_TRUE(RT::isAdoptable(facts));
    EXPECT_NE(facts.generation, 0u);
    for (int i = 0; i < 12; ++i) {
        const RT::FaceMetrics& face = facts.faces[i];
        // Faces come in three families of four styles. Index 9 is family 2, style 1: the bold face
        // of the monospace family.
        EXPECT_EQ(int(face.family), i / 4) << i;
        EXPECT_EQ(face.style, i % 4) << i;
        EXPECT_EQ(face.nameLength, 0) << i;
        EXPECT_GE(face.lineHeight, face.ascent) << i;
    }
    // An em of the 12-point face is 2048: DejaVu Sans Mono advances 1233/2048 of it for every letter,
    // 7 points when metrics are hinted.
    const RT::FaceMetrics& mono = facts.faces[8];
    // The advance table starts at the space, so 'M' (0x4D) is entry 45. In a monospace face it
    // must equal the narrow 'i'.
    EXPECT_EQ(mono.advances['M' - 0x20], mono.advances['i' - 0x20]);
    // Seven whole points of twelve are 7 / 12 × 2048, about 1195, which is 38 below 1233 and so
    // within the tolerance of 40.
    EXPECT_NEAR(mono.advances['M' - 0x20], 1233, 40) << "1233/2048 of an em, or whole points of it";
    const RT::FaceMetrics& sans = facts.faces[0];
    EXPECT_GT(sans.advances['M' - 0x20], sans.advances['i' - 0x20]);
    EXPECT_GT(facts.faces[1].advances['M' - 0x20], sans.advances['M' - 0x20]) << "bold is wider";

    // Nothing changed: the same facts, and the block rasters stay.
    auto drawing = drawingOf(pango, facts, "{\\rtf1 kept}", 8, 1);
    show(quadAt(1, 7, 0, 0, 8, 1, *drawing), drawing);
    Frame target(80, 19);
    composite(target);
    // The total can be compared directly because this object is new and the fixture's empty frame
    // drew no block.
    ASSERT_EQ(pango.rasterCount(), 1u);
    EXPECT_TRUE(configured(pango) == facts);
    composite(target);
    EXPECT_EQ(pango.rasterCount(), 1u);

    // New fonts: measured again under the next generation, and every block drawn again.
    pango.invalidateFonts();
    const RT::TypographyFacts again = configured(pango);
    EXPECT_EQ(again.generation, facts.generation + 1);
    EXPECT_EQ(again.cellWidth, facts.cellWidth);
    // The quad and its stamp are unchanged, so only the font change can account for the second
    // raster.
    composite(target);
    EXPECT_EQ(pango.rasterCount(), 2u);

    // Another size is another configuration. At twice the pixels per point the cell is still the pixels
    // it is drawn in, and an em spans twice as many of them.
    EXPECT_EQ(pango.configure("DejaVu Sans Mono", "", cellOf16(), 14, 12, 1).generation, again.generation + 1);
    // The cell stays 640 units wide because it is still 10 pixels, while the letter's advance
    // doubles to about 2466.
    const RT::TypographyFacts doubled = pango.configure("DejaVu Sans Mono", "", cellOf16(), 14, 12, 2);
    EXPECT_EQ(doubled.cellWidth, 640);
    EXPECT_NEAR(doubled.faces[8].advances['M' - 0x20], 2 * 1233, 80);
}

// The width a layout of the one character has in the face, in the facts' units (a sixth of Pango's).
int laidOutAdvance(PangoContext* context, const PangoFontDescription* face, gunichar character)
{
    PangoLayout* const layout = pango_layout_new(context);
    pango_layout_set_font_description(layout, face);
    // Six bytes are the most g_unichar_to_utf8 writes. It adds no terminator, so its returned
    // length is passed on to Pango.
    char bytes[6];
    pango_layout_set_text(layout, bytes, g_unichar_to_utf8(character, bytes));
    int width = 0;
    pango_layout_get_size(layout, &width, nullptr);
    g_object_unref(layout);
    // The limits are those of an unsigned 16-bit value. A width of 7 points, 7168 units, gives
    // 1194 after the integer division.
    return std::clamp(width / 6, 0, 65535);
}

TEST_F(FreshPangoRichTextTest, EveryAdvanceIsTheWidthOfTheCharacterLaidOutAlone)
{
    // Control characters drawn as boxes, letters the body font lacks and takes from a fallback font, and
    // soft hyphens included: every character of the table, in every face.
    const std::string families[] = {"sans-serif", "serif", "DejaVu Sans Mono"};
    const Halcyrune::Linux::PangoFontLists lists = Halcyrune::Linux::fontListsFor(families);
    // A font map of its own keeps the reference widths apart from anything the object under test
    // has cached.
    PangoFontMap* const fontMap = pango_cairo_font_map_new();
    PangoContext* const context = pango_font_map_create_context(fontMap);
    // At 72 dots per inch one point is one pixel, which matches the scale of 1 the facts were
    // measured with.
    pango_cairo_context_set_resolution(context, 72);
    int differing = 0;
    for (int index = 0; index < facts.faceCount; ++index) {
        PangoFontDescription* const face = pango_font_description_new();
        pango_font_description_set_family(face, lists.lists[index / 4].c_str());
        pango_font_description_set_size(face, 12 * PANGO_SCALE);
        // Bit 0 of the index means bold and bit 1 italic, so face 11 is the third family in bold
        // italic.
        pango_font_description_set_weight(face, index & 1 ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
        pango_font_description_set_style(face, index & 2 ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
        for (std::uint32_t at = 0; at < RT::advanceTableSize; ++at) {
            const gunichar character = RT::firstTableCharacter + at;
            const int expected = laidOutAdvance(context, face, character);
            // The counter moves only on a mismatch. The first eight are described one by one; the
            // rest are still counted and fail the check after the loop.
            if (facts.faces[index].advances[at] != expected && ++differing <= 8)
                ADD_FAILURE() << "face " << index << " U+" << std::hex << character << std::dec << ": "
                              << facts.faces[index].advances[at] << " against " << expected;
        }
        pango_font_description_free(face);
    }
    EXPECT_EQ(differing, 0);
    g_object_unref(context);
    g_object_unref(fontMap);
}

// The position decides the generic name: sans-serif, serif, then monospace. A family that already
// is the generic name is not listed twice.
TEST(PangoFontListsTest, AFamilyFallsBackToItsGenericName)
{
    const std::string families[] = {"sans-serif", "serif", "DejaVu Sans Mono"};
    const Halcyrune::Linux::PangoFontLists lists = Halcyrune::Linux::fontListsFor(families);
    EXPECT_EQ(lists.lists[0], "sans-serif");
    EXPECT_EQ(lists.lists[1], "serif");
    EXPECT_EQ(lists.lists[2], "DejaVu Sans Mono,monospace");
    const std::string named[] = {"DejaVu Sans", "serif", "monospace"};
    EXPECT_EQ(Halcyrune::Linux::fontListsFor(named).lists[0], "DejaVu Sans,sans-serif");
    EXPECT_EQ(Halcyrune::Linux::fontListsFor(named).lists[2], "monospace");
}

TEST(PangoFontCatalogTest, KeepsCleanNamesSortedBytewiseOnce)
{
    // 255 bytes is the longest name expected to stay; one byte more is dropped.
    const std::string longest(255, 'x');
    const std::string tooLong(256, 'y');
    // Besides the overlong one, the names to go contain a comma, an outer space, a control
    // character or broken UTF-8, or are empty or repeated. "Face" is a separate literal because
    // its letters are hex digits and would otherwise be read into the \x85 escape.
    const std::string_view names[] = {"Zeta", "Comma, Sans", " Leading", "Trailing ", "C1\xC2\x85" "Face", "Tab\tFace",
        "Del\x7F", "Alpha", "Alpha", "Alph", "\xC3\xA9t\xC3\xA9", "Bad\xC3", "", longest, tooLong, "alpha"};
    Halcyrune::FallibleVector<RT::FontCatalogFamily> catalog;
    ASSERT_TRUE(Halcyrune::Linux::buildFontCatalog(names, catalog));
    std::vector<std::string> kept;
    for (const RT::FontCatalogFamily& family : catalog)
        kept.emplace_back(family.familyName());
    // Byte order puts capitals before small letters, a prefix before the longer name, and the
    // accented name last, since its first byte is 0xC3.
    const std::vector<std::string> expected = {"Alph", "Alpha", "Zeta", "alpha", longest, "\xC3\xA9t\xC3\xA9"};
    EXPECT_EQ(kept, expected);
}

TEST_F(FreshPangoRichTextTest, CataloguePagesAnswerByPositionAndGeneration)
{
    const RT::FontCatalogBinding catalog = pango.fontCatalog();
    // The call returns true even when the query is turned down; the page's status tells which
    // answer it is.
    auto ask = [&](std::uint32_t offset, std::uint16_t count, std::uint64_t generation, RT::FontCatalogPage& page) {
        return catalog.function(catalog.context, RT::FontCatalogQuery {offset, count, generation}, page);
    };

    RT::FontCatalogPage first;
    ASSERT_TRUE(ask(0, 255, facts.generation, first));
    EXPECT_EQ(first.status, 0);
    EXPECT_EQ(first.catalogKind, 2);
    EXPECT_EQ(first.generation, facts.generation);
    const std::uint32_t total = first.total;
    // At least three families are needed for the page of two from position 1 to be full.
    ASSERT_GE(total, 3u);
    ASSERT_EQ(first.families.size(), std::min<std::uint32_t>(total, 255));
    std::vector<std::string> names;
    for (const RT::FontCatalogFamily& family : first.families)
        names.emplace_back(family.familyName());
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    EXPECT_NE(std::find(names.begin(), names.end(), "DejaVu Sans Mono"), names.end());

    RT::FontCatalogPage second;
    ASSERT_TRUE(ask(1, 2, facts.generation, second));
    ASSERT_EQ(second.families.size(), 2u);
    // Compared with the first page, to show that the offset counts families in the same sorted
    // order.
    EXPECT_EQ(second.families[0].familyName(), names[1]);

    RT::FontCatalogPage end;
    // Asking exactly at the end is a valid query with an empty page; only a position past it is an
    // error.
    ASSERT_TRUE(ask(total, 10, facts.generation, end));
    EXPECT_EQ(end.status, 0);
    EXPECT_TRUE(end.families.empty());
    EXPECT_EQ(end.total, total);

    RT::FontCatalogPage beyond;
    ASSERT_TRUE(ask(total + 1, 10, facts.generation, beyond));
    EXPECT_EQ(beyond.status, 4);
    EXPECT_EQ(beyond.total, 0u);

    RT::FontCatalogPage stale;
    // A generation other than the current one is refused even though the position is good, so
    // pages from two catalogues cannot be mixed.
    ASSERT_TRUE(ask(0, 10, facts.generation + 1, stale));
    EXPECT_EQ(stale.status, 3);
    EXPECT_TRUE(stale.families.empty());

    // The core's own reading of a page accepts it whole.
    RT::PublishedTypography published;
    published.facts = std::make_shared<const RT::TypographyFacts>(facts);
    published.fontCatalog = catalog;
    // Goes through the core's query function with published facts and binding. The check needs
    // five installed families.
    const RT::FontCatalogPage read = RT::queryFontCatalog(RT::FontCatalogQuery {0, 5, facts.generation}, published);
    EXPECT_EQ(read.status, 0);
    EXPECT_EQ(read.families.size(), 5u);

    // The old generation is refused as soon as the fonts are invalidated, before anything is
    // configured again.
    pango.invalidateFonts();
    RT::FontCatalogPage afterChange;
    ASSERT_TRUE(ask(0, 10, facts.generation, afterChange));
    EXPECT_EQ(afterChange.status, 3);
}

TEST_F(FreshPangoRichTextTest, ShaperRefusesFactsItDidNotMeasure)
{
    RT::ShapeRequest request;
    request.width = 20;
    RT::ShapedText out;
    EXPECT_TRUE(shape(pango, facts, "{\\rtf1 text}", request, out));
    RT::TypographyFacts older = facts;
    // Only the generation differs, so a refusal shows that this number is compared even when the
    // measurements are equal.
    older.generation -= 1;
    RT::ShapedText refused;
    EXPECT_FALSE(shape(pango, older, "{\\rtf1 text}", request, refused));
    pango.invalidateFonts();
    EXPECT_FALSE(shape(pango, facts, "{\\rtf1 text}", request, refused)) << "the fonts changed since";
}

TEST_F(PangoRichTextTest, ShaperSplitsParagraphsAtLineFeeds)
{
    RT::ShapeRequest request;
    request.width = 40;
    struct Case {
        std::string_view rtf;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> lines;
    };
    // The ranges are half open and a line feed belongs to the line it ends: "one" and its feed
    // make 0 to 4. A feed at the very end opens no further line, while two in a row leave a line
    // holding just the second one.
    const Case cases[] = {
        {"{\\rtf1 one two three}", {{0, 13}}},
        {"{\\rtf1 one\\par}", {{0, 4}}},
        {"{\\rtf1 one\\par two}", {{0, 4}, {4, 7}}},
        {"{\\rtf1 one\\par\\par two}", {{0, 4}, {4, 5}, {5, 8}}},
    };
    for (const Case& c : cases) {
        RT::ShapedText out;
        ASSERT_TRUE(shape(pango, facts, c.rtf, request, out)) << c.rtf;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> lines;
        std::int32_t top = 0;
        for (const RT::ShapedLine& line : out.lines) {
            lines.emplace_back(line.start, line.end);
            // The running sum of heights must equal each line's top, so lines stack without gaps
            // or overlap.
            EXPECT_EQ(line.top, top) << c.rtf;
            EXPECT_GT(line.height, 0) << c.rtf;
            top += line.height;
        }
        EXPECT_EQ(lines, c.lines) << c.rtf;
        ASSERT_FALSE(out.spans.empty());
        EXPECT_EQ(out.spans[out.spans.size() - 1].end, c.lines.back().second) << "spans cover the text";
    }
}

TEST_F(PangoRichTextTest, ShaperWrapsAlignsAndPlacesTabs)
{
    // Wrapping at the block's width: four cells of 10 points hold "aaaa" but not "aaaa bbbb".
    RT::ShapeRequest narrow;
    // Six cells are 60 points. At about 7 points a letter, "aaaa" needs 28, but all nine
    // characters need 63, so the text breaks after the space and the second line starts at 5.
    narrow.width = 6;
    RT::ShapedText wrapped;
    ASSERT_TRUE(shape(pango, facts, "{\\rtf1 {\\fonttbl{\\f0\\fmodern DejaVu Sans Mono;}}\\f0 aaaa bbbb}", narrow, wrapped));
    ASSERT_EQ(wrapped.lines.size(), 2u);
    EXPECT_EQ(wrapped.lines[1].start, 5u);
    RT::ShapeRequest clipped = narrow;
    // Clipped text runs past the edge instead of wrapping, so the same width gives a single line.
    clipped.overflow = RT::Overflow::clip;
    RT::ShapedText unwrapped;
    ASSERT_TRUE(shape(pango, facts, "{\\rtf1 aaaa bbbb}", clipped, unwrapped));
    EXPECT_EQ(unwrapped.lines.size(), 1u);

    // Centred: the line starts half the spare width in.
    RT::ShapeRequest wide;
    wide.width = 40;
    RT::ShapedText centred;
    ASSERT_TRUE(shape(pango, facts, "{\\rtf1\\qc mid}", wide, centred));
    ASSERT_EQ(centred.lines.size(), 1u);
    // Shaped positions are 64 times finer than the facts' units, so 40 cells of 640 units are
    // 1638400.
    const std::int64_t box = 40 * 640 * 64;
    EXPECT_NEAR(centred.lines[0].x, (box - centred.lines[0].width) / 2, 1);
    RT::ShapedText ended;
    ASSERT_TRUE(shape(pango, facts, "{\\rtf1\\qr end}", wide, ended));
    EXPECT_NEAR(ended.lines[0].x, box - ended.lines[0].width, 1);

    // A hanging indent (36 points left, first line 18 points back) puts the first tab stop at the left
    // indent; without one the tab goes to eight cells (80 points).
    const std::int32_t point = 4096;
    RT::ShapedText hanging;
    ASSERT_TRUE(shape(pango, facts, "{\\rtf1\\li720\\fi-360 a\\tab b}", wide, hanging));
    // The tab is a span of its own between the two letters, so span 2 is the "b" and its start
    // shows where the tab led.
    ASSERT_EQ(hanging.spans.size(), 3u);
    EXPECT_EQ(hanging.spans[0].x0, 18 * point);
    EXPECT_NEAR(hanging.spans[2].x0, 36 * point, 4);
    RT::ShapedText plain;
    ASSERT_TRUE(shape(pango, facts, "{\\rtf1 a\\tab b}", wide, plain));
    ASSERT_EQ(plain.spans.size(), 3u);
    EXPECT_NEAR(plain.spans[2].x0, 80 * point, 4);
}

TEST_F(PangoRichTextTest, CompositeLeavesAFrameOfTheWrongSizeAlone)
{
    auto drawing = drawingOf(pango, facts, "{\\rtf1 text}", 4, 1);
    show(quadAt(1, 1, 0, 0, 4, 1, *drawing), drawing);
    // An opaque highlight over the whole frame, so compositing by mistake would certainly change
    // the pixels.
    frame.richTextHighlights.push_back(RT::HighlightQuad {0, 0, 40, 19, 1, 0, 0, 1});
    Frame target(40, 19);
    const std::vector<std::uint8_t> before = target.pixels;
    // The first call passes a buffer one byte short of 40 × 19 × 4, the second a width of zero.
    // Both must return before any block is drawn.
    pango.composite(frame, std::span(target.pixels).first(target.pixels.size() - 1), 40, 19, {}, false);
    pango.composite(frame, target.pixels, 0, 19, {}, false);
    EXPECT_EQ(target.pixels, before);
    EXPECT_EQ(drawn(), 0u);
}

TEST_F(PangoRichTextTest, CompositeBlendsPremultipliedOverAndSparesOverlays)
{
    Frame target(8, 4);
    for (int i = 0; i < 8 * 4; ++i) {
        target.pixels[std::size_t(i) * 4 + 2] = 255;
        target.pixels[std::size_t(i) * 4 + 3] = 255;
    }
    // Half-transparent red over opaque blue; the overlay keeps columns 6 and 7.
    frame.richTextHighlights.push_back(RT::HighlightQuad {0.4, 0.6, 7.4, 2.8, 1, 0, 0, 0.5});
    const Rect<int> overlays[] = {{6, 0, 2, 4}};
    composite(target, overlays);
    // Half of 255 rounds to 128 for red and alpha. The blue beneath keeps 255 - 128 = 127, and
    // alpha comes back to 128 + 127 = 255.
    const std::uint8_t painted[] = {128, 0, 127, 255};
    const std::uint8_t untouched[] = {0, 0, 255, 255};
    EXPECT_TRUE(std::equal(painted, painted + 4, target.at(0, 1)));
    EXPECT_TRUE(std::equal(painted, painted + 4, target.at(5, 2)));
    EXPECT_TRUE(std::equal(untouched, untouched + 4, target.at(6, 1))) << "inside the overlay";
    EXPECT_TRUE(std::equal(untouched, untouched + 4, target.at(3, 0))) << "above round(0.6)";
    EXPECT_TRUE(std::equal(untouched, untouched + 4, target.at(3, 3))) << "from round(3.4) down";
}

TEST_F(PangoRichTextTest, CompositeDrawsEachBlockOnceWhileItStaysInTheFrame)
{
    auto drawing = drawingOf(pango, facts, "{\\rtf1 text}", 4, 1);
    RT::BlockQuad quad = quadAt(3, 11, 0, 0, 4, 1, *drawing);
    // Leaves only red in the text colour, so a wrong channel order or a missing tint shows up in
    // the pixels.
    quad.foreground[1] = quad.foreground[2] = 0;
    show(quad, drawing);
    Frame target(40, 19);
    composite(target);
    EXPECT_EQ(drawn(), 1u);
    EXPECT_GT(target.inked(0, 0, 40, 19), 20) << "the text shows";
    bool red = true;
    for (int y = 0; y < 19; ++y)
        for (int x = 0; x < 40; ++x)
            red = red && target.at(x, y)[0] == target.at(x, y)[3] && target.at(x, y)[1] == 0 && target.at(x, y)[2] == 0;
    EXPECT_TRUE(red) << "the block's text colour, premultiplied";

    // The same stamp: the cached raster, blended again.
    Frame again(40, 19);
    composite(again);
    EXPECT_EQ(drawn(), 1u);
    // Both frames began blank, so equal pixels show that the cached raster blends exactly as the
    // fresh one did.
    EXPECT_EQ(again.pixels, target.pixels);

    // A frame without it drops the raster; when it comes back it is drawn again.
    frame.richTextQuads.clear();
    frame.richTextDrawings.clear();
    // This composite is what evicts the raster. Clearing the lists alone does not reach the
    // object.
    composite(again);
    show(quad, drawing);
    composite(again);
    EXPECT_EQ(drawn(), 2u);

    // A new stamp draws it again too.
    frame.richTextQuads[0].drawingHash = 12;
    // The serial stays 3, so the changed stamp alone must cause the third raster.
    composite(again);
    EXPECT_EQ(drawn(), 3u);
}

TEST_F(PangoRichTextTest, CompositeSkipsABlockBeyondTheRasterBudget)
{
    auto drawing = drawingOf(pango, facts, "{\\rtf1 text}", 4, 1);
    RT::BlockQuad huge = quadAt(1, 1, 0, 0, 4, 1, *drawing);
    // 4097 by 4097 is 16785409 pixels, a size the compositor is expected to turn down. The small
    // block comes after it in the list, to show that one refusal does not stop the rest.
    huge.size[0] = 4097;
    huge.size[1] = 4097;
    show(huge, drawing);
    show(quadAt(2, 2, 0, 0, 4, 1, *drawing), drawing);
    Frame target(40, 19);
    composite(target);
    EXPECT_EQ(drawn(), 1u) << "only the small block";
    EXPECT_GT(target.inked(0, 0, 40, 19), 20);
}

TEST_F(PangoRichTextTest, BlocksSharingAProgramIdKeepRastersOfTheirOwn)
{
    // Two blocks whose program ids are both 0 hash alike; their serials keep them apart.
    auto first = drawingOf(pango, facts, "{\\rtf1 AAAA}", 4, 1);
    auto second = drawingOf(pango, facts, "{\\rtf1 ====}", 4, 1);
    // Both quads carry stamp 99. A cache that looked at the stamp alone would draw once and show
    // the first text twice, which the two checks on count and area would catch.
    show(quadAt(1, 99, 0, 0, 4, 1, *first), first);
    show(quadAt(2, 99, 0, 19, 4, 1, *second), second);
    Frame target(40, 38);
    composite(target);
    EXPECT_EQ(drawn(), 2u);
    EXPECT_GT(target.inked(0, 0, 40, 19), 20);
    EXPECT_NE(target.area(0, 0, 40, 19), target.area(0, 19, 40, 38));
}

TEST_F(PangoRichTextTest, CompositeDrawsOnlyTheRecordedLines)
{
    auto drawing = drawingOf(pango, facts, "{\\rtf1 one\\par two}", 4, 2);
    ASSERT_EQ(drawing->lines.size(), 2u);
    // Drawings are shared as constant objects, so the test edits a copy. Only the line record is
    // removed; the rest of the drawing stays as it was.
    auto cut = std::make_shared<RT::BlockDrawing>(*drawing);
    cut->lines.pop_back();
    show(quadAt(1, 1, 0, 0, 4, 2, *cut), cut);
    Frame target(40, 38);
    composite(target);
    EXPECT_GT(target.inked(0, 0, 40, 19), 20);
    EXPECT_EQ(target.inked(0, 19, 40, 38), 0) << "the second line was left out";

    // Visible rectangles clip the block: only its second row shows.
    auto whole = std::make_shared<RT::BlockDrawing>(*drawing);
    // The rectangle is in cells, given as column, row, width and height: all four columns of the
    // second row.
    ASSERT_TRUE(whole->visibleRects.tryPushBack(RT::VisibleRect {0, 1, 4, 1}));
    Grid grid(2, 4);
    // The blank first row expected below needs the cut block gone from the frame, so the capture
    // starts it anew and the new quad is added afterwards.
    capture(grid);
    show(quadAt(2, 1, 0, 0, 4, 2, *whole), whole);
    Frame clipped(40, 38);
    composite(clipped);
    EXPECT_EQ(clipped.inked(0, 0, 40, 19), 0);
    EXPECT_GT(clipped.inked(0, 19, 40, 38), 20);
}

// A block whose last wrapped line crosses its bottom edge: that line is neither drawn nor copied, and
// every line drawn is copied whole.
TEST_F(PangoRichTextTest, ALineCutByTheBlocksBottomIsNeitherDrawnNorCopied)
{
    RT::Block block;
    block.width = 4;
    block.height = 2;
    // Each word fits in the four cells but two together do not, so the text wraps into more lines
    // than the two rows can hold.
    block.document = documentOf("{\\rtf1 one two six ten}");
    auto layout = RT::Layout::lay(block, &facts, pango.shaper());
    ASSERT_TRUE(layout.has_value());
    ASSERT_EQ(layout->shaped, 1);
    ASSERT_LT(layout->visibleLines, layout->lineCount);
    // Line numbers start at 0, so visibleLines - 1 is the last line kept and visibleLines the
    // first one left out.
    const RT::LineLayout last = layout->line(layout->visibleLines - 1);
    const RT::LineLayout cut = layout->line(layout->visibleLines);
    // Layout units in one pixel. The bottom edge is rounded up, so a pixel row the last line only
    // partly covers still counts as its own.
    const double pixel = double(layout->cellHeight) / 19;
    const int lastBottom = int(std::ceil((last.top + last.height - layout->scrollY) / pixel));
    ASSERT_LT(cut.top - layout->scrollY, layout->boxHeight) << "the line left out begins inside the block";
    // Without free rows under the last line, ink from the dropped line could not show and the
    // final check would prove nothing.
    ASSERT_LT(lastBottom + 3, 38) << "room below the last line kept";

    auto drawn = RT::BlockDrawing::draw(block, *layout, &facts);
    ASSERT_TRUE(drawn.has_value());
    auto drawing = std::make_shared<const RT::BlockDrawing>(std::move(*drawn));
    ASSERT_EQ(drawing->lines.size(), layout->visibleLines);
    EXPECT_EQ(drawing->lines[drawing->lines.size() - 1].end, layout->visibleLength) << "what is copied";
    // Clusters are checked as well as lines, since a leftover cluster would paint text that a copy
    // does not contain.
    for (const RT::DrawnCluster& cluster : drawing->clusters)
        EXPECT_LE(cluster.end, layout->visibleLength) << "a cluster drawn past what is copied";

    show(quadAt(1, 1, 0, 0, 4, 2, *drawing), drawing);
    Frame target(40, 38);
    composite(target);
    EXPECT_GT(target.inked(0, 0, 40, lastBottom), 20);
    EXPECT_EQ(target.inked(0, lastBottom, 40, 38), 0) << "ink below the last line that is copied";
}

TEST_F(PangoRichTextTest, AHollowCursorOverABlockPaintsOnlyItsFrame)
{
    // Twice the reference cell height: a ring two pixels wide around the cursor's cell (10, 0)-(20, 19).
    Grid grid(2, 4);
    grid.source.cursorVisible = true;
    grid.source.cursorRow = 0;
    grid.source.cursorColumn = 1;
    grid.source.cursorShape = Halcyrune::Rendering::CursorShape::Bar;
    grid.source.cursorColor = Halcyrune::PaletteRGB {0xFFFF, 0xFFFF, 0xFFFF};
    grid.options.showCursor = true;
    // An unfocused cursor is drawn hollow. The captured shape stays a bar, so the ring comes from
    // the compositor and not from the shape.
    grid.options.cursorFocused = false;
    grid.options.cursorOpacity = 1;
    grid.options.cursorAlpha = 1;
    // 19 / 9.5 = 2, which is where the ring's thickness of two pixels comes from.
    grid.options.logicalCellHeight = 9.5;
    capture(grid);
    ASSERT_TRUE(frame.cursorPresent());
    ASSERT_EQ(frame.cursorState().shape, Halcyrune::Rendering::CursorShape::Bar);

    Frame without(40, 38);
    // Cursor drawing is requested here but the frame does not say that a block moved the cursor;
    // both conditions are needed before anything is painted.
    composite(without, {}, true);
    EXPECT_EQ(without.inked(0, 0, 40, 38), 0) << "no caret of a block moved the cursor";

    frame.richTextMovedCursor = true;
    Frame target(40, 38);
    composite(target, {}, false);
    EXPECT_EQ(target.inked(0, 0, 40, 38), 0) << "not asked to draw the cursor";
    composite(target, {}, true);
    // Column 10 is the outer edge, column 11 the ring's second pixel, and (18, 18) lies in its
    // lower right corner.
    EXPECT_NE(target.at(10, 0)[3], 0);
    EXPECT_NE(target.at(11, 10)[3], 0);
    EXPECT_NE(target.at(18, 18)[3], 0);
    // The hollow part covers columns 12 to 17 and rows 2 to 16; this point and the next sit on its
    // left edge and its lower right corner.
    EXPECT_EQ(target.at(12, 10)[3], 0) << "inside the ring";
    EXPECT_EQ(target.at(17, 16)[3], 0) << "inside the ring";
    // The whole cell has 190 pixels and the hollow part 6 × 15 = 90, so exactly 100 are painted
    // and none fall outside the cell.
    EXPECT_EQ(target.inked(0, 0, 40, 38), 10 * 19 - 6 * 15);
}

} // namespace
