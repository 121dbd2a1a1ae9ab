/*
 * Gives a rasterizer its base behaviour, so that a concrete one must supply only the pure virtual
 * operations. Cluster and sized drawing do real work here: both call the virtual rasterizeGlyph on
 * a zeroed per-thread scratch mask, then merge or enlarge the result into the caller's mask. The
 * remaining defaults report a missing ability or an empty result and leave output spans untouched.
 */
#include "rendering/GlyphRasterizer.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace Halcyrune::Rendering {
namespace {

// A master's unscaled drawing is at most this many pixels; a larger one is refused rather than allocated.
constexpr std::int64_t largestScratchPixels = std::int64_t(1) << 26;

// Each thread keeps one scratch mask per use and lends it out for the length of a call; a nested call
// finds the slot empty and grows its own.
class ScratchLease {
public:
    // Moving leaves the slot empty, which is what lets a nested lease on the same thread work
    // without sharing this buffer. The destructor hands the buffer back with its capacity, so
    // later calls of similar size need no allocation.
    explicit ScratchLease(std::vector<std::uint8_t>& slot) : slot(slot), bytes(std::move(slot)) {}
    ~ScratchLease() { slot = std::move(bytes); }
    // A copy would return a second buffer to the same slot.
    ScratchLease(const ScratchLease&) = delete;
    ScratchLease& operator=(const ScratchLease&) = delete;

    // The pointer holds until the next call that grows the buffer, or until the lease ends.
    std::uint8_t* cleared(std::size_t size)
    {
        bytes.assign(size, 0);
        return bytes.data();
    }

private:
    std::vector<std::uint8_t>& slot;
    std::vector<std::uint8_t> bytes;
};

thread_local std::vector<std::uint8_t> clusterScratch;
thread_local std::vector<std::uint8_t> masterScratch;

} // namespace

FontFace nearestStyleFace(FontFace wanted, const StyleFaces& faces)
{
    // Bold italic satisfies both single-style tests below, so it has to be settled first. With
    // only a bold face present it gives bold, while plain italic gives regular.
    if (isBold(wanted) && isItalic(wanted)) {
        if (faces.boldItalic)
            return FontFace::boldItalic;
        if (faces.italic)
            return FontFace::italic;
        return faces.bold ? FontFace::bold : FontFace::regular;
    }
    if (isItalic(wanted))
        return faces.italic ? FontFace::italic : FontFace::regular;
    if (isBold(wanted))
        return faces.bold ? FontFace::bold : FontFace::regular;
    return FontFace::regular;
}

FontMetrics::FacePitch GlyphRasterizer::primaryFacePitch() const { return FontMetrics::FacePitch::fixed; }

GlyphOverhangInputs GlyphRasterizer::glyphOverhang() const { return {}; }

std::int32_t GlyphRasterizer::proportionalStripOverhangInPixels() const { return 0; }

// Succeeds when at least one code point drew; those that fail are skipped. A cluster made only of
// modifiers gives false and a zeroed mask, whereas refused arguments leave the mask untouched.
bool GlyphRasterizer::rasterizeCluster(const std::uint32_t* codePoints, int count, FontFace face,
                                       std::uint32_t weight, int width, int height, std::uint8_t* mask)
{
    if (codePoints == nullptr || mask == nullptr || count < 1 || width < 1 || height < 1)
        return false;
    const std::size_t size = std::size_t(width) * std::size_t(height);
    // The merge below reads the mask, so old contents would show through as ink.
    std::memset(mask, 0, size);
    ScratchLease lease(clusterScratch);
    std::uint8_t* scratch = nullptr;
    bool drew = false;
    for (int i = 0; i < count; ++i) {
        if (isClusterModifier(codePoints[i]))
            continue;
        scratch = lease.cleared(size);
        if (!rasterizeGlyph(codePoints[i], face, weight, width, height, scratch))
            continue;
        drew = true;
        // Taking the maximum keeps overlaps from overflowing a byte: coverage 120 and 200 gives
        // 200.
        for (std::size_t p = 0; p < size; ++p)
            mask[p] = std::max(mask[p], scratch[p]);
    }
    return drew;
}

bool GlyphRasterizer::rasterisesScaledGlyphsSharply() const { return false; }

bool GlyphRasterizer::rasterizeSizedMaster(std::uint32_t codePoint, FontFace face, std::uint32_t weight,
                                           const SizedMaster& master, int width, int height, std::uint8_t* mask)
{
    const std::int64_t n = master.numerator;
    const std::int64_t d = master.denominator;
    const std::int64_t f = master.widthFactor;
    // Sizes such as 1/1 or 2/2 at one cell wide need no enlarging and draw straight into the mask.
    // The zero test must precede the remainder.
    if (d != 0 && n % d == 0 && n / d < 2 && f == 1)
        return rasterizeGlyph(codePoint, face, weight, width, height, mask);

    const std::int64_t across = n * f;
    // Width shrinks by numerator × widthFactor, height by the numerator alone. At 2/1 with
    // widthFactor 2, a 40 × 40 mask comes from a 10 × 20 drawing.
    const std::int64_t baseWidth = across >= 1 ? width * std::max<std::int64_t>(d, 1) / across : width;
    const std::int64_t baseHeight = n >= 1 ? height * d / n : height;
    // A zero denominator with a positive numerator gives height 0 and is refused here.
    if (baseWidth < 1 || baseHeight < 1 || baseWidth * baseHeight > largestScratchPixels)
        return false;

    ScratchLease lease(masterScratch);
    std::uint8_t* base = lease.cleared(std::size_t(baseWidth * baseHeight));
    if (!rasterizeGlyph(codePoint, face, weight, int(baseWidth), int(baseHeight), base))
        return false;
    // With a null mask this path only tells whether the unscaled drawing succeeded.
    if (width < 1 || height < 1 || mask == nullptr)
        return true;
    for (std::int64_t r = 0; r < height; ++r) {
        // The clamp covers heights that do not divide evenly. At 3/2, height 31 gives 20 base
        // rows, and row 30 maps to 20, one past the last, so it repeats row 19.
        const std::int64_t sourceRow = std::min(baseHeight - 1, n >= 1 ? r * d / n : r);
        const std::uint8_t* source = base + sourceRow * baseWidth;
        std::uint8_t* out = mask + r * width;
        for (std::int64_t c = 0; c < width; ++c)
            out[c] = source[std::min(baseWidth - 1, across >= 1 ? c * std::max<std::int64_t>(d, 1) / across : c)];
    }
    return true;
}

WidthAxisRoom GlyphRasterizer::widthAxisRoom(FontFace) const { return {}; }

double GlyphRasterizer::cellAdvanceAtWidthAxis(FontFace, double) { return 0; }

bool GlyphRasterizer::hasColorGlyphs() const { return false; }

bool GlyphRasterizer::rasterizeColorCluster(const std::uint32_t*, int, int, std::uint8_t*) { return false; }

bool GlyphRasterizer::hasLigatureShaping() const { return false; }

int GlyphRasterizer::shapeTextRun(std::span<const std::uint32_t>, std::uint32_t, std::span<ShapedGlyph>)
{
    return 0;
}

int GlyphRasterizer::shapePrimaryRun(std::span<const std::uint32_t>, FontFace, std::uint32_t,
                                     std::span<ProportionalShapedGlyph>)
{
    return 0;
}

bool GlyphRasterizer::rasteriseShapedRun(std::span<const ShapedGlyph>, int, int, std::span<std::uint8_t>)
{
    return false;
}

bool GlyphRasterizer::rasteriseShapedRunMeasured(std::span<const ShapedGlyph>, int, int, std::span<std::uint8_t>,
                                                 std::span<GlyphInkExtent>)
{
    return false;
}

} // namespace Halcyrune::Rendering
