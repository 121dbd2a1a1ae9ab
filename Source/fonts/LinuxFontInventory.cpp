/*
 * Turns a family name, style and weight into an opened, sized FreeType face and names it by a
 * handle. primaryFont and validateFamily both go through loadFamily, which settles on a file and
 * passes it to loadFile; that either finds a record with the same key or opens the face, sets its
 * size and weight axis, and has rememberFace append it. Lookups by handle pass through recordOf,
 * which checks index and generation. Failures along the way come back as an empty handle rather
 * than an error.
 */
#include "fonts/LinuxFontInventory.h"

#include <algorithm>
#include <cmath>
#include <strings.h>

#include <fontconfig/fontconfig.h>
#include FT_MULTIPLE_MASTERS_H
#include FT_TRUETYPE_TABLES_H

#include "fonts/BundledFonts.h"
#include "fonts/FontInventoryDetail.h"

namespace Halcyrune::Linux {

using Rendering::Font::FontFamilyRequest;
using Rendering::Font::FontStyle;
using Rendering::FontMetrics::FallbackMetrics;

bool containsIgnoringCase(std::string_view text, std::string_view part)
{
    // Folds ASCII letters alone, independent of the locale; bytes of multi-byte characters must
    // match exactly.
    const auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    // An empty part is found in any text except an empty one, where begin and end coincide.
    return std::search(text.begin(), text.end(), part.begin(), part.end(), [&](char a, char b) {
        return fold(a) == fold(b);
    }) != text.end();
}

namespace {

std::size_t styleSlot(FontStyle style)
{
    // The cap keeps the index inside the four-entry primaries array whatever value the style
    // holds.
    return std::min<std::size_t>(std::size_t(style), 3);
}

// The strike of a bitmap-only face nearest the pixel size; the earlier of two equally near.
bool selectNearestStrike(FT_Face face, int pixelSize)
{
    if (face->num_fixed_sizes <= 0)
        return false;
    // With strikes 12, 16 and 20 and a pixel size of 18, the distances are 6, 2 and 2; the strict
    // comparison keeps 16.
    int best = 0;
    for (int i = 1; i < face->num_fixed_sizes; ++i)
        if (std::abs(face->available_sizes[i].height - pixelSize)
            < std::abs(face->available_sizes[best].height - pixelSize))
            best = i;
    return FT_Select_Size(face, best) == 0;
}

void setWeightAxis(FT_Library library, FT_Face face, double weight)
{
    FT_MM_Var* master = nullptr;
    // A face without variation axes is left as it is.
    if (!FT_HAS_MULTIPLE_MASTERS(face) || FT_Get_MM_Var(face, &master) != 0 || master == nullptr)
        return;
    std::vector<FT_Fixed> coordinates(master->num_axis);
    for (FT_UInt i = 0; i < master->num_axis; ++i) {
        const FT_Var_Axis& axis = master->axis[i];
        // Axis values are 16.16 fixed point, so weight 700 becomes 45875200. It is held within the
        // axis range, and the other axes go to their defaults.
        coordinates[i] = axis.tag == FT_MAKE_TAG('w', 'g', 'h', 't')
            ? std::clamp(FT_Fixed(std::lround(weight * 65536.0)), axis.minimum, axis.maximum)
            : axis.def;
    }
    FT_Set_Var_Design_Coordinates(face, master->num_axis, coordinates.data());
    // FT_Get_MM_Var allocated the descriptor, so it is released here once the coordinates are set.
    FT_Done_MM_Var(library, master);
}

} // namespace

bool isLastResortFamily(std::string_view family)
{
    return containsIgnoringCase(family, "lastresort") || containsIgnoringCase(family, "last resort");
}

// A nonzero weight overrides the style: 3 gives 400 and 6 gives 700, even for a bold style. Zero
// leaves the choice to the style.
double requestedWeight(FontStyle style, std::uint8_t weight)
{
    if (weight != 0)
        return weight * 100.0 + 100.0;
    return style == FontStyle::bold || style == FontStyle::boldItalic ? 700.0 : 400.0;
}

void addWeightAndSlant(FcPattern* pattern, FontStyle style, std::uint8_t weight)
{
    // Fontconfig has its own weight scale, on which OpenType 400 is 80 and 700 is 200.
    FcPatternAddInteger(pattern, FC_WEIGHT, FcWeightFromOpenType(int(requestedWeight(style, weight))));
    const bool italic = style == FontStyle::italic || style == FontStyle::boldItalic;
    FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
}

FallbackMetrics fallbackMetrics(FT_Face face)
{
    // Bitmap-only faces have no em size; returning here also avoids dividing by zero below.
    if (face == nullptr || face->units_per_EM == 0)
        return {};
    const double em = face->units_per_EM;
    const auto glyphHeight = [&](FT_ULong character) {
        // Measures the glyph itself in font units. This overwrites the face's glyph slot, and a
        // character the face lacks (glyph 0) counts as height 0.
        const FT_UInt glyph = FT_Get_Char_Index(face, character);
        if (glyph == 0 || FT_Load_Glyph(face, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING) != 0)
            return 0.0;
        return face->glyph->metrics.height / em;
    };
    FallbackMetrics metrics;
    const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    // The x-height and cap-height fields exist from OS/2 version 2 on, and FreeType marks an
    // absent table with version 0xFFFF. Without them the letters x and H are measured instead.
    const bool usable = os2 != nullptr && os2->version >= 2 && os2->version != 0xFFFF;
    metrics.first = usable && os2->sxHeight > 0 ? os2->sxHeight / em : glyphHeight('x');
    metrics.second = usable && os2->sCapHeight > 0 ? os2->sCapHeight / em : glyphHeight('H');
    metrics.third = face->height / em;
    return metrics;
}

LinuxFontInventory::LinuxFontInventory(
    int pixelSize, std::string family, std::string fontDirectory, FallbackSizing defaultSizing)
    : pixelSize(pixelSize < 1 ? 16 : pixelSize)
    , defaultSizing(defaultSizing)
    , family(std::move(family))
    , fontDirectory(std::move(fontDirectory))
{
    // If FreeType fails to start, library stays empty and the load methods return empty handles.
    FT_Library handle = nullptr;
    if (FT_Init_FreeType(&handle) == 0)
        library.reset(handle);
}

LinuxFontInventory::~LinuxFontInventory()
{
    // The faces go before the library that made some of them.
    records.clear();
}

// Handle indices are one-based, with 0 for none. A record keeps the generation it was made under,
// so raising the catalog generation does not invalidate handles already given out. The pointer
// holds until records next grows, since the vector may then move its elements.
const LinuxFontInventory::FaceRecord* LinuxFontInventory::recordOf(FontHandle handle) const
{
    if (handle.index == 0 || handle.index > records.size())
        return nullptr;
    const FaceRecord& record = records[handle.index - 1];
    return record.handle.generation == handle.generation ? &record : nullptr;
}

FT_Face LinuxFontInventory::faceFor(FontHandle handle) const
{
    const FaceRecord* record = recordOf(handle);
    return record != nullptr ? record->face.get() : nullptr;
}

bool LinuxFontInventory::isLastResort(FontHandle handle) const
{
    const FaceRecord* record = recordOf(handle);
    return record != nullptr && record->lastResort;
}

// The view points into the record, so copy it before anything that may add a face.
std::string_view LinuxFontInventory::familyName(FontHandle handle) const
{
    const FaceRecord* record = recordOf(handle);
    return record != nullptr ? std::string_view(record->familyName) : std::string_view();
}

std::string_view LinuxFontInventory::postScriptName(FontHandle handle) const
{
    const FaceRecord* record = recordOf(handle);
    return record != nullptr ? std::string_view(record->postScriptName) : std::string_view();
}

LinuxFontInventory::FontHandle LinuxFontInventory::rememberFace(
    FreeTypeFace face, std::string_view familyName, std::string_view postScript, std::string_view fileCopy)
{
    FaceRecord record;
    // Taken before the push, so the first record gets index 1 and recordOf finds it at position 0.
    record.handle = {std::uint32_t(records.size() + 1), generation};
    record.face = std::move(face);
    // The names are copied, so the caller's views need to last just for this call. The fields that
    // loadFile compares stay at their defaults until it fills them.
    record.familyName = familyName;
    record.postScriptName = postScript;
    record.fileCopy = fileCopy;
    record.lastResort = isLastResortFamily(familyName);
    records.push_back(std::move(record));
    return records.back().handle;
}

namespace {

std::string_view familyOf(FT_Face face)
{
    return face != nullptr && face->family_name != nullptr ? std::string_view(face->family_name) : std::string_view();
}

std::string_view postScriptOf(FT_Face face)
{
    const char* name = face != nullptr ? FT_Get_Postscript_Name(face) : nullptr;
    // A face without a PostScript name is known by its family name.
    return name != nullptr ? std::string_view(name) : familyOf(face);
}

} // namespace

void LinuxFontInventory::setPrimaryFaces(FT_Face regular, FT_Face bold)
{
    const auto reference = [&](FT_Face face) -> FontHandle {
        // The extra reference gives the record its own hold on the face, apart from the client's.
        if (face == nullptr || FT_Reference_Face(face) != 0)
            return {};
        return rememberFace(FreeTypeFace(face), familyOf(face), postScriptOf(face), {});
    };
    const FontHandle regularHandle = reference(regular);
    // A null or identical bold face shares the regular handle, so no second record is made.
    const FontHandle boldHandle = bold != nullptr && bold != regular ? reference(bold) : regularHandle;
    primaries = {regularHandle, boldHandle, regularHandle, boldHandle};
}

LinuxFontInventory::FontHandle LinuxFontInventory::primaryFont(FontStyle style, std::uint8_t weight)
{
    // Once a slot holds a handle it is returned whatever the weight. A failed load leaves the slot
    // empty, so the next call tries again.
    FontHandle& slot = primaries[styleSlot(style)];
    if (!slot.isNone())
        return slot;
    const std::string_view name = family.empty() ? std::string_view("monospace") : std::string_view(family);
    slot = loadFamily({name, style, weight, {}, FallbackSizing::inventoryDefault}, false);
    return slot;
}

LinuxFontInventory::FontHandle LinuxFontInventory::validateFamily(const FontFamilyRequest& request)
{
    if (request.family.empty())
        return {};
    // Unlike primaryFont, this refuses the substitute that fontconfig offers for an unknown
    // family.
    return loadFamily(request, true);
}

LinuxFontInventory::FontHandle LinuxFontInventory::loadFamily(const FontFamilyRequest& request, bool requireMatch)
{
    if (!library)
        return {};
    std::string path = bundledFontPath(request.family, fontDirectory);
    const bool bold = request.style == FontStyle::bold || request.style == FontStyle::boldItalic;
    // Swaps the file name after the last slash for the bold file's: dir/A.ttf becomes dir/B.ttf.
    // Without a slash, rfind gives npos, npos + 1 wraps to 0, and the bold name stands alone.
    if (const std::string_view boldFile = Rendering::bundledBoldFontFile(request.family);
        !path.empty() && bold && !boldFile.empty())
        path = path.substr(0, path.rfind('/') + 1) + std::string(boldFile);
    if (!path.empty()) {
        // A bundled file that cannot be opened is no failure yet; the search goes on with
        // fontconfig.
        if (const FontHandle opened = loadFile(path, 0, request, FontFileSource::bundled, {}); !opened.isNone())
            return opened;
    }

    if (!FcInit())
        return {};
    const std::string name(request.family);
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(name.c_str()));
    if (pattern == nullptr)
        return {};
    // Weight and slant must be in the pattern before substitution, so that configuration rules see
    // them and the defaults do not fill them in.
    addWeightAndSlant(pattern, request.style, request.weight);
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    FcPatternDestroy(pattern);
    if (match == nullptr)
        return {};
    FontHandle answer;
    bool familyMatches = !requireMatch;
    FcChar8* matchFamily = nullptr;
    // A font may list several family names, so each is compared until one fits. The loop is
    // skipped when any match will do.
    for (int n = 0; !familyMatches && FcPatternGetString(match, FC_FAMILY, n, &matchFamily) == FcResultMatch; ++n)
        familyMatches = ::strcasecmp(reinterpret_cast<const char*>(matchFamily), name.c_str()) == 0;
    FcChar8* file = nullptr;
    if (familyMatches && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file != nullptr) {
        int index = 0;
        if (FcPatternGetInteger(match, FC_INDEX, 0, &index) != FcResultMatch)
            index = 0;
        answer = loadFile(reinterpret_cast<const char*>(file), index, request, FontFileSource::fontconfig, {});
    }
    // The file string belongs to the match, so the match must outlive the loadFile call.
    FcPatternDestroy(match);
    return answer;
}

LinuxFontInventory::FontHandle LinuxFontInventory::loadFile(const std::string& path, long faceIndex,
    const FontFamilyRequest& request, FontFileSource source, FontHandle primary)
{
    const FontHandle effectivePrimary = primary.isNone() ? request.primary : primary;
    // Resolved before the lookup, so that an explicit sizing and an equal default share one
    // record.
    const FallbackSizing sizing = request.sizing == FallbackSizing::inventoryDefault ? defaultSizing : request.sizing;
    for (const FaceRecord& record : records)
        if (record.path == path && record.faceIndex == faceIndex && record.style == request.style
            && record.weight == request.weight && record.primary == effectivePrimary && record.sizing == sizing)
            return record.handle;

    if (!library)
        return {};
    FT_Face opened = nullptr;
    if (FT_New_Face(library.get(), path.c_str(), faceIndex, &opened) != 0)
        return {};
    // Takes ownership at once, so that the early returns below close the face.
    FreeTypeFace face(opened);
    // Setting an arbitrary size can fail on a bitmap-only face, which then uses its nearest
    // strike.
    if (FT_Set_Pixel_Sizes(opened, 0, FT_UInt(pixelSize)) != 0 && !selectNearestStrike(opened, pixelSize))
        return {};
    // Must precede the metrics below, because the weight can change the outlines they measure.
    setWeightAxis(library.get(), opened, requestedWeight(request.style, request.weight));

    if (sizing == FallbackSizing::matchPrimary && !FT_HAS_COLOR(opened)) {
        if (FT_Face primaryFace = faceFor(effectivePrimary); primaryFace != nullptr) {
            const double scale
                = Rendering::FontMetrics::fallbackScale(fallbackMetrics(primaryFace), fallbackMetrics(opened));
            // At 72 dpi a point is a pixel, and sizes are in 64ths: 16 pixels at scale 1.1 give
            // 17.6, passed as 1126.
            const double height = std::clamp(pixelSize * scale, 1.0, 4096.0);
            if (FT_Set_Char_Size(opened, 0, FT_F26Dot6(std::lround(height * 64.0)), 72, 72) != 0)
                return {};
        }
    }

    // Moving the owner leaves the raw pointer valid, so the names can still be read from it.
    const FontHandle handle = rememberFace(std::move(face), familyOf(opened), postScriptOf(opened),
        source == FontFileSource::bundled ? std::string_view(path) : std::string_view());
    // The record just appended is the last one; these fields are the key that later calls compare.
    FaceRecord& record = records.back();
    record.path = path;
    record.faceIndex = faceIndex;
    record.style = request.style;
    record.weight = request.weight;
    record.primary = effectivePrimary;
    record.sizing = sizing;
    return handle;
}

LinuxFontInventory::FontGlyph LinuxFontInventory::glyphForCodePoint(FontHandle handle, std::uint32_t codePoint)
{
    const FaceRecord* record = recordOf(handle);
    if (record == nullptr || !record->face)
        return {};
    const FT_UInt glyph = FT_Get_Char_Index(record->face.get(), codePoint);
    return {handle, Rendering::Font::glyphMatch(glyph, glyph != 0, record->lastResort)};
}

} // namespace Halcyrune::Linux
