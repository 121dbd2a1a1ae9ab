/*
 * Shapes and draws runs of text in a proportional face, where glyphs advance by their own widths.
 * The public methods take the lock on the shared faces and open them on first use. Shaping yields
 * glyphs with offsets and advances, which the drawing methods take back and render into a coverage
 * mask. Drawing at a scale changes the size of the shared face for a while, so the usual size has
 * to be back before the lock is released.
 */
#include "fonts/FreeTypeRasterizer.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include <hb-ft.h>

#include "fonts/FreeTypeCoverage.h"

namespace Halcyrune::Linux {

using Rendering::FontFace;
using Rendering::SizedMaster;

namespace {

// The proportional face's files among the fonts kept with the program.
constexpr std::string_view proportionalRegularFile = "NotoSans-Regular.ttf";
constexpr std::string_view proportionalBoldFile = "NotoSans-Bold.ttf";

// The zero test must come first, because the remainder by zero is undefined. 1/1 with a width
// factor of 1 is plain; 3/2 leaves a remainder and 2/1 gives 2, so both take the sized path.
bool isPlainMaster(const SizedMaster& master)
{
    return master.denominator != 0 && master.numerator % master.denominator == 0
        && master.numerator / master.denominator <= 1 && master.widthFactor == 1;
}

// Positions further out than this cannot land in any strip and would overflow whole-pixel arithmetic.
constexpr double farthestPosition = 1e9;

} // namespace

// The caller must hold the lock of the proportional faces. The attempt is marked before any work,
// so a failed search is not repeated for each run.
void FreeTypeRasterizer::ensureProportionalFaces() const
{
    ProportionalFaces& faces = proportional;
    if (faces.tried)
        return;
    faces.tried = true;
    if (!library || !primary)
        return;
    faces.regular = openFontFile(library.get(), bundledPath(proportionalRegularFile));
    faces.bold = openFontFile(library.get(), bundledPath(proportionalBoldFile));
    // Both weights are replaced together, so that they come from the same source. If just the bold
    // file is absent, bold text is drawn with the regular face.
    if (!faces.regular) {
        faces.regular = openBestMatchFor(library.get(), "sans-serif");
        faces.bold = openBestMatchFor(library.get(), "sans-serif:bold");
    }
    // Sizing comes before the HarfBuzz fonts are made, because they take their scale from the size
    // the face has at that moment.
    sizeFace(faces.regular);
    sizeFace(faces.bold);
    if (faces.regular)
        faces.regularFont.reset(hb_ft_font_create_referenced(faces.regular.get()));
    if (!faces.regularFont) {
        faces.regular.reset();
        faces.bold.reset();
        return;
    }
    if (faces.bold)
        faces.boldFont.reset(hb_ft_font_create_referenced(faces.bold.get()));
    // A bold face without its HarfBuzz font is dropped: shaping and drawing must pick the same
    // face, as glyph indices mean nothing in another font.
    if (!faces.boldFont)
        faces.bold.reset();
}

FT_Face FreeTypeRasterizer::proportionalFaceFor(FontFace face) const
{
    if (Rendering::isBold(face) && proportional.bold)
        return proportional.bold.get();
    return proportional.regular.get();
}

bool FreeTypeRasterizer::hasProportionalFace() const
{
    const std::lock_guard<std::mutex> held(proportional.lock);
    ensureProportionalFaces();
    return bool(proportional.regular);
}

// Shaping needs the lock as well, since the HarfBuzz font reads from the same FreeType face that
// drawing resizes and transforms.
int FreeTypeRasterizer::shapeProportionalRun(
    std::span<const std::uint32_t> codePoints, FontFace face, std::span<ProportionalShapedGlyph> glyphs)
{
    const std::lock_guard<std::mutex> held(proportional.lock);
    ensureProportionalFaces();
    hb_font_t* font = Rendering::isBold(face) && proportional.boldFont ? proportional.boldFont.get()
                                                                       : proportional.regularFont.get();
    if (font == nullptr || codePoints.empty() || glyphs.empty())
        return 0;
    const ShapedBuffer shaped(font, codePoints, features);
    return shaped.fill(glyphs);
}

// The caller holds the lock. A mask of the wrong size is left untouched; one of the right size is
// cleared before the face is tested, so a null face yields an empty mask.
bool FreeTypeRasterizer::drawProportionalRunWithFace(FT_Face face, std::span<const ProportionalShapedGlyph> glyphs,
    int width, int height, std::span<std::uint8_t> mask, const SizedMaster& master, std::optional<int> baseline) const
{
    if (width < 1 || height < 1 || mask.size() != std::size_t(width) * std::size_t(height))
        return false;
    std::fill(mask.begin(), mask.end(), std::uint8_t(0));
    if (!primary || face == nullptr)
        return false;
    const int baselineRowValue = baseline ? *baseline : baselineRow(height);
    const bool stretched = master.horizontalStretch != 1.0 && std::isfinite(master.horizontalStretch);
    // FreeType matrices are in 16.16 fixed point: 0x10000 is 1.0, and a stretch of 1.25 becomes
    // 81920.
    FT_Matrix across {FT_Fixed(std::lround(master.horizontalStretch * 65536.0)), 0, 0, 0x10000};

    double pen = 0;
    bool drew = false;
    for (const ProportionalShapedGlyph& glyph : glyphs) {
        const double x = pen + glyph.xOffset;
        const double y = glyph.yOffset;
        // The pen moves on before the glyph can be skipped, so a glyph that fails still takes up
        // its width.
        pen += glyph.advance;
        // Written as a negated test so that NaN, which fails both comparisons, is skipped too.
        if (!(std::fabs(x) < farthestPosition && std::fabs(y) < farthestPosition))
            continue;
        // Rounding down keeps the fraction from being negative: x = -0.25 gives pixel -1 and a
        // fraction of 0.75, which is 48 in 64ths.
        const double wholeX = std::floor(x);
        const double wholeY = std::floor(y);
        // The fraction moves the outline before it is rendered, so that letters keep their sub-pixel place.
        FT_Vector fraction {FT_Pos(std::lround((x - wholeX) * 64.0)), FT_Pos(std::lround((y - wholeY) * 64.0))};
        FT_Set_Transform(face, stretched ? &across : nullptr, &fraction);
        const bool rendered = FT_Load_Glyph(face, glyph.glyph, FT_LOAD_TARGET_LIGHT) == 0
            && (face->glyph->format == FT_GLYPH_FORMAT_BITMAP
                || FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) == 0)
            && isCoverageBitmap(face->glyph->bitmap);
        // The transform stays with the face until it is replaced, so it is removed before a failed
        // glyph can leave the loop body.
        FT_Set_Transform(face, nullptr, nullptr);
        if (!rendered)
            continue;
        const FT_GlyphSlot slot = face->glyph;
        // Offsets and bitmap_top count upwards while mask rows count downwards, hence the
        // subtractions: baseline 20, offset 0 and top 14 start at row 6.
        copyBitmap(slot->bitmap, long(wholeX) + slot->bitmap_left,
            long(baselineRowValue) - long(wholeY) - slot->bitmap_top, width, height, mask.data(), Combine::maximum);
        drew = true;
    }
    return drew;
}

bool FreeTypeRasterizer::rasteriseProportionalRun(
    std::span<const ProportionalShapedGlyph> glyphs, FontFace face, int width, int height, std::span<std::uint8_t> mask)
{
    const std::lock_guard<std::mutex> held(proportional.lock);
    ensureProportionalFaces();
    return drawProportionalRunWithFace(proportionalFaceFor(face), glyphs, width, height, mask, SizedMaster {}, {});
}

bool FreeTypeRasterizer::rasteriseSizedProportionalRun(std::span<const ProportionalShapedGlyph> glyphs, FontFace face,
    const SizedMaster& master, int width, int height, std::span<std::uint8_t> mask)
{
    // This branch must come before the lock, because the method it calls takes the same
    // non-recursive mutex.
    if (isPlainMaster(master))
        return rasteriseProportionalRun(glyphs, face, width, height, mask);

    const std::lock_guard<std::mutex> held(proportional.lock);
    ensureProportionalFaces();
    FT_Face drawn = proportionalFaceFor(face);
    const std::int64_t numerator = master.numerator;
    const std::int64_t denominator = master.denominator;
    // The null face makes the call clear a mask of the right size and answer false.
    if (drawn == nullptr || !primary || numerator < 1 || denominator < 1)
        return drawProportionalRunWithFace(nullptr, glyphs, width, height, mask, master, {});
    if (width < 1 || height < 1 || mask.size() != std::size_t(width) * std::size_t(height))
        return false;

    // The baseline of the unscaled strip, carried to the scale.
    const std::int64_t unscaledHeight = std::clamp<std::int64_t>(height * denominator / numerator, 1, INT32_MAX);
    const std::int64_t unscaledBaseline = baselineRow(int(unscaledHeight));
    std::int64_t scaledBaseline = unscaledBaseline * numerator / denominator;
    // An inexact product is rounded, not cut off: at 3/2 a baseline of 21 gives 31.5 and so 32,
    // where the integer division gives 31.
    if (unscaledBaseline * numerator % denominator != 0)
        scaledBaseline = std::llround(double(unscaledBaseline) * double(numerator) / double(denominator));

    // The size is in 64ths of a pixel: 16 pixels at 3/2 make 1536. With zero resolutions FreeType
    // takes the height as pixels, and the zero width follows the height.
    const double nominal = double(numerator) / double(denominator) * settings.pixelSize * 64.0;
    FT_Size_RequestRec request {FT_SIZE_REQUEST_TYPE_NOMINAL, 0, FT_Long(std::lround(nominal)), 0, 0};
    bool drew = false;
    if (nominal < double(INT32_MAX) && FT_Request_Size(drawn, &request) == 0)
        drew = drawProportionalRunWithFace(
            drawn, glyphs, width, height, mask, master, int(std::min<std::int64_t>(height, scaledBaseline)));
    else
        std::fill(mask.begin(), mask.end(), std::uint8_t(0));
    // Shaping and plain drawing expect this face at the usual size, so it is put back even when
    // the request failed.
    FT_Set_Pixel_Sizes(drawn, 0, FT_UInt(settings.pixelSize));
    return drew;
}

} // namespace Halcyrune::Linux
