/*
 * Scales a downloaded soft-font glyph from its bit rows into a bitmap the size of an atlas slot
 * and keeps the result in the mono atlas. A lookup goes through the binding's slot cache first.
 * When the cache reports a fresh slot, the glyph is rasterized into a per-thread buffer and staged
 * through the backend, and a failure on the way takes the key out again. Each axis is resampled
 * through spans of weighted source pixels, which is how one axis can shrink while the other
 * enlarges.
 */
#include "rendering/SoftFontGlyphs.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "rendering/GlyphSlotCache.h"
#include "text/FallibleVector.h"
#include "vt/SoftFont.h"

namespace Halcyrune::Rendering {
namespace {

constexpr int glyphCount = 96;
constexpr int maxColumns = 16;
constexpr int maxRows = 24;

// The source pixels under one destination pixel along one axis, with their weights.
struct SourceSpan {
    struct Entry {
        int index = 0;
        double weight = 0;
    };
    // Sized for the longer axis. The fullest span comes from squeezing 24 rows into one
    // destination pixel, which takes all 24 entries.
    std::array<Entry, maxRows> entries;
    int count = 0;
};

// Destination pixel i of m over n source pixels. Shrinking takes every source pixel it starts on (at least
// one) at weight 1; enlarging takes the share of each source pixel in [i × n / m, (i + 1) × n / m).
SourceSpan sourceSpan(int n, long long m, long long i)
{
    SourceSpan span;
    if (m < n) {
        // Neighbouring spans meet without a gap, so no source pixel is dropped: 10 pixels into 4
        // give 0-1, 2-4, 5-6 and 7-9.
        const int from = int(n * i / m);
        const int to = std::min<int>(n, std::max<int>(from + 1, int(n * (i + 1) / m)));
        for (int j = from; j < to; ++j)
            span.entries[std::size_t(span.count++)] = {j, 1.0};
        return span;
    }
    const double r = double(n) / double(m);
    const double start = double(i) * r;
    const double end = double(i + 1) * r;
    for (int j = int(std::floor(start)); j < n && j < end && span.count < maxRows; ++j) {
        // Dividing the overlap by the span's length makes the weights add up to 1. With 2 pixels
        // into 3, the middle one covers 0.667 to 1.333 and takes 0.5 of each source pixel.
        const double weight = (std::min(double(j + 1), end) - std::max(double(j), start)) / r;
        if (weight > 0)
            span.entries[std::size_t(span.count++)] = {j, weight};
    }
    return span;
}

bool valid(
    const VT::SoftFont& font, int index, Size<int> bufferSize, Rect<int> destination, std::span<std::uint8_t> coverage)
{
    // Dividing the size by the width, rather than multiplying width by height, keeps the test free
    // of overflow.
    if (bufferSize.width <= 0 || bufferSize.height <= 0 || coverage.data() == nullptr
        || coverage.size() / std::size_t(bufferSize.width) < std::size_t(bufferSize.height))
        return false;
    // The index range is tested before it is used to read the defined flags.
    if (index < 0 || index >= glyphCount || font.loaded == 0 || font.defined[index] == 0 || font.cellWidth == 0
        || font.cellHeight == 0)
        return false;
    return destination.width > 0 && destination.height > 0 && destination.x >= 0 && destination.y >= 0
        && static_cast<long long>(destination.x) + destination.width <= bufferSize.width
        && static_cast<long long>(destination.y) + destination.height <= bufferSize.height;
}

std::uint8_t coverageByte(double coverage)
{
    return std::uint8_t(std::lround(std::clamp(coverage, 0.0, 1.0) * 255));
}

} // namespace

bool rasterizeDRCSGlyph(
    const VT::SoftFont& font, int index, Size<int> bufferSize, Rect<int> destination, std::span<std::uint8_t> coverage)
{
    if (!valid(font, index, bufferSize, destination, coverage))
        return false;
    std::memset(coverage.data(), 0, std::size_t(bufferSize.width) * std::size_t(bufferSize.height));
    const int sourceWidth = std::min<int>(font.cellWidth, maxColumns);
    const int sourceHeight = std::min<int>(font.cellHeight, maxRows);
    const bool shrinkX = destination.width < sourceWidth;
    const bool shrinkY = destination.height < sourceHeight;
    const auto& rows = font.glyphs[index];
    // Destination rows and columns outside the rectangle keep the zeros written above, as do rows
    // skipped for having no ink.
    for (int y = 0; y < destination.height; ++y) {
        const SourceSpan rowSpan = sourceSpan(sourceHeight, destination.height, y);
        std::uint16_t anyInk = 0;
        for (int k = 0; k < rowSpan.count; ++k)
            anyInk |= rows[rowSpan.entries[std::size_t(k)].index];
        if (anyInk == 0)
            continue;
        std::uint8_t* out = coverage.data() + std::size_t(destination.y + y) * std::size_t(bufferSize.width)
            + std::size_t(destination.x);
        for (int x = 0; x < destination.width; ++x) {
            const SourceSpan columnSpan = sourceSpan(sourceWidth, destination.width, x);
            double value = 0;
            for (int k = 0; k < rowSpan.count; ++k) {
                const auto& row = rowSpan.entries[std::size_t(k)];
                double inked = 0;
                for (int c = 0; c < columnSpan.count; ++c) {
                    const auto& column = columnSpan.entries[std::size_t(c)];
                    // Bit 0 of a row word is the leftmost column.
                    if ((rows[row.index] >> column.index & 1) == 0)
                        continue;
                    // When the width shrinks, one inked pixel is enough and the search stops;
                    // otherwise the inked shares add up.
                    inked = shrinkX ? 1.0 : inked + column.weight;
                    if (shrinkX)
                        break;
                }
                // The same choice down the rows: the strongest row wins when shrinking, a weighted
                // sum when enlarging. A half-covered pixel ends as 0.5, stored as byte 128.
                value = shrinkY ? std::max(value, inked) : value + inked * row.weight;
            }
            out[x] = coverageByte(value);
        }
    }
    return true;
}

AtlasGlyph softFontGlyph(
    const GlyphBackend& backend, const MonoAtlasBinding& binding, const VT::SoftFont& font, int index)
{
    GlyphSlotCache* cache = binding.cache;
    if (!cache || index < 0 || index >= glyphCount || font.loaded == 0 || font.cellWidth == 0
        || font.defined[index] == 0 || font.cellHeight == 0)
        return {};
    // The cell size and the rows verify the key, so a glyph redefined under the same serial is not reused.
    const int height = std::min<int>(font.cellHeight, maxRows);
    std::array<std::uint32_t, maxRows + 1> words {};
    // The height is at most 24 and fits below the width's bits: a 10 by 20 cell gives 10 × 256 +
    // 20 = 2580.
    words[0] = std::uint32_t(font.cellWidth) << 8 | std::uint32_t(height);
    for (int row = 0; row < height; ++row)
        words[std::size_t(row) + 1] = font.glyphs[index][row];
    const std::uint64_t key = softFontGlyphKey(std::uint32_t(font.serial), std::uint32_t(index));
    bool fresh = false;
    const int slot = cache->slotForKeyVerified(key, {words.data(), std::size_t(height) + 1}, &fresh);
    if (slot < 0)
        return {};
    const GlyphSlotGeometry& geometry = binding.geometry;
    if (fresh) {
        // Kept between calls and only ever grown, so it may be larger than this slot. The spans
        // below are cut to the slot's area, the exact size the software renderer's staging
        // demands.
        thread_local FallibleVector<std::uint8_t> plane;
        const long long area = static_cast<long long>(geometry.slotWidth) * geometry.slotHeight;
        const Rect<int> destination {
            geometry.insetX, geometry.insetY, geometry.glyphWidth, geometry.slotHeight - 2 * geometry.insetY};
        const bool drawn = area > 0 && (plane.size() >= std::uint64_t(area) || plane.tryResize(std::uint64_t(area)))
            && rasterizeDRCSGlyph(
                font, index, {geometry.slotWidth, geometry.slotHeight}, destination, {plane.data(), std::size_t(area)})
            && backend.stageMonoCoverage
            && backend.stageMonoCoverage(backend.context, slot, {plane.data(), std::size_t(area)});
        // Without this, the next lookup would find the key, see it as already drawn and show a
        // slot that was not filled.
        if (!drawn) {
            cache->forgetKey(key);
            return {};
        }
    }
    return atlasGlyphAt(geometry.atlasRectForSlot(slot));
}

} // namespace Halcyrune::Rendering
