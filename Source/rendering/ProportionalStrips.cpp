/*
 * Draws a proportional run as slot-wide strips in three steps. The whole run is shaped and laid
 * out and the geometry of one strip is worked out; then a slot is looked up under a key made from
 * the text and the request; then the glyphs are drawn into that slot's mask and cut to the clip
 * edges. The glyph list and layout from the first step feed the later ones, so they belong with
 * the same request.
 */
#include "rendering/ProportionalStrips.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

namespace Halcyrune::Rendering {

namespace {

// This is INT_MAX less 9, the number of words the key appends to the text, so a whole key never
// has more than INT_MAX words.
constexpr std::size_t longestKeyedText = 2'147'483'638;

} // namespace

std::uint32_t slotWordsHash(std::span<const std::uint32_t> words, std::uint32_t hash)
{
    for (std::uint32_t word : words) {
        for (int shift = 0; shift < 32; shift += 8) {
            hash ^= (word >> shift) & 0xFF;
            hash *= 0x01000193u;
        }
    }
    return hash;
}

ProportionalStripLayout shapeProportionalStrip(GlyphRasterizer& rasterizer, std::span<const std::uint32_t> codePoints,
    const ProportionalStripRequest& request, std::vector<ProportionalShapedGlyph>& glyphs)
{
    ProportionalStripLayout strip;
    // Written as a negated comparison so that a NaN cell width is refused along with zero and
    // negative ones.
    if (codePoints.empty() || request.cells < 1 || !(request.cellWidth > 0))
        return strip;
    // Leaves room for two glyphs per code point; a larger count from the rasterizer is treated as
    // a failure below.
    glyphs.resize(2 * codePoints.size());
    const FontFace face = isBold(request.face) ? FontFace::bold : FontFace::regular;
    const int count = rasterizer.shapeProportionalRun(codePoints, face, glyphs);
    if (count <= 0 || std::size_t(count) > glyphs.size()) {
        glyphs.clear();
        return strip;
    }
    glyphs.resize(std::size_t(count));

    std::vector<ProportionalGlyphPlacement> placements(glyphs.size());
    const ProportionalRunLayout run
        = layoutProportionalRun(glyphs, codePoints, request.cells, request.alignment, request.cellWidth, placements);
    glyphs.resize(std::size_t(run.placementCount));
    const double across = double(request.widthFactor) * request.scale;
    for (std::size_t i = 0; i < glyphs.size(); ++i) {
        glyphs[i].glyph = placements[i].glyph;
        glyphs[i].cluster = placements[i].cluster;
        // Both factors widen x but only the scale moves y: with width factor 2 and scale 3, a
        // glyph 5 pixels from the start lands at 30. Advances become 0 because the offsets are now
        // absolute.
        glyphs[i].xOffset = float((placements[i].x - run.startOffset) * across);
        glyphs[i].yOffset = placements[i].yOffset * request.scale;
        glyphs[i].advance = 0;
    }
    strip.glyphCount = int(glyphs.size());

    const double padding = request.paddingX;
    const double textWidth = across * run.naturalWidth;
    const double box = request.cells * across * request.cellWidth;
    // Free space before the text: half of it when centred, all of it at the end, otherwise none.
    // Text wider than its box gets 0 and so begins at the box's left edge.
    double room = std::max(box - textWidth, 0.0);
    if (request.alignment == std::uint8_t(ProportionalAlignment::centre))
        room /= 2;
    else if (request.alignment != std::uint8_t(ProportionalAlignment::end))
        room = 0;
    // Example: origin 10.25, box 40, text 25, aligned to the end, padding 2. The room is 15, the
    // pen 25.25, its pixel 25 and its fraction 0.25, so the text starts at 2.25 and the box at
    // -12.75.
    const double pen = double(request.penOrigin) + room;
    const double pixel = std::floor(pen);
    const double fraction = pen - pixel;
    const double textStart = fraction + padding;
    const double left = textStart - room;
    // Text that fits may spill one padding past the box; text that overflows is cut at the box
    // edge itself.
    const double right = left + box + (textWidth <= box ? padding : 0);
    const double extent = std::ceil(std::min(right, textStart + textWidth));

    const int margin = request.slotWidth >= 3 ? 1 : 0;
    const double stripWidth = std::floor(double(request.slotWidth) - 2 * margin);
    const double total = std::max(0.0, extent + padding);
    const int s = request.stripIndex;
    if (s < 0 || stripWidth <= 0 || !std::isfinite(total))
        return strip;
    // Compared as doubles before the cast, so a huge run cannot overflow the int. A total of 0
    // gives no strips and leaves the layout empty.
    const double strips = std::ceil(total / stripWidth);
    if (strips > double(INT_MAX) || double(s) >= strips)
        return strip;

    // Moves run coordinates into this strip's slot. With slot width 34 and margin 1 a strip is 32
    // wide, so strip 2 shifts by 1 - 64 = -63; of a total of 80 it holds the last 16.
    const double o = margin - s * stripWidth;
    strip.glyphOriginX = textStart + o;
    strip.leftClip = left - padding + o;
    strip.rightClip = right + o;
    strip.stripWidth = float(std::min(total - s * stripWidth, stripWidth));
    strip.stripX = float(s * stripWidth + (pixel - padding));
    strip.fraction = fraction;
    strip.margin = float(margin);
    strip.stripCount = int(strips);
    strip.totalWidth = float(total);
    return strip;
}

ProportionalStripSlot resolveProportionalStripSlot(GlyphSlotCache& cache, std::span<const std::uint32_t> codePoints,
    const ProportionalStripRequest& request, const ProportionalStripLayout& layout, std::uint32_t weight,
    std::vector<std::uint32_t>& keyWords)
{
    // An overlong text is not hashed: the other overload refuses it before using the 0.
    return resolveProportionalStripSlot(cache, codePoints, request, layout, weight, keyWords,
        codePoints.size() <= longestKeyedText ? slotWordsHash(codePoints) : 0);
}

ProportionalStripSlot resolveProportionalStripSlot(GlyphSlotCache& cache, std::span<const std::uint32_t> codePoints,
    const ProportionalStripRequest& request, const ProportionalStripLayout& layout, std::uint32_t weight,
    std::vector<std::uint32_t>& keyWords, std::uint32_t textHash)
{
    if (codePoints.empty() || request.cells < 1 || codePoints.size() > longestKeyedText || request.stripIndex < 0
        || request.stripIndex >= layout.stripCount)
        return {};
    // The fraction is keyed in steps of 1/65536, so 0.25 becomes 16384.
    const double scaled = std::trunc(layout.fraction * 65536.0);
    const auto fraction = std::uint32_t(std::clamp(scaled, 0.0, 65535.0));
    const auto face = std::uint32_t(request.face);
    keyWords.assign(codePoints.begin(), codePoints.end());
    keyWords.insert(keyWords.end(),
        {proportionalStripTag, std::uint32_t(request.cells), request.alignment, fraction,
            std::uint32_t(request.stripIndex), face, request.widthFactor, request.scale, request.tileRow});
    const std::uint32_t hash
        = slotWordsHash(std::span<const std::uint32_t>(keyWords).subspan(codePoints.size()), textHash);
    // Low half: the face's lowest bit, 26 bits of the hash from bit 4, and the top two bits set.
    // Above it sit weight bits 8 to 10 (700 gives 2) and, from bit 40, the fraction. Much of the
    // request survives only in the hash, so the full words go to the cache too.
    const std::uint64_t low = std::uint32_t(hash << 4) | 0xC0000000u | (face & 1u);
    const std::uint64_t key = low | (std::uint64_t((weight >> 8) & 7u) << 32) | (std::uint64_t(fraction) << 40);
    ProportionalStripSlot result;
    result.key = key;
    result.slot = cache.slotForKeyVerified(key, keyWords, &result.fresh);
    return result;
}

bool rasteriseProportionalStrip(GlyphRasterizer& rasterizer, std::span<const ProportionalShapedGlyph> glyphs,
    const ProportionalStripRequest& request, const ProportionalStripLayout& layout, std::span<std::uint8_t> mask)
{
    const int width = request.slotWidth;
    const int height = request.slotHeight;
    const std::size_t slotPixels = std::size_t(std::max(width, 0)) * std::size_t(std::max(height, 0));
    if (glyphs.empty() || layout.stripCount < 1 || width < 1 || height < 1 || mask.size() < slotPixels)
        return false;
    // Shifts a copy, so the caller's glyphs stay relative to the text start and can serve the next
    // strip.
    std::vector<ProportionalShapedGlyph> placed(glyphs.begin(), glyphs.end());
    for (ProportionalShapedGlyph& glyph : placed)
        glyph.xOffset = float(glyph.xOffset + layout.glyphOriginX);
    const std::span<std::uint8_t> slotMask = mask.first(slotPixels);
    std::fill(slotMask.begin(), slotMask.end(), std::uint8_t(0));
    if (request.scale < 2 && request.widthFactor == 1) {
        if (!rasterizer.rasteriseProportionalRun(placed, request.face, width, height, slotMask))
            return false;
    } else if (request.tileRow < request.scale) {
        SizedMaster master;
        master.numerator = request.scale;
        master.widthFactor = request.widthFactor == 2 ? 2 : 1;
        master.horizontalStretch = request.widthFactor == 2 ? 2 : 1;
        // The enlarged run is drawn at full height and one slot-high band is kept: with height 20,
        // scale 3 and tile row 1, rows 20 to 39 of 60.
        std::vector<std::uint8_t> image(slotPixels * request.scale);
        if (!rasterizer.rasteriseSizedProportionalRun(placed, request.face, master, width, height * request.scale, image))
            return false;
        std::memcpy(slotMask.data(), image.data() + std::size_t(request.tileRow) * slotPixels, slotPixels);
    } else {
        return false;
    }
    // Rounded outwards so that partly covered edge columns survive: a left clip of 3.6 blanks
    // columns 0 to 2 and keeps 3.
    const int first = int(std::clamp(std::floor(layout.leftClip), 0.0, double(width)));
    const int end = int(std::clamp(std::ceil(layout.rightClip), 0.0, double(width)));
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = slotMask.data() + std::size_t(y) * std::size_t(width);
        std::fill(row, row + first, std::uint8_t(0));
        std::fill(row + end, row + width, std::uint8_t(0));
    }
    return true;
}

} // namespace Halcyrune::Rendering
