/*
 * Opens the faces that text is drawn with and derives the cell, face and overhang measurements
 * from the primary one. Construction does nearly all the work: the primary face comes first, then
 * its axes, the style faces, the advance, the symbol and colour faces and finally the metrics,
 * each step reading what earlier ones stored. Kept font files are preferred to fontconfig, whose
 * answers are checked against the family that was asked for. Afterwards the accessors hand out
 * stored values, while the routing for fallback faces is built on the first call that needs it.
 */
#include "fonts/FreeTypeRasterizer.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <utility>

#include <fontconfig/fontconfig.h>
#include <hb-ft.h>
#include FT_ADVANCES_H
#include FT_BBOX_H
#include FT_MULTIPLE_MASTERS_H
#include FT_OUTLINE_H

#include "fonts/BundledFonts.h"
#include "fonts/LinuxFontInventory.h"
#include "platform/Log.h"
#include "rendering/FontFallback.h"

namespace Halcyrune::Linux {

using Rendering::FontFace;
namespace FontMetrics = Rendering::FontMetrics;

namespace {

constexpr std::size_t descriptionCapacity = 256;

// Folds ASCII letters alone and ignores the locale, so the bytes of other letters in a UTF-8 name
// must match exactly.
char foldCase(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    // The sizes are compared first because std::equal reads as many characters from b as a has.
    return a.size() == b.size()
        && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return foldCase(x) == foldCase(y); });
}

// fontconfig always answers a generic family with a concrete one: such a family is never refused.
bool isGenericFamily(std::string_view family)
{
    for (std::string_view generic : {"monospace", "sans-serif", "serif", "mono", "sans", "sans serif"})
        if (equalsIgnoringCase(family, generic))
            return true;
    return false;
}

// A family name as a fontconfig pattern: its "-", ":" and "," would otherwise start a size, a property
// or a second family.
std::string familyPattern(std::string_view family)
{
    std::string pattern;
    pattern.reserve(family.size());
    for (char c : family) {
        // The backslash is escaped too, or it would swallow the character after it when fontconfig
        // parses the text. "Foo-Bar" becomes "Foo\-Bar".
        if (c == '\\' || c == '-' || c == ':' || c == ',')
            pattern.push_back('\\');
        pattern.push_back(c);
    }
    return pattern;
}

// The font fontconfig matches for a pattern, with the file it came from and every family name fontconfig
// knows the font by.
struct MatchedFace {
    // Can be null while the file and the families are filled in, when fontconfig names a file that
    // FreeType cannot open. Callers therefore test the face, not the file.
    FreeTypeFace face;
    std::string file;
    std::vector<std::string> families;
};

// Takes the pattern: substitutes the configuration and the defaults, and opens the best match.
MatchedFace openBestMatch(FT_Library library, FcPattern* pattern)
{
    MatchedFace matched;
    if (pattern == nullptr)
        return matched;
    // FcFontMatch expects both substitutions to have been made on the pattern.
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    // The pattern is released here whether or not a match was found, so callers must not use or
    // destroy it after the call.
    FcPatternDestroy(pattern);
    if (match == nullptr)
        return matched;
    FcChar8* file = nullptr;
    if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file != nullptr) {
        int index = 0;
        if (FcPatternGetInteger(match, FC_INDEX, 0, &index) != FcResultMatch)
            index = 0;
        // The strings fontconfig returns belong to the match, so they are copied before it is
        // destroyed.
        matched.file = reinterpret_cast<const char*>(file);
        matched.face = openFontFile(library, matched.file, index);
        FcChar8* family = nullptr;
        for (int n = 0; FcPatternGetString(match, FC_FAMILY, n, &family) == FcResultMatch; ++n)
            matched.families.emplace_back(reinterpret_cast<const char*>(family));
    }
    FcPatternDestroy(match);
    return matched;
}

// The best match of a fontconfig pattern text such as "DejaVu Sans Mono" or "sans-serif:bold".
MatchedFace loadFaceByPattern(FT_Library library, const std::string& pattern)
{
    if (library == nullptr || !FcInit())
        return {};
    return openBestMatch(library, FcNameParse(reinterpret_cast<const FcChar8*>(pattern.c_str())));
}

// The view points into the face's own memory and is valid just as long as the face is open.
std::string_view familyName(FT_Face face)
{
    return face != nullptr && face->family_name != nullptr ? std::string_view(face->family_name) : std::string_view();
}

// Whether the matched font is the family asked for, by FreeType's name or any name fontconfig lists for
// the font itself (a legacy family such as "JetBrains Mono ExtraBold" still belongs to "JetBrains Mono").
bool isFamily(const MatchedFace& matched, std::string_view family)
{
    if (equalsIgnoringCase(familyName(matched.face.get()), family))
        return true;
    return std::any_of(matched.families.begin(), matched.families.end(),
        [&](const std::string& name) { return equalsIgnoringCase(name, family); });
}

// Comparing the files themselves catches one file reached by two paths, for instance through a
// link. An error, such as a file that does not exist, counts as different.
bool sameFile(const std::string& a, const std::string& b)
{
    if (a == b)
        return true;
    std::error_code error;
    return std::filesystem::equivalent(a, b, error) && !error;
}

// The style files of a family kept beside the executable; without one the styles come from fontconfig.
std::string_view bundledStyleFile(std::string_view family, FontFace style)
{
    // The combined style is tested first, since the italic test alone would also accept it.
    if (Rendering::isItalic(style) && Rendering::isBold(style))
        return Rendering::bundledBoldItalicFontFile(family);
    if (Rendering::isItalic(style))
        return Rendering::bundledItalicFontFile(family);
    if (Rendering::isBold(style))
        return Rendering::bundledBoldFontFile(family);
    return Rendering::bundledFontFile(family);
}

// Packs the characters with the first in the highest byte, as FT_MAKE_TAG does: "wght" gives
// 0x77676874. The cast keeps bytes above 127 from spreading their sign over the tag.
FT_ULong tagOf(std::string_view text)
{
    FT_ULong tag = 0;
    for (char c : text)
        tag = (tag << 8) | static_cast<unsigned char>(c);
    return tag;
}

} // namespace

// FreeType destroys the faces still open in a library along with it, so the face holders must let
// go before this runs.
void FreeTypeLibraryRelease::operator()(FT_Library library) const
{
    FT_Done_FreeType(library);
}

void FreeTypeFaceRelease::operator()(FT_Face face) const
{
    FT_Done_Face(face);
}

// The fonts are made with hb_ft_font_create_referenced and hold their own reference to the face,
// so font and face may be released in either order, provided both go before the library.
void HarfBuzzFontRelease::operator()(hb_font_t* font) const
{
    hb_font_destroy(font);
}

// An empty path gives an empty face, so callers can pass on the empty answer of bundledPath
// without testing it.
FreeTypeFace openFontFile(FT_Library library, const std::string& path, FT_Long index)
{
    if (library == nullptr || path.empty())
        return {};
    FT_Face face = nullptr;
    if (FT_New_Face(library, path.c_str(), index, &face) != 0)
        return {};
    return FreeTypeFace(face);
}

// The family is not checked here: the caller gets the nearest font fontconfig has, whatever its
// name.
FreeTypeFace openBestMatchFor(FT_Library library, const std::string& pattern)
{
    return loadFaceByPattern(library, pattern).face;
}

// Built together by cascadeFace on its first call, since the fallback policy works over both.
struct FreeTypeRasterizer::FallbackRouting {
    LinuxFontInventory inventory;
    Rendering::Font::FontRoutingSession session;
};

FreeTypeRasterizer::FreeTypeRasterizer(Settings given, Preferences::FontRoutePreferences routes)
    : settings(std::move(given))
    , routePreferences(std::move(routes))
{
    // A negative pixel size would turn into a huge unsigned number when it is passed to FreeType,
    // so it is raised to 1 like zero.
    settings.pixelSize = std::max(1, settings.pixelSize);
    settings.deviceScale = std::max(1, settings.deviceScale);
    settings.lineSpacing = std::max(0, settings.lineSpacing);

    const std::vector<Rendering::FontFeatureSetting> resolved
        = Rendering::resolveFontFeatures(settings.ligatures, settings.features);
    // The resolved list joins the ligature setting with the configured features. Each feature is
    // given the global range, so it covers a whole run.
    features.reserve(resolved.size());
    for (const Rendering::FontFeatureSetting& feature : resolved)
        features.push_back({hb_tag_from_string(feature.tag.data(), int(feature.tag.size())),
            std::uint32_t(feature.value), HB_FEATURE_GLOBAL_START, HB_FEATURE_GLOBAL_END});
    // Tested on the configured text, not on the resolved list, which also depends on the ligature
    // setting.
    featuresExplicit = !settings.features.empty();
    for (const Rendering::FontVariationSetting& variation :
        Rendering::parseFontVariationSpecification(settings.variations))
        variations.push_back({tagOf(variation.tag), variation.value});

    cellValues.underlineThickness = 1;
    cellValues.strikeThickness = 1;
    cellValues.skipInkRadius = 1;
    cellValues.glyphRasterScale = 1;
    cellValues.deviceScale = 1;
    cellValues.stripRasterScale = 1;

    FT_Library handle = nullptr;
    if (FT_Init_FreeType(&handle) != 0)
        return;
    library.reset(handle);

    // The order matters. The style faces depend on the axes found in the primary face, and the
    // metrics depend on the measured advance and on the symbol face being open.
    openPrimaryFace();
    if (primary)
        cacheAxes();
    openStyleFaces();
    if (primary)
        measureCellAdvance();
    openSymbolFace();
    openColorFace();
    if (primary) {
        deriveMetrics();
    } else {
        // With no primary face to measure, cells take the size of the built-in face and the
        // overhang inputs are reset.
        cellValues = builtIn.cellMetrics();
        faceValues = Rendering::unifontFaceMetricsForScale(1, 0);
        overhangValues = {};
    }
}

// Defaulted here, where FallbackRouting is a complete type, because destroying the pointer to it
// needs its definition.
FreeTypeRasterizer::~FreeTypeRasterizer() = default;

// Kept files are looked for in the directory of the symbol font: with "/opt/fonts/Symbols.ttf" the
// answer starts with "/opt/fonts/". A path without a slash gives no directory and so an empty
// answer.
std::string FreeTypeRasterizer::bundledPath(std::string_view file) const
{
    const std::size_t slash = settings.symbolFontPath.rfind('/');
    if (file.empty() || slash == std::string::npos)
        return {};
    return settings.symbolFontPath.substr(0, slash + 1) + std::string(file);
}

// A face that refuses the size, as a bitmap face without a matching strike does, is dropped. The
// answer is true just when a face is open at the pixel size.
bool FreeTypeRasterizer::sizeFace(FreeTypeFace& face) const
{
    if (face && FT_Set_Pixel_Sizes(face.get(), 0, FT_UInt(settings.pixelSize)) != 0)
        face.reset();
    return bool(face);
}

void FreeTypeRasterizer::openPrimaryFace()
{
    // The family's own file beside the executable first, then in the font directory, then fontconfig: a
    // family named in the table of kept files is still found when its file is not there.
    if (!settings.primaryFontPath.empty()) {
        primary = openFontFile(library.get(), settings.primaryFontPath);
        // A path given without a family ends the search even when it fails to open, as there is no
        // name to look for. With a family, the search goes on below.
        if (primary || settings.family.empty()) {
            primaryFilePath = settings.primaryFontPath;
            if (!primary)
                return;
        }
    }
    if (!primary && !settings.family.empty()) {
        std::string kept = bundledPath(Rendering::bundledFontFile(settings.family));
        // Skips a second attempt at a path that has just failed.
        if (!kept.empty() && kept != settings.primaryFontPath) {
            primary = openFontFile(library.get(), kept);
            if (primary)
                primaryFilePath = std::move(kept);
        }
    }
    if (!primary) {
        MatchedFace matched
            = loadFaceByPattern(library.get(), settings.family.empty() ? "monospace" : familyPattern(settings.family));
        if (matched.face && !settings.family.empty() && !isGenericFamily(settings.family)
            && !isFamily(matched, settings.family)) {
            // Fontconfig answers an unknown family with whatever is near; the text is drawn with the
            // default monospace face instead, and the log says the family was not found.
            const std::string offered(familyName(matched.face.get()));
            familyMissing = true;
            // The offered name had to be copied before this line, because the assignment releases
            // the face that owns it.
            matched = loadFaceByPattern(library.get(), "monospace");
            const std::string_view used = matched.face ? familyName(matched.face.get()) : std::string_view();
            PAL::logLine(stderr, "halcyrune-linux: font family '{}' is not installed (fontconfig offered '{}'); using '{}'",
                settings.family, offered.empty() ? "?" : offered, used.empty() ? "the built-in face" : used);
        }
        primary = std::move(matched.face);
        primaryFilePath = std::move(matched.file);
    }
    if (!primary)
        return;
    const std::string_view name = familyName(primary.get());
    description
        = std::string(name.empty() ? "?" : name) + " " + (primary->style_name != nullptr ? primary->style_name : "");
    // Keeps the text to at most 255 bytes, one below the capacity.
    if (description.size() >= descriptionCapacity)
        description.resize(descriptionCapacity - 1);
    // Sizing can drop the face again, so an open file does not yet mean that there is a primary
    // face after this method.
    sizeFace(primary);
}

void FreeTypeRasterizer::cacheAxes()
{
    if (!FT_IS_SCALABLE(primary.get()) || !FT_HAS_MULTIPLE_MASTERS(primary.get()))
        return;
    FT_MM_Var* master = nullptr;
    if (FT_Get_MM_Var(primary.get(), &master) != 0 || master == nullptr)
        return;
    // Axes past largestAxisCount are left out, which keeps the index within the axes array.
    axisCount = int(std::min<FT_UInt>(master->num_axis, largestAxisCount));
    for (int i = 0; i < axisCount; ++i) {
        const FT_Var_Axis& axis = master->axis[i];
        // Axis values come in 16.16 fixed point: a maximum weight of 900 arrives as 58982400.
        axes[std::size_t(i)] = {axis.tag, axis.minimum / 65536.0, axis.def / 65536.0, axis.maximum / 65536.0};
        if (axis.tag == FT_MAKE_TAG('w', 'g', 'h', 't'))
            weightAxis = i;
        if (axis.tag == FT_MAKE_TAG('w', 'd', 't', 'h'))
            widthAxis = i;
    }
    FT_Done_MM_Var(library.get(), master);
}

// The family whose style files fontconfig may stand in for absent bundled ones: the configured family,
// or the one fontconfig resolved a generic family to. A primary face opened from a file names none.
std::string FreeTypeRasterizer::substituteFamily() const
{
    if (!primary)
        return {};
    if (!settings.family.empty() && !isGenericFamily(settings.family))
        return settings.family;
    if (settings.family.empty() && !settings.primaryFontPath.empty())
        return {};
    return std::string(familyName(primary.get()));
}

// A style face from fontconfig (weight 700 for bold, italic slant for italic), kept only when it belongs
// to the family and is another file than the primary face: a variable face's styles come from its axes.
FreeTypeFace FreeTypeRasterizer::loadStyleSubstitute(FontFace style)
{
    const std::string family = substituteFamily();
    if (family.empty() || !FcInit())
        return {};
    FcPattern* pattern = FcPatternCreate();
    if (pattern == nullptr)
        return {};
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    if (Rendering::isBold(style))
        FcPatternAddInteger(pattern, FC_WEIGHT, FC_WEIGHT_BOLD);
    if (Rendering::isItalic(style))
        FcPatternAddInteger(pattern, FC_SLANT, FC_SLANT_ITALIC);
    // The pattern now belongs to openBestMatch, which destroys it, so there is no release here.
    MatchedFace matched = openBestMatch(library.get(), pattern);
    // Fontconfig answers even when the family lacks the style. Asked for the italic of a family
    // with one regular file, it may return that same file, which the last test turns away.
    if (!matched.face || !isFamily(matched, family) || sameFile(matched.file, primaryFilePath))
        return {};
    return std::move(matched.face);
}

void FreeTypeRasterizer::openStyleFaces()
{
    if (!primary)
        return;
    // A primary with a weight axis draws its own bold at the bold coordinate, so that the body's weight
    // settings reach bold text; a static style file that fontconfig offers beside it would ignore them.
    const auto open = [&](FontFace style) {
        FreeTypeFace face = openFontFile(library.get(), bundledPath(bundledStyleFile(settings.family, style)));
        // The condition holds for all three styles: when the primary has a weight axis, the italic
        // faces too come from kept files or not at all, and styleFace falls back to what is open.
        if (!face && weightAxis < 0)
            face = loadStyleSubstitute(style);
        sizeFace(face);
        return face;
    };
    bold = open(FontFace::bold);
    italic = open(FontFace::italic);
    boldItalic = open(FontFace::boldItalic);

    if (!italic || axisCount == 0 || !FT_HAS_MULTIPLE_MASTERS(italic.get()))
        return;
    FT_MM_Var* master = nullptr;
    if (FT_Get_MM_Var(italic.get(), &master) != 0 || master == nullptr)
        return;
    // Coordinates are addressed by index, so the italic shares them only if it has the same tags
    // in the same order. Axes wght, wdth against wdth, wght do not match. The count is capped as
    // in cacheAxes, so that both sides are measured alike.
    italicSharesAxes = int(std::min<FT_UInt>(master->num_axis, largestAxisCount)) == axisCount;
    for (int i = 0; italicSharesAxes && i < axisCount; ++i)
        italicSharesAxes = master->axis[i].tag == axes[std::size_t(i)].tag;
    FT_Done_MM_Var(library.get(), master);
}

void FreeTypeRasterizer::measureCellAdvance()
{
    // The 95 printable ASCII characters, from space (32) to tilde (126).
    constexpr int first = 32;
    constexpr int count = 95;
    std::array<double, count> hinted {};
    std::array<double, count> unhinted {};
    for (int i = 0; i < count; ++i) {
        const FT_UInt glyph = FT_Get_Char_Index(primary.get(), FT_ULong(first + i));
        // A character the face lacks leaves zeros in both arrays, instead of the advance of the
        // missing-glyph box.
        if (glyph == 0)
            continue;
        FT_Fixed advance = 0;
        // Advances arrive as 16.16 pixels: 622592 is 9.5. The hinted and unhinted values are kept
        // apart because the pitch is judged on the unhinted ones alone.
        if (FT_Get_Advance(primary.get(), glyph, FT_LOAD_DEFAULT, &advance) == 0)
            hinted[std::size_t(i)] = advance / 65536.0;
        if (FT_Get_Advance(primary.get(), glyph, FT_LOAD_NO_HINTING, &advance) == 0)
            unhinted[std::size_t(i)] = advance / 65536.0;
    }
    pitch = FontMetrics::facePitch(unhinted);
    // The cell advance is a whole number of pixels, so 8.4 becomes 8.
    cellAdvance = int(std::lround(FontMetrics::cellAdvance(pitch, hinted)));
    // Made after openPrimaryFace has set the size, from which HarfBuzz takes the scale of the
    // font.
    primaryFont.reset(hb_ft_font_create_referenced(primary.get()));
}

// Tries the kept file of the symbol family, then fontconfig, then the configured symbol font path.
// Without a symbol family no symbol face is opened, even if that path is set.
void FreeTypeRasterizer::openSymbolFace()
{
    if (!library || settings.symbolFamily.empty())
        return;
    symbolPath = bundledPath(bundledStyleFile(settings.symbolFamily, FontFace::regular));
    symbol = openFontFile(library.get(), symbolPath);
    if (!symbol) {
        symbolPath.clear();
        MatchedFace matched = loadFaceByPattern(library.get(), familyPattern(settings.symbolFamily));
        // A near match is refused, since another family need not have the symbols; the configured
        // file is the next choice.
        if (matched.face && isFamily(matched, settings.symbolFamily)) {
            symbol = std::move(matched.face);
            symbolPath = std::move(matched.file);
        }
    }
    if (!symbol) {
        symbol = openFontFile(library.get(), settings.symbolFontPath);
        symbolPath = symbol ? settings.symbolFontPath : std::string();
    }
    // Covers both a face that was not found and one that refused the size, so a path is kept only
    // while the symbol face is open.
    if (!sizeFace(symbol))
        symbolPath.clear();
}

namespace {

// A face's bounding box in pixels at the pixel size: left, bottom, width, height.
std::array<double, 4> scaledBoundingBox(FT_Face face, int pixelSize)
{
    // Faces that are not scalable can have no units per em; the zeros returned avoid a division by
    // zero.
    if (face == nullptr || face->units_per_EM == 0)
        return {};
    // Turns font units into pixels: with 1000 units per em at 20 pixels, a left edge of -50 units
    // is -1 pixel.
    const double scale = double(pixelSize) / face->units_per_EM;
    const FT_BBox& box = face->bbox;
    return {box.xMin * scale, box.yMin * scale, (box.xMax - box.xMin) * scale, (box.yMax - box.yMin) * scale};
}

} // namespace

// Glyph 0 is the missing-glyph box, whose shape would otherwise be measured in place of the
// character. The result lies in the face's glyph slot and lasts until the next load.
bool loadPresentChar(FT_Face face, FT_ULong character, FT_Int32 flags)
{
    const FT_UInt glyph = FT_Get_Char_Index(face, character);
    return glyph != 0 && FT_Load_Glyph(face, glyph, flags) == 0;
}

void FreeTypeRasterizer::deriveMetrics()
{
    FT_Face face = primary.get();
    const FT_Size_Metrics& size = face->size->metrics;
    const double pixelSize = settings.pixelSize;
    // Size metrics are in 64ths of a pixel: 1216 is 19 pixels.
    const double ascender = size.ascender / 64.0;
    const double descender = -size.descender / 64.0; // positive below the baseline
    const double height = size.height / 64.0;

    // The line height falls back from the face's own height to ascender plus descender and then to
    // the pixel size, so it is at least 1.
    long lineHeight = std::lround(height);
    if (lineHeight < 1)
        lineHeight = std::lround(ascender + descender);
    if (lineHeight < 1)
        lineHeight = settings.pixelSize;
    const long roundedAscender = std::lround(ascender);
    long ascent = roundedAscender;
    // An ascent outside the line is replaced by all rows but one: a line of 20 gets 19 above the
    // baseline and 1 below.
    if (roundedAscender < 1 || roundedAscender > lineHeight)
        ascent = lineHeight == 1 ? 1 : lineHeight - 1;
    // Taken as the remainder so that both parts add up to the line height. With 14.6 up, 3.6 down
    // and a height of 18.2, rounding each alone gives 15 + 4 = 19, but the line has 18 rows.
    const long descent = lineHeight - ascent;

    // A face that measured no advance still needs a usable cell.
    const double advance = cellAdvance > 0 ? cellAdvance : pixelSize;

    Rendering::CellMetrics& cells = cellValues;
    // Negative tracking could shrink the cell to nothing, so the width is kept at 1 or more.
    cells.cellWidth = float(std::max(1.0, advance + settings.tracking));
    cells.cellHeight = float(ascent + descent + settings.lineSpacing);
    // The integer division puts the odd pixel of line spacing below the text: a spacing of 5 gives
    // 2 above and 3 below.
    cells.baseline = float(ascent + settings.lineSpacing / 2);

    double thickness = pixelSize / 16.0;
    // The face's own thickness is in font units: 50 of 1000 at 20 pixels is 1 pixel. Without one,
    // a sixteenth of the pixel size is used.
    if (face->underline_thickness > 0 && face->units_per_EM > 0)
        thickness = pixelSize * face->underline_thickness / face->units_per_EM;
    thickness = std::max(1.0, thickness);

    double position;
    if (descender > 0) {
        const double lineGap = std::max(0.0, height - (ascender + descender));
        // Places the line near the middle of the space below the baseline. At 24 pixels, with a
        // descender of 5, no gap and a thickness of 1.5, this is floor(2.4 - 1) + 1 = 2.
        position = std::floor((descender + lineGap) * 0.48 - std::ceil(thickness) * 0.5) + pixelSize / 24.0;
    } else {
        position = pixelSize / 18.0 + settings.deviceScale;
    }
    position = std::max(1.0, position);
    // The rows below the baseline less one: a cell of 24 with its baseline at 19 leaves 4, which
    // caps the position. With no room left, the position stays uncapped.
    const long room = long(cells.cellHeight) - long(cells.baseline) - 1;
    cells.underlineThickness = float(thickness);
    cells.underlinePosition = float(room > 0 ? std::min(position, double(room)) : position);
    cells.alternateUnderlineThickness = 0;
    cells.alternateUnderlinePosition = 0;
    cells.underlineOverhang = 0;
    cells.curlyThickness = float(thickness);
    cells.strikeThickness = float(thickness);
    cells.alternateStrikeThickness = 0;
    cells.xHeight = float(long(cells.baseline) / 2);
    // The rendered height of "x" replaces the estimate of half the baseline when the face has that
    // letter and it has rows.
    if (loadPresentChar(face, 'x', FT_LOAD_RENDER) && face->glyph->bitmap.rows > 0)
        cells.xHeight = float(face->glyph->bitmap.rows);
    cells.skipInkEnabled = 0;
    cells.extendUnderlineUnderInk = 0;
    cells.skipInkRadius = 1;
    cells.glyphRasterScale = 1;
    cells.deviceScale = float(settings.deviceScale);
    cells.stripRasterScale = 1;
    cells.underlineLift = float(pixelSize / 24.0);

    faceValues.pixelSize = pixelSize;
    faceValues.ascender = float(ascender);
    faceValues.descender = float(descender);
    faceValues.halfLineSpacing = float(settings.lineSpacing / 2);
    // The bracket is measured unhinted, from its outline. A bitmap face has no outline, so the
    // bracket extents are left as they were.
    if (loadPresentChar(face, '[', FT_LOAD_NO_HINTING) && face->glyph->format == FT_GLYPH_FORMAT_OUTLINE) {
        FT_BBox box;
        FT_Outline_Get_BBox(&face->glyph->outline, &box);
        faceValues.bracketAscent = float(std::max(0.0, box.yMax / 64.0));
        // Outline heights count upwards, so a lowest point of -256 is a descent of 4 pixels; a
        // bracket wholly above the baseline gives 0.
        faceValues.bracketDescent = float(std::max(0.0, -box.yMin / 64.0));
    }

    // This advance leaves out the tracking, unlike the cell width.
    overhangValues.cellAdvance = advance;
    overhangValues.ascender = ascender;
    overhangValues.descender = descender;
    overhangValues.cellHeight = cells.cellHeight;
    const std::array<double, 4> ink = scaledBoundingBox(face, settings.pixelSize);
    overhangValues.inkLeft = ink[0];
    overhangValues.inkBottom = ink[1];
    overhangValues.inkWidth = ink[2];
    overhangValues.inkHeight = ink[3];
    overhangValues.hasSymbolFace = bool(symbol);
    // Without a symbol face the box is all zeros, and hasSymbolFace tells that apart from a face
    // with an empty box.
    const std::array<double, 4> symbolInk = scaledBoundingBox(symbol.get(), settings.pixelSize);
    overhangValues.symbolInkLeft = symbolInk[0];
    overhangValues.symbolInkBottom = symbolInk[1];
    overhangValues.symbolInkWidth = symbolInk[2];
    overhangValues.symbolInkHeight = symbolInk[3];
}

Rendering::CellMetrics FreeTypeRasterizer::cellMetrics() const
{
    return cellValues;
}

FontMetrics::FacePitch FreeTypeRasterizer::primaryFacePitch() const
{
    return pitch;
}

Rendering::GlyphOverhangInputs FreeTypeRasterizer::glyphOverhang() const
{
    return overhangValues;
}

Rendering::FaceMetrics FreeTypeRasterizer::faceMetrics() const
{
    return faceValues;
}

// Zero stands both for a character the primary face lacks and for the absence of a primary face.
std::uint32_t FreeTypeRasterizer::glyphIndexForCodePoint(std::uint32_t codePoint) const
{
    return primary ? FT_Get_Char_Index(primary.get(), codePoint) : 0;
}

// When the exact style is absent, slant wins over weight: bold italic falls back to italic, then
// to bold, then to the primary face. The answer is null when there is no primary face.
FT_Face FreeTypeRasterizer::styleFace(FontFace face) const
{
    if (Rendering::isItalic(face) && Rendering::isBold(face) && boldItalic)
        return boldItalic.get();
    if (Rendering::isItalic(face) && italic)
        return italic.get();
    if (Rendering::isBold(face) && bold)
        return bold.get();
    return primary.get();
}

bool FreeTypeRasterizer::isStyleFace(FT_Face face) const
{
    // The null test is needed because styles that were not opened are null as well and would
    // compare equal.
    return face != nullptr
        && (face == primary.get() || face == bold.get() || face == italic.get() || face == boldItalic.get());
}

// Null until cascadeFace has built the routing, so callers must test the answer.
LinuxFontInventory* FreeTypeRasterizer::fontInventory() const
{
    return routing ? &routing->inventory : nullptr;
}

Rendering::Font::FontRoutingSession* FreeTypeRasterizer::routingSession() const
{
    return routing ? &routing->session : nullptr;
}

// Finds a fallback face for text the primary face should not draw. Null means that no other face
// was found or that the route leads back to the primary face, so the caller has nothing to switch
// to.
FT_Face FreeTypeRasterizer::cascadeFace(std::span<const std::uint32_t> codePoints)
{
    namespace Font = Rendering::Font;
    if (!library || !primary || codePoints.empty())
        return nullptr;
    if (!routing) {
        const std::size_t slash = settings.symbolFontPath.rfind('/');
        std::string directory = slash == std::string::npos ? std::string() : settings.symbolFontPath.substr(0, slash);
        const auto sizing = routePreferences.matchFallbackSize ? FontMetrics::FallbackSizing::matchPrimary
                                                               : FontMetrics::FallbackSizing::natural;
        routing.reset(new FallbackRouting {
            LinuxFontInventory(settings.pixelSize, settings.family, std::move(directory), sizing), {}});
        // Without a bold face the primary stands in for it, so the inventory gets two usable
        // faces. They are passed as plain pointers and stay owned here.
        routing->inventory.setPrimaryFaces(primary.get(), bold ? bold.get() : primary.get());
    }
    const Font::FontFallbackPreferences preferences = routePreferences.view();
    Font::FontRequest request;
    request.codePoints = codePoints;
    // The first code point alone decides the script, though the whole span goes into the request.
    request.scriptClass = Font::classifyScript(codePoints.front());
    request.presentation = Font::Presentation::text;
    request.requestFingerprint = preferences.fingerprint;
    const Font::FontRoute route
        = Font::FontFallbackPolicy::over(routing->inventory, routing->session).route(request, preferences);
    if (!route.found() || route.handle.isNone() || route.source == Font::FontSource::primary)
        return nullptr;
    FT_Face face = routing->inventory.faceFor(route.handle);
    // A route can reach the primary face through the inventory under another source, so the face
    // itself is compared as well.
    return face == primary.get() ? nullptr : face;
}

} // namespace Halcyrune::Linux
