/*
 * Finds a font face that yields colour emoji and draws emoji clusters from it into square images
 * of straight red, green, blue and alpha bytes. openColorFace must have taken a face before
 * rasterizeColorCluster can draw; without one every request returns false. While a face is judged,
 * acceptColorFace also sizes it and records its glyph format, and that format later sends a glyph
 * either to the paint graph painter or to the bitmap path. Both paths start from premultiplied
 * blue, green, red, alpha pixels and end by swapping and unpremultiplying them. The caller's
 * buffer is written only once a glyph has passed its tests, so a false answer leaves it unchanged.
 */
#include "fonts/FreeTypeRasterizer.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include <fontconfig/fontconfig.h>
#include <hb-ft.h>
#include FT_COLOR_H
#include FT_TRUETYPE_TABLES_H

namespace Halcyrune::Linux {

namespace {

constexpr std::string_view colorEmojiFile = "NotoColorEmoji.ttf";
constexpr std::uint32_t probeCharacters[] {0x1F600, 0x2764, 0x1F44D, 0x1F60A};
// The foreground for paint graphs. Its three colour channels are equal, so a probe glyph painted
// in the foreground alone has a channel spread of 0 and does not count as colour.
constexpr ColorRGBA8 lightGrey {180, 180, 180, 255};
// Only this many entries from the front of a face's strike list are compared when a bitmap size is
// chosen.
constexpr int largestStrikeChoice = 32;

// Alpha above 8 and colour channels more than 8 apart: not a grey pixel.
bool isChromatic(std::uint8_t c0, std::uint8_t c1, std::uint8_t c2, std::uint8_t alpha)
{
    return alpha > 8 && std::max({c0, c1, c2}) - std::min({c0, c1, c2}) > 8;
}

// The alpha must be each pixel's fourth byte; the order of the other three does not matter, as
// only their spread is tested.
bool anyChromatic(const std::uint8_t* pixels, std::size_t count, std::ptrdiff_t stride = 4)
{
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* p = pixels + std::ptrdiff_t(i) * stride;
        if (isChromatic(p[0], p[1], p[2], p[3]))
            return true;
    }
    return false;
}

// Rows are reached through the pitch, which may be longer than the visible row or negative, and
// only width pixels of each are read. The bitmap must have 4 bytes a pixel, so isColorBitmap has
// to be asked first.
bool bitmapIsChromatic(const FT_Bitmap& bitmap)
{
    for (unsigned row = 0; row < bitmap.rows; ++row)
        if (anyChromatic(bitmap.buffer + std::ptrdiff_t(row) * bitmap.pitch, bitmap.width))
            return true;
    return false;
}

// Looks at alpha alone, so grey drawings pass; alpha of 8 or less counts as empty, the same limit
// isChromatic uses.
bool bitmapIsVisible(const FT_Bitmap& bitmap)
{
    for (unsigned row = 0; row < bitmap.rows; ++row) {
        const std::uint8_t* p = bitmap.buffer + std::ptrdiff_t(row) * bitmap.pitch;
        for (unsigned column = 0; column < bitmap.width; ++column)
            if (p[column * 4 + 3] > 8)
                return true;
    }
    return false;
}

bool isColorBitmap(const FT_Bitmap& bitmap)
{
    return bitmap.pixel_mode == FT_PIXEL_MODE_BGRA && bitmap.width > 0 && bitmap.rows > 0;
}

// With a null buffer and a length of 0, FreeType loads nothing and only reports the table's size.
bool hasTable(FT_Face face, FT_ULong tag)
{
    FT_ULong length = 0;
    return FT_Load_Sfnt_Table(face, tag, 0, nullptr, &length) == 0 && length > 0;
}

// A channel of a premultiplied pixel made straight again.
std::uint8_t unpremultiplied(unsigned channel, unsigned alpha)
{
    // Adding half of alpha rounds to nearest: channel 64 at alpha 128 gives (16320 + 64) / 128 =
    // 128. The cap holds a channel larger than its alpha at 255, and alpha 0 is answered before
    // the division.
    return alpha == 0 ? 0 : std::uint8_t(std::min(255u, (channel * 255 + alpha / 2) / alpha));
}

// The candidates fontconfig lists for "emoji", best first.
std::vector<std::pair<std::string, int>> emojiCandidates()
{
    std::vector<std::pair<std::string, int>> files;
    if (!FcInit())
        return files;
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("emoji"));
    if (pattern == nullptr)
        return files;
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcFontSet* sorted = FcFontSort(nullptr, pattern, FcTrue, nullptr, &result);
    FcPatternDestroy(pattern);
    if (sorted == nullptr)
        return files;
    for (int i = 0; i < sorted->nfont; ++i) {
        FcChar8* file = nullptr;
        if (FcPatternGetString(sorted->fonts[i], FC_FILE, 0, &file) != FcResultMatch || file == nullptr)
            continue;
        int index = 0;
        if (FcPatternGetInteger(sorted->fonts[i], FC_INDEX, 0, &index) != FcResultMatch)
            index = 0;
        // The file name still belongs to the pattern inside the sorted set, so it is copied into a
        // string before the set is destroyed.
        files.emplace_back(reinterpret_cast<const char*>(file), index);
    }
    FcFontSetDestroy(sorted);
    return files;
}

} // namespace

void FreeTypeRasterizer::openColorFace()
{
    if (!library)
        return;
    std::vector<std::pair<std::string, int>> candidates;
    if (const std::string bundled = bundledPath(colorEmojiFile); !bundled.empty())
        candidates.emplace_back(bundled, 0);
    bool askedFontconfig = false;
    // The loop goes on past the end of the list once, to let fontconfig add its candidates. With
    // one bundled file, i = 0 tries it and i = 1 asks fontconfig; with none, i = 0 asks at once.
    // If nothing was added the break keeps candidates[i] in range.
    for (std::size_t i = 0; i < candidates.size() || !askedFontconfig; ++i) {
        if (i == candidates.size()) {
            // Fontconfig is asked only when the font kept with the program was not taken.
            askedFontconfig = true;
            const auto listed = emojiCandidates();
            candidates.insert(candidates.end(), listed.begin(), listed.end());
            if (i == candidates.size())
                break;
        }
        FreeTypeFace face = openFontFile(library.get(), candidates[i].first, candidates[i].second);
        if (face && acceptColorFace(face)) {
            emoji = std::move(face);
            emojiPath = candidates[i].first;
            // The HarfBuzz font takes its own reference to the face, and so is made from the
            // stored face after the move.
            emojiFont.reset(hb_ft_font_create_referenced(emoji.get()));
            return;
        }
    }
}

// Sizes the face and draws its probe glyph; the face is taken when the probe comes out in colour.
bool FreeTypeRasterizer::acceptColorFace(FreeTypeFace& face)
{
    FT_Face f = face.get();
    if (!FT_HAS_COLOR(f))
        return false;
    if (FT_IS_SCALABLE(f) || f->num_fixed_sizes <= 0) {
        if (FT_Set_Pixel_Sizes(f, 0, FT_UInt(settings.pixelSize)) != 0)
            return false;
    } else {
        // A face of bitmaps only cannot take an arbitrary size, so the strike nearest in height is
        // selected. On a tie the earlier one stays: for 20 pixels, strikes of 16 and 24 give 16 if
        // it is listed first.
        int nearest = 0;
        for (int i = 1; i < f->num_fixed_sizes; ++i)
            if (std::abs(f->available_sizes[i].height - settings.pixelSize)
                < std::abs(f->available_sizes[nearest].height - settings.pixelSize))
                nearest = i;
        if (FT_Select_Size(f, nearest) != 0)
            return false;
    }
    // Glyph 0 means the face lacks the character, so the first probe character with a real glyph
    // is used.
    FT_UInt probe = 0;
    for (std::uint32_t character : probeCharacters)
        if ((probe = FT_Get_Char_Index(f, character)) != 0)
            break;
    if (probe == 0)
        return false;

    // This comes before the table tests because a paint graph also lives in the COLR table and
    // would otherwise be recorded as plain layers.
    if (painter.hasPaintGraphIn(f, probe)) {
        constexpr int edge = 16;
        std::array<std::uint8_t, edge * edge * 4> pixels {};
        // One em covers the 16 pixel edge, so 1024 units per em give 1/64 pixel a unit. The origin
        // 4 pixels up leaves room for what lies below the baseline.
        const double scale = edge / double(f->units_per_EM == 0 ? 1 : f->units_per_EM);
        if (!painter.paint(f, probe, lightGrey, {pixels.data(), pixels.size(), edge, edge}, {0, 4, scale})
            || !anyChromatic(pixels.data(), edge * edge))
            return false;
        emojiFormat = ColorGlyphFormat::colrPaintGraph;
        return true;
    }
    if (FT_Load_Glyph(f, probe, FT_LOAD_COLOR | FT_LOAD_RENDER) != 0 || !isColorBitmap(f->glyph->bitmap)
        || !bitmapIsChromatic(f->glyph->bitmap))
        return false;
    if (hasTable(f, FT_MAKE_TAG('C', 'O', 'L', 'R')))
        emojiFormat = ColorGlyphFormat::colrLayers;
    else if (hasTable(f, FT_MAKE_TAG('C', 'B', 'D', 'T')))
        emojiFormat = ColorGlyphFormat::cbdt;
    else if (hasTable(f, FT_MAKE_TAG('s', 'b', 'i', 'x')))
        emojiFormat = ColorGlyphFormat::sbix;
    else
        return false;
    return true;
}

bool FreeTypeRasterizer::hasColorGlyphs() const
{
    return bool(emoji);
}

bool FreeTypeRasterizer::rasterizeColorCluster(const std::uint32_t* codePoints, int count, int size, std::uint8_t* rgba)
{
    if (rgba == nullptr || codePoints == nullptr || size < 1 || count < 1 || !emoji)
        return false;
    FT_UInt glyph = 0;
    if (count > 1) {
        // Joined sequences, flags and keycaps are one glyph of the face or none.
        hb_buffer_t* buffer = hb_buffer_create();
        hb_buffer_add_utf32(buffer, codePoints, count, 0, count);
        hb_buffer_set_content_type(buffer, HB_BUFFER_CONTENT_TYPE_UNICODE);
        hb_buffer_set_direction(buffer, HB_DIRECTION_LTR);
        hb_buffer_set_script(buffer, HB_SCRIPT_COMMON);
        hb_buffer_set_language(buffer, hb_language_get_default());
        hb_shape(emojiFont.get(), buffer, nullptr, 0);
        unsigned shaped = 0;
        const hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer, &shaped);
        int found = 0;
        // After shaping, codepoint holds a glyph index. Zeros are skipped and exactly one other
        // glyph must remain: 57, 0 draws glyph 57, while 57, 61 fails because the sequence did not
        // join. The index is copied out because the infos belong to the buffer destroyed below.
        for (unsigned i = 0; i < shaped; ++i)
            if (infos[i].codepoint != 0) {
                glyph = infos[i].codepoint;
                ++found;
            }
        hb_buffer_destroy(buffer);
        if (found != 1)
            return false;
    } else {
        glyph = FT_Get_Char_Index(emoji.get(), codePoints[0]);
    }
    if (glyph == 0)
        return false;
    if (emojiFormat == ColorGlyphFormat::colrPaintGraph)
        return paintColorGlyph(glyph, size, rgba);
    // A sequence the face joined into one glyph is its own design even when drawn in greys (Noto's
    // families are grey silhouettes); a single character's grey glyph is left to the text faces.
    return drawColorBitmap(glyph, size, rgba, count > 1);
}

// A paint graph fills the square with its clip box (else the face's box), the longer side across.
bool FreeTypeRasterizer::paintColorGlyph(FT_UInt glyph, int size, std::uint8_t* rgba)
{
    FT_Face face = emoji.get();
    const double unitsPerEm = face->units_per_EM == 0 ? 1.0 : double(face->units_per_EM);
    double x0 = double(face->bbox.xMin);
    double y0 = double(face->bbox.yMin);
    double width = double(face->bbox.xMax - face->bbox.xMin);
    double height = double(face->bbox.yMax - face->bbox.yMin);
    FT_ClipBox clip;
    // The y_ppem test also guards the division below. Without a size or a clip box, the face's own
    // box, already in font units, stays in use.
    if (face->size != nullptr && face->size->metrics.y_ppem > 0 && painter.source().clipBox(face, glyph, &clip)) {
        // The clip box comes in 1/64 pixels at the face's size; the painter's scale is per font unit.
        const double unitsPerPixel = unitsPerEm / face->size->metrics.y_ppem / 64.0;
        // The factor is font units per 1/64 pixel: 1024 units per em at 32 pixels give 0.5, so a
        // clip coordinate of 2048 becomes 1024 units.
        x0 = clip.bottom_left.x * unitsPerPixel;
        y0 = clip.bottom_left.y * unitsPerPixel;
        width = (clip.top_right.x - clip.bottom_left.x) * unitsPerPixel;
        height = (clip.top_right.y - clip.bottom_left.y) * unitsPerPixel;
    }
    if (!(width > 0) || !(height > 0))
        return false;
    const double scale = size / std::max(width, height);
    // Centres the box, then shifts by its corner. A box 1000 × 800 from (0, -200) in a 100 pixel
    // square has scale 0.1 and origin (0, 30), so it spans 10 to 90 vertically.
    const ColorGlyphPlacement placement {
        (size - width * scale) / 2 - x0 * scale, (size - height * scale) / 2 - y0 * scale, scale};

    const std::size_t pixels = std::size_t(size) * std::size_t(size);
    if (colorScratch.size() < pixels * 4)
        colorScratch.resize(pixels * 4);
    // The painter paints over what the canvas holds and the scratch is reused, so pixels of the
    // last glyph would show through without this.
    std::memset(colorScratch.data(), 0, pixels * 4);
    const ColorGlyphCanvas canvas {colorScratch.data(), pixels * 4, size, size};
    if (!painter.paint(face, glyph, lightGrey, canvas, placement))
        return false;
    // A paint can succeed and still leave nothing; such a glyph is refused before the caller's
    // buffer is touched.
    bool visible = false;
    for (std::size_t i = 0; i < pixels && !visible; ++i)
        visible = colorScratch[i * 4 + 3] != 0;
    if (!visible)
        return false;
    for (std::size_t i = 0; i < pixels; ++i) {
        const std::uint8_t* in = colorScratch.data() + i * 4;
        std::uint8_t* out = rgba + i * 4;
        if (in[3] == 255 || in[3] == 0) {
            // Opaque pixels are straight already and transparent ones are all 0.
            out[0] = in[2];
            out[1] = in[1];
            out[2] = in[0];
        } else {
            out[0] = unpremultiplied(in[2], in[3]);
            out[1] = unpremultiplied(in[1], in[3]);
            out[2] = unpremultiplied(in[0], in[3]);
        }
        out[3] = in[3];
    }
    return true;
}

// A bitmap glyph from the strike that fits the square best, stretched to it with a box filter.
bool FreeTypeRasterizer::drawColorBitmap(FT_UInt glyph, int size, std::uint8_t* rgba, bool greyAllowed)
{
    FT_Face face = emoji.get();
    if (!FT_IS_SCALABLE(face) && face->num_fixed_sizes > 1) {
        const int strikes = std::min(face->num_fixed_sizes, largestStrikeChoice);
        int chosen = -1;
        int tallest = 0;
        // Takes the smallest strike at least as tall as the square, else the tallest, so shrinking
        // is preferred to enlarging. From strikes of 20, 48 and 96, size 40 takes 48 and size 128
        // takes 96. The strike stays selected on the shared face afterwards.
        for (int i = 0; i < strikes; ++i) {
            const int height = face->available_sizes[i].height;
            if (height >= size && (chosen < 0 || height < face->available_sizes[chosen].height))
                chosen = i;
            if (height > face->available_sizes[tallest].height)
                tallest = i;
        }
        if (FT_Select_Size(face, chosen >= 0 ? chosen : tallest) != 0)
            return false;
    }
    if (FT_Load_Glyph(face, glyph, FT_LOAD_COLOR | FT_LOAD_RENDER) != 0)
        return false;
    const FT_Bitmap& bitmap = face->glyph->bitmap;
    // The pixel format is tested first, because both content tests read 4 bytes a pixel.
    if (!isColorBitmap(bitmap) || !(greyAllowed ? bitmapIsVisible(bitmap) : bitmapIsChromatic(bitmap)))
        return false;

    const long rows = long(bitmap.rows);
    const long columns = long(bitmap.width);
    std::memset(rgba, 0, std::size_t(size) * std::size_t(size) * 4);
    for (long y = 0; y < size; ++y) {
        // Each output row averages source rows top up to but not including bottom, and columns
        // work alike. 136 rows into 32 give 0 to 4 for y = 0 and 12 to 17 for y = 3. When
        // enlarging, top + 1 keeps at least one row: 16 rows into 32 use each row twice.
        const long top = rows * y / size;
        const long bottom = std::min(rows, std::max(top + 1, rows * (y + 1) / size));
        for (long x = 0; x < size; ++x) {
            const long left = columns * x / size;
            const long right = std::min(columns, std::max(left + 1, columns * (x + 1) / size));
            unsigned long sums[4] {};
            for (long r = top; r < bottom; ++r) {
                const std::uint8_t* source = bitmap.buffer + std::ptrdiff_t(r) * bitmap.pitch + left * 4;
                for (long c = left; c < right; ++c, source += 4)
                    for (int k = 0; k < 4; ++k)
                        sums[k] += source[k];
            }
            const unsigned long area = std::max(1L, (bottom - top) * (right - left));
            const unsigned alpha = unsigned(std::min(255ul, sums[3] / area));
            std::uint8_t* out = rgba + (std::size_t(y) * std::size_t(size) + std::size_t(x)) * 4;
            // The average is taken on premultiplied values and only then divided by alpha, so
            // clear pixels do not darken edges: an opaque red pixel and a clear one average to red
            // 127, alpha 127, which becomes full red at half alpha.
            out[0] = unpremultiplied(unsigned(sums[2] / area), alpha);
            out[1] = unpremultiplied(unsigned(sums[1] / area), alpha);
            out[2] = unpremultiplied(unsigned(sums[0] / area), alpha);
            out[3] = std::uint8_t(alpha);
        }
    }
    return true;
}

} // namespace Halcyrune::Linux
