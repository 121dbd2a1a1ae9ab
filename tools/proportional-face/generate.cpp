// Builds the built-in proportional face of the rendering library from Noto Sans Regular and Bold.
//
// Writes, into Source/rendering/:
//   ProportionalFaceStrikes.zlib   pre-rendered coverage at 12 and 24 pixels per em, 8 phases, kerning
//   ProportionalFaceOutlines.zlib  the quadratic outlines in font units
//   ProportionalFaceData.h         their lengths, counts and per-section facts
// All three are committed; the build never runs this program.
//
// The tools are Debian packages installed by hand, only to run this:
//
//   apt-get install fonts-noto-core libfreetype-dev libharfbuzz-dev zlib1g-dev
//   flags=$(pkg-config --cflags --libs freetype2 harfbuzz zlib) dir=$(mktemp -d)
//   g++ -std=c++20 -O2 tools/proportional-face/generate.cpp $flags -o $dir/generate
//   $dir/generate [repository root, the current directory when not given]
//
// It was last run with FreeType 2.12.1, HarfBuzz 6.0.0 and fonts-noto-core 20201225-1. The fonts are under
// the SIL Open Font License 1.1, whose text stands in Source/rendering/ProportionalFaceData.OFL.txt.
//
// Strike stream: sections of (face, size) in the order regular 1, regular 2, bold 1, bold 2. A section is a
// 12-byte header (u8 face, u8 size, u8 phase count, u8 overhang, u32 glyph count, u32 kerning count), the
// glyphs in code point order (u16 code point, u16 advance in 1/64 pixel, then one raster per phase: i8 x
// bearing, i8 top, u8 width, u8 height and width × height coverage bytes, rows top first), then the
// kerning pairs in (left, right) order (u16 left, u16 right, i16 adjustment in 1/64 pixel). Phase p is the
// outline moved right by p / 8 pixel before it is rendered, unhinted. Advances and kerning come from
// HarfBuzz at the strike's size: a pair's kerning is the first glyph's advance when the two are shaped
// together minus its own advance.
//
// Outline stream: per face a 7-byte header (u8 face, u16 units per em, i32 glyph count), then per glyph
// u16 code point, u16 contour count, u16 point count, the contours' last point indices (u16 each), the
// points (i16 x, i16 y, y upwards) and one flag byte a point (1 on the curve, 0 a quadratic control
// point); a face byte of 2 ends the stream. All numbers are little-endian; both streams are zlib at
// level 9.

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include <hb-ot.h>
#include <hb.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int phaseCount = 8;
constexpr int pixelsPerEm[2] = {12, 24}; // sizes 1 and 2
const char* const fontFiles[2] = {
    "/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf",
    "/usr/share/fonts/truetype/noto/NotoSans-Bold.ttf",
};

// The repertoire: every character of these ranges that both faces map and that draws on its own (no
// combining marks, controls or format characters). It stays below U+2213.
constexpr std::pair<char32_t, char32_t> repertoireRanges[] = {
    {0x0020, 0x007E}, // Basic Latin
    {0x00A0, 0x00FF}, // Latin-1 Supplement
    {0x0100, 0x017F}, // Latin Extended-A
    {0x0180, 0x024F}, // Latin Extended-B
    {0x0370, 0x03FF}, // Greek and Coptic
    {0x0400, 0x045F}, // Cyrillic, the letters of the modern alphabets
    {0x0490, 0x0491}, // Ukrainian ghe with upturn
    {0x2010, 0x205E}, // General Punctuation, without the spaces
    {0x2070, 0x209C}, // superscripts and subscripts
    {0x20A0, 0x20C0}, // currency signs
    {0x2100, 0x215F}, // letterlike symbols and number forms
};

[[noreturn]] void fail(const std::string& message)
{
    std::fprintf(stderr, "generate: %s\n", message.c_str());
    std::exit(1);
}

struct Bytes {
    std::vector<std::uint8_t> data;
    void u8(int v) { data.push_back(std::uint8_t(v)); }
    void u16(int v)
    {
        u8(v & 0xFF);
        u8((v >> 8) & 0xFF);
    }
    void u32(std::uint32_t v)
    {
        u16(int(v & 0xFFFF));
        u16(int(v >> 16));
    }
};

struct Font {
    FT_Face ft = nullptr;
    hb_face_t* hbFace = nullptr;
    hb_font_t* hb = nullptr;
    std::string version;
};

Font openFont(FT_Library library, const char* path)
{
    Font font;
    if (FT_New_Face(library, path, 0, &font.ft) != 0)
        fail(std::string("cannot open ") + path);
    if (font.ft->units_per_EM != 1000)
        fail(std::string(path) + ": units per em are not 1000");
    hb_blob_t* blob = hb_blob_create_from_file_or_fail(path);
    if (blob == nullptr)
        fail(std::string("cannot read ") + path);
    font.hbFace = hb_face_create(blob, 0);
    hb_blob_destroy(blob);
    font.hb = hb_font_create(font.hbFace);
    char text[128];
    unsigned length = sizeof text;
    hb_ot_name_get_utf8(font.hbFace, HB_OT_NAME_ID_VERSION_STRING, HB_LANGUAGE_INVALID, &length, text);
    font.version = text;
    font.version = font.version.substr(0, font.version.find(';')); // the rest names the autohinter's options
    return font;
}

std::vector<char32_t> repertoire(const Font fonts[2])
{
    hb_unicode_funcs_t* unicode = hb_unicode_funcs_get_default();
    std::vector<char32_t> chosen;
    for (const auto& [first, last] : repertoireRanges) {
        for (char32_t c = first; c <= last; ++c) {
            switch (hb_unicode_general_category(unicode, c)) {
            case HB_UNICODE_GENERAL_CATEGORY_CONTROL:
            case HB_UNICODE_GENERAL_CATEGORY_FORMAT:
            case HB_UNICODE_GENERAL_CATEGORY_UNASSIGNED:
            case HB_UNICODE_GENERAL_CATEGORY_NON_SPACING_MARK:
            case HB_UNICODE_GENERAL_CATEGORY_ENCLOSING_MARK:
            case HB_UNICODE_GENERAL_CATEGORY_SPACING_MARK:
            case HB_UNICODE_GENERAL_CATEGORY_LINE_SEPARATOR:
            case HB_UNICODE_GENERAL_CATEGORY_PARAGRAPH_SEPARATOR:
                continue;
            default:
                break;
            }
            // The script g reaches far below every other descender: with it, every strip of size 2 would
            // need five spare rows under the cell instead of one.
            if (c == 0x210A)
                continue;
            hb_codepoint_t glyph;
            if (hb_font_get_nominal_glyph(fonts[0].hb, c, &glyph) && hb_font_get_nominal_glyph(fonts[1].hb, c, &glyph))
                chosen.push_back(c);
        }
    }
    if (chosen.empty() || chosen.back() > 0x2212 || chosen.size() > 0xFFFF)
        fail("the repertoire is empty or leaves its range");
    return chosen;
}

struct Raster {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> coverage;
};

Raster render(const Font& font, hb_codepoint_t glyph, int phase)
{
    if (FT_Load_Glyph(font.ft, glyph, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0)
        fail("cannot load a glyph");
    FT_GlyphSlot slot = font.ft->glyph;
    if (slot->format != FT_GLYPH_FORMAT_OUTLINE)
        fail("a glyph is not an outline");
    FT_Outline_Translate(&slot->outline, phase * 64 / phaseCount, 0);
    if (FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0)
        fail("cannot render a glyph");
    const FT_Bitmap& bitmap = slot->bitmap;
    Raster raster;
    raster.width = int(bitmap.width);
    raster.height = int(bitmap.rows);
    if (raster.width == 0 || raster.height == 0)
        return {};
    raster.left = slot->bitmap_left;
    raster.top = slot->bitmap_top;
    if (raster.width > 255 || raster.height > 255 || raster.left < -128 || raster.left > 127 || raster.top < -128 ||
        raster.top > 127)
        fail("a raster does not fit its record");
    for (int r = 0; r < raster.height; ++r)
        for (int k = 0; k < raster.width; ++k)
            raster.coverage.push_back(bitmap.buffer[r * bitmap.pitch + k]);
    return raster;
}

struct SectionFacts {
    int face = 0;
    int size = 0;
    int overhang = 0;
    std::size_t glyphs = 0;
    std::size_t kerningPairs = 0;
};

// The overhang is how many pixels of room a strip needs above and below a cell of the bitmap face (16 ×
// size rows, baseline 13.5 × size from the top, truncated) so that no raster is cut.
int overhangOf(int size, int highestTop, int deepestBottom)
{
    const int above = int(13.5 * size);
    const int below = 16 * size - above;
    return std::max({0, highestTop - above, deepestBottom - below});
}

SectionFacts writeStrikeSection(Bytes& out, const Font& font, int faceNumber, int size,
                                const std::vector<char32_t>& characters)
{
    const int ppem = pixelsPerEm[size - 1];
    if (FT_Set_Pixel_Sizes(font.ft, 0, FT_UInt(ppem)) != 0)
        fail("cannot size a face");
    hb_font_set_scale(font.hb, ppem * 64, ppem * 64);

    std::vector<hb_codepoint_t> glyphs;
    for (char32_t c : characters) {
        hb_codepoint_t glyph = 0;
        hb_font_get_nominal_glyph(font.hb, c, &glyph);
        glyphs.push_back(glyph);
    }

    Bytes body;
    int highestTop = 0;
    int deepestBottom = 0;
    std::vector<int> advances;
    for (std::size_t i = 0; i < characters.size(); ++i) {
        const int advance = int(hb_font_get_glyph_h_advance(font.hb, glyphs[i]));
        if (advance < 0 || advance > 0xFFFF)
            fail("an advance does not fit its record");
        advances.push_back(advance);
        body.u16(int(characters[i]));
        body.u16(advance);
        for (int phase = 0; phase < phaseCount; ++phase) {
            const Raster raster = render(font, glyphs[i], phase);
            body.u8(raster.left & 0xFF);
            body.u8(raster.top & 0xFF);
            body.u8(raster.width);
            body.u8(raster.height);
            body.data.insert(body.data.end(), raster.coverage.begin(), raster.coverage.end());
            if (raster.height > 0) {
                highestTop = std::max(highestTop, raster.top);
                deepestBottom = std::max(deepestBottom, raster.height - raster.top);
            }
        }
    }

    hb_buffer_t* buffer = hb_buffer_create();
    std::size_t pairs = 0;
    for (std::size_t l = 0; l < characters.size(); ++l) {
        for (std::size_t r = 0; r < characters.size(); ++r) {
            hb_buffer_clear_contents(buffer);
            const std::uint32_t text[2] = {std::uint32_t(characters[l]), std::uint32_t(characters[r])};
            hb_buffer_add_utf32(buffer, text, 2, 0, 2);
            hb_buffer_guess_segment_properties(buffer);
            hb_buffer_set_direction(buffer, HB_DIRECTION_LTR);
            hb_shape(font.hb, buffer, nullptr, 0);
            unsigned count = 0;
            const hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer, &count);
            const hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(buffer, nullptr);
            // A pair that shapes into anything but its two own glyphs has no kerning a table can hold.
            if (count != 2 || infos[0].codepoint != glyphs[l] || infos[1].codepoint != glyphs[r] ||
                infos[0].cluster != 0 || infos[1].cluster != 1)
                continue;
            const int kerning = positions[0].x_advance - advances[l];
            if (kerning == 0)
                continue;
            if (kerning < -32768 || kerning > 32767)
                fail("a kerning value does not fit its record");
            body.u16(int(characters[l]));
            body.u16(int(characters[r]));
            body.u16(kerning & 0xFFFF);
            ++pairs;
        }
    }
    hb_buffer_destroy(buffer);

    SectionFacts facts;
    facts.face = faceNumber;
    facts.size = size;
    facts.overhang = overhangOf(size, highestTop, deepestBottom);
    facts.glyphs = characters.size();
    facts.kerningPairs = pairs;
    out.u8(faceNumber);
    out.u8(size);
    out.u8(phaseCount);
    out.u8(facts.overhang);
    out.u32(std::uint32_t(facts.glyphs));
    out.u32(std::uint32_t(pairs));
    out.data.insert(out.data.end(), body.data.begin(), body.data.end());
    return facts;
}

struct OutlineFacts {
    std::size_t contours = 0;
    std::size_t points = 0;
};

OutlineFacts writeOutlineSection(Bytes& out, const Font& font, int faceNumber,
                                 const std::vector<char32_t>& characters)
{
    out.u8(faceNumber);
    out.u16(font.ft->units_per_EM);
    out.u32(std::uint32_t(characters.size()));
    OutlineFacts facts;
    for (char32_t c : characters) {
        hb_codepoint_t glyph = 0;
        hb_font_get_nominal_glyph(font.hb, c, &glyph);
        if (FT_Load_Glyph(font.ft, glyph, FT_LOAD_NO_SCALE) != 0)
            fail("cannot load an outline");
        const FT_Outline& outline = font.ft->glyph->outline;
        out.u16(int(c));
        out.u16(outline.n_contours);
        out.u16(outline.n_points);
        for (int i = 0; i < outline.n_contours; ++i)
            out.u16(outline.contours[i]);
        for (int i = 0; i < outline.n_points; ++i) {
            out.u16(int(outline.points[i].x) & 0xFFFF);
            out.u16(int(outline.points[i].y) & 0xFFFF);
        }
        for (int i = 0; i < outline.n_points; ++i) {
            const int tag = FT_CURVE_TAG(outline.tags[i]);
            if (tag == FT_CURVE_TAG_CUBIC)
                fail("an outline has a cubic segment");
            out.u8(tag == FT_CURVE_TAG_ON ? 1 : 0);
        }
        facts.contours += std::size_t(outline.n_contours);
        facts.points += std::size_t(outline.n_points);
    }
    return facts;
}

std::vector<std::uint8_t> compressed(const std::vector<std::uint8_t>& bytes)
{
    uLongf length = compressBound(uLong(bytes.size()));
    std::vector<std::uint8_t> stream(length);
    if (compress2(stream.data(), &length, bytes.data(), uLong(bytes.size()), 9) != Z_OK)
        fail("zlib refused the data");
    stream.resize(length);
    return stream;
}

void writeFile(const std::string& path, const std::string& text)
{
    std::ofstream file(path, std::ios::binary);
    file << text;
    if (!file)
        fail("cannot write " + path);
}

std::string hex32(std::uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

std::string hexCodePoint(char32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%04X", unsigned(value));
    return text;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string root = argc > 1 ? argv[1] : ".";
    const std::string outDir = root + "/Source/rendering/";

    FT_Library library;
    if (FT_Init_FreeType(&library) != 0)
        fail("FreeType does not start");
    const Font fonts[2] = {openFont(library, fontFiles[0]), openFont(library, fontFiles[1])};
    const std::vector<char32_t> characters = repertoire(fonts);

    Bytes strikes;
    std::vector<SectionFacts> sections;
    for (int face = 0; face < 2; ++face)
        for (int size = 1; size <= 2; ++size)
            sections.push_back(writeStrikeSection(strikes, fonts[face], face, size, characters));

    Bytes outlines;
    OutlineFacts outlineFacts[2];
    for (int face = 0; face < 2; ++face)
        outlineFacts[face] = writeOutlineSection(outlines, fonts[face], face, characters);
    outlines.u8(2);

    const auto strikeStream = compressed(strikes.data);
    const auto outlineStream = compressed(outlines.data);
    writeFile(outDir + "ProportionalFaceStrikes.zlib", std::string(strikeStream.begin(), strikeStream.end()));
    writeFile(outDir + "ProportionalFaceOutlines.zlib", std::string(outlineStream.begin(), outlineStream.end()));

    int major, minor, patch;
    FT_Library_Version(library, &major, &minor, &patch);
    std::string header = "#pragma once\n\n// Generated by tools/proportional-face/generate.cpp from Noto Sans Regular and Bold, " +
                         fonts[0].version + "\n// (Debian package fonts-noto-core 20201225-1) with FreeType " +
                         std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch) +
                         " and HarfBuzz " + hb_version_string() +
                         ". Do not edit.\n"
                         "// Noto Sans: Copyright 2010, 2012-2020 Google Inc., 2015-2020 Google LLC; licensed under the\n"
                         "// SIL Open Font License 1.1 (ProportionalFaceData.OFL.txt beside this file).\n"
                         "// Facts about ProportionalFaceStrikes.zlib and ProportionalFaceOutlines.zlib.\n\n"
                         "#include <array>\n#include <cstddef>\n#include <cstdint>\n\n"
                         "namespace Halcyrune::Rendering::ProportionalFaceData {\n\n";
    header += "// Both faces hold the same characters, the same in the strikes and the outlines.\n";
    header += "inline constexpr std::size_t glyphCount = " + std::to_string(characters.size()) + ";\n";
    header += "inline constexpr char32_t firstCodePoint = " + hexCodePoint(characters.front()) + ";\n";
    header += "inline constexpr char32_t lastCodePoint = " + hexCodePoint(characters.back()) + ";\n\n";
    header += "inline constexpr std::size_t strikeCompressedLength = " + std::to_string(strikeStream.size()) + ";\n";
    header += "inline constexpr std::uint32_t strikeCompressedCrc32 = " +
              hex32(std::uint32_t(crc32(0, strikeStream.data(), uInt(strikeStream.size())))) + ";\n";
    header += "inline constexpr std::size_t strikeInflatedLength = " + std::to_string(strikes.data.size()) + ";\n\n";
    header += "struct StrikeSection {\n    int face;\n    int size;\n    int pixelsPerEm;\n    int phaseCount;\n"
              "    int overhang;\n    std::size_t glyphCount;\n    std::size_t kerningPairCount;\n};\n\n";
    header += "// In stream order.\ninline constexpr std::array<StrikeSection, 4> strikeSections = {{\n";
    for (const SectionFacts& s : sections)
        header += "    {" + std::to_string(s.face) + ", " + std::to_string(s.size) + ", " +
                  std::to_string(pixelsPerEm[s.size - 1]) + ", " + std::to_string(phaseCount) + ", " +
                  std::to_string(s.overhang) + ", " + std::to_string(s.glyphs) + ", " + std::to_string(s.kerningPairs) +
                  "},\n";
    header += "}};\n\n";
    header += "inline constexpr std::size_t outlineCompressedLength = " + std::to_string(outlineStream.size()) + ";\n";
    header += "inline constexpr std::uint32_t outlineCompressedCrc32 = " +
              hex32(std::uint32_t(crc32(0, outlineStream.data(), uInt(outlineStream.size())))) + ";\n";
    header += "inline constexpr std::size_t outlineInflatedLength = " + std::to_string(outlines.data.size()) + ";\n";
    header += "inline constexpr int unitsPerEm = 1000;\n";
    header += "// Per face, regular then bold.\n";
    header += "inline constexpr std::array<std::size_t, 2> outlineContourCounts = {" +
              std::to_string(outlineFacts[0].contours) + ", " + std::to_string(outlineFacts[1].contours) + "};\n";
    header += "inline constexpr std::array<std::size_t, 2> outlinePointCounts = {" +
              std::to_string(outlineFacts[0].points) + ", " + std::to_string(outlineFacts[1].points) + "};\n\n";
    header += "} // namespace Halcyrune::Rendering::ProportionalFaceData\n";
    writeFile(outDir + "ProportionalFaceData.h", header);

    std::printf("%zu characters; strikes %zu bytes (%zu compressed), outlines %zu bytes (%zu compressed)\n",
                characters.size(), strikes.data.size(), strikeStream.size(), outlines.data.size(),
                outlineStream.size());
    for (const SectionFacts& s : sections)
        std::printf("  face %d size %d: overhang %d, %zu kerning pairs\n", s.face, s.size, s.overhang,
                    s.kerningPairs);
    return 0;
}
