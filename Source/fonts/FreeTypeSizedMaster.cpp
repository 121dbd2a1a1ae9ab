/*
 * Draws one glyph at a multiple of the normal pixel size, given as numerator over denominator. The
 * faces are shared with normal drawing, so they are resized for the one glyph and put back
 * afterwards; every exit after the first resize goes through restoreAfterMaster. The style face is
 * tried first, then the symbol face, then a face from the cascade, and last the built-in glyphs.
 */
#include "fonts/FreeTypeRasterizer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "rendering/TilingCoverage.h"

namespace Halcyrune::Linux {

using Rendering::FontFace;
using Rendering::SizedMaster;

namespace {

// The master's scale as a whole number, 0 when it is not one.
int wholeRatio(const SizedMaster& master)
{
    // 4/2 gives 2, while 3/2 gives 0. Testing the denominator first also keeps the remainder from
    // dividing by zero.
    if (master.denominator < 1 || master.numerator < 1 || master.numerator % master.denominator != 0)
        return 0;
    return master.numerator / master.denominator;
}

} // namespace

// The denominator must not be zero; rasterizeSizedMaster turns such masters away before it calls
// this.
bool FreeTypeRasterizer::sizeForMaster(FT_Face face, const SizedMaster& master) const
{
    if (face == nullptr)
        return false;
    if (const int ratio = wholeRatio(master); ratio > 0)
        return FT_Set_Pixel_Sizes(face, 0, FT_UInt(settings.pixelSize * ratio)) == 0;
    FT_Size_RequestRec request {};
    request.type = FT_SIZE_REQUEST_TYPE_NOMINAL;
    // The request is in 64ths of a pixel because no resolution is set: 16 pixels at 3/2 give 1536,
    // which is 24 pixels.
    request.height = std::lround(double(settings.pixelSize) * 64.0 * master.numerator / master.denominator);
    return FT_Request_Size(face, &request) == 0;
}

void FreeTypeRasterizer::restoreAfterMaster(FontFace face, std::uint32_t weight, const SizedMaster& master)
{
    if (master.widthAxis != 0)
        applyWeightAxis(face, weight, 0);
    // Resets all five faces whether or not they were resized, so callers need not track how far
    // they got. Cascade faces are not among them and are restored where they are used.
    for (FT_Face sized : {primary.get(), bold.get(), italic.get(), boldItalic.get(), symbol.get()})
        if (sized != nullptr)
            FT_Set_Pixel_Sizes(sized, 0, FT_UInt(settings.pixelSize));
}

bool FreeTypeRasterizer::rasterizeSizedMaster(std::uint32_t codePoint, FontFace face, std::uint32_t weight,
    const SizedMaster& master, int width, int height, std::uint8_t* mask)
{
    const int ratio = wholeRatio(master);
    // Nothing has been resized yet, so this exit needs no restore.
    if ((ratio > 0 && ratio <= 1 && master.widthFactor == 1) || !primary || master.denominator < 1)
        return GlyphRasterizer::rasterizeSizedMaster(codePoint, face, weight, master, width, height, mask);
    if (mask == nullptr || width < 1 || height < 1)
        return false;

    // The baseline is found at normal size and then scaled, so that it lands where the unscaled
    // glyph's would. At 3/2 a height of 48 goes back to 32; if the baseline there is 25, the
    // scaled one is 37.5, rounded to 38.
    const int unscaledHeight = master.numerator >= 1 ? height * master.denominator / master.numerator : height;
    const int unscaledBaseline = baselineRow(std::max(1, unscaledHeight));
    const int baseline = ratio > 0
        ? unscaledBaseline * ratio
        : int(std::lround(double(unscaledBaseline) * master.numerator / master.denominator));

    if (!sizeForMaster(primary.get(), master)) {
        restoreAfterMaster(face, weight, master);
        return GlyphRasterizer::rasterizeSizedMaster(codePoint, face, weight, master, width, height, mask);
    }
    std::memset(mask, 0, std::size_t(width) * std::size_t(height));
    applyWeightAxis(face, weight, master.widthAxis);
    FT_Face style = styleFace(face);
    if (style != primary.get() && !sizeForMaster(style, master)) {
        restoreAfterMaster(face, weight, master);
        return GlyphRasterizer::rasterizeSizedMaster(codePoint, face, weight, master, width, height, mask);
    }

    // Keeps the baseline from falling below the bottom edge of the mask.
    const int row = std::min(height, baseline);
    bool drew = renderGlyphAtCurrentCoordinates(style, codePoint, row, width, height, mask, master);
    if (!drew && symbol && sizeForMaster(symbol.get(), master))
        drew = renderGlyphAtCurrentCoordinates(symbol.get(), codePoint, row, width, height, mask, master);
    if (!drew) {
        // When there is a donor, the cascade is asked for the donor's face, but the glyph drawn is
        // still that of the code point itself.
        const std::uint32_t donor = Rendering::stemDonor(codePoint);
        const std::uint32_t routed = donor != 0 ? donor : codePoint;
        if (FT_Face fallback = cascadeFace({&routed, 1}); fallback != nullptr && fallback->size != nullptr) {
            // Recovers the size the fallback face has now, in 64ths of a pixel: an em of 1000
            // units at 16 pixels gives 1024. At 72 dpi points equal pixels, so the same number can
            // be passed back to restore it.
            const FT_F26Dot6 remembered = FT_MulFix(fallback->units_per_EM, fallback->size->metrics.y_scale);
            const double scale = double(master.numerator) / master.denominator;
            if (FT_Set_Char_Size(fallback, 0, FT_F26Dot6(std::lround(double(remembered) * scale)), 72, 72) == 0)
                drew = renderGlyphAtCurrentCoordinates(fallback, codePoint, row, width, height, mask, master);
            FT_Set_Char_Size(fallback, 0, remembered, 72, 72);
        }
    }
    restoreAfterMaster(face, weight, master);
    if (drew)
        return true;

    // The built-in glyphs start from a blank mask, whatever the failed attempts wrote.
    std::memset(mask, 0, std::size_t(width) * std::size_t(height));
    if ((Rendering::tilingReach(codePoint) & Rendering::tilingPiece) != 0 && ratio > 0 && master.widthFactor == 1) {
        const Rendering::UnifontRasterizer scaled(std::max(1, ratio), 0, 0);
        // The cell scales with the ratio but stays inside the mask: ratio 2 and an advance of 9
        // give 18 columns, or fewer in a narrower mask.
        return scaled.rasterizeGlyphInCell(codePoint, std::max(1, std::min(width, ratio * cellAdvance)),
            std::min(height, int(std::lround(ratio * cellValues.cellHeight))), width, height,
            {mask, std::size_t(width) * std::size_t(height)});
    }
    return builtIn.rasterizeSizedMaster(codePoint, face, weight, master, width, height, mask);
}

} // namespace Halcyrune::Linux
