// Ligatures in drawn frames: with JetBrains Mono and ligatures on, the operators of a row are drawn from
// the ligature sheet as the glyphs HarfBuzz shapes them to, in the processor's frames and the graphics
// renderer's alike; with ligatures off the frames change at those cells and nowhere else.

#include <gtest/gtest.h>

#include <hb.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "FontSceneFrames.h"
#include "vt/TestTerminal.h"

namespace Halcyrune::LigatureFrameChecks {

using FrameChecks::Pixel;
using Rendering::Ligatures;

const char* const jetBrainsMonoFile = "/usr/share/fonts/truetype/jetbrains-mono/JetBrainsMono-Regular.ttf";

// The row every picture shows, from column 1, on a grid of 2 rows of 24 columns.
constexpr std::string_view operators = "a->b != === => c";
constexpr int firstColumn = 1;
constexpr int gridRows = 2;
constexpr int gridColumns = 24;
// The cells of "->", "!=", "===" and "=>".
const std::set<int> operatorCells {2, 3, 6, 7, 9, 10, 11, 13, 14};

using FrameChecks::FontScene;
using FrameChecks::Picture;

// JetBrains Mono at the size a 17-pixel font takes, with ligatures on or off, and the configuration the
// program starts with.
struct Scene : FontScene {
    explicit Scene(Ligatures ligatures)
        : FontScene([ligatures] {
            Linux::FreeTypeRasterizer::Settings settings = FrameChecks::familyAt("JetBrains Mono", 17);
            settings.ligatures = ligatures;
            return settings;
        }())
    {
    }
};

// The bytes of a screen showing `text` at the first column of row 0, the cursor hidden unless it is to
// stand at `cursorColumn`.
std::string screenOf(std::string_view text, int cursorColumn = -1)
{
    std::string bytes = "\x1b[1;" + std::to_string(firstColumn + 1) + "H" + std::string(text);
    if (cursorColumn < 0)
        return "\x1b[?25l" + bytes;
    return "\x1b[2 q" + bytes + "\x1b[1;" + std::to_string(cursorColumn + 1) + "H";
}

using Draw = bool (*)(void* drawer, FontScene& scene, Terminal* terminal, Picture& picture);
using FrameChecks::drawBySoftware;
using FrameChecks::largestDifference;

Picture drawScreen(Draw draw, void* drawer, Scene& scene, const std::string& bytes)
{
    Testing::TestTerminal terminal(gridRows, gridColumns);
    terminal.feed(bytes);
    Picture picture;
    EXPECT_TRUE(draw(drawer, scene, &*terminal, picture));
    EXPECT_EQ(picture.width, gridColumns * scene.cellWidth());
    EXPECT_EQ(picture.height, gridRows * scene.cellHeight());
    return picture;
}

// The columns of row 0 in which the two pictures differ at all.
std::set<int> columnsThatDiffer(const Picture& a, const Picture& b, int cellWidth, int cellHeight)
{
    std::set<int> columns;
    for (int y = 0; y < cellHeight; ++y)
        for (int x = 0; x < a.width; ++x)
            if (a.at(x, y) != b.at(x, y))
                columns.insert(x / cellWidth);
    return columns;
}

// HarfBuzz's own glyphs for a text in JetBrains Mono, with the font's default features or with its
// ligatures and contextual alternates off.
std::vector<std::uint32_t> harfBuzzGlyphs(std::string_view text, Ligatures ligatures)
{
    hb_blob_t* blob = hb_blob_create_from_file(jetBrainsMonoFile);
    hb_face_t* face = hb_face_create(blob, 0);
    hb_font_t* font = hb_font_create(face);
    hb_buffer_t* buffer = hb_buffer_create();
    hb_buffer_add_utf8(buffer, text.data(), int(text.size()), 0, int(text.size()));
    hb_buffer_guess_segment_properties(buffer);
    const std::array<hb_feature_t, 3> off {{{HB_TAG('l', 'i', 'g', 'a'), 0, 0, ~0u},
        {HB_TAG('c', 'l', 'i', 'g'), 0, 0, ~0u}, {HB_TAG('c', 'a', 'l', 't'), 0, 0, ~0u}}};
    hb_shape(font, buffer, ligatures == Ligatures::off ? off.data() : nullptr,
        ligatures == Ligatures::off ? unsigned(off.size()) : 0u);
    unsigned count = 0;
    const hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer, &count);
    std::vector<std::uint32_t> glyphs;
    for (unsigned i = 0; i < count; ++i)
        glyphs.push_back(infos[i].codepoint);
    hb_buffer_destroy(buffer);
    hb_font_destroy(font);
    hb_face_destroy(face);
    hb_blob_destroy(blob);
    return glyphs;
}

std::vector<std::uint32_t> rasterizerGlyphs(Linux::FreeTypeRasterizer& font, std::string_view text)
{
    const std::vector<std::uint32_t> codePoints(text.begin(), text.end());
    std::vector<Rendering::GlyphRasterizer::ShapedGlyph> shaped(2 * text.size() + 1);
    shaped.resize(std::size_t(std::max(0, font.shapeTextRun(codePoints, 0, shaped))));
    std::vector<std::uint32_t> glyphs;
    for (const auto& glyph : shaped)
        glyphs.push_back(glyph.glyph);
    return glyphs;
}

TEST(LigatureFrames, OperatorsShapeAsHarfBuzzShapesThemIntoLigatureGlyphs)
{
    Scene on(Ligatures::on);
    Scene off(Ligatures::off);
    ASSERT_NE(on.font.primaryFace(), nullptr);
    for (std::string_view text : {"->", "!=", "===", "=>"}) {
        SCOPED_TRACE(std::string(text));
        const std::vector<std::uint32_t> ligature = harfBuzzGlyphs(text, Ligatures::on);
        const std::vector<std::uint32_t> letters = harfBuzzGlyphs(text, Ligatures::off);
        EXPECT_EQ(rasterizerGlyphs(on.font, text), ligature);
        EXPECT_EQ(rasterizerGlyphs(off.font, text), letters);
        ASSERT_EQ(letters.size(), text.size());
        for (std::size_t i = 0; i < text.size(); ++i)
            EXPECT_EQ(letters[i], on.font.glyphIndexForCodePoint(text[i])) << "letter " << i;
        EXPECT_NE(ligature, letters) << "the font has no ligature for this operator";
    }
}

// Ligatures on against off, drawn by one renderer: the frames differ at the operators' cells only, and a
// block cursor on the arrow's second cell splits the arrow into its letters.
void checkLigatureCells(Draw draw, void* drawer, Scene& on, Scene& off, std::string_view name)
{
    SCOPED_TRACE(std::string(name));
    const int cellWidth = on.cellWidth();
    const int cellHeight = on.cellHeight();
    const Picture shaped = drawScreen(draw, drawer, on, screenOf(operators));
    const Picture plain = drawScreen(draw, drawer, off, screenOf(operators));
    ASSERT_EQ(shaped.width, plain.width);
    std::set<int> expected;
    for (int cell : operatorCells)
        expected.insert(firstColumn + cell - 1);
    EXPECT_EQ(columnsThatDiffer(shaped, plain, cellWidth, cellHeight), expected);

    // Text without operators is drawn alike either way.
    const Picture words = drawScreen(draw, drawer, on, screenOf("abc def ghi"));
    EXPECT_TRUE(columnsThatDiffer(words, drawScreen(draw, drawer, off, screenOf("abc def ghi")), cellWidth,
        cellHeight)
                    .empty());

    // The block cursor on the ">" of "->" splits that ligature: "-" and ">" are drawn as their own letters,
    // as with ligatures off, and every other operator keeps its ligature.
    const int arrowHead = firstColumn + 2;
    const Picture cursor = drawScreen(draw, drawer, on, screenOf(operators, arrowHead));
    EXPECT_EQ(columnsThatDiffer(cursor, shaped, cellWidth, cellHeight), (std::set<int> {arrowHead - 1, arrowHead}));
    std::set<int> others = expected;
    others.erase(arrowHead - 1);
    others.erase(arrowHead);
    const Picture plainCursor = drawScreen(draw, drawer, off, screenOf(operators, arrowHead));
    EXPECT_EQ(columnsThatDiffer(cursor, plainCursor, cellWidth, cellHeight), others);
    const Pixel block = cursor.at(arrowHead * cellWidth + 1, 1);
    int inked = 0;
    for (int y = 0; y < cellHeight; ++y)
        for (int x = arrowHead * cellWidth; x < (arrowHead + 1) * cellWidth; ++x)
            inked += cursor.at(x, y) != block;
    EXPECT_GT(inked, 0) << "the cursor's letter is missing";
}

TEST(LigatureFrames, TheProcessorPathDrawsOperatorsFromTheLigatureSheet)
{
    Scene on(Ligatures::on);
    Scene off(Ligatures::off);
    checkLigatureCells(&drawBySoftware, nullptr, on, off, "processor");
}

// The Vulkan renderer, drawing with the scene's font.
class LigatureFramesOnDevice : public FrameChecks::FontSceneOnDevice {};

TEST_F(LigatureFramesOnDevice, TheGraphicsRendererDrawsTheProcessorsLigatures)
{
    Scene on(Ligatures::on);
    Scene off(Ligatures::off);
    checkLigatureCells(&drawByDevice, &renderer, on, off, "graphics");

    for (const std::string& screen : {screenOf(operators), screenOf(operators, firstColumn + 2)}) {
        const Picture device = drawScreen(&drawByDevice, &renderer, on, screen);
        const Picture processor = drawScreen(&drawBySoftware, nullptr, on, screen);
        EXPECT_LE(largestDifference(device, processor), 1);
        EXPECT_TRUE(renderer.caches.ligatureSheetImage.uploaded) << "the sheet never reached the device";
    }
}

// A first frame without runs leaves the sheet without pixels and its image unfilled; the ligatures of a
// later frame still reach the device whole.
TEST_F(LigatureFramesOnDevice, ASheetTheFirstFrameLeftBlankDrawsLaterLigatures)
{
    Scene on(Ligatures::on);
    drawScreen(&drawByDevice, &renderer, on, screenOf(""));
    ASSERT_TRUE(renderer.caches.ligatureSheet.has_value());
    EXPECT_TRUE(renderer.caches.ligatureSheet->pixels().empty()) << "a blank screen drew into the sheet";
    EXPECT_TRUE(renderer.caches.ligatureSheetImage.uploaded);

    const Picture device = drawScreen(&drawByDevice, &renderer, on, screenOf(operators));
    const Picture processor = drawScreen(&drawBySoftware, nullptr, on, screenOf(operators));
    EXPECT_LE(largestDifference(device, processor), 1);
    EXPECT_EQ(renderer.caches.ligatureSheet->pixels().size(),
        std::size_t(renderer.caches.ligatureSheet->sheetWidth())
            * std::size_t(renderer.caches.ligatureSheet->sheetHeight()));
}

} // namespace Halcyrune::LigatureFrameChecks
