/*
 * Draws a code point or a cluster into a mask of one coverage byte a pixel. For a single code
 * point, rasterizeGlyph applies the axes, then tries the style face, the symbol face, a routed
 * fallback face and the built-in glyphs until one succeeds. Each face goes through
 * renderGlyphAtCurrentCoordinates, which loads the glyph, moves or stretches its outline, renders
 * it and picks the column to copy it to. A cluster is shaped as a whole only on a fallback face
 * and is otherwise left to the base class. A face has one glyph slot, overwritten by each load,
 * which fixes the order of many steps.
 */
#include "fonts/FreeTypeRasterizer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include <hb-ft.h>
#include FT_BBOX_H
#include FT_OUTLINE_H

#include "fonts/FreeTypeCoverage.h"
#include "rendering/TilingCoverage.h"

namespace Halcyrune::Linux {

using Rendering::FontFace;
using Rendering::SizedMaster;

namespace {

bool isTilingPiece(std::uint32_t codePoint)
{
    return (Rendering::tilingReach(codePoint) & Rendering::tilingPiece) != 0;
}

bool isBoxDrawing(std::uint32_t codePoint)
{
    return codePoint >= 0x2500 && codePoint <= 0x257F;
}

// Pieces placed on their advance box even when FreeType gives them no room to stretch.
bool isAdvancePlaced(std::uint32_t codePoint)
{
    return codePoint >= 0x2E59 && codePoint <= 0x2E5C;
}

FT_Pos toSubpixels(double pixels)
{
    // FreeType outlines use 26.6 fixed point, 64 units a pixel: 0.25 becomes 16.
    return FT_Pos(std::lround(pixels * 64.0));
}

// Floor division of 26.6 values to whole pixels.
long floorPixels(FT_Pos value)
{
    // The shift rounds down for negative values too, where a division would round towards zero:
    // -10 gives -1, not 0.
    return long(value >> 6);
}
long ceilPixels(FT_Pos value)
{
    return long((value + 63) >> 6);
}

// The pixels of a bitmap that hold ink: columns [left, right), rows [top, bottom).
struct InkBox {
    long left = 0;
    long top = 0;
    long right = 0;
    long bottom = 0;

    bool empty() const { return right <= left || bottom <= top; }
    long width() const { return right - left; }
    InkBox movedBy(long x, long y) const { return {left + x, top + y, right + x, bottom + y}; }
    // Both boxes must hold ink; the zeros of an empty box would pull the result towards the
    // origin.
    InkBox united(const InkBox& other) const
    {
        return {std::min(left, other.left), std::min(top, other.top), std::max(right, other.right),
            std::max(bottom, other.bottom)};
    }
};

// FreeType's bitmap box may hold rows and columns of zero coverage where the outline barely reaches.
InkBox inkOf(const FT_Bitmap& bitmap)
{
    // Starts inside out, so that the first inked pixel sets all four edges and a bitmap without
    // ink comes back as empty.
    InkBox box {long(bitmap.width), long(bitmap.rows), 0, 0};
    for (unsigned row = 0; row < bitmap.rows; ++row) {
        const unsigned char* source = bitmap.buffer + std::ptrdiff_t(row) * bitmap.pitch;
        for (unsigned column = 0; column < bitmap.width; ++column) {
            // Monochrome rows pack eight pixels a byte, highest bit first: column 10 is bit 0x20
            // of byte 1.
            const bool set = bitmap.pixel_mode == FT_PIXEL_MODE_MONO ? (source[column >> 3] & (0x80 >> (column & 7)))
                                                                     : source[column] != 0;
            if (!set)
                continue;
            box.left = std::min(box.left, long(column));
            box.right = std::max(box.right, long(column) + 1);
            box.top = std::min(box.top, long(row));
            box.bottom = std::max(box.bottom, long(row) + 1);
        }
    }
    return box;
}

// The extent of a glyph's outline ink along one direction, unhinted: [low, high) in pixels.
bool inkExtent(FT_Face face, std::uint32_t codePoint, bool vertical, double& low, double& high)
{
    const FT_UInt glyph = FT_Get_Char_Index(face, codePoint);
    // Glyph 0 is the missing-glyph box, whose extent would say nothing about the character. Bitmap
    // glyphs have no outline to measure.
    if (glyph == 0 || FT_Load_Glyph(face, glyph, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0
        || face->glyph->format != FT_GLYPH_FORMAT_OUTLINE)
        return false;
    FT_BBox box;
    FT_Outline_Get_BBox(&face->glyph->outline, &box);
    low = (vertical ? box.yMin : box.xMin) / 64.0;
    high = (vertical ? box.yMax : box.xMax) / 64.0;
    return high > low;
}

// How far a stem of this extent moves so that it covers whole pixels: an odd or thin stem is centred on a
// pixel centre, an even one on a pixel edge, as a procedural stroke of the same width would be.
double stemSnap(double low, double high)
{
    const double centre = (low + high) / 2;
    const long width = std::lround(high - low);
    // A stem from 6.2 to 7.2 has width 1 and centre 6.7, which snaps to 6.5: it moves by -0.2 and
    // covers 6 to 7. One from 6.3 to 8.3 has width 2 and centre 7.3, which snaps to 7: it moves by
    // -0.3 and covers 6 to 8.
    const double snapped = (width < 2 || width % 2 != 0) ? std::floor(centre) + 0.5 : std::floor(centre + 0.5);
    return snapped - centre;
}

// The shift that puts the face's box-drawing stems on whole pixels: x from the vertical line, y from the
// horizontal line.
FT_Vector boxStemShift(FT_Face face)
{
    // One shift serves the whole box-drawing range, so lines and corners still meet after moving.
    // A direction whose line character is absent or has no outline keeps 0. The measuring loads
    // glyphs into the face's slot, so it has to come before the load of the glyph to be drawn.
    FT_Vector shift {0, 0};
    double low = 0;
    double high = 0;
    if (inkExtent(face, 0x2500, true, low, high))
        shift.y = toSubpixels(stemSnap(low, high));
    if (inkExtent(face, 0x2502, false, low, high))
        shift.x = toSubpixels(stemSnap(low, high));
    return shift;
}

bool isWholeScaleUpToOne(const SizedMaster& master)
{
    // True for 1/1 and 2/2; false for 1/2 and 3/2, which leave a remainder, for 2/1, and for a
    // zero denominator, which is tested first to keep the division valid.
    return master.denominator != 0 && master.numerator % master.denominator == 0
        && master.numerator / master.denominator <= 1;
}

double masterScale(const SizedMaster& master)
{
    return master.denominator > 0 && master.numerator > 0 ? double(master.numerator) / master.denominator : 1.0;
}

// Where a tiling piece goes: its vertical scale and the offset that puts its ink in the band (pixels up
// from the mask's bottom edge, after scaling).
struct TilingFit {
    double scale = 1;
    double offset = 0;
};

TilingFit fitTilingPiece(std::uint32_t codePoint, double inkBottom, double inkTop, int bandTop, int band, int height)
{
    const std::uint32_t reach = Rendering::tilingReach(codePoint);
    const bool reachesBoth = (reach & Rendering::tilingReachesTop) && (reach & Rendering::tilingReachesBottom);
    const bool middle = (reach & Rendering::tilingMiddle) != 0;
    TilingFit fit;
    if (!Rendering::isMovedNotReshaped(codePoint)) {
        // The caller makes sure that the ink has some height, since it is the divisor here.
        fit.scale = band / (inkTop - inkBottom);
        // Only a piece that reaches both edges may grow to fill the band; the others may shrink to
        // fit but keep their own size when they are smaller.
        if (!(reachesBoth && !middle))
            fit.scale = std::min(fit.scale, 1.0);
    }
    // Rows count down from the top while outlines count up from the bottom. With height 20,
    // bandTop 2 and band 16 the band lies from 2 to 18. Ink from -4 to 16 that reaches both edges
    // then gets scale 0.8 and offset 5.2, which puts it at exactly 2 to 18.
    const double bandLow = height - (bandTop + band);
    const double bandHigh = height - bandTop;
    if (middle)
        fit.offset = (bandLow + bandHigh) / 2 - (inkBottom + inkTop) * fit.scale / 2;
    else if (reach & Rendering::tilingReachesBottom)
        fit.offset = bandLow - inkBottom * fit.scale;
    else
        fit.offset = bandHigh - inkTop * fit.scale;
    return fit;
}

// A tiling piece of a bitmap-only face cannot be transformed: each destination row samples the source row
// it falls on, and rows that fall outside the bitmap stay empty.
void drawSampledTilingPiece(
    const FT_GlyphSlot slot, const TilingFit& fit, int bandTop, int band, int width, int height, std::uint8_t* mask)
{
    const FT_Bitmap& bitmap = slot->bitmap;
    const double advance = slot->advance.x / 64.0;
    const long left = long(std::max(0.0, (width - advance) / 2)) + slot->bitmap_left;
    const double sourceOffset = fit.offset / fit.scale;
    for (int i = bandTop; i < bandTop + band; ++i) {
        // Undoes the fit for the centre of the destination row. With height 20, offset 4, scale
        // 0.5 and bitmap_top 24, row 10 has its centre 9.5 above the bottom edge, which is 11
        // above the source baseline and so source row 13.
        const double row = std::floor(sourceOffset - (height - i - 0.5) / fit.scale + slot->bitmap_top);
        if (row < 0 || row >= double(bitmap.rows))
            continue;
        // A one-row view of the same pixels: the copied struct borrows the glyph's buffer and owns
        // nothing.
        FT_Bitmap line = bitmap;
        line.rows = 1;
        line.buffer = bitmap.buffer + std::ptrdiff_t(row) * bitmap.pitch;
        copyBitmap(line, left, i, width, height, mask, Combine::overwrite);
    }
}

} // namespace

// Copies the part of a bitmap that falls inside the mask and tells whether any inked pixel landed
// there, so a glyph that is blank or wholly clipped gives false. Anything but monochrome is read
// as one byte a pixel; callers check isCoverageBitmap first.
bool copyBitmap(
    const FT_Bitmap& bitmap, long left, long top, int width, int height, std::uint8_t* mask, Combine combine)
{
    bool inked = false;
    // Clips once for all rows. At left -3 copying starts at column 3; at left 7 in a mask 10 wide
    // it ends before column 3. A bitmap wholly outside gives an empty range.
    const long columnStart = std::max(0L, -left);
    const long columnEnd = std::min<long>(bitmap.width, width - left);
    for (unsigned row = 0; row < bitmap.rows; ++row) {
        const long y = top + long(row);
        if (y < 0 || y >= height)
            continue;
        const unsigned char* source = bitmap.buffer + std::ptrdiff_t(row) * bitmap.pitch;
        std::uint8_t* out = mask + std::size_t(y) * std::size_t(width);
        for (long column = columnStart; column < columnEnd; ++column) {
            std::uint8_t value;
            if (bitmap.pixel_mode == FT_PIXEL_MODE_MONO)
                value = (source[column >> 3] & (0x80 >> (column & 7))) ? 255 : 0;
            else
                value = source[column];
            inked |= value != 0;
            std::uint8_t& pixel = out[left + column];
            // Overwriting also writes the bitmap's blank pixels over what was there; the maximum
            // keeps earlier ink where glyphs overlap.
            pixel = combine == Combine::maximum ? std::max(pixel, value) : value;
        }
    }
    return inked;
}

bool isCoverageBitmap(const FT_Bitmap& bitmap)
{
    return bitmap.pixel_mode == FT_PIXEL_MODE_GRAY || bitmap.pixel_mode == FT_PIXEL_MODE_MONO;
}

// The row comes from the primary face's metrics whichever face draws, so that fallback glyphs
// share the line's baseline. The primary face must exist.
int FreeTypeRasterizer::baselineRow(int height) const
{
    const FT_Size_Metrics& size = primary->size->metrics;
    long baseline = std::lround(size.ascender / 64.0);
    long lineHeight = std::lround(size.height / 64.0);
    if (lineHeight <= 0)
        lineHeight = std::lround((size.ascender - size.descender) / 64.0);
    // Spare rows are split evenly: an ascender of 15 and a line height of 19 in a mask of 23 rows
    // put the baseline at 15 + 2 = 17.
    if (lineHeight > 0 && lineHeight < height)
        baseline += (height - lineHeight) / 2;
    if (baseline < 1 || baseline > height)
        baseline = height == 1 ? 1 : height - 1;
    return int(baseline);
}

bool FreeTypeRasterizer::rasterizeGlyph(
    std::uint32_t codePoint, FontFace face, std::uint32_t weight, int width, int height, std::uint8_t* mask)
{
    if (mask == nullptr || width < 1 || height < 1)
        return false;
    const std::size_t size = std::size_t(width) * std::size_t(height);
    std::memset(mask, 0, size);
    if (!primary)
        return builtIn.rasterizeGlyph(codePoint, face, weight, width, height, mask);

    const int baseline = baselineRow(height);
    // Must come before any drawing or shaping below, which use the coordinates the face holds at
    // that moment.
    applyWeightAxis(face, weight, 0);
    FT_Face style = styleFace(face);
    const bool tiling = isTilingPiece(codePoint);

    // Explicit features reach single cells too: stylistic sets and character variants.
    if (featuresExplicit && !tiling && FT_Get_Char_Index(style, codePoint) != 0) {
        // A glyph that fails to draw this way still gets the plain path and the fallbacks.
        if (drawWithFeatures(style, codePoint, width, height, mask).value_or(false))
            return true;
    }

    const SizedMaster identity;
    // A blank glyph such as a space counts as drawn, so it ends the search here instead of
    // reaching the fallbacks.
    if (renderGlyphAtCurrentCoordinates(style, codePoint, baseline, width, height, mask, identity))
        return true;
    if (symbol && renderGlyphAtCurrentCoordinates(symbol.get(), codePoint, baseline, width, height, mask, identity))
        return true;
    const std::uint32_t donor = Rendering::stemDonor(codePoint);
    // Drawing prefers the donor's glyph when a face has it, so routing looks for a face with the
    // donor, not with the code point itself.
    const std::uint32_t routed = donor != 0 ? donor : codePoint;
    if (FT_Face fallback = cascadeFace({&routed, 1}); fallback != nullptr
        && renderGlyphAtCurrentCoordinates(fallback, codePoint, baseline, width, height, mask, identity))
        return true;

    // The built-in glyph starts from zeros, whatever the attempts above left behind.
    std::memset(mask, 0, size);
    // Passes the size of one cell apart from the mask's: with an advance of 9 in a mask 18 wide
    // the cell is 9 wide.
    if (tiling)
        return builtIn.rasterizeGlyphInCell(codePoint, std::max(1, std::min(width, cellAdvance)),
            std::min(height, int(cellValues.cellHeight)), width, height, {mask, size});
    return builtIn.rasterizeGlyph(codePoint, face, weight, width, height, mask);
}

std::optional<bool> FreeTypeRasterizer::drawWithFeatures(
    FT_Face face, std::uint32_t codePoint, int width, int height, std::uint8_t* mask)
{
    // The primary face has a lasting HarfBuzz font that follows its coordinates. Another face gets
    // one for this call, which holds a reference to the face and is released on return.
    hb_font_t* font = face == primary.get() ? harfBuzzFontAtCurrentCoordinates() : nullptr;
    HarfBuzzFont ownFont;
    if (font == nullptr) {
        ownFont.reset(hb_ft_font_create_referenced(face));
        font = ownFont.get();
    }
    hb_buffer_t* buffer = hb_buffer_create();
    hb_buffer_add_utf32(buffer, &codePoint, 1, 0, 1);
    hb_buffer_set_content_type(buffer, HB_BUFFER_CONTENT_TYPE_UNICODE);
    hb_buffer_guess_segment_properties(buffer);
    hb_shape(font, buffer, features.data(), unsigned(features.size()));
    unsigned count = 0;
    const hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer, &count);
    const hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(buffer, nullptr);
    std::vector<ShapedGlyph> glyphs(count);
    // Half the room beyond one advance goes before the glyph: a mask 18 wide with an advance of 9
    // gives 4.
    const std::int32_t centring = std::max(0, (width - cellAdvance) / 2);
    // HarfBuzz positions are 26.6 here; the division drops the fraction, so 607 becomes 9 pixels.
    // The values are copied out because the arrays belong to the buffer, which is destroyed next.
    for (unsigned i = 0; i < count; ++i)
        glyphs[i] = {infos[i].codepoint, positions[i].x_advance / 64, positions[i].x_offset / 64 + centring,
            positions[i].y_offset / 64, std::min<std::uint32_t>(infos[i].cluster, 0xFFFF)};
    hb_buffer_destroy(buffer);
    if (glyphs.empty())
        return std::nullopt;
    return drawShapedRunWithFace(face, glyphs, width, height, {mask, std::size_t(width) * std::size_t(height)});
}

bool FreeTypeRasterizer::renderGlyphAtCurrentCoordinates(FT_Face face, std::uint32_t codePoint, int baseline, int width,
    int height, std::uint8_t* mask, const SizedMaster& master)
{
    if (face == nullptr || mask == nullptr || width < 1 || height < 1)
        return false;
    std::uint32_t drawn = codePoint;
    FT_UInt glyph = 0;
    // The donor's glyph is used only when this face has it; otherwise the code point's own glyph
    // is looked up, so the choice can differ from face to face.
    if (const std::uint32_t donor = Rendering::stemDonor(codePoint);
        donor != 0 && (glyph = FT_Get_Char_Index(face, donor)) != 0)
        drawn = donor;
    else
        glyph = FT_Get_Char_Index(face, codePoint);
    if (glyph == 0)
        return false;

    const bool tiling = isTilingPiece(codePoint);
    const bool boxDrawing = isBoxDrawing(codePoint);
    FT_Int32 flags = FT_LOAD_DEFAULT;
    FT_Vector boxShift {0, 0};
    if (boxDrawing) {
        // The shift is measured on unhinted outlines, so the glyph is loaded unhinted as well;
        // hinting could move its stems away from the measured place.
        boxShift = boxStemShift(face);
        flags |= FT_LOAD_NO_HINTING;
    }
    // The transform belongs to the shared face and applies to each later load, so it is taken off
    // directly after this one, before the error is even looked at. It widens the advance along
    // with the outline.
    const bool stretchedAcross = master.horizontalStretch != 1.0;
    if (stretchedAcross) {
        FT_Matrix across {FT_Fixed(master.horizontalStretch * 65536.0), 0, 0, 0x10000};
        FT_Set_Transform(face, &across, nullptr);
    }
    const FT_Error loaded = FT_Load_Glyph(face, glyph, flags);
    if (stretchedAcross)
        FT_Set_Transform(face, nullptr, nullptr);
    if (loaded != 0)
        return false;

    FT_GlyphSlot slot = face->glyph;
    const bool outline = slot->format == FT_GLYPH_FORMAT_OUTLINE;
    const double advance = slot->advance.x / 64.0;
    if (boxDrawing && outline)
        FT_Outline_Translate(&slot->outline, boxShift.x, boxShift.y);

    // Tiling pieces fill a band of the cell's height at the master's scale, centred in the mask.
    const int band = std::min(height, int(std::lround(cellValues.cellHeight * masterScale(master))));
    const int bandTop = (height - band) / 2;
    bool stretched = false;
    bool sampled = false;
    TilingFit fit;
    if (tiling && band > 0 && outline) {
        FT_BBox ink;
        FT_Outline_Get_BBox(&slot->outline, &ink);
        // Ink of half a pixel or less would ask for an enormous scale, so such a glyph is placed
        // like ordinary text.
        if ((ink.yMax - ink.yMin) / 64.0 > 0.5) {
            fit = fitTilingPiece(codePoint, ink.yMin / 64.0, ink.yMax / 64.0, bandTop, band, height);
            FT_Matrix upright {0x10000, 0, 0, FT_Fixed(std::lround(fit.scale * 65536.0))};
            FT_Outline_Transform(&slot->outline, &upright);
            // From here the outline is measured from the mask's bottom left corner instead of from
            // the baseline, so the copy further down uses the mask height and no baseline.
            FT_Outline_Translate(
                &slot->outline, toSubpixels(std::max(0.0, (width - advance) / 2)), toSubpixels(fit.offset));
            stretched = true;
        }
    } else if (tiling && band > 0 && slot->format == FT_GLYPH_FORMAT_BITMAP && slot->bitmap.rows > 0) {
        // The whole bitmap counts as ink: its top edge is bitmap_top above the baseline, its
        // bottom edge as many rows lower as it has. Drawing waits until the pixel format has been
        // checked.
        const double inkTop = slot->bitmap_top;
        fit = fitTilingPiece(codePoint, inkTop - slot->bitmap.rows, inkTop, bandTop, band, height);
        sampled = true;
    }

    // Scaled text that is not a whole multiple of the cell: place with sub-pixel precision.
    bool centredOnAdvance = false;
    bool shiftedByMaster = false;
    long placedLeft = 0;
    const bool sizedMaster = !(isWholeScaleUpToOne(master) && master.widthFactor == 1);
    if (sizedMaster && outline && !tiling && !boxDrawing) {
        if (master.xShift != 0 || master.yShift != 0) {
            FT_BBox box;
            FT_Outline_Get_CBox(&slot->outline, &box);
            // Whole pixels move the bitmap and the rest moves the outline, so that rendering keeps
            // the sub-pixel part. A shift of 2.75 gives 2 and 48/64.
            const double whole = std::floor(master.xShift);
            const FT_Pos fraction = toSubpixels(master.xShift - whole);
            const long widthBefore = ceilPixels(box.xMax) - floorPixels(box.xMin);
            // The fraction can push the left edge into the next pixel: an xMin of 20 moved by 48
            // reaches 68, one pixel on. With a box 10 pixels wide in a mask of 30 the bitmap then
            // goes to 10 + 2 + 1 = 13.
            const long carried = floorPixels(box.xMin + fraction) - floorPixels(box.xMin);
            // Outlines count upwards, so a positive yShift is negated to move the glyph down;
            // bitmap_top carries it to the copy.
            FT_Outline_Translate(&slot->outline, fraction, -toSubpixels(master.yShift));
            placedLeft = (width - widthBefore) / 2 + long(whole) + carried;
            shiftedByMaster = true;
        } else {
            // Centres the advance, not the ink: width 25 and advance 14.5 give 5.25, so column 5
            // and a fraction of 16.
            const double position = (width - advance) / 2;
            double whole = std::floor(position);
            FT_Pos fraction = toSubpixels(position - whole);
            // Rounding can fill up the pixel, as 0.995 gives 64, which then counts as one more
            // whole column.
            if (fraction >= 64) {
                whole += 1;
                fraction -= 64;
            }
            FT_Outline_Translate(&slot->outline, fraction, 0);
            placedLeft = long(whole);
            centredOnAdvance = true;
        }
    }

    if (slot->format != FT_GLYPH_FORMAT_BITMAP && FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0)
        return false;
    const FT_Bitmap& bitmap = slot->bitmap;
    // The glyph exists but has nothing to draw, which is a success.
    if (bitmap.rows == 0 || bitmap.width == 0)
        return true;
    // Colour bitmaps are refused before anything is copied, so the caller can go on to another
    // face.
    if (!isCoverageBitmap(bitmap))
        return false;

    if (sampled) {
        drawSampledTilingPiece(slot, fit, bandTop, band, width, height, mask);
    } else if (stretched) {
        copyBitmap(bitmap, slot->bitmap_left, long(height) - slot->bitmap_top, width, height, mask, Combine::overwrite);
    } else {
        // Without a special case the bitmap itself is centred and its side bearing ignored. The
        // branches below that add bitmap_left keep the bearing.
        long left = (width - long(bitmap.width)) / 2;
        if (shiftedByMaster)
            left = placedLeft;
        else if (centredOnAdvance)
            left = placedLeft + slot->bitmap_left;
        else if (pitch == Rendering::FontMetrics::FacePitch::proportional && isStyleFace(face) && !tiling
            && !boxDrawing)
            left = std::max(0, (width - cellAdvance) / 2) + slot->bitmap_left;
        else if ((tiling || boxDrawing || isAdvancePlaced(codePoint)) && advance > 0)
            left = long(std::floor((width - (boxDrawing ? std::round(advance) : advance)) * 0.5)) + slot->bitmap_left;
        copyBitmap(bitmap, left, long(baseline) - slot->bitmap_top, width, height, mask, Combine::overwrite);
    }

    if (tiling && band > 0) {
        // Finishes the band's rows across the full width, for stretched, sampled and plainly
        // placed pieces alike. Both the code point asked for and the one drawn are passed, as they
        // differ when a donor stood in.
        Rendering::TilingCoverage coverage;
        coverage.mask = {mask, std::size_t(width) * std::size_t(height)};
        coverage.stride = width;
        coverage.rows = height;
        coverage.x0 = 0;
        coverage.x1 = width;
        coverage.y0 = bandTop;
        coverage.y1 = bandTop + band;
        coverage.finish(codePoint, drawn);
    }
    return true;
}

bool FreeTypeRasterizer::rasterizeCluster(const std::uint32_t* codePoints, int count, FontFace face,
    std::uint32_t weight, int width, int height, std::uint8_t* mask)
{
    const auto eachOnItsOwn
        = [&] { return GlyphRasterizer::rasterizeCluster(codePoints, count, face, weight, width, height, mask); };
    if (count < 2 || codePoints == nullptr || mask == nullptr || width < 1 || height < 1 || !primary)
        return eachOnItsOwn();
    const std::uint32_t first = codePoints[0];
    // When the style or symbol face has the first code point, the cluster is drawn piece by piece,
    // so whole-cluster shaping is left to letters that only routing can find.
    if (isTilingPiece(first) || FT_Get_Char_Index(styleFace(face), first) != 0
        || (symbol && FT_Get_Char_Index(symbol.get(), first) != 0))
        return eachOnItsOwn();

    std::vector<std::uint32_t> letters;
    letters.reserve(std::size_t(count));
    for (int i = 0; i < count; ++i)
        if (!Rendering::isClusterModifier(codePoints[i]))
            letters.push_back(codePoints[i]);
    // Modifiers do not take part in routing, so a letter with nothing but modifiers goes the
    // single way too. Drawing still gets the full cluster.
    if (letters.size() < 2)
        return eachOnItsOwn();
    FT_Face fallback = cascadeFace(letters);
    if (fallback == nullptr)
        return eachOnItsOwn();
    if (drawClusterWithFace(fallback, {codePoints, std::size_t(count)}, width, height, mask))
        return true;
    return eachOnItsOwn();
}

// Shapes the cluster on one face and draws its glyphs. A mark the face gives no position is placed on the
// base letter's ink: above or below it with a gap by its combining class, else centred over it.
bool FreeTypeRasterizer::drawClusterWithFace(
    FT_Face face, std::span<const std::uint32_t> codePoints, int width, int height, std::uint8_t* mask)
{
    HarfBuzzFont font(hb_ft_font_create_referenced(face));
    hb_buffer_t* buffer = hb_buffer_create();
    // This level lets a mark keep the index of its own code point. With the default level it would
    // take over its base letter's index, and the combining class below would be read from the
    // wrong character.
    hb_buffer_set_cluster_level(buffer, HB_BUFFER_CLUSTER_LEVEL_MONOTONE_CHARACTERS);
    hb_buffer_add_utf32(buffer, codePoints.data(), int(codePoints.size()), 0, int(codePoints.size()));
    hb_buffer_set_content_type(buffer, HB_BUFFER_CONTENT_TYPE_UNICODE);
    hb_buffer_guess_segment_properties(buffer);
    hb_shape(font.get(), buffer, nullptr, 0);
    unsigned count = 0;
    const hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer, &count);
    const hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(buffer, nullptr);

    std::memset(mask, 0, std::size_t(width) * std::size_t(height));
    const int baseline = baselineRow(height);
    // Grows with the text: 1 pixel at size 16, 3 at size 40, and never less than 1.
    const long gap = std::max(1L, std::lround(settings.pixelSize / 16.0));
    hb_unicode_funcs_t* unicode = hb_unicode_funcs_get_default();

    bool inked = false;
    bool haveFirst = false;
    FT_Pos pen = 0; // 26.6, from the mask's left edge
    InkBox base; // the first glyph's ink, in mask coordinates
    InkBox drawn; // all ink so far
    for (unsigned i = 0; i < count; ++i) {
        const hb_glyph_position_t& position = positions[i];
        if (FT_Load_Glyph(face, infos[i].codepoint, FT_LOAD_DEFAULT) != 0
            || (face->glyph->format != FT_GLYPH_FORMAT_BITMAP
                && FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) != 0)
            || !isCoverageBitmap(face->glyph->bitmap)) {
            // A glyph that cannot be drawn still takes up its advance, so those after it keep
            // their places.
            pen += position.x_advance;
            continue;
        }
        const FT_GlyphSlot slot = face->glyph;
        const InkBox ink = inkOf(slot->bitmap);
        long left;
        long top = long(baseline) - slot->bitmap_top;
        if (!haveFirst) {
            left = (width - long(slot->bitmap.width)) / 2;
            // Sets the pen so that the general formula below would give this same column. With
            // left 5 and bitmap_left 1 the glyph's origin is at pixel 4, so the pen is 256.
            pen = (left - slot->bitmap_left) * 64 - position.x_offset;
            // Adding half a pixel rounds to the nearest row: an offset of 100 becomes 2 rows,
            // subtracted because offsets point up and rows count down.
            top -= floorPixels(position.y_offset + 32);
        } else if (position.x_advance == 0 && position.x_offset == 0 && position.y_offset == 0 && !ink.empty()
            && !drawn.empty()) {
            // Centres ink on ink: a base from 4 to 14 and a mark 4 wide with ink.left 1 give 4 + 3
            // - 1 = 6, so the mark's ink covers 7 to 11.
            left = base.left + (base.width() - ink.width()) / 2 - ink.left;
            const std::uint32_t mark = codePoints[std::min<std::size_t>(infos[i].cluster, codePoints.size() - 1)];
            switch (hb_unicode_combining_class(unicode, mark)) {
            case HB_UNICODE_COMBINING_CLASS_ATTACHED_BELOW:
            case HB_UNICODE_COMBINING_CLASS_BELOW_LEFT:
            case HB_UNICODE_COMBINING_CLASS_BELOW:
            case HB_UNICODE_COMBINING_CLASS_BELOW_RIGHT:
            case HB_UNICODE_COMBINING_CLASS_DOUBLE_BELOW:
                // Measured from all ink so far, not from the base alone, so several marks on one
                // side stack outwards.
                top = drawn.bottom + gap - ink.top;
                break;
            case HB_UNICODE_COMBINING_CLASS_ATTACHED_ABOVE:
            case HB_UNICODE_COMBINING_CLASS_ABOVE_LEFT:
            case HB_UNICODE_COMBINING_CLASS_ABOVE:
            case HB_UNICODE_COMBINING_CLASS_ABOVE_RIGHT:
            case HB_UNICODE_COMBINING_CLASS_DOUBLE_ABOVE:
                // The mark's lowest ink ends a gap above the drawn ink: with drawn.top 6, gap 1
                // and ink.bottom 5 the bitmap goes to row 0, and row 5 stays blank.
                top = drawn.top - gap - ink.bottom;
                break;
            default:
                break;
            }
        } else {
            left = floorPixels(pen + position.x_offset) + slot->bitmap_left;
            top -= floorPixels(position.y_offset + 32);
        }
        inked |= copyBitmap(slot->bitmap, left, top, width, height, mask, Combine::maximum);
        // Blank glyphs leave both boxes alone, since their inside-out box would spoil the union.
        if (!ink.empty()) {
            const InkBox placed = ink.movedBy(left, top);
            if (!haveFirst)
                base = placed;
            drawn = drawn.empty() ? placed : drawn.united(placed);
        }
        haveFirst = true;
        pen += position.x_advance;
    }
    hb_buffer_destroy(buffer);
    // False when no ink landed in the mask, which sends the caller back to drawing the code points
    // one by one.
    return inked;
}

} // namespace Halcyrune::Linux
