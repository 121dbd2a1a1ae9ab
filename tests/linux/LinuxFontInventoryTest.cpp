/*
 * Checks how the Linux font inventory turns a family name, style, weight and sizing into an opened
 * FreeType face, and how fallback routing and the rasterizer use those faces. Requests go in as
 * family names, file paths or code points and come back as handles, which the tests resolve to
 * records, faces and glyphs. The expectations name particular fonts, so they hold only with the
 * fonts and the font configuration set up for the tests. Where a bundled font is needed, a copy of
 * another file is placed in a temporary directory under the bundled file name.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "fonts/BundledFonts.h"
#include "fonts/FreeTypeRasterizer.h"
#include FT_MULTIPLE_MASTERS_H
#include "fonts/LinuxFontInventory.h"
#include "rendering/FontFallback.h"
#include "rendering/UnifontRasterizer.h"

using namespace Halcyrune;
using namespace Halcyrune::Rendering::Font;
using Halcyrune::Linux::FreeTypeRasterizer;
using Halcyrune::Linux::LinuxFontInventory;
using Halcyrune::Rendering::FontMetrics::FallbackSizing;

namespace {

// The constants are initialised in the order written, so this one has to stay above notoDirectory,
// which is built from it.
const std::string fontRoot = "/usr/share/fonts/truetype/";
const std::string notoDirectory = fontRoot + "noto";
const std::string fixtures = HALCYRUNE_TEST_FONT_FIXTURES;

// CTest names the project's font configuration; a test program run by hand takes the same file.
class InventoryFontconfig : public ::testing::Environment {
public:
    // The last argument, 0, keeps a value that is already in the environment, so a configuration
    // chosen by the caller wins over the built-in path.
    void SetUp() override { ::setenv("FONTCONFIG_FILE", HALCYRUNE_TEST_FONTCONFIG_FILE, 0); }
};
// Registration happens while globals are initialised, before main runs, so SetUp has set the
// variable by the time the first test starts. GoogleTest takes ownership of the object, so nothing
// here may delete it.
[[maybe_unused]] ::testing::Environment* const inventoryFontconfig
    = ::testing::AddGlobalTestEnvironment(new InventoryFontconfig);

// A directory standing for the fonts kept with the program, holding copies under bundled file names.
class BundleDirectory {
public:
    explicit BundleDirectory(const std::vector<std::pair<std::string, std::string>>& files)
    {
        // The six X characters are required by mkdtemp, which overwrites them in place; afterwards
        // path holds the real name of the new directory.
        path = ::testing::TempDir() + "halcyrune-bundle-XXXXXX";
        if (::mkdtemp(path.data()) == nullptr)
            path.clear();
        for (const auto& [name, source] : files)
            std::filesystem::copy_file(source, path + "/" + name);
    }
    ~BundleDirectory()
    {
        // An empty path means no directory was made, so there is nothing to remove.
        if (!path.empty())
            std::filesystem::remove_all(path);
    }
    // A copy would hold the same path, and the first of the two to be destroyed would delete the
    // directory under the other.
    BundleDirectory(const BundleDirectory&) = delete;
    BundleDirectory& operator=(const BundleDirectory&) = delete;

    std::string path;
};

// Reads the position a variable face is currently set to on its weight axis, in the units of the
// design, such as 400 or 700. A face without variation data, or without a weight axis, gives 0.
double weightCoordinate(FT_Face face)
{
    FT_MM_Var* master = nullptr;
    if (FT_Get_MM_Var(face, &master) != 0)
        return 0;
    std::vector<FT_Fixed> coordinates(master->num_axis);
    FT_Get_Var_Design_Coordinates(face, master->num_axis, coordinates.data());
    double weight = 0;
    // Coordinates come in the same order as the axes, so the index of the axis tagged wght also
    // picks its value. They are 16.16 fixed point: 45875200 / 65536 = 700.
    for (FT_UInt i = 0; i < master->num_axis; ++i)
        if (master->axis[i].tag == FT_MAKE_TAG('w', 'g', 'h', 't'))
            weight = coordinates[i] / 65536.0;
    // The axis table must be released through the library that allocated it, which is reached here
    // through the glyph slot. It has to stay below the loop, which still reads the table.
    FT_Done_MM_Var(face->glyph->library, master);
    return weight;
}

// Passes every question on to a real inventory and counts the family lookups.
class CountingInventory final : public FontInventory {
public:
    // Only a reference is kept, so the real inventory must outlive this wrapper.
    explicit CountingInventory(LinuxFontInventory& real)
        : real(real)
    {
    }
    std::uint32_t catalogGeneration() const override { return real.catalogGeneration(); }
    void bumpCatalogGeneration() override { real.bumpCatalogGeneration(); }
    FontHandle primaryFont(FontStyle style, std::uint8_t weight) override { return real.primaryFont(style, weight); }
    FontHandle validateFamily(const FontFamilyRequest& request) override
    {
        // Counted before the call is passed on, so lookups that find no family are counted too.
        ++validations;
        return real.validateFamily(request);
    }
    FontGlyph glyphForCodePoint(FontHandle handle, std::uint32_t cp) override
    {
        return real.glyphForCodePoint(handle, cp);
    }
    FontGlyph glyphForCluster(FontHandle handle, std::span<const std::uint32_t> cps, Presentation p) override
    {
        return real.glyphForCluster(handle, cps, p);
    }
    FontGlyph cascadeForCodePoint(const CascadeRequest& request) override { return real.cascadeForCodePoint(request); }
    FontGlyph cascadeForRun(const CascadeRequest& request) override { return real.cascadeForRun(request); }
    bool isLastResort(FontHandle handle) const override { return real.isLastResort(handle); }
    std::string_view familyName(FontHandle handle) const override { return real.familyName(handle); }
    std::string_view postScriptName(FontHandle handle) const override { return real.postScriptName(handle); }

    LinuxFontInventory& real;
    int validations = 0;
};

} // namespace

TEST(LinuxFontInventoryTest, BundledFilesAreFoundByTheirExactFamily)
{
    EXPECT_EQ(Rendering::bundledFontFile("JetBrains Mono"), "JetBrainsMono[wght].ttf");
    // An unknown name gives an empty result, and a name in the wrong case is an unknown name.
    EXPECT_TRUE(Rendering::bundledFontFile("jetbrains mono").empty()) << "case counts";
    EXPECT_EQ(Rendering::bundledBoldFontFile("Noto Sans"), "NotoSans-Bold.ttf");
    EXPECT_TRUE(Rendering::bundledBoldFontFile("JetBrains Mono").empty());
    // The path is the given directory, a slash and the bundled file name; a family outside the
    // bundle gives an empty path even when a directory is named.
    EXPECT_EQ(Linux::bundledFontPath("Noto Sans", "/opt/fonts"), "/opt/fonts/NotoSans-Regular.ttf");
    EXPECT_TRUE(Linux::bundledFontPath("DejaVu Sans", "/opt/fonts").empty());

    // The link to the running program is resolved first, so the expected directory is the
    // program's real location. An empty directory argument, as used below, stands for this same
    // place.
    const std::string here = std::filesystem::canonical("/proc/self/exe").parent_path().string();
    EXPECT_EQ(Linux::bundledFontDirectory(), here);
    EXPECT_EQ(Linux::bundledFontPath("Noto Sans", ""), here + "/NotoSans-Regular.ttf");
}

// A repeated request must return the handle it got before, while a request that differs in sizing
// alone must get a record of its own.
TEST(LinuxFontInventoryTest, EachFaceIsOpenedOncePerStyleWeightPrimaryAndSizing)
{
    // The installed Noto directory plays the part of the bundle, since its files carry the bundled
    // names. That is why the bold request below ends at NotoSans-Bold.ttf inside it.
    LinuxFontInventory inventory(16, "DejaVu Sans Mono", notoDirectory, FallbackSizing::matchPrimary);
    const FontHandle primary = inventory.primaryFont(FontStyle::regular, 0);
    ASSERT_FALSE(primary.isNone());
    EXPECT_EQ(inventory.familyName(primary), "DejaVu Sans Mono");
    EXPECT_EQ(inventory.primaryFont(FontStyle::regular, 0), primary);

    // The sizing is left to the inventory, and the record must hold the resolved value,
    // matchPrimary, rather than the placeholder.
    const FontFamilyRequest bold {"Noto Sans", FontStyle::bold, 0, primary, FallbackSizing::inventoryDefault};
    const FontHandle first = inventory.validateFamily(bold);
    ASSERT_FALSE(first.isNone());
    const LinuxFontInventory::FaceRecord* record = inventory.recordOf(first);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->path, notoDirectory + "/NotoSans-Bold.ttf");
    EXPECT_EQ(record->fileCopy, record->path);
    EXPECT_EQ(record->sizing, FallbackSizing::matchPrimary) << "the inventory's default";

    // Taken after the first bold lookup, so an unchanged count shows that the second lookup reused
    // the record.
    const std::size_t records = inventory.recordCount();
    EXPECT_EQ(inventory.validateFamily(bold), first);
    EXPECT_EQ(inventory.recordCount(), records);

    FontFamilyRequest natural = bold;
    natural.sizing = FallbackSizing::natural;
    const FontHandle second = inventory.validateFamily(natural);
    EXPECT_NE(second, first);
    EXPECT_EQ(inventory.recordCount(), records + 1);
    // Natural sizing leaves the face at the inventory's 16 pixels, without scaling it towards the
    // primary.
    EXPECT_EQ(inventory.faceFor(second)->size->metrics.y_ppem, 16);

    // Families that are neither bundled nor installed, and handles of no record.
    for (std::string_view family : {"Monaspace Neon", "Symbols Nerd Font Mono", "STIX Two Math", "LastResort", ""})
        EXPECT_TRUE(inventory.validateFamily({family, FontStyle::regular, 0, primary, {}}).isNone()) << family;
    // An index without a record gives null. So does a valid index with the wrong generation, which
    // keeps an outdated handle from reaching whatever face now has that index.
    EXPECT_EQ(inventory.faceFor({999, 1}), nullptr);
    EXPECT_EQ(inventory.faceFor({first.index, first.generation + 1}), nullptr);
    EXPECT_TRUE(inventory.familyName({}).empty());
}

TEST(LinuxFontInventoryTest, ABoldRequestSetsTheWeightAxisOfABundledVariableFace)
{
    // An Inter variable font is stored under the file name of JetBrains Mono. The lookup goes by
    // file name, so the request succeeds although the font inside calls itself something else.
    BundleDirectory bundle({{"JetBrainsMono[wght].ttf", fontRoot + "inter-vf/Inter.var.ttf"}});
    LinuxFontInventory inventory(16, "DejaVu Sans Mono", bundle.path, FallbackSizing::natural);
    // With weight 0 the style decides, and bold puts the axis at 700.
    const FontHandle bold = inventory.validateFamily({"JetBrains Mono", FontStyle::bold, 0, {}, {}});
    ASSERT_FALSE(bold.isNone());
    EXPECT_EQ(inventory.recordOf(bold)->path, bundle.path + "/JetBrainsMono[wght].ttf");
    EXPECT_DOUBLE_EQ(weightCoordinate(inventory.faceFor(bold)), 700.0);
    // The request's weight is a small step and not an axis value: step 2 puts the axis at 300.
    // This request gets its own setting although it uses the same file as the bold one.
    const FontHandle light = inventory.validateFamily({"JetBrains Mono", FontStyle::regular, 2, {}, {}});
    EXPECT_DOUBLE_EQ(weightCoordinate(inventory.faceFor(light)), 300.0);
}

TEST(LinuxFontInventoryTest, ALastResortFaceIsKeptButNeverSatisfiesAProbe)
{
    LinuxFontInventory inventory(16, "DejaVu Sans Mono", "", FallbackSizing::natural);
    // Loading by path goes around the family lookup, so the test can hold a handle to a face which
    // a search by name would not have given it.
    const FontHandle handle
        = inventory.loadFile(fixtures + "/LastResort.ttf", 0, {}, LinuxFontInventory::FontFileSource::fontconfig, {});
    ASSERT_FALSE(handle.isNone());
    EXPECT_TRUE(inventory.isLastResort(handle));
    const FontGlyph glyph = inventory.glyphForCodePoint(handle, 'A');
    // The three checks belong together: the glyph exists and its match is marked as last resort,
    // so usable() is false. Code that asks only whether a glyph was found would accept this face.
    EXPECT_TRUE(glyphFound(glyph.match));
    EXPECT_TRUE(isLastResortMatch(glyph.match));
    EXPECT_FALSE(glyph.usable());
    const std::uint32_t letter[] = {'A'};
    EXPECT_FALSE(inventory.glyphForCluster(handle, letter, Presentation::standard).usable());

    // A bundled family whose file turns out to be a last resort is passed over by routing.
    BundleDirectory bundle({{"MonaspaceNeon-Regular.otf", fixtures + "/LastResort.ttf"}});
    LinuxFontInventory bundled(16, "DejaVu Sans Mono", bundle.path, FallbackSizing::natural);
    FontRoutingSession session;
    Preferences::Values values;
    // The rule sends U+1200 to U+137F to the family whose bundled file is the fake one, so routing
    // U+1200 is sure to try that face.
    Preferences::RangeMapEntry rule;
    rule.first = 0x1200;
    rule.last = 0x137F;
    rule.family = "Monaspace Neon";
    values.rangeMaps = {rule};
    const Preferences::FontRoutePreferences mapped = Preferences::buildFontRoutePreferences(values);
    const std::uint32_t ethiopic[] = {0x1200};
    FontRequest request;
    request.codePoints = ethiopic;
    request.scriptClass = classifyScript(0x1200);
    request.presentation = Presentation::text;
    const FontRoute route = FontFallbackPolicy::over(bundled, session).route(request, mapped.view());
    EXPECT_EQ(route.source, FontSource::none);
    // A rejected face must not be remembered for the range either, or later requests would be
    // answered with it.
    EXPECT_TRUE(session.rangeMapCache.entries().empty());
    ASSERT_EQ(bundled.recordCount(), 2u) << "the primary face and the bundled file; nothing from the cascade";
    // The primary face was opened first, so index 2 is the bundled file. The count is asserted
    // above because this handle would name nothing if there were fewer records.
    EXPECT_EQ(bundled.familyName({2, 1}), "LastResort");
}

TEST(LinuxFontInventoryTest, EmojiPresentationTakesOnlyOneColourGlyph)
{
    LinuxFontInventory inventory(16, "DejaVu Sans Mono", "", FallbackSizing::matchPrimary);
    const FontHandle emoji = inventory.validateFamily({"Noto Color Emoji", FontStyle::regular, 0, {}, {}});
    ASSERT_FALSE(emoji.isNone());
    // The three clusters separate the number of code points from the number of glyphs: one code
    // point, two that stay two glyphs, and two regional indicators that join into one flag.
    const std::uint32_t grin[] = {0x1F600};
    const std::uint32_t two[] = {0x1F600, 0x1F601};
    const std::uint32_t flag[] = {0x1F1EF, 0x1F1F5};
    EXPECT_TRUE(inventory.glyphForCluster(emoji, grin, Presentation::emoji).usable());
    EXPECT_TRUE(inventory.glyphForCluster(emoji, flag, Presentation::emoji).usable());
    EXPECT_FALSE(glyphFound(inventory.glyphForCluster(emoji, two, Presentation::emoji).match))
        << "two glyphs, although both exist";
    // The same pair is accepted here, so the refusal above comes from the emoji presentation and
    // not from a missing glyph.
    EXPECT_TRUE(glyphFound(inventory.glyphForCluster(emoji, two, Presentation::standard).match));
    // Text presentation refuses a colour glyph, and the check at the end shows the reverse: emoji
    // presentation refuses a plain letter.
    EXPECT_FALSE(glyphFound(inventory.glyphForCluster(emoji, grin, Presentation::text).match));

    const FontHandle text = inventory.primaryFont(FontStyle::regular, 0);
    const std::uint32_t letter[] = {'A'};
    EXPECT_FALSE(glyphFound(inventory.glyphForCluster(text, letter, Presentation::emoji).match));
}

TEST(LinuxFontInventoryTest, FallbackFacesAreScaledToThePrimaryXHeight)
{
    LinuxFontInventory inventory(16, "DejaVu Sans Mono", "", FallbackSizing::matchPrimary);
    const FontHandle primary = inventory.primaryFont(FontStyle::regular, 0);
    ASSERT_FALSE(primary.isNone());
    // Opens a fixture as a fallback for the primary face and returns the pixel size it was given,
    // or 0 if it did not open. The request names no family because the file is given directly; its
    // primary handle supplies the x-height to match.
    const auto sizeOf = [&](const char* file) {
        const FontFamilyRequest request {{}, FontStyle::regular, 0, primary, FallbackSizing::inventoryDefault};
        const FontHandle handle
            = inventory.loadFile(fixtures + "/" + file, 0, request, LinuxFontInventory::FontFileSource::fontconfig, {});
        return handle.isNone() ? 0 : inventory.faceFor(handle)->size->metrics.y_ppem;
    };
    // Matching the x-height exactly would need 16 * 4 = 64 pixels; the scale stops at 2.0, which
    // gives 32.
    EXPECT_EQ(sizeOf("QuarterXHeight.ttf"), 32) << "a quarter of the x-height scales by 2.0, not 4.0";
    EXPECT_EQ(sizeOf("NoMetrics.ttf"), 16) << "without usable metrics the scale is 1.0";
    EXPECT_EQ(Linux::fallbackMetrics(nullptr).first, 0.0);
}

TEST(LinuxFontInventoryTest, RealFontsRouteByScriptPresentationAndPrivateUse)
{
    LinuxFontInventory real(16, "DejaVu Sans Mono", "", FallbackSizing::matchPrimary);
    // The policy is given the counting wrapper, while names are read from the real inventory, so
    // reading them cannot disturb the count.
    CountingInventory inventory(real);
    FontRoutingSession session;
    const Preferences::FontRoutePreferences preferences = Preferences::buildFontRoutePreferences({});
    // Each call makes a new request, but they share one session, so what one call caches is there
    // for the next. The repeated lookup at the end depends on this.
    const auto route = [&](std::uint32_t cp, Presentation presentation = Presentation::text) {
        const std::uint32_t text[] = {cp};
        FontRequest request;
        request.codePoints = text;
        request.scriptClass = classifyScript(cp);
        request.presentation = presentation;
        request.requestFingerprint = preferences.fingerprint;
        return FontFallbackPolicy::over(inventory, session).route(request, preferences.view());
    };

    EXPECT_EQ(route('A').source, FontSource::primary);
    const FontRoute han = route(0x4E2D);
    EXPECT_EQ(han.source, FontSource::hanCascade);
    EXPECT_EQ(real.familyName(han.handle), "WenQuanYi Micro Hei Mono");
    // The same code point is routed twice, and only the presentation differs: emoji goes to the
    // colour font, text to an outline font from the cascade.
    const FontRoute colour = route(0x1F600, Presentation::emoji);
    EXPECT_EQ(colour.source, FontSource::emoji);
    EXPECT_EQ(real.familyName(colour.handle), "Noto Color Emoji");
    const FontRoute text = route(0x1F600, Presentation::text);
    EXPECT_EQ(text.source, FontSource::nativeCascade);
    EXPECT_EQ(real.familyName(text.handle), "DejaVu Sans");
    // Only Unifont has Ethiopic, and the cascade passes it over.
    EXPECT_EQ(route(0x1200).source, FontSource::none);

    const FontRoute icon = route(0xE0A0);
    EXPECT_EQ(icon.source, FontSource::none);
    // A search that finds nothing is remembered under its code point.
    EXPECT_EQ(session.negativeCache.entries().front().key.codePoint, 0xE0A0u);
    // Read after the first miss. The second request must leave it unchanged, which shows that the
    // answer came from the cache without another family lookup.
    const int validations = inventory.validations;
    EXPECT_EQ(route(0xE0A0).source, FontSource::none);
    EXPECT_EQ(inventory.validations, validations);
}

TEST(LinuxFontInventoryTest, TheRasterizerDrawsRoutedFaces)
{
    FreeTypeRasterizer::Settings settings;
    settings.family = "DejaVu Sans Mono";
    settings.pixelSize = 16;
    FreeTypeRasterizer rasterizer(settings);
    EXPECT_EQ(rasterizer.fontInventory(), nullptr) << "made on the first fallback";

    // One byte for each pixel of a cell 32 wide and 19 high, 608 in all.
    std::vector<std::uint8_t> mask(32 * 19);
    ASSERT_TRUE(rasterizer.rasterizeGlyph(0x4E2D, Rendering::FontFace::regular, 0, 32, 19, mask.data()));
    ASSERT_NE(rasterizer.fontInventory(), nullptr);
    const std::uint32_t han[] = {0x4E2D};
    FT_Face routed = rasterizer.cascadeFace(han);
    ASSERT_NE(routed, nullptr);
    EXPECT_STREQ(routed->family_name, "WenQuanYi Micro Hei Mono");
    std::vector<std::uint8_t> fromFace(mask.size(), 0);
    // Drawing the routed face directly into a cell of the same size must give the same bytes,
    // which ties the mask to that face.
    ASSERT_TRUE(rasterizer.renderGlyphAtCurrentCoordinates(routed, 0x4E2D, 15, 32, 19, fromFace.data(), {}));
    EXPECT_EQ(mask, fromFace);
    Rendering::UnifontRasterizer builtIn(1, 0, 0);
    std::vector<std::uint8_t> bitmap(mask.size(), 0);
    builtIn.rasterizeGlyph(0x4E2D, Rendering::FontFace::regular, 0, 32, 19, bitmap.data());
    // A different picture from the built-in bitmap font rules out that the rasterizer fell back to
    // it.
    EXPECT_NE(mask, bitmap);

    // Code points the primary face has route to no other face.
    const std::uint32_t letter[] = {'A'};
    EXPECT_EQ(rasterizer.cascadeFace(letter), nullptr);

    // With size matching off, fallback faces keep the pixel size.
    Preferences::Values values;
    values.fontMatchFallbackSize = false;
    FreeTypeRasterizer natural(settings, Preferences::buildFontRoutePreferences(values));
    FT_Face naturalHan = natural.cascadeFace(han);
    ASSERT_NE(naturalHan, nullptr);
    EXPECT_EQ(naturalHan->size->metrics.y_ppem, 16);
}
