/*
 * Places shaped glyphs over a box of whole cells and answers geometry questions about the result.
 * Layout sums the advances, widens justified text to the box, derives the start offset from the
 * room left over, then walks a pen across the glyphs to write the placements. The returned layout
 * and the filled placements belong together: the cell owners and the position lookup read both, so
 * they need the pair from the same layout call. No state is kept between calls.
 */
#include "vt/ProportionalLayout.h"

#include <algorithm>
#include <cmath>

namespace Halcyrune::Rendering {

namespace {

constexpr std::uint32_t space = 0x20;
// Taken off the cell quotient before it is rounded up, so that floating-point residue does not add
// a cell: 3.0000000001 cells count as 3, not 4.
constexpr double roundingSlack = 0.000001;

// The non-space text between leading and trailing spaces: [first, end).
std::pair<std::size_t, std::size_t> trimmedSpan(std::span<const std::uint32_t> codePoints)
{
    std::size_t first = 0;
    std::size_t end = codePoints.size();
    while (first < end && codePoints[first] == space)
        ++first;
    // In text of nothing but spaces, first has already reached the size, so this loop does not run
    // and the span is empty.
    while (end > first && codePoints[end - 1] == space)
        --end;
    return {first, end};
}

} // namespace

void proportionalJustificationOffsets(std::span<const std::uint32_t> codePoints, double extraPerSpace,
                                      std::vector<double>& offsets)
{
    offsets.assign(codePoints.size() + 1, 0.0);
    // The negated test also catches NaN, which then leaves all offsets at zero.
    if (!(extraPerSpace > 0))
        return;
    const auto [first, end] = trimmedSpan(codePoints);
    double extra = 0;
    for (std::size_t j = 0; j <= codePoints.size(); ++j) {
        // Stored before the space at j is counted, so a space is not moved by its own share: for
        // "a b" with 4 extra pixels the offsets are 0, 0, 4, 4. The bound j < end keeps the final
        // pass, where j is the size, from reading past the text.
        offsets[j] = extra;
        if (j >= first && j < end && codePoints[j] == space)
            extra += extraPerSpace;
    }
}

ProportionalRunLayout layoutProportionalRun(std::span<const ProportionalShapedGlyph> glyphs,
                                            std::span<const std::uint32_t> codePoints, int cells, std::uint8_t alignment,
                                            double cellWidth, std::span<ProportionalGlyphPlacement> placements)
{
    ProportionalRunLayout layout;
    if (glyphs.empty() || cells < 1 || !(cellWidth > 0))
        return layout;
    // Clusters that step backwards, as right-to-left shaping produces, rule out the single forward
    // count of spaces and need the offsets table instead.
    bool ordered = true;
    double width = 0;
    for (std::size_t i = 0; i < glyphs.size(); ++i) {
        width += glyphs[i].advance;
        if (i > 0 && glyphs[i].cluster < glyphs[i - 1].cluster)
            ordered = false;
    }
    const double box = cells * cellWidth;

    double extraPerSpace = 0;
    const auto [first, end] = trimmedSpan(codePoints);
    if (alignment == static_cast<std::uint8_t>(ProportionalAlignment::justify)) {
        const auto inner = static_cast<std::size_t>(
            std::count(codePoints.begin() + static_cast<std::ptrdiff_t>(first),
                       codePoints.begin() + static_cast<std::ptrdiff_t>(end), space));
        // Text without inner spaces, or already as wide as the box, is not stretched and starts at
        // the left. With a box of 100, a width of 80 and two inner spaces, each space gets 10 and
        // the width becomes 100.
        if (inner > 0 && box - width > 0) {
            extraPerSpace = (box - width) / static_cast<double>(inner);
            width += static_cast<double>(inner) * extraPerSpace;
        }
    }
    // Text wider than the box leaves no room instead of a negative one, so it starts at the box's
    // left edge under every alignment.
    const double room = std::max(box - width, 0.0);
    if (alignment == static_cast<std::uint8_t>(ProportionalAlignment::end))
        layout.startOffset = room;
    else if (alignment == static_cast<std::uint8_t>(ProportionalAlignment::centre))
        layout.startOffset = room / 2;
    layout.naturalWidth = width;

    std::vector<double> offsets;
    if (extraPerSpace > 0 && !ordered)
        proportionalJustificationOffsets(codePoints, extraPerSpace, offsets);
    // With clusters in order the spaces passed so far are counted as the walk goes.
    std::size_t counted = 0;
    double passedExtra = 0;
    double pen = layout.startOffset;
    // Glyphs beyond the caller's span get no placement, though their advances are already in the
    // natural width.
    const std::size_t count = std::min(glyphs.size(), placements.size());
    for (std::size_t i = 0; i < count; ++i) {
        const ProportionalShapedGlyph& glyph = glyphs[i];
        double extra = 0;
        if (extraPerSpace > 0) {
            // The offsets table has one entry more than there are code points, so a cluster
            // clamped to the count is still a valid index.
            const std::size_t cluster = std::min<std::size_t>(glyph.cluster, codePoints.size());
            if (ordered) {
                for (; counted < cluster; ++counted)
                    if (counted >= first && counted < end && codePoints[counted] == space)
                        passedExtra += extraPerSpace;
                extra = passedExtra;
            } else {
                extra = offsets[cluster];
            }
        }
        // The pen carries advances alone. The extra is already the total of all earlier spaces, so
        // adding it to the pen would count it again for each later glyph.
        placements[i] = {glyph.glyph, static_cast<float>(pen + glyph.xOffset + extra), glyph.yOffset, glyph.cluster};
        pen += glyph.advance;
    }
    layout.placementCount = static_cast<int>(count);
    return layout;
}

void proportionalRunCellOwners(std::span<const ProportionalGlyphPlacement> placements, const ProportionalRunLayout& layout,
                               int codePointCount, int cells, double cellWidth, std::span<std::uint16_t> owners)
{
    const std::size_t count = std::min(static_cast<std::size_t>(std::max(codePointCount, 0)), owners.size());
    const std::size_t placed = std::min(static_cast<std::size_t>(std::max(layout.placementCount, 0)), placements.size());
    for (std::size_t i = 0; i < count; ++i) {
        owners[i] = 0;
        if (!(cellWidth > 0))
            continue;
        const ProportionalGlyphPlacement* owner = nullptr;
        // The last match wins, so code points inside a ligature share its glyph: with clusters 0
        // and 2, code point 1 belongs to the first glyph.
        for (std::size_t p = 0; p < placed; ++p)
            if (placements[p].cluster <= i)
                owner = &placements[p];
        if (!owner)
            continue;
        const double cell = std::floor(owner->x / cellWidth);
        // A glyph that starts left of the box or beyond it is given to the first or last cell.
        owners[i] = static_cast<std::uint16_t>(std::clamp(cell, 0.0, static_cast<double>(std::max(cells - 1, 0))));
    }
}

int proportionalRunTextCells(const ProportionalRunLayout& layout, int cells, double cellWidth)
{
    if (!(cellWidth > 0) || layout.placementCount <= 0)
        return 1;
    // The room before the text counts as covered, so an end-aligned run reaches the box's last
    // cell. An offset of 5 and a width of 20 over cells of 10 make 2.5, which gives 3.
    const double covered = std::ceil((layout.startOffset + layout.naturalWidth) / cellWidth - roundingSlack);
    return static_cast<int>(std::clamp(covered, 1.0, static_cast<double>(std::max(cells, 1))));
}

int proportionalRunCodePointAt(std::span<const ProportionalGlyphPlacement> placements,
                               const ProportionalRunLayout& layout, int codePointCount, double x)
{
    const std::size_t placed = std::min(static_cast<std::size_t>(std::max(layout.placementCount, 0)), placements.size());
    if (placed == 0 || codePointCount <= 0)
        return 0;
    const double end = layout.startOffset + layout.naturalWidth;
    if (x >= end)
        return codePointCount;
    for (std::size_t p = 0; p < placed; ++p) {
        // A glyph reaches to where the next one is placed, and the last to the end of the text. A
        // position left of the first glyph therefore also finds the first glyph.
        const double right = p + 1 < placed ? placements[p + 1].x : end;
        if (right > x)
            return std::min<int>(placements[p].cluster, codePointCount);
    }
    return codePointCount;
}

} // namespace Halcyrune::Rendering
