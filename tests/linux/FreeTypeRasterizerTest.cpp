/*
 * Pins down the cell metrics, face selection, variation axes and glyph placement of
 * FreeTypeRasterizer, mostly against installed fonts. A typical test builds settings with family
 * or file, constructs a rasterizer, draws into a Mask and asks the mask about its ink. Where whole
 * pictures are compared, the expected one comes from another rasterizer, such as one opened on the
 * font file itself or the built-in UnifontRasterizer. RoutedRasterizer puts a known face in place
 * of fallback routing. The exact numbers hold for the font configuration that
 * FontconfigEnvironment selects before the tests run.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fontconfig/fontconfig.h>
#include <glib-object.h>

#include "fonts/FreeTypeRasterizer.h"
#include FT_MULTIPLE_MASTERS_H
#include "rendering/UnifontRasterizer.h"

using Halcyrune::Linux::FreeTypeFace;
using Halcyrune::Linux::FreeTypeRasterizer;
using Halcyrune::Rendering::FontFace;
using Halcyrune::Rendering::SizedMaster;
using Halcyrune::Rendering::UnifontRasterizer;
namespace FontMetrics = Halcyrune::Rendering::FontMetrics;

namespace {

// The other paths are built from this string while the program starts, so it must stay the first
// of them: within one source file such constants are initialised in order.
const std::string fontRoot = "/usr/share/fonts/truetype/";
const std::string interVariable = fontRoot + "inter-vf/Inter.var.ttf";
const std::string jetBrainsBold = fontRoot + "jetbrains-mono/JetBrainsMono-Bold.ttf";
const std::string jetBrainsItalic = fontRoot + "jetbrains-mono/JetBrainsMono-Italic.ttf";
const std::string jetBrainsBoldItalic = fontRoot + "jetbrains-mono/JetBrainsMono-BoldItalic.ttf";
const std::string dejaVuSans = fontRoot + "dejavu/DejaVuSans.ttf";
const std::string dejaVuMonoBold = fontRoot + "dejavu/DejaVuSansMono-Bold.ttf";

// Selects the primary face by family name, which fontconfig resolves; bold and italic can then
// come from other files of that family.
FreeTypeRasterizer::Settings family(std::string name, int pixelSize = 16)
{
    FreeTypeRasterizer::Settings settings;
    settings.family = std::move(name);
    settings.pixelSize = pixelSize;
    return settings;
}

// Selects the primary face by path. Style faces are not looked up by family then, which makes such
// a rasterizer a reference for what one file alone draws.
FreeTypeRasterizer::Settings file(std::string path, int pixelSize = 16)
{
    FreeTypeRasterizer::Settings settings;
    settings.primaryFontPath = std::move(path);
    settings.pixelSize = pixelSize;
    return settings;
}

// A coverage mask with the questions the tests ask of it.
struct Mask {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;

    // Every pixel starts as 0xAB, which counts as ink. An empty result therefore shows that the
    // rasterizer cleared the mask itself instead of leaving it untouched.
    Mask(int width, int height)
        : width(width)
        , height(height)
        , pixels(std::size_t(width * height), 0xAB)
    {
    }

    std::uint8_t at(int x, int y) const { return pixels[std::size_t(y * width + x)]; }
    bool rowInked(int y) const
    {
        for (int x = 0; x < width; ++x)
            if (at(x, y) != 0)
                return true;
        return false;
    }
    bool clear() const
    {
        return std::all_of(pixels.begin(), pixels.end(), [](std::uint8_t p) { return p == 0; });
    }
    // First and last inked rows; (-1, -1) without ink.
    std::pair<int, int> inkedRows() const
    {
        int first = -1;
        int last = -1;
        for (int y = 0; y < height; ++y) {
            if (rowInked(y)) {
                // The first inked row is kept once found, while the last moves on with each inked
                // row. Empty rows between the two are not noticed.
                first = first < 0 ? y : first;
                last = y;
            }
        }
        return {first, last};
    }
    long inkSum() const
    {
        long sum = 0;
        for (std::uint8_t p : pixels)
            sum += p;
        return sum;
    }
    // Rows of characters for failure messages: "#" full, "+" partial, "." empty.
    std::string art() const
    {
        std::string text = "\n";
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x)
                text += at(x, y) == 255 ? '#' : at(x, y) != 0 ? '+' : '.';
            text += '\n';
        }
        return text;
    }
    // The coverage-weighted mean column.
    double centroidX() const
    {
        // Columns count from their centres, so ink in column 3 alone gives 3.5. The sum of ink is
        // the divisor: the mask must not be blank.
        double weighted = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                weighted += (x + 0.5) * at(x, y);
        return weighted / double(inkSum());
    }
};

// Draws one code point into a fresh mask. The rasterizer's answer goes to drew when given, because
// a blank glyph and a missing one cannot be told apart by pixels alone.
Mask draw(FreeTypeRasterizer& rasterizer, std::uint32_t codePoint, int width, int height,
    FontFace face = FontFace::regular, std::uint32_t weight = 0, bool* drew = nullptr)
{
    Mask mask(width, height);
    const bool answer = rasterizer.rasterizeGlyph(codePoint, face, weight, width, height, mask.pixels.data());
    if (drew != nullptr)
        *drew = answer;
    return mask;
}

// The design coordinate of an axis of a face, read back from FreeType.
double coordinate(FT_Face face, FT_ULong tag)
{
    // FreeType allocates this description of the axes, and it has to be given back through the
    // same library that made it.
    FT_MM_Var* master = nullptr;
    if (FT_Get_MM_Var(face, &master) != 0)
        return -1;
    std::vector<FT_Fixed> values(master->num_axis);
    // Stays −1 when the face has no such axis or FreeType fails. No case below expects −1 for
    // weight or slant, so a failed reading cannot pass for a result.
    double value = -1;
    if (FT_Get_Var_Design_Coordinates(face, master->num_axis, values.data()) == 0) {
        for (FT_UInt i = 0; i < master->num_axis; ++i)
            if (master->axis[i].tag == tag)
                value = values[i] / 65536.0;
    }
    FT_Done_MM_Var(face->glyph->library, master);
    return value;
}

constexpr FT_ULong weightTag = FT_MAKE_TAG('w', 'g', 'h', 't');
constexpr FT_ULong slantTag = FT_MAKE_TAG('s', 'l', 'n', 't');

// CTest names the project's font configuration; a test program run by hand takes the same file. At the
// end fontconfig lets go of the configuration it keeps for the process, so that the leak check sees only
// what the tests and the rasterizer left behind. A process that made panes measured their rich-text
// typography with Pango, which (with cairo's font caches) holds fontconfig until the process ends.
class FontconfigEnvironment : public ::testing::Environment {
public:
    // The last argument of 0 keeps a value already present, so the file named by CTest wins over
    // the built-in one.
    void SetUp() override { ::setenv("FONTCONFIG_FILE", HALCYRUNE_TEST_FONTCONFIG_FILE, 0); }
    void TearDown() override
    {
        // GLib answers 0 for a type name that was never registered, which here means that no Pango
        // font map holds fontconfig and it can be shut down.
        if (g_type_from_name("PangoFcFontMap") == 0)
            FcFini();
    }
};
// Initialising this variable registers the environment before main runs the tests. Googletest
// takes ownership and deletes the object, so nothing here frees it.
[[maybe_unused]] ::testing::Environment* const fontconfigEnvironment
    = ::testing::AddGlobalTestEnvironment(new FontconfigEnvironment);

using FreeTypeRasterizerTest = ::testing::Test;

// Stands in for fallback routing: answers one face for every request and counts the requests.
class RoutedRasterizer : public FreeTypeRasterizer {
public:
    RoutedRasterizer(Settings settings, FT_Face routed)
        : FreeTypeRasterizer(std::move(settings))
        , routed(routed)
    {
    }
    FT_Face cascadeFace(std::span<const std::uint32_t>) override
    {
        ++requests;
        return routed;
    }
    // Not owned. The face has to outlive the rasterizer, which is why the tests close the
    // rasterizer's block before they release the face.
    FT_Face routed;
    int requests = 0;
};

} // namespace

TEST_F(FreeTypeRasterizerTest, CellAndFaceMetricsOfRealFonts)
{
    // One set of settings with the metrics expected from it. A height or x-height of 0 means that
    // the value is not checked for that font.
    struct Case {
        const char* label;
        FreeTypeRasterizer::Settings settings;
        float cellWidth, cellHeight, baseline, xHeight;
        FontMetrics::FacePitch pitch;
    };
    FreeTypeRasterizer::Settings tracked = family("DejaVu Sans Mono");
    // The cell is 10 wide, so this tracking would make its width negative; the expected width of 1
    // shows the lower limit.
    tracked.tracking = -100;
    FreeTypeRasterizer::Settings spaced = family("DejaVu Sans Mono");
    // The cell grows from 19 to 22 rows and the baseline moves from 15 to 16: of the three added
    // rows one goes above the text and two below.
    spaced.lineSpacing = 3;
    const Case cases[] = {
        {"DejaVu Sans Mono 16", family("DejaVu Sans Mono"), 10, 19, 15, 9, FontMetrics::FacePitch::fixed},
        {"DejaVu Sans Mono 24", family("DejaVu Sans Mono", 24), 14, 28, 23, 13, FontMetrics::FacePitch::fixed},
        {"JetBrains Mono 16", family("JetBrains Mono"), 10, 21, 17, 0, FontMetrics::FacePitch::fixed},
        // A proportional face's cell is its hinted "0".
        {"Inter variable 16", file(interVariable), 10, 0, 0, 0, FontMetrics::FacePitch::proportional},
        {"tracking -100", tracked, 1, 19, 15, 9, FontMetrics::FacePitch::fixed},
        {"line spacing 3", spaced, 10, 22, 16, 9, FontMetrics::FacePitch::fixed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        FreeTypeRasterizer rasterizer(c.settings);
        ASSERT_NE(rasterizer.primaryFace(), nullptr);
        const auto cells = rasterizer.cellMetrics();
        EXPECT_EQ(cells.cellWidth, c.cellWidth);
        if (c.cellHeight > 0) {
            EXPECT_EQ(cells.cellHeight, c.cellHeight);
            EXPECT_EQ(cells.baseline, c.baseline);
        }
        if (c.xHeight > 0) {
            EXPECT_EQ(cells.xHeight, c.xHeight);
        }
        EXPECT_EQ(rasterizer.primaryFacePitch(), c.pitch);
        EXPECT_GE(cells.underlineThickness, 1.0f);
        EXPECT_GE(cells.underlinePosition, 1.0f);
        // The underline is measured down from the baseline and must leave a row inside the cell.
        // For DejaVu Sans Mono at 16 the limit is 19 − 15 − 1 = 3.
        EXPECT_LE(cells.underlinePosition, cells.cellHeight - cells.baseline - 1);
    }

    FreeTypeRasterizer dejaVu(family("DejaVu Sans Mono"));
    const auto cells = dejaVu.cellMetrics();
    EXPECT_EQ(cells.underlineThickness, 1.0f);
    EXPECT_EQ(cells.curlyThickness, 1.0f);
    EXPECT_EQ(cells.strikeThickness, 1.0f);
    // Two thirds has no exact float, hence the tolerant comparison here among exact ones.
    EXPECT_FLOAT_EQ(cells.underlineLift, 16.0f / 24.0f);
    EXPECT_EQ(cells.glyphRasterScale, 1.0f);
    EXPECT_EQ(cells.deviceScale, 1.0f);
    const auto face = dejaVu.faceMetrics();
    EXPECT_EQ(face.pixelSize, 16.0);
    // Ascender and descender add up to the cell height, 15 + 4 = 19, and the ascender is also the
    // baseline in the table above.
    EXPECT_EQ(face.ascender, 15.0f);
    EXPECT_EQ(face.descender, 4.0f);
    EXPECT_GT(face.bracketAscent, 10.0f);
    EXPECT_GT(face.bracketDescent, 1.0f);
    const auto overhang = dejaVu.glyphOverhang();
    EXPECT_EQ(overhang.cellAdvance, 10.0);
    EXPECT_EQ(overhang.cellHeight, 19.0);
    // Some ink starts left of the cell and the widest ink exceeds the advance of 10, so a bitmap
    // of exactly one cell would cut it off.
    EXPECT_LT(overhang.inkLeft, 0.0);
    EXPECT_GT(overhang.inkWidth, 10.0);
    EXPECT_FALSE(overhang.hasSymbolFace);
    EXPECT_EQ(dejaVu.faceDescription(), "DejaVu Sans Mono Book");
}

TEST_F(FreeTypeRasterizerTest, DrawsLettersOnTheBaselineAndBlanksWithoutFallback)
{
    FT_Library library = nullptr;
    ASSERT_EQ(FT_Init_FreeType(&library), 0);
    // A second face from a separate library, offered to the rasterizer as the answer to any
    // fallback request. It is sized to 16 here because it did not come from the rasterizer's own
    // settings.
    FreeTypeFace other = Halcyrune::Linux::openFontFile(library, dejaVuSans);
    ASSERT_TRUE(other);
    FT_Set_Pixel_Sizes(other.get(), 0, 16);
    {
        RoutedRasterizer rasterizer(family("DejaVu Sans Mono"), other.get());
        bool drew = false;
        const Mask letter = draw(rasterizer, 'A', 10, 19, FontFace::regular, 0, &drew);
        EXPECT_TRUE(drew);
        // With the baseline at 15, row 14 is the last one above it, so the letter stands exactly
        // on the line.
        EXPECT_EQ(letter.inkedRows(), std::make_pair(3, 14)) << letter.art();

        const Mask underscore = draw(rasterizer, '_', 10, 19);
        // The underscore lies wholly below the baseline, in the last row of the 19; a cell one row
        // shorter would lose it.
        EXPECT_EQ(underscore.inkedRows(), std::make_pair(18, 18));

        // A space is a successful drawing with no ink. Were it taken for a missing glyph, each
        // blank would set off a search for a fallback face.
        const Mask blank = draw(rasterizer, ' ', 10, 19, FontFace::regular, 0, &drew);
        EXPECT_TRUE(drew);
        EXPECT_TRUE(blank.clear());
        EXPECT_EQ(rasterizer.requests, 0) << "a blank glyph asks no other face";

        // A taller cell keeps the glyph on the line, centred in the extra height.
        EXPECT_EQ(draw(rasterizer, 'A', 10, 23).inkedRows(), std::make_pair(5, 16));
    }
    // A face must be released before the library it was opened with, so it cannot be left to its
    // destructor at the end of the test.
    other.reset();
    FT_Done_FreeType(library);
}

TEST_F(FreeTypeRasterizerTest, AFamilyThatFontconfigReplacesGivesTheDefaultMonospaceFace)
{
    ::testing::internal::CaptureStderr();
    FreeTypeRasterizer missing(family("No Such Family Xyz"));
    // Fontconfig may add complaints of its own (a cache directory it cannot write while other tests
    // build theirs); ours is one whole line among them.
    const std::string logged = ::testing::internal::GetCapturedStderr();
    const std::string warning = "halcyrune-linux: font family 'No Such Family Xyz' is not installed (fontconfig "
                                "offered 'DejaVu Sans'); using 'DejaVu Sans Mono'\n";
    const std::size_t at = logged.find(warning);
    // The warning must begin the output or follow a line break, so a match in the middle of
    // another message does not count.
    EXPECT_TRUE(at != std::string::npos && (at == 0 || logged[at - 1] == '\n')) << logged;
    EXPECT_TRUE(missing.familyNotInstalled());
    ASSERT_NE(missing.primaryFace(), nullptr);
    EXPECT_EQ(missing.faceDescription(), "DejaVu Sans Mono Book");

    // Generic families and other spellings of an installed family are never refused.
    for (const char* accepted : {"monospace", "Monospace", "sans-serif", "dejavu sans mono"}) {
        ::testing::internal::CaptureStderr();
        FreeTypeRasterizer rasterizer(family(accepted));
        // Looks only for the program's own prefix, because fontconfig may print lines that have
        // nothing to do with the family.
        EXPECT_EQ(::testing::internal::GetCapturedStderr().find("halcyrune-linux:"), std::string::npos) << accepted;
        EXPECT_NE(rasterizer.primaryFace(), nullptr) << accepted;
    }
    FreeTypeRasterizer monospace(family("monospace"));
    EXPECT_EQ(monospace.faceDescription(), "DejaVu Sans Mono Book");
}

TEST_F(FreeTypeRasterizerTest, UnusableFilesLeaveTheirFacesAbsent)
{
    std::string pattern = ::testing::TempDir() + "freetype-rasterizer-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const std::string garbage = pattern + "/garbage.ttf";
    // The temporary stream is closed at the end of this statement, so the contents are on disk
    // before a rasterizer opens the file.
    std::ofstream(garbage) << "not a font at all";

    // A path that does not exist and a file that is no font must end the same way: no face, but a
    // rasterizer that still works.
    for (const std::string& path : {std::string("/nonexistent/font.ttf"), garbage}) {
        SCOPED_TRACE(path);
        FreeTypeRasterizer::Settings settings = file(path);
        settings.symbolFontPath = path;
        FreeTypeRasterizer rasterizer(settings);
        EXPECT_EQ(rasterizer.primaryFace(), nullptr);
        EXPECT_EQ(rasterizer.symbolFace(), nullptr);
        // With no primary face the cell falls back to a width of 8, and drawing goes on with the
        // built-in face, so even a bold letter of weight 3 still yields ink.
        EXPECT_EQ(rasterizer.cellMetrics().cellWidth, 8.0f);
        bool drew = false;
        const Mask mask = draw(rasterizer, 'A', 8, 16, FontFace::bold, 3, &drew);
        EXPECT_TRUE(drew);
        EXPECT_FALSE(mask.clear());
        // An empty cluster is refused, here with neither code points nor a mask to write to.
        EXPECT_EQ(rasterizer.rasterizeCluster(nullptr, 0, FontFace::regular, 0, 8, 16, nullptr), false);
    }
    std::filesystem::remove_all(pattern);
}

TEST_F(FreeTypeRasterizerTest, CodePointsNoFaceHasComeFromTheBuiltInFace)
{
    // Of the pinned fonts only Unifont has Ethiopic and the top half parenthesis, and fallback routing
    // passes Unifont over.
    UnifontRasterizer builtIn(1, 0, 0);
    for (const FreeTypeRasterizer::Settings& settings :
        {family("DejaVu Sans Mono"), family("JetBrains Mono"), file(interVariable)}) {
        FreeTypeRasterizer rasterizer(settings);
        SCOPED_TRACE(rasterizer.faceDescription());
        ASSERT_NE(rasterizer.primaryFace(), nullptr);
        // Both masks start from the same fill and have the same size, so comparing them byte for
        // byte shows that the built-in face drew the glyph with the same placement.
        Mask expected(20, 19);
        ASSERT_TRUE(builtIn.rasterizeGlyph(0x1200, FontFace::regular, 0, 20, 19, expected.pixels.data()));
        bool drew = false;
        EXPECT_EQ(draw(rasterizer, 0x1200, 20, 19, FontFace::regular, 0, &drew).pixels, expected.pixels);
        EXPECT_TRUE(drew);
    }

    // A tiling piece that no face has is drawn into the cell by the built-in face.
    FreeTypeRasterizer inter(file(interVariable));
    // Glyph index 0 means that the face lacks the character. Should a later font gain it, this
    // stops the test instead of letting it check the wrong path.
    ASSERT_EQ(FT_Get_Char_Index(inter.primaryFace(), 0x2E59), 0u);
    const int cellWidth = int(inter.cellMetrics().cellWidth);
    const int cellHeight = int(inter.cellMetrics().cellHeight);
    // The mask is four columns wider than the cell. The built-in face is told both sizes, because
    // a tiling piece has to fit the cell and not the wider bitmap.
    Mask expected(cellWidth + 4, cellHeight);
    ASSERT_TRUE(
        builtIn.rasterizeGlyphInCell(0x2E59, cellWidth, cellHeight, cellWidth + 4, cellHeight, expected.pixels));
    EXPECT_EQ(draw(inter, 0x2E59, cellWidth + 4, cellHeight).pixels, expected.pixels);
}

TEST_F(FreeTypeRasterizerTest, StyleFacesComeFromTheFamilysOwnFiles)
{
    struct Case {
        const char* family;
        FontFace face;
        std::string file;
    };
    const Case cases[] = {
        {"JetBrains Mono", FontFace::bold, jetBrainsBold}, {"JetBrains Mono", FontFace::italic, jetBrainsItalic},
        {"JetBrains Mono", FontFace::boldItalic, jetBrainsBoldItalic},
        {"DejaVu Sans Mono", FontFace::bold, dejaVuMonoBold},
        {"monospace", FontFace::bold, dejaVuMonoBold}, // the family fontconfig resolved the generic one to
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        FreeTypeRasterizer styled(family(c.family));
        FreeTypeRasterizer alone(file(c.file));
        // Pointers are compared first: if no style file had been opened, the primary face would be
        // returned here.
        ASSERT_NE(styled.styleFace(c.face), styled.primaryFace());
        for (std::uint32_t codePoint : {U'A', U'g', U'&'}) {
            const Mask fromStyle = draw(styled, codePoint, 10, 21, c.face);
            // The two comparisons belong together. Matching the file opened alone shows that the
            // right face drew the glyph, and differing from the regular one shows that the style
            // changed anything at all.
            EXPECT_EQ(fromStyle.pixels, draw(alone, codePoint, 10, 21).pixels) << char(codePoint);
            EXPECT_NE(fromStyle.pixels, draw(styled, codePoint, 10, 21).pixels) << char(codePoint);
        }
    }

    // A face opened from a file names no family: its styles come from its axes, not from other files.
    FreeTypeRasterizer inter(file(interVariable));
    for (FontFace face : {FontFace::bold, FontFace::italic, FontFace::boldItalic})
        EXPECT_EQ(inter.styleFace(face), inter.primaryFace());
}

TEST_F(FreeTypeRasterizerTest, WeightAndSlantAxesFollowStyleWeightAndSettings)
{
    // The inputs that may decide an axis and the coordinates they should lead to. A normalWeight
    // or boldWeight of 0 means that it is not set.
    struct Case {
        const char* label;
        FontFace face;
        std::uint32_t weight;
        const char* variations;
        int normalWeight;
        int boldWeight;
        double wght;
        double slnt;
    };
    // SGR weights 1 to 7 stand for 200 to 800, that is (weight + 1) × 100, and win over a
    // configured weight. Bold raises the weight to 700 but keeps a configured 800, whereas an
    // explicit bold weight such as 550 replaces both. Values beyond the limits are clamped, as
    // 5000 to 900.
    const Case cases[] = {
        {"SGR weight 7 over the configured weight", FontFace::regular, 7, "wght=200", 0, 0, 800, 0},
        {"SGR weight 1", FontFace::regular, 1, "", 0, 0, 200, 0},
        {"weights from 8 count as none", FontFace::regular, 8, "", 0, 0, 400, 0},
        {"bold keeps a heavier configured weight", FontFace::bold, 0, "wght=800", 0, 0, 800, 0},
        {"bold alone", FontFace::bold, 0, "", 0, 0, 700, 0},
        {"bold weight", FontFace::bold, 0, "wght=800", 0, 550, 550, 0},
        {"bold weight clamped", FontFace::bold, 0, "", 0, 5000, 900, 0},
        {"configured weight", FontFace::regular, 0, "wght=250", 0, 0, 250, 0},
        {"normal weight", FontFace::regular, 0, "", 300, 0, 300, 0},
        {"normal weight clamped", FontFace::regular, 0, "", 50, 0, 100, 0},
        {"clamped to the axis", FontFace::regular, 0, "wght=2000", 0, 0, 900, 0},
        {"upper case names no axis", FontFace::regular, 0, "WGHT=700", 0, 0, 400, 0},
        {"italic without an italic face slants", FontFace::italic, 0, "", 0, 0, 400, -10},
        {"a configured slant wins", FontFace::italic, 0, "slnt=-4", 0, 0, 400, -4},
        {"bold italic", FontFace::boldItalic, 0, "", 0, 0, 700, -10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        FreeTypeRasterizer::Settings settings = file(interVariable);
        settings.variations = c.variations;
        settings.normalWeight = c.normalWeight;
        settings.boldWeight = c.boldWeight;
        FreeTypeRasterizer rasterizer(settings);
        ASSERT_NE(rasterizer.primaryFace(), nullptr);
        // Drawing is what moves the face's axes, so a glyph has to be drawn before the coordinates
        // are read back.
        draw(rasterizer, 'l', 10, 19, c.face, c.weight);
        EXPECT_EQ(coordinate(rasterizer.primaryFace(), weightTag), c.wght);
        EXPECT_EQ(coordinate(rasterizer.primaryFace(), slantTag), c.slnt);
    }
}

TEST_F(FreeTypeRasterizerTest, AxesAreSetOnlyWhenTheyChange)
{
    FreeTypeRasterizer rasterizer(file(interVariable));
    const Mask regular = draw(rasterizer, 'l', 10, 19);
    const std::uint64_t generation = rasterizer.axisCoordinateGeneration();
    // The generation counts how often coordinates were really set: the first drawing sets them
    // once, and repeating the same request must not raise it.
    EXPECT_EQ(generation, 1u);
    EXPECT_EQ(draw(rasterizer, 'l', 10, 19).pixels, regular.pixels);
    rasterizer.applyWeightAxis(FontFace::regular, 0, 0);
    EXPECT_EQ(rasterizer.axisCoordinateGeneration(), generation);

    // Going to weight 7 is one change. Drawing regular again afterwards must give the first
    // picture back, which shows that the axes, shared by all drawings from this face, are set back
    // and not left heavy.
    const Mask heavy = draw(rasterizer, 'l', 10, 19, FontFace::regular, 7);
    EXPECT_EQ(rasterizer.axisCoordinateGeneration(), generation + 1);
    // An ink sum a quarter larger is asked for, so mere differences in edge smoothing do not pass
    // as a heavier weight.
    EXPECT_GT(heavy.inkSum(), regular.inkSum() * 5 / 4) << "weight 800 draws visibly heavier";
    EXPECT_EQ(draw(rasterizer, 'l', 10, 19).pixels, regular.pixels);

    // No width axis: no room, no measured advance.
    const auto room = rasterizer.widthAxisRoom(FontFace::regular);
    EXPECT_EQ(room.current, 0.0);
    EXPECT_EQ(room.maximum, 0.0);
    EXPECT_EQ(rasterizer.cellAdvanceAtWidthAxis(FontFace::regular, 110), 0.0);

    // A face without axes and without variations is never told anything.
    FreeTypeRasterizer fixed(family("DejaVu Sans Mono"));
    // Even bold with an SGR weight leaves the count at 0, since this face has no axis to move.
    draw(fixed, 'A', 10, 19, FontFace::bold, 7);
    EXPECT_EQ(fixed.axisCoordinateGeneration(), 0u);
}

TEST_F(FreeTypeRasterizerTest, SymbolFaceDrawsWhatThePrimaryLacks)
{
    FreeTypeRasterizer::Settings settings = family("JetBrains Mono");
    settings.symbolFamily = "DejaVu Sans";
    FreeTypeRasterizer rasterizer(settings);
    ASSERT_NE(rasterizer.symbolFace(), nullptr);
    EXPECT_EQ(rasterizer.symbolFacePath(), dejaVuSans);
    // The primary face must lack the snowman, or the drawing below would never get to the symbol
    // face.
    ASSERT_EQ(FT_Get_Char_Index(rasterizer.primaryFace(), 0x2603), 0u);
    EXPECT_TRUE(rasterizer.glyphOverhang().hasSymbolFace);
    EXPECT_GT(rasterizer.glyphOverhang().symbolInkWidth, 16.0);

    FreeTypeRasterizer symbolAlone(file(dejaVuSans));
    const Mask snowman = draw(rasterizer, 0x2603, 20, 21);
    EXPECT_FALSE(snowman.clear());
    // Sums of ink are compared instead of pixels, so the same shape matches even if the two
    // rasterizers place it differently in the cell.
    EXPECT_EQ(snowman.inkSum(), draw(symbolAlone, 0x2603, 20, 21).inkSum());

    // A symbol family that is not installed falls to the symbol file; without one there is no face.
    settings.symbolFamily = "No Such Symbols";
    // Family and file are tried in that order: first an unknown family without a file gives no
    // face, then the same family with a file gives the face from that path.
    EXPECT_EQ(FreeTypeRasterizer(settings).symbolFace(), nullptr);
    settings.symbolFontPath = dejaVuSans;
    FreeTypeRasterizer fromFile(settings);
    EXPECT_NE(fromFile.symbolFace(), nullptr);
    EXPECT_EQ(fromFile.symbolFacePath(), dejaVuSans);
}

TEST_F(FreeTypeRasterizerTest, ExplicitFeaturesReachSingleCells)
{
    FreeTypeRasterizer plain(family("JetBrains Mono"));
    FreeTypeRasterizer::Settings settings = family("JetBrains Mono");
    settings.features = "zero";
    FreeTypeRasterizer slashed(settings);
    // The settings are reused for the next rasterizer. The checks on slashed below hold only
    // because it goes by the features it was constructed with.
    settings.features = "xxxx";
    FreeTypeRasterizer unknown(settings);

    const Mask zero = draw(plain, '0', 10, 21);
    EXPECT_NE(draw(slashed, '0', 10, 21).pixels, zero.pixels);
    // The feature must touch the zero alone: another digit has to stay identical to the one drawn
    // without it.
    EXPECT_EQ(draw(slashed, '1', 10, 21).pixels, draw(plain, '1', 10, 21).pixels);
    // A feature tag the font does not know is ignored and must not leave the cell empty.
    EXPECT_FALSE(draw(unknown, '0', 10, 21).clear());
    bool drew = false;
    EXPECT_TRUE(draw(slashed, ' ', 10, 21, FontFace::regular, 0, &drew).clear());
    EXPECT_TRUE(drew);
}

namespace {

// The centre of a stroke's coverage profile, in pixels from the first entry's leading edge.
double profileCentre(const std::vector<int>& profile)
{
    double weighted = 0;
    double total = 0;
    for (std::size_t i = 0; i < profile.size(); ++i) {
        weighted += (double(i) + 0.5) * profile[i];
        total += profile[i];
    }
    return weighted / total;
}

// Drops the zeros and compares what remains with its reverse, so {0, 0, 40, 255, 40} is symmetric
// wherever the stroke lies. An empty stroke passes too; the check of its centre then fails,
// because 0 / 0 is near no number.
bool symmetric(const std::vector<int>& profile)
{
    std::vector<int> inked;
    for (int value : profile)
        if (value != 0)
            inked.push_back(value);
    return std::equal(inked.begin(), inked.end(), inked.rbegin());
}

} // namespace

TEST_F(FreeTypeRasterizerTest, BoxDrawingStemsLandOnWholePixels)
{
    // DejaVu's stems are 1.3 pixels wide at 16 px (one pixel, centred on a pixel centre), JetBrains Mono's
    // 1.6 (two pixels, centred on a pixel edge).
    struct Case {
        const char* family;
        // Where the stroke's centre falls within a pixel: 0.5 for a stroke one pixel wide, 0 for
        // one of two pixels, whose centre is the edge they share.
        double centreFraction;
    };
    for (const Case& c : {Case {"DejaVu Sans Mono", 0.5}, Case {"JetBrains Mono", 0.0}}) {
        SCOPED_TRACE(c.family);
        FreeTypeRasterizer rasterizer(family(c.family));
        const int width = int(rasterizer.cellMetrics().cellWidth);
        const int height = int(rasterizer.cellMetrics().cellHeight);

        // The vertical line is the same in every row; its profile across is symmetric about its centre.
        const Mask vertical = draw(rasterizer, 0x2502, width, height);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                ASSERT_EQ(vertical.at(x, y), vertical.at(x, height / 2)) << x << "," << y << vertical.art();
        // The loop above has shown all rows to be equal, so the top row can stand for the whole
        // line.
        std::vector<int> across;
        for (int x = 0; x < width; ++x)
            across.push_back(vertical.at(x, 0));
        EXPECT_TRUE(symmetric(across)) << vertical.art();
        const double centreX = profileCentre(across);
        EXPECT_NEAR(centreX - std::floor(centreX), c.centreFraction, 0.02);

        // The horizontal line likewise, up to its end in the last column, which the unhinted advance may
        // leave partly covered.
        const Mask horizontal = draw(rasterizer, 0x2500, width, height);
        for (int x = 0; x + 1 < width; ++x)
            for (int y = 0; y < height; ++y)
                ASSERT_EQ(horizontal.at(x, y), horizontal.at(0, y)) << x << "," << y << horizontal.art();
        // Column 0 stands for the others. An uneven profile here would show as a blurred edge
        // along the full width of a table border.
        std::vector<int> down;
        for (int y = 0; y < height; ++y)
            down.push_back(horizontal.at(0, y));
        EXPECT_TRUE(symmetric(down)) << horizontal.art();
        const double centreY = profileCentre(down);
        EXPECT_NEAR(centreY - std::floor(centreY), c.centreFraction, 0.02);
    }
}

TEST_F(FreeTypeRasterizerTest, TallBracketPiecesJoinAcrossStackedCells)
{
    FreeTypeRasterizer rasterizer(family("DejaVu Sans Mono"));
    // The cell of this family at 16 pixels. Pieces drawn at another height would no longer show
    // whether neighbouring cells meet.
    const int width = 10;
    const int height = 19;
    std::vector<Mask> pieces;
    for (std::uint32_t codePoint : {0x239Bu, 0x239Cu, 0x239Du})
        pieces.push_back(draw(rasterizer, codePoint, width, height));
    // Stacked, the pieces form one stroke: no empty row from the first inked row to the last.
    std::vector<bool> inked;
    // Lays the rows of the three masks end to end, 57 in all, as three cells stacked on the screen
    // would show them.
    for (const Mask& piece : pieces)
        for (int y = 0; y < height; ++y)
            inked.push_back(piece.rowInked(y));
    const auto first = std::find(inked.begin(), inked.end(), true);
    // The reverse search finds the last inked row, and base() turns it into the position just past
    // it, as the half-open range below needs.
    const auto last = std::find(inked.rbegin(), inked.rend(), true).base();
    EXPECT_TRUE(std::all_of(first, last, [](bool row) { return row; }));
    // The seams in detail: the middle piece fills its cell from top to bottom, the upper one
    // reaches its last row and the lower one starts in its first.
    EXPECT_TRUE(pieces[1].rowInked(0));
    EXPECT_TRUE(pieces[1].rowInked(height - 1));
    EXPECT_TRUE(pieces[0].rowInked(height - 1));
    EXPECT_TRUE(pieces[2].rowInked(0));
}

TEST_F(FreeTypeRasterizerTest, SizedMastersPlaceGlyphsWithSubpixelPrecision)
{
    FreeTypeRasterizer rasterizer(family("DejaVu Sans Mono", 24));
    FT_Face face = rasterizer.primaryFace();
    const int width = 15;
    const int height = 28;
    const auto render = [&](const SizedMaster& master) {
        Mask mask(width, height);
        // The measurements below add up every pixel, so the initial 0xAB would drown the glyph's
        // ink; the mask is blanked before the call.
        std::fill(mask.pixels.begin(), mask.pixels.end(), 0);
        EXPECT_TRUE(
            rasterizer.renderGlyphAtCurrentCoordinates(face, 'l', 22, width, height, mask.pixels.data(), master));
        return mask;
    };
    // The first two numbers are the ratio 3/2. Of the last three, the first stretches the glyph
    // across, the second moves it right and the third moves it down, all in the units of the mask;
    // each later call changes them and compares with this one.
    const SizedMaster threeHalves {3, 2, 1, 0, 1, 0, 0};
    const Mask centred = render(threeHalves);
    EXPECT_NEAR(centred.centroidX(), width / 2.0, 1.0);
    const Mask moved = render({3, 2, 1, 0, 1, 2.5, 0});
    // The centre of ink moves by the fraction asked for and not by 2 or 3 whole pixels; the
    // tolerance of 0.6 leaves room for the spread of coverage at the edges.
    EXPECT_NEAR(moved.centroidX() - centred.centroidX(), 2.5, 0.6);
    const Mask lowered = render({3, 2, 1, 0, 1, 0.25, 3});
    // Three rows down must be exactly three rows, while the small sideways shift of 0.25 may not
    // change which rows hold ink.
    EXPECT_EQ(lowered.inkedRows().first, centred.inkedRows().first + 3);
    const Mask wide = render({3, 2, 1, 0, 2, 0, 0});
    EXPECT_GT(wide.inkSum(), centred.inkSum() * 3 / 2) << "stretched across, the stem doubles";
}

TEST_F(FreeTypeRasterizerTest, UnpositionedMarksOfAFallbackClusterSitOnTheLettersInk)
{
    FT_Library library = nullptr;
    ASSERT_EQ(FT_Init_FreeType(&library), 0);
    FreeTypeFace fallback = Halcyrune::Linux::openFontFile(library, dejaVuSans);
    ASSERT_TRUE(fallback);
    FT_Set_Pixel_Sizes(fallback.get(), 0, 16);
    {
        RoutedRasterizer rasterizer(family("JetBrains Mono"), fallback.get());
        // The primary face lacks the letter, so the cluster as a whole goes to the fallback face.
        ASSERT_EQ(FT_Get_Char_Index(rasterizer.primaryFace(), 0x10D0), 0u);
        const int width = 12;
        const int height = 21;
        // The same letter with a mark above it and with one below, to cover both directions of
        // placing.
        const std::uint32_t above[] = {0x10D0, 0x0301};
        const std::uint32_t below[] = {0x10D0, 0x0323};
        // The letter by itself gives the rows that the marks have to reach beyond.
        Mask letter = draw(rasterizer, 0x10D0, width, height);
        for (const auto* cluster : {above, below}) {
            Mask mask(width, height);
            ASSERT_TRUE(
                rasterizer.rasterizeCluster(cluster, 2, FontFace::regular, 0, width, height, mask.pixels.data()));
            // Two ink runs one empty row apart: the mark clear of the letter by the gap of 1 pixel.
            std::vector<int> rows;
            for (int y = 0; y < height; ++y)
                if (mask.rowInked(y))
                    rows.push_back(y);
            ASSERT_FALSE(rows.empty());
            int gaps = 0;
            // Inked rows such as 5, 6, 8, 9 have one step of 2, which is one empty row. Exactly
            // one such step means that the mark neither touches the letter nor floats further
            // away.
            for (std::size_t i = 1; i < rows.size(); ++i) {
                if (rows[i] != rows[i - 1] + 1) {
                    EXPECT_EQ(rows[i], rows[i - 1] + 2) << mask.art();
                    ++gaps;
                }
            }
            EXPECT_EQ(gaps, 1) << mask.art();
            if (cluster == above) {
                // The gap alone does not tell on which side the mark is, so the outermost row is
                // compared with that of the bare letter.
                EXPECT_LT(rows.front(), letter.inkedRows().first);
            } else {
                EXPECT_GT(rows.back(), letter.inkedRows().second);
            }
        }
        // Clusters the style face starts are drawn code point by code point: no routing.
        const int before = rasterizer.requests;
        const std::uint32_t latin[] = {'e', 0x0301};
        Mask mask(10, 21);
        EXPECT_TRUE(rasterizer.rasterizeCluster(latin, 2, FontFace::regular, 0, 10, 21, mask.pixels.data()));
        EXPECT_EQ(rasterizer.requests, before);
    }
    // Same order as before: rasterizer, then face, then library.
    fallback.reset();
    FT_Done_FreeType(library);
}

namespace {

// A bitmap-only face of one 16-pixel strike: "A" and short pieces of a tall parenthesis, drawn as a
// two-pixel bar four rows high.
const char* bitmapFont = R"(STARTFONT 2.1
FONT -test-bar-medium-r-normal--16-160-75-75-c-80-iso10646-1
SIZE 16 75 75
FONTBOUNDINGBOX 8 16 0 -3
STARTPROPERTIES 6
FAMILY_NAME "Bar"
PIXEL_SIZE 16
FONT_ASCENT 13
FONT_DESCENT 3
CHARSET_REGISTRY "ISO10646"
CHARSET_ENCODING "1"
ENDPROPERTIES
CHARS 3
STARTCHAR A
ENCODING 65
SWIDTH 500 0
DWIDTH 8 0
BBX 8 4 0 0
BITMAP
18
24
7E
42
ENDCHAR
STARTCHAR upperpiece
ENCODING 9115
SWIDTH 500 0
DWIDTH 8 0
BBX 8 4 0 -3
BITMAP
18
18
18
18
ENDCHAR
STARTCHAR lowerpiece
ENCODING 9117
SWIDTH 500 0
DWIDTH 8 0
BBX 8 4 0 9
BITMAP
18
18
18
18
ENDCHAR
ENDFONT
)";

} // namespace

TEST_F(FreeTypeRasterizerTest, BitmapOnlyFacesDrawAndSampleTheirPiecesWithinTheBitmap)
{
    std::string directory = ::testing::TempDir() + "freetype-bitmap-XXXXXX";
    ASSERT_NE(::mkdtemp(directory.data()), nullptr);
    const std::string path = directory + "/bar.bdf";
    std::ofstream(path) << bitmapFont;
    {
        // The face has bitmaps and no outlines, so metrics and glyphs must come straight from its
        // single strike.
        FreeTypeRasterizer rasterizer(file(path));
        ASSERT_NE(rasterizer.primaryFace(), nullptr);
        const auto cells = rasterizer.cellMetrics();
        EXPECT_EQ(cells.cellWidth, 8.0f);
        // The strike's ascent of 13 and descent of 3 make up the 16 rows, and the ascent is the
        // baseline.
        EXPECT_EQ(cells.cellHeight, 16.0f);
        EXPECT_EQ(cells.baseline, 13.0f);
        // Half of 13 is 6.5, cut down to 6.
        EXPECT_EQ(cells.xHeight, 6.0f) << "without an \"x\", half the baseline";
        EXPECT_EQ(cells.underlineThickness, 1.0f) << "without an underline thickness, a sixteenth of the size";

        const Mask letter = draw(rasterizer, 'A', 8, 16);
        // The bitmap is four rows high and stands on the baseline: rows 13 − 4 = 9 to 12.
        EXPECT_EQ(letter.inkedRows(), std::make_pair(9, 12));
        // The letter's top row is hexadecimal 18, binary 00011000, so columns 3 and 4 are set and
        // column 2 is not.
        EXPECT_EQ(letter.at(3, 9), 255);
        EXPECT_EQ(letter.at(2, 9), 0);

        // The upper piece meets the bottom edge, the lower piece the top edge; the rows that fall outside
        // the bitmap stay empty rather than being read from beyond it.
        const Mask upper = draw(rasterizer, 0x239B, 8, 16);
        // The piece starts 3 below the baseline, so its four rows end at the bottom of the cell,
        // 12 to 15.
        EXPECT_EQ(upper.inkedRows(), std::make_pair(12, 15));
        EXPECT_EQ(upper.at(3, 15), 255);
        const Mask lower = draw(rasterizer, 0x239D, 8, 16);
        // This one starts 9 above the baseline and is four high, so its top is at 13 − 9 − 4 = 0.
        EXPECT_EQ(lower.inkedRows(), std::make_pair(0, 3));
    }
    // The rasterizer's block has ended, so the font file is no longer in use when its directory
    // goes.
    std::filesystem::remove_all(directory);
}
